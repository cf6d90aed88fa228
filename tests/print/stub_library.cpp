// A loadable library with none of the entry points the print path looks for.
extern "C" __attribute__((visibility("default"))) int OrvpwStubLibraryMarker() { return 0; }
