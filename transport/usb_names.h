// Names of USB device-interface printers: the interface path built for each USB interface,
// its classification (our printer or another device, the serial text it carries), the kind of
// a device-change notification name, the location ID of a USB port chain and the open index
// a device name selects. No I/O: the listing and the watcher build on these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvpw::transport {

// Identifier every accepted interface path carries (compared in upper case).
inline constexpr std::string_view kPrinterUsbId = "VID_066F&PID_5100";
// Interface paths longer than this are not listed.
inline constexpr size_t kMaxInterfacePath = 128;
// The serial text starts this far after the identifier (the identifier and one separator)
// and is this long.
inline constexpr size_t kSerialOffset = 18;
inline constexpr size_t kSerialLength = 8;

enum class PathVerdict {
    accepted,     // our printer; `serial` holds the text at the serial offset
    tooLong,      // longer than kMaxInterfacePath
    otherDevice,  // does not carry kPrinterUsbId
    tooShort,     // ends before the serial offset: nothing to read there
};

struct PathClass {
    PathVerdict verdict = PathVerdict::otherDevice;
    std::string serial;          // at most kSerialLength characters, upper case
    bool numericSerial = false;  // its first three characters are decimal digits
};

// Classifies an interface path. Never reads past the end of `path`; a path that ends inside
// the serial text gives the characters that are there.
PathClass ClassifyInterfacePath(std::string_view path);

// The interface path of a USB interface:
//   \\?\usb#vid_VVVV&pid_PPPP#INSTANCE#INTERFACE
// INSTANCE is the device's USB serial number, or its sysfs name when it has none; INTERFACE
// is the interface's sysfs name. Characters other than letters, digits, '.', '-', ':' and
// '_' become '_', so the separators stay unambiguous.
std::string InterfacePath(uint16_t vendor, uint16_t product, std::string_view instance,
                          std::string_view interfaceName);

// Kind of a device-change notification name (compared in upper case): 1 a printer on the
// FTDI transport, 2 an external smart-card reader, 3 a printer on the device-interface
// transport, 0 not ours.
int NotificationKind(std::string_view name);

// Location ID of a USB port: one hexadecimal digit per level, the bus number first, then the
// port number on each hub from the root hub down ("3.2" on bus 1 gives 132h). A bus or port
// above 15, an empty or malformed chain, or more than 7 ports give 0 (no location).
uint32_t UsbLocationId(int bus, std::string_view portChain);

// Open index a device name selects: n - 1 for a name of at least 3 characters ending in two
// digits n = 1..10 whose leading number is at most 10 ("USBPRINT03" gives 2); else 99.
int OpenIndexForName(std::string_view name);
inline constexpr int kIndexNotChosen = 99;

}  // namespace orvpw::transport
