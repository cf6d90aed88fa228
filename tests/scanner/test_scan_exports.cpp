// The scanner exports through the FTDI transport and the D2XX test library against the
// simulated scanner: command texts and parameter bytes, status characters, calibration
// polling, shading, every ending of a scan, every output mode and the card that comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/controller.h"
#include "orvpw.h"
#include "print/image/cx_image.h"
#include "scanner/scan_compare.h"
#include "scanner/scan_link.h"
#include "scanner/scan_request.h"
#include "sim/scanner_model.h"
#include "sim/scanner_server.h"
#include "support/sim_controller.h"
#include "support/test_support.h"


// The whole scan's limit in these tests: a 16 MB frame crosses the test link in well under a
// second, but the sanitizer build takes several, and the limit must not fire before the
// stall or the short read a case is about. (The simulated scanner answers 'b' while it
// renders a frame, so a slow render only lengthens the wait within this limit.)
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kScanLimitMs = 30000;
#else
constexpr uint32_t kScanLimitMs = 3000;
#endif
// A scanner that never finishes ends at the limit: a shorter one serves that case.
constexpr uint32_t kNeverFinishesLimitMs = 1000;
namespace orvpw::test {
namespace {

using orvpw::sim::SimScanner;

// Folder of the D2XX test library; SetUp points the device search at its "full" subfolder.
const std::string kSimDir = ORVPW_D2XX_SIM_DIR;

// Each export leaves its result code in the controller, and the tests read it right after the call
// they check.
int LastCode() { return KDCtrl().LastStatus(); }

// Each test gets its own folder and log, a simulated scanner served on the loopback address, and a
// control file that leads the D2XX test library to that server.
class ScanExportsTest : public ::testing::Test, protected orvpw::test::FolderWithLog {
protected:
    // The order matters: the server must be listening before its port can be written into the
    // control file, and the control file and the environment variable must exist before the
    // controller loads the library.
    void SetUp() override {
        orvpw::test::LogEverythingTo(logFile_);
        std::string error;
        // Port 0 lets the server take any free port; Port() below reads the one it took.
        ASSERT_TRUE(server_.Start(orvpw::test::LoopbackForThisTest(), 0, &error)) << error;
        {
            std::ofstream out(control_, std::ios::trunc);
            // The description in this line is the one SetDescription sets below, and the line ends
            // with the server's address and port.
            out << "device SC000001|CARD SCANNER A|0x1130|0x0403C76A|5|" << orvpw::test::LoopbackForThisTest() << ":"
                << server_.Port() << "|scanner\n";
        }
        ::setenv("ORVPW_D2XX_SIM", control_.c_str(), 1);
        CKDCtrl& ctrl = KDCtrl();
        // A port left open by an earlier test is closed before the library is unloaded.
        ctrl.KD_PrinterClose();
        CKDFtdiDevice& ftdi = ctrl.m_FtdiDevice;
        // Unloading makes the next open load the library again from m_Search, which now reads the
        // new control file.
        ftdi.Unload();
        ftdi.m_Search = {kSimDir + "/full", false};
        ftdi.m_Waits = {1, 1, 1, 1, 1};
        ftdi.SetDescription("CARD SCANNER A");
        ftdi.SetDeviceType(KD_PORT_SCN);
        ftdi.SetDeviceName("");
        ftdi.m_LocationId = 0;
        ctrl.m_PortType = KD_PORT_SCN;
        ctrl.m_NewKDCL = 0;
        ctrl.m_bFirstOpen = 0;
        ctrl.m_RetryTimes = 2;
        ctrl.m_OpenType = 1;
        orvpw::test::ShortenRetryWaits();
        // A stall is judged at 300 ms and polls come every 5 ms. The whole-scan limit is the
        // build's kScanLimitMs, which EveryEndingOfAScan changes per case.
        scanner::Waits() = {.limitMs = kScanLimitMs, .pollMs = 5, .stallMs = 300};
        // Every test starts with two busy polls; EveryEndingOfAScan resets all knobs and sets this
        // again.
        Knobs([](SimScanner::Knobs& k) { k.busy_polls = 2; });
    }
    // Tear down in the reverse order: close the port and unload the library, then stop the server.
    // The scan waits and the log path go back to their defaults, so a later test starts from
    // scratch.
    void TearDown() override {
        CKDCtrl& ctrl = KDCtrl();
        ctrl.KD_PrinterClose();
        ctrl.m_FtdiDevice.Unload();
        ctrl.m_PortType = KD_PORT_ALL;
        server_.Stop();
        scanner::Waits() = {};
        KD_SetLogPathFile(nullptr);
    }

