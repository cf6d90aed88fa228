// USB device-interface printers against a fake device tree (umockdev: sysfs, device nodes and
// uevents), with the simulated printer behind a pty that stands in for the usblp node.
// Runs under umockdev-wrapper (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/controller.h"
#include "diag/log.h"
#include "orvpw.h"
#include "platform/event_loop.h"
#include "sim/pty_serial.h"
#include "sim/sim_printer.h"
#include "support/sim_controller.h"
#include "support/test_support.h"
#include "transport/usb_names.h"

using orvpw::sim::PtySerialBridge;
using orvpw::sim::ScriptedAction;
using orvpw::sim::SimPrinter;

namespace {

struct FakeUsb {
    std::string device;     // sysfs path of the USB device
    std::string interface;  // sysfs path of its printer interface
};

class UsbPrinterTest : public ::testing::Test, protected orvpw::test::FolderWithLog {
protected:
    static void SetUpTestSuite() { testbed_ = umockdev_testbed_new(); }
    static void TearDownTestSuite() {
        g_object_unref(testbed_);
        testbed_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run this test under umockdev-wrapper";
        orvpw::test::LogEverythingTo(logFile_);
        orvpw::test::ShortenRetryWaits();
        CKDCtrl& ctrl = KDCtrl();
        ctrl.KD_PrinterClose();
        ctrl.m_PortType = KD_PORT_ALL;
        ctrl.m_bFirstOpen = 0;
        ctrl.m_OpenType = 1;
        ctrl.m_RetryTimes = 1;
        ctrl.m_UsbDevice.SetRetryTimes(1);
        ctrl.m_NetDevice.ForgetBoards();
        ctrl.KD_BeginMsgWindow();
    }

    void TearDown() override {
        CloseDevice(0);
        for (auto it = added_.rbegin(); it != added_.rend(); ++it) {
            umockdev_testbed_remove_device(testbed_, it->c_str());
            Drain();
        }
        added_.clear();
        KD_SetLogPathFile(nullptr);
    }

    // A USB device `name` ("1-3.2": bus 1, ports 3 and 2) with an interface of the class;
    // `node` is the usblp node bound to it (none when empty). A null serial: the device has none.
    FakeUsb AddDevice(const std::string& name, const char* vendor, const char* serial, const std::string& node,
                      const char* interfaceClass = "07", const char* interfaceNumber = "00") {
        FakeUsb fake;
        const std::string bus = name.substr(0, name.find('-'));
        const std::string chain = name.substr(name.find('-') + 1);
        if (!Exists("/sys/devices/" + name)) {
            gchar* device = serial
                ? umockdev_testbed_add_device(testbed_, "usb", name.c_str(), nullptr, "idVendor", vendor,
                                              "idProduct", "5100", "serial", serial, "busnum", bus.c_str(),
                                              "devnum", "7", "devpath", chain.c_str(), nullptr, "DEVTYPE",
                                              "usb_device", nullptr)
                : umockdev_testbed_add_device(testbed_, "usb", name.c_str(), nullptr, "idVendor", vendor,
                                              "idProduct", "5100", "busnum", bus.c_str(), "devnum", "7",
                                              "devpath", chain.c_str(), nullptr, "DEVTYPE", "usb_device", nullptr);
            fake.device = device;
            g_free(device);
            Drain();
            added_.push_back(fake.device);
        } else {
            fake.device = "/sys/devices/" + name;
        }
        const std::string product = std::string(vendor) + "/5100/100";
        const std::string interfaceName = name + ":1." + std::to_string(std::stoi(interfaceNumber));
        const std::string interfaceValue = std::string(interfaceClass) + "/1/2";
        gchar* itf = umockdev_testbed_add_device(
            testbed_, "usb", interfaceName.c_str(), fake.device.c_str(), "bInterfaceClass", interfaceClass,
            "bInterfaceNumber", interfaceNumber, nullptr, "DEVTYPE", "usb_interface", "PRODUCT",
            product.c_str(), "INTERFACE", interfaceValue.c_str(), nullptr);
        fake.interface = itf;
        g_free(itf);
        Drain();
        added_.push_back(fake.interface);
        if (!node.empty()) {
            const std::string lp = "lp" + std::to_string(nextLp_++);
            gchar* misc = umockdev_testbed_add_device(testbed_, "usbmisc", lp.c_str(), fake.interface.c_str(),
                                                      nullptr, "DEVNAME", node.c_str(), nullptr);
            added_.push_back(misc);
            g_free(misc);
            Drain();
        }
        return fake;
    }

