// A real smart-card stack for tests: a private pcscd started for this process (socket
// activation on a Unix socket in the test's folder, reached through PCSCLITE_CSOCK_NAME),
// readers from the vpcd driver in listening mode on free loopback ports, and scripted
// virtual cards that connect to those ports and answer APDUs.
//
// pcsc-lite's client reads PCSCLITE_CSOCK_NAME once per process: Start() sets it before
// the first call, so one process has one daemon (stopped and restarted at the same path).
// Every wait is bounded; the daemon is stopped by its process id.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/smart_card.h"

namespace orvpw::test {

inline constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

// Why the stack cannot run here, or empty when it can. In CI it must run: the caller fails
// instead of skipping there.
inline std::string PcscStackMissing() {
    namespace fs = std::filesystem;
    std::error_code error;
    bool daemon = false;
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/usr/local/sbin"})
        daemon = daemon || fs::exists(fs::path(folder) / "pcscd", error);
    if (!daemon) return "pcscd is not installed (Debian package pcscd)";
    if (!fs::exists(kVpcdDriver, error)) return "the vpcd reader driver is not installed (Debian package vsmartcard-vpcd)";
    return {};
}

#define ORVPW_REQUIRE_PCSC_STACK()                                                                 \
    do {                                                                                          \
        const std::string missing = orvpw::test::PcscStackMissing();                              \
        if (!missing.empty()) {                                                                   \
            if (std::getenv("CI") != nullptr) FAIL() << "CI needs the smart-card stack: " << missing; \
            GTEST_SKIP() << missing;                                                              \
        }                                                                                         \
    } while (0)

// A port p with p and p + 1 free on loopback (vpcd's two slots listen on both).
inline int FreePortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(probe, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(probe);
            continue;
        }
        const int port = ntohs(address.sin_port);
        ::close(probe);
        if (port >= 65534) continue;
        int next = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in second{};
        second.sin_family = AF_INET;
        second.sin_addr.s_addr = htonl(INADDR_ANY);
        second.sin_port = htons(static_cast<uint16_t>(port + 1));
        const bool free = ::bind(next, reinterpret_cast<sockaddr*>(&second), sizeof second) == 0;
        ::close(next);
        if (free) return port;
    }
    return 0;
}

