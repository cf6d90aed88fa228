// The scanner on the USB scanner interface (port type 64) against a fake device tree
// (umockdev): one printer with a printer interface and a still-image interface, each with a
// device node that is a pty bridged to a simulator (the printer, and the scanner that sees the
// card the printer printed). The raw image follows the image-ready answer on the same pipe.
// Runs under umockdev-wrapper (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/controller.h"
#include "orvpw.h"
#include "platform/event_loop.h"
#include "print/image/cx_image.h"
#include "scanner/scan_compare.h"
#include "scanner/scan_link.h"
#include "scanner/scan_request.h"
#include "sim/pty_serial.h"
#include "sim/scanner_model.h"
#include "sim/scanner_server.h"
#include "sim/sim_printer.h"
#include "support/sim_controller.h"
#include "support/test_support.h"
#include "support/usb_tree.h"

namespace orvpw::test {
namespace {

using orvpw::sim::PtySerialBridge;
using orvpw::sim::SimScanner;

constexpr const char* kPrinterSerial = "12345678";

// A picture as RGB rows from the top.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
};

Rgb LoadRgb(const std::string& path, int format) {
    Rgb picture;
    orvpw::img::CxImage image;
    if (!image.Load(path, format)) return picture;
    picture.width = image.GetWidth();
    picture.height = image.GetHeight();
    picture.bytes.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    for (int row = 0; row < picture.height; ++row)
        for (int x = 0; x < picture.width; ++x) {
            const CxRgbQuad q = image.GetPixelColor(x, picture.height - 1 - row);
            uint8_t* d = &picture.bytes[(static_cast<size_t>(row) * picture.width + x) * 3];
            d[0] = q.red;
            d[1] = q.green;
            d[2] = q.blue;
        }
    return picture;
}

class UsbScannerTest : public orvpw::test::UsbTreeTest, protected FolderWithLog {
protected:
    void SetUp() override {
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run this test under umockdev-wrapper";
        LogEverythingTo(logFile_);
        ShortenRetryWaits();
        CKDCtrl& ctrl = KDCtrl();
        ctrl.KD_PrinterClose();
        ctrl.m_PortType = KD_PORT_ALL;
        ctrl.m_bFirstOpen = 0;
        ctrl.m_OpenType = 1;
        ctrl.m_RetryTimes = 1;
        ctrl.m_UsbDevice.SetRetryTimes(1);
        ctrl.KD_BeginMsgWindow();

        // The printer, and the scanner beside it that sees the card the printer printed last.
        printer_ = StartSim(true);
        scanner_.SetCardSource([printer = printer_.get()] {
            const sim::PrinterState state = printer->State();
            const sim::CardPicture& current = state.print_job.card;
            return current.sides[0].Any() || current.sides[1].Any() ? current : state.print_job.last_card;
        });
        // No bit mode here: the frame follows the ready answer on the same pipe, once the
        // host has taken that answer (an answer ends at its EOT only as the last byte read, so
        // a frame hard on its heels would run into it).
        Knobs([](SimScanner::Knobs& k) {
            k.busy_polls = 2;
            k.frame_after_ready_ms = 250;
        });
        std::string error;
        ASSERT_TRUE(server_.Start("127.0.0.1", 0, &error)) << error;
        printerPty_ = std::make_unique<PtySerialBridge>("127.0.0.1", printer_->Port());
        scannerPty_ = std::make_unique<PtySerialBridge>("127.0.0.1", server_.Port());
        ASSERT_TRUE(printerPty_->Start()) << printerPty_->LastError();
        ASSERT_TRUE(scannerPty_->Start()) << scannerPty_->LastError();
        AddPrinterWithScanner("1-3", printerPty_->SlavePath(), scannerPty_->SlavePath());
        scanner::Waits() = {.limitMs = 30000, .pollMs = 5, .stallMs = 2000};
    }

    void TearDown() override {
        CloseDevice(0);
        CKDCtrl& ctrl = KDCtrl();
        ctrl.m_PortType = KD_PORT_ALL;
        SetKdclType(0);
        usb_.RemoveAll();
        scanner::Waits() = {};
        scannerPty_.reset();
        printerPty_.reset();
        server_.Stop();
        KD_SetLogPathFile(nullptr);
    }