    static bool Exists(const std::string& path) {
        const gchar* root = umockdev_testbed_get_root_dir(testbed_);
        return std::filesystem::exists(std::string(root) + path);
    }

    // Unplugs: the removal uevent of the interface, then the device tree loses it.
    void Unplug(const FakeUsb& fake) {
        umockdev_testbed_uevent(testbed_, fake.interface.c_str(), "remove");
        Drain();
        // Children first: each removal takes the device's own links only.
        for (auto it = added_.rbegin(); it != added_.rend(); ++it) {
            if (it->rfind(fake.device, 0) != 0) continue;
            umockdev_testbed_remove_device(testbed_, it->c_str());
            Drain();
        }
        std::erase_if(added_, [&](const std::string& path) { return path.rfind(fake.device, 0) == 0; });
    }

    // Each device added sends its uevent, and a datagram socket queues only a few: the event
    // loop takes them as they come.
    static void Drain() { KD_PumpMessages(25); }

    // Lets the event loop take the uevents that were sent.
    static void Pump() { KD_PumpMessages(150); }

    std::unique_ptr<SimPrinter> StartPrinterBehindPty(std::unique_ptr<PtySerialBridge>* bridge) {
        auto sim = orvpw::test::StartSim(true);
        *bridge = std::make_unique<PtySerialBridge>("127.0.0.1", sim->Port());
        EXPECT_TRUE((*bridge)->Start()) << (*bridge)->LastError();
        return sim;
    }

    static std::string ListedSerial(uint32_t index, uint32_t flags = 0x100001u) {
        char text[ORVPW_DEVICE_TEXT_SIZE] = "unchanged";
        uint32_t which = index;
        if (ListDevices(&which, text, flags) != 0) return "(status " + std::to_string(KDCtrl().LastStatus()) + ")";
        return text;
    }

