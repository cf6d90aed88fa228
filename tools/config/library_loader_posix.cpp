// Run-time loading through dlopen: symbols resolved at load (RTLD_NOW) and kept to the
// library (RTLD_LOCAL), so a library with unresolved references does not load at all.
#include "tools/config/library_loader.h"

#include <dlfcn.h>

namespace orvpw::quillet {

void* LoadLibrary(const std::string& name, std::string& error) {
    dlerror();
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot load " + name;
    }
    return handle;
}

void FreeLibrary(void* handle) { dlclose(handle); }

void* FindExport(void* handle, const char* name) { return dlsym(handle, name); }

}  // namespace orvpw::quillet
