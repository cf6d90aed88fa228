// Run-time loading of a shared library by file name (the operating system's part of the
// binder). A name with a slash is a path; a plain name is searched on the library path.
#pragma once
#include <string>

namespace orvpw::quillet {

// The library's handle, or null with the loader's complaint in `error`.
void* LoadLibrary(const std::string& name, std::string& error);
void FreeLibrary(void* handle);
// The address of the named export, or null.
void* FindExport(void* handle, const char* name);

}  // namespace orvpw::quillet
