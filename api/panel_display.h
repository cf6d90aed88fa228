// The printer's panel display: four lines of 128 x 16 dots (16 characters), written as
// Johab text or as line bitmaps, the printer's panel memory, its message table, backlight
// and buzzer. The exports are in api/panel_display_exports.cpp; these are the operations the
// job engine calls as well.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/johab.h"

class CKDCtrl;

// A line bitmap: 16 rows of 16 bytes, top row first, most significant bit leftmost,
// bit 1 = dark dot.
inline constexpr int kPanelLineWidth = 128;
inline constexpr int kPanelLineHeight = 16;
inline constexpr int kPanelRowBytes = kPanelLineWidth / 8;
inline constexpr int kPanelBitmapBytes = kPanelRowBytes * kPanelLineHeight;  // 256
inline constexpr int kPanelLines = 4;
using KD_PanelBitmap = std::array<uint8_t, kPanelBitmapBytes>;

// Line types of KD_LcdWriteLine.
enum KD_LcdLineType : int {
    KD_LCD_TEXT = 0,                 // Johab text, type byte 0
    KD_LCD_TEXT_SECOND_STYLE = 1,    // Johab text, type byte 1
    KD_LCD_BITMAP = 2,               // a line bitmap
    KD_LCD_DRAWN_TEXT = 10,          // "%-16s" drawn dark on light, sent as a bitmap
    KD_LCD_DRAWN_TEXT_INVERTED = 11, // the same line inverted
    KD_LCD_WIDE_TEXT = 20,           // UTF-16 text drawn centred, sent as a bitmap
    KD_LCD_WIDE_TEXT_INVERTED = 21,  // the same line inverted
};

// Writes one line (1-4) of the display at once (command 133). `data` is the caller's text
// (types 0, 1, 10, 11; up to its first NUL) or the line bitmap (type 2; missing bytes are
// 0); `wide` is the text of types 20 and 21. Other types send nothing. Returns the status.
int KD_LcdWriteLine(CKDCtrl& ctrl, int line, int type, std::string_view data,
                    std::u16string_view wide = {});

// Sets the display mode (command 134 with the mode byte); mode 5 gives the display back to
// the printer. Returns the status.
int KD_LcdDisplayMode(CKDCtrl& ctrl, int mode);

// Draws `length` UTF-16 units of `wideText` centred in a white 128 x 16 line with the panel
// font (10 points at 96 dpi, no anti-aliasing) and writes the line bitmap to output[0..256)
// (type 21: every byte inverted). A length below 1 leaves the output as it is. Returns the
// status.
int MyLcdUpdateImage(int length, const char16_t* wideText, int type, uint8_t* output);

// Draws the caller's text as "%-16s" from the left edge of a white 128 x 16 line with the
// panel font; `inverted` gives light text on a dark line. Returns the status.
int KD_DrawPanelTextLine(std::string_view callerText, bool inverted, KD_PanelBitmap& output);

// Collects the message texts of MIDs first..last from a message-table file (lines
// "MID=text" ending in CR LF): each matching text as a Johab panel line of 16 bytes, lines
// of other MIDs skipped. The result is complete when it holds (last - first + 1) x 16 bytes.
std::string KD_CollectMessageTable(std::string_view file, int first, int last);

// A panel-memory line file of the text formats: the line of panel line `index` (0-3), its
// first character the format and the rest the text. False when the file has no such line.
bool KD_PanelFileLine(std::string_view file, int index, std::string_view* line);
