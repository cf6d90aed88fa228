// Device-info nodes as a D2XX driver writes them: any bytes in the fields (strings without
// a terminator included) and any claimed count must give at most 10 entries of our ID with
// texts that fit their fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "transport/ftdi_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Node = d2xx::FT_DEVICE_LIST_INFO_NODE;
    if (size < 1) return 0;
    const uint32_t claimed = data[0];
    const size_t count = (size - 1) / sizeof(Node);
    std::vector<Node> nodes(count);
    if (count) std::memcpy(nodes.data(), data + 1, count * sizeof(Node));
    for (Node& node : nodes) node.ftHandle = nullptr;
    bool enumerating = false;
    const auto entries = CKDFtdiDevice::EntriesFromNodes(nodes.data(), claimed, static_cast<uint32_t>(count),
                                                         &enumerating);
    if (entries.size() > 10) __builtin_trap();
    for (const auto& entry : entries) {
        if (entry.id != CKDFtdiDevice::kPrinterId) __builtin_trap();
        if (entry.serial.size() > 16 || entry.description.size() > 64) __builtin_trap();
    }
    return 0;
}