    // The scanner's thread reads its knobs: change them under its lock.
    template <class Change>
    void Knobs(Change change) {
        // Taken under the same lock the scanner's thread holds, so no change is seen half done.
        std::lock_guard lock(scanner_.mutex);
        change(scanner_.knobs);
    }
    std::vector<std::string> Commands() {
        std::lock_guard lock(scanner_.mutex);
        // A copy is returned, so callers can walk it without holding the lock while the scanner
        // keeps recording.
        return scanner_.commands;
    }
    void ForgetCommands() {
        std::lock_guard lock(scanner_.mutex);
        scanner_.commands.clear();
    }
    int Count(const std::string& text) {
        int n = 0;
        // The comparison adds 1 for each exact match and 0 otherwise.
        for (const std::string& c : Commands()) n += c == text;
        return n;
    }
    bool Sent(const std::string& text) { return Count(text) > 0; }
    // The stop command has no answer: the scanner takes it a moment later.
    bool SentSoon(const std::string& text) {
        // Up to 40 checks 5 ms apart, about 200 ms, then a last check decides.
        for (int i = 0; i < 40 && !Sent(text); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Sent(text);
    }

    // Side 2 asks for both sides (OutputModes checks that both files appear for it). Both file
    // names lie in the test's folder.
    ORVPW_SCAN_INFO Request(int format, int side = 2) {
        ORVPW_SCAN_INFO info{};
        info.scan_side = side;
        info.data_type = 8;
        info.data_type2 = 24;
        info.ImageFormat = format;
        // snprintf cuts the path to the field and always terminates it.
        std::snprintf(info.FrontFile, sizeof info.FrontFile, "%s", folder_.File("front").c_str());
        std::snprintf(info.Rear_File, sizeof info.Rear_File, "%s", folder_.File("rear").c_str());
        return info;  // scan size 0 x 0: the scanner's parameters are read
    }

    // Declared before server_, which is built with a reference to it. control_ uses folder_ from
    // the base class, which is built first.
    SimScanner scanner_;
    sim::ScannerServer server_{scanner_};
    std::string control_ = folder_.File("d2xx.txt");
};

// The parameter block and the shading data are written and read back through the exports. Then the
// recorded command texts are checked in the order they were sent.
TEST_F(ScanExportsTest, CommandTextsParameterBlockAndShading) {
    const uint8_t block[10] = {2, 1, 16, 200, 5, 6, 0x01, 0xAE, 0x01, 0x0E};
    // The export takes a non-const pointer; the block is only read.
    ASSERT_EQ(ScanPutParameters('1', const_cast<uint8_t*>(block), 10), 0);
    uint8_t data[ORVPW_SCAN_DATA_SIZE];
    int length = -1;
    ASSERT_EQ(ScanGetParameters('1', data, &length), 0);
    // The block reads back as 12 bytes, though 10 were written, so only the first 10 are compared.
    ASSERT_EQ(length, 12);
    EXPECT_EQ(std::memcmp(data, block, 10), 0);

    std::vector<uint8_t> shading(300);
    // i * 7 wraps modulo 256, so every byte value can appear.
    for (size_t i = 0; i < shading.size(); ++i) shading[i] = static_cast<uint8_t>(i * 7);
    shading[17] = 0x0D;  // a CR inside the data ends nothing
    ASSERT_EQ(ScanWriteShading('2', shading.data(), static_cast<int>(shading.size())), 0);
    ASSERT_EQ(ScanReadShading('2', data, &length), 0);
    ASSERT_EQ(length, 300);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 300), shading);

