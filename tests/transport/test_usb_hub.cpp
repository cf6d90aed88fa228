// The walk over USB buses and hubs, and the pairing of a printer on USB with the smart-card
// reader below the same hub, against fake sysfs trees (umockdev). Runs under umockdev-wrapper
// (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cards/pcsc_manager.h"
#include "diag/log.h"
#include "support/sim_controller.h"
#include "support/test_support.h"
#include "support/usb_tree.h"
#include "transport/usb_hub.h"

using orvpw::transport::CUsbDevice;
using orvpw::transport::UsbHubRecord;
using orvpw::transport::UsbTreeDevice;

namespace {

// One fake USB device for Add; every field becomes a sysfs attribute, and the vendor and product
// defaults are what root hubs and plain hubs get when they set none.
struct Usb {
    std::string name;  // sysfs name: "usb1" for a root hub, else "BUS-CHAIN"
    // Becomes devnum and the last three digits of the device node, so address 5 on bus 1 gives
    // /dev/bus/usb/001/005.
    int address = 0;
    std::string vendor = "1d6b";
    std::string product = "0002";
    // Also picks bDeviceClass: "09" when nonzero, "00" otherwise, and is written as maxchild.
    int ports = 0;     // a hub when nonzero
    // Null leaves out the serial attribute altogether, which makes the walk use the port chain in
    // the instance ID.
    const char* serial = nullptr;
    // An empty text leaves out its attribute, as with manufacturer below.
    std::string productText = {};
    std::string manufacturer = {};
};

// Every test here needs the umockdev wrapper, and its log file feeds the Log() checks.
class UsbHubTest : public orvpw::test::UsbTreeTest, protected orvpw::test::FolderWithLog {
protected:
    void SetUp() override {
        // An assertion in SetUp ends the test before its body runs, so no test touches the real
        // sysfs.
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run this test under umockdev-wrapper";
        orvpw::test::LogEverythingTo(logFile_);
    }

    void TearDown() override {
        // Clears the fake tree so that each test starts with no devices.
        usb_.RemoveAll();
        KD_SetLogPathFile(nullptr);
    }

    // Splits the sysfs name into bus and port chain: "1-4.3.2" gives bus "1" and chain "4.3.2",
    // and a root hub "usb2" gives bus "2" with chain "0".
    void Add(const Usb& usb) {
        // rfind from position 0 only tests for the prefix "usb".
        const bool root = usb.name.rfind("usb", 0) == 0;
        const std::string bus = root ? usb.name.substr(3) : usb.name.substr(0, usb.name.find('-'));
        const std::string chain = root ? "0" : usb.name.substr(usb.name.find('-') + 1);
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::stoi(bus), usb.address);
        const std::string address = std::to_string(usb.address);
        const std::string ports = std::to_string(usb.ports);
        // Alternating name and value pointers into this function's locals and into usb; they stay
        // valid because usb_.Add uses them before Add returns.
        std::vector<const char*> attributes = {"busnum", bus.c_str(), "devnum", address.c_str(), "devpath",
                                               chain.c_str(), "idVendor", usb.vendor.c_str(), "idProduct",
                                               usb.product.c_str(), "bDeviceClass", usb.ports ? "09" : "00",
                                               "maxchild", ports.c_str()};
        // Each insert adds a name and its value together, so the list keeps its pairs.
        if (usb.serial) attributes.insert(attributes.end(), {"serial", usb.serial});
        if (!usb.productText.empty()) attributes.insert(attributes.end(), {"product", usb.productText.c_str()});
        if (!usb.manufacturer.empty())
            attributes.insert(attributes.end(), {"manufacturer", usb.manufacturer.c_str()});
        // DEVNAME ties the sysfs entry to the node that search records report as objectName.
        usb_.Add("usb", usb.name, {}, std::move(attributes), {"DEVTYPE", "usb_device", "DEVNAME", node});
    }

