// The print canvases: ink formulas, clipping, merge mode, state words, clearing, print
// geometry, memory images and the BMP writer of dump files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/controller.h"
#include "core/printer_services.h"
#include "diag/log.h"
#include "print/canvas.h"
#include "print/print_state.h"

namespace {

// Channels are listed red first; Picture writes them into CxRgbQuad in blue, green, red order.
struct Rgb {
    uint8_t r, g, b;
};

// A picture from rows given top row first.
CxImage Picture(const std::vector<std::vector<Rgb>>& rowsFromTop) {
    CxImage image;
    const int h = static_cast<int>(rowsFromTop.size());
    const int w = static_cast<int>(rowsFromTop[0].size());
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that
    // returns void.
    EXPECT_TRUE(image.Create(w, h, 24));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const Rgb p = rowsFromTop[j][i];
            // CxImage rows are bottom-up, so the top row j is stored at h - 1 - j.
            image.SetPixelColor(i, h - 1 - j, CxRgbQuad{p.b, p.g, p.r, 0});
        }
    return image;
}

CxImage Solid(int w, int h, Rgb colour) {
    return Picture(std::vector<std::vector<Rgb>>(h, std::vector<Rgb>(w, colour)));
}

// Canvas pixel at card column x, card line y.
const uint8_t* At(const CxImage& canvas, int x, int y) { return canvas.GetBits(y) + 3 * x; }

// Each test starts from reset print state with m_NewKDCL 0, which PrintGeometryTable shows gives a
// 1013-dot canvas.
class Canvas : public ::testing::Test {
protected:
    void SetUp() override {
        KD_ResetPrint();
        ctrl.m_NewKDCL = 0;
    }
    CKDCtrl& ctrl = KDCtrl();
    // b refers to the print buffers the transfers fill, so tests read the canvases and state words
    // through it.
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
};

TEST_F(Canvas, InkFormulasOfEveryCanvas) {
    // white, pure black, dark gray, an odd colour
    const std::vector<Rgb> row = {{255, 255, 255}, {0, 0, 0}, {10, 10, 10}, {200, 100, 30}};
    const CxImage picture = Picture({row});
    // Bits 0x0F at (5, 7). Colour ink is 255 minus each channel, stored blue, green, red.
    ASSERT_EQ(KD_TransferData(ctrl, 0x0F, 5, 7, picture), 0);
    for (int i = 0; i < 4; ++i) {
        const uint8_t* c = At(b.ColorBuffer, 5 + i, 7);
        EXPECT_EQ(c[0], 255 - row[i].b);
        EXPECT_EQ(c[1], 255 - row[i].g);
        EXPECT_EQ(c[2], 255 - row[i].r);
    }
    // With colour named, K holds only pure black.
    EXPECT_EQ(At(b.BlackBuffer, 6, 7)[0], 255);
    EXPECT_EQ(At(b.BlackBuffer, 7, 7)[0], 0);
    EXPECT_EQ(At(b.BlackBuffer, 8, 7)[0], 0);

    // Without colour, the black, overlay and mono canvases all get 255 - luma, with weights that
    // sum to 1024.
    ASSERT_EQ(KD_TransferData(ctrl, 0x08 | 0x10 | 0x20, 0, 0, picture), 0);
    for (int i = 0; i < 4; ++i) {
        const int k = 255 - (306 * row[i].r + 601 * row[i].g + 117 * row[i].b) / 1024;
        for (const CxImage* canvas : {&b.BlackBuffer, &b.OverlayBuffer, &b.MonoBuffer})
            for (int byte = 0; byte < 3; ++byte) EXPECT_EQ(At(*canvas, i, 0)[byte], k) << i;
    }
    // For (200, 100, 30): 61200 + 60100 + 3510 = 124810; 124810 / 1024 = 121; 255 - 121 = 134.
    EXPECT_EQ(At(b.MonoBuffer, 3, 0)[0], 255 - (306 * 200 + 601 * 100 + 117 * 30) / 1024);
}