    char st0 = 0, st1 = 0;
    ASSERT_EQ(ScanStatus(&st0, &st1), 0);
    EXPECT_EQ(st0, '[');
    EXPECT_EQ(st1, '0');
    EXPECT_EQ(ScanExtended(), 0);
    EXPECT_EQ(ScanInitialize(), 0);
    EXPECT_EQ(ScanStop(0), 0) << "reports the last status";
    EXPECT_TRUE(SentSoon("%I"));
    // The exact texts, trailing spaces included: "%P 1 " and "%W 2 300 " end in a space, while "%G
    // 1" and "%R 2" do not.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"%P 1 ", "%G 1", "%W 2 300 ", "%R 2", "S", "%E", "%I"}));
    // The status characters are logged in hex: '[' is 5Bh and '0' is 30h.
    EXPECT_NE(Log().find("[E]ScanStatus - OK, KD_ScanStatus : KD_GetLastStatusCd = [0], st0 = [5Bh], st1 = [30h]"),
              std::string::npos);
}

TEST_F(ScanExportsTest, CalibrationPollsUntilTheScannerIsDone) {
    Knobs([](SimScanner::Knobs& k) { k.calibration_polls = 4; });
    ASSERT_EQ(ScanCalibration('1', '2'), 0);
    {
        std::lock_guard lock(scanner_.mutex);
        // The scanner records the two calibration arguments joined by a space.
        EXPECT_EQ(scanner_.last_calibration, "1 2");
    }
    EXPECT_EQ(Count("S"), 5) << "four busy answers, then done";
}

// Every refusal must come before the scanner sees any command, and each sets code 21.
TEST_F(ScanExportsTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        void (*change)(ORVPW_SCAN_INFO&);
    } cases[] = {
        {"side 3", [](ORVPW_SCAN_INFO& i) { i.scan_side = 3; }},
        {"type 24 in the start command", [](ORVPW_SCAN_INFO& i) { i.data_type = 24; }},
        {"resolution 500", [](ORVPW_SCAN_INFO& i) { i.resolution = 500, i.scan_width = i.scan_height = 100; }},
        {"brightness 9", [](ORVPW_SCAN_INFO& i) { i.brightness = 9, i.scan_width = i.scan_height = 100; }},
        {"scan width 70000", [](ORVPW_SCAN_INFO& i) { i.scan_width = 70000, i.scan_height = 100; }},
        {"threshold 300", [](ORVPW_SCAN_INFO& i) { i.threshold = 300, i.scan_width = i.scan_height = 100; }},
        {"image format GIF", [](ORVPW_SCAN_INFO& i) { i.ImageFormat = 2; }},
    };
    for (const Case& c : cases) {
        ORVPW_SCAN_INFO info = Request(4);
        // 600 is a valid resolution, so each case fails only for its own change. The cases that
        // test resolution, brightness or threshold also set a nonzero scan size, because with 0 x
        // 0 the scanner's own parameters are read instead of these.
        info.resolution = 600;
        c.change(info);
        EXPECT_EQ(ScanStartEx(&info), -1) << c.what;
        EXPECT_EQ(LastCode(), 21) << c.what;
    }
    // The older start export refuses side 3 and start type 24 as ScanStartEx does.
    EXPECT_EQ(ScanStart(3, 8, 0), -1);
    EXPECT_EQ(ScanStart(0, 24, 0), -1);
    EXPECT_EQ(ScanStartEx(nullptr), -1);
    uint8_t data[16];
    int length = 0;
    char st = 0;
    EXPECT_EQ(ScanGetParameters('1', nullptr, &length), -1);
    EXPECT_EQ(ScanReadShading('1', data, nullptr), -1);
    EXPECT_EQ(ScanPutParameters('1', nullptr, 10), -1);
    EXPECT_EQ(ScanWriteShading('1', data, -1), -1);
    EXPECT_EQ(ScanWriteShading('1', data, ORVPW_SCAN_DATA_SIZE + 1), -1);
    EXPECT_EQ(ScanStatus(&st, nullptr), -1);
    EXPECT_EQ(LastCode(), 21);
    // The streamed message runs only when the check fails, so front() is reached only when the
    // list is not empty.
    EXPECT_TRUE(Commands().empty()) << Commands().front();
}

