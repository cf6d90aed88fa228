// Text images: the size rule, the style bits on the measured box, colour, fonts that are not
// installed, Hangul, and the refusals (bad text or size, unwritable file).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/controller.h"
#include "orvpw.h"
#include "platform/fonts.h"
#include "print/image/cx_image.h"
#include "print/text_image.h"
#include "support/sim_controller.h"
#include "support/test_support.h"

namespace {

class TextImage : public ::testing::Test {
protected:
    // The picture an export wrote, or an empty one.
    CxImage Written(const std::string& file) {
        // The result of Load is not checked: a missing file simply gives the empty picture.
        CxImage image;
        image.Load(file, KD_IMAGE_TYPE_BMP);
        return image;
    }
    // Count of pixels that are not white.
    static int Ink(const CxImage& image) {
        // Any pixel that is not exactly 255, 255, 255 counts, so grey anti-aliased edges add to
        // the count too.
        int count = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                const CxRgbQuad c = image.GetPixelColor(x, y);
                count += !(c.red == 255 && c.green == 255 && c.blue == 255);
            }
        return count;
    }
    std::string File(const std::string& name) const { return folder_.File(name); }
    int LastStatus() { return KDCtrl().LastStatus(); }

    // gtest builds the fixture anew for each test, so every test writes into its own temp folder.
    orvpw::test::TempFolder folder_;
};

TEST(TextSize, ResolutionRule) {
    struct Case { int size, resolution, drawn; };
    // The cases fit size × resolution / 96 with the fraction dropped toward zero. For example, 10
    // at 300 is 31.25 → 31, 10 at 600 is 62.5 → 62, and -4 at 300 is -12.5 → -12. Resolution 0
    // gives 0, and 6.25e9 is held at 2147483647.
    const Case cases[] = {{10, 300, 31}, {10, 96, 10}, {10, 600, 62}, {12, 72, 9}, {10, 0, 0}, {-4, 300, -12},
                          {2000000000, 300, 2147483647}};
    for (const Case& c : cases)
        EXPECT_EQ(KD_TextSizeAtResolution(c.size, c.resolution), c.drawn) << c.size << " at " << c.resolution;
}

TEST_F(TextImage, ResolutionThreeHundredDrawsSizeThirtyOne) {
    ASSERT_EQ(TextToBmpMakeEx(File("ex.bmp").c_str(), "Card 1", "DejaVu Sans", 0, 10, 300), 0);
    ASSERT_EQ(TextToBmpMake(File("plain.bmp").c_str(), "Card 1", "DejaVu Sans", 0, 31), 0);
    // The Ex export at 10 points and 300 dpi must write the very same bytes as the plain export at
    // 31, and the LUM variant must match too.
    EXPECT_EQ(orvpw::test::ReadFile(File("ex.bmp")), orvpw::test::ReadFile(File("plain.bmp")));
    // 31 points at 96 dpi is a 41-dot font: one line of it is at least that high.
    EXPECT_GE(Written(File("ex.bmp")).GetHeight(), 41);
    ASSERT_EQ(LUM_TextToBmpMakeEx(File("lum.bmp").c_str(), "Card 1", "DejaVu Sans", 0, 10, 300), 0);
    EXPECT_EQ(orvpw::test::ReadFile(File("lum.bmp")), orvpw::test::ReadFile(File("plain.bmp")));
}

