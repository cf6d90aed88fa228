// The serial transport: the ring and line handling against a bare pty, and the older
// command form end to end against the simulated printer behind a pty.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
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

namespace {

// A pty whose slave the port under test opens; the test plays the device on the master.
class BarePty {
public:
    BarePty() {
        // O_NOCTTY keeps the new pty from becoming this process's controlling terminal. Slave() is
        // set only when opening, granting, unlocking and naming all succeed; otherwise it stays
        // empty, and ComPortTest::SetUp asserts on that.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            char name[128];
            if (::ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
        }
    }
    ~BarePty() {
        // Only the master is closed here, because the slave is opened and closed by the port under
        // test.
        if (master_ >= 0) ::close(master_);
    }
    const std::string& Slave() const { return slave_; }
    void Send(const std::vector<uint8_t>& bytes) {
        // An ASSERT inside a void member fails the test and returns from Send only, so the
        // caller's next statement still runs.
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `count` bytes arrived or 3 s passed.
    std::vector<uint8_t> Receive(size_t count) {
        std::vector<uint8_t> bytes;
        for (int polls = 0; bytes.size() < count && polls < 300; ++polls) {
            pollfd waiting{master_, POLLIN, 0};
            if (::poll(&waiting, 1, 10) <= 0) continue;
            uint8_t buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }

private:
    // Stays -1 when posix_openpt fails, and the destructor then closes nothing.
    int master_ = -1;
    std::string slave_;
};

// Each test gets a fresh pty and a CKDComPort opened on its slave. The log goes to the folder's
// file so the test can search Log() for the port's lines.
class ComPortTest : public ::testing::Test, protected orvpw::test::FolderWithLog {
protected:
    void SetUp() override {
        // The log is pointed at the file before Open, so lines written while the port opens are
        // captured too.
        orvpw::test::LogEverythingTo(logFile_);
        ASSERT_FALSE(pty_.Slave().empty());
        port_.SetDeviceName(pty_.Slave().c_str());
        ASSERT_EQ(port_.Open(), 0);
    }
    void TearDown() override {
        // The port closes before the log file is turned off, so Close's own lines, such as the
        // read thread's exit, still reach the file.
        port_.Close();
        KD_SetLogPathFile(nullptr);
    }

    // pty_ is declared before port_. It is therefore built first, since SetUp needs its slave
    // name, and destroyed after port_, so the master outlives the port.
    BarePty pty_;
    CKDComPort port_;
};

TEST_F(ComPortTest, ReadTakesWhatArrivedAndTimesOutEmpty) {
    uint8_t buffer[1024];
    int received = -1;
    // With nothing pending, a 30 ms read still returns status 0 and reports 0 bytes, rather than
    // an error.
    EXPECT_EQ(port_.Read(buffer, sizeof buffer, 30, &received), 0);
    EXPECT_EQ(received, 0);

    pty_.Send({0x06, 0x01, 0x7B, 'O', 'K', 0x7D, 0x04});
    // Waiting until the port holds all 7 bytes lets one Read return them together, instead of
    // depending on when the read thread wakes.
    ASSERT_TRUE(orvpw::test::WaitFor([&] { return port_.BytesHeld() == 7; }, 2000));
    EXPECT_EQ(port_.Read(buffer, sizeof buffer, 500, &received), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + received),
              (std::vector<uint8_t>{0x06, 0x01, 0x7B, 'O', 'K', 0x7D, 0x04}));
    // The log line gives the bytes read against the buffer size: 7 of 1024.
    EXPECT_NE(Log().find("[COM] CP_ReadDevice - 7 of 1024, iStatus = 0"), std::string::npos);
}

TEST_F(ComPortTest, PurgeEmptiesTheRingAndDumpsAtMostAHundredBytes) {
    pty_.Send(std::vector<uint8_t>(150, 0x41));
    ASSERT_TRUE(orvpw::test::WaitFor([&] { return port_.BytesHeld() == 150; }, 2000));
    // Purging returns 0, leaves nothing held, and logs how many bytes it dropped.
    EXPECT_EQ(port_.ClearRxQueue(), 0);
    EXPECT_EQ(port_.BytesHeld(), 0u);
    const std::string log = Log();
    EXPECT_NE(log.find("[COM] ClearRxQueue, 150 bytes"), std::string::npos);
    uint8_t buffer[16];
    int received = -1;
    // A later 20 ms read gets 0 bytes, which shows the 150 bytes were discarded and not left in
    // the ring.
    EXPECT_EQ(port_.Read(buffer, sizeof buffer, 20, &received), 0);
    EXPECT_EQ(received, 0);
}

TEST_F(ComPortTest, LongWritesGoOutWhole) {
    // 5000 bytes is more than one 4096-byte Receive chunk. The i * 7 pattern, truncated to a byte,
    // varies, so lost or reordered bytes change the comparison.
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    int written = 0;
    // One Write call must report all 5000 bytes as written.
    EXPECT_EQ(port_.Write(data.data(), static_cast<int>(data.size()), &written), 0);
    EXPECT_EQ(written, 5000);
    EXPECT_EQ(pty_.Receive(5000), data);
    EXPECT_NE(Log().find("[COM] CP_WriteDevice - 5000 of 5000, iStatus = 0"), std::string::npos);
}

TEST_F(ComPortTest, CloseJoinsTheReadThreadAndAnOpenPortIsExclusive) {
    // A second port on the same slave must fail to open for a non-root user; for root the check is
    // skipped.
    CKDComPort second;
    second.SetDeviceName(pty_.Slave().c_str());
    if (::geteuid() != 0) {
        EXPECT_EQ(second.Open(), ERR_DEV_NOT_OPENED);  // root may share a tty
    }
    EXPECT_EQ(port_.Close(), 0);
    EXPECT_FALSE(port_.IsOpen());
    const std::string log = Log();
    // Both thread lines in the log show that the read thread ran and ended by the time Close
    // returned.
    EXPECT_NE(log.find("[COM] Read Thread - Enter"), std::string::npos);
    EXPECT_NE(log.find("[COM] Read Thread - Exit"), std::string::npos);
    int written = 0;
    const uint8_t byte = 0;
    // A closed port refuses writes with the same status that a failed open gives.
    EXPECT_EQ(port_.Write(&byte, 1, &written), ERR_DEV_NOT_OPENED);
}

TEST(ComPortNames, PortNumbersAndDevicePaths) {
    orvpw::test::TempFolder folder;
    const std::string settings = folder.File("ORVPW.INI");
    // The temporary ofstream is flushed and closed at the end of the statement, so the settings
    // file is complete before SetDeviceName reads it. The settings give COM4 its own path,
    // overriding the ttyS form used for the other numbers.
    std::ofstream(settings) << "[COM]\nCOM4=/dev/ttyUSB9\n";
    CKDComPort port;
    port.m_SettingsPath = settings;
    const struct {
        const char* name;
        int number;
        const char* path;
    } cases[] = {
        {"COM3", 3, "/dev/ttyS2"},
        {"\\\\.\\COM3", 3, "/dev/ttyS2"},
        {"COM4", 4, "/dev/ttyUSB9"},
        {"COM10", 10, "/dev/ttyS9"},  // not the 0 of its last digit
        {"COM12", 12, "/dev/ttyS11"},
        {"/dev/pts/3", 0, "/dev/pts/3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.SetDeviceName(c.name);
        // The pts path has no COM number, so only its device path is checked. COM names map to
        // ttyS with one less, as in COM12 to ttyS11.
        if (c.number) {
            EXPECT_EQ(port.m_PortNumber, c.number);
        }
        EXPECT_EQ(port.DevicePath(c.name), c.path);
    }
    port.SetDeviceName("/dev/pts/3");
    // Pts paths get numbers of 1000 or more. They differ between paths and stay the same for the
    // same path: pts/3, then pts/4, then pts/3 again gives the first number back.
    const int first = port.m_PortNumber;
    port.SetDeviceName("/dev/pts/4");
    EXPECT_GE(first, 1000);
    EXPECT_NE(port.m_PortNumber, first);
    port.SetDeviceName("/dev/pts/3");
    EXPECT_EQ(port.m_PortNumber, first);
    // Renaming the port many times leaves it at 115200 baud and 8 data bits.
    EXPECT_EQ(port.m_BaudRate, 115200);
    EXPECT_EQ(port.m_DataBits, 8);
}

// The older command form through the controller, over a pty to the simulated printer.
class SerialPrinterTest : public ::testing::Test, protected orvpw::test::FolderWithLog {
protected:
    // KDCtrl() is one controller shared by every test, so SetUp resets each field these tests rely
    // on. The simulator speaks the older command form (newer = false) behind a pty. The settings
    // file maps COM7 to that pty's path.
    void SetUp() override {
        orvpw::test::LogEverythingTo(logFile_);
        SimConfig config;
        config.address = orvpw::test::LoopbackForThisTest();
        config.port = 0;
        config.newer = false;
        config.serial_pty = true;
        sim_ = std::make_unique<SimPrinter>(config);
        ASSERT_TRUE(sim_->Start()) << sim_->LastError();
        // This line makes KD_OpenDevice("COM7") reach the simulator's pty.
        std::ofstream(settings_) << "[COM]\nCOM7=" << sim_->SerialPath() << "\n";

        CKDCtrl& ctrl = KDCtrl();
        ctrl.KD_PrinterClose();
        ctrl.m_PortType = KD_PORT_ALL;
        ctrl.m_bFirstOpen = 1;
        ctrl.m_RetryTimes = 1;
        ctrl.m_OpenType = 1;
        ctrl.m_ComDevice.m_SettingsPath = settings_;
        ctrl.m_ComDevice.m_LocationId = 0;  // as in a process that never opened a serial port
        orvpw::test::ShortenRetryWaits();
    }
    void TearDown() override {
        // The controller closes before the simulator stops, and the port type goes back to
        // KD_PORT_ALL for the next test's SetUp.
        KDCtrl().KD_PrinterClose();
        KDCtrl().m_PortType = KD_PORT_ALL;
        sim_->Stop();
        KD_SetLogPathFile(nullptr);
    }
    // Gives the command names of the frames the simulator received, in the order they arrived.
    std::vector<std::string> Commands() const {
        std::vector<std::string> names;
        for (const auto& frame : sim_->ReceivedFrames()) names.push_back(frame.command);
        return names;
    }

    // The bases are constructed before the members, so folder_ from FolderWithLog already exists
    // when this initializer runs.
    std::string settings_ = folder_.File("ORVPW.INI");
    std::unique_ptr<SimPrinter> sim_;
};

TEST_F(SerialPrinterTest, OpensByComNameIdentifiesAndExchanges) {
    CKDCtrl& ctrl = KDCtrl();
    ASSERT_EQ(ctrl.KD_OpenDevice("COM7", 0), 0);
    EXPECT_EQ(ctrl.m_PortType, KD_PORT_COM);
    EXPECT_EQ(ctrl.m_NewKDCL, 0);
    // The location is 256 plus the COM number: 256 + 7 = 263.
    EXPECT_EQ(ctrl.m_LocationId, 256u + 7u);
    EXPECT_EQ(ctrl.m_SerialNumber, "COM7");  // the older form reports the port name
    EXPECT_EQ(ctrl.m_bFwVersion, 215);

    ASSERT_EQ(ctrl.KD_Exchange({.id = KD_Cmd::CardInsert, .timeoutUs = 2000000}), 0);
    EXPECT_TRUE(sim_->State().card_inserted);
    const std::vector<std::string> commands = Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "MI");

    // A scripted NAK carrying 12 makes the exchange return 12, so the printer's code is passed
    // through as the status.
    sim_->Script(ScriptedAction::On("MI").Nak(12));
    EXPECT_EQ(ctrl.KD_Exchange({.id = KD_Cmd::CardInsert, .timeoutUs = 2000000}), 12);
}

TEST_F(SerialPrinterTest, OpensByDevicePathThroughTheExports) {
    std::string path = sim_->SerialPath();
    // OpenDevice takes a non-const char*, so the path is copied into a string whose data() can be
    // passed. When the port is opened by path, the serial number reported is that same path.
    ASSERT_EQ(OpenDevice(path.data(), 0), 0);
    EXPECT_EQ(KDCtrl().m_PortType, KD_PORT_COM);
    EXPECT_EQ(KDCtrl().m_SerialNumber, path);
    EXPECT_EQ(Card_Insert(), 0);
    EXPECT_EQ(CloseDevice(0), 0);
    EXPECT_NE(Log().find("[COM] Read Thread - Exit"), std::string::npos);
}

TEST_F(SerialPrinterTest, SilentPrinterAndVanishedDeviceGiveStatusesNotHangs) {
    CKDCtrl& ctrl = KDCtrl();
    ASSERT_EQ(ctrl.KD_OpenDevice("COM7", 0), 0);
    // Both MI and S stay unanswered for the rest of the test, so neither the insert nor any
    // follow-up on S gets a reply.
    sim_->Script(ScriptedAction::On("MI").Silent().Persistent());
    sim_->Script(ScriptedAction::On("S").Silent().Persistent());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ctrl.KD_Exchange({.id = KD_Cmd::CardInsert, .timeoutUs = 300000}), ERR_KD_USB_TIME_OUT);
    // The 300 ms exchange must end in a time-out; the 20 s bound only catches a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    sim_->UnplugSerial();
    // Waits up to 3 s for the read thread to log that the pty went away, before the next exchange
    // is tried.
    ASSERT_TRUE(orvpw::test::WaitFor([&] { return Log().find("[COM] Read Thread - device gone") != std::string::npos; }, 3000));
    // Only a nonzero status is required once the device is gone. Closing must still log the read
    // thread's exit.
    EXPECT_NE(ctrl.KD_Exchange({.id = KD_Cmd::CardInsert, .timeoutUs = 300000}), 0);
    ctrl.KD_PrinterClose();
    EXPECT_NE(Log().find("[COM] Read Thread - Exit"), std::string::npos);
}

TEST_F(SerialPrinterTest, NamesThatMatchNoDeviceAreNotFound) {
    CKDCtrl& ctrl = KDCtrl();
    // A path with no device fails with ERR_DEV_NOT_FOUND, yet the port type is already set to COM,
    // and no port is left open.
    EXPECT_EQ(ctrl.KD_OpenDevice("/dev/pts/999999", 0), ERR_DEV_NOT_FOUND);
    EXPECT_EQ(ctrl.m_PortType, KD_PORT_COM);
    EXPECT_FALSE(ctrl.CP_IsOpen());
}

TEST_F(SerialPrinterTest, ListingFindsTheMappedPort) {
    uint32_t count = 0;
    // With the first flag value, ListDevices fills in the count. With the second, it takes an
    // index through the same pointer and writes that entry's name. Looking at the first ten
    // entries is enough to find COM7.
    ASSERT_EQ(ListDevices(&count, nullptr, 0x2000000u), 0);
    ASSERT_GE(count, 1u);
    bool found = false;
    for (uint32_t i = 0; i < count && i < 10; ++i) {
        char name[ORVPW_DEVICE_TEXT_SIZE] = "";
        uint32_t index = i;
        ASSERT_EQ(ListDevices(&index, name, 0x2000001u), 0);
        found = found || std::string(name) == "\\\\.\\COM7";
    }
    EXPECT_TRUE(found);
    uint32_t beyond = 10;
    char name[ORVPW_DEVICE_TEXT_SIZE] = "x";
    // Index 10 is past the list: the call returns -1 and writes an empty name over the "x".
    EXPECT_EQ(ListDevices(&beyond, name, 0x2000001u), -1);
    EXPECT_STREQ(name, "");
}

// The read thread wakes the waiting read as the answer arrives; a silent printer still gets
// the whole time-out. Bounds are loose so a loaded machine does not fail them.
TEST_F(SerialPrinterTest, AnswerIsTakenOnArrivalAndSilenceWaitsTheWholeTimeOut) {
    CKDCtrl& ctrl = KDCtrl();
    ASSERT_EQ(ctrl.KD_OpenDevice("COM7", 0), 0);
    // The port is opened first, so only the exchanges run without file logging.
    KD_SetLogPathFile(nullptr);  // the log's file writes are not what is measured
    const double median = orvpw::test::MedianMicroseconds(50, [&] {
        EXPECT_EQ(ctrl.KD_Exchange({.id = KD_Cmd::StatusRequest, .timeoutUs = 2000000, .flag = 1}), 0);
    });
    // A median under 1 ms, against a 2 s time-out, shows that the read returns as soon as the
    // answer arrives.
    EXPECT_LT(median, 1000.0);
    RecordProperty("median_us", static_cast<int>(median));

    // This rule is not Persistent, so only the next S goes unanswered.
    sim_->Script(ScriptedAction::On("S").Silent());
    constexpr int kTimeOutUs = 100000;
    const auto silent = orvpw::test::TimeUnansweredStatusRead(ctrl, kTimeOutUs);
    ASSERT_EQ(silent.writeStatus, 0);
    EXPECT_EQ(silent.readStatus, ERR_KD_USB_TIME_OUT);
    EXPECT_GE(silent.waitedUs, kTimeOutUs);
    // The wait must last at least the 100 ms time-out and at most one second more.
    EXPECT_LT(silent.waitedUs, kTimeOutUs + 1000000.0);
}

}  // namespace