    static inline UMockdevTestbed* testbed_ = nullptr;
    std::vector<std::string> added_;
    int nextLp_ = 0;
};

TEST_F(UsbPrinterTest, ListsOurPrintersWithSerialsAndLocations) {
    std::unique_ptr<PtySerialBridge> bridge;
    auto sim = StartPrinterBehindPty(&bridge);
    const std::string longSerial(110, '5');
    AddDevice("1-3", "066f", "12345678", "/dev/null");
    AddDevice("1-5", "04b8", "87654321", "");                 // another maker's printer
    AddDevice("1-6", "066f", nullptr, bridge->SlavePath());  // no USB serial: the printer is asked
    AddDevice("1-7", "066f", longSerial.c_str(), "");        // path beyond 128 characters
    AddDevice("2-4.2", "066f", "00009999", "");              // behind a hub, usblp not bound

    uint32_t count = 99;
    ASSERT_EQ(GetConnectedDevices(16, &count), 0);
    EXPECT_EQ(count, 3u);
    CKDCtrl& ctrl = KDCtrl();
    EXPECT_EQ(ctrl.m_PortType, KD_PORT_US2);
    EXPECT_EQ(ctrl.m_NewKDCL, 1);
    EXPECT_EQ(ListedSerial(0), "12345678");
    EXPECT_EQ(ListedSerial(1), "SIM00000");  // the first 8 characters of the printer's answer
    EXPECT_EQ(ListedSerial(2), "00009999");
    EXPECT_EQ(ListedSerial(0, 0x100003u), "12345678");  // the port check's query reads it too
    EXPECT_EQ(ListedSerial(3), "(status 1002)");        // beyond the list
    EXPECT_EQ(ListedSerial(0, 0x100002u), "CARD PRINTER");
    ASSERT_EQ(ctrl.m_UsbDevice.Count(), 3);
    EXPECT_EQ(ctrl.m_UsbDevice.Listed(0).location, 0x13u);
    EXPECT_EQ(ctrl.m_UsbDevice.Listed(1).location, 0x16u);
    EXPECT_EQ(ctrl.m_UsbDevice.Listed(2).location, 0x242u);
    EXPECT_EQ(ctrl.m_UsbDevice.Listed(0).path, "\\\\?\\usb#vid_066f&pid_5100#12345678#1-3:1.0");

    char path[ORVPW_DEVICE_PATH_SIZE] = {};
    EXPECT_EQ(GetDevicePath("0000", path), 0);
    EXPECT_STREQ(path, "\\\\?\\usb#vid_066f&pid_5100#00009999#2-4.2:1.0");
    EXPECT_EQ(GetDevicePath("555", path), -1);
    EXPECT_STREQ(path, "");

    const std::string log = Log();
    EXPECT_NE(log.find("[USB] DevicePath is invalid. --> Other Device"), std::string::npos);
    const size_t tooLong = orvpw::transport::InterfacePath(0x066F, 0x5100, longSerial, "1-7:1.0").size();
    EXPECT_GT(tooLong, 128u);
    EXPECT_NE(log.find("name is too long for the buffer passed in. The buffer must be " + std::to_string(tooLong) +
                       " bytes long."),
              std::string::npos);
    EXPECT_NE(log.find("[USB] Serial Read Start"), std::string::npos);
    EXPECT_NE(log.find("[USB] Device SerialNumber --> = SIM00000"), std::string::npos);
}

TEST_F(UsbPrinterTest, TheScannerInterfaceListsAsItsOwnPortType) {
    AddDevice("1-3", "066f", "12345678", "");
    AddDevice("1-3", "066f", "12345678", "", "06", "01");
    uint32_t count = 0;
    ASSERT_EQ(GetConnectedDevices(64, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ListedSerial(0, 0x400001u), "USBSCAN01");
    EXPECT_EQ(KDCtrl().m_UsbDevice.Listed(0).interfaceNumber, 1);
    ASSERT_EQ(GetConnectedDevices(16, &count), 0);
    EXPECT_EQ(count, 1u);
}

TEST_F(UsbPrinterTest, AtMostTenPrintersAreListed) {
    for (int i = 1; i <= 11; ++i) {
        const std::string serial = "100000" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        AddDevice("3-" + std::to_string(i), "066f", serial.c_str(), "");
    }
    uint32_t count = 0;
    ASSERT_EQ(GetConnectedDevices(16, &count), 0);
    EXPECT_EQ(count, 10u);
}

TEST_F(UsbPrinterTest, EveryExportWorksOverTheUsblpNode) {
    std::unique_ptr<PtySerialBridge> bridge;
    auto sim = StartPrinterBehindPty(&bridge);
    AddDevice("1-3", "066f", "12345678", bridge->SlavePath());

    ASSERT_EQ(OpenDeviceEx(const_cast<char*>("12345678"), 0x100100u), 0) << KDCtrl().LastStatus();
    EXPECT_EQ(KDCtrl().m_PortType, KD_PORT_US2);
    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    int type = 0, model = 0;
    EXPECT_EQ(Get_PrinterInfoEx(version, &type, &model), 0);
    EXPECT_STREQ(version, "00000407");
    EXPECT_EQ(Card_Insert(), 0);
    EXPECT_EQ(Card_Flip(), 0);
    EXPECT_EQ(Card_Eject(0), 0);
    char st0 = 0, st1 = 0;
    EXPECT_EQ(Get_Status(&st0, &st1), 0);
    EXPECT_EQ(st0, '0');
    EXPECT_EQ(KDCtrl().m_LocationId, 256u);
    // A serial number no listed printer has opens nothing.
    EXPECT_EQ(OpenDeviceEx(const_cast<char*>("99999999"), 0x100100u), -1);
}

TEST_F(UsbPrinterTest, APrinterThatLeftBetweenListingAndOpenIsNotFound) {
    std::unique_ptr<PtySerialBridge> bridge;
    auto sim = StartPrinterBehindPty(&bridge);
    const FakeUsb printer = AddDevice("1-3", "066f", "12345678", bridge->SlavePath());
    uint32_t count = 0;
    ASSERT_EQ(GetConnectedDevices(16, &count), 0);
    ASSERT_EQ(count, 1u);
    Unplug(printer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenDevice(const_cast<char*>("USBPRINT01"), 0), -1);
    EXPECT_TRUE(KD_IsTransportError(KDCtrl().LastStatus())) << KDCtrl().LastStatus();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(Log().find("is no longer attached"), std::string::npos);
}

TEST_F(UsbPrinterTest, UnplugDuringAnExportFailsItAndReplugIsSeenByTheNextExport) {
    std::unique_ptr<PtySerialBridge> bridge;
    auto sim = StartPrinterBehindPty(&bridge);
    FakeUsb printer = AddDevice("1-3", "066f", "12345678", bridge->SlavePath());
    ASSERT_EQ(OpenDeviceEx(const_cast<char*>("12345678"), 0x100100u), 0) << KDCtrl().LastStatus();

    // The printer answers the insert late; the cable is pulled meanwhile.
    sim->Script(ScriptedAction::On("RIP").Delay(3000));
    std::thread puller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bridge->Unplug();
    });
    const auto start = std::chrono::steady_clock::now();
    const int result = Card_Insert();
    puller.join();
    EXPECT_EQ(result, -1);
    const int status = KDCtrl().LastStatus();
    EXPECT_TRUE(KD_IsTransportError(status) || status == ERR_KD_USB_TIME_OUT) << status;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    const uint32_t removedBefore = KDCtrl().m_DevRemoveTime;
    Unplug(printer);
    Pump();
    EXPECT_FALSE(KDCtrl().CP_IsOpen());
    EXPECT_NE(KDCtrl().m_DevRemoveTime.load(), removedBefore);
    EXPECT_NE(Log().find("[.]KD_DeviceChange - Disconnect = [0]"), std::string::npos);
    EXPECT_EQ(KDCtrl().m_PortType, KD_PORT_US2);

