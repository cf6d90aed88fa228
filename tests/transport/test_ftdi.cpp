// The FTDI transport against the D2XX test library: loading and binding, the listing and
// its ID filter, the open order, the I/O calls and their statuses, the port cycle after a
// time-out, the idle release, and a whole card on the older printer of the simulator.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/controller.h"
#include "diag/log.h"
#include "orvpw.h"
#include "sim/sim_printer.h"
#include "support/sim_controller.h"
#include "support/test_support.h"

using orvpw::sim::ScriptedAction;
using orvpw::sim::SimConfig;
using orvpw::sim::SimPrinter;


#if defined(__SANITIZE_ADDRESS__)
constexpr bool kClosedLibrariesStayMapped = true;
#else
constexpr bool kClosedLibrariesStayMapped = false;
#endif
namespace {

const std::string kSimDir = ORVPW_D2XX_SIM_DIR;

class FtdiTest : public ::testing::Test, protected orvpw::test::FolderWithLog {
protected:
    void SetUp() override {
        orvpw::test::LogEverythingTo(logFile_);
        SimConfig config;
        config.address = orvpw::test::LoopbackForThisTest();
        config.port = 0;
        config.newer = false;
        sim_ = std::make_unique<SimPrinter>(config);
        ASSERT_TRUE(sim_->Start()) << sim_->LastError();
        peer_ = config.address + ":" + std::to_string(sim_->Port());

        // The scanner comes first: a printer open must pass it by.
        WriteControl({"device SC000001|CARD SCANNER A|0x1130|0x0403C76A|5|none|scanner",
                      "device KD000001|CARD PRINTER|0|0x0403C76A|5|" + peer_,
                      "device FT111111|FOREIGN SERIAL|0x2000|0x04036001|5|none",
                      "device KD000002|CARD PRINTER|0x1120|0x0403C76A|5|" + peer_});
        ::setenv("ORVPW_D2XX_SIM", control_.c_str(), 1);
        ::setenv("ORVPW_D2XX_SIM_LOG", events_.c_str(), 1);

        CKDCtrl& ctrl = KDCtrl();
        ctrl.KD_PrinterClose();
        CKDFtdiDevice& ftdi = ctrl.m_FtdiDevice;
        ftdi.Unload();
        ftdi.m_Search = {kSimDir + "/full", false};
        ftdi.m_Waits = {1, 1, 1, 1, 1};
        ftdi.SetDescription("CARD PRINTER");
        ftdi.SetDeviceType(1);
        ftdi.SetDeviceName("");
        ftdi.m_LocationId = 0;
        ftdi.SetRetryTimes(2);
        ctrl.m_PortType = KD_PORT_USB;
        ctrl.m_NewKDCL = 0;
        ctrl.m_bFirstOpen = 0;
        ctrl.m_RetryTimes = 2;
        ctrl.m_OpenType = 1;
        ctrl.m_PurgeNeeded = 0;
        ctrl.m_RememberedLocationId = 0;
        orvpw::test::ShortenRetryWaits();
    }
    void TearDown() override {
        CKDCtrl& ctrl = KDCtrl();
        ctrl.KD_PrinterClose();
        ctrl.m_FtdiDevice.Unload();
        ctrl.m_PortType = KD_PORT_ALL;
        ctrl.m_NewKDCL = 0;
        sim_->Stop();
        KD_SetLogPathFile(nullptr);
    }

    // Rewrites the control file; the library reads it again when it changed.
    void WriteControl(const std::vector<std::string>& lines) {
        std::ofstream out(control_, std::ios::trunc);
        for (const auto& line : lines) out << line << "\n";
        out << "# " << ++generation_ << "\n";  // a new size even within one clock tick
    }
    std::string Events() const { return orvpw::test::ReadFile(events_); }
    bool Happened(const std::string& line) const {
        return ("\n" + Events()).find("\n" + line + "\n") != std::string::npos;
    }
    int Count(const std::string& line) const {
        const std::string text = "\n" + Events();
        int n = 0;
        for (size_t at = text.find("\n" + line + "\n"); at != std::string::npos;
             at = text.find("\n" + line + "\n", at + 1))
            ++n;
        return n;
    }
    void ForgetEvents() { std::ofstream(events_, std::ios::trunc); }

