// Port names of the driver path and how they are opened.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/controller.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "diag/settings.h"
#include "driver/port_monitor.h"
#include "platform/job_watch.h"
#include "platform/profile_file.h"

namespace orvpw::driver {
namespace {

constexpr int kQueueTimeoutMs = 5000;
constexpr uint32_t kOpenUsbPrinterBySerial = 0x100100;  // the USB printer list, by serial number

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "a.b.c.d" with each part 0..255; *port from ":P" (1..65535) when present.
bool ParseAddress(const std::string& text, uint8_t address[4], uint16_t* port) {
    unsigned parts[4] = {};
    unsigned p = 0;
    int used = 0;
    char tail = 0;
    const int n = std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%n", &parts[0], &parts[1], &parts[2], &parts[3], &used);
    if (n != 4) return false;
    const std::string rest = text.substr(static_cast<size_t>(used));
    if (!rest.empty()) {
        if (std::sscanf(rest.c_str(), ":%5u%c", &p, &tail) != 1 || p == 0 || p > 65535) return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (parts[i] > 255) return false;
        address[i] = static_cast<uint8_t>(parts[i]);
    }
    // Without ":P" the port defaults to 9200; callers pass nullptr when they only test the syntax.
    if (port) *port = rest.empty() ? 9200 : static_cast<uint16_t>(p);
    return true;
}

bool IsComName(const std::string& name) {
    // COM must be followed by at least one character, and the loop requires each one to be a
    // digit: "COM3" passes, "COM" and "COM3a" do not.
    if (!StartsWith(name, "COM") || name.size() < 4) return false;
    for (size_t i = 3; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits) {
    std::string out;
    if (!text) return out;
    for (size_t i = 0; i < maxUnits && text[i]; ++i) {
        uint32_t c = text[i];
        // A high surrogate combines with the next unit only if that unit is a low surrogate within
        // maxUnits; e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, emitted as four
        // bytes, while a lone surrogate becomes '?'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string PortNameOfUri(const std::string& uri) {
    if (!StartsWith(uri, "orvpw:")) return {};
    // rest drops the six-character "orvpw:" scheme; a following "//" marks the host form and a
    // single "/" the local path form.
    const std::string rest = uri.substr(6);
    if (StartsWith(rest, "//")) {
        const std::string host = rest.substr(2);
        if (host == "usb" || host == "usb/") return "ORVUSB";
        if (StartsWith(host, "usb/")) return "USB:" + host.substr(4);
        uint8_t address[4];
        uint16_t port = 0;
        if (!ParseAddress(host, address, &port)) return {};
        char text[32];
        if (port == 9200)
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
        else
            std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address[0], address[1], address[2], address[3], port);
        return text;
    }
    if (rest == "/file") return "FILE:";
    if (StartsWith(rest, "/dev/")) return rest;
    if (StartsWith(rest, "/") && IsComName(rest.substr(1))) return rest.substr(1);
    return {};
}

bool IsPortName(const std::string& name) {
    uint8_t address[4];
    // A device URI counts if it converts to a port name; the other tests accept already converted
    // names, IP_-prefixed names and bare addresses with or without a port.
    return !PortNameOfUri(name).empty() || name == "FILE:" || name == "ORVUSB" || StartsWith(name, "IP_") ||
           StartsWith(name, "USB:") || IsComName(name) || StartsWith(name, "/dev/tty") ||
           StartsWith(name, "/dev/pts/") || ParseAddress(name, address, nullptr);
}

std::string ResolvePortName(const std::string& printerName, const std::string& openPortName, bool* fromQueue) {
    if (fromQueue) *fromQueue = false;
    // Device URIs become their port names; any other accepted port name is returned as given.
    auto normal = [](const std::string& name) {
        const std::string uri = PortNameOfUri(name);
        return uri.empty() ? name : uri;
    };
    if (!printerName.empty() && IsPortName(printerName)) return normal(printerName);
    if (!printerName.empty()) {
        // Only a printer name that is not itself a port name reaches the print-system query; a
        // queue whose device URI yields no port name falls through to the open port name.
        const std::string uri = orvpw::platform::PrintSystemDeviceUri(printerName, kQueueTimeoutMs);
        const std::string port = PortNameOfUri(uri);
        if (!port.empty()) {
            if (fromQueue) *fromQueue = true;
            return port;
        }
    }
    if (!openPortName.empty() && IsPortName(openPortName)) return normal(openPortName);
    // Last resort: the CreatePortEntry value in the ORVPJLMON section of the profile file, with
    // ORVUSB as the default passed to the lookup.
    return orvpw::platform::ProfileGetString(KD_ToneFilePath(), "ORVPJLMON", "CreatePortEntry", "ORVUSB", 65);
}

int OpenByPortName(CKDCtrl& ctrl, const std::string& portName, int* portType) {
    *portType = 0;
    // FILE: opens no device; only the port type is reported and 0 returned.
    if (portName == "FILE:") {
        *portType = kPortTypeFile;
        return 0;
    }
    std::string name = portName;
    if (StartsWith(name, "IP_")) name = name.substr(3);
    uint8_t address[4];
    uint16_t tcpPort = 9200;
    if (ParseAddress(name, address, &tcpPort)) {
        // The address is connected directly (no board search first); the name is kept.
        char dotted[16];
        // KD_OpenDevice gets the dotted address alone; the TCP port reaches the controller through
        // AddBoard.
        std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
        ctrl.KD_PrinterClose();
        ctrl.m_NetDevice.ForgetBoards();
        ctrl.m_NetDevice.AddBoard(address, tcpPort);
        ctrl.m_NetDevice.m_NewerBoard = 1;
        ctrl.m_PortType = KD_PORT_NE2;
        *portType = KD_PORT_NE2;
        KD_Log2("m_pPortName = %s, m_PortType = %d", portName.c_str(), KD_PORT_NE2);
        return ctrl.KD_OpenDevice(dotted, 0);
    }
    // COMn names and any /dev/ path open as a COM-type port under that name, after any IP_ prefix
    // was stripped.
    if (IsComName(name) || StartsWith(name, "/dev/")) {
        ctrl.KD_PrinterClose();
        ctrl.m_PortType = KD_PORT_COM;
        *portType = KD_PORT_COM;
        KD_Log2("m_pPortName = %s, m_PortType = %d", portName.c_str(), KD_PORT_COM);
        return ctrl.KD_OpenDevice(name.c_str(), 0);
    }
    if (StartsWith(name, "USB:")) {
        // A printer-class USB printer (the newer set) with that serial number, else one on
        // the USB serial bridge: a bare name would only ever search the bridge.
        ctrl.m_PortType = KD_PORT_ALL;
        // The text after "USB:" is the serial number.
        int status = ctrl.KD_OpenDevice(name.substr(4).c_str(), kOpenUsbPrinterBySerial);
        if (status != 0) {
            // The retry starts from a closed controller with the port type reset to KD_PORT_ALL,
            // the same state the first attempt began with, but with no open flags.
            ctrl.KD_PrinterClose();
            ctrl.m_PortType = KD_PORT_ALL;
            status = ctrl.KD_OpenDevice(name.substr(4).c_str(), 0);
        }
        *portType = ctrl.m_PortType;
        return status;
    }
    // ORVUSB and anything else: search (USB, then the network).
    ctrl.m_PortType = KD_PORT_ALL;
    // The port type is read back from ctrl.m_PortType after the call rather than fixed here, so it
    // reports whatever the open left there.
    const int status = ctrl.KD_OpenDevice("", 0);
    *portType = ctrl.m_PortType;
    return status;
}

}  // namespace orvpw::driver