    // Bus 1: a printer on a root port, a hub with a mouse and a second hub holding a printer
    // without a serial number. Bus 2: one printer.
    void AddTwoBuses() {
        Add({.name = "usb1", .address = 1, .ports = 4});
        Add({.name = "1-1", .address = 2, .vendor = "0403", .product = "c76a", .serial = "A1B2C3",
             .productText = "Card Printer", .manufacturer = "Maker"});
        Add({.name = "1-4", .address = 3, .vendor = "05e3", .product = "0608", .ports = 4, .productText = "Hub"});
        // Matches no pattern used here but sits on port 1 of hub 1-4, so the walk passes it before
        // reaching 1-4.3.
        Add({.name = "1-4.1", .address = 6, .vendor = "046d", .product = "c52b", .productText = "Mouse"});
        Add({.name = "1-4.3", .address = 4, .vendor = "05e3", .product = "0608", .ports = 4, .productText = "Hub"});
        // Has no serial, so its records and type strings show the port chain 1-4.3.2.
        Add({.name = "1-4.3.2", .address = 5, .vendor = "0403", .product = "c76a", .productText = "USB Card Printer",
             .manufacturer = "Maker"});
        Add({.name = "usb2", .address = 1, .ports = 2});
        // Upper-case hex in idProduct is still matched and reported as C76A.
        Add({.name = "2-2", .address = 2, .vendor = "0403", .product = "C76A", .serial = "ZZ"});
    }

    // Fills the buffer with 'x' first, so a "(none: )" result shows that a failed lookup still
    // wrote an empty string.
    static std::string TypeString(uint32_t location, int type = CUsbDevice::kDescription, int* found = nullptr) {
        CUsbDevice hub;
        char text[CUsbDevice::kTextSize];
        std::memset(text, 'x', sizeof text);
        const int result = hub.MyGetTypeString(location, text, type);
        if (found) *found = result;
        return result ? std::string(text) : "(none: " + std::string(text) + ")";
    }

    orvpw::test::UsbTree usb_{testbed_, 0};  // the walk reads sysfs only: no uevents to take
};

TEST_F(UsbHubTest, TheSearchWalksEveryBusAndItsHubsInPortOrder) {
    AddTwoBuses();
    // Both spellings give the same three records, so the pattern is matched without regard to
    // case.
    for (const char* pattern : {"VID_0403&PID_C76A", "vid_0403&pid_c76a"}) {
        CUsbDevice hub;
        hub.SetSearchPattern(pattern);
        UsbHubRecord records[CUsbDevice::kMaxRecords];
        int count = -1;
        // Returns 1 when anything matched and writes the number of records into count.
        ASSERT_EQ(hub.MySearchOrvDevice(records, &count), 1) << pattern;
        ASSERT_EQ(count, 3);
        // Each hex digit is one level: bus 1, then port 1. 0x1432 below is bus 1, ports 4, 3 and
        // 2.
        EXPECT_EQ(records[0].locId, 0x11u);
        EXPECT_STREQ(records[0].instanceId, "USB\\VID_0403&PID_C76A\\A1B2C3");
        EXPECT_STREQ(records[0].objectName, "/dev/bus/usb/001/002");
        // Records come in walk order: bus 1 before bus 2, and on each bus the ports in rising
        // order.
        EXPECT_EQ(records[1].locId, 0x1432u);
        EXPECT_STREQ(records[1].instanceId, "USB\\VID_0403&PID_C76A\\1-4.3.2");  // no serial: its port chain
        EXPECT_EQ(records[2].locId, 0x22u);
        EXPECT_STREQ(records[2].instanceId, "USB\\VID_0403&PID_C76A\\ZZ");
    }
    CUsbDevice other;
    other.SetSearchPattern("VID_9999");
    int count = -1;
    // With no match the records pointer may be null; the result is 0 and count is set to 0.
    EXPECT_EQ(other.MySearchOrvDevice(nullptr, &count), 0);
    EXPECT_EQ(count, 0);
    const std::string log = Log();
    EXPECT_NE(log.find("MySearchOrvDevice() ... (begin) "), std::string::npos);
    EXPECT_NE(log.find("MySearchOrvDevice(), hHCDev = CreateFile = usb2"), std::string::npos);
    EXPECT_NE(log.find("arrDev[1] 1432, USB\\VID_0403&PID_C76A\\1-4.3.2, /dev/bus/usb/001/005"), std::string::npos);
    EXPECT_NE(log.find("MySearchOrvDevice() ... DevCount = 3, (end) "), std::string::npos);
}

TEST_F(UsbHubTest, TheSearchKeepsTenRecords) {
    // Fifteen ports is as many as one hex digit of a location can name.
    Add({.name = "usb3", .address = 1, .ports = 15});
    for (int port = 1; port <= 12; ++port) {
        const std::string serial = "S" + std::to_string(port);
        Add({.name = "3-" + std::to_string(port), .address = port + 1, .vendor = "0403", .product = "c76a",
             .serial = serial.c_str()});
    }
    // The extra element is a sentinel placed just past the kMaxRecords that the search may fill.
    UsbHubRecord records[CUsbDevice::kMaxRecords + 1];
    records[CUsbDevice::kMaxRecords].locId = 0xDEAD;
    CUsbDevice hub;
    int count = 0;
    EXPECT_EQ(hub.MySearchOrvDevice(records, &count), 1);
    // Twelve devices match, but the count stops at ten.
    EXPECT_EQ(count, 10);
    // The tenth record is port 10 on bus 3, so the location is 3 and A.
    EXPECT_EQ(records[9].locId, 0x3Au);
    // Still unchanged, so nothing was written past the tenth record.
    EXPECT_EQ(records[CUsbDevice::kMaxRecords].locId, 0xDEADu);
}

