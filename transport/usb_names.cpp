/*
 * Pure text work on USB names, with no state and no I/O. One function classifies a
 * device-interface path by finding the printer identifier in its upper-cased form and slicing out
 * the serial; another builds such a path with unsafe characters replaced. The rest map a
 * notification name to a kind by fixed substrings, pack a port chain into a location ID, and
 * derive an open index from a name's trailing digits. The functions share only the Upper and
 * IsDigit helpers and may be called in any order.
 */
#include "transport/usb_names.h"

#include <cctype>
#include <cstdio>

namespace orvpw::transport {
namespace {

std::string Upper(std::string_view text) {
    std::string upper(text);
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
    // which it does not accept.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AppendSafe(std::string& out, std::string_view text) {
    for (char c : text) {
        // '#' is among the replaced characters, so an instance or interface name can never add a
        // field to the path.
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                          c == ':' || c == '_';
        out.push_back(keep ? c : '_');
    }
}

}  // namespace

PathClass ClassifyInterfacePath(std::string_view path) {
    PathClass result;
    if (path.size() > kMaxInterfacePath) {
        result.verdict = PathVerdict::tooLong;
        return result;
    }
    const std::string upper = Upper(path);
    const size_t at = upper.find(kPrinterUsbId);
    if (at == std::string::npos) {
        result.verdict = PathVerdict::otherDevice;
        return result;
    }
    // The identifier is 17 characters, so with it at index 0 the serial starts at 18. A path of
    // length 18 gives tooShort, and one of length 21 gives a three-character serial.
    const size_t start = at + kSerialOffset;
    if (start >= upper.size()) {
        result.verdict = PathVerdict::tooShort;
        return result;
    }
    result.verdict = PathVerdict::accepted;
    result.serial = upper.substr(start, kSerialLength);
    result.numericSerial = result.serial.size() >= 3 && IsDigit(result.serial[0]) &&
                           IsDigit(result.serial[1]) && IsDigit(result.serial[2]);
    return result;
}

std::string InterfacePath(uint16_t vendor, uint16_t product, std::string_view instance,
                          std::string_view interfaceName) {
    char id[32];
    // %04x writes four lower-case hex digits, for example vid_066f&pid_5100; ClassifyInterfacePath
    // upper-cases before matching, so the two agree.
    std::snprintf(id, sizeof id, "vid_%04x&pid_%04x", vendor, product);
    std::string path = "\\\\?\\usb#";
    path += id;
    path += '#';
    AppendSafe(path, instance);
    path += '#';
    AppendSafe(path, interfaceName);
    return path;
}

int NotificationKind(std::string_view name) {
    const std::string upper = Upper(name);
    if (upper.find("VID_0403&PID_C76A") != std::string::npos ||
        upper.find("VID_0403&PID_C76B") != std::string::npos)
        return 1;
    if (upper.find("VID_08E6&PID_3479") != std::string::npos) return 2;
    if (upper.find(kPrinterUsbId) != std::string::npos) return 3;
    return 0;
}

uint32_t UsbLocationId(int bus, std::string_view portChain) {
    if (bus < 1 || bus > 15 || portChain.empty()) return 0;
    uint32_t location = static_cast<uint32_t>(bus);
    int levels = 0;
    size_t i = 0;
    // Each port is shifted in as one nibble after the bus: bus 1 with "3.2" gives 1, then 13h,
    // then 132h. A port above 15, an empty segment ("3..2", "3."), a fourth digit or an eighth
    // level gives 0. The bus plus seven ports fill exactly 32 bits.
    while (i < portChain.size()) {
        int port = 0;
        size_t digits = 0;
        for (; i < portChain.size() && IsDigit(portChain[i]) && digits < 3; ++i, ++digits)
            port = port * 10 + (portChain[i] - '0');
        if (digits == 0 || port < 1 || port > 15 || ++levels > 7) return 0;
        location = (location << 4) | static_cast<uint32_t>(port);
        if (i == portChain.size()) break;
        if (portChain[i] != '.' || i + 1 == portChain.size()) return 0;
        ++i;
    }
    return location;
}

int OpenIndexForName(std::string_view name) {
    const size_t length = name.size();
    if (length < 3 || !IsDigit(name[length - 1]) || !IsDigit(name[length - 2])) return kIndexNotChosen;
    const int last = (name[length - 2] - '0') * 10 + (name[length - 1] - '0');
    // The whole name read as a number: its leading digits (0 when it starts otherwise).
    long whole = 0;
    // The loop stops once the value passes 10, so long digit runs cannot overflow. "010" gives
    // index 9, "110" reaches 11 and is rejected, and "USBPRINT03" has whole 0 and gives 2.
    for (size_t i = 0; i < length && IsDigit(name[i]) && whole <= 10; ++i) whole = whole * 10 + (name[i] - '0');
    if (last < 1 || last > 10 || whole > 10) return kIndexNotChosen;
    return last - 1;
}

}  // namespace orvpw::transport
