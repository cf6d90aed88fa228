// What the tool asks the system beyond the standard library: write access, the umask and
// whether the simulated printer's address is free.
#pragma once
#include <string>
#include <vector>

namespace orvpw::cli {

// True when the process may create files in `folder`; else false with the system's reason.
bool FolderWritable(const std::string& folder, std::string* why);
// Gives a file the tool asked the library to write the permissions the user's umask allows
// (0666 less the umask), as a file the user made would have.
void ApplyUserUmask(const std::string& file);

// True when a TCP listener could be bound on address:port now; else false with the reason.
bool LoopbackPortFree(const std::string& address, unsigned short port, std::string* why);

// A USB printer as the system's device tree shows it, and whether this user may open it.
struct UsbPort {
    std::string kind;      // "printer-class" or "FTDI"
    std::string serial;    // USB serial number (may be empty)
    std::string where;     // "bus 1 port 3.2"
    unsigned location = 0; // bus digit, then one hex digit per port (132h); 0 when it does not fit
    std::string node;      // what the library opens (/dev/usb/lp0 or /dev/bus/usb/001/007)
    bool accessible = true;
    std::string problem;   // why it cannot be opened ("no permission to open /dev/usb/lp0")
};
// The printers attached on USB (none when sysfs is not readable).
std::vector<UsbPort> UsbPrinterPorts();

// Ctrl-C sets a flag instead of ending the process, so a loop can end cleanly.
void CatchInterrupt();
bool Interrupted();

}  // namespace orvpw::cli