TEST_F(ScanExportsTest, ParameterBlockOutsideTheTablesStartsNoScan) {
    {
        std::lock_guard lock(scanner_.mutex);
        // Byte 0 is the resolution code, the same place EncodeParameterBlock puts it.
        scanner_.parameters['1'] = {9, 0, 0, 240, 0, 0, 1, 0xAE, 1, 0x0E, 0, 0};  // resolution code 9
    }
    ORVPW_SCAN_INFO info = Request(0);
    EXPECT_EQ(ScanStartEx(&info), -1);
    // A read block outside the tables gives code 5, not the 21 of refused arguments.
    EXPECT_EQ(LastCode(), 5);
    {
        std::lock_guard lock(scanner_.mutex);
        scanner_.parameters['1'] = {0, 0, 0, 240, 0, 0, 1, 0xAE, 1, 0x0E};  // 10 bytes: short
    }
    EXPECT_EQ(ScanStartEx(&info), -1);
    // Neither block, the one with the bad code or the short one, led to the start command.
    EXPECT_EQ(Count("%S 2 8 0"), 0);
}

// Each case starts from the default knobs plus two busy polls, with an empty command log, its own
// limit and no front file. Format 8 writes the raw bytes to FrontFile, so rawKept shows whether
// the raw data was saved.
TEST_F(ScanExportsTest, EveryEndingOfAScan) {
    struct Case {
        const char* what;
        void (*knobs)(SimScanner::Knobs&);
        int status;
        bool stopSent;
        bool rawKept;  // with raw output asked for: the raw file is written
        // Only the never-finishing case sets its own limit; all others keep the build's.
        uint32_t limitMs = kScanLimitMs;
    } cases[] = {
        {"finished '`'", [](SimScanner::Knobs&) {}, 0, false, true},
        {"finished '['", [](SimScanner::Knobs& k) { k.finished_char = '['; }, 0, true, true},
        {"error '\\' before data", [](SimScanner::Knobs& k) { k.error_char = '\\'; }, '\\', true, false},
        {"error 'a' before data", [](SimScanner::Knobs& k) { k.error_char = 'a'; }, 'a', true, false},
        {"error '\\' after a full frame", [](SimScanner::Knobs& k) { k.error_after_frame = '\\'; }, '\\', true, true},
        {"short read, then '`'", [](SimScanner::Knobs& k) { k.short_by = 4096; }, 97, true, true},
        {"stall", [](SimScanner::Knobs& k) { k.stall_after = 5000000; }, 97, true, true},
        {"never finishes", [](SimScanner::Knobs& k) { k.never_finishes = true; }, 4, true, false, kNeverFinishesLimitMs},
    };
    for (const Case& c : cases) {
        // Captured by reference, which is enough because Knobs runs the change before returning.
        Knobs([&c](SimScanner::Knobs& k) {
            k = SimScanner::Knobs{};
            k.busy_polls = 2;
            c.knobs(k);
        });
        ForgetCommands();
        scanner::Waits().limitMs = c.limitMs;
        std::filesystem::remove(folder_.File("front"));
        ORVPW_SCAN_INFO info = Request(8);
        const int result = ScanStartEx(&info);
        // The export returns 0 only for a status of 0, and -1 for every other ending.
        EXPECT_EQ(result, c.status == 0 ? 0 : -1) << c.what;
        EXPECT_EQ(LastCode(), c.status) << c.what;
        // GetScanStatus reports the same code the controller keeps.
        EXPECT_EQ(GetScanStatus(), c.status) << c.what;
        // Only the plain '`' finish goes without the stop command.
        EXPECT_EQ(SentSoon("%I"), c.stopSent) << c.what;
        EXPECT_EQ(std::filesystem::exists(folder_.File("front")), c.rawKept) << c.what;
        EXPECT_TRUE(Sent("%S 2 8 0")) << c.what;
        // Even a stalled or short scan never reports more bytes than the raw buffer holds.
        EXPECT_LE(static_cast<size_t>(info.nRawSize), scanner::kRawBufferSize) << c.what;
    }
}

