/*
 * Answers UDP discovery and configuration requests as one or more network boards on a loopback
 * address. Start binds a unicast socket and, if possible, a second socket on the loopback
 * broadcast address. It then starts a thread that polls both sockets and hands every datagram to
 * Answer. Answer logs the datagram, builds the replies under the mutex and sends them from the
 * unicast socket after releasing it. The board list, extra answers, request log, counters and
 * restart deadline are shared between that thread and the public accessors, always under the same
 * mutex. Stop raises the atomic flag, joins the thread and only then closes the sockets.
 */
#include "sim/udp_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace orvpw::sim {

namespace {

using Clock = std::chrono::steady_clock;
// Two leading bytes every request must carry and every answer starts with.
constexpr uint8_t kMagic[2] = {0x0E, 0x9E};
constexpr size_t kRecordSize = 31;
// Each IMIN record is zero-padded from 31 to 40 bytes before it goes out.
constexpr size_t kAnswerSize = 40;  // boards send more than the 31 bytes a host keeps
// Poll timeout, so Run sees the stop flag within about 50 ms.
constexpr int kPollMs = 50;

bool ParseLoopback(const std::string& text, in_addr* address) {
    return ::inet_pton(AF_INET, text.c_str(), address) == 1 && (ntohl(address->s_addr) >> 24) == 127;
}

}  // namespace

DiscoveryBoard DiscoveryBoard::ForPrinter(const std::string& address, uint16_t tcp_port, uint8_t mac_last) {
    DiscoveryBoard board;
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1)
        std::memcpy(board.address.data(), &parsed.s_addr, 4);
    board.tcp_port = tcp_port;
    board.mac[5] = mac_last;
    return board;
}

// Layout: magic 0..1, "IMIN" 2..5, MAC 6..11, address 12..15, address settings 16..23, TCP port
// big-endian 24..25 and board settings 26..30. For example, port 9200 is stored as 0x23, 0xF0.
std::vector<uint8_t> DiscoveryBoard::Record() const {
    std::vector<uint8_t> record(kRecordSize, 0);
    record[0] = kMagic[0];
    record[1] = kMagic[1];
    std::memcpy(record.data() + 2, "IMIN", 4);
    std::memcpy(record.data() + 6, mac.data(), 6);
    std::memcpy(record.data() + 12, address.data(), 4);
    std::memcpy(record.data() + 16, address_settings.data(), 8);
    record[24] = static_cast<uint8_t>(tcp_port >> 8);
    record[25] = static_cast<uint8_t>(tcp_port);
    std::memcpy(record.data() + 26, board_settings.data(), 5);
    return record;
}

struct DiscoveryAnswerer::Impl {
    // boards starts as a copy of config.boards; config stays unchanged, and later edits from SETT
    // or SetBoards go to boards.
    explicit Impl(DiscoveryConfig configuration) : config(std::move(configuration)), boards(config.boards) {}

    const DiscoveryConfig config;
    // Guards the fields from boards to restart_until. The socket fields are set before the thread
    // starts and closed only after it is joined.
    mutable std::mutex lock;
    std::vector<DiscoveryBoard> boards;
    std::vector<std::vector<uint8_t>> extra_answers;
    std::vector<std::vector<uint8_t>> requests;
    std::string last_error;
    size_t searches = 0;
    size_t configurations = 0;
    // The default is the clock's epoch, so Restarting is false until the first accepted SETT.
    Clock::time_point restart_until{};

