// Opening and identifying the simulated printer through the public exports of libORVPW.so,
// over TCP on a loopback address of this test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "orvpw.h"
#include "sim/sim_printer.h"
#include "support/test_support.h"

using orvpw::sim::ScriptedAction;
using orvpw::sim::SimConfig;
using orvpw::sim::SimPrinter;

namespace {

// Each test gets its own simulated printer at this test's loopback address on port 9200, and the
// library log goes to logFile_ from FolderWithLog. SetUp starts the simulator before it points the
// log at the file. TearDown closes device 0, turns logging off with nullptr and only then stops
// the simulator, so CloseDevice still runs against a live printer.
class OpenIdentifyTest : public ::testing::Test, protected orvpw::test::FolderWithLog {
protected:
    void SetUp() override {
        address_ = orvpw::test::LoopbackForThisTest();
        SimConfig config;
        config.address = address_;
        config.port = 9200;
        sim_ = std::make_unique<SimPrinter>(config);
        ASSERT_TRUE(sim_->Start()) << sim_->LastError();
        ASSERT_EQ(SetLogPathFile(logFile_.c_str()), 0);
    }
    void TearDown() override {
        CloseDevice(0);
        SetLogPathFile(nullptr);
        sim_->Stop();
    }
    // OpenDevice takes a non-const char*, so the address is passed through address_.data(); the
    // member outlives the call.
    int Open() { return OpenDevice(address_.data(), 0); }
    // Only the command names are kept, in the order the simulator received the frames, and only
    // since the last ClearFrames.
    std::vector<std::string> Commands() const {
        std::vector<std::string> names;
        for (const auto& frame : sim_->ReceivedFrames()) names.push_back(frame.command);
        return names;
    }

    std::string address_;
    std::unique_ptr<SimPrinter> sim_;
};

TEST_F(OpenIdentifyTest, FirstOpenIdentifiesTheNewerPrinter) {
    ASSERT_EQ(Open(), 0);
    // !LRM appears twice, once before and once after $STT.
    const std::vector<std::string> expected = {"!GPS", "!CSS", "!GVT", "!LRM", "$STT", "!LRM"};
    EXPECT_EQ(Commands(), expected);

    int generation = -1;
    ASSERT_EQ(GetKdclType(&generation), 0);
    EXPECT_EQ(generation, 1);

    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    int type = 0;
    int model = 0;
    ASSERT_EQ(Get_PrinterInfoEx(version, &type, &model), 0);
    EXPECT_STREQ(version, "00000407");
    EXPECT_EQ(type, 1);
    EXPECT_EQ(model, 2);
    std::string log = Log();
    // The four-byte firmware shows as eight hex digits, "00000407", and the library reads the
    // number 407 from it.
    EXPECT_NE(log.find("   S/N = [SIM0000001], FW VER = [00000407], m_bFwVersion = [407]"),
              std::string::npos);
    EXPECT_NE(log.find("[E]OpenDevice - OK, KD_OpenDevice : KD_GetLastStatusCd = [0]"),
              std::string::npos);
    EXPECT_NE(log.find("[E]Get_PrinterInfoEx - OK, KD_Get_PrinterInfoEx : KD_GetLastStatusCd = [0], "
                       "pVersion = [00000407]"),
              std::string::npos);
}

TEST_F(OpenIdentifyTest, SecondOpenDoesNotIdentifyAgainButReadsTheVersion) {
    ASSERT_EQ(Open(), 0);
    // Dropping the frames of the first open leaves only those of the second to check.
    sim_->ClearFrames();
    // The last two firmware bytes read as hex digits, so 0x03, 0x30 is firmware 330.
    sim_->UpdateState([](auto& state) { state.firmware = {0x00, 0x00, 0x03, 0x30}; });
    ASSERT_EQ(Open(), 0);
    auto commands = Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "!GVT");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "!GPS"), 0);
    // Firmware 330 lies in a range that takes the date.
    EXPECT_EQ(commands.back(), "!ICD");
    EXPECT_TRUE(sim_->State().date_received);
}

TEST_F(OpenIdentifyTest, DateIsSentOnlyToFirmwareThatTakesIt) {
    struct Case { uint8_t high, low; bool takesDate; };
    // The cases sit on both sides of each edge: 320 through 398 and 420 through 499 take the date,
    // while 319, 399, 419 and 500 do not.
    const Case cases[] = {{0x03, 0x19, false}, {0x03, 0x20, true}, {0x03, 0x98, true},
                          {0x03, 0x99, false}, {0x04, 0x19, false}, {0x04, 0x20, true},
                          {0x04, 0x99, true},  {0x05, 0x00, false}};
    for (const Case& c : cases) {
        // The low byte is not zero-padded, so 0x03, 0x19 traces as "319" but 0x05, 0x00 as "50".
        SCOPED_TRACE(testing::Message() << std::hex << int(c.high) << int(c.low));
        // date_received and the frames are reset before each reopen, so each case sees only its
        // own open.
        sim_->UpdateState([&](auto& state) {
            state.firmware = {0x00, 0x00, c.high, c.low};
            state.date_received = false;
        });
        sim_->ClearFrames();
        ASSERT_EQ(Open(), 0);
        EXPECT_EQ(sim_->State().date_received, c.takesDate);
    }
}