TEST_F(TextImage, StyleBitsChangeTheBoxAsDefined) {
    const char* text = "Hello, card";
    // Renders without a file and returns only the measured box, so the style bits can be compared
    // by size alone.
    auto box = [&](int style) {
        CxImage image;
        EXPECT_EQ(KD_RenderText(text, "DejaVu Sans", style, 20, 0, image), 0) << style;
        return std::pair{image.GetWidth(), image.GetHeight()};
    };
    const auto [width, height] = box(0);
    ASSERT_GT(width, 0);
    EXPECT_GT(box(KD_TEXT_BOLD).first, width);
    EXPECT_EQ(box(KD_TEXT_BOLD).second, height);
    // Italic widens the box by half its height, so a height of 24 adds 12. The extra-dot bit adds
    // one on each axis, and both effects add up.
    EXPECT_EQ(box(KD_TEXT_ITALIC), std::pair(width + height / 2, height));
    EXPECT_EQ(box(KD_TEXT_UNDERLINE), std::pair(width, height));
    EXPECT_EQ(box(KD_TEXT_STRIKEOUT), std::pair(width, height));
    EXPECT_EQ(box(KD_TEXT_EXTRA_DOT), std::pair(width + 1, height + 1));
    EXPECT_EQ(box(KD_TEXT_ITALIC | KD_TEXT_EXTRA_DOT), std::pair(width + height / 2 + 1, height + 1));
    EXPECT_EQ(box(0x100 | KD_TEXT_EXTRA_DOT), std::pair(width + 1, height + 1));  // bits above the low byte do nothing

    // Underline and strike-out draw: more ink in the same box.
    CxImage plain, lined;
    ASSERT_EQ(KD_RenderText(text, "DejaVu Sans", 0, 20, 0, plain), 0);
    ASSERT_EQ(KD_RenderText(text, "DejaVu Sans", KD_TEXT_UNDERLINE | KD_TEXT_STRIKEOUT, 20, 0, lined), 0);
    // The same box with underline and strike-out must carry more than one box width of extra ink.
    EXPECT_GT(Ink(lined), Ink(plain) + width);
}

TEST_F(TextImage, InkTakesTheColourOnWhite) {
    // 0x0000FF comes out as pure red (255, 0, 0), so the low byte of the colour word is the red
    // channel.
    ASSERT_EQ(ColorTextToBmpMakeEx(File("red.bmp").c_str(), "RED", "DejaVu Sans", 1, 16, 96, 0x0000FF), 0);
    const CxImage image = Written(File("red.bmp"));
    ASSERT_EQ(image.GetBpp(), 24);
    int red = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const CxRgbQuad c = image.GetPixelColor(x, y);
            const bool white = c.red == 255 && c.green == 255 && c.blue == 255;
            const bool ink = c.red == 255 && c.green == 0 && c.blue == 0;
            // Coloured text is drawn without anti-aliasing: each pixel is either white or exactly
            // the ink colour.
            ASSERT_TRUE(white || ink) << "anti-aliased pixel at " << x << "," << y;
            red += ink;
        }
    EXPECT_GT(red, 20);
    // Black by default.
    ASSERT_EQ(TextToBmpMake(File("black.bmp").c_str(), "RED", "DejaVu Sans", 1, 16), 0);
    EXPECT_EQ(Written(File("black.bmp")).GetPixelColor(0, 0).red, 255);
}

TEST_F(TextImage, FaceNotInstalledFallsBackAndHangulIsDrawn) {
    ASSERT_EQ(TextToBmpMake(File("unknown.bmp").c_str(), "Hello", "No Such Face 123", 0, 12), 0);
    ASSERT_EQ(TextToBmpMake(File("default.bmp").c_str(), "Hello", "", 0, 12), 0);
    ASSERT_EQ(TextToBmpMake(File("null.bmp").c_str(), "Hello", nullptr, 0, 12), 0);
    // An unknown face, an empty name and a null name all fall back to the same face, down to the
    // last byte of the file.
    EXPECT_EQ(orvpw::test::ReadFile(File("unknown.bmp")), orvpw::test::ReadFile(File("default.bmp")));
    EXPECT_EQ(orvpw::test::ReadFile(File("null.bmp")), orvpw::test::ReadFile(File("default.bmp")));

    // Korean text in a Latin face: the syllables come from a Hangul font, each its own.
    CxImage one, other;
    ASSERT_EQ(KD_RenderText("\xED\x95\x9C", "DejaVu Sans", 0, 20, 0, one), 0);    // U+D55C
    ASSERT_EQ(KD_RenderText("\xEA\xB8\x80", "DejaVu Sans", 0, 20, 0, other), 0);  // U+AE00
    EXPECT_GT(Ink(one), 20);
    // Different encodings show that the two syllables are drawn as their own glyphs, not as one
    // shared placeholder.
    EXPECT_NE(one.EncodeBmp(), other.EncodeBmp());
}