    int socket = -1;
    int broadcast_socket = -1;  // the loopback broadcast address on the same port; -1: none
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    void Run();
    void Answer(const uint8_t* data, size_t size, const sockaddr_in& from);
    // Every answer goes out through the unicast socket, so its source is the board's own address
    // even when the request came by broadcast.
    void SendTo(const std::vector<uint8_t>& datagram, const sockaddr_in& to) {
        ::sendto(socket, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

void DiscoveryAnswerer::Impl::Answer(const uint8_t* data, size_t size, const sockaddr_in& from) {
    std::vector<std::vector<uint8_t>> answers;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Logged before any check, so tests also see malformed or foreign datagrams.
        requests.emplace_back(data, data + size);
        if (size < 6 || data[0] != kMagic[0] || data[1] != kMagic[1]) return;
        if (std::memcmp(data + 2, "FIND", 4) == 0) {
            ++searches;
            // A FIND is counted even during the restart silence, but it gets no answer.
            if (Clock::now() < restart_until) return;
            for (const DiscoveryBoard& board : boards) {
                std::vector<uint8_t> answer = board.Record();
                answer.resize(kAnswerSize, 0);
                answers.push_back(std::move(answer));
            }
            // Queued extra datagrams follow the board records on every FIND, in the order they
            // were added.
            answers.insert(answers.end(), extra_answers.begin(), extra_answers.end());
        } else if (std::memcmp(data + 2, "SETT", 4) == 0 && size >= 6 + (kRecordSize - 6)) {
            // Reached only by a SETT of at least 31 bytes: magic, keyword and the 25 record bytes
            // from the MAC on. Such a SETT is counted even when it is then ignored.
            ++configurations;
            if (!config.answer_configuration || Clock::now() < restart_until) return;
            // Offsets into edited are the record offsets minus 6: MAC 0..5, address 6..9, address
            // settings 10..17, port 18..19 big-endian and board settings 20..24.
            const uint8_t* edited = data + 6;  // record bytes 6..30
            for (DiscoveryBoard& board : boards) {
                // Only the first board with this MAC takes the change. With no match, nothing is
                // sent and no restart begins.
                if (std::memcmp(board.mac.data(), edited, 6) != 0) continue;
                std::memcpy(board.address.data(), edited + 6, 4);
                std::memcpy(board.address_settings.data(), edited + 10, 8);
                board.tcp_port = static_cast<uint16_t>((edited[18] << 8) | edited[19]);
                std::memcpy(board.board_settings.data(), edited + 20, 5);
                std::vector<uint8_t> answer = {kMagic[0], kMagic[1], 'S', 'E', 'T', 'C'};
                answer.insert(answer.end(), edited, edited + (kRecordSize - 6));
                answers.push_back(std::move(answer));
                // Until restart_ms has passed, both FIND and SETT go unanswered.
                restart_until = Clock::now() + std::chrono::milliseconds(config.restart_ms);
                break;
            }
        }
    }
    // Sent after the lock is released, so the mutex is not held across the system calls.
    for (const auto& answer : answers) SendTo(answer, from);
}

void DiscoveryAnswerer::Impl::Run() {
    uint8_t buffer[2048];
    while (!stop) {
        // The broadcast entry is always listed but left out of the count when that socket is
        // absent; the loop skips it by its -1 fd.
        pollfd waiting[2] = {{socket, POLLIN, 0}, {broadcast_socket, POLLIN, 0}};
        int ready = ::poll(waiting, broadcast_socket >= 0 ? 2 : 1, kPollMs);
        if (ready <= 0) continue;
        // Answers always leave from the board's own address.
        for (const pollfd& one : waiting) {
            if (one.fd < 0 || !(one.revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            // MSG_DONTWAIT keeps a spurious readiness from blocking the loop. A datagram longer
            // than 2048 bytes arrives cut to the buffer size.
            ssize_t n = ::recvfrom(one.fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                   &from_length);
            // Empty datagrams are passed on as well and end up in the request log.
            if (n >= 0) Answer(buffer, static_cast<size_t>(n), from);
        }
    }
}

DiscoveryAnswerer::DiscoveryAnswerer(DiscoveryConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

DiscoveryAnswerer::~DiscoveryAnswerer() { Stop(); }

bool DiscoveryAnswerer::Start() {
    // A second Start while the thread runs changes nothing and reports success.
    if (impl_->thread.joinable()) return true;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(impl_->config.port);
    // Records the reason with strerror(errno) under the lock and closes the unicast socket so a
    // later Start begins afresh.
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->last_error = what + ": " + std::strerror(errno);
        if (impl_->socket >= 0) ::close(impl_->socket);
        impl_->socket = -1;
        return false;
    };
    if (!ParseLoopback(impl_->config.address, &local.sin_addr)) {
        // errno is set so the message ends with the invalid-argument text.
        errno = EINVAL;
        return fail("address " + impl_->config.address + " is not a loopback address");
    }
    impl_->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (impl_->socket < 0) return fail("socket");
    int on = 1;
    ::setsockopt(impl_->socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // With port 0 the system picks a free port; getsockname below reads the chosen one back for
    // Port().
    if (::bind(impl_->socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail("bind");
    sockaddr_in bound{};
    socklen_t bound_length = sizeof bound;
    ::getsockname(impl_->socket, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    impl_->port = ntohs(bound.sin_port);
    // A board answers broadcasts too: the loopback broadcast address on the same port, shared
    // with every other board on this machine (all set SO_REUSEADDR). Without it the board
    // still answers requests sent to its own address.
    impl_->broadcast_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (impl_->broadcast_socket >= 0) {
        sockaddr_in broadcast{};
        broadcast.sin_family = AF_INET;
        // Uses the port actually bound rather than config.port, so port 0 still pairs both sockets
        // on one port.
        broadcast.sin_port = bound.sin_port;
        broadcast.sin_addr.s_addr = htonl(0x7FFFFFFFu);  // 127.255.255.255
        ::setsockopt(impl_->broadcast_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A failed broadcast bind only drops broadcast reception; Start still succeeds.
        if (::bind(impl_->broadcast_socket, reinterpret_cast<sockaddr*>(&broadcast), sizeof broadcast) != 0) {
            ::close(impl_->broadcast_socket);
            impl_->broadcast_socket = -1;
        }
    }
    impl_->stop = false;
    // The thread holds a raw Impl pointer. Stop, which the destructor also runs, joins the thread
    // before impl_ is destroyed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
    return true;
}

void DiscoveryAnswerer::Stop() {
    // Before Start, or on a second call, there is no joinable thread and both sockets are -1, so
    // nothing happens. Start may be called again afterwards.
    impl_->stop = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->socket >= 0) ::close(impl_->socket);
    impl_->socket = -1;
    if (impl_->broadcast_socket >= 0) ::close(impl_->broadcast_socket);
    impl_->broadcast_socket = -1;
}

// Set by Start before the thread exists, and 0 until a Start has bound the socket.
uint16_t DiscoveryAnswerer::Port() const { return impl_->port; }

std::string DiscoveryAnswerer::LastError() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->last_error;
}

void DiscoveryAnswerer::SetBoards(std::vector<DiscoveryBoard> boards) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->boards = std::move(boards);
}

std::vector<DiscoveryBoard> DiscoveryAnswerer::Boards() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->boards;
}

void DiscoveryAnswerer::AddExtraAnswer(std::vector<uint8_t> datagram) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->extra_answers.push_back(std::move(datagram));
}

std::vector<std::vector<uint8_t>> DiscoveryAnswerer::Requests() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->requests;
}

size_t DiscoveryAnswerer::Searches() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->searches;
}

size_t DiscoveryAnswerer::Configurations() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->configurations;
}

bool DiscoveryAnswerer::Restarting() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // True from an accepted SETT until restart_ms later.
    return Clock::now() < impl_->restart_until;
}

}  // namespace orvpw::sim
