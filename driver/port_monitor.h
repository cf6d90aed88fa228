// The driver path's process-wide state and its port names: how a printer name becomes a
// port name and a port name an open printer.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CKDCtrl;

namespace orvpw::driver {

inline constexpr int kPortTypeFile = 15;
inline constexpr size_t kPortNameSize = 64;  // m_pPortName

// "orvpw://A[:P]" -> "A" or "A:P"; "orvpw:/dev/ttyUSB0" -> "/dev/ttyUSB0"; "orvpw:/COM3" ->
// "COM3"; "orvpw://usb" -> "ORVUSB"; "orvpw://usb/SERIAL" -> "USB:SERIAL"; "orvpw:/file" ->
// "FILE:". Empty for anything else.
std::string PortNameOfUri(const std::string& uri);
// A port name as such (an address, COMn, a tty path, FILE:, ORVUSB, a device URI).
bool IsPortName(const std::string& name);
// The printer name's port name, first match: the name itself, a print-system queue's
// device URI, the port name given at open, the port entry of orvprt.ini.
std::string ResolvePortName(const std::string& printerName, const std::string& openPortName, bool* fromQueue);
// Opens the printer by port name; *portType gets the port type (15 for FILE:).
int OpenByPortName(CKDCtrl& ctrl, const std::string& portName, int* portType);

// UTF-16 to UTF-8 (unpaired surrogates become '?'), at most maxUnits units read.
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits = 4096);

}  // namespace orvpw::driver
