// Feeds arbitrary text to the registry store's file reader; what it reads must survive a
// write and a second read unchanged (names a file cannot hold are not written).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const orvpw::platform::RegistryValues values =
        orvpw::platform::ParseRegistryText(std::string_view(reinterpret_cast<const char*>(data), size));
    const orvpw::platform::RegistryValues again =
        orvpw::platform::ParseRegistryText(orvpw::platform::FormatRegistryText("Software\\LUMORA", values));
    // Both maps are sorted by name: walk them side by side instead of copying the kept ones.
    auto next = again.begin();
    for (const auto& [name, value] : values) {
        if (name.find_first_of("\"\r\n") != std::string::npos) continue;
        if (next == again.end() || next->first != name || next->second != value) __builtin_trap();
        ++next;
    }
    if (next != again.end()) __builtin_trap();
    return 0;
}
