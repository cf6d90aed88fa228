// USB device trees as sysfs gives them (any attribute text): the parser keeps numbers in range
// and texts bounded, the hub walk ends and fills at most ten records whose texts end inside
// their fields, the type-string query never writes past its 200 bytes, and a reader's channel
// ID is resolved without reading past its value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cards/pcsc_manager.h"
#include "transport/usb_hub.h"
#include "transport/usb_names.h"

using namespace orvpw::transport;

namespace {

// Fields are separated by '\n', 13 to a device.
std::vector<UsbTreeDevice> TreeOf(std::string_view text) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Splitting stops at 13 * 24 fields, so no more than 24 devices are built however many lines
    // arrive; because start may equal the size, a trailing newline still adds one last empty
    // field.
    while (start <= text.size() && fields.size() < 13 * 24) {
        const size_t end = text.find('\n', start);
        fields.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::vector<UsbTreeDevice> tree;
    // Fields short of a whole group of 13 are dropped: 30 fields give two devices and leave 4
    // unused.
    for (size_t i = 0; i + 13 <= fields.size(); i += 13) {
        const UsbTreeAttributes a{fields[i],     fields[i + 1], fields[i + 2],  fields[i + 3],  fields[i + 4],
                                  fields[i + 5], fields[i + 6], fields[i + 7],  fields[i + 8],  fields[i + 9],
                                  fields[i + 10], fields[i + 11], fields[i + 12]};
        UsbTreeDevice device = ParseUsbTreeDevice(a);
        for (const std::string* text : {&device.sysName, &device.serial, &device.productText, &device.manufacturer,
                                        &device.driver, &device.devNode})
            if (text->size() > kMaxTreeText) __builtin_trap();
        if (device.ports < 0 || device.ports > 255 || device.bus < 0 || device.bus > 255) __builtin_trap();
        // A nonzero location must equal what UsbLocationId derives from the parsed bus and chain,
        // so the parser and the name helper agree.
        if (device.location != 0 && device.location != UsbLocationId(device.bus, device.chain)) __builtin_trap();
        tree.push_back(std::move(device));
    }
    return tree;
}

// True when a NUL lies within the first size bytes, that is, when a C string ends inside its fixed
// field.
bool EndsInside(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint32_t location = 0;
    // The first four bytes give the location to query, in host byte order; the next four are the
    // reader's channel value.
    std::memcpy(&location, data, sizeof location);
    const std::vector<uint8_t> channel(data + 4, data + 8);
    const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);
    std::vector<UsbTreeDevice> tree = TreeOf(text);

    CUsbDevice hub(tree);
    // The pattern is up to 40 bytes of the tree text, and the stored copy must still end before
    // its buffer does.
    hub.SetSearchPattern(text.substr(0, 40));
    if (std::strlen(hub.SearchPattern()) >= CUsbDevice::kPatternSize) __builtin_trap();
    UsbHubRecord records[CUsbDevice::kMaxRecords];
    int count = -1;
    const int found = hub.MySearchOrvDevice(records, &count);
    // The walk must return 1 exactly when it filled at least one record, and 0 otherwise.
    if (count < 0 || count > CUsbDevice::kMaxRecords || found != (count > 0 ? 1 : 0)) __builtin_trap();
    for (int i = 0; i < count; ++i)
        if (!EndsInside(records[i].instanceId, sizeof records[i].instanceId) ||
            !EndsInside(records[i].objectName, sizeof records[i].objectName) || records[i].locId == 0)
            __builtin_trap();

    char output[CUsbDevice::kTextSize + 1];
    // A guard byte just past the text's room catches any write beyond it; it is set once and
    // checked after every query.
    output[CUsbDevice::kTextSize] = 0x5A;
    // Each query gets a fresh device over the same tree; type 7 must never report a read, whatever
    // the tree holds.
    for (int type : {0, 9, 11, 13, 14, 4096, 7}) {
        CUsbDevice query(tree);
        const int read = query.MyGetTypeString(location, output, type);
        if (output[CUsbDevice::kTextSize] != 0x5A || !EndsInside(output, CUsbDevice::kTextSize)) __builtin_trap();
        if (read && type == 7) __builtin_trap();
    }

    int bus = 0, address = 0;
    // A channel that is accepted must give a bus and an address both within 1 to 255.
    if (KD_SCardUsbChannel(channel, &bus, &address) && (bus < 1 || bus > 255 || address < 1 || address > 255))
        __builtin_trap();
    const std::vector<std::string> readers = {"reader 00 00"};
    // The lookup always hands back the four input bytes as the channel, and with a single reader
    // the answer may only be 0 or -1.
    const int reader = KD_SCardReaderForPrinter(readers, location, tree, [&](const std::string&, std::vector<uint8_t>* value) {
        *value = channel;
        return true;
    });
    if (reader != -1 && reader != 0) __builtin_trap();
    return 0;
}