    std::string control_ = folder_.File("d2xx.txt");
    std::string events_ = folder_.File("d2xx-events.txt");
    int generation_ = 0;
    std::unique_ptr<SimPrinter> sim_;
    std::string peer_;
};

TEST(FtdiStatus, DriverStatusesMapIntoTheTransportRange) {
    const struct {
        uint32_t d2xx;
        int status;
    } cases[] = {{0, 0}, {1, 1001}, {2, 1002}, {3, 1003}, {4, 1004}, {17, 1017}, {18, 1018},
                 {999, 1999}, {1000, 1000}, {1040, 1040}};
    for (const auto& c : cases) EXPECT_EQ(CKDFtdiDevice::MapStatus(c.d2xx), c.status) << c.d2xx;
}

TEST_F(FtdiTest, NoLoadableLibraryGives1040AndKeepsItThroughTheOpen) {
    // A file under the first name that is no library is passed over like a missing one.
    std::ofstream(folder_.File("libftd2xx.so")) << "not a library";
    KDCtrl().m_FtdiDevice.m_Search = {folder_.Path(), false};

    uint32_t count = 9;
    EXPECT_EQ(KDCtrl().m_FtdiDevice.ListDevices(&count, nullptr, 0, 0x1000000), 1040);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Card_Insert(), -1);
    int code = 0;
    EXPECT_EQ(GetStatusCode(&code), 0);
    EXPECT_EQ(KDCtrl().LastStatus(), 1040);  // not turned into 1002 by the location 0 rule
    EXPECT_NE(Log().find("/libKDUSBXX.so ) - (nil)"), std::string::npos) << Log();
    EXPECT_FALSE(KDCtrl().m_FtdiDevice.IsLoaded());
}

TEST_F(FtdiTest, NamesAreTriedInOrderAndTheVersionLineNamesTheFile) {
    // Only the last name present: it loads and the log names it.
    KDCtrl().m_FtdiDevice.m_Search = {kSimDir + "/kdusbxx", false};
    ASSERT_EQ(KDCtrl().m_FtdiDevice.Load(), 0);
    EXPECT_NE(Log().find("[.]DLL Version = [1.4.3], Path = [" +
                         std::filesystem::canonical(kSimDir + "/kdusbxx/libKDUSBXX.so").string() + "]"),
              std::string::npos)
        << Log();
    KDCtrl().m_FtdiDevice.Unload();

    // Both names present: the first wins.
    std::filesystem::create_symlink(kSimDir + "/kdusbxx/libKDUSBXX.so", folder_.File("libKDUSBXX.so"));
    std::filesystem::create_symlink(kSimDir + "/minimal/libftd2xx.so", folder_.File("libftd2xx.so"));
    KDCtrl().m_FtdiDevice.m_Search = {folder_.Path(), false};
    ASSERT_EQ(KDCtrl().m_FtdiDevice.Load(), 0);
    EXPECT_EQ(KDCtrl().m_FtdiDevice.m_LoadedPath,
              std::filesystem::canonical(kSimDir + "/minimal/libftd2xx.so").string());
}

TEST_F(FtdiTest, ListingKeepsOurIdOnlyAndReadsFieldsWithoutTerminators) {
    const std::string serial16 = "ABCDEFGHIJKLMNOP";
    const std::string description64(64, 'D');
    WriteControl({"device " + serial16 + "|" + description64 + "|0x1234|0x0403C76A|5|none",
                  "device FT111111|FOREIGN SERIAL|0x2000|0x04036001|5|none",
                  "device KD000001|CARD PRINTER|0|0x0403C76A|5|none"});
    CKDFtdiDevice& ftdi = KDCtrl().m_FtdiDevice;
    uint32_t count = 0;
    ASSERT_EQ(ftdi.ListDevices(&count, nullptr, 0, 0x1000000), 0);
    ASSERT_EQ(count, 2u);

    const struct {
        uint32_t index;
        uint32_t query;
        std::string text;
    } cases[] = {{0, 1, serial16}, {0, 3, serial16}, {0, 2, std::string(63, 'D')},
                 {1, 1, "KD000001"}, {1, 2, "CARD PRINTER"}};
    for (const auto& c : cases) {
        char out[CKDCtrl::kDeviceTextSize];
        std::memset(out, 'x', sizeof out);
        uint32_t index = c.index;
        EXPECT_EQ(ftdi.ListDevices(&index, out, sizeof out, 0x1000000 | c.query), 0);
        EXPECT_EQ(std::string(out), c.text) << c.index << "/" << c.query;
    }
    uint32_t location = 77, index = 1;
    EXPECT_EQ(ftdi.ListDevices(&index, reinterpret_cast<char*>(&location), 4, 0x1000004), 0);
    EXPECT_EQ(location, 0u);  // the listing reports what the driver says; only the open reads 0 as 1
    index = 2;
    char out[CKDCtrl::kDeviceTextSize] = "x";
    EXPECT_EQ(ftdi.ListDevices(&index, out, sizeof out, 0x1000001), ERR_DEV_NOT_FOUND);
    EXPECT_STREQ(out, "");
}

