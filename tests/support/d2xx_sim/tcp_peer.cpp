// A simulated FTDI device whose bytes travel over TCP to a simulator on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include "d2xx_sim_peer.h"

namespace d2xxsim {
namespace {

// Keeps each byte read from the socket in queue_ until a caller takes it; lock_ guards queue_
// because Receive is called without the library's lock, while the other calls hold it.
class TcpPeer : public Peer {
public:
    explicit TcpPeer(std::string endpoint) : endpoint_(std::move(endpoint)) {}
    ~TcpPeer() override { Close(); }

    bool Connect() override {
        // With "none" there is no socket: sends succeed and go nowhere, and a receive waits out
        // its time-out and returns 0 bytes.
        if (endpoint_ == "none") return true;
        const size_t colon = endpoint_.rfind(':');
        if (colon == std::string::npos) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(endpoint_.substr(colon + 1))));
        if (::inet_pton(AF_INET, endpoint_.substr(0, colon).c_str(), &address.sin_addr) != 1) return false;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // Close sets fd_ back to -1, so later calls act as if no socket was opened.
            Close();
            return false;
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    void Close() override {
        // fd_ is reset so the destructor's Close after an explicit Close does nothing.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        std::lock_guard<std::mutex> guard(lock_);
        queue_.clear();
    }

    bool Send(const uint8_t* data, size_t length) override {
        if (endpoint_ == "none") return true;
        size_t sent = 0;
        while (sent < length) {
            // MSG_NOSIGNAL turns a closed connection into an error result instead of SIGPIPE; the
            // loop covers partial sends.
            ssize_t n = ::send(fd_, data + sent, length - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    size_t Queued() override {
        // Pull(0) does not wait, so only bytes that have already arrived are counted.
        Pull(0);
        std::lock_guard<std::mutex> guard(lock_);
        return queue_.size();
    }

    size_t Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            Pull(0);
            {
                std::lock_guard<std::mutex> guard(lock_);
                // Example: capacity 10 with 4 bytes queued returns nothing until the deadline,
                // then those 4; with a time-out of 0 it returns what is queued at once.
                if (queue_.size() >= capacity || std::chrono::steady_clock::now() >= end) {
                    size_t n = 0;
                    while (n < capacity && !queue_.empty()) {
                        buffer[n++] = queue_.front();
                        queue_.pop_front();
                    }
                    return n;
                }
            }
            // Sleeps in poll until bytes come or the time-out ends: an answer is handed over
            // the moment it arrives, as the driver's read does.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // At least 1 ms, so that a remaining time rounded to 0 or below still sleeps instead
            // of spinning; the next pass then sees the deadline.
            Pull(static_cast<int>(std::max<long long>(left.count(), 1)));
        }
    }

    void Drop() override {
        Pull(0);
        std::lock_guard<std::mutex> guard(lock_);
        queue_.clear();
    }

    void BitMode(uint8_t, uint8_t) override {}

private:
    // Moves what the socket holds into the queue, waiting up to waitMs for the first bytes.
    void Pull(int waitMs) {
        // Without a socket, Pull still sleeps for the wait, so Receive keeps its time-out.
        if (fd_ < 0) {
            if (waitMs > 0) ::usleep(static_cast<useconds_t>(waitMs) * 1000);
            return;
        }
        pollfd p{fd_, POLLIN, 0};
        // Nothing is pulled on a poll time-out (0) or a poll error (-1).
        if (::poll(&p, 1, waitMs) <= 0) return;
        uint8_t chunk[4096];
        for (;;) {
            // Drains without blocking and stops at the first empty read (EAGAIN) or when the far
            // side closes (0).
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) return;
            // The lock is taken for each chunk, not for the whole drain.
            std::lock_guard<std::mutex> guard(lock_);
            queue_.insert(queue_.end(), chunk, chunk + n);
        }
    }

    std::string endpoint_;
    int fd_ = -1;
    std::mutex lock_;
    std::deque<uint8_t> queue_;
};

}  // namespace

std::unique_ptr<Peer> MakeTcpPeer(const std::string& endpoint) {
    return std::make_unique<TcpPeer>(endpoint);
}

std::unique_ptr<Peer> MakePeer(const std::string& kind, const std::string& endpoint) {
    // Any other kind, including "printer", gets the plain TCP peer.
    if (kind == "scanner") return MakeScannerPeer(endpoint);
    return MakeTcpPeer(endpoint);
}

}  // namespace d2xxsim
