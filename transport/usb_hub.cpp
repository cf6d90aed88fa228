/*
 * Turns the raw sysfs strings of USB devices into checked UsbTreeDevice values, and searches that
 * tree hub by hub. Each port is identified by a location ID with one hexadecimal digit per level:
 * the bus first, then each port. MySearchOrvDevice copies the devices whose upper-cased instance
 * ID contains the search pattern into a caller's array. MyGetTypeString finds the single port
 * whose location equals a given ID and returns one text property of it. Both set the shared
 * members gl_LocID, gl_Type, my_LocID, arrDev and m_Collecting, which the recursive WalkHub reads,
 * so calls on one object must not overlap.
 */
#include "transport/usb_hub.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/caller_buffer.h"
#include "diag/log.h"
#include "transport/usb_names.h"

namespace orvpw::transport {
namespace {

// A port above 15 cannot be one hexadecimal digit, so WalkHub visits only ports 1 to 15 of each
// hub.
constexpr int kMaxPort = 15;          // one hexadecimal digit per level
constexpr size_t kMaxSerialInId = 126;  // a USB string descriptor holds at most 126 characters

// Returns a view into the caller's text with whitespace removed from both ends.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    return text;
}

// At most kMaxTreeText bytes; control characters become '_'.
std::string CleanText(std::string_view text) {
    text = Trim(text);
    // The text is trimmed first and then cut to kMaxTreeText bytes.
    std::string clean(text.substr(0, kMaxTreeText));
    for (char& c : clean) {
        const auto byte = static_cast<unsigned char>(c);
        // For example, "A\tB" becomes "A_B".
        if (byte < 0x20 || byte == 0x7F) c = '_';
    }
    return clean;
}

// A decimal number of at most 5 digits within [low, high], else `none`.
int Decimal(std::string_view text, int low, int high, int none) {
    text = Trim(text);
    // Rejecting more than five characters before the loop bounds the value at 99999, so the int
    // cannot overflow.
    if (text.empty() || text.size() > 5) return none;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return none;
        value = value * 10 + (c - '0');
    }
    // A value outside the range gives `none`. For example, "0" for a devnum with low 1 gives 0.
    return value >= low && value <= high ? value : none;
}

// 1 to 4 hexadecimal digits, else -1.
int Hex(std::string_view text) {
    text = Trim(text);
    // At most four digits, so the result lies within 0..FFFFh. A "0x" prefix fails on the 'x'.
    if (text.empty() || text.size() > 4) return -1;
    int value = 0;
    for (char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                     ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                     ? c - 'A' + 10
                                                                       : -1;
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// A port chain of decimal port numbers separated by dots ("3.2"), each 1..255.
bool IsChain(std::string_view chain) {
    if (chain.empty() || chain.front() == '.' || chain.back() == '.') return false;
    // Fails on empty text, on a leading, trailing or doubled dot, on any non-digit and on more
    // than three digits in one part. For example, "3..2" fails and "3.12" passes.
    size_t digits = 0;
    for (char c : chain) {
        if (c == '.') {
            if (digits == 0) return false;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
        } else {
            return false;
        }
    }
    return true;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// A serial number the instance ID can carry as it is.
bool UsableSerial(std::string_view serial) {
    if (serial.empty() || serial.size() > kMaxSerialInId) return false;
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Excludes spaces, control characters, DEL, non-ASCII bytes, commas and backslashes. The
        // backslash separates the parts of the instance ID.
        return byte > 0x20 && byte < 0x7F && c != ',' && c != '\\';
    });
}

// The highest nonzero hexadecimal digit above the lowest one (0 below 10h).
uint32_t HighestDigit(uint32_t location) {
    // Scans from the top digit down to the second-lowest one and never looks at the lowest. For
    // example, 132h gives 1, and 7h gives 0.
    for (int shift = 28; shift >= 4; shift -= 4) {
        const uint32_t digit = (location >> shift) & 0xF;
        if (digit != 0) return digit;
    }
    return 0;
}

// The name logged for each property. kInstanceId has none here and is logged on its own line.
const char* PropertyName(int type) {
    switch (type) {
    case CUsbDevice::kDescription: return "SPDRP_DEVICEDESC";
    case CUsbDevice::kDriverKey: return "SPDRP_DRIVER";
    case CUsbDevice::kManufacturer: return "SPDRP_MFG";
    case CUsbDevice::kLocationInformation: return "SPDRP_LOCATION_INFORMATION";
    case CUsbDevice::kObjectName: return "SPDRP_PHYSICAL_DEVICE_OBJECT_NAME";
    default: return nullptr;
    }
}

}  // namespace