// A scripted card: connects to a vpcd slot and answers. The handler returns the answer to
// an APDU; an answer of std::nullopt makes the card leave (the connection closes) instead.
class VirtualCard {
public:
    using Handler = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& apdu)>;

    VirtualCard(int port, std::vector<uint8_t> atr, Handler handler)
        : port_(port), atr_(std::move(atr)), handler_(std::move(handler)) {}
    ~VirtualCard() { Remove(); }

    // Connects (retrying for up to 5 s while the daemon starts its readers).
    bool Insert() {
        Remove();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port_));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fd_ = fd;
                stop_ = false;
                thread_ = std::thread([this] { Serve(); });
                return true;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The card leaves the reader.
    void Remove() {
        stop_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // APDUs the card received, in order.
    std::vector<std::vector<uint8_t>> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    bool ReadAll(uint8_t* data, size_t size) {
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(fd_, data + got, size - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    bool Send(const std::vector<uint8_t>& message) {
        std::vector<uint8_t> out = {static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size())};
        out.insert(out.end(), message.begin(), message.end());
        return ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    }
    void Serve() {
        while (!stop_) {
            uint8_t head[2];
            if (!ReadAll(head, 2)) return;
            std::vector<uint8_t> message(static_cast<size_t>(head[0] << 8 | head[1]));
            if (!message.empty() && !ReadAll(message.data(), message.size())) return;
            if (message.size() == 1) {
                // 0 power off, 1 power on, 2 reset: no answer; 4: the ATR.
                if (message[0] == 4 && !Send(atr_)) return;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(message);
            }
            const auto answer = handler_(message);
            if (!answer) {
                ::shutdown(fd_, SHUT_RDWR);  // leaves in the middle of the exchange
                return;
            }
            if (!Send(*answer)) return;
        }
    }

    int port_;
    std::vector<uint8_t> atr_;
    Handler handler_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> received_;
};

// The daemon with its readers. Each reader entry gets its own copy of the driver (one
// driver file serves one entry) and a free port pair: slot 00 on port, slot 01 on port + 1.
class PcscStack {
public:
    struct Reader {
        std::string friendlyName;
        int port = 0;
    };

    explicit PcscStack(std::string folder) : folder_(std::move(folder)) {}
    ~PcscStack() { Stop(); }

    std::string SocketPath() const { return folder_ + "/pcscd.comm"; }

    // Adds a reader entry (before Start); its ports.
    int AddReader(const std::string& friendlyName) {
        Reader reader{friendlyName, FreePortPair()};
        readers_.push_back(reader);
        return reader.port;
    }
    const std::vector<Reader>& Readers() const { return readers_; }

    // Starts pcscd on the socket; false with `error` set when it cannot.
    bool Start(std::string* error) {
        namespace fs = std::filesystem;
        const std::string conf = folder_ + "/reader.conf.d";
        std::error_code ignored;
        fs::remove_all(conf, ignored);  // the entries of an earlier daemon at this path
        fs::create_directories(conf);
        for (size_t i = 0; i < readers_.size(); ++i) {
            const std::string driver = folder_ + "/vpcd" + std::to_string(i) + ".so";
            std::error_code copyError;
            fs::copy_file(kVpcdDriver, driver, fs::copy_options::overwrite_existing, copyError);
            std::ofstream entry(conf + "/reader" + std::to_string(i));
            entry << "FRIENDLYNAME \"" << readers_[i].friendlyName << "\"\n"
                  << "DEVICENAME /dev/null:" << readers_[i].port << "\n"
                  << "LIBPATH " << driver << "\n";
        }
        ::setenv("PCSCLITE_CSOCK_NAME", SocketPath().c_str(), 1);
        const std::string socketPath = SocketPath();
        ::unlink(socketPath.c_str());
        int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path) {
            *error = "socket path too long: " + socketPath;
            ::close(listener);
            return false;
        }
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 32) != 0) {
            *error = "cannot listen on " + socketPath;
            ::close(listener);
            return false;
        }
        ::chmod(socketPath.c_str(), 0777);
        const std::string log = folder_ + "/pcscd.log";
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(listener, 3);
            if (listener != 3) ::close(listener);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            char pid[32];
            std::snprintf(pid, sizeof pid, "%d", static_cast<int>(::getpid()));
            ::setenv("LISTEN_FDS", "1", 1);
            ::setenv("LISTEN_PID", pid, 1);
            ::execlp("pcscd", "pcscd", "--foreground", "--config", conf.c_str(), "--info",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(listener);
        if (child < 0) {
            *error = "fork failed";
            return false;
        }
        pid_ = child;
        // Ready when the service answers a listing with our readers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            orvpw::platform::scard::Handle context = 0;
            if (orvpw::platform::scard::EstablishContext(&context) == orvpw::platform::scard::kSuccess) {
                std::vector<std::string> names;
                orvpw::platform::scard::ListReaders(context, &names);
                orvpw::platform::scard::ReleaseContext(context);
                if (names.size() >= readers_.size()) return true;
            }
            int state = 0;
            if (::waitpid(pid_, &state, WNOHANG) == pid_) {
                pid_ = -1;
                *error = "pcscd ended at start (see " + log + ")";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        *error = "pcscd did not list the readers within 10 s (see " + log + ")";
        return false;
    }

    // Stops the daemon by its process id (SIGTERM, then SIGKILL after 5 s).
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int state = 0;
        while (::waitpid(pid_, &state, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &state, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        ::unlink(SocketPath().c_str());
    }

    // Waits (at most timeoutMs) until the reader shows a card present (or absent).
    static bool WaitCard(const std::string& reader, bool present, int timeoutMs = 5000) {
        orvpw::platform::scard::Handle context = 0;
        if (orvpw::platform::scard::EstablishContext(&context) != orvpw::platform::scard::kSuccess) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool reached = false;
        while (!reached && std::chrono::steady_clock::now() < deadline) {
            orvpw::platform::scard::ReaderState state;
            orvpw::platform::scard::GetStatusChange(context, reader, 0, 0, &state);
            reached = ((state.eventState & orvpw::platform::scard::kStatePresent) != 0) == present;
            if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        orvpw::platform::scard::ReleaseContext(context);
        return reached;
    }

private:
    std::string folder_;
    std::vector<Reader> readers_;
    pid_t pid_ = -1;
};

}  // namespace orvpw::test
