// orvpw: the CUPS backend of the card printer queue. It plays the port monitor: it opens
// the queue's port through the library's CPL_ entry points, feeds the filter's card job
// stream to it and reports the printer's failure to CUPS (printer-state-message and
// printer-state-reasons) with the matching backend exit code.
//
//   orvpw                                    lists printers (for lpinfo -v)
//   orvpw job user title copies options [file]   prints; DEVICE_URI orvpw://ADDRESS[:PORT],
//                                            orvpw://usb/SERIAL, orvpw:/dev/ttyUSB0, orvpw:/file
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvpw.h"
#include "orvpw_port.h"
#include "tools/cups/backend_status.h"
#include "tools/cups/utf16.h"

namespace {

using orvpw::cups::ToUtf16;

constexpr size_t kChunk = 64 * 1024;

// SIGTERM during the document: CUPS cancels the job or stops the queue. The library's own
// handler (installed by CPL_StartDocPort) still runs; this one notes it for the report.
volatile std::sig_atomic_t g_terminated = 0;
struct sigaction g_library_term {};

void OnTerm(int signal, siginfo_t* info, void* context) {
    g_terminated = 1;
    if (g_library_term.sa_flags & SA_SIGINFO) {
        if (g_library_term.sa_sigaction != nullptr) g_library_term.sa_sigaction(signal, info, context);
    } else if (g_library_term.sa_handler != SIG_DFL && g_library_term.sa_handler != SIG_IGN &&
               g_library_term.sa_handler != nullptr) {
        g_library_term.sa_handler(signal);
    }
}

// Runs in front of the library's SIGTERM handler, which it then calls.
void WatchTerm() {
    struct sigaction ours {};
    if (::sigaction(SIGTERM, nullptr, &g_library_term) != 0) return;
    ours.sa_sigaction = OnTerm;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    ::sigaction(SIGTERM, &ours, nullptr);
}
constexpr const char* kSpoolBase = "/var/spool/orvpw";  // ORVPW_SPOOL_DIR overrides it

// `network orvpw://ADDR "Card Printer" ...` for each board that answers, then the USB
// printers by serial number.
int ListPrinters() {
    struct Bus {
        uint32_t flags;
        const char* device_class;
    };
    const Bus buses[] = {{0x8000000, "network"}, {0x100000, "direct"}};
    for (const Bus& bus : buses) {
        uint32_t count = 0;
        if (ListDevices(&count, nullptr, bus.flags) != 0) continue;
        for (uint32_t i = 0; i < count; ++i) {
            char name[ORVPW_DEVICE_TEXT_SIZE] = {};
            char serial[ORVPW_DEVICE_TEXT_SIZE] = {};
            uint32_t index = i;
            if (ListDevices(&index, name, bus.flags | 1) != 0) continue;
            index = i;
            if (bus.flags == 0x100000) {
                if (ListDevices(&index, serial, bus.flags | 3) != 0 || serial[0] == '\0') continue;
                std::printf("direct orvpw://usb/%s \"Card Printer\" \"Card Printer USB %s\"\n", serial, serial);
            } else {
                std::printf("network orvpw://%s \"Card Printer\" \"Card Printer %s\"\n", name, name);
            }
        }
    }
    std::fflush(stdout);
    return orvpw::cups::kBackendOk;
}

// ORVPW_HOME of the queue when none is set: /var/spool/orvpw/<queue>, 0700, owned by lp
// when the backend runs as root, so the queue's filter and backend share it and two queues
// never share page files.
void SetQueueHome(const std::string& queue) {
    if (std::getenv("ORVPW_HOME") != nullptr) return;
    const char* base_env = std::getenv("ORVPW_SPOOL_DIR");
    const std::string base = base_env != nullptr && base_env[0] != '\0' ? base_env : kSpoolBase;
    if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "DEBUG: cannot make %s: %s\n", base.c_str(), std::strerror(errno));
        return;
    }
    const std::string home = base + "/" + orvpw::cups::QueueFolderName(queue);
    if (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "DEBUG: cannot make %s: %s\n", home.c_str(), std::strerror(errno));
        return;
    }
    ::chmod(home.c_str(), 0700);
    if (::geteuid() == 0) {
        if (const passwd* lp = ::getpwnam("lp"); lp != nullptr) {
            if (::chown(home.c_str(), lp->pw_uid, lp->pw_gid) != 0) {
                std::fprintf(stderr, "DEBUG: cannot give %s to lp: %s\n", home.c_str(), std::strerror(errno));
            }
        }
    }
    ::setenv("ORVPW_HOME", home.c_str(), 1);
}