// Range checks leave the bus 0 outside 1..255 and the address 0 outside 1..127. For example,
// sysName "usb2" with an empty devpath is a root hub. devpath "3.2" gives chain "3.2" and a
// location.
UsbTreeDevice ParseUsbTreeDevice(const UsbTreeAttributes& attributes) {
    UsbTreeDevice device;
    device.sysName = CleanText(attributes.sysName);
    device.bus = Decimal(attributes.busnum, 1, 255, 0);
    device.address = Decimal(attributes.devnum, 1, 127, 0);
    const std::string_view devpath = Trim(attributes.devpath);
    const bool rootName = device.sysName.rfind("usb", 0) == 0;
    // A root hub is one whose devpath is "0", or whose devpath is missing and whose name begins
    // with "usb".
    device.rootHub = devpath == "0" || (devpath.empty() && rootName);
    if (!device.rootHub && IsChain(devpath)) {
        device.chain = std::string(devpath);
    } else if (!device.rootHub) {
        // The sysfs name is "BUS-CHAIN".
        const size_t dash = device.sysName.find('-');
        if (dash != std::string::npos && IsChain(std::string_view(device.sysName).substr(dash + 1)))
            device.chain = device.sysName.substr(dash + 1);
    }
    // Only a device with a valid chain gets a location; root hubs and unparsable names do not.
    if (!device.chain.empty()) device.location = UsbLocationId(device.bus, device.chain);
    device.hub = device.rootHub || Hex(attributes.deviceClass) == 9;
    // Only hubs keep a port count, which is limited to 0..255.
    device.ports = device.hub ? Decimal(attributes.maxchild, 0, 255, 0) : 0;
    const int vendor = Hex(attributes.idVendor);
    const int product = Hex(attributes.idProduct);
    device.vendor = static_cast<uint16_t>(vendor < 0 ? 0 : vendor);
    device.product = static_cast<uint16_t>(product < 0 ? 0 : product);
    device.serial = CleanText(attributes.serial);
    device.productText = CleanText(attributes.product);
    device.manufacturer = CleanText(attributes.manufacturer);
    device.driver = CleanText(attributes.driver);
    device.devNode = CleanText(attributes.devNode);
    return device;
}

// Builds the text "USB\VID_xxxx&PID_xxxx\", followed by the serial number if it is usable.
// Otherwise the sysfs name follows, with characters other than letters, digits, '.', '-' and ':'
// replaced by '_'. For example, 066Fh, 5100h with no serial and name "1-3.2" give
// "USB\VID_066F&PID_5100\1-3.2".
std::string UsbInstanceId(const UsbTreeDevice& device) {
    char head[32];
    std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", device.vendor, device.product);
    std::string id = head;
    if (UsableSerial(device.serial)) {
        id += device.serial;
        return id;
    }
    for (char c : device.sysName) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
        id.push_back(keep ? c : '_');
    }
    return id;
}

const UsbTreeDevice* FindUsbByAddress(const std::vector<UsbTreeDevice>& tree, int bus, int address) {
    // Zero means unknown after parsing, so it never matches.
    if (bus <= 0 || address <= 0) return nullptr;
    for (const UsbTreeDevice& device : tree)
        if (device.bus == bus && device.address == address) return &device;
    return nullptr;
}

const UsbTreeDevice* FindUsbBySysName(const std::vector<UsbTreeDevice>& tree, std::string_view sysName) {
    if (sysName.empty()) return nullptr;
    for (const UsbTreeDevice& device : tree)
        if (device.sysName == sysName) return &device;
    return nullptr;
}

bool UsbBelowSameHub(uint32_t device, uint32_t other) {
    // Location digits are never 0, so a hub's location is a digit prefix of everything below it.
    const uint32_t hub = device >> 4;
    if (hub == 0 || other == 0) return false;
    for (uint32_t above = other >> 4; above != 0; above >>= 4)
        if (above == hub) return true;
    return false;
}

// Counts equal digits from the top, where digit counts may differ. For example, 132h and 1345h
// share 1 and 3, then 2 differs from 4, giving 2.
int UsbSharedLevels(uint32_t one, uint32_t other) {
    const auto digits = [](uint32_t location) {
        int count = 0;
        for (; location != 0; location >>= 4) ++count;
        return count;
    };
    const int oneDigits = digits(one);
    const int otherDigits = digits(other);
    int shared = 0;
    for (; shared < oneDigits && shared < otherDigits; ++shared) {
        const uint32_t a = (one >> (4 * (oneDigits - 1 - shared))) & 0xF;
        const uint32_t b = (other >> (4 * (otherDigits - 1 - shared))) & 0xF;
        if (a != b) break;
    }
    return shared;
}

// Reads the live tree from sysfs. The other constructor takes a ready-made tree.
CUsbDevice::CUsbDevice() : CUsbDevice(usbsys::ScanUsbTree()) {}

CUsbDevice::CUsbDevice(std::vector<UsbTreeDevice> tree) : m_Tree(std::move(tree)) {
    SetSearchPattern("VID_0403&PID_C76A");
}

