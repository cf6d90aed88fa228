// USB device-interface printers against a fake device tree (umockdev: sysfs, device nodes and
// uevents), with the simulated printer behind a pty that stands in for the usblp node.
// Runs under umockdev-wrapper (see CMakeLists.txt).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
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
#include "support/usb_tree.h"
#include "transport/usb_names.h"

using orvpw::sim::PtySerialBridge;
using orvpw::sim::ScriptedAction;
using orvpw::sim::SimPrinter;

namespace {

struct FakeUsb {
    // Both paths are what UsbTree::Add returned; Unplug uses the interface path for the uevent and
    // the device path for the removal.
    std::string device;     // sysfs path of the USB device
    std::string interface;  // sysfs path of its printer interface
};

// A printer without usblp: its usbfs node answers the ioctls libusb sends, and the bulk
// endpoints carry the bytes to and from the simulated printer's TCP port. The ioctls arrive
// on umockdev's thread of this process, so the URBs libusb submits are this process's memory.
class UsbfsPrinter {
public:
    // These are the only endpoints served; a bulk URB for any other endpoint, or a non-bulk URB,
    // fails with EINVAL.
    static constexpr uint8_t kOut = 0x01;
    static constexpr uint8_t kIn = 0x82;

    UsbfsPrinter(UMockdevTestbed* testbed, std::string node, uint16_t port)
        : testbed_(testbed), node_(std::move(node)), handler_(umockdev_ioctl_base_new()) {
        // A blocking TCP socket to the simulator on loopback carries the bulk bytes. Ready() needs
        // both the connect and the attach to have succeeded, and umockdev's error text is kept in
        // problem_.
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // The return value of Handle tells umockdev whether this handler dealt with the ioctl;
        // unknown requests give FALSE.
        g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(&UsbfsPrinter::HandleIoctl), this);
        GError* error = nullptr;
        attached_ = umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler_, &error);
        if (error) {
            problem_ = error->message;
            g_error_free(error);
        }
    }
    ~UsbfsPrinter() {
        // The handler is detached before it is unreferenced and before the socket closes, so later
        // ioctls on the node no longer reach this object.
        umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), nullptr);
        g_object_unref(handler_);
        ::close(socket_);
    }
    UsbfsPrinter(const UsbfsPrinter&) = delete;
    UsbfsPrinter& operator=(const UsbfsPrinter&) = delete;

    bool Ready() const { return connected_ && attached_; }
    const std::string& Problem() const { return problem_; }
    // Bytes that went out on the bulk OUT endpoint, and whether an interface was claimed.
    size_t BytesOut() {
        // Handle runs on umockdev's thread, so the test thread reads these counters under the same
        // mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        return bytesOut_;
    }
    bool Claimed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return claimed_;
    }
    int Discarded() {
        std::lock_guard<std::mutex> lock(mutex_);
        return discarded_;
    }

