// Port selection and listing through the public exports of libORVPW.so, and the older
// command form end to end over a pty to the simulated printer. Nothing here reaches network
// discovery: no listing or open below selects the network.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "orvpw.h"
#include "sim/sim_printer.h"
#include "support/test_support.h"

using orvpw::sim::ScriptedAction;
using orvpw::sim::SimConfig;
using orvpw::sim::SimPrinter;

namespace {

// Each test logs into daily files in its own temporary folder. TearDown closes device 0 and turns
// logging off. Log reads every file in the folder.
class PortListingTest : public ::testing::Test {
protected:
    // Daily log files log at level 2, which the port-type lines need.
    void SetUp() override { ASSERT_EQ(SetLogPathFileMonth(folder_.Path().c_str(), "list", 1), 0); }
    void TearDown() override {
        CloseDevice(0);
        SetLogPathFile(nullptr);
    }
    std::string Log() const { return orvpw::test::ReadFolder(folder_.Path()); }

    orvpw::test::TempFolder folder_;
};

TEST_F(PortListingTest, FlagsDefaultToUsbPrintersAndAnEmptyBusListsNothing) {
    // Starting from 77 shows that a failed listing still writes 0 to the count.
    uint32_t count = 77;
    EXPECT_EQ(ListDevices(&count, nullptr, 0), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(LUM_ListDevices(&count, nullptr, 0x80000000u), -1);
    const std::string log = Log();
    EXPECT_NE(log.find("dwFlags ListDevice = [01100000h] (E)"), std::string::npos);
    // Flags 0 become 01100000h, and the same default bits are added to the LUM call's 80000000h.
    EXPECT_NE(log.find("dwFlags ListDevice = [81100000h] (E)"), std::string::npos);
    // A count query wrote no text: the exit line shows none.
    EXPECT_NE(log.find("[E]ListDevices - NG, KD_ListDevices : KD_GetLastStatusCd = [1002]"),
              std::string::npos);

    char name[ORVPW_DEVICE_TEXT_SIZE] = "x";
    char description[ORVPW_DEVICE_TEXT_SIZE] = "x";
    // Both outputs start as "x", so the checks below show that the failure clears them to empty
    // text.
    EXPECT_EQ(GetDeviceInformation(16, 0, description, name), -1);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(description, "");

    uint32_t connected = 5;
    // The count is preset to 5, so 0 shows that the failure wrote it.
    EXPECT_EQ(GetConnectedDevices(16, &connected), -1);
    EXPECT_EQ(connected, 0u);
}

TEST_F(PortListingTest, EmptySerialNumberNamesNoDevicePath) {
    char path[ORVPW_DEVICE_PATH_SIZE] = "x";
    // The path starts as "x", so it must have been cleared to empty text on failure.
    EXPECT_EQ(GetDevicePath("", path), -1);
    EXPECT_STREQ(path, "");
    EXPECT_NE(Log().find("[E]GetDevicePath - NG, KD_GetDevicePath : KD_GetLastStatusCd = [1002]"),
              std::string::npos);
}

TEST_F(PortListingTest, DescriptionSelectsThePortTypeUnderBothNames) {
    using SetDescriptionFn = int (*)(char*);
    // Only the C++ mangled name is exported, so it is looked up by that name, and the plain name
    // is absent. LUM_SetDescription is the other way in.
    auto decorated = reinterpret_cast<SetDescriptionFn>(::dlsym(RTLD_DEFAULT, "_Z14SetDescriptionPc"));
    ASSERT_NE(decorated, nullptr);
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "SetDescription"), nullptr);

    const struct {
        const char* description;
        int portType;
    } cases[] = {{"card printer", 1}, {"Smart Card Reader", 32}, {"CARD SCANNER A", 4}, {"something else", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // The export takes a non-const char*, so each description is copied into a writable
        // string.
        std::string text = c.description;
        EXPECT_EQ(decorated(text.data()), 0);
        EXPECT_EQ(LUM_SetDescription(text.data()), 0);
    }
    const std::string log = Log();
    // The log runs 0 → 1 → 32 → 4 through the cases, because each call starts from the type the
    // one before it set.
    EXPECT_NE(log.find("KD_SetDescription - [card printer], m_PortType = [0 -> 1]"), std::string::npos);
    EXPECT_NE(log.find("KD_SetDescription - [Smart Card Reader], m_PortType = [1 -> 32]"), std::string::npos);
    EXPECT_NE(log.find("KD_SetDescription - [CARD SCANNER A], m_PortType = [32 -> 4]"), std::string::npos);
    // "something else" maps to 4, which is already set, and it leaves no line at all.
    EXPECT_EQ(log.find("KD_SetDescription - [something else]"), std::string::npos);
}

// An older-form printer on a serial line, opened by its device path.
TEST_F(PortListingTest, OlderPrinterOnASerialLine) {
    SimConfig config;
    config.address = orvpw::test::LoopbackForThisTest();
    // Port 0 with serial_pty reaches the simulator only over its pty, which is opened by
    // SerialPath.
    config.port = 0;
    config.newer = false;
    config.serial_pty = true;
    SimPrinter sim(config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    std::string path = sim.SerialPath();

    ASSERT_EQ(OpenDevice(path.data(), 0), 0);
    int generation = -1;
    ASSERT_EQ(GetKdclType(&generation), 0);
    // An older-form printer reports generation 0 and a text version in place of the hex digits.
    EXPECT_EQ(generation, 0);
    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    ASSERT_EQ(Get_PrinterInfo(version), 0);
    EXPECT_STREQ(version, "V1.0.215");
    EXPECT_EQ(Card_Insert(), 0);
    // On the older form Card_Insert sends "MI". A NAK with 12 makes it return -1, and 12 shows as
    // the last status, as with the newer printer's status word.
    sim.Script(ScriptedAction::On("MI").Nak(12));
    EXPECT_EQ(Card_Insert(), -1);
    EXPECT_EQ(CloseDevice(0), 0);
    EXPECT_NE(Log().find("[E]Card_Insert - NG, KD_Card_Insert : KD_GetLastStatusCd = [12]"), std::string::npos);
}

}  // namespace