TEST_F(UsbHubTest, TypeStringsOfTheDeviceAtALocation) {
    AddTwoBuses();
    int found = 0;
    EXPECT_EQ(TypeString(0x1432, CUsbDevice::kDescription, &found), "USB Card Printer");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(TypeString(0x1432, CUsbDevice::kManufacturer), "Maker");
    // Port_#0002 is the last level of 0x1432.
    EXPECT_EQ(TypeString(0x1432, CUsbDevice::kLocationInformation), "Port_#0002.Hub_#0004");
    EXPECT_EQ(TypeString(0x1432, CUsbDevice::kObjectName), "/dev/bus/usb/001/005");
    EXPECT_EQ(TypeString(0x1432, CUsbDevice::kInstanceId), "USB\\VID_0403&PID_C76A\\1-4.3.2");
    EXPECT_EQ(TypeString(0x1432, CUsbDevice::kDriverKey), "1-4.3.2");  // no interface driver bound
    // 2-2 has no product attribute, so the description lookup fails and leaves an empty text.
    EXPECT_EQ(TypeString(0x22, CUsbDevice::kDescription), "(none: )");  // no product string
    const std::string log = Log();
    // my_LocID starts at 1h, the controller, and the walk goes down from there toward the target.
    EXPECT_NE(log.find("MyGetTypeString() - gl_LocID = 1432h, my_LocID = 1h, gl_Type = 0"), std::string::npos);
    // The number in brackets counts the terminating byte, as 3-letter "Hub" gives 4 and 5-letter
    // "Maker" gives 6.
    EXPECT_NE(log.find("--> SPDRP_DEVICEDESC: Hub (4)"), std::string::npos);  // the hubs on the way
    EXPECT_NE(log.find("[Port-1432h] DeviceConnected : USB Card Printer"), std::string::npos);
    EXPECT_NE(log.find("--> dwLocID = 1432h, pReturnData = USB Card Printer (searched)"), std::string::npos);
    EXPECT_NE(log.find("--> SPDRP_MFG: Maker (6)"), std::string::npos);
}

TEST_F(UsbHubTest, LocationsThatNameNoDevice) {
    AddTwoBuses();
    struct Case {
        uint32_t location;
        const char* logLine;  // null: nothing particular
    } cases[] = {
        {0x5, nullptr},                                                     // below 10h: no controller
        {0xB1, "--> Invalid dwLocID = B1h"},                                // controller digit 11
        {0x1433, "[Port-1433h] NoDeviceConnected : "},                      // an empty port
        {0x14, "--> HUB - my_LocID = 14h, gl_LocID = 14h (break)"},         // a hub is not a device
        {0x13, "--> HUB - my_LocID = 14h, gl_LocID = 13h (break)"},         // hubs above the target stay shut
        {0x31, nullptr},                                                    // no bus 3
    };
    // Each location must fail with result 0 and an empty text, whatever part of the walk stops it.
    for (const Case& c : cases) {
        int found = -1;
        EXPECT_EQ(TypeString(c.location, CUsbDevice::kDescription, &found), "(none: )") << std::hex << c.location;
        EXPECT_EQ(found, 0);
        if (c.logLine) {
            EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.logLine;
        }
    }
    CUsbDevice hub;
    // A null output buffer fails at once, with result 0.
    EXPECT_EQ(hub.MyGetTypeString(0x1432, nullptr), 0);
    EXPECT_NE(Log().find("--> pReturnData is NULL"), std::string::npos);
}

