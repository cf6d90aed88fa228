// The registry store on POSIX: files under $XDG_CONFIG_HOME/orvpw/registry, replaced
// atomically under an flock on the key's folder.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/registry_store.h"

namespace orvpw::platform {

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// Holds an advisory lock on a folder: writers of any process take turns on a key.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// flock does not order threads of one process that share nothing else: they take turns here.
std::mutex g_WriteLock;

}  // namespace

std::string RegistryStoreFolder() {
    // The XDG base-directory rules: a relative $XDG_CONFIG_HOME is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return JoinPath(JoinPath(config, "orvpw"), "registry");
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return JoinPath(JoinPath(home, ".config/orvpw"), "registry");
}

bool RegistryReadKey(const std::string& key, RegistryValues* values) {
    const std::string file = RegistryKeyFile(key);
    std::string text;
    if (file.empty() || !ReadWholeFile(file, text)) return false;
    *values = ParseRegistryText(text);
    return true;
}

bool RegistryWriteValues(const std::string& key, const RegistryValues& values) {
    const std::string file = RegistryKeyFile(key);
    if (file.empty()) return false;
    const std::string folder = FolderOf(file);
    if (!MakeDirectories(folder)) return false;
    std::lock_guard<std::mutex> threads(g_WriteLock);
    FolderLock processes(folder);
    RegistryValues merged;
    std::string text;
    if (ReadWholeFile(file, text)) merged = ParseRegistryText(text);
    for (const auto& [name, value] : values) merged[name] = value;
    return WriteWholeFileAtomic(file, FormatRegistryText(key, merged));
}

}  // namespace orvpw::platform
