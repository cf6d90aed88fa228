// Names of USB device-interface printers: path classification, notification kinds, location
// IDs and the open index a name selects.
#include <gtest/gtest.h>

#include <string>

#include "transport/usb_names.h"

using namespace orvpw::transport;

namespace {

TEST(UsbNames, InterfacePathsAreClassifiedWithinTheirLength) {
    struct Case {
        std::string path;
        PathVerdict verdict;
        std::string serial;
        bool numeric;
    };
    const std::string longSerial(110, '7');
    const Case cases[] = {
        {InterfacePath(0x066F, 0x5100, "12345678", "1-3:1.0"), PathVerdict::accepted, "12345678", true},
        // Lower case in, upper case out; a serial shorter than 8 runs into the next part.
        {"\\\\?\\usb#vid_066f&pid_5100#abc#1-2:1.0", PathVerdict::accepted, "ABC#1-2:", false},
        {InterfacePath(0x066F, 0x5100, "1-3.2", "1-3.2:1.0"), PathVerdict::accepted, "1-3.2#1-", false},
        {InterfacePath(0x1234, 0x5678, "12345678", "1-3:1.0"), PathVerdict::otherDevice, "", false},
        // Ends right after the identifier or inside the serial: only what is there is read.
        {"VID_066F&PID_5100", PathVerdict::tooShort, "", false},
        {"VID_066F&PID_5100#", PathVerdict::tooShort, "", false},
        {"VID_066F&PID_5100#123", PathVerdict::accepted, "123", true},
        {"VID_066F&PID_5100#12", PathVerdict::accepted, "12", false},
        {InterfacePath(0x066F, 0x5100, longSerial, "1-3:1.0"), PathVerdict::tooLong, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const PathClass found = ClassifyInterfacePath(c.path);
        EXPECT_EQ(found.verdict, c.verdict);
        EXPECT_EQ(found.serial, c.serial);
        EXPECT_EQ(found.numericSerial, c.numeric);
    }
    // The limit is 128 characters: 128 is listed, 129 is not.
    std::string path = "VID_066F&PID_5100#12345678#";
    path.resize(128, 'x');
    EXPECT_EQ(ClassifyInterfacePath(path).verdict, PathVerdict::accepted);
    path.push_back('x');
    EXPECT_EQ(ClassifyInterfacePath(path).verdict, PathVerdict::tooLong);
}

TEST(UsbNames, InterfacePathsKeepTheirSeparatorsUnambiguous) {
    EXPECT_EQ(InterfacePath(0x066F, 0x5100, "AB#C D/", "1-3:1.0"), "\\\\?\\usb#vid_066f&pid_5100#AB_C_D_#1-3:1.0");
}

TEST(UsbNames, NotificationKinds) {
    const std::pair<std::string, int> cases[] = {
        {"\\\\?\\USB#VID_0403&PID_C76A#A1B2C3#{219d0508}", 1},
        {"\\\\?\\usb#vid_0403&pid_c76b#x", 1},  // lower case is found too
        {"\\\\?\\usb#vid_08e6&pid_3479#1-4#1-4:1.0", 2},
        {InterfacePath(0x066F, 0x5100, "1-3", "1-3:1.0"), 3},
        {"\\\\?\\usb#vid_0403&pid_6001#1-5#1-5:1.0", 0},
        {"", 0},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(NotificationKind(name), kind) << name;
}

TEST(UsbNames, LocationIdsFromBusAndPortChain) {
    struct Case {
        int bus;
        const char* chain;
        uint32_t location;
    };
    const Case cases[] = {
        {1, "3", 0x13},         {1, "3.2", 0x132},      {1, "4.3.2", 0x1432},
        {2, "1.1.1.1.1.1.1", 0x21111111},  // seven hubs deep: all eight digits used
        {1, "1.1.1.1.1.1.1.1", 0},         // one level too many
        {16, "3", 0},  {0, "3", 0},  {1, "16", 0},  {1, "0", 0},  {1, "", 0},
        {1, "3.", 0},  {1, ".3", 0}, {1, "3..2", 0}, {1, "3a", 0}, {1, "15.15", 0x1FF},
    };
    for (const Case& c : cases) EXPECT_EQ(UsbLocationId(c.bus, c.chain), c.location) << c.bus << " " << c.chain;
}

TEST(UsbNames, OpenIndexOfANameEndingInItsListPosition) {
    const std::pair<const char*, int> cases[] = {
        {"USBPRINT01", 0}, {"USBPRINT03", 2}, {"USBPRINT10", 9}, {"USBSCAN02", 1},
        {"USBPRINT11", 99}, {"USBPRINT00", 99}, {"12345678", 99}, {"X5", 99}, {"", 99},
        {"10", 99},  // shorter than three characters
        {"010", 9},  // reads as 10: still a list position
    };
    for (const auto& [name, index] : cases) EXPECT_EQ(OpenIndexForName(name), index) << name;
}

}  // namespace
