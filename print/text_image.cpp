// Text images: measure with the font, draw one bit per pixel (no anti-aliasing, so a
// thermal head prints what is drawn), colour the ink on white, save as BMP.
#include "print/text_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/controller.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "platform/fonts.h"
#include "print/image/cx_image.h"

namespace {

// Size of the default GUI font that stands in when no face can be made: 8 points.
constexpr int kDefaultGuiPoints = 8;

// The face name cut to kFaceNameMax bytes without splitting a UTF-8 sequence; reads no
// further than that even when the caller's name has no terminator.
std::string CutFaceName(const char* faceName) {
    // A null name yields an empty face name rather than a read through the pointer.
    if (faceName == nullptr) return {};
    // strnlen stops at kFaceNameMax (31), so a name with no terminator is never read past that
    // byte.
    size_t length = strnlen(faceName, kFaceNameMax);
    // Only a name that reached the cap can have been cut inside a UTF-8 sequence; a shorter one is
    // returned whole.
    if (length == kFaceNameMax) {
        size_t start = length;  // back to the first byte of the last sequence
        while (start > 0 && (static_cast<unsigned char>(faceName[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0) {
            const unsigned char lead = static_cast<unsigned char>(faceName[start - 1]);
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            // If the last sequence needs more bytes than remain, it is dropped. Example: a
            // three-byte sequence whose lead byte sits at index 29 has only indices 29 and 30 kept
            // (31 - 29 = 2 < 3), so the length becomes 29.
            if (length - (start - 1) < need) length = start - 1;
        }
    }
    return std::string(faceName, length);
}

}  // namespace

int KD_TextSizeAtResolution(int size, int resolution) {
    // At 96 dpi the size is returned as given; otherwise it is scaled in 64 bits, e.g. size 10 at
    // 300 dpi gives 3000 / 96 = 31 (truncated). The clamp keeps extreme products inside int.
    if (resolution == kScreenDpi) return size;
    const int64_t scaled = static_cast<int64_t>(size) * resolution / kScreenDpi;
    return static_cast<int>(std::clamp<int64_t>(scaled, INT32_MIN, INT32_MAX));
}

int KD_RenderText(const char* text, const char* faceName, int style, int size, uint32_t colour,
                  CxImage& image) {
    if (text == nullptr || *text == '\0' || size <= 0) return ERR_KD_PARAMETER_ERROR;
    const int pixelHeight = orvpw::platform::FontPixelHeight(size, kScreenDpi);
    // The pixel height is taken at screen resolution and rejected when it exceeds the image
    // container's side limit.
    if (pixelHeight <= 0 || pixelHeight > CxImage::kMaxSide) return ERR_KD_PARAMETER_ERROR;

    orvpw::platform::FontRequest request;
    request.faceName = CutFaceName(faceName);
    request.pixelHeight = pixelHeight;
    request.bold = (style & KD_TEXT_BOLD) != 0;
    request.italic = (style & KD_TEXT_ITALIC) != 0;
    request.underline = (style & KD_TEXT_UNDERLINE) != 0;
    request.strikeOut = (style & KD_TEXT_STRIKEOUT) != 0;
    std::unique_ptr<orvpw::platform::Font> font = orvpw::platform::Font::Open(request);
    if (!font) {
        KD_Log2("KD_Text2Bmp() - font [%s] not created: default GUI font", request.faceName.c_str());
        // The fallback drops the face name and asks for 8 points at screen resolution, keeping the
        // style flags.
        request.faceName.clear();
        request.pixelHeight = orvpw::platform::FontPixelHeight(kDefaultGuiPoints, kScreenDpi);
        font = orvpw::platform::Font::Open(request);
        // Only a failure of this second attempt returns ERR_KD_BUFFER.
        if (!font) return ERR_KD_BUFFER;
    }
    KD_Log3("KD_Text2Bmp() - Font = [%s]%s, %d px, %s", font->FamilyName().c_str(),
            font->IsFallback() ? " (fallback)" : "", request.pixelHeight, font->FilePath().c_str());

    const std::u32string characters = orvpw::platform::DecodeUtf8(text);
    const orvpw::platform::TextExtent box = font->Measure(characters);
    int width = box.width;
    int height = box.height;
    // The slant widens the box by half its height, e.g. 20 columns more for a 40-pixel-high box.
    if (style & KD_TEXT_ITALIC) width += height / 2;
    if (style & KD_TEXT_EXTRA_DOT) {
        ++width;
        ++height;
    }
    KD_Log2("KD_Text2Bmp() - Width = %d, Height = %d", width, height);
    if (width <= 0 || height <= 0 || !CxImageSizeAllowed(width, height) || !image.Create(width, height, 24))
        return ERR_KD_PARAMETER_ERROR;
    // The white fill is the background: the loop below writes only pixels whose ink bit is set.
    image.Clear(0xFF);

    // Rows of the 1-bit mask are rounded up to whole bytes, e.g. width 13 gives 2 bytes.
    const int stride = (width + 7) / 8;
    std::vector<uint8_t> ink(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    font->Draw(characters, 0, 0, {ink.data(), width, height, stride});
    // The colour is 0x00BBGGRR, and pixels are stored in blue, green, red order.
    const uint8_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = ink.data() + static_cast<size_t>(y) * stride;
        uint8_t* pixel = image.GetBits(height - 1 - y);  // container rows run bottom-up
        for (int x = 0; x < width; ++x, pixel += 3) {
            // Bits are most significant first: x = 10 reads byte 1 with mask 0x80 >> 2 = 0x20.
            if (!(source[x >> 3] & (0x80 >> (x & 7)))) continue;
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
        }
    }
    return ERR_KD_OK;
}

int KD_Text2Bmp(CKDCtrl& ctrl, const char* text, const char* faceName, int style,
                const char* fileName, int size, uint32_t colour) {
    CxImage image;
    const int status = KD_RenderText(text, faceName, style, size, colour, image);
    // Every outcome is stored in the controller and returned.
    if (status != ERR_KD_OK) return ctrl.SetStatus(status);
    // A null file name is reported as a failed save (ERR_KD_FILE), after rendering has succeeded.
    if (fileName == nullptr || !image.SaveBmp(fileName)) {
        KD_Log1("KD_Text2Bmp() - Save failed: %s", fileName ? fileName : "(null)");
        return ctrl.SetStatus(ERR_KD_FILE);
    }
    return ctrl.SetStatus(ERR_KD_OK);
}