void CUsbDevice::SetSearchPattern(std::string_view pattern) {
    // Stored upper-cased, so that WalkHub's comparison against upper-cased instance IDs ignores
    // case.
    KD_CopyText(m_SearchPattern, sizeof m_SearchPattern, Upper(pattern));
}

const UsbTreeDevice* CUsbDevice::RootHub(int bus) const {
    for (const UsbTreeDevice& device : m_Tree)
        if (device.rootHub && device.bus == bus) return &device;
    return nullptr;
}

// The port's chain under the hub. Hub chain "3" with port 2 gives "3.2", and a root hub's empty
// chain with port 2 gives "2".
const UsbTreeDevice* CUsbDevice::Child(int bus, const std::string& hubChain, int port) const {
    const std::string chain = hubChain.empty() ? std::to_string(port) : hubChain + "." + std::to_string(port);
    for (const UsbTreeDevice& device : m_Tree)
        if (!device.rootHub && device.bus == bus && device.chain == chain) return &device;
    return nullptr;
}

// Copies the chosen property text into out and logs it with its size including the terminator. An
// unknown type or empty text returns false without writing to out.
bool CUsbDevice::ReadProperty(const UsbTreeDevice& device, int type, char* out) const {
    std::string text;
    switch (type) {
    case kDescription: text = device.productText; break;
    // For example, "usblp\1-3.2", or just the sysfs name when no driver is bound.
    case kDriverKey: text = device.driver.empty() ? device.sysName : device.driver + "\\" + device.sysName; break;
    case kManufacturer: text = device.manufacturer; break;
    case kLocationInformation: {
        // A device without a location gives empty text, so the call returns false.
        if (device.location == 0) break;
        // The port on its hub and the hub's USB address.
        const size_t dot = device.chain.rfind('.');
        // A device with no dot in its chain sits on the root hub. Otherwise its hub is the last
        // non-root device of the same bus whose chain is the parent chain.
        const UsbTreeDevice* hub = dot == std::string::npos ? RootHub(device.bus) : nullptr;
        if (dot != std::string::npos) {
            const std::string hubChain = device.chain.substr(0, dot);
            for (const UsbTreeDevice& candidate : m_Tree)
                if (!candidate.rootHub && candidate.bus == device.bus && candidate.chain == hubChain) hub = &candidate;
        }
        char location[48];
        // The port is the lowest digit of the location. For example, location 132h on a hub with
        // address 5 gives "Port_#0002.Hub_#0005".
        std::snprintf(location, sizeof location, "Port_#%04u.Hub_#%04d", static_cast<unsigned>(device.location & 0xF),
                      hub ? hub->address : 0);
        text = location;
        break;
    }
    case kObjectName: text = device.devNode.empty() ? device.sysName : device.devNode; break;
    case kInstanceId: text = UsbInstanceId(device); break;
    default: return false;
    }
    if (text.empty()) return false;
    KD_CopyText(out, kTextSize, text);
    const int size = static_cast<int>(std::strlen(out)) + 1;
    if (type == kInstanceId)
        KD_Log2("--> DeviceInstanceId: %s (%d)", out, size);
    else
        KD_Log2("--> %s: %s (%d)", PropertyName(type), out, size);
    return true;
}

