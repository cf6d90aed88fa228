// The scan request checks, the parameter block bytes and the raw frame to card pictures,
// with frames rendered by the simulated scanner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "print/image/cx_image.h"
#include "scanner/scan_image.h"
#include "scanner/scan_request.h"
#include "scanner/scan_compare.h"
#include "sim/scanner_model.h"

namespace orvpw::test {
namespace {

using namespace orvpw::scanner;

// For resolution 200 the code is 3, depth 1 gives colour code 2 and brightness 5 gives bit 16.
// Both sizes are stored high byte first: 0x01AE as 0x01, 0xAE.
TEST(ScanParameterBlock, CarriesCodesAndSwappedSizes) {
    ScanParameters p;
    p.resolution = 200;
    p.bits = 1;
    p.brightness = 5;
    p.threshold = 240;
    p.marginLeft = 3;
    p.marginTop = 255;
    p.scanWidth = 0x01AE;
    p.scanHeight = 0xFF0E;
    std::array<uint8_t, kParameterBlockWrite> block{};
    ASSERT_TRUE(EncodeParameterBlock(p, &block));
    EXPECT_EQ(block, (std::array<uint8_t, 10>{3, 2, 16, 240, 3, 255, 0x01, 0xAE, 0xFF, 0x0E}));

    // Brightness index -> bit, every entry; the codes of every resolution and depth.
    const int bits[] = {1, 2, 4, 8, 0, 16, 32, 64, 128};
    for (int index = 0; index < 9; ++index) {
        EXPECT_EQ(BrightnessBit(index), bits[index]) << index;
        // BrightnessIndex undoes BrightnessBit for all nine entries, 0 included.
        EXPECT_EQ(BrightnessIndex(bits[index]), index);
    }
    const int dpis[] = {600, 400, 300, 200, 100};
    // Codes 0 to 4 run from 600 dpi down to 100 dpi.
    for (int code = 0; code < 5; ++code) EXPECT_EQ(ResolutionCode(dpis[code]), code);
    EXPECT_EQ(ColourCode(24), 0);
    EXPECT_EQ(ColourCode(8), 1);
    EXPECT_EQ(ColourCode(1), 2);

    // As read back (12 bytes), the same request.
    uint8_t read[12] = {};
    std::memcpy(read, block.data(), block.size());
    ScanParameters back;
    ASSERT_TRUE(DecodeParameterBlock(read, sizeof read, &back));
    EXPECT_EQ(back.resolution, 200);
    EXPECT_EQ(back.bits, 1);
    EXPECT_EQ(back.brightness, 5);
    EXPECT_EQ(back.marginTop, 255);
    EXPECT_EQ(back.scanWidth, 0x01AE);
    EXPECT_EQ(back.scanHeight, 0xFF0E);
}

// Encoding refuses any value that does not fit its byte or its table, and leaves the block
// untouched; the 0xEE fill shows that. Margins must fit one byte and sizes two.
TEST(ScanParameterBlock, RefusesWhatItCannotCarry) {
    struct Case {
        const char* what;
        void (*change)(ScanParameters&);
    } cases[] = {
        {"brightness 9", [](ScanParameters& p) { p.brightness = 9; }},
        {"brightness -1", [](ScanParameters& p) { p.brightness = -1; }},
        {"resolution 500", [](ScanParameters& p) { p.resolution = 500; }},
        {"bits 4", [](ScanParameters& p) { p.bits = 4; }},
        {"threshold 256", [](ScanParameters& p) { p.threshold = 256; }},
        {"margin 300", [](ScanParameters& p) { p.marginLeft = 300; }},
        {"width 65536", [](ScanParameters& p) { p.scanWidth = 65536; }},
        {"height -1", [](ScanParameters& p) { p.scanHeight = -1; }},
    };
    for (const Case& c : cases) {
        ScanParameters p;
        c.change(p);
        std::array<uint8_t, kParameterBlockWrite> block{};
        block.fill(0xEE);
        EXPECT_FALSE(EncodeParameterBlock(p, &block)) << c.what;
        EXPECT_EQ(block[0], 0xEE) << c.what << ": nothing written";
    }
    // A read block that is short or holds codes outside the tables gives nothing.
    const uint8_t good[12] = {0, 0, 0, 240, 0, 0, 1, 0xAE, 1, 0x0E, 0, 0};
    ScanParameters p;
    EXPECT_TRUE(DecodeParameterBlock(good, 12, &p));
    // Eleven bytes are too few for a read-back block.
    EXPECT_FALSE(DecodeParameterBlock(good, 11, &p));
    EXPECT_FALSE(DecodeParameterBlock(nullptr, 12, &p));
    for (int at : {0, 1, 2}) {
        uint8_t bad[12];
        std::memcpy(bad, good, 12);
        bad[at] = at == 2 ? 3 : 5;  // brightness bit 3, resolution code 5, colour code 5
        p.resolution = 1234;
        EXPECT_FALSE(DecodeParameterBlock(bad, 12, &p)) << at;
        // A failed decode leaves the output as it was.
        EXPECT_EQ(p.resolution, 1234) << "nothing taken";
    }
}

// A request that passes every check; each case below breaks one field of it.
ORVPW_SCAN_INFO GoodRequest() {
    ORVPW_SCAN_INFO info{};
    info.scan_side = 2;
    info.data_type = 8;
    info.data_type2 = 24;
    info.resolution = 300;
    info.brightness = 4;
    info.threshold = 240;
    info.ImageFormat = 4;
    return info;
}

TEST(ScanRequest, RefusesValuesThatCannotBeSentOrSaved) {
    EXPECT_EQ(CheckRequest(GoodRequest()), 0);
    struct Case {
        const char* what;
        void (*change)(ORVPW_SCAN_INFO&);
    } cases[] = {
        {"side 3", [](ORVPW_SCAN_INFO& i) { i.scan_side = 3; }},
        {"side -1", [](ORVPW_SCAN_INFO& i) { i.scan_side = -1; }},
        {"start type 24", [](ORVPW_SCAN_INFO& i) { i.data_type = 24; }},
        {"pre-processing 2", [](ORVPW_SCAN_INFO& i) { i.pre_proc = 2; }},
        {"depth 4", [](ORVPW_SCAN_INFO& i) { i.data_type2 = 4; }},
        {"resolution 500", [](ORVPW_SCAN_INFO& i) { i.resolution = 500; }},
        {"brightness 9", [](ORVPW_SCAN_INFO& i) { i.brightness = 9; }},
        {"threshold 256", [](ORVPW_SCAN_INFO& i) { i.threshold = 256; }},
        {"margin top 256", [](ORVPW_SCAN_INFO& i) { i.margin_top = 256; }},
        {"scan width 65536", [](ORVPW_SCAN_INFO& i) { i.scan_width = 65536; }},
        {"image height -5", [](ORVPW_SCAN_INFO& i) { i.image_height = -5; }},
        {"format GIF", [](ORVPW_SCAN_INFO& i) { i.ImageFormat = 2; }},
        {"format 9", [](ORVPW_SCAN_INFO& i) { i.ImageFormat = 9; }},
    };
    for (const Case& c : cases) {
        ORVPW_SCAN_INFO info = GoodRequest();
        c.change(info);
        // Every refusal gives the same code, 21.
        EXPECT_EQ(CheckRequest(info), 21) << c.what;
    }
}

TEST(ScanRequest, RecordLayoutAndUnterminatedFileNames) {
    EXPECT_EQ(offsetof(ORVPW_SCAN_INFO, ImageFormat), 60u);
    EXPECT_EQ(offsetof(ORVPW_SCAN_INFO, FrontFile), 64u);
    EXPECT_EQ(offsetof(ORVPW_SCAN_INFO, Rear_File), 324u);
    EXPECT_EQ(offsetof(ORVPW_SCAN_INFO, nRawSize), 584u);
    // nRawSize ends at 588. A 64-bit pointer aligns to 8, so pRawFront starts at 592, and a 32-bit
    // pointer starts right at 588.
    EXPECT_EQ(offsetof(ORVPW_SCAN_INFO, pRawFront), sizeof(void*) == 8 ? 592u : 588u);
    EXPECT_EQ(offsetof(ORVPW_SCAN_INFO, pRawRear), sizeof(void*) == 8 ? 600u : 592u);
    ORVPW_SCAN_INFO info{};
    std::memset(info.FrontFile, 'f', sizeof info.FrontFile);  // no terminator: runs into Rear_File
    std::strcpy(info.Rear_File, "rear.png");
    // The field is 260 bytes (64 to 324), and FileNameField stops there, so the unterminated name
    // does not run into Rear_File.
    EXPECT_EQ(FileNameField(info.FrontFile), std::string(260, 'f'));
    EXPECT_EQ(FileNameField(info.Rear_File), "rear.png");
}

// The frame holds two full lines and 30 bytes of a third, and dots whose bytes did not arrive read
// as 0.
TEST(ScanSplit, ReadsOnlyTheBytesThatArrived) {
    // A frame cut in the middle of the front's third line, and one holding the rear's start.
    std::vector<uint8_t> raw(static_cast<size_t>(kRawLineBytes) * 2 + 30, 0x7F);
    SidePicture front = SplitSide(raw.data(), raw.size(), 0, 100, 5);
    ASSERT_EQ(front.width, 100);
    ASSERT_EQ(front.height, 5);
    // Dot 9 ends at byte 9 * 3 + 2 = 29 of its line, the last byte that arrived.
    EXPECT_EQ(front.At(9, 2)[2], 0x7F);  // byte 29 of line 2 arrived
    EXPECT_EQ(front.At(10, 2)[0], 0);    // byte 30 did not
    EXPECT_EQ(front.At(0, 3)[0], 0);
    // The rear starts at kRawRearLine, far past the bytes that arrived.
    SidePicture rear = SplitSide(raw.data(), raw.size(), 1, 100, 5);
    EXPECT_EQ(rear.At(0, 0)[0], 0) << "the rear lies beyond the bytes that arrived";

    std::vector<uint8_t> full(kRawBufferSize, 0);
    full[static_cast<size_t>(kRawRearLine) * kRawLineBytes] = 200;
    // Asked for 5000 x 5000, the side is cut to kRawLineDots x kRawSideLines.
    rear = SplitSide(full.data(), full.size(), 1, 5000, 5000);
    EXPECT_EQ(rear.width, kRawLineDots) << "cut to the frame's side";
    EXPECT_EQ(rear.height, kRawSideLines);
    EXPECT_EQ(rear.At(0, 0)[0], 200);
    // A null frame with no bytes gives an empty picture.
    EXPECT_TRUE(SplitSide(nullptr, 0, 0, 0, 10).Empty());
}

// A card picture rendered onto the scanner's glass, found, straightened and compared with
// what was printed.
struct Scanned {
    CardEdges edges;
    SidePicture card;
    BlockDifference difference;
};

// The design is rendered as the front alone, with no rear. Side 0 is split at splitWidth x 1333
// dots, the card is found there, and it is straightened to side 0's card size. The result is then
// compared with the design.
Scanned ScanAndCompare(const std::vector<uint8_t>& design, int width, int height, const sim::ScanPlacement& placement,
                       int splitWidth = 2048) {
    const std::vector<uint8_t> frame = sim::RenderScanFrame(&design, nullptr, width, height, placement, false);
    Scanned s;
    const SidePicture side = SplitSide(frame.data(), frame.size(), 0, splitWidth, 1333);
    s.edges = FindCard(side);
    int w = 0, h = 0;
    CardSize(0, &w, &h);
    s.card = Straighten(side, s.edges, w, h);
    s.difference = CompareBlocks(design.data(), width, height, s.card.rgb.data(), s.card.width, s.card.height);
    return s;
}

// Three skews, one of them zero, each with the card moved by 9 x 31 dots. The angle comes in
// radians and is checked in degrees.
TEST(ScanDeskew, FindsSkewAndCornerAndRecoversTheCard) {
    const std::vector<uint8_t> design = sim::TestCardRgb(0);
    for (double skew : {0.0, 0.4, -0.7}) {
        sim::ScanPlacement placement;
        placement.skew_degrees = skew;
        placement.offset_x = 9;
        placement.offset_y = 31;
        const Scanned s = ScanAndCompare(design, sim::kCardWidth, sim::kCardHeight, placement);
        ASSERT_TRUE(s.edges.found) << skew;
        EXPECT_NEAR(s.edges.angle * 180 / M_PI, skew, 0.05) << skew;
        EXPECT_NEAR(s.edges.left, 9, 1.5) << skew;
        EXPECT_NEAR(s.edges.top, 31, 1.5) << skew;
        EXPECT_NEAR(s.edges.width, 2022, 3) << skew;
        EXPECT_NEAR(s.edges.height, 1275, 3) << skew;
        EXPECT_LT(s.difference.mean, 3.0) << skew;
        EXPECT_LT(s.difference.worst, 40.0) << skew;
    }
    // A picture narrower than the card: the right edge lies past it, skew and corner stand.
    sim::ScanPlacement placement;
    placement.skew_degrees = -0.7;
    // Split 2031 dots wide, the card's right edge lies outside the picture. The width then comes
    // back as 0, while the angle and the left edge still hold.
    const Scanned cut = ScanAndCompare(design, sim::kCardWidth, sim::kCardHeight, placement, 2031);
    ASSERT_TRUE(cut.edges.found);
    EXPECT_NEAR(cut.edges.angle * 180 / M_PI, -0.7, 0.05);
    EXPECT_NEAR(cut.edges.left, placement.offset_x, 1.5);
    EXPECT_EQ(cut.edges.width, 0);
}

TEST(ScanDeskew, SampleCardComesBackAsDesigned) {
    orvpw::img::CxImage sample;
    ASSERT_TRUE(sample.Load(ORVPW_SAMPLES "/card_front.png", KD_IMAGE_TYPE_PNG));
    const int w = sample.GetWidth(), h = sample.GetHeight();
    std::vector<uint8_t> design(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const CxRgbQuad c = sample.GetPixelColor(x, h - 1 - y);
            uint8_t* d = &design[(static_cast<size_t>(y) * w + x) * 3];
            d[0] = c.red;
            d[1] = c.green;
            d[2] = c.blue;
        }
    // Default placement: no skew and no offset.
    const Scanned s = ScanAndCompare(design, w, h, sim::ScanPlacement{});
    ASSERT_TRUE(s.edges.found);
    std::printf("sample card front: block-mean difference %.2f (worst block %.1f), skew %.3f deg\n", s.difference.mean,
                s.difference.worst, s.edges.angle * 180 / M_PI);
    EXPECT_LT(s.difference.mean, 3.0);
}

// A uniform dark picture holds no edges to find.
TEST(ScanDeskew, WithoutACardTheFrameCornerIsKept) {
    SidePicture dark;
    dark.width = 300;
    dark.height = 200;
    dark.rgb.assign(300 * 200 * 3, 10);
    const CardEdges edges = FindCard(dark);
    EXPECT_FALSE(edges.found);
    // Without a card the picture is kept at its own size, not cut to the 2022 x 1275 asked for.
    const SidePicture cut = Straighten(dark, edges, 2022, 1275);
    EXPECT_EQ(cut.width, 300);
    EXPECT_EQ(cut.height, 200);
}

// The input counts as 600 dpi, and the test uses a checkerboard of 0 and 255.
TEST(ScanResample, AveragesTheDotsEachOutputDotCovers) {
    SidePicture p;
    p.width = 6;
    p.height = 4;
    p.rgb.assign(6 * 4 * 3, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            if ((x + y) % 2) std::memset(p.At(x, y), 255, 3);
    // At 300 dpi each output dot covers two 0 dots and two 255 dots, an average of 127.5, which
    // comes out as 128.
    const SidePicture half = Resample(p, 300);
    ASSERT_EQ(half.width, 3);
    ASSERT_EQ(half.height, 2);
    for (size_t i = 0; i < half.rgb.size(); ++i) EXPECT_EQ(half.rgb[i], 128) << i;
    // At 100 dpi, 6 dots give 1 and 4 dots give 0, which is raised to 1.
    const SidePicture sixth = Resample(p, 100);
    EXPECT_EQ(sixth.width, 1);
    EXPECT_EQ(sixth.height, 1) << "at least one dot";
    // At 600 dpi the size stays as it was.
    EXPECT_EQ(Resample(p, 600).width, 6);
}

TEST(ScanSave, EveryFormatAndDepthReadsBack) {
    SidePicture p;
    p.width = 40;
    p.height = 24;
    p.rgb.resize(40 * 24 * 3);
    // i * 13 wraps modulo 256, which gives varied colours.
    for (size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = static_cast<uint8_t>(i * 13);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "orvpw-scan-save";
    std::filesystem::create_directories(folder);
    struct Case {
        int format;
        const char* name;
        int bits;
        int bppBack;  // as the container reads it
    } cases[] = {{1, "a.bmp", 24, 24}, {1, "b.bmp", 8, 8}, {1, "c.bmp", 1, 1}, {3, "d.jpg", 24, 24},
                 {3, "e.jpg", 8, 24},   {4, "f.png", 24, 24}, {4, "g.png", 1, 24}, {6, "h.tif", 8, 24}};
    for (const Case& c : cases) {
        const std::string path = (folder / c.name).string();
        std::string error;
        ASSERT_TRUE(SaveSide(p, c.bits, c.format, path, &error)) << c.name << ": " << error;
        orvpw::img::CxImage back;
        ASSERT_TRUE(back.Load(path, c.format)) << c.name;
        EXPECT_EQ(back.GetWidth(), 40) << c.name;
        EXPECT_EQ(back.GetHeight(), 24) << c.name;
        EXPECT_EQ(back.GetBpp(), c.bppBack) << c.name;
    }
    std::string error;
    // Format 2 (GIF) is refused, and so is a path whose folder does not exist.
    EXPECT_FALSE(SaveSide(p, 24, 2, (folder / "x.gif").string(), &error));
    EXPECT_FALSE(SaveSide(p, 24, 1, (folder / "no-such-folder" / "x.bmp").string(), &error));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvpw::test