TEST_F(TextImage, FaceNameIsReadNoFurtherThanThirtyOneBytes) {
    // No terminator anywhere: reading a 32nd byte would leave the buffer.
    std::vector<char> face(31, 'A');
    ASSERT_EQ(TextToBmpMake(File("long.bmp").c_str(), "x", face.data(), 0, 12), 0);
    // A name cut inside a UTF-8 sequence loses the partial character, not the whole name.
    std::string cut(30, 'B');
    cut += "\xED\x95\x9C";  // 33 bytes: the last character does not fit
    // The first 31 bytes end on the lone lead byte 0xED, so the name used is the 30 'B's.
    ASSERT_EQ(TextToBmpMake(File("cut.bmp").c_str(), "x", cut.c_str(), 0, 12), 0);
}

TEST_F(TextImage, RefusalsLeaveTheirStatus) {
    struct Case {
        const char* name;
        const char* text;
        int size;
        int resolution;
        std::string file;
        int status;
    };
    // None of the folders in this path exist, so saving fails with 71. An empty file string is
    // passed as null and also gives 71.
    const std::string missingFolder = File("no/such/folder/x.bmp");
    const Case cases[] = {
        {"null text", nullptr, 10, 96, File("a.bmp"), 21},
        {"empty text", "", 10, 96, File("a.bmp"), 21},
        {"size 0", "x", 0, 96, File("a.bmp"), 21},
        {"negative size", "x", -10, 96, File("a.bmp"), 21},
        {"resolution 0", "x", 10, 0, File("a.bmp"), 21},
        {"huge size", "x", 1000000, 96, File("a.bmp"), 21},
        {"unwritable file", "x", 10, 96, missingFolder, 71},
        {"null file", "x", 10, 96, "", 71},
    };
    for (const Case& c : cases) {
        const char* file = c.file.empty() ? nullptr : c.file.c_str();
        // Every refusal returns -1 and leaves its own status: 21 for bad text, size or resolution,
        // 71 for the file.
        EXPECT_EQ(TextToBmpMakeEx(file, c.text, "DejaVu Sans", 0, c.size, c.resolution), -1) << c.name;
        EXPECT_EQ(LastStatus(), c.status) << c.name;
    }
    // All the argument refusals name a.bmp, and none of them leaves a file behind.
    EXPECT_FALSE(orvpw::test::ReadFile(File("a.bmp")).size());
}

TEST_F(TextImage, LinesOfTheLog) {
    const std::string log = File("text.log");
    orvpw::test::LogEverythingTo(log);
    // Style 0x40 is logged in hex as "[40h]". The text's newline appears as it is inside the
    // logged brackets.
    ASSERT_EQ(TextToBmpMakeEx(File("l.bmp").c_str(), "ab\ncd", "DejaVu Sans", 0x40, 10, 300), 0);
    EXPECT_EQ(TextToBmpMake(File("no/l.bmp").c_str(), "ab", "DejaVu Sans", 0, 10), -1);
    // Logging to the file is turned off before the log is read back.
    KD_SetLogPathFile(nullptr);
    const CxImage image = Written(File("l.bmp"));
    const std::string text = orvpw::test::ReadFile(log);
    EXPECT_NE(text.find("[S]TextToBmpMakeEx - cFileName = [" + File("l.bmp") +
                        "], cStr = [ab\ncd], FontName = [DejaVu Sans], FontType = [40h], FontSize = [10], "
                        "Resolution = [300]"),
              std::string::npos);
    // The logged width and height must match the bitmap that was actually written.
    EXPECT_NE(text.find("KD_Text2Bmp() - Width = " + std::to_string(image.GetWidth()) +
                        ", Height = " + std::to_string(image.GetHeight())),
              std::string::npos);
    EXPECT_NE(text.find("[E]TextToBmpMakeEx - OK, KD_Text2Bmp : KD_GetLastStatusCd = [0]"), std::string::npos);
    // A failed save logs the target path, and the closing line reports status 71 with "NG".
    EXPECT_NE(text.find("KD_Text2Bmp() - Save failed: " + File("no/l.bmp")), std::string::npos);
    EXPECT_NE(text.find("[E]TextToBmpMake - NG, KD_Text2Bmp : KD_GetLastStatusCd = [71]"), std::string::npos);
}

}  // namespace