TEST_F(UsbHubTest, LongTextsAreCutToTheirFields) {
    const std::string longSerial(200, '7');
    const std::string longProduct(300, 'P');
    Add({.name = "usb4", .address = 1, .ports = 2});
    // A 200-character serial and a 300-character product test the cut on each field.
    Add({.name = "4-1", .address = 9, .vendor = "0403", .product = "c76a", .serial = longSerial.c_str(),
         .productText = longProduct});
    const std::string serial58 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    Add({.name = "4-2", .address = 10, .vendor = "0403", .product = "c76a", .serial = serial58.c_str()});
    CUsbDevice hub;
    // A 40-character pattern is stored cut to kPatternSize - 1 characters.
    hub.SetSearchPattern(std::string(40, 'V'));
    EXPECT_EQ(std::strlen(hub.SearchPattern()), CUsbDevice::kPatternSize - 1);
    hub.SetSearchPattern("VID_0403");
    UsbHubRecord records[CUsbDevice::kMaxRecords];
    int count = 0;
    ASSERT_EQ(hub.MySearchOrvDevice(records, &count), 1);
    // Both devices match VID_0403: 4-1 comes first on port 1, then 4-2 on port 2.
    ASSERT_EQ(count, 2);
    // A serial longer than a USB string can be is not carried: the port chain stands in.
    EXPECT_STREQ(records[0].instanceId, "USB\\VID_0403&PID_C76A\\4-1");
    EXPECT_EQ(std::strlen(records[1].instanceId), sizeof records[1].instanceId - 1);
    // The 22-character prefix plus the 58-character serial makes 80 characters, cut to the 63 that
    // fit the field with its terminator.
    EXPECT_EQ(std::string(records[1].instanceId), ("USB\\VID_0403&PID_C76A\\" + serial58).substr(0, 63));
    EXPECT_STREQ(records[0].objectName, "/dev/bus/usb/004/009");  // 20 characters fit the 24 bytes
    // 0x41 is bus 4, port 1; its 300-character product comes back cut to kTextSize - 1.
    const std::string text = TypeString(0x41);
    EXPECT_EQ(text, longProduct.substr(0, CUsbDevice::kTextSize - 1));
}

// The reader of a printer on USB: its channel ID names a bus and address; the device there
// must hang below the hub the printer hangs on.
class ReaderPairingTest : public UsbHubTest {
protected:
    // Two printers, each with its own hub holding the printer function and its reader; a
    // third printer straight on a root port; a foreign reader on bus 2.
    void AddPrintersWithReaders() {
        // Hubs 1-4 and 1-5 keep the default vendor and product; only ports makes them hubs.
        Add({.name = "usb1", .address = 1, .ports = 6});
        Add({.name = "1-4", .address = 3, .ports = 4});
        Add({.name = "1-4.1", .address = 4, .vendor = "066f", .product = "5100", .serial = "11111111"});
        Add({.name = "1-4.2", .address = 7, .vendor = "08e6", .product = "3479"});
        Add({.name = "1-5", .address = 8, .ports = 4});
        Add({.name = "1-5.1", .address = 11, .vendor = "066f", .product = "5100", .serial = "22222222"});
        Add({.name = "1-5.3", .address = 9, .vendor = "08e6", .product = "3479"});
        Add({.name = "1-6", .address = 12, .vendor = "066f", .product = "5100", .serial = "33333333"});
        Add({.name = "usb2", .address = 1, .ports = 2});
        Add({.name = "2-1", .address = 7, .vendor = "08e6", .product = "3479"});
    }

    // Copies the value in host byte order. In the tests the low byte is the address, the next the
    // bus, and the third is 0x20 in the USB cases and 0x10 in the one named a serial channel.
    static std::vector<uint8_t> Channel(uint32_t value) {
        std::vector<uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    }

    // Reader name -> channel ID value; a name not in the map has none.
    static CSCardmgr::ChannelReader Channels(std::map<std::string, std::vector<uint8_t>> channels) {
        // Captures the map by value, so the reader outlives the argument; an unknown name returns
        // false and leaves value as it was.
        return [channels](const std::string& reader, std::vector<uint8_t>* value) {
            const auto found = channels.find(reader);
            if (found == channels.end()) return false;
            *value = found->second;
            return true;
        };
    }

    // Gives 0 when no device has that sysfs name, and tests pass 0 as a location that names no
    // printer.
    static uint32_t LocationOf(const std::vector<UsbTreeDevice>& tree, const char* name) {
        const UsbTreeDevice* device = orvpw::transport::FindUsbBySysName(tree, name);
        return device ? device->location : 0;
    }
};