TEST_F(Canvas, RowsRunFromTheTopOfThePicture) {
    const CxImage picture = Picture({{{0, 0, 0}}, {{255, 255, 255}}});
    ASSERT_EQ(KD_TransferData(ctrl, 0x20, 0, 10, picture), 0);
    EXPECT_EQ(At(b.MonoBuffer, 0, 10)[0], 255);
    EXPECT_EQ(At(b.MonoBuffer, 0, 11)[0], 0);
}

TEST_F(Canvas, MergeModeOrsAndWhiteLeavesTheCanvas) {
    ASSERT_EQ(KD_TransferData(ctrl, 0x07, 0, 0, Solid(2, 1, {0x0F, 0xF0, 0x33})), 0);
    // m_SaveMode 1 turns on merging for the next transfer.
    b.m_SaveMode = 1;
    ASSERT_EQ(KD_TransferData(ctrl, 0x07, 0, 0, Picture({{{255, 255, 255}, {0xF0, 0x0F, 0xCC}}})), 0);
    // white: unchanged
    EXPECT_EQ(At(b.ColorBuffer, 0, 0)[0], 0xCC);
    EXPECT_EQ(At(b.ColorBuffer, 0, 0)[1], 0x0F);
    EXPECT_EQ(At(b.ColorBuffer, 0, 0)[2], 0xF0);
    // OR of both inks
    EXPECT_EQ(At(b.ColorBuffer, 1, 0)[0], 0xCC | 0x33);
    EXPECT_EQ(At(b.ColorBuffer, 1, 0)[1], 0x0F | 0xF0);
    EXPECT_EQ(At(b.ColorBuffer, 1, 0)[2], 0xF0 | 0x0F);
}

TEST_F(Canvas, ClipToTheAreaThatRemains) {
    const CxImage wide = Solid(1100, 700, {0, 0, 0});
    ASSERT_EQ(KD_TransferData(ctrl, 0x20, 0, 0, wide), 0);
    EXPECT_EQ(At(b.MonoBuffer, 1012, 642)[0], 255);
    EXPECT_EQ(At(b.MonoBuffer, 1013, 0)[0], 0);
    EXPECT_EQ(At(b.MonoBuffer, 0, 643)[0], 0);
    KD_ClearOuputBuffer(ctrl, 0xFF);
    // 1013 dots at x = 1000: only 13 columns land, nothing past the card edge.
    ASSERT_EQ(KD_TransferData(ctrl, 0x20, 1000, 600, Solid(1013, 643, {0, 0, 0})), 0);
    EXPECT_EQ(At(b.MonoBuffer, 1012, 642)[0], 255);
    for (int x = 1013; x < kCanvasWidth; ++x) ASSERT_EQ(At(b.MonoBuffer, x, 600)[0], 0) << x;
    for (int y = 643; y < kCanvasHeight; ++y) ASSERT_EQ(At(b.MonoBuffer, 1000, y)[0], 0) << y;
    // Long and logo formats.
    ASSERT_EQ(KD_TransferData(ctrl, 0x40, 1100, 0, Solid(200, 1, {0, 0, 0})), 0);
    // The 0x40 format reaches column 1189, so 200 dots at x = 1100 keep 90.
    EXPECT_EQ(At(b.MonoBuffer, 1189, 0)[0], 255);
    EXPECT_EQ(At(b.MonoBuffer, 1190, 0)[0], 0);
}