    // Plugged in again (usblp gives it another node): the next export opens it.
    bridge->Stop();
    PtySerialBridge again("127.0.0.1", sim->Port());
    ASSERT_TRUE(again.Start());
    printer = AddDevice("1-3", "066f", "12345678", again.SlavePath());
    umockdev_testbed_uevent(testbed_, printer.interface.c_str(), "add");
    Pump();
    EXPECT_NE(Log().find("[.]KD_DeviceChange - Connect = [1]"), std::string::npos);
    EXPECT_EQ(Card_Eject(0), 0) << KDCtrl().LastStatus();
    EXPECT_TRUE(KDCtrl().CP_IsOpen());
}

TEST_F(UsbPrinterTest, APrinterPluggedIntoAnotherPortIsFoundByItsSerialNumber) {
    std::unique_ptr<PtySerialBridge> bridge;
    auto sim = StartPrinterBehindPty(&bridge);
    const FakeUsb printer = AddDevice("1-3", "066f", "12345678", bridge->SlavePath());
    AddDevice("1-5", "066f", "87654321", "");
    ASSERT_EQ(OpenDeviceEx(const_cast<char*>("12345678"), 0x100100u), 0) << KDCtrl().LastStatus();
    Unplug(printer);
    Pump();
    EXPECT_FALSE(KDCtrl().CP_IsOpen());

    AddDevice("2-1.4", "066f", "12345678", bridge->SlavePath());
    EXPECT_EQ(Card_Insert(), 0) << KDCtrl().LastStatus();
    EXPECT_NE(Log().find("moved to \\\\?\\usb#vid_066f&pid_5100#12345678#2-1.4:1.0"), std::string::npos);
}

TEST_F(UsbPrinterTest, AnotherDevicesRemovalLeavesTheOpenPortAlone) {
    std::unique_ptr<PtySerialBridge> bridge;
    auto sim = StartPrinterBehindPty(&bridge);
    AddDevice("1-3", "066f", "12345678", bridge->SlavePath());
    const FakeUsb second = AddDevice("1-4", "066f", "22222222", "");
    const FakeUsb foreign = AddDevice("1-5", "04b8", "33333333", "");
    ASSERT_EQ(OpenDeviceEx(const_cast<char*>("12345678"), 0x100100u), 0) << KDCtrl().LastStatus();

    Unplug(second);
    Unplug(foreign);
    Pump();
    EXPECT_TRUE(KDCtrl().CP_IsOpen());
    const std::string log = Log();
    EXPECT_NE(log.find("[.]KD_DeviceChange - 1-4 is not the open device (1-3)"), std::string::npos);
    EXPECT_NE(log.find("[NOT FOUND] \\\\?\\usb#vid_04b8&pid_5100#1-5#1-5:1.0"), std::string::npos);
    EXPECT_EQ(Card_Insert(), 0);
}

}  // namespace