TEST_F(FtdiTest, MoreDevicesThanTheListHoldsAreCountedSafely) {
    std::vector<std::string> lines;
    for (int i = 0; i < 14; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "device KD1%05d|CARD PRINTER|0x%X|0x0403C76A|5|none", i, 0x100 + i);
        lines.push_back(line);
    }
    WriteControl(lines);
    uint32_t count = 0;
    EXPECT_EQ(KDCtrl().m_FtdiDevice.ListDevices(&count, nullptr, 0, 0x1000000), 0);
    EXPECT_EQ(count, 10u);
}

TEST_F(FtdiTest, NoDeviceOrAnEmptyDriverGives1002) {
    WriteControl({"device FT111111|FOREIGN SERIAL|0x2000|0x04036001|5|none"});
    uint32_t count = 5;
    EXPECT_EQ(KDCtrl().m_FtdiDevice.ListDevices(&count, nullptr, 0, 0x1000000), ERR_DEV_NOT_FOUND);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(KDCtrl().m_FtdiDevice.Open(), ERR_DEV_NOT_FOUND);
}

TEST_F(FtdiTest, DeviceStillEnumeratingEarnsALongerWaitAndOneMorePass) {
    WriteControl({"device KD000009|CARD PRINTER|0x1190|0x0403C76A|3|none"});
    CKDFtdiDevice& ftdi = KDCtrl().m_FtdiDevice;
    ftdi.SetRetryTimes(1);
    ftdi.m_Waits.enumeratingPassMs = 150;
    uint32_t count = 0;
    // Its node has no strings yet, but the ID is ours: it is listed after the extra pass.
    EXPECT_EQ(ftdi.ListDevices(&count, nullptr, 0, 0x1000000), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Log().find("[FTDI] RETRY = 1"), std::string::npos);  // found at once: no wait

    WriteControl({"device FT111111|FOREIGN SERIAL|0x2000|0x04036001|3|none"});
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(ftdi.ListDevices(&count, nullptr, 0, 0x1000000), ERR_DEV_NOT_FOUND);
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(150));
    EXPECT_NE(Log().find("[FTDI] RETRY = 1, m_nDeviceCount = 0"), std::string::npos) << Log();
}

TEST_F(FtdiTest, OpenTakesTheDeviceOfItsDescriptionAndReadsLocationZeroAsOne) {
    CKDFtdiDevice& ftdi = KDCtrl().m_FtdiDevice;
    ASSERT_EQ(ftdi.Open(), 0);
    EXPECT_TRUE(Happened("FT_OpenEx KD000001 1")) << Events();
    EXPECT_FALSE(Happened("FT_OpenEx SC000001 1"));
    EXPECT_TRUE(Happened("FT_SetLatencyTimer 16"));
    EXPECT_TRUE(Happened("FT_SetTimeouts 32 3000"));
    EXPECT_EQ(ftdi.m_LocationId, 1u);
    EXPECT_NE(Log().find("   m_OpenDev.LocId = 0 => 1 (changed)"), std::string::npos);

    // With the location known, the open takes the same device again by its serial number,
    // or by its description when it was opened that way.
    ftdi.Close();
    ForgetEvents();
    ASSERT_EQ(ftdi.Open(), 0);
    EXPECT_TRUE(Happened("FT_OpenEx KD000001 1")) << Events();
    ftdi.Close();
    ftdi.m_OpenFlags = 2;
    ForgetEvents();
    ASSERT_EQ(ftdi.Open(), 0);
    EXPECT_TRUE(Happened("FT_OpenEx CARD PRINTER 2")) << Events();
    ftdi.Close();

    // The scanner's description opens the scanner, with its own location.
    SetDescription(const_cast<char*>("CARD SCANNER A"));
    EXPECT_EQ(KDCtrl().m_PortType, KD_PORT_SCN);
    ForgetEvents();
    ASSERT_EQ(ftdi.Open(), 0);
    EXPECT_TRUE(Happened("FT_OpenEx SC000001 1")) << Events();
    EXPECT_EQ(ftdi.m_LocationId, 0x1130u);
    ftdi.Close();

    // A serial number asked for by name.
    SetDescription(const_cast<char*>("CARD PRINTER"));
    ASSERT_EQ(KDCtrl().KD_OpenDevice("KD000002", 0x1000000), 0) << Log();
    EXPECT_EQ(KDCtrl().m_PortType, KD_PORT_USB);
    EXPECT_EQ(ftdi.PortName(), "KD000002");
    EXPECT_EQ(ftdi.m_LocationId, 0x1120u);
}