TEST_F(OpenIdentifyTest, CardInsertReachesThePrinter) {
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Card_Insert(), 0);
    EXPECT_EQ(LUM_Card_Insert(), 0);
    EXPECT_TRUE(sim_->State().card_inserted);
    EXPECT_NE(Log().find("[E]Card_Insert - OK, KD_Card_Insert : KD_GetLastStatusCd = [0]"),
              std::string::npos);
}

// The scripted status word has the high bit set with code 12 in its low bits. Card_Insert then
// returns -1, and the log shows 12 as the last status.
TEST_F(OpenIdentifyTest, PrinterRefusalIsAnNgExit) {
    ASSERT_EQ(Open(), 0);
    sim_->Script(ScriptedAction::On("RIP").StatusWord(0x8000 | 12));
    EXPECT_EQ(Card_Insert(), -1);
    EXPECT_NE(Log().find("[E]Card_Insert - NG, KD_Card_Insert : KD_GetLastStatusCd = [12]"),
              std::string::npos);
}

TEST_F(OpenIdentifyTest, BadAnswerMakesTheNextExportPurgeFirst) {
    ASSERT_EQ(Open(), 0);
    // Twelve bytes of 0x33 replace the answer to the frame matched by "RIP", so the library cannot
    // parse it.
    sim_->Script(ScriptedAction::On("RIP").GarbageInstead(std::vector<uint8_t>(12, 0x33)));
    EXPECT_EQ(Card_Insert(), -1);
    // The purge lines are class 2: log at level 2 into daily files of a folder of their own.
    orvpw::test::TempFolder detail;
    // The log moves here after the failure, so it holds only the lines of the next two exports.
    ASSERT_EQ(SetLogPathFileMonth(detail.Path().c_str(), "purge", 1), 0);

    char version[ORVPW_VERSION_TEXT_SIZE];
    EXPECT_EQ(Get_PrinterInfo(version), 0);
    EXPECT_EQ(Get_PrinterInfo(version), 0);
    SetLogPathFile(nullptr);
    std::string log = orvpw::test::ReadFolder(detail.Path());
    size_t purge = log.find("KD_ClearReadBuffer");
    ASSERT_NE(purge, std::string::npos);
    EXPECT_NE(log.find("CP_PurgeDevice, iStatus = [0]"), std::string::npos);
    // Searching again from just past the first hit shows the purge ran once: only the first export
    // after the bad answer purges.
    EXPECT_EQ(log.find("KD_ClearReadBuffer", purge + 1), std::string::npos) << log;
}

TEST_F(OpenIdentifyTest, OlderOpenByExplicitFlagsUsesTheOlderFormAfterTheSwitch) {
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(SetKdclType(0), 0);
    int generation = -1;
    GetKdclType(&generation);
    EXPECT_EQ(generation, 0);
    // Switching back to 1 leaves later tests in this process on the newer generation.
    ASSERT_EQ(SetKdclType(1), 0);
}

TEST(OpenWithoutPrinter, CardInsertFailsWithPortNotOpen) {
    orvpw::test::TempFolder folder;
    const std::string log = folder.File("none.log");
    ASSERT_EQ(SetLogPathFile(log.c_str()), 0);
    // With open type 0 and no device open, Card_Insert fails at its read-buffer clear with status
    // 1003. Open type 1 is set again afterwards.
    ASSERT_EQ(SetOpenType(0), 0);
    EXPECT_EQ(Card_Insert(), -1);
    SetOpenType(1);
    SetLogPathFile(nullptr);
    EXPECT_NE(orvpw::test::ReadFile(log).find(
                  "[E]Card_Insert - NG, KD_ClearReadBuffer : KD_GetLastStatusCd = [1003]"),
              std::string::npos);
}

TEST(OpenWithoutPrinter, OpenOfAnAddressWithNoPrinterFails) {
    const std::string address = orvpw::test::LoopbackForThisTest();
    // One try keeps the failed open short. The setting is not restored here.
    SetRetryTimes(1);
    EXPECT_EQ(OpenDevice(const_cast<char*>(address.c_str()), 0), -1);
    // A failed open leaves no device to send to, so the next export fails too.
    EXPECT_EQ(Card_Insert(), -1);
}

TEST(SettingExports, RetryTimesAreClampedAndLogged) {
    orvpw::test::TempFolder folder;
    const std::string log = folder.File("retry.log");
    ASSERT_EQ(SetLogPathFile(log.c_str()), 0);
    // The level of SetLogPathFile is 1; the retry lines are class 2.
    ASSERT_EQ(SetLogPathFileMonth(folder.Path().c_str(), "retry", 1), 0);
    EXPECT_EQ(SetRetryTimes(0), 0);
    EXPECT_EQ(SetRetryTimes(9), 0);
    SetLogPathFile(nullptr);
    std::string text = orvpw::test::ReadFolder(folder.Path());
    // Out-of-range counts are clamped to 1 through 5, and each call still returns 0.
    EXPECT_NE(text.find("Retry Times = 0 -> 1"), std::string::npos);
    EXPECT_NE(text.find("Retry Times = 9 -> 5"), std::string::npos);
}

TEST(SettingExports, LogMonthOutOfRangeIsRefused) {
    EXPECT_EQ(SetLogPathFileMonth("/tmp", "x", 13), -1);
    EXPECT_EQ(LUM_SetLogPathFileMonth("/tmp", "x", -1), -1);
}

}  // namespace