TEST_F(Canvas, RefusedTransfersLeaveTheStateAlone) {
    const CxImage picture = Solid(4, 4, {0, 0, 0});
    struct Case {
        int bits, x, y;
    };
    // No bits at all, or a start on or past each format's last column or line, or a negative
    // start: each is refused.
    const Case refused[] = {
        {0x00, 0, 0}, {0x07, 1013, 0}, {0x07, 0, 643}, {0x07, -1, 0}, {0x20, 0, -5},
        {0x40, 1190, 0}, {0x80, 752, 0}, {0x80, 0, 640},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(::testing::Message() << c.bits << " at " << c.x << "," << c.y);
        // A refused transfer sets status 21, leaves the flag word at 0 and creates no canvas.
        EXPECT_EQ(KD_TransferData(ctrl, c.bits, c.x, c.y, picture), 21);
        EXPECT_EQ(ctrl.LastStatus(), 21);
        EXPECT_EQ(b.m_ImgRgbFlag, 0);
        EXPECT_FALSE(b.ColorBuffer.IsValid());
    }
    CxImage eightBit;
    ASSERT_TRUE(eightBit.Create(4, 4, 8));
    // An 8-bit picture is refused the same way.
    EXPECT_EQ(KD_TransferData(ctrl, 0x07, 0, 0, eightBit), 21);
    // The logo panel alone is a valid transfer.
    EXPECT_EQ(KD_TransferData(ctrl, 0x80, 751, 639, picture), 0);
    EXPECT_EQ(b.m_ImgRgbFlag, 0x8080);
}

TEST_F(Canvas, StateWordsOfTransferAndClear) {
    b.m_ValidPanel = 0x1F;
    b.m_WhitePanel = 0x10;
    ASSERT_EQ(KD_TransferData(ctrl, 0x0F, 0, 0, Solid(1, 1, {1, 2, 3})), 0);
    // The transfer bits show up in both bytes of m_ImgRgbFlag.
    EXPECT_EQ(b.m_ImgRgbFlag, 0x0F0F);
    EXPECT_EQ(b.m_WhitePanel, 0);
    // The transferred bits 0x0F leave the valid word: 0x1F becomes 0x10.
    EXPECT_EQ(b.m_ValidPanel, 0x10);
    EXPECT_TRUE(b.m_ImgRgbBlack.IsValid());
    // A transfer into existing canvases keeps m_WhitePanel and m_ValidPanel.
    b.m_WhitePanel = 0x10;
    b.m_ValidPanel = 0x01;
    ASSERT_EQ(KD_TransferData(ctrl, 0x01, 0, 0, Solid(1, 1, {1, 2, 3})), 0);
    EXPECT_EQ(b.m_WhitePanel, 0x10);
    EXPECT_EQ(b.m_ValidPanel, 0x01);
    ASSERT_EQ(KD_TransferData(ctrl, 0x30, 0, 0, Solid(1, 1, {1, 2, 3})), 0);
    // 0x30 is added to 0x0F, giving 0x3F in both bytes.
    EXPECT_EQ(b.m_ImgRgbFlag, 0x3F3F);

    b.m_ValidPanel = 0x3F;
    EXPECT_EQ(KD_ClearOuputBuffer(ctrl, 0x07), 0);
    // Clearing 0x07 removes those bits from both bytes (0x3F3F to 0x3838), marks them white and
    // drops them from the valid word.
    EXPECT_EQ(b.m_ImgRgbFlag, 0x3838);
    EXPECT_EQ(b.m_WhitePanel, 0x07);
    EXPECT_EQ(b.m_ValidPanel, 0x38);
    EXPECT_EQ(At(b.ColorBuffer, 0, 0)[0], 0);
    // A canvas that does not exist is not cleared or marked.
    EXPECT_EQ(KD_ClearOuputBuffer(ctrl, 0x40), 0);
    EXPECT_EQ(b.m_WhitePanel, 0x07);
    // Clearing 0xFF marks white only the six canvases that exist, 0x3F.
    EXPECT_EQ(KD_ClearOuputBuffer(ctrl, 0xFF), 0);
    EXPECT_EQ(b.m_ImgRgbFlag, 0);
    EXPECT_EQ(b.m_WhitePanel, 0x3F);
    EXPECT_EQ(b.m_ValidPanel, 0);
    EXPECT_EQ(At(b.MonoBuffer, 0, 0)[0], 0);
}

