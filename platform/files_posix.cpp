/*
 * Implements the file helpers over POSIX calls, creating folders 0700 and files 0600. Writes go
 * through WriteSome, which retries interrupted writes and reports how much landed, so every writer
 * here shares one short-write rule. Whole-file replacement writes a temporary sibling, syncs it
 * and renames it over the target.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvpw::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Writes until everything is written or the file refuses more; the bytes written.
size_t WriteSome(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte or failed write ends the loop, so a file that takes nothing cannot spin it;
        // the caller sees done < size.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool WriteAll(int fd, const void* data, size_t size) { return WriteSome(fd, data, size) == size; }

}  // namespace

bool FileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool MakeDirectories(const std::string& path) {
    if (path.empty()) return true;
    std::string partial;
    size_t pos = 0;
    // Creates each prefix ending at a '/', then the whole path: "/a/b" tries "" (skipped), "/a"
    // and "/a/b". EEXIST is accepted so a concurrent creator does not fail the call; a non-folder
    // in the way is caught by the final IsDirectory.
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        if (!partial.empty() && !IsDirectory(partial)) {
            if (::mkdir(partial.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
        }
        pos = next + 1;
    }
    return IsDirectory(path);
}

bool AppendToFile(const std::string& path, const void* data, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data, size);
    ::close(fd);
    return ok;
}

bool CopyFileNoOverwrite(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL makes the open fail if the destination exists, so no file is overwritten and any file
    // unlinked below is one this call created.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // A close error counts as failure, since delayed write errors can surface there; a failed copy
    // leaves no partial destination.
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(to.c_str());
    return ok;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RemoveDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool MakeWritable(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Write permission is added only when the owner bit is missing; access then checks writability
    // for the real user.
    if ((st.st_mode & S_IWUSR) == 0 && ::chmod(path.c_str(), st.st_mode | S_IWUSR) != 0) return false;
    return ::access(path.c_str(), W_OK) == 0;
}

std::vector<std::string> ListDirectory(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Contents are cleared only after the open succeeds; a read error returns false with the bytes
    // read so far kept.
    contents.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        contents.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool WriteWholeFileAtomic(const std::string& path, const std::string& contents) {
    // The temporary lives beside the target so rename stays within one filesystem and replaces the
    // target in one step; fsync puts the data on disk before the name points to it.
    std::string temp = path + ".tmpXXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, kFileMode) == 0 && WriteAll(fd, contents.data(), contents.size()) &&
              ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::string CreateUniqueFile(const std::string& folder, const std::string& prefix,
                             const std::string& suffix) {
    std::string path = JoinPath(folder, prefix + "XXXXXX" + suffix);
    // The suffix length tells mkostemps that the six X's sit before the suffix: prefix "job" and
    // suffix ".bin" give "jobXXXXXX.bin" with the X's replaced.
    int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return {};
    ::close(fd);  // mkostemps made it 0600
    return path;
}

bool FileModifiedDate(const std::string& path, int& year, int& month, int& day) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    tm parts{};
    time_t modified = st.st_mtime;
    localtime_r(&modified, &parts);
    year = parts.tm_year + 1900;
    month = parts.tm_mon + 1;
    day = parts.tm_mday;
    return true;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // A folder already ending in '/' gets no second one: "logs/" and "logs" both join "a" as
    // "logs/a".
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
    return fd_ >= 0;
}

size_t AppendFile::Write(const void* data, size_t size) {
    return fd_ < 0 ? 0 : WriteSome(fd_, data, size);
}

void AppendFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace orvpw::platform
