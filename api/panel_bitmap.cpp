// Line bitmaps of the panel display drawn from text with the panel font: DejaVu Sans (from
// fonts-dejavu-core) at 10 points on a 96-dpi screen, one bit per pixel without
// anti-aliasing, Hangul from the fonts' fallback chain. Drawing straight into one bit per
// pixel gives what the reduction of a drawn 24-bit line gives (2 R + 9 G + 5 B below 4000 is
// dark): black glyph pixels are dark, the white line is light.
#include <algorithm>
#include <memory>
#include <mutex>

#include "api/panel_display.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "platform/fonts.h"

namespace {

constexpr const char* kPanelFace = "DejaVu Sans";
constexpr int kPanelFontPoints = 10;
constexpr int kScreenDpi = 96;

// The panel font, opened once; null when no font is installed at all.
const orvpw::platform::Font* PanelFont() {
    static std::once_flag opened;
    static std::unique_ptr<orvpw::platform::Font> font;
    std::call_once(opened, [] {
        orvpw::platform::FontRequest request;
        request.faceName = kPanelFace;
        request.pixelHeight = orvpw::platform::FontPixelHeight(kPanelFontPoints, kScreenDpi);
        font = orvpw::platform::Font::Open(request);
        if (font) KD_Log3("panel font %s (%s)", font->FamilyName().c_str(), font->FilePath().c_str());
    });
    return font.get();
}

orvpw::platform::MonoBitmapView LineView(uint8_t* bits) {
    return {bits, kPanelLineWidth, kPanelLineHeight, kPanelRowBytes};
}

int NoFont() {
    KD_Log1("no font to draw the panel line with");
    return ERR_KD_IMAGE_PROCESS;
}

}  // namespace

int MyLcdUpdateImage(int length, const char16_t* wideText, int type, uint8_t* output) {
    KD_Log2("MyLcdUpdateImage - %d", length);
    if (length < 1 || wideText == nullptr || output == nullptr) return ERR_KD_OK;
    const orvpw::platform::Font* font = PanelFont();
    if (font == nullptr) return NoFont();
    const std::u32string text = orvpw::platform::DecodeUtf16(std::u16string_view(wideText, static_cast<size_t>(length)));
    std::fill(output, output + kPanelBitmapBytes, 0);
    const orvpw::platform::TextExtent extent = font->Measure(text);
    font->Draw(text, (kPanelLineWidth - extent.width) / 2, (kPanelLineHeight - extent.height) / 2,
               LineView(output));
    if (type == KD_LCD_WIDE_TEXT_INVERTED)
        for (int i = 0; i < kPanelBitmapBytes; ++i) output[i] = static_cast<uint8_t>(~output[i]);
    return ERR_KD_OK;
}

int KD_DrawPanelTextLine(std::string_view callerText, bool inverted, KD_PanelBitmap& output) {
    const orvpw::platform::Font* font = PanelFont();
    if (font == nullptr) return NoFont();
    // "%-16s": the 16 characters of the line in the panel's code page, drawn from the left.
    const std::u32string text = orvpw::platform::DecodeUtf8(KD_CallerText(KD_PanelLineCodePage(callerText)));
    output.fill(inverted ? 0xFF : 0x00);
    font->Draw(text, 0, 0, LineView(output.data()), !inverted);
    return ERR_KD_OK;
}
