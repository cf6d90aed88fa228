// Fonts: finding a face by name, measuring a text and drawing it one bit per pixel, without
// anti-aliasing, so that what is drawn is what a thermal head or a one-bit panel shows.
//
// Which face draws a text (the fallback chain):
//  1. FontRequest::filePath when set (a pinned font file, for output that must not depend
//     on the fonts of the machine);
//  2. else the face name matched through fontconfig (its aliases apply, so "Arial" may give
//     a metric-compatible substitute); when the name is empty or not installed, fontconfig's
//     default "sans-serif" face stands in, as the default GUI font does on a desktop;
//  3. with glyphFallback, every character the face lacks comes from the first font that has
//     it among "NanumGothic", "Noto Sans CJK KR", "UnDotum", "Baekmuk Gulim" and then the
//     fonts fontconfig ranks for the face with the language "ko", so Korean text always
//     finds Hangul glyphs when a Hangul font is installed (fonts-nanum or fonts-noto-cjk);
//  4. a character no font has is drawn as the face's missing-glyph box.
// Bold and italic use the face's own bold and italic styles when fontconfig finds them and
// are synthesised (emboldened outline, 12-degree slant) otherwise.
//
// Everything here may be called from any thread; calls are serialised inside.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvpw::platform {

// Character height in pixels of a font of `points` at `dpi` dots per inch: points x dpi / 72
// rounded half away from zero (the MulDiv rule). 0 when either value is 0 or less.
int FontPixelHeight(int points, int dpi);

// Text decoding for the renderer. Each malformed sequence or lone surrogate becomes one U+FFFD;
// decoding stops at the end of the view (embedded NULs are characters).
std::u32string DecodeUtf8(std::string_view text);
std::u32string DecodeUtf16(std::u16string_view text);

struct FontRequest {
    std::string faceName;       // family name; empty = the default face
    std::string filePath;       // when set, this font file is the face and faceName is unused
    int pixelHeight = 0;        // character (em) height in pixels; must be above 0
    bool bold = false;          // weight 700 instead of 400
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool glyphFallback = true;  // step 3 of the chain above
};

// Line metrics of the face in use, in pixels.
struct FontMetrics {
    int ascent = 0;      // baseline to the top of the line box
    int descent = 0;     // baseline to the bottom of the line box
    int lineHeight = 0;  // ascent + descent: the height of one line
};

// The box a text occupies.
struct TextExtent {
    int width = 0;   // advance of the widest line
    int height = 0;  // line count x line height
};

// A one-bit picture in memory the caller owns: `height` rows top first, `stride` bytes
// apart, the most significant bit of a byte leftmost, a set bit = ink. A 128 x 16 panel
// line is {line, 128, 16, 16} over a 256-byte buffer.
struct MonoBitmapView {
    uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

class Font {
public:
    // Loads the face of the request (chain above). Null when the pixel height is not above
    // 0, the pinned file does not load, or no font is installed at all.
    static std::unique_ptr<Font> Open(const FontRequest& request);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::string& FamilyName() const;  // family of the face in use
    const std::string& FilePath() const;    // its font file
    // True when the asked face name is not installed and another face stands in.
    bool IsFallback() const;
    FontMetrics Metrics() const;
    // True when the face, or with glyphFallback any font of the chain, has a glyph for c.
    bool HasGlyph(char32_t c) const;

    // The box of the text. Lines break at CR LF, LF or CR; the width is the widest line's
    // advance (glyph overhangs of italics are not counted), the height the number of lines
    // times the line height. An empty text measures 0 x 0.
    TextExtent Measure(std::u32string_view text) const;
    // Draws the text with the top left of its box at (x, y), clipped to the target, with
    // underline and strike-out when requested. ink = true sets the bits of the glyphs,
    // false clears them (light text on a dark line).
    void Draw(std::u32string_view text, int x, int y, const MonoBitmapView& target,
              bool ink = true) const;

private:
    struct Impl;
    explicit Font(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvpw::platform