TEST_F(FtdiTest, OpenFailuresKeepTheirDriverStatus) {
    const struct {
        const char* injected;
        int status;
    } cases[] = {// busy elsewhere stays 1001; other failures at location 0 read as not found
                 {"status FT_OpenEx 1", 1001}, {"status FT_OpenEx 3", 1002}, {"status FT_OpenEx 2", 1002}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.injected);
        WriteControl({"device KD000001|CARD PRINTER|0|0x0403C76A|5|none", c.injected});
        KDCtrl().m_FtdiDevice.m_LocationId = 0;
        KDCtrl().m_LocationId = 0;
        EXPECT_EQ(KDCtrl().KD_PrinterOpen(), c.status);
        EXPECT_FALSE(KDCtrl().CP_IsOpen());
    }
}

TEST_F(FtdiTest, PurgeWriteAndCycleReachTheDriver) {
    WriteControl({"device KD000002|CARD PRINTER|0x1120|0x0403C76A|5|none"});
    CKDFtdiDevice& ftdi = KDCtrl().m_FtdiDevice;
    ASSERT_EQ(ftdi.Open(), 0);
    ForgetEvents();
    std::vector<uint8_t> data(70000, 0x55);
    int written = 0;
    EXPECT_EQ(ftdi.Write(data.data(), static_cast<int>(data.size()), &written), 0);
    EXPECT_EQ(written, 70000);
    EXPECT_EQ(Events(), "FT_Write 31744\nFT_Write 31744\nFT_Write 6512\n");
    EXPECT_EQ(ftdi.Purge(), 0);
    EXPECT_EQ(ftdi.CyclePort(), 0);
    EXPECT_TRUE(Happened("FT_Purge 1"));
    EXPECT_TRUE(Happened("FT_CyclePort"));

    // Driver failures come back mapped; an I/O error on close resets the port first.
    WriteControl({"device KD000002|CARD PRINTER|0x1120|0x0403C76A|5|none", "status FT_Purge 4",
                  "status FT_Write 4", "status FT_GetQueueStatus 1", "status FT_CyclePort 3",
                  "status FT_ResetDevice 4"});
    uint8_t buffer[1024];
    int received = 0;
    EXPECT_EQ(ftdi.Purge(), 1004);
    EXPECT_EQ(ftdi.Write(data.data(), 10, &written), 1004);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ftdi.Read(buffer, sizeof buffer, 0, &received), 1001);
    EXPECT_EQ(ftdi.CyclePort(), 1003);
    ForgetEvents();
    ftdi.Close();
    EXPECT_EQ(Events(), "FT_ResetDevice\nFT_ResetPort\nFT_Close\n");
    EXPECT_FALSE(ftdi.IsOpen());
}

TEST_F(FtdiTest, DriverWithoutSomeEntryPointsListsByIndexAndCannotCycle) {
    CKDFtdiDevice& ftdi = KDCtrl().m_FtdiDevice;
    ftdi.m_Search = {kSimDir + "/minimal", false};
    uint32_t count = 0;
    ASSERT_EQ(ftdi.ListDevices(&count, nullptr, 0, 0x1000000), 0) << Log();
    EXPECT_EQ(count, 3u);  // the foreign device is opened, read and left out
    EXPECT_NE(Log().find("[FTDI] FT_ListDevices - dwCount = 4, iFtStatus = 0"), std::string::npos);
    ASSERT_EQ(ftdi.Open(), 0);
    EXPECT_EQ(ftdi.CyclePort(), 1017);
}