    // USB device `name` of ours with a printer interface (class 07) and a still-image
    // interface (class 06), each with a device node standing for it.
    void AddPrinterWithScanner(const std::string& name, const std::string& printerNode,
                               const std::string& scannerNode) {
        const std::string bus = name.substr(0, name.find('-'));
        const std::string chain = name.substr(name.find('-') + 1);
        const std::string devicePath = usb_.Add("usb", name, {},
                                                {"idVendor", "066f", "idProduct", "5100", "serial", kPrinterSerial,
                                                 "busnum", bus.c_str(), "devnum", "7", "devpath", chain.c_str()},
                                                {"DEVTYPE", "usb_device"});
        const struct {
            const char* interfaceClass;
            const char* number;
            const std::string& node;
        } interfaces[] = {{"07", "00", printerNode}, {"06", "01", scannerNode}};
        for (const auto& itf : interfaces) {
            const std::string interfaceName = name + ":1." + std::to_string(std::stoi(itf.number));
            const std::string interfaceValue = std::string(itf.interfaceClass) + "/1/1";
            const std::string interfacePath =
                usb_.Add("usb", interfaceName, devicePath,
                         {"bInterfaceClass", itf.interfaceClass, "bInterfaceNumber", itf.number},
                         {"DEVTYPE", "usb_interface", "PRODUCT", "066f/5100/100", "INTERFACE", interfaceValue.c_str()});
            const std::string misc = std::string("node") + itf.number;
            usb_.Add("usbmisc", misc, interfacePath, {}, {"DEVNAME", itf.node.c_str()});
        }
    }

    template <class Change>
    void Knobs(Change change) {
        std::lock_guard lock(scanner_.mutex);
        change(scanner_.knobs);
    }
    bool Sent(const std::string& text) {
        std::lock_guard lock(scanner_.mutex);
        for (const std::string& c : scanner_.commands)
            if (c == text) return true;
        return false;
    }

    // The scanner's port as an application reaches it: the port type, then the older
    // command set the scanner speaks.
    static void UseUsbScanner() {
        ASSERT_EQ(SetConnectPort(KD_PORT_USC), 0);
        ASSERT_EQ(SetKdclType(0), 0);
    }

    ORVPW_SCAN_INFO Request(int format, int side) {
        ORVPW_SCAN_INFO info{};
        info.scan_side = side;
        info.data_type = 8;
        info.data_type2 = 24;
        info.ImageFormat = format;
        std::snprintf(info.FrontFile, sizeof info.FrontFile, "%s", folder_.File("front").c_str());
        std::snprintf(info.Rear_File, sizeof info.Rear_File, "%s", folder_.File("rear").c_str());
        return info;
    }