private:
    static gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        // `self` is the `this` pointer passed to g_signal_connect_after.
        return static_cast<UsbfsPrinter*>(self)->Handle(client);
    }

    // The ioctl's argument: the address of libusb's URB.
    static usbdevfs_urb* UrbOf(UMockdevIoctlData* arg) {
        // The ioctl's data holds the pointer value itself, so it is copied out byte for byte. Data
        // that is too short gives null, and Handle then returns FALSE.
        usbdevfs_urb* urb = nullptr;
        if (arg == nullptr || arg->data_len < static_cast<gint>(sizeof urb)) return nullptr;
        std::memcpy(&urb, arg->data, sizeof urb);
        return urb;
    }

    gboolean Handle(UMockdevIoctlClient* client) {
        // The whole request is handled under the mutex. pendingIn_ holds IN URBs still waiting for
        // data; done_ holds finished URBs in the order reaps hand them back.
        std::lock_guard<std::mutex> lock(mutex_);
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // The argument points to a 4-byte buffer in the caller's memory, so it is resolved
            // before the capability bits are written into it.
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
            if (!caps) return FALSE;
            const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            std::memcpy(caps->data, &value, sizeof value);
            umockdev_ioctl_data_unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_GETDRIVER:  // no kernel driver on the interface
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return TRUE;
        case USBDEVFS_CLAIMINTERFACE:
            // Recorded so the bulk test can check that the open claimed the interface.
            claimed_ = true;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_RELEASEINTERFACE:
        // These requests succeed without doing anything.
        case USBDEVFS_IOCTL:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESET:
        case USBDEVFS_RESETEP:
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_SUBMITURB: {
            // The URB itself, not a copy: it is completed later, on a reap.
            usbdevfs_urb* urb = UrbOf(arg);
            if (!urb) return FALSE;
            if (urb->type != USBDEVFS_URB_TYPE_BULK || (urb->endpoint != kOut && urb->endpoint != kIn)) {
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return TRUE;
            }
            // An OUT URB is sent whole at once. Its status is 0 only if every byte went out, and
            // -EPIPE otherwise. actual_length is the count sent, or 0 on error. MSG_NOSIGNAL turns
            // a closed peer into an error return instead of SIGPIPE. The URB then waits in done_
            // for a reap.
            if (urb->endpoint == kOut) {
                const ssize_t sent = ::send(socket_, urb->buffer, static_cast<size_t>(urb->buffer_length), MSG_NOSIGNAL);
                urb->status = sent == urb->buffer_length ? 0 : -EPIPE;
                urb->actual_length = sent > 0 ? static_cast<int>(sent) : 0;
                if (sent > 0) bytesOut_ += static_cast<size_t>(sent);
                done_.push_back(urb);
            } else {
                // An IN URB stays pending until a reap finds data on the socket.
                pendingIn_.push_back(urb);
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_DISCARDURB: {
            // Only a pending IN URB can be discarded; anything else gets EINVAL.
            usbdevfs_urb* urb = UrbOf(arg);
            const auto found = std::find(pendingIn_.begin(), pendingIn_.end(), urb);
            if (found == pendingIn_.end()) {
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return TRUE;
            }
            pendingIn_.erase(found);
            ++discarded_;
            // It is moved to done_ with -ENOENT and no data, so the next reap returns it to
            // libusb. The count is what the time-out test checks.
            urb->status = -ENOENT;
            urb->actual_length = 0;
            done_.push_back(urb);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            // An IN URB completes with what the printer sent so far.
            if (!pendingIn_.empty()) {
                usbdevfs_urb* urb = pendingIn_.front();
                const ssize_t got =
                    ::recv(socket_, urb->buffer, static_cast<size_t>(urb->buffer_length), MSG_DONTWAIT);
                if (got > 0 || got == 0) {
                    urb->status = got > 0 ? 0 : -EPROTO;
                    urb->actual_length = got > 0 ? static_cast<int>(got) : 0;
                    pendingIn_.pop_front();
                    done_.push_back(urb);
                }
            }
            // With nothing finished, the reap fails with EAGAIN.
            if (done_.empty()) {
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return TRUE;
            }
            // The oldest finished URB's address is written back through the caller's pointer.
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
            if (!out) return FALSE;
            usbdevfs_urb* urb = done_.front();
            done_.pop_front();
            std::memcpy(out->data, &urb, sizeof urb);
            umockdev_ioctl_data_unref(out);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        default:
            return FALSE;
        }
    }

    UMockdevTestbed* testbed_;
    std::string node_;
    UMockdevIoctlBase* handler_;
    int socket_ = -1;
    bool connected_ = false;
    bool attached_ = false;
    std::string problem_;
    std::mutex mutex_;
    // The front entry is the oldest IN URB submitted, and it is the only one a reap fills.
    std::deque<usbdevfs_urb*> pendingIn_;
    std::deque<usbdevfs_urb*> done_;
    size_t bytesOut_ = 0;
    bool claimed_ = false;
    int discarded_ = 0;
};

class UsbPrinterTest : public orvpw::test::UsbTreeTest, protected orvpw::test::FolderWithLog {
protected:
    void SetUp() override {
        // The umockdev testbed exists only inside umockdev-wrapper, so the test fails at once
        // outside it.
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run this test under umockdev-wrapper";
        orvpw::test::LogEverythingTo(logFile_);
        orvpw::test::ShortenRetryWaits();
        // KDCtrl() is shared across tests. The controller is closed, set to one retry in both
        // itself and its USB device, its network boards are forgotten, and then KD_BeginMsgWindow
        // is called before any device is added.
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
        // The close goes through the export, the fake devices are removed, and then file logging
        // is turned off.
        CloseDevice(0);
        usb_.RemoveAll();
        KD_SetLogPathFile(nullptr);
    }

    // A USB device `name` ("1-3.2": bus 1, ports 3 and 2) with an interface of the class;
    // `node` is the usblp node bound to it (none when empty). A null serial: the device has none.
    FakeUsb AddDevice(const std::string& name, const char* vendor, const char* serial, const std::string& node,
                      const char* interfaceClass = "07", const char* interfaceNumber = "00") {
        // Splits the name at the first '-': "2-4.2" gives bus "2" and chain "4.2". The device is
        // added only the first time a name is seen; later calls add another interface under it.
        // The interface name uses the number as an integer: "02" gives "1-3:1.2". With a node, a
        // usbmisc lpN child names it, and nextLp_ gives each one a new N.
        FakeUsb fake;
        const std::string bus = name.substr(0, name.find('-'));
        const std::string chain = name.substr(name.find('-') + 1);
        if (!usb_.Has("/sys/devices/" + name)) {
            // Every device gets product 5100 and devnum 7; bus 1 with devnum 7 is the usbfs node
            // /dev/bus/usb/001/007 used by the bulk test.
            std::vector<const char*> attributes = {"idVendor", vendor, "idProduct", "5100"};
            if (serial) attributes.insert(attributes.end(), {"serial", serial});
            // The vector keeps pointers into bus and chain, which stay alive until Add returns.
            attributes.insert(attributes.end(), {"busnum", bus.c_str(), "devnum", "7", "devpath", chain.c_str()});
            fake.device = usb_.Add("usb", name, {}, attributes, {"DEVTYPE", "usb_device"});
        } else {
            fake.device = "/sys/devices/" + name;
        }
        // For vendor 066f this gives PRODUCT "066f/5100/100", and class "07" gives INTERFACE
        // "07/1/2".
        const std::string product = std::string(vendor) + "/5100/100";
        const std::string interfaceName = name + ":1." + std::to_string(std::stoi(interfaceNumber));
        const std::string interfaceValue = std::string(interfaceClass) + "/1/2";
        fake.interface = usb_.Add("usb", interfaceName, fake.device,
                                  {"bInterfaceClass", interfaceClass, "bInterfaceNumber", interfaceNumber},
                                  {"DEVTYPE", "usb_interface", "PRODUCT", product.c_str(), "INTERFACE",
                                   interfaceValue.c_str()});
        if (!node.empty()) {
            const std::string lp = "lp" + std::to_string(nextLp_++);
            usb_.Add("usbmisc", lp, fake.interface, {}, {"DEVNAME", node.c_str()});
        }
        return fake;
    }

    // Unplugs: the removal uevent of the interface, then the device tree loses it.
    void Unplug(const FakeUsb& fake) {
        // The remove uevent is taken by the event loop while the device tree still holds the
        // device, and only then is the device removed.
        umockdev_testbed_uevent(testbed_, fake.interface.c_str(), "remove");
        Drain();
        usb_.RemoveBelow(fake.device);  // children first
    }

    // Each device added sends its uevent, and a datagram socket queues only a few: the event
    // loop takes them as they come.
    static void Drain() { KD_PumpMessages(25); }

    // Lets the event loop take the uevents that were sent.
    static void Pump() { KD_PumpMessages(150); }

    std::unique_ptr<SimPrinter> StartPrinterBehindPty(std::unique_ptr<PtySerialBridge>* bridge) {
        // The bridge joins a pty to the simulator's TCP port and is handed back through the out
        // parameter. A bridge that fails to start is only an EXPECT failure, so the caller goes on
        // with it.
        auto sim = orvpw::test::StartSim(true);
        *bridge = std::make_unique<PtySerialBridge>("127.0.0.1", sim->Port());
        EXPECT_TRUE((*bridge)->Start()) << (*bridge)->LastError();
        return sim;
    }

    static std::string ListedSerial(uint32_t index, uint32_t flags = 0x100001u) {
        // The buffer starts as "unchanged". On failure the result is "(status N)" with the
        // controller's last status, so a failed expectation shows the code.
        char text[ORVPW_DEVICE_TEXT_SIZE] = "unchanged";
        uint32_t which = index;
        if (ListDevices(&which, text, flags) != 0) return "(status " + std::to_string(KDCtrl().LastStatus()) + ")";
        return text;
    }

    orvpw::test::UsbTree usb_{testbed_, 25};  // each add and removal drained as Drain() does
    // Numbers lp children within one test, starting at lp0.
    int nextLp_ = 0;
};

TEST_F(UsbPrinterTest, ListsOurPrintersWithSerialsAndLocations) {
    std::unique_ptr<PtySerialBridge> bridge;
    auto sim = StartPrinterBehindPty(&bridge);
    const std::string longSerial(110, '5');
    // Of these five devices, the other maker's printer and the one whose path is too long are not
    // listed, which leaves three.
    AddDevice("1-3", "066f", "12345678", "/dev/null");
    AddDevice("1-5", "04b8", "87654321", "");                 // another maker's printer
    AddDevice("1-6", "066f", nullptr, bridge->SlavePath());  // no USB serial: the printer is asked
    AddDevice("1-7", "066f", longSerial.c_str(), "");        // path beyond 128 characters
    AddDevice("2-4.2", "066f", "00009999", "");              // behind a hub, usblp not bound

    // 99 is overwritten; the export must write 3.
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
    // The location puts the bus and each port in one hex digit each: "1-3" gives 0x13, "1-6" gives
    // 0x16, and "2-4.2" gives 0x242.
    EXPECT_EQ(ctrl.m_UsbDevice.Listed(0).location, 0x13u);
    EXPECT_EQ(ctrl.m_UsbDevice.Listed(1).location, 0x16u);
    EXPECT_EQ(ctrl.m_UsbDevice.Listed(2).location, 0x242u);
    EXPECT_EQ(ctrl.m_UsbDevice.Listed(0).path, "\\\\?\\usb#vid_066f&pid_5100#12345678#1-3:1.0");

    char path[ORVPW_DEVICE_PATH_SIZE] = {};
    // "0000" gives the path of the 2-4.2 printer. "555" matches no listed printer, returns -1, and
    // empties the buffer.
    EXPECT_EQ(GetDevicePath("0000", path), 0);
    EXPECT_STREQ(path, "\\\\?\\usb#vid_066f&pid_5100#00009999#2-4.2:1.0");
    EXPECT_EQ(GetDevicePath("555", path), -1);
    EXPECT_STREQ(path, "");

    const std::string log = Log();
    EXPECT_NE(log.find("[USB] DevicePath is invalid. --> Other Device"), std::string::npos);
    // The expected length comes from the same InterfacePath function that builds the path, so the
    // checked message follows its format.
    const size_t tooLong = orvpw::transport::InterfacePath(0x066F, 0x5100, longSerial, "1-7:1.0").size();
    EXPECT_GT(tooLong, 128u);
    EXPECT_NE(log.find("name is too long for the buffer passed in. The buffer must be " + std::to_string(tooLong) +
                       " bytes long."),
              std::string::npos);
    EXPECT_NE(log.find("[USB] Serial Read Start"), std::string::npos);
    EXPECT_NE(log.find("[USB] Device SerialNumber --> = SIM00000"), std::string::npos);
}

TEST_F(UsbPrinterTest, TheScannerAndReaderInterfacesListAsTheirOwnPortTypes) {
    // Three interfaces on one device 1-3, each with its own class and number. Each port type lists
    // exactly one of them, with its own serial query and interface number.
    AddDevice("1-3", "066f", "12345678", "");
    AddDevice("1-3", "066f", "12345678", "", "06", "01");
    AddDevice("1-3", "066f", "12345678", "", "0b", "02");
    struct Case {
        int portType;
        uint32_t serialQuery;
        const char* serial;
        int interfaceNumber;
    } cases[] = {{64, 0x400001u, "USBSCAN01", 1}, {32, 0x200001u, "PCS01", 2}, {16, 0x100001u, "12345678", 0}};
    for (const Case& c : cases) {
        uint32_t count = 0;
        ASSERT_EQ(GetConnectedDevices(c.portType, &count), 0) << c.portType;
        EXPECT_EQ(count, 1u) << c.portType;
        EXPECT_EQ(ListedSerial(0, c.serialQuery), c.serial);
        EXPECT_EQ(KDCtrl().m_UsbDevice.Listed(0).interfaceNumber, c.interfaceNumber);
    }
    // The log names the reader's device as PCSC01, while the serial query returns PCS01.
    EXPECT_NE(Log().find("[USB] [0] - PCSC01"), std::string::npos);
}

TEST_F(UsbPrinterTest, AtMostTenPrintersAreListed) {
    for (int i = 1; i <= 11; ++i) {
        // i below 10 gets a padding 0: i = 3 gives "10000003" and i = 11 gives "10000011", so each
        // serial has eight characters.
        const std::string serial = "100000" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        AddDevice("3-" + std::to_string(i), "066f", serial.c_str(), "");
    }
    uint32_t count = 0;
    ASSERT_EQ(GetConnectedDevices(16, &count), 0);
    // Eleven printers are present, but the count stops at 10.
    EXPECT_EQ(count, 10u);
}

TEST_F(UsbPrinterTest, EveryExportWorksOverTheUsblpNode) {
    std::unique_ptr<PtySerialBridge> bridge;
    auto sim = StartPrinterBehindPty(&bridge);
    AddDevice("1-3", "066f", "12345678", bridge->SlavePath());

    // The exports take a non-const char*, hence the const_cast on the literal.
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
    // After an open through the usblp node, m_LocationId reads 256.
    EXPECT_EQ(KDCtrl().m_LocationId, 256u);
    // A serial number no listed printer has opens nothing.
    EXPECT_EQ(OpenDeviceEx(const_cast<char*>("99999999"), 0x100100u), -1);
}

TEST_F(UsbPrinterTest, WithoutUsblpTheBulkEndpointsCarryEveryExport) {
    auto sim = orvpw::test::StartSim(true);
    // The usbfs printer answers on bus 1 device 7, the same pair AddDevice gives 1-3. Its socket
    // goes to the simulator's own port, not through a pty.
    UsbfsPrinter usbfs(testbed_, "/dev/bus/usb/001/007", sim->Port());
    ASSERT_TRUE(usbfs.Ready()) << usbfs.Problem();
    // What libusb reads of the device: its usbfs node, speed, configuration and the raw
    // descriptors (one printer-class interface with bulk OUT 01h and bulk IN 82h).
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_,
                                                 "P: /devices/1-3\n"
                                                 "N: bus/usb/001/007\n"
                                                 "E: SUBSYSTEM=usb\n"
                                                 "E: DEVTYPE=usb_device\n"
                                                 "E: DEVNAME=/dev/bus/usb/001/007\n"
                                                 "A: busnum=1\\n\n"
                                                 "A: devnum=7\\n\n"
                                                 "A: devpath=3\\n\n"
                                                 "A: idVendor=066f\\n\n"
                                                 "A: idProduct=5100\\n\n"
                                                 "A: serial=12345678\\n\n"
                                                 "A: speed=480\\n\n"
                                                 "A: bConfigurationValue=1\\n\n"
                                                 "H: descriptors=12010002000000406F06005100010102030109022000010100C032"
                                                 "0904000002070102000705010200020007058202000200\n",
                                                 &error))
        << (error ? error->message : "");
    // The device umockdev built from the string is given to usb_ and its uevent is drained.
    // AddDevice is then called with no node, so no usblp node is bound and the open has to claim
    // the interface and use the bulk endpoints.
    usb_.Adopt("/sys/devices/1-3");
    Drain();
    AddDevice("1-3", "066f", "12345678", "");

    ASSERT_EQ(OpenDeviceEx(const_cast<char*>("12345678"), 0x100100u), 0) << KDCtrl().LastStatus() << "\n" << Log();
    EXPECT_TRUE(usbfs.Claimed());
    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    int type = 0, model = 0;
    EXPECT_EQ(Get_PrinterInfoEx(version, &type, &model), 0);
    EXPECT_STREQ(version, "00000407");
    EXPECT_EQ(Card_Insert(), 0);
    EXPECT_EQ(Card_Eject(0), 0);
    EXPECT_GT(usbfs.BytesOut(), 0u);

    // A read the printer does not answer times out and takes its transfer back; the next
    // exchange gets its own answer.
    uint8_t buffer[1024];
    int received = -1;
    const auto start = std::chrono::steady_clock::now();
    // The 200 ms read returns 1004 with no bytes, well within 3 s. The IN URB it left pending is
    // discarded exactly once.
    EXPECT_EQ(KDCtrl().m_UsbDevice.Read(buffer, sizeof buffer, 200, &received), 1004);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(usbfs.Discarded(), 1);
    char st0 = 0, st1 = 0;
    // A status exchange right after the time-out still gets its answer, so the discarded transfer
    // did not leave a stale reply.
    EXPECT_EQ(Get_Status(&st0, &st1), 0);
    EXPECT_EQ(st0, '0');
    CloseDevice(0);
}