// Hands `length` bytes to the port; false when the document failed.
bool WriteAll(void* port, const uint8_t* data, size_t length) {
    int stalls = 0;
    while (length > 0) {
        uint32_t written = 0;
        if (!CPL_WritePort(port, data, static_cast<uint32_t>(length), &written)) return false;
        if (written > length) written = static_cast<uint32_t>(length);
        if (written == 0) {
            // Nothing taken: the port asks for the same bytes again. Bounded.
            if (++stalls > 5) return false;
            ::sleep(1);
            continue;
        }
        stalls = 0;
        data += written;
        length -= written;
    }
    return true;
}

int ReportFailure() {
    char st0 = 0, st1 = 0;
    Get_Status(&st0, &st1);
    const int status = orvpw::cups::StatusFromChars(st0, st1);
    char message[ORVPW_STATUS_MESSAGE_SIZE] = {};
    Get_StatusMessage(0, 0, message);
    const orvpw::cups::FailureReport report = orvpw::cups::ReportFor(status);
    std::fprintf(stderr, "STATE: +%s\n", report.reason);
    std::fprintf(stderr, "ERROR: %s (status %d)\n", message[0] != '\0' ? message : "the card was not printed", status);
    return report.exit;
}

}  // namespace

int main(int argc, char** argv) {
    std::setbuf(stderr, nullptr);
    if (argc == 1) return ListPrinters();
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return orvpw::cups::kBackendFailed;
    }
    std::signal(SIGPIPE, SIG_IGN);

    const char* uri_env = std::getenv("DEVICE_URI");
    const std::string uri = uri_env != nullptr ? uri_env : (std::strchr(argv[0], ':') != nullptr ? argv[0] : "");
    const std::string port_name = orvpw::cups::PortNameOfUri(uri);
    if (port_name.empty()) {
        std::fprintf(stderr, "ERROR: no orvpw device URI (DEVICE_URI=\"%s\")\n", uri.c_str());
        return orvpw::cups::kBackendFailed;
    }
    const char* printer_env = std::getenv("PRINTER");
    const std::string queue = printer_env != nullptr ? printer_env : "orvpw";
    SetQueueHome(queue);

    int input = 0;
    if (argc == 7) {
        input = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            std::fprintf(stderr, "ERROR: cannot open %s: %s\n", argv[6], std::strerror(errno));
            return orvpw::cups::kBackendFailed;
        }
    }

    const std::u16string port16 = ToUtf16(port_name);
    const std::u16string queue16 = ToUtf16(queue);
    const std::u16string title16 = ToUtf16(argv[3]);
    const std::u16string raw16 = u"RAW";
    void* port = nullptr;
    CPL_OpenPortEx(port16.c_str(), queue16.c_str(), &port, nullptr);
    if (port == nullptr) {
        std::fprintf(stderr, "ERROR: the port %s could not be opened\n", port_name.c_str());
        return orvpw::cups::kBackendFailed;
    }
    ORVPW_DOC_INFO_1 info{title16.c_str(), nullptr, raw16.c_str()};
    const uint32_t job_id = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    std::fprintf(stderr, "STATE: -connecting-to-device-error,media-empty-error,other-error\n");
    std::fprintf(stderr, "INFO: Printing on %s\n", port_name.c_str());
    CPL_StartDocPort(port, queue16.c_str(), job_id, 1, &info);
    WatchTerm();

    std::vector<uint8_t> buffer(kChunk);
    bool ok = true;
    size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(input, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<size_t>(got);
        if (ok && !g_terminated && !WriteAll(port, buffer.data(), static_cast<size_t>(got))) ok = false;
        // After a failure or a cancel the rest of the input is read and dropped so the
        // filter ends.
    }
    if (input != 0) ::close(input);
    std::fprintf(stderr, "DEBUG: %zu bytes of the card job read\n", total);
    const int printed = CPL_EndDocPort(port);
    int result = orvpw::cups::kBackendOk;
    if (g_terminated) {
        std::fprintf(stderr, "INFO: Job cancelled\n");
    } else if (!ok || !printed) {
        result = ReportFailure();
    } else {
        std::fprintf(stderr, "INFO: Card printed\n");
    }
    CPL_ClosePort(port);
    return result;
}
