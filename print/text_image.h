// Text images: a line (or lines) of text drawn in a font into a 24-bit BMP file that the
// application then prints like any other picture. Nothing here talks to the printer.
#pragma once
#include <cstdint>
#include <string>

class CKDCtrl;
namespace orvpw::img {
class CxImage;
}
using orvpw::img::CxImage;

// Style bits of the text image exports (low byte of FontType).
enum KD_TextStyle : int {
    KD_TEXT_BOLD = 0x01,       // weight 700, else 400
    KD_TEXT_ITALIC = 0x02,     // the box grows by half its height to hold the slant
    KD_TEXT_UNDERLINE = 0x04,
    KD_TEXT_STRIKEOUT = 0x08,
    KD_TEXT_EXTRA_DOT = 0x40,  // one more dot of width and height
};

// The screen resolution the font size is taken at, in dots per inch.
inline constexpr int kScreenDpi = 96;
// Longest face name used (bytes, cut at a character boundary).
inline constexpr int kFaceNameMax = 31;

// The size TextToBmpMakeEx draws with: size x resolution / 96 (integer) unless the
// resolution is 96.
int KD_TextSizeAtResolution(int size, int resolution);

// Draws UTF-8 text into a white 24-bit picture just large enough for it, in colour
// (0x00BBGGRR). Returns 0, 21 for a null or empty text, a size of 0 or less or a picture
// beyond the container's cap, 70 when no font at all can be loaded.
int KD_RenderText(const char* text, const char* faceName, int style, int size, uint32_t colour,
                  CxImage& image);

// Renders as above and saves the picture as a BMP file: 0, the statuses above, or 71 when
// the file cannot be written. Stores the status in the controller.
int KD_Text2Bmp(CKDCtrl& ctrl, const char* text, const char* faceName, int style,
                const char* fileName, int size, uint32_t colour);