TEST_F(FtdiTest, TimedOutCommandStaysFailedAfterAGoodPortCycle) {
    ASSERT_EQ(Card_Insert(), 0) << Log();  // the port check opens KD000001
    ASSERT_TRUE(KDCtrl().CP_IsOpen());
    sim_->Script(ScriptedAction::On("MI").Silent().Persistent());
    sim_->Script(ScriptedAction::On("S").Silent().Persistent());
    ForgetEvents();
    CKDCtrl& ctrl = KDCtrl();
    EXPECT_EQ(ctrl.KD_Exchange({.id = KD_Cmd::CardInsert, .timeoutUs = 200000}), ERR_KD_USB_TIME_OUT);
    EXPECT_TRUE(Happened("FT_CyclePort")) << Events();
    EXPECT_NE(Log().find("   CP_CyclePort = 0"), std::string::npos);
    EXPECT_FALSE(ctrl.CP_IsOpen());  // closed after the cycle; the next export opens it again
}

// The driver's read hands over the answer as it arrives; a silent printer still gets the
// whole time-out, in driver waits and a last stretch shorter than one. Bounds are loose so a
// loaded machine does not fail them.
TEST_F(FtdiTest, AnswerIsTakenOnArrivalAndSilenceWaitsTheWholeTimeOut) {
    CKDCtrl& ctrl = KDCtrl();
    ASSERT_EQ(ctrl.KD_PortCheck(1), 0) << Log();
    KD_SetLogPathFile(nullptr);  // the log's file writes are not what is measured
    const double median = orvpw::test::MedianMicroseconds(50, [&] {
        EXPECT_EQ(ctrl.KD_Exchange({.id = KD_Cmd::StatusRequest, .timeoutUs = 2000000, .flag = 1}), 0);
    });
    EXPECT_LT(median, 1000.0);
    RecordProperty("median_us", static_cast<int>(median));

    sim_->Script(ScriptedAction::On("S").Silent());
    constexpr int kTimeOutUs = 110000;  // three driver waits of 32 ms and a 14-ms remainder
    const auto silent = orvpw::test::TimeUnansweredStatusRead(ctrl, kTimeOutUs);
    ASSERT_EQ(silent.writeStatus, 0);
    EXPECT_EQ(silent.readStatus, ERR_KD_USB_TIME_OUT);
    EXPECT_GE(silent.waitedUs, kTimeOutUs);
    EXPECT_LT(silent.waitedUs, kTimeOutUs + 1000000.0);
}

TEST_F(FtdiTest, IdleReleaseUnloadsTheDriverAndTheNextExportLoadsIt) {
    CKDCtrl& ctrl = KDCtrl();
    ASSERT_EQ(Card_Insert(), 0) << Log();
    ASSERT_TRUE(ctrl.m_FtdiDevice.IsLoaded());
    const uint32_t idle = ctrl.m_Waits.idleReleaseMs;
    ctrl.m_Waits.idleReleaseMs = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctrl.IdleReleaseTick();
    ctrl.m_Waits.idleReleaseMs = idle;
    EXPECT_FALSE(ctrl.m_FtdiDevice.IsLoaded());
    EXPECT_FALSE(ctrl.CP_IsOpen());
    EXPECT_NE(Log().find("[E]FreeLibrary( libftd2xx.so )"), std::string::npos);
    // The test library records its own unload and load; the sanitizer build keeps a closed
    // library mapped, so there it runs neither hook and only the library's view counts.
    if (!kClosedLibrariesStayMapped) {
        EXPECT_EQ(Count("unload"), 1) << Events();
    }

    EXPECT_EQ(Card_Eject(0), 0) << Log();
    EXPECT_TRUE(ctrl.m_FtdiDevice.IsLoaded());
    if (!kClosedLibrariesStayMapped) {
        EXPECT_EQ(Count("load"), 2) << Events();
    }
}

