// File-system questions of the tool on POSIX systems.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/cli/files.h"

namespace orvcli {

bool FolderWritable(const std::string& folder, std::string* why) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

void ApplyUserUmask(const std::string& file) {
    // umask can only be read by setting it: put it straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(file.c_str(), static_cast<mode_t>(0666 & ~mask));
}

bool LoopbackPortFree(const std::string& address, unsigned short port, std::string* why) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    // Not an IPv4 address: the simulated printer says why when it starts.
    if (::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) return true;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return true;
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const bool free = ::bind(listener, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
    if (!free) *why = std::strerror(errno);
    ::close(listener);
    return free;
}

}  // namespace orvcli