// The frame arrives whole and only then comes error 'a'. Neither side's picture may be written.
TEST_F(ScanExportsTest, AFailedScanSavesNoPictures) {
    Knobs([](SimScanner::Knobs& k) { k.error_after_frame = 'a'; });
    ORVPW_SCAN_INFO info = Request(4);
    EXPECT_EQ(ScanStartEx(&info), -1);
    EXPECT_EQ(LastCode(), 'a');
    EXPECT_EQ(static_cast<size_t>(info.nRawSize), scanner::kRawBufferSize) << "the frame arrived whole";
    EXPECT_FALSE(std::filesystem::exists(folder_.File("front")));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("rear")));
}

// Format 0 saves nothing and copies each side's raw bytes into the caller's buffers. Format 8
// writes the whole raw buffer to FrontFile. The cases then save pictures.
TEST_F(ScanExportsTest, OutputModes) {
    // Not saved, with the raw sides into the caller's buffers.
    std::vector<uint8_t> front(ORVPW_SCAN_RAW_SIDE_SIZE, 0xEE), rear(ORVPW_SCAN_RAW_SIDE_SIZE, 0xEE);
    ORVPW_SCAN_INFO info = Request(0);
    info.pRawFront = front.data();
    info.pRawRear = rear.data();
    ASSERT_EQ(ScanStartEx(&info), 0);
    EXPECT_EQ(static_cast<size_t>(info.nRawSize), scanner::kRawBufferSize);
    EXPECT_EQ(info.image_width, 2031) << "from the scanner's scan size";
    EXPECT_EQ(info.image_height, 1275);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("front")));
    EXPECT_NE(front[0], 0xEE);
    // The byte just past one side's bytes is still the 0xEE fill, so each buffer got one side
    // only.
    EXPECT_EQ(front[static_cast<size_t>(scanner::kRawSideLines) * scanner::kRawLineBytes], 0xEE) << "one side's bytes";
    EXPECT_NE(rear[0], 0xEE);

    // Raw bytes into FrontFile.
    info = Request(8);
    ASSERT_EQ(ScanStartEx(&info), 0);
    EXPECT_EQ(std::filesystem::file_size(folder_.File("front")), scanner::kRawBufferSize);

    // Pictures: every format, side and depth, resampled to the resolution.
    struct Case {
        int format, side, bits, resolution;
        int bppBack;
    } cases[] = {{1, 2, 24, 300, 24}, {1, 0, 1, 200, 1}, {3, 1, 8, 600, 24}, {4, 2, 24, 100, 24}, {6, 0, 8, 400, 24}};
    for (const Case& c : cases) {
        std::filesystem::remove(folder_.File("front"));
        std::filesystem::remove(folder_.File("rear"));
        info = Request(c.format, c.side);
        info.scan_width = 430;
        info.scan_height = 270;
        // A one-bit picture starts with type 1; every other depth starts with type 8.
        info.data_type = c.bits == 1 ? 1 : 8;
        info.data_type2 = c.bits;
        info.resolution = c.resolution;
        info.brightness = 4;
        info.threshold = 128;
        ASSERT_EQ(ScanStartEx(&info), 0) << c.format << " " << c.side;
        // 2022 x 1275 at 600 dpi is scaled by integer division, e.g. 300 dpi gives 1011 x 637
        // (637.5 truncated) and 100 dpi gives 337 x 212.
        const int width = 2022 * c.resolution / 600, height = 1275 * c.resolution / 600;
        EXPECT_EQ(info.image_width, width);
        for (int side = 0; side < 2; ++side) {
            const std::string path = folder_.File(side == 0 ? "front" : "rear");
            // Side 2 wants both files, and side 0 or 1 wants only its own.
            const bool wanted = c.side == 2 || c.side == side;
            ASSERT_EQ(std::filesystem::exists(path), wanted) << c.format << " side " << side;
            if (!wanted) continue;
            orvpw::img::CxImage back;
            ASSERT_TRUE(back.Load(path, c.format)) << path;
            EXPECT_EQ(back.GetWidth(), width);
            EXPECT_EQ(back.GetHeight(), height);
            EXPECT_EQ(back.GetBpp(), c.bppBack);
        }
    }
    // The block written for the last of them: 400 dpi (code 1), gray (1), threshold 128,
    // scan size 430 x 270 with its bytes swapped.
    std::lock_guard lock(scanner_.mutex);
    // 430 is 0x01AE and 270 is 0x010E, high byte first. The 12-byte read-back block ends in two
    // zeros.
    EXPECT_EQ(scanner_.parameters['1'], (std::vector<uint8_t>{1, 1, 0, 128, 0, 0, 0x01, 0xAE, 0x01, 0x0E, 0, 0}));
}