TEST_F(FtdiTest, ListingExportsShowFtdiPrintersOnceTheNewerTypeIsSet) {
    uint32_t count = 0;
    // Without it the FTDI listing is not consulted (the newer printers' listing only).
    EXPECT_EQ(GetConnectedDevices(1, &count), -1);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(SetKdclType(1), 0);
    ASSERT_EQ(GetConnectedDevices(1, &count), 0) << Log();
    EXPECT_EQ(count, 3u);  // the scanner shares the printers' ID
    char serial[CKDCtrl::kDeviceTextSize];
    char description[CKDCtrl::kDeviceTextSize];
    ASSERT_EQ(GetDeviceInformation(1, 2, description, serial), 0);
    EXPECT_STREQ(serial, "KD000002");
    EXPECT_STREQ(description, "CARD PRINTER");
    ASSERT_EQ(GetConnectedDevices(4, &count), 0);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(GetDeviceInformation(4, 0, description, serial), 0);
    EXPECT_STREQ(description, "CARD SCANNER A");
    SetKdclType(0);
}

TEST_F(FtdiTest, WholeCardOnTheOlderPrinter) {
    CKDCtrl& ctrl = KDCtrl();
    ctrl.m_bFirstOpen = 1;
    ASSERT_EQ(Card_Insert(), 0) << Log();
    EXPECT_EQ(ctrl.m_SerialNumber, "KD000001");  // the older form's serial number is the device's
    EXPECT_EQ(ctrl.m_bFwVersion, 215);
    EXPECT_EQ(ctrl.m_LocationId, 1u);
    char st0 = 0, st1 = 0;
    EXPECT_EQ(Get_StatusEx(&st0, &st1), 0);
    EXPECT_EQ(ctrl.LastStatus(), 0);
    EXPECT_EQ(Image_Buffer_Clear(10), 0) << Log();
    EXPECT_EQ(Image_Send(0, 0, ORVPW_PRINT_FIXTURES "/picture24.bmp", 'b', '0', 0, 0), 0) << Log();
    EXPECT_EQ(Image_PrintEx(0, 1), 0) << Log();
    EXPECT_EQ(Card_Eject(0), 0) << Log();
    EXPECT_TRUE(Happened("FT_OpenEx KD000001 1"));
    std::vector<std::string> commands;
    for (const auto& frame : sim_->ReceivedFrames()) commands.push_back(frame.command);
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "MI"), commands.end());
    EXPECT_FALSE(sim_->State().card_inserted);
}

}  // namespace

namespace {

// Our driver library over libftdi1, as far as a machine without FTDI devices shows it:
// it loads beside the library, lists nothing, and refuses what it cannot do.
TEST(OurDriverLibrary, LoadsListsNothingHereAndRefusesWhatItCannotDo) {
    CKDFtdiDevice ftdi;
    ftdi.m_Search = {ORVPW_USBXX_DIR, false};
    ftdi.m_Waits = {1, 1, 1, 1, 1};
    ftdi.SetRetryTimes(1);
    ASSERT_EQ(ftdi.Load(), 0);
    EXPECT_EQ(ftdi.m_LoadedPath, std::filesystem::canonical(ORVPW_USBXX_DIR "/libORVUSBXX.so").string());
    uint32_t count = 7;
    // No device with the printers' ID is attached to a build machine.
    EXPECT_EQ(ftdi.ListDevices(&count, nullptr, 0, 0x1000000), ERR_DEV_NOT_FOUND);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ftdi.Open(), ERR_DEV_NOT_FOUND);
    ftdi.Unload();

    void* library = ::dlopen(ORVPW_USBXX_DIR "/libORVUSBXX.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto rescan = reinterpret_cast<d2xx::FT_Rescan_t>(::dlsym(library, "FT_Rescan"));
    auto openEx = reinterpret_cast<d2xx::FT_OpenEx_t>(::dlsym(library, "FT_OpenEx"));
    auto close = reinterpret_cast<d2xx::FT_Close_t>(::dlsym(library, "FT_Close"));
    ASSERT_TRUE(rescan && openEx && close);
    EXPECT_EQ(rescan(), d2xx::FT_NOT_SUPPORTED);
    d2xx::FT_HANDLE handle = reinterpret_cast<d2xx::FT_HANDLE>(1);
    char serial[] = "NO-SUCH-SERIAL";
    EXPECT_NE(openEx(serial, d2xx::FT_OPEN_BY_SERIAL_NUMBER, &handle), d2xx::FT_OK);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(close(reinterpret_cast<d2xx::FT_HANDLE>(&handle)), d2xx::FT_INVALID_HANDLE);
    ::dlclose(library);
}

}  // namespace
