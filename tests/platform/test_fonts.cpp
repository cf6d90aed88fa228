// The font facility: sizes, text decoding, the fallback chain, measuring and one-bit drawing.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/fonts.h"

namespace {

// A one-bit bitmap owned by the test: rows of stride bytes, the leftmost pixel in the top bit. A
// width of 10 gives a stride of 2, and pixel x = 9 is byte 1, mask 0x40. At and InkInRows do no
// bounds checks, so callers keep x and y inside width and height.
struct Line {
    int width;
    int height;
    int stride;
    std::vector<uint8_t> bits;
    Line(int w, int h) : width(w), height(h), stride((w + 7) / 8), bits(static_cast<size_t>(stride * h), 0) {}
    orvpw::platform::MonoBitmapView View() { return {bits.data(), width, height, stride}; }
    bool At(int x, int y) const { return (bits[static_cast<size_t>(y * stride + x / 8)] & (0x80 >> (x % 8))) != 0; }
    // Counts set pixels in rows first to last, both included.
    int InkInRows(int first, int last) const {
        int count = 0;
        for (int y = first; y <= last; ++y)
            for (int x = 0; x < width; ++x) count += At(x, y);
        return count;
    }
    int Ink() const { return InkInRows(0, height - 1); }
};

// Asks by face name only, leaving filePath, glyphFallback, underline and strikeOut at the
// request's defaults. The result is whatever Font::Open returns, and the tests show it can be
// null.
std::unique_ptr<orvpw::platform::Font> OpenFont(const std::string& face, int pixels, bool bold = false,
                                     bool italic = false) {
    orvpw::platform::FontRequest request;
    request.faceName = face;
    request.pixelHeight = pixels;
    request.bold = bold;
    request.italic = italic;
    return orvpw::platform::Font::Open(request);
}

// Gives the file behind the installed DejaVu Sans, or an empty string when the face will not open.
// The Hangul test asserts on that empty case.
std::string DejaVuPath() {
    auto font = OpenFont("DejaVu Sans", 13);
    return font ? font->FilePath() : std::string();
}

// The expected pixels follow points × dpi / 72, rounded to nearest with halves up. For example, 10
// × 96 / 72 = 13.33 gives 13, 10 × 300 / 72 = 41.67 gives 42, and 3 × 12 / 72 = 0.5 gives 1. Zero
// or negative points and a zero dpi give 0.
TEST(Fonts, PixelHeightFollowsTheMulDivRule) {
    struct Case { int points, dpi, pixels; };
    const Case cases[] = {{10, 96, 13}, {10, 300, 42}, {31, 96, 41}, {9, 96, 12},
                          {3, 12, 1} /* 0.5 rounds up */, {0, 96, 0}, {-5, 96, 0}, {10, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(orvpw::platform::FontPixelHeight(c.points, c.dpi), c.pixels) << c.points << " pt at " << c.dpi;
}

// Each malformed UTF-8 sequence becomes one U+FFFD and decoding goes on with the next character,
// as "\x80A" shows. An embedded NUL is kept, so that case builds both strings with explicit
// lengths.
TEST(Fonts, DecodesUtf8AndUtf16WithReplacementForBadInput) {
    struct Case { std::string bytes; std::u32string text; };
    const Case cases[] = {
        {"AZ", U"AZ"},
        {"\xEA\xB0\x80\xED\x9E\xA3", U"\uAC00\uD7A3"},  // first and last Hangul syllables
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\x80" "A", U"\uFFFDA"},                         // stray continuation byte
        {"\xEA\xB0", U"\uFFFD"},                          // cut short at the end
        {"\xC0\xAF", U"\uFFFD"},                          // overlong '/'
        {"\xED\xA0\x80z", U"\uFFFDz"},                  // encoded surrogate
        {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(orvpw::platform::DecodeUtf8(c.bytes), c.text);

    // Valid UTF-16 needs no pairing: U+AC00 lies outside the surrogate range and passes through as
    // one code point.
    EXPECT_EQ(orvpw::platform::DecodeUtf16(u"\uAC00x"), U"\uAC00x");
    // A high and a low surrogate join into one code point above U+FFFF.
    EXPECT_EQ(orvpw::platform::DecodeUtf16(u"\xD83D\xDE00"), U"\U0001F600");
    // A high surrogate not followed by a low one becomes U+FFFD, and the unit after it is still
    // decoded.
    EXPECT_EQ(orvpw::platform::DecodeUtf16(std::u16string{0xD83D, u'a'}), U"\uFFFDa");
    // A lone low surrogate also becomes U+FFFD.
    EXPECT_EQ(orvpw::platform::DecodeUtf16(std::u16string{0xDE00}), U"\uFFFD");
}

// An unknown face still yields a usable font, flagged IsFallback with a non-empty family. A
// non-positive height or an explicit missing file yields null instead.
TEST(Fonts, InstalledFaceIsUsedAndAnUnknownOneFallsBack) {
    auto asked = OpenFont("dejavu sans", 20);  // names compare without case
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->FamilyName(), "DejaVu Sans");
    EXPECT_FALSE(asked->IsFallback());

    auto unknown = OpenFont("No Such Face Anywhere", 20);
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->IsFallback());
    EXPECT_FALSE(unknown->FamilyName().empty());
    EXPECT_GT(unknown->Measure(U"Hello").width, 0);

    // The result is used without a null check, so an empty face name must always open the default
    // face.
    EXPECT_FALSE(OpenFont("", 20)->IsFallback());  // no name asked: the default face
    EXPECT_EQ(OpenFont("DejaVu Sans", 0), nullptr);
    EXPECT_EQ(OpenFont("DejaVu Sans", -3), nullptr);
    orvpw::platform::FontRequest missingFile;
    missingFile.filePath = "/nonexistent/font.ttf";
    missingFile.pixelHeight = 13;
    EXPECT_EQ(orvpw::platform::Font::Open(missingFile), nullptr);
}

// The same Hangul-less file is opened twice. With glyphFallback off the face lacks the syllable;
// with it on the chain supplies it.
TEST(Fonts, HangulComesFromAFallbackFontNotTheMissingGlyphBox) {
    const std::string dejavu = DejaVuPath();
    ASSERT_FALSE(dejavu.empty());
    orvpw::platform::FontRequest request;
    request.filePath = dejavu;  // a face without Hangul
    request.pixelHeight = 24;
    request.glyphFallback = false;
    auto alone = orvpw::platform::Font::Open(request);
    request.glyphFallback = true;
    auto chained = orvpw::platform::Font::Open(request);
    ASSERT_TRUE(alone && chained);

    const std::u32string text = U"\uD55C\uAE00";  // "Hangul" in Hangul
    EXPECT_FALSE(alone->HasGlyph(text[0]));
    EXPECT_TRUE(chained->HasGlyph(text[0])) << "install a Hangul font (fonts-nanum)";

    // Both drawings use the same 64 × 32 target. Different bits mean the chained font drew real
    // glyphs rather than the missing-glyph output the lone font gives.
    Line notdef(64, 32), hangul(64, 32);
    alone->Draw(text, 0, 0, notdef.View());
    chained->Draw(text, 0, 0, hangul.View());
    EXPECT_GT(hangul.Ink(), 0);
    EXPECT_NE(hangul.bits, notdef.bits);
    // The two syllables differ from each other, as no pair of missing-glyph boxes would.
    Line first(32, 32), second(32, 32);
    chained->Draw(text.substr(0, 1), 0, 0, first.View());
    chained->Draw(text.substr(1, 1), 0, 0, second.View());
    EXPECT_NE(first.bits, second.bits);
}

// Measure gives the widest line's width and lines × lineHeight for height. CR, LF and CRLF each
// end one line, and a trailing break adds an empty line.
TEST(Fonts, MeasureCountsLinesAndStyles) {
    auto regular = OpenFont("DejaVu Sans", 31);
    auto bold = OpenFont("DejaVu Sans", 31, true);
    ASSERT_TRUE(regular && bold);
    const int lineHeight = regular->Metrics().lineHeight;
    EXPECT_GE(lineHeight, 31);

    const orvpw::platform::TextExtent one = regular->Measure(U"Hello");
    EXPECT_GT(one.width, 0);
    EXPECT_EQ(one.height, lineHeight);
    EXPECT_GT(bold->Measure(U"Hello").width, one.width);

    struct Case { std::u32string text; int lines; };
    // For example, "ab\n\ncd" spans 3 lines and "ab\r\ncd" spans 2, because CRLF counts once.
    // Every case's widest line is "ab", so the width always equals Measure("ab").
    const Case cases[] = {{U"ab\ncd", 2}, {U"ab\r\ncd", 2}, {U"ab\rcd", 2}, {U"ab\n\ncd", 3}, {U"ab\n", 2}};
    for (const Case& c : cases) {
        const orvpw::platform::TextExtent extent = regular->Measure(c.text);
        EXPECT_EQ(extent.height, c.lines * lineHeight);
        EXPECT_EQ(extent.width, regular->Measure(U"ab").width);
    }
    // Empty text measures 0 × 0, not one empty line of lineHeight.
    EXPECT_EQ(regular->Measure(U"").width, 0);
    EXPECT_EQ(regular->Measure(U"").height, 0);
}

// Underline and strike-out add ink but leave the measured box unchanged. The rows from ascent down
// to the box bottom lie below the baseline.
TEST(Fonts, UnderlineAndStrikeOutDrawLinesWithoutChangingTheBox) {
    orvpw::platform::FontRequest request;
    request.faceName = "DejaVu Sans";
    request.pixelHeight = 31;
    auto plain = orvpw::platform::Font::Open(request);
    request.underline = true;
    auto underlined = orvpw::platform::Font::Open(request);
    request.underline = false;
    request.strikeOut = true;
    auto struck = orvpw::platform::Font::Open(request);
    ASSERT_TRUE(plain && underlined && struck);
    const std::u32string text = U"mmm";  // no descenders, no ink in the middle gaps' bottom
    EXPECT_EQ(underlined->Measure(text).width, plain->Measure(text).width);

    const orvpw::platform::TextExtent box = plain->Measure(text);
    const int ascent = plain->Metrics().ascent;
    Line a(box.width, box.height), u(box.width, box.height), s(box.width, box.height);
    plain->Draw(text, 0, 0, a.View());
    underlined->Draw(text, 0, 0, u.View());
    struck->Draw(text, 0, 0, s.View());
    // Underline below the baseline, strike-out through the middle of the lower-case letters.
    EXPECT_EQ(a.InkInRows(ascent, box.height - 1), 0);
    // At least box.width pixels below the baseline means at least one full-width underline row.
    EXPECT_GE(u.InkInRows(ascent, box.height - 1), box.width);
    EXPECT_EQ(s.InkInRows(ascent, box.height - 1), 0);
    // The strike adds more than half a row's width of ink above the baseline.
    EXPECT_GT(s.Ink(), a.Ink() + box.width / 2);
}

// A 128 × 16 target with stride 16 uses 256 bytes, with 16 guard bytes of 0xA5 on each side. Any
// write outside the view would change a guard byte.
TEST(Fonts, DrawingIsClippedToTheTargetAndCanClearBits) {
    auto font = OpenFont("DejaVu Sans", orvpw::platform::FontPixelHeight(10, 96));
    ASSERT_TRUE(font);
    // A 128 x 16 panel line with guard bytes on both sides.
    std::vector<uint8_t> memory(16 + 256 + 16, 0xA5);
    std::fill(memory.begin() + 16, memory.begin() + 16 + 256, 0);
    orvpw::platform::MonoBitmapView line{memory.data() + 16, 128, 16, 16};
    const std::u32string longText = U"WWWWWWWWWWWWWWWWWWWWWWWW\nWWWW";
    // The origins are, in turn: inside, partly off the top-left, near the bottom-right corner,
    // wholly left and wholly below.
    for (auto [x, y] : {std::pair{0, 0}, {-40, -8}, {100, 10}, {-500, 0}, {0, 400}})
        font->Draw(longText, x, y, line);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(memory[static_cast<size_t>(i)], 0xA5);
        EXPECT_EQ(memory[static_cast<size_t>(16 + 256 + i)], 0xA5);
    }
    // Only the in-range draws can have set these bits, so some ink must remain inside the view.
    EXPECT_GT(std::count_if(memory.begin() + 16, memory.begin() + 16 + 256, [](uint8_t b) { return b != 0; }), 0);

    // Light text on a dark line: the glyphs clear bits.
    std::vector<uint8_t> dark(256, 0xFF);
    // The final false makes glyph pixels clear bits instead of setting them.
    font->Draw(U"OK", 2, 0, {dark.data(), 128, 16, 16}, false);
    EXPECT_LT(std::count(dark.begin(), dark.end(), 0xFF), 256);
    // Byte 15 is the end of row 0, pixels 120–127, which "OK" drawn from x = 2 does not reach.
    EXPECT_EQ(dark[15], 0xFF);  // the right edge is untouched
}

// Each call makes 20 rounds, alternating two faces at heights 13 to 15, and appends 20 × 256 =
// 5120 bytes. Both threads must match a single-threaded run byte for byte.
TEST(Fonts, ConcurrentCallersDrawTheSameLines) {
    // Two threads share the process's faces (one Hangul line needs the fallback font).
    auto draw = [](std::vector<uint8_t>* out) {
        for (int round = 0; round < 20; ++round) {
            auto font = OpenFont(round % 2 ? "DejaVu Sans" : "DejaVu Serif", 13 + round % 3);
            std::vector<uint8_t> line(256, 0);
            font->Draw(U"Card \uD55C\uAE00 42", 0, 0, {line.data(), 128, 16, 16});
            out->insert(out->end(), line.begin(), line.end());
        }
    };
    std::vector<uint8_t> first, second, alone;
    std::thread a(draw, &first);
    std::thread b(draw, &second);
    a.join();
    b.join();
    draw(&alone);
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
}

}  // namespace
