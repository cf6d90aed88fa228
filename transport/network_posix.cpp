// Socket calls of the network transport.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/network.h"

namespace orvpw::transport::net {

// Opens a blocking IPv4 TCP connection to a dotted-quad address and returns its descriptor, or -1
// with *error set to EINVAL for text inet_pton rejects, or to the errno of the failing socket or
// connect call.
int ConnectTcp(const std::string& address, uint16_t port, int* error) {
    *error = 0;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // inet_pton returns 1 only for a valid dotted quad, so host names are not resolved here.
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
        *error = EINVAL;
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // The option results are not checked; TCP_NODELAY makes small writes go out at once instead of
    // being held back to coalesce.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // On failure the socket is closed here, so the caller owns a descriptor only when one is
    // returned.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Shutdown ends both directions even if another descriptor shares the socket; the errors of both
// calls are ignored.
void CloseSocket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// One non-blocking send that returns the bytes accepted, possibly fewer than length, so the caller
// must send the rest. A full buffer gives kWouldBlock, and MSG_NOSIGNAL turns a closed peer into
// an EPIPE failure instead of SIGPIPE.
int SendSome(int socket, const uint8_t* data, size_t length, int* error) {
    *error = 0;
    for (;;) {
        ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        *error = errno;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : kFailed;
    }
}

// Waits up to timeoutMs for data (negative waits without limit, 0 only checks), then reads once
// without blocking; each EINTR restarts poll with the full timeout.
int ReceiveSome(int socket, uint8_t* buffer, size_t capacity, int timeoutMs, int* error) {
    *error = 0;
    pollfd waiting{socket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        *error = errno;
        return kFailed;
    }
    if (ready == 0) return kWouldBlock;
    for (;;) {
        ssize_t n = ::recv(socket, buffer, capacity, MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        // capacity must be above zero: a zero-length recv also returns 0 and would be reported as
        // kClosed.
        if (n == 0) return kClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        *error = errno;
        // A reset peer counts as closed, with *error still holding ECONNRESET.
        return errno == ECONNRESET ? kClosed : kFailed;
    }
}

// Zero, what every call here leaves on success, gets a fixed text instead of strerror's.
const char* ErrorText(int error) { return error ? std::strerror(error) : "unknown error"; }

// Opens a non-blocking IPv4 UDP socket bound to port on every interface, or on bindAddress when
// one is given. On failure it returns -1 with *error set and *step naming the failing call; an
// unparsable bindAddress reports EINVAL under "bind".
int OpenUdp(const std::string& bindAddress, uint16_t port, int* error, const char** step) {
    *error = 0;
    *step = "socket";
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    int on = 1;
    // Without SO_BROADCAST the kernel refuses sends to a broadcast address.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        *error = errno;
        *step = "setsockopt(SO_BROADCAST)";
        ::close(fd);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!bindAddress.empty() && ::inet_pton(AF_INET, bindAddress.c_str(), &local.sin_addr) != 1) {
        *error = EINVAL;
        *step = "bind";
        ::close(fd);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        *error = errno;
        *step = "bind";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Unlike SendSome, every error but EINTR, EAGAIN included, gives kFailed.
int SendTo(int socket, const uint8_t* data, size_t length, const std::string& address,
           uint16_t port, int* error) {
    *error = 0;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
        *error = EINVAL;
        return kFailed;
    }
    for (;;) {
        ssize_t n = ::sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer),
                             sizeof peer);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        *error = errno;
        return kFailed;
    }
}

// Takes one queued datagram without waiting and returns its length, which may be 0, or kWouldBlock
// when none is queued. A datagram larger than capacity is truncated and its rest lost; the sender
// is written only through non-null pointers.
int ReceiveFrom(int socket, uint8_t* buffer, size_t capacity, std::string* fromAddress,
                uint16_t* fromPort, int* error) {
    *error = 0;
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        ssize_t n = ::recvfrom(socket, buffer, capacity, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (n >= 0) {
            char text[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            if (fromAddress) *fromAddress = text;
            if (fromPort) *fromPort = ntohs(peer.sin_port);
            return static_cast<int>(n);
        }
        if (errno == EINTR) continue;
        *error = errno;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : kFailed;
    }
}

// Returns the IPv4 addresses of interfaces that are up and not loopback, in getifaddrs order with
// one entry per address; the list is empty if getifaddrs fails.
std::vector<std::string> AdapterAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (address->sin_addr.s_addr == htonl(INADDR_ANY)) continue;
        char text[INET_ADDRSTRLEN] = "";
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        addresses.push_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace orvpw::transport::net