TEST_F(ReaderPairingTest, EachPrinterTakesTheReaderBelowItsOwnHub) {
    AddPrintersWithReaders();
    // Reads the fake sysfs built just above, giving each device its location.
    const auto tree = orvpw::transport::usbsys::ScanUsbTree();
    const std::vector<std::string> readers = {"LUMORA Smart Card Reader 00 00", "LUMORA Smart Card Reader 01 00",
                                              "LUMORA Smart Card Reader 02 00"};
    const auto channels = Channels({{readers[0], Channel(0x00200207)},     // bus 2, address 7: 2-1
                                    {readers[1], Channel(0x00200109)},     // bus 1, address 9: 1-5.3
                                    {readers[2], Channel(0x00200107)}});   // bus 1, address 7: 1-4.2
    // Bus 1, port 4, port 1: the printer function inside hub 1-4.
    ASSERT_EQ(LocationOf(tree, "1-4.1"), 0x141u);
    // Only reader 2 (bus 1, address 7, that is 1-4.2 at 142h) hangs below hub 14h; reader 0 is on
    // bus 2.
    EXPECT_EQ(KD_SCardReaderForPrinter(readers, LocationOf(tree, "1-4.1"), tree, channels), 2);
    EXPECT_EQ(KD_SCardReaderForPrinter(readers, LocationOf(tree, "1-5.1"), tree, channels), 1);
    // On a root port every reader of the bus hangs below its hub: the nearest one, the first of equals.
    EXPECT_EQ(KD_SCardReaderForPrinter(readers, LocationOf(tree, "1-6"), tree, channels), 1);
    EXPECT_NE(Log().find("[PCSC] [ORV] 2 LUMORA Smart Card Reader 02 00 : bus 1, address 7, 1-4.2, LocID: 142h below 141h"),
              std::string::npos);
}

TEST_F(ReaderPairingTest, NoReaderBelowThePrintersHubPairsNothing) {
    AddPrintersWithReaders();
    const auto tree = orvpw::transport::usbsys::ScanUsbTree();
    const uint32_t printer = LocationOf(tree, "1-4.1");
    struct Case {
        const char* what;
        std::vector<uint8_t> value;
    } cases[] = {
        {"the reader of the other printer", Channel(0x00200109)},
        {"a reader on another bus", Channel(0x00200207)},
        {"an address nothing holds", Channel(0x0020017F)},
        {"a serial channel", Channel(0x00100107)},
        {"a short value", {0x07, 0x01, 0x20}},
    };
    // Each case gives the one reader a channel that must not pair with 1-4.1, so the result is -1.
    for (const Case& c : cases) {
        const std::vector<std::string> readers = {"LUMORA Smart Card Reader 00 00"};
        EXPECT_EQ(KD_SCardReaderForPrinter(readers, printer, tree, Channels({{readers[0], c.value}})), -1) << c.what;
    }
    const std::vector<std::string> readers = {"no channel 00 00"};
    // A reader whose name has no channel ID pairs with nothing.
    EXPECT_EQ(KD_SCardReaderForPrinter(readers, printer, tree, Channels({})), -1);
    // Location 0 pairs nothing, even with the channel of the reader that does sit below 1-4.1's
    // hub.
    EXPECT_EQ(KD_SCardReaderForPrinter(readers, 0, tree, Channels({{readers[0], Channel(0x00200107)}})), -1);
}

TEST_F(ReaderPairingTest, TheFtdiPrinterIsFoundAmongTheSearchRecordsBySerial) {
    Add({.name = "usb1", .address = 1, .ports = 4});
    Add({.name = "1-2", .address = 2, .ports = 4});
    Add({.name = "1-2.1", .address = 3, .vendor = "0403", .product = "c76a", .serial = "KA000001"});
    Add({.name = "1-3", .address = 4, .ports = 4});
    Add({.name = "1-3.1", .address = 5, .vendor = "0403", .product = "c76a", .serial = "KA000002"});
    CUsbDevice hub;
    UsbHubRecord records[CUsbDevice::kMaxRecords];
    int count = 0;
    ASSERT_EQ(hub.MySearchOrvDevice(records, &count), 1);
    ASSERT_EQ(count, 2);
    // Returns the location of the matching record: bus 1, port 3, port 1.
    EXPECT_EQ(KD_SCardPrinterInRecords(records, count, "KA000002"), 0x131u);
    // The serial is compared without regard to case.
    EXPECT_EQ(KD_SCardPrinterInRecords(records, count, "ka000001"), 0x121u);
    EXPECT_EQ(KD_SCardPrinterInRecords(records, count, ""), 0x121u);  // serial unknown: the first found
    EXPECT_EQ(KD_SCardPrinterInRecords(records, count, "KA000003"), 0u);
    EXPECT_EQ(KD_SCardPrinterInRecords(records, count, "000001"), 0u);  // the whole serial, not a tail of it
    // With no records, even an empty serial finds nothing and gives 0.
    EXPECT_EQ(KD_SCardPrinterInRecords(records, 0, ""), 0u);
}

}  // namespace