TEST_F(UsbPrinterTest, APrinterThatLeftBetweenListingAndOpenIsNotFound) {
    std::unique_ptr<PtySerialBridge> bridge;
    auto sim = StartPrinterBehindPty(&bridge);
    const FakeUsb printer = AddDevice("1-3", "066f", "12345678", bridge->SlavePath());
    uint32_t count = 0;
    ASSERT_EQ(GetConnectedDevices(16, &count), 0);
    ASSERT_EQ(count, 1u);
    // The printer is listed and then unplugged, so the open by USBPRINT01 must fail with a
    // transport error within 5 s and log that the printer is gone.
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
    // Either a transport error or a time-out is accepted, depending on whether the unplug or the
    // wait ends the read first.
    EXPECT_TRUE(KD_IsTransportError(status) || status == ERR_KD_USB_TIME_OUT) << status;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // m_DevRemoveTime is atomic; the value read before the USB unplug must change once the remove
    // uevent is handled.
    const uint32_t removedBefore = KDCtrl().m_DevRemoveTime;
    Unplug(printer);
    Pump();
    EXPECT_FALSE(KDCtrl().CP_IsOpen());
    EXPECT_NE(KDCtrl().m_DevRemoveTime.load(), removedBefore);
    EXPECT_NE(Log().find("[.]KD_DeviceChange - Disconnect = [0]"), std::string::npos);
    // The disconnect closes the port but keeps the USB port type, so the next export looks for a
    // USB printer again.
    EXPECT_EQ(KDCtrl().m_PortType, KD_PORT_US2);

    // Plugged in again (usblp gives it another node): the next export opens it.
    bridge->Stop();
    PtySerialBridge again("127.0.0.1", sim->Port());
    ASSERT_TRUE(again.Start());
    // The new bridge has a new pty path, and AddDevice binds it under the next lp name. The
    // explicit add uevent is what the event loop reports as a connect.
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

    // The same serial appears at 2-1.4, and the next export finds it there by serial, logging
    // where the printer moved to.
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

    // The removals of another listed printer (1-4) and of another maker's device (1-5) each get
    // their own log line, and neither closes the open port.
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