    UsbTree usb_{testbed_, 25};
    std::unique_ptr<sim::SimPrinter> printer_;
    SimScanner scanner_;
    sim::ScannerServer server_{scanner_};
    std::unique_ptr<PtySerialBridge> printerPty_;
    std::unique_ptr<PtySerialBridge> scannerPty_;
};

TEST_F(UsbScannerTest, APrintedCardScannedBackThroughTheScannerInterfaceMatchesItsDesign) {
    // Print the sample card's front on the printer interface (port type 16).
    const std::string sample = ORVPW_SAMPLES "/card_front.png";
    ASSERT_EQ(OpenDeviceEx(const_cast<char*>(kPrinterSerial), 0x100100u), 0) << KDCtrl().LastStatus();
    ASSERT_EQ(KDCtrl().m_PortType, KD_PORT_US2);
    SetColorAdjust(0);  // the card as designed: no colour management on the way
    ASSERT_EQ(Image_Buffer_Clear(10), 0);
    ASSERT_EQ(Image_Send(0, 0, sample.c_str(), 'c', '0', 0, 0), 0) << KDCtrl().LastStatus();
    ASSERT_EQ(Image_PrintEx(0, 1), 0) << KDCtrl().LastStatus();
    ASSERT_EQ(Card_Eject(0), 0);
    Image_Buffer_Clear(10);

    // Scan it on the still-image interface (port type 64).
    UseUsbScanner();
    uint32_t count = 0;
    ASSERT_EQ(GetConnectedDevices(KD_PORT_USC, &count), 0);
    EXPECT_EQ(count, 1u);
    ORVPW_SCAN_INFO info = Request(KD_IMAGE_TYPE_PNG, 0);
    ASSERT_EQ(ScanStartEx(&info), 0) << KDCtrl().LastStatus();
    EXPECT_EQ(static_cast<size_t>(info.nRawSize), scanner::kRawBufferSize);
    EXPECT_TRUE(Sent("%S 0 8 0"));
    EXPECT_FALSE(Sent("%I")) << "a scan that finished needs no stop";
    EXPECT_EQ(KDCtrl().m_PortType, KD_PORT_USC);
    EXPECT_EQ(KDCtrl().m_UsbDevice.Listed(0).interfaceNumber, 1) << "the still-image interface";

    const Rgb design = LoadRgb(sample, KD_IMAGE_TYPE_PNG);
    const Rgb scanned = LoadRgb(folder_.File("front"), KD_IMAGE_TYPE_PNG);
    ASSERT_GT(design.width, 0);
    ASSERT_GT(scanned.width, 0);
    const BlockDifference d = CompareBlocks(design.bytes.data(), design.width, design.height, scanned.bytes.data(),
                                            scanned.width, scanned.height);
    std::printf("printed and scanned (port 64) sample card front %dx%d: block-mean difference %.2f (worst block %.1f)\n",
                scanned.width, scanned.height, d.mean, d.worst);
    EXPECT_LT(d.mean, 3.0);
    EXPECT_LT(d.worst, 20.0);

    const std::string log = Log();
    EXPECT_NE(log.find("CP_SetBitMode (FFh, 40h) (Synchronous) - do not apply on port type 64"), std::string::npos);
    EXPECT_NE(log.find("[SCAN] Read - total 16386048 of 16386048 bytes"), std::string::npos);
}

// A frame that ends early stays a short read (97) whatever the scanner says after it, and
// the scan is stopped; the next scan on the same open port reads a whole frame.
TEST_F(UsbScannerTest, AShortImageStaysShortAndTheNextScanIsWhole) {
    UseUsbScanner();
    Knobs([](SimScanner::Knobs& k) { k.short_by = 100000; });
    ORVPW_SCAN_INFO info = Request(8, 2);
    EXPECT_EQ(ScanStartEx(&info), -1);
    EXPECT_EQ(KDCtrl().LastStatus(), 97);
    EXPECT_EQ(static_cast<size_t>(info.nRawSize), scanner::kRawBufferSize - 100000);
    EXPECT_TRUE(WaitFor([&] { return Sent("%I"); }, 500));
    EXPECT_EQ(std::filesystem::file_size(folder_.File("front")), scanner::kRawBufferSize - 100000)
        << "raw bytes asked for are kept";

    Knobs([](SimScanner::Knobs& k) { k.short_by = 0; });
    info = Request(0, 2);
    EXPECT_EQ(ScanStartEx(&info), 0) << KDCtrl().LastStatus();
    EXPECT_EQ(static_cast<size_t>(info.nRawSize), scanner::kRawBufferSize);
}

// The way the orvpw tool reaches scanner N: the open's name picks the scanner (the open's
// identify commands are refused by the scanner and end nothing), then the older command set.
TEST_F(UsbScannerTest, OpenedByItsNameTheScannerScans) {
    KDCtrl().m_bFirstOpen = 1;
    ASSERT_EQ(OpenDevice(const_cast<char*>("USBSCAN01"), 0), 0) << KDCtrl().LastStatus();
    EXPECT_EQ(KDCtrl().m_PortType, KD_PORT_USC);
    ORVPW_SCAN_INFO info = Request(0, 2);
    EXPECT_EQ(ScanStartEx(&info), -1) << "the newer command set has no scanner commands";
    EXPECT_EQ(KDCtrl().LastStatus(), ERR_KD_COMMAND_ERROR);
    ASSERT_EQ(SetKdclType(0), 0);
    EXPECT_EQ(ScanStartEx(&info), 0) << KDCtrl().LastStatus();
    EXPECT_EQ(static_cast<size_t>(info.nRawSize), scanner::kRawBufferSize);
    EXPECT_FALSE(OpenDevice(const_cast<char*>("USBSCAN02"), 0) == 0) << "one scanner is attached";
}

}  // namespace
}  // namespace orvpw::test
