// Device paths and notification names as the device tree and uevents give them: the
// classifier, the notification kind, the open index and the location ID must never read past
// the text, and an accepted path's serial text lies inside it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/usb_names.h"

using namespace orvpw::transport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PathClass found = ClassifyInterfacePath(text);
    if (found.serial.size() > kSerialLength) __builtin_trap();
    if (found.verdict == PathVerdict::accepted && (size > kMaxInterfacePath || found.serial.empty())) __builtin_trap();
    if (found.verdict != PathVerdict::accepted && !found.serial.empty()) __builtin_trap();
    const int kind = NotificationKind(text);
    if (kind < 0 || kind > 3) __builtin_trap();
    const int index = OpenIndexForName(text);
    if (index != kIndexNotChosen && (index < 0 || index > 9)) __builtin_trap();
    if (size > 0) {
        const uint32_t location = UsbLocationId(data[0], text.substr(1));
        if (location != 0 && (location >> 28) > 15) __builtin_trap();
    }
    return 0;
}