// Visits ports depth-first. Each port's location is hubLocation times 16 plus the port number. A
// hub on a port is entered, and skipped as a target itself. Other ports are either the gl_LocID
// target or, while collecting, candidates for arrDev. It writes m_Searched, m_DeviceId and
// m_FoundCount.
void CUsbDevice::WalkHub(const UsbTreeDevice& hub, uint32_t hubLocation) {
    // Eight digits (the bus and seven ports) fill the location: nothing deeper has one.
    if (hubLocation > 0x0FFFFFFFu) return;
    // my_LocID is overwritten by nested calls, so `here` keeps this port's value for the rest of
    // the loop body.
    my_LocID = hubLocation << 4;
    const uint32_t base = my_LocID;
    const int ports = std::min(hub.ports, kMaxPort);
    for (int port = 1; port <= ports; ++port) {
        my_LocID = base + static_cast<uint32_t>(port);
        const uint32_t here = my_LocID;
        const UsbTreeDevice* device = Child(hub.bus, hub.chain, port);
        if (device != nullptr && device->hub) {
            // Only hubs whose location is below the target are entered. For example, with target
            // 1325h, hub 132h is walked.
            if (here < gl_LocID) {
                char description[kTextSize] = {};
                // The description is read only for its log line.
                ReadProperty(*device, kDescription, description);
                WalkHub(*device, here);
            } else {
                KD_Log2("--> HUB - my_LocID = %Xh, gl_LocID = %Xh (break)", here, gl_LocID);
            }
            continue;
        }
        // For kDescription only the exact port is examined. A matching empty port leaves
        // m_Searched false.
        if (gl_Type == kDescription) {
            if (here != gl_LocID) continue;
            m_Searched = device != nullptr && ReadProperty(*device, kDescription, m_DeviceId);
            KD_Log2("[Port-%Xh] %s : %s", here, device ? "DeviceConnected" : "NoDeviceConnected", m_DeviceId);
            continue;
        }
        if (here == gl_LocID) {
            m_Searched = device != nullptr && ReadProperty(*device, gl_Type, m_DeviceId);
            KD_Log2("[Port-%Xh] ConnectionStatus(x) : %s", here, m_DeviceId);
            continue;
        }
        // Collects only inside MySearchOrvDevice, only from occupied ports, and at most
        // kMaxRecords entries.
        if (!m_Collecting || device == nullptr || m_FoundCount >= kMaxRecords) continue;
        char instance[kTextSize] = {};
        if (!ReadProperty(*device, kInstanceId, instance)) continue;
        if (Upper(instance).find(m_SearchPattern) == std::string::npos) continue;
        char object[kTextSize] = {};
        ReadProperty(*device, kObjectName, object);
        // With no array given, matches are still counted.
        if (arrDev != nullptr) {
            UsbHubRecord& record = arrDev[m_FoundCount];
            record.locId = here;
            KD_CopyText(record.instanceId, sizeof record.instanceId, instance);
            KD_CopyText(record.objectName, sizeof record.objectName, object);
        }
        KD_Log2("arrDev[%d] %X, %s, %s", m_FoundCount, here, instance, object);
        ++m_FoundCount;
    }
}

// Resets the count and the collection state. It then walks the root hub of each bus from 1 to
// kHostControllers, starting each location at the bus number. It returns 1 when at least one
// device matched, and *count gets the total.
int CUsbDevice::MySearchOrvDevice(UsbHubRecord* records, int* count) {
    if (count != nullptr) *count = 0;
    gl_LocID = kSearchAll;
    gl_Type = kInstanceId;
    m_FoundCount = 0;
    arrDev = records;
    m_Collecting = true;
    KD_Log2("MySearchOrvDevice() ... (begin) ");
    KD_Log2("---------------------------------");
    for (int controller = 0; controller < kHostControllers; ++controller) {
        my_LocID = static_cast<uint32_t>(controller + 1);
        const UsbTreeDevice* root = RootHub(controller + 1);
        if (root == nullptr) continue;
        KD_Log2("MySearchOrvDevice(), hHCDev = CreateFile = %s", root->sysName.c_str());
        WalkHub(*root, static_cast<uint32_t>(controller + 1));
        KD_Log2("---------------------------------");
    }
    // Cleared so that a later MyGetTypeString does not collect into a stale array.
    m_Collecting = false;
    arrDev = nullptr;
    if (count != nullptr) *count = m_FoundCount;
    KD_Log2("MySearchOrvDevice() ... DevCount = %d, (end) ", m_FoundCount);
    return m_FoundCount > 0 ? 1 : 0;
}

// output must hold kTextSize bytes, because it is cleared before the search. Returns m_Searched,
// nonzero only when the port at locId held a device with that property.
int CUsbDevice::MyGetTypeString(uint32_t locId, char* output, int type) {
    if (output == nullptr) {
        KD_Log2("--> pReturnData is NULL");
        return 0;
    }
    std::memset(output, 0, kTextSize);
    std::memset(m_DeviceId, 0, sizeof m_DeviceId);
    m_Searched = 0;
    gl_LocID = locId;
    gl_Type = type;
    // The bus is the top digit: locId 132h gives bus 1. A one-digit ID gives 0, which has no root
    // hub, so the call returns 0.
    my_LocID = HighestDigit(locId);
    KD_Log2("MyGetTypeString() - gl_LocID = %Xh, my_LocID = %Xh, gl_Type = %d", gl_LocID, my_LocID, gl_Type);
    if (my_LocID >= static_cast<uint32_t>(kHostControllers)) {
        KD_Log2("--> Invalid dwLocID = %Xh", locId);
        return 0;
    }
    const UsbTreeDevice* root = my_LocID == 0 ? nullptr : RootHub(static_cast<int>(my_LocID));
    if (root == nullptr) return m_Searched;
    KD_Log2("hHCDev = CreateFile = %s", root->sysName.c_str());
    WalkHub(*root, my_LocID);
    if (m_Searched) {
        KD_Log2("--> m_Searched is TRUE, m_DeviceId = %s", m_DeviceId);
        KD_CopyText(output, kTextSize, m_DeviceId);
        KD_Log2("--> dwLocID = %Xh, pReturnData = %s (searched)", locId, output);
    }
    return m_Searched;
}

}  // namespace orvpw::transport
