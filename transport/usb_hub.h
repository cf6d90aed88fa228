// CUsbDevice: the walk over the USB buses and their hubs. It computes the location ID of each
// port on the way (usb_names.h UsbLocationId: the bus number, then one hexadecimal digit per
// port from the root hub down), finds devices whose instance ID carries a search pattern, and
// reads one text of the device at a given location.
//
// The device tree is read once per instance from sysfs (libudev): callers make a short-lived
// instance for one search or one query. Tests and the fuzzer hand it a tree of their own.
//
// Instance IDs are built as the device tree of the other systems names them:
//   USB\VID_VVVV&PID_PPPP\SERIAL      when the device has a usable USB serial number
//   USB\VID_VVVV&PID_PPPP\BUS-CHAIN   otherwise (its sysfs name, "1-3.2")
// The walk logs at level 2.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvpw::transport {

// The attribute texts of one USB device in sysfs, as read (any bytes, any length).
struct UsbTreeAttributes {
    std::string sysName;       // "1-3.2", a root hub "usb1"
    std::string busnum;        // decimal
    std::string devnum;        // decimal
    std::string devpath;       // port chain "3.2"; "0" for a root hub
    std::string deviceClass;   // bDeviceClass, hexadecimal ("09" for a hub)
    std::string maxchild;      // ports of a hub, decimal
    std::string idVendor;      // hexadecimal
    std::string idProduct;     // hexadecimal
    std::string serial;
    std::string product;
    std::string manufacturer;
    std::string driver;        // driver of its first bound interface ("usblp", "ftdi_sio")
    std::string devNode;       // "/dev/bus/usb/001/007"
};

// A USB device of the tree, checked: numbers in range, texts bounded and without control
// characters.
struct UsbTreeDevice {
    std::string sysName;
    int bus = 0;               // 1..255, 0 unknown
    int address = 0;           // 1..127, 0 unknown
    std::string chain;         // port chain, empty for a root hub
    uint32_t location = 0;     // UsbLocationId(bus, chain); 0 for a root hub or out of range
    bool rootHub = false;
    bool hub = false;
    int ports = 0;             // of a hub, 0..255
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string serial;
    std::string productText;
    std::string manufacturer;
    std::string driver;
    std::string devNode;
};

// Longest text kept of any attribute.
inline constexpr size_t kMaxTreeText = 255;

UsbTreeDevice ParseUsbTreeDevice(const UsbTreeAttributes& attributes);
// The device's instance ID (see above).
std::string UsbInstanceId(const UsbTreeDevice& device);
// The device of `bus` at USB address `address` in `tree`, or null.
const UsbTreeDevice* FindUsbByAddress(const std::vector<UsbTreeDevice>& tree, int bus, int address);
// The device whose sysfs name is `sysName`, or null.
const UsbTreeDevice* FindUsbBySysName(const std::vector<UsbTreeDevice>& tree, std::string_view sysName);
// True when the device at `other` hangs below the hub the device at `device` is plugged into
// (both location IDs; the hub may be the root hub of the bus). 0 never matches.
bool UsbBelowSameHub(uint32_t device, uint32_t other);
// Number of leading location digits two locations share (the bus counts as one).
int UsbSharedLevels(uint32_t one, uint32_t other);

namespace usbsys {
// Every USB device of the system's device tree (usb_device_linux.cpp).
std::vector<UsbTreeDevice> ScanUsbTree();
}  // namespace usbsys

// A device found by the search: location ID, instance ID, physical device object name; the
// texts are cut to fit and end with a zero.
struct UsbHubRecord {
    uint32_t locId = 0;
    char instanceId[64] = {};
    char objectName[24] = {};
};

class CUsbDevice {
public:
    static constexpr int kMaxRecords = 10;
    static constexpr size_t kTextSize = 200;
    static constexpr size_t kPatternSize = 32;
    static constexpr uint32_t kSearchAll = 999999;
    static constexpr int kHostControllers = 10;
    // Texts gl_Type selects.
    static constexpr int kDescription = 0;
    static constexpr int kDriverKey = 9;
    static constexpr int kManufacturer = 11;
    static constexpr int kLocationInformation = 13;
    static constexpr int kObjectName = 14;
    static constexpr int kInstanceId = 4096;

    // Reads the system's device tree.
    CUsbDevice();
    explicit CUsbDevice(std::vector<UsbTreeDevice> tree);
    virtual ~CUsbDevice() = default;
    CUsbDevice(const CUsbDevice&) = delete;
    CUsbDevice& operator=(const CUsbDevice&) = delete;

    // The instance-ID fragment the search looks for (case does not matter); cut to 31
    // characters. Default "VID_0403&PID_C76A".
    void SetSearchPattern(std::string_view pattern);
    const char* SearchPattern() const { return m_SearchPattern; }
    // The device tree the instance walks.
    const std::vector<UsbTreeDevice>& Tree() const { return m_Tree; }

    // Fills up to kMaxRecords records (null: nothing is stored) with the devices whose
    // instance ID carries the pattern; 1 when at least one was found, else 0.
    int MySearchOrvDevice(UsbHubRecord* records, int* count);
    // Reads text `type` (gl_Type; the description by default) of the device at `locId` into
    // `output` (kTextSize bytes); nonzero when the device was found and the text read.
    int MyGetTypeString(uint32_t locId, char* output, int type = kDescription);

    int m_Searched = 0;
    uint32_t my_LocID = 0;
    uint32_t gl_LocID = 0;
    int gl_Type = 0;
    char m_DeviceId[kTextSize] = {};

private:
    const UsbTreeDevice* RootHub(int bus) const;
    const UsbTreeDevice* Child(int bus, const std::string& hubChain, int port) const;
    void WalkHub(const UsbTreeDevice& hub, uint32_t hubLocation);
    // Reads text `type` of the device into out (kTextSize bytes); false when it has none.
    bool ReadProperty(const UsbTreeDevice& device, int type, char* out) const;

    std::vector<UsbTreeDevice> m_Tree;
    char m_SearchPattern[kPatternSize] = {};
    int m_FoundCount = 0;
    UsbHubRecord* arrDev = nullptr;
    bool m_Collecting = false;  // a search is running: devices off the target are recorded
};

}  // namespace orvpw::transport