TEST_F(Canvas, RgbBalanceAndRibbonGamma) {
    b.m_ActiveCorrection = KD_COR_RGB_BALANCE;
    KD_Print().m_PrintSettings.red = 100;   // +127
    KD_Print().m_PrintSettings.green = 0;   // -127
    KD_Print().m_PrintSettings.blue = 50;
    ASSERT_EQ(KD_TransferData(ctrl, 0x07, 0, 0, Solid(1, 1, {100, 200, 60})), 0);
    // Red setting 100 adds 127: 100 + 127 = 227. Green setting 0 takes 127: 200 - 127 = 73. Blue
    // 60 is unchanged. Red is byte 2.
    EXPECT_EQ(At(b.ColorBuffer, 0, 0)[2], 255 - 227);
    EXPECT_EQ(At(b.ColorBuffer, 0, 0)[1], 255 - 73);
    EXPECT_EQ(At(b.ColorBuffer, 0, 0)[0], 255 - 60);
    // Balance is a colour step: a mono transfer ignores it.
    ASSERT_EQ(KD_TransferData(ctrl, 0x20, 0, 0, Solid(1, 1, {100, 200, 60})), 0);
    EXPECT_EQ(At(b.MonoBuffer, 0, 0)[0], 255 - (306 * 100 + 601 * 200 + 117 * 60) / 1024);

    b.m_ActiveCorrection = 0;
    KD_Print().m_RibbonMaker = 1;  // gamma 1.42 with colour adjustment on
    ASSERT_EQ(KD_TransferData(ctrl, 0x07, 0, 0, Solid(1, 1, {128, 128, 128})), 0);
    // Without correction, grey 128 would give 255 - 128 = 127; the ribbon gamma makes the ink
    // lighter.
    EXPECT_LT(At(b.ColorBuffer, 0, 0)[0], 127);
    // Colour adjustment type 0 turns off the gamma step.
    b.m_ColorAdjust.type = 0;
    ASSERT_EQ(KD_TransferData(ctrl, 0x07, 0, 0, Solid(1, 1, {128, 128, 128})), 0);
    EXPECT_EQ(At(b.ColorBuffer, 0, 0)[0], 127);
}

TEST_F(Canvas, PrintGeometryTable) {
    struct Case {
        int newSet, ribbon, halfStart;
        // The fields are in order: xPos, yPos, printWidth, printHeight, maxWidth, maxHeight.
        PrintGeometry want;
    };
    const Case cases[] = {
        {0, 0, 0, {0, 0, 643, 1013, 643, 1013}},
        {1, 0, 0, {0, 0, 643, 1024, 643, 1024}},
        {0, 8, 0, {0, 0, 643, 1190, 643, 1190}},
        {1, 9, 0, {0, 0, 640, 752, 640, 752}},
        {1, 128, 300, {300, 0, 643, 400, 643, 1024}},
        {0, 128, 300, {0, 300, 643, 400, 643, 1013}},
        {1, 128, 900, {590, 0, 643, 400, 643, 1024}},
        {0, 128, -4, {0, 0, 643, 400, 643, 1013}},
    };
    for (const Case& c : cases) {
        ctrl.m_NewKDCL = c.newSet;
        KD_Print().m_PrintSettings.halfStart[0] = c.halfStart;
        const PrintGeometry g = KD_GetPrintSize(ctrl, c.ribbon);
        SCOPED_TRACE(::testing::Message() << "ribbon " << c.ribbon << " new " << c.newSet);
        EXPECT_EQ(g.xPos, c.want.xPos);
        EXPECT_EQ(g.yPos, c.want.yPos);
        EXPECT_EQ(g.printWidth, c.want.printWidth);
        EXPECT_EQ(g.printHeight, c.want.printHeight);
        EXPECT_EQ(g.maxWidth, c.want.maxWidth);
        EXPECT_EQ(g.maxHeight, c.want.maxHeight);
    }
}

TEST(MemoryImage, PanelBitsOfRibbonAndPanel) {
    struct Case {
        int ribbon, panel, bits;
    };
    const Case cases[] = {
        {0, 0, 0x07}, {2, 1, 0x07}, {3, 3, 0x08}, {128, 3, 0x08}, {0, 4, 0x10}, {1, 0, 0x20},
        {4, 0, 0x20}, {4, 4, 0x20}, {15, 2, 0x20}, {5, 0, 0x07}, {5, 4, 0x10}, {8, 0, 0x40},
        {8, 4, 0x40}, {9, 0, 0x80}, {9, 4, 0x80}, {2, 5, 0x20}, {0, 5, 0x07}, {7, 0, 0},
        {7, 4, 0x10}, {1, 4, 0x10},
    };
    // The results match the transfer bits used above, and 0 marks a pair with no panel.
    for (const Case& c : cases)
        EXPECT_EQ(KD_MemoryPanelBits(c.ribbon, c.panel), c.bits) << c.ribbon << "/" << c.panel;
}

