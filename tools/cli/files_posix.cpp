// File-system questions of the tool on POSIX systems.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/cli/files.h"

namespace orvpw::cli {

// Making a file in a folder needs both write and search permission on it, hence W_OK | X_OK;
// access tests them with the real user and group IDs, and on failure errno gives the reason.
bool FolderWritable(const std::string& folder, std::string* why) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

// The umask can only be read by changing it, so it costs two calls. With umask 022 the file ends
// as 0666 & ~022 = 0644, whatever mode it had before.
void ApplyUserUmask(const std::string& file) {
    // umask can only be read by setting it: put it straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(file.c_str(), static_cast<mode_t>(0666 & ~mask));
}

// Binds a throwaway IPv4 socket to the address and closes it at once. Nothing ever listens, so the
// answer only says whether a bind would succeed at that moment.
bool LoopbackPortFree(const std::string& address, unsigned short port, std::string* why) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    // Not an IPv4 address: the simulated printer says why when it starts.
    if (::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) return true;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket that cannot be created does not count as a taken port.
    if (listener < 0) return true;
    // SO_REUSEADDR lets the bind succeed over connections of an earlier run still in TIME_WAIT, so
    // only a live listener makes the port look taken.
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const bool free = ::bind(listener, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
    // strerror is read before close, which could change errno; why is left untouched on success.
    if (!free) *why = std::strerror(errno);
    ::close(listener);
    return free;
}

namespace {

// Returns the first line of a sysfs attribute without its newline. It is empty when the file is
// missing or unreadable, which the caller's comparisons treat as no match.
std::string SysText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

// Written only by the SIGINT handler; volatile sig_atomic_t is the type the C standard lets a
// handler store to.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

// Walks the USB entries in sysfs. The error_code overloads mean a missing or unreadable folder
// ends the loop with what was gathered instead of throwing. Entries with no idVendor file read as
// empty, fail the ID test and are skipped.
std::vector<UsbPort> UsbPrinterPorts() {
    std::vector<UsbPort> ports;
    std::error_code error;
    const std::filesystem::path root = "/sys/bus/usb/devices";
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        const std::filesystem::path device = entry.path();
        const std::string vendor = SysText(device / "idVendor");
        const std::string product = SysText(device / "idProduct");
        UsbPort port;
        if (vendor == "066f" && product == "5100")
            port.kind = "printer-class";
        else if (vendor == "0403" && (product == "c76a" || product == "c76b"))
            port.kind = "FTDI";
        else
            continue;
        port.serial = SysText(device / "serial");
        const std::string bus = SysText(device / "busnum");
        const std::string chain = SysText(device / "devpath");
        port.where = "bus " + bus + " port " + chain;
        // The location ID the library computes: the bus number, then each port, one hex digit each.
        unsigned location = 0;
        // Example: bus 1 with devpath "3.2" gives 1, then 0x13, then 0x132. A bus above 15, a port
        // outside 1 to 15, or more than seven ports (more than 32 bits in all) leaves location 0.
        bool fits = !bus.empty() && std::atoi(bus.c_str()) >= 1 && std::atoi(bus.c_str()) <= 15;
        if (fits) location = static_cast<unsigned>(std::atoi(bus.c_str()));
        int levels = 0;
        for (size_t at = 0; fits && at < chain.size();) {
            const size_t dot = chain.find('.', at);
            const int number = std::atoi(chain.substr(at, dot - at).c_str());
            fits = number >= 1 && number <= 15 && ++levels <= 7;
            location = (location << 4) | static_cast<unsigned>(number);
            at = dot == std::string::npos ? chain.size() : dot + 1;
        }
        port.location = fits && levels > 0 ? location : 0;
        // The usblp node of its printer interface, else the raw USB device.
        for (const auto& child : std::filesystem::directory_iterator(device, error)) {
            // Searches each child folder of the device, and its usbmisc subfolder, for an entry
            // whose name starts with lp. The first one found becomes /dev/usb/lpN. Children that
            // are plain files yield no entries, and the error code absorbs the failure.
            for (const char* folder : {"usbmisc", "."}) {
                for (const auto& lp : std::filesystem::directory_iterator(child.path() / folder, error)) {
                    const std::string name = lp.path().filename().string();
                    if (name.rfind("lp", 0) == 0 && port.node.empty()) port.node = "/dev/usb/" + name;
                }
            }
        }
        // Without a usblp node the raw device node is used; for example, bus 1 device 7 gives
        // /dev/bus/usb/001/007.
        if (port.node.empty()) {
            char node[64];
            std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::atoi(bus.c_str()),
                          std::atoi(SysText(device / "devnum").c_str()));
            port.node = node;
        }
        // Tests read and write access for this user. EACCES and EPERM become a plain permission
        // message; any other errno is shown after the node.
        port.accessible = ::access(port.node.c_str(), R_OK | W_OK) == 0;
        if (!port.accessible)
            port.problem = errno == EACCES || errno == EPERM ? "no permission to open " + port.node
                                                             : port.node + ": " + std::strerror(errno);
        ports.push_back(port);
    }
    return ports;
}

// Clears the flag first, so an earlier Ctrl-C is forgotten. sa_flags stays zero, so SA_RESTART is
// off and a blocking call in progress returns EINTR when Ctrl-C arrives.
void CatchInterrupt() {
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

}  // namespace orvpw::cli
