/*
 * Finds where the running library was loaded from by asking dladdr which file holds one of its own
 * functions. It caches that resolved path for the process and splits it into folder and file name.
 * It also picks the per-user data folder from environment variables, and wraps dlopen, dlsym,
 * dlclose and dlinfo behind opaque handles.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>

#include "platform/files.h"

namespace orvpw::platform {
namespace {

// Any symbol of this library: dladdr maps it to the file the library was loaded from.
void LibraryAnchor() {}

std::string LibraryLocation() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LibraryAnchor), &info) == 0 || !info.dli_fname)
        return {};
    // realpath resolves symlinks and relative parts; when it fails, the name dladdr gave is used
    // as is.
    char* resolved = ::realpath(info.dli_fname, nullptr);
    if (!resolved) return info.dli_fname;
    std::string path = resolved;
    std::free(resolved);
    return path;
}

}  // namespace

std::string LibraryPath() {
    // Computed once, on the first call; later calls copy the cached string.
    static const std::string path = LibraryLocation();
    return path;
}

std::string LibraryFolder() {
    std::string path = LibraryPath();
    size_t slash = path.rfind('/');
    // "/opt/x/liborvpw.so" gives "/opt/x"; a path without '/' gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string LibraryFileName() {
    std::string path = LibraryPath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DataFolder() {
    if (const char* home = std::getenv("ORVPW_HOME"); home && *home) return home;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return JoinPath(data, "orvpw");
    const char* home = std::getenv("HOME");
    // With HOME unset or empty this gives /tmp/.local/share/orvpw.
    return JoinPath(JoinPath(home && *home ? home : "/tmp", ".local/share"), "orvpw");
}

std::string TempFolder() {
    std::string folder = JoinPath(DataFolder(), "Temp");
    MakeDirectories(folder);
    return folder;
}

void* LoadLibrary(const std::string& fileName) {
    return ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) {
    return library ? ::dlsym(library, name) : nullptr;
}

void FreeLibrary(void* library) {
    if (library) ::dlclose(library);
}

std::string LoadedLibraryPath(void* library) {
    struct link_map* map = nullptr;
    if (!library || ::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
    char* resolved = ::realpath(map->l_name, nullptr);
    if (!resolved) return map->l_name;
    std::string path = resolved;
    std::free(resolved);
    return path;
}

std::string LastLoadError() {
    const char* error = ::dlerror();
    // dlerror reports the latest error only once, so a second call returns "".
    return error ? error : "";
}

}  // namespace orvpw::platform