TEST_F(Canvas, MemoryImagesDecodeAndTransfer) {
    // Dumps on: a short block must be dumped only as far as it goes.
    KD_LogState log = KD_GetLogState();
    // Level 3 with 64-byte dump limits writes dumps to a single log file.
    log.level = 3;
    log.commandDumpLimit = 64;
    log.answerDumpLimit = 64;
    log.naming = LOG_NAMING_SINGLE;
    log.logPath = std::getenv("ORVPW_HOME") ? std::getenv("ORVPW_HOME") : "/tmp";
    log.logFile = "memory.log";
    KD_SetLogState(log);
    // Five bytes on the heap: any dump of this block must stop at its size. The data is no known
    // picture, so the result is 71.
    const uint8_t* heapShort = new uint8_t[5]{1, 2, 3, 4, 5};
    EXPECT_EQ(PrintMemoryImage(ctrl, heapShort, 5, 0, 0, 0, 0, 0), 71);
    delete[] heapShort;
    // A null pointer is refused with 21 before any canvas is touched.
    EXPECT_EQ(PrintMemoryImage(ctrl, nullptr, 100, 1, 0, 0, 0, 0), 21);
    EXPECT_EQ(b.m_ImgRgbFlag, 0);

    // A packed DIB, 2 x 1 at 24 bpp: black, white; ribbon 1 (mono) at (3, 4).
    std::vector<uint8_t> dib(40 + 8, 0);
    const uint32_t header[] = {40, 2, 1};
    // The header fields are copied in host byte order, and BMP fields are little-endian.
    std::memcpy(dib.data(), header, sizeof header);
    // The plane count goes at offset 12 and the bits per pixel at offset 14.
    dib[12] = 1;
    dib[14] = 24;
    // Bytes 43..45 make the second pixel white; the first pixel stays zero, which is black.
    std::memset(&dib[43], 255, 3);
    b.m_bLogImage = 1;
    b.m_ImageLogFolder = log.logPath;
    EXPECT_EQ(PrintMemoryImage(ctrl, dib.data(), dib.size(), 10, 1, 0, 3, 4), 0);
    // The picture lands on the mono canvas only.
    EXPECT_EQ(b.m_ImgRgbFlag, 0x2020);
    EXPECT_EQ(At(b.MonoBuffer, 3, 4)[0], 255);
    EXPECT_EQ(At(b.MonoBuffer, 4, 4)[0], 0);
    std::ifstream saved(log.logPath + "/memory2hbitmap.bmp", std::ios::binary);
    EXPECT_TRUE(saved.good());

    // JPEG bytes.
    std::ifstream in(std::string(ORVPW_PRINT_FIXTURES) + "/picture.jpg", std::ios::binary);
    const std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(PrintMemoryImage(ctrl, jpeg.data(), jpeg.size(), 1, 0, 3, 0, 0), 0);
    EXPECT_EQ(b.m_ImgRgbFlag & 0x0808, 0x0808);
    EXPECT_GT(At(b.BlackBuffer, 5, 5)[0], 200);  // the black square
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
// memcpy reads the field in host order; this matches the little-endian BMP fields on a
// little-endian host.
uint32_t U32(const std::vector<uint8_t>& v, size_t at) {
    uint32_t x = 0;
    std::memcpy(&x, &v[at], 4);
    return x;
}

TEST(SaveBitmapFile, OneBitRowsOfACardWidth) {
    const int width = 643;
    const int height = 3;
    // 643 dots take (643 + 7) / 8 = 81 bytes per row.
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>((width + 7) / 8, 0));
    rows[0].assign(rows[0].size(), 0xFF);  // top line all ones
    // Bit 7 of byte 80 is dot 640, counted from 0.
    rows[2][80] = 0x80;                    // the 641st dot of the bottom line
    const uint8_t* pointers[] = {rows[0].data(), rows[1].data(), rows[2].data()};
    const std::string path = std::string(std::getenv("ORVPW_HOME") ? std::getenv("ORVPW_HOME") : "/tmp") + "/one.bmp";
    ASSERT_TRUE(SaveBitmapFile(1, path, width, height, pointers, false));
    const std::vector<uint8_t> file = ReadAll(path);
    const uint32_t stride = 84;  // 81 bytes of dots, padded to 4
    // A 54-byte header, two palette entries of 4 bytes, then three rows of 84 bytes.
    ASSERT_EQ(file.size(), 54 + 8 + stride * height);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(U32(file, 2), file.size());
    // Pixel data starts after the header and palette: 54 + 8 = 62.
    EXPECT_EQ(U32(file, 10), 62u);
    EXPECT_EQ(U32(file, 14), 40u);
    EXPECT_EQ(U32(file, 18), 643u);
    EXPECT_EQ(U32(file, 22), 3u);
    EXPECT_EQ(file[26], 1);
    EXPECT_EQ(file[28], 1);
    EXPECT_EQ(U32(file, 30), 0u);
    // These are the BMP pixels-per-metre fields, horizontal then vertical.
    EXPECT_EQ(U32(file, 38), 11811u);
    EXPECT_EQ(U32(file, 42), 11811u);
    EXPECT_EQ(U32(file, 54), 0u);            // entry 0 black
    EXPECT_EQ(U32(file, 58), 0x00FFFFFFu);   // entry 1 white
    // The last pointer is written first; the 81st byte is kept.
    EXPECT_EQ(file[62 + 80], 0x80);
    EXPECT_EQ(file[62 + 2 * stride], 0xFF);
    EXPECT_EQ(file[62 + 2 * stride + 80], 0xFF);
    EXPECT_EQ(file[62 + 2 * stride + 81], 0x00);  // padding
    // Inverted data bytes for the newer command set; the reader sees the same picture size.
    ASSERT_TRUE(SaveBitmapFile(1, path, width, height, pointers, true));
    const std::vector<uint8_t> inverted = ReadAll(path);
    // With inversion, 0x80 becomes 0x7F and 0xFF becomes 0x00.
    EXPECT_EQ(inverted[62 + 80], 0x7F);
    EXPECT_EQ(inverted[62 + 2 * stride], 0x00);
    CxImage back;
    ASSERT_TRUE(back.Load(path, KD_IMAGE_TYPE_BMP));
    EXPECT_EQ(back.GetWidth(), 643);
    // A bit depth of 3 is not written.
    EXPECT_FALSE(SaveBitmapFile(3, path, width, height, pointers, false));
}

TEST(SaveBitmapFile, EightAndTwentyFourBits) {
    const uint8_t gray[5] = {0, 64, 128, 192, 255};
    const uint8_t* one[] = {gray};
    const std::string path = std::string(std::getenv("ORVPW_HOME") ? std::getenv("ORVPW_HOME") : "/tmp") + "/gray.bmp";
    ASSERT_TRUE(SaveBitmapFile(8, path, 5, 1, one, false));
    const std::vector<uint8_t> file = ReadAll(path);
    // A 256-entry grey palette takes 1024 bytes, and the 5-byte row is padded to 8.
    ASSERT_EQ(file.size(), 54u + 1024u + 8u);
    // Entry 200 is grey 200 = 0xC8 in all three channels.
    EXPECT_EQ(U32(file, 54 + 4 * 200), 0x00C8C8C8u);
    EXPECT_EQ(file[54 + 1024 + 2], 128);
    ASSERT_TRUE(SaveBitmapFile(24, path, 1, 1, one, false));
    // One 24-bit pixel is 3 bytes, padded to 4, with no palette.
    EXPECT_EQ(ReadAll(path).size(), 54u + 4u);
}

}  // namespace