// The sample card's design is printed as ink, scanned as the front only into a PNG, and compared
// with the design block by block.
TEST_F(ScanExportsTest, ScannedSampleCardMatchesItsDesign) {
    orvpw::img::CxImage sample;
    ASSERT_TRUE(sample.Load(ORVPW_SAMPLES "/card_front.png", KD_IMAGE_TYPE_PNG));
    ASSERT_EQ(sample.GetWidth(), sim::kCardWidth);
    const int w = sample.GetWidth(), h = sample.GetHeight();
    std::vector<uint8_t> design(static_cast<size_t>(w) * h * 3);
    std::vector<uint8_t> c(w * h), m(w * h), y(w * h);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            // Design row n comes from y = h - 1 - n. The scanned picture below is read the same
            // way, so both buffers share one orientation.
            const CxRgbQuad q = sample.GetPixelColor(x, h - 1 - row);
            const size_t i = static_cast<size_t>(row) * w + x;
            design[i * 3] = q.red;
            design[i * 3 + 1] = q.green;
            design[i * 3 + 2] = q.blue;
            // Each ink is 255 minus one colour channel: cyan from red, magenta from green, yellow
            // from blue.
            c[i] = 255 - q.red;
            m[i] = 255 - q.green;
            y[i] = 255 - q.blue;
        }
    // The printed card: the design laid down as cyan, magenta and yellow ink.
    sim::CardPicture card;
    card.Lay(0, sim::CardPanel::cyan, c);
    card.Lay(0, sim::CardPanel::magenta, m);
    card.Lay(0, sim::CardPanel::yellow, y);
    // The lambda holds its own copy of card and returns a copy on each call.
    scanner_.SetCardSource([card] { return card; });

    ORVPW_SCAN_INFO info = Request(4, 0);
    ASSERT_EQ(ScanStartEx(&info), 0);
    orvpw::img::CxImage scanned;
    ASSERT_TRUE(scanned.Load(folder_.File("front"), KD_IMAGE_TYPE_PNG));
    const int sw = scanned.GetWidth(), sh = scanned.GetHeight();
    std::vector<uint8_t> rgb(static_cast<size_t>(sw) * sh * 3);
    for (int row = 0; row < sh; ++row)
        for (int x = 0; x < sw; ++x) {
            const CxRgbQuad q = scanned.GetPixelColor(x, sh - 1 - row);
            uint8_t* d = &rgb[(static_cast<size_t>(row) * sw + x) * 3];
            d[0] = q.red;
            d[1] = q.green;
            d[2] = q.blue;
        }
    const BlockDifference d = CompareBlocks(design.data(), w, h, rgb.data(), sw, sh);
    std::printf("scanned sample card front %dx%d: block-mean difference %.2f (worst block %.1f)\n", sw, sh, d.mean,
                d.worst);
    // A mean below 3 and no block worse than 20, on the 0..255 scale of BlockDifference.
    EXPECT_LT(d.mean, 3.0);
    EXPECT_LT(d.worst, 20.0);
}

}  // namespace
}  // namespace orvpw::test
