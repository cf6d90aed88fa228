// Panel display: lines written at once (text, bitmaps, text drawn as bitmaps), display
// modes, the message table, the printer's panel memory (also from and to files), backlight
// and buzzer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "api/panel_display.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "core/printer_services.h"
#include "diag/log.h"
#include "platform/files.h"
#include "print/image/cx_image.h"

using orvpw::core::Answer;
using orvpw::core::kSeconds;

namespace {

// Time-out of every display command here except the buzzer.
constexpr int kDisplayUs = 3 * kSeconds;

// Panel memory types and the firmware that has the typed memories.
constexpr int kMemoryType0 = 0;
// Types 11h and 12h need firmware 116 or later; type 0 is accepted on every version.
constexpr int kMemoryType11 = 0x11;
constexpr int kMemoryType12 = 0x12;
constexpr int kTypedMemoryFirmware = 116;
// Versions 107 and below are refused, so 108 is the first that beeps.
constexpr int kBuzzerFirmware = 107;  // the buzzer needs a later version

// Data formats of panel memory lines.
constexpr int kFormatText = '0';
// '@' is the second text style. '1' sends a 256-byte bitmap. 'A' sends the format with no data.
constexpr int kFormatTextSecondStyle = '@';
constexpr int kFormatBitmap = '1';
constexpr int kFormatEmpty = 'A';

// Line characters: '0'..'3' one line, '4' all four (file exports).
constexpr int kFirstLineChar = '0';
constexpr int kLastLineChar = '3';
// Only the file exports accept '4'.
constexpr int kAllLinesChar = '4';

// Text area of LCD_DISPLAY: 32 bytes of text and room for a (wide) terminator.
constexpr int kTextAreaBytes = 32;
// Largest message ID: the newer command carries MIDs as one byte each.
constexpr int kLargestMid = 255;
// Message tables hold at most 256 lines and line files four; a file far beyond that is not
// a panel file (and is not read into memory).
constexpr int64_t kPanelFileLimit = 1 << 20;
// Bytes of a caller's panel text looked at: 16 characters of up to 4 bytes of UTF-8.
constexpr size_t kCallerTextLimit = 64;

// Only '0' and '@' carry text.
bool IsTextFormat(int format) { return format == kFormatText || format == kFormatTextSecondStyle; }
bool IsMemoryType(int type) { return type == kMemoryType0 || type == kMemoryType11 || type == kMemoryType12; }
bool IsLineChar(int line) { return line >= kFirstLineChar && line <= kLastLineChar; }

// The line character of a panel-memory command: the newer set numbers lines '1'..'4'.
int WireLine(const CKDCtrl& ctrl, int lineChar) { return ctrl.m_NewKDCL ? lineChar + 1 : lineChar; }

// Sends one line of the display (command 133): line 1-4, type byte, then the data.
int SendDisplayLine(CKDCtrl& ctrl, int line, int typeByte, const uint8_t* data, int length) {
    // One exchange per line; the length is 16 for Johab text and 256 for a bitmap.
    return ctrl.KD_Exchange({.id = KD_Cmd::LineDisplay, .timeoutUs = kDisplayUs, .p1 = line, .p2 = typeByte,
                             .data = data, .length = length});
}

// ---- Panel memory ---------------------------------------------------------------------

// What one panel-memory line holds before it is sent.
struct MemoryLine {
    // The default is empty, so a line nobody filled sends no data.
    int format = kFormatEmpty;
    std::string text;           // the caller's text (text formats)
    KD_PanelBitmap bitmap{};    // the line bitmap (bitmap format)
};

// Checks of the panel-memory exports; 0 when the request may go out.
int CheckMemoryRequest(CKDCtrl& ctrl, int type, int lineChar, bool allLinesAllowed) {
    // '4' passes only where the caller allows all lines.
    const bool lineOk = IsLineChar(lineChar) || (allLinesAllowed && lineChar == kAllLinesChar);
    // Bad parameters are reported before the firmware check.
    if (!lineOk || !IsMemoryType(type)) return KD_ParameterError(ctrl);
    if (type != kMemoryType0 && ctrl.m_bFwVersion < kTypedMemoryFirmware)
        return orvpw::core::FirmwareRefusal(ctrl);
    return ERR_KD_OK;
}

// Writes one panel-memory line. On the older set, type 0 has no memory: the line is shown
// at once instead (as a bitmap).
int SendMemoryLine(CKDCtrl& ctrl, int type, int lineChar, const MemoryLine& line) {
    if (!ctrl.m_NewKDCL && type == kMemoryType0) {
        const int displayLine = lineChar - kFirstLineChar + 1;
        switch (line.format) {
        // On this path text is drawn as a bitmap, not sent as Johab.
        case kFormatText: return KD_LcdWriteLine(ctrl, displayLine, KD_LCD_DRAWN_TEXT, line.text);
        case kFormatTextSecondStyle:
            return KD_LcdWriteLine(ctrl, displayLine, KD_LCD_DRAWN_TEXT_INVERTED, line.text);
        case kFormatBitmap:
            return KD_LcdWriteLine(ctrl, displayLine, KD_LCD_BITMAP,
                                   std::string_view(reinterpret_cast<const char*>(line.bitmap.data()),
                                                    line.bitmap.size()));
        // Here the empty format, like any unknown one, is a parameter error, because a display
        // line cannot be written empty.
        default: return KD_ParameterError(ctrl);
        }
    }
    // Type 12h has its own command; types 0 and 11h share one.
    const KD_Cmd id = type == kMemoryType12 ? KD_Cmd::PanelMemoryWrite12 : KD_Cmd::PanelMemoryWrite;
    const uint8_t* data = nullptr;
    int length = 0;
    // Declared here so the text bytes outlive the exchange below.
    KD_PanelLineText text{};
    // Text formats send 16 Johab bytes and the bitmap format sends 256. The empty format sends a
    // null block of length 0, so only p3 tells the printer.
    if (IsTextFormat(line.format)) {
        text = KD_MakePanelLineText(line.text);
        data = text.data();
        length = static_cast<int>(text.size());
    } else if (line.format == kFormatBitmap) {
        data = line.bitmap.data();
        length = static_cast<int>(line.bitmap.size());
    }
    // On the newer set, WireLine turns '0' into '1'.
    return ctrl.KD_Exchange({.id = id, .timeoutUs = kDisplayUs, .p1 = type, .p2 = WireLine(ctrl, lineChar),
                             .p3 = line.format, .data = data, .length = length});
}

// Reads one panel-memory line: the answer (format byte, then the line's data) into `line`.
int ReadMemoryLine(CKDCtrl& ctrl, int type, int lineChar, std::vector<uint8_t>* line) {
    // Cleared first, so a failed read leaves no stale bytes.
    line->clear();
    // The older set has no type-0 memory to read back.
    if (!ctrl.m_NewKDCL && type == kMemoryType0) return orvpw::core::FirmwareRefusal(ctrl);
    const KD_Cmd id = type == kMemoryType12 ? KD_Cmd::PanelMemoryRead12 : KD_Cmd::PanelMemoryRead;
    Answer answer;
    int status = orvpw::core::ExchangeForData(ctrl, &answer, id, kDisplayUs, type, WireLine(ctrl, lineChar));
    if (status != 0) return status;
    // An empty answer is refused. This guarantees the format byte line[0] that every caller reads.
    if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    line->assign(answer.data, answer.data + answer.length);
    return ERR_KD_OK;
}

// A text line of the panel memory as the caller reads it: the format byte, then the line's
// Johab text back in the callers' UTF-8.
std::string TextLineForCaller(const std::vector<uint8_t>& line) {
    // The line must hold its format byte. The Johab part converts byte for byte, so the buffer is
    // the same size.
    std::vector<uint8_t> codePage(line.size() - 1);
    KD_ConvertFromJohab(line.data() + 1, codePage.data(), codePage.size());
    // The format byte stays the first character of the result.
    return std::string(1, static_cast<char>(line[0])) +
           KD_CallerText(std::string_view(reinterpret_cast<const char*>(codePage.data()), codePage.size()));
}

// The line bitmaps of a 1-bit picture: 16 rows per panel line from the top row of band
// `firstBand`, each row's first 16 bytes inverted (the file's 0 is black, the panel's 1 is
// dark), bits beyond the picture's width cleared, missing rows 0.
void PictureLines(const CxImage& picture, int firstBand, KD_PanelBitmap* lines, int count) {
    // Pictures wider than the panel are cut at 128 dots.
    const int width = std::min(picture.GetWidth(), kPanelLineWidth);
    const int usedBytes = (width + 7) / 8;
    // For a width of 100: usedBytes is 13, and 100 % 8 = 4 gives the mask F0h, which keeps the
    // last byte's four leftmost dots.
    const uint8_t lastMask = static_cast<uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));
    for (int band = 0; band < count; ++band) {
        // Zeroed first, so rows past the picture and bytes past its width stay 0.
        lines[band].fill(0);
        for (int row = 0; row < kPanelLineHeight; ++row) {
            // Counted from the top. For example, firstBand 1, band 0, row 3 is row 19.
            const int top = (firstBand + band) * kPanelLineHeight + row;
            // The rest of a band below a short picture stays 0.
            if (top >= picture.GetHeight()) break;
            // GetBits is indexed from the bottom row, so the top-based row is turned around here.
            const uint8_t* bits = picture.GetBits(picture.GetHeight() - 1 - top);
            uint8_t* out = lines[band].data() + row * kPanelRowBytes;
            for (int i = 0; i < usedBytes; ++i) out[i] = static_cast<uint8_t>(~bits[i]);
            // Clears the dots beyond the picture's width in the last used byte.
            out[usedBytes - 1] &= lastMask;
        }
    }
}

// Reads a panel file of UserLCDMemoryWriteEx: 71 when it cannot be read (or is larger than
// any panel file could be) or is empty.
int ReadPanelFile(const char* path, std::string* contents) {
    const std::string name = path ? path : "";
    // A null path gets size -1 and ends as a file error.
    const int64_t size = path ? orvpw::platform::FileSize(name) : -1;
    // A file above 1 MiB is refused before it is read.
    if (size < 0 || size > kPanelFileLimit || !orvpw::platform::ReadWholeFile(name, *contents)) {
        KD_Log1("%s file open error", name.c_str());
        return ERR_KD_FILE;
    }
    // An empty file is also a file error.
    if (contents->empty()) {
        KD_Log1("%s file length error", name.c_str());
        return ERR_KD_FILE;
    }
    return ERR_KD_OK;
}

// The file UserLCDMemoryReadEx writes, from the lines read (slots not read are empty).
struct ReadLines {
    // Index i holds panel line i.
    std::vector<uint8_t> line[kPanelLines];
    // Set only for lines actually read.
    bool read[kPanelLines] = {};
};

// Always four lines, each ending in CR LF. A text line gives its format character and UTF-8 text;
// any other slot gives 17 spaces, so each file line matches its panel line.
std::string TextFileOfLines(const ReadLines& lines) {
    std::string file;
    for (int i = 0; i < kPanelLines; ++i) {
        const std::vector<uint8_t>& line = lines.line[i];
        if (lines.read[i] && !line.empty() && IsTextFormat(line[0])) {
            // Format character and 16 characters; a short answer is padded with spaces.
            std::vector<uint8_t> full(line.begin(), line.begin() + std::min<size_t>(line.size(), 1 + kPanelLineChars));
            // An answer of 10 bytes, the format plus 9, gets 7 spaces to reach 17.
            full.resize(1 + kPanelLineChars, ' ');
            file += TextLineForCaller(full);
        } else {
            file += std::string(1 + kPanelLineChars, ' ');
        }
        file += "\r\n";
    }
    return file;
}

// A 128 x 64 1-bit bitmap file of the four lines, line 1 at the top; lines not in bitmap
// form, and bytes a short answer did not bring, are white.
std::vector<uint8_t> BitmapFileOfLines(const ReadLines& lines) {
    CxImage picture;
    // 128 x 64 dots, one bit per pixel, with four 16-row bands.
    picture.Create(kPanelLineWidth, kPanelLineHeight * kPanelLines, 1);  // palette: black, white
    // Every index is 1, so the picture starts all white.
    picture.Clear(0xFF);
    for (int i = 0; i < kPanelLines; ++i) {
        const std::vector<uint8_t>& line = lines.line[i];
        // Lines not read, or not in bitmap form, stay white.
        if (!lines.read[i] || line.empty() || line[0] != kFormatBitmap) continue;
        // At most 256 bytes after the format byte; a short answer leaves the rest white.
        const int bytes = std::min<int>(static_cast<int>(line.size()) - 1, kPanelBitmapBytes);
        for (int k = 0; k < bytes; ++k) {
            const int top = i * kPanelLineHeight + k / kPanelRowBytes;
            // Inverted back, because the panel's 1 is dark and the file's 0 is black.
            picture.GetBits(picture.GetHeight() - 1 - top)[k % kPanelRowBytes] = static_cast<uint8_t>(~line[1 + k]);
        }
    }
    return picture.EncodeBmp();
}

// One "LineN=No Data" entry for each line read, whatever its format, ending in LF only.
std::string EmptyFileOfLines(const ReadLines& lines) {
    std::string file;
    for (int i = 0; i < kPanelLines; ++i)
        if (lines.read[i]) file += KD_Format("Line%d=No Data\n", i + 1);
    return file;
}

int WriteResultFile(const std::string& path, const std::string& contents) {
    // The write is done atomically; if it fails, the status is a file error.
    if (!orvpw::platform::WriteWholeFileAtomic(path, contents)) {
        KD_Log1("%s file open error", path.c_str());
        return ERR_KD_FILE;
    }
    return ERR_KD_OK;
}

// ---- LCD_DISPLAY ------------------------------------------------------------------------

// The entry line's arguments: the text for modes below 40h, else an empty text (the data
// follows as a dump).
std::string DisplayArguments(int mode, const char* text, int length) {
    // Modes from 40h on leave the text out of the entry line.
    return KD_Format("byMode = [%Xh], byData = [%s], nDataLen = [%d]", mode, mode < 0x40 ? text : "", length);
}

int DisplayOperation(CKDCtrl& ctrl, int mode, const uint8_t* data, int length, const uint8_t* area,
                     int areaLength) {
    // The area is zero-filled with spare bytes, so strlen stops inside it and the text ends at its
    // first NUL.
    const std::string_view text(reinterpret_cast<const char*>(area), std::strlen(reinterpret_cast<const char*>(area)));
    if (mode >= 0x01 && mode <= 0x04) return KD_LcdWriteLine(ctrl, mode, KD_LCD_TEXT, text);
    // 05h..09h select display modes 1..5.
    if (mode >= 0x05 && mode <= 0x09) return KD_LcdDisplayMode(ctrl, mode - 4);
    if (mode == 0x10) return KD_LcdDisplayMode(ctrl, 0);
    if (mode >= 0x21 && mode <= 0x24) return KD_LcdWriteLine(ctrl, mode - 0x20, KD_LCD_TEXT_SECOND_STYLE, text);
    // 31h and 32h select display modes 8 and 9.
    if (mode == 0x31 || mode == 0x32) return KD_LcdDisplayMode(ctrl, mode - 0x31 + 8);
    if (mode >= 0x41 && mode <= 0x44) {
        // The line bitmap: what the caller gave, up to 256 bytes; the rest of the line is 0.
        const int used = std::clamp(length, 0, kPanelBitmapBytes);
        return KD_LcdWriteLine(ctrl, mode - 0x40, KD_LCD_BITMAP,
                               std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(used)));
    }
    // Modes 51h..54h draw the text dark on light.
    if (mode >= 0x51 && mode <= 0x54) return KD_LcdWriteLine(ctrl, mode - 0x50, KD_LCD_DRAWN_TEXT, text);
    // Modes 55h..58h draw the same text inverted.
    if (mode >= 0x55 && mode <= 0x58)
        return KD_LcdWriteLine(ctrl, mode - 0x54, KD_LCD_DRAWN_TEXT_INVERTED, text);
    if (mode >= 0x61 && mode <= 0x68) {
        // Seventeen zeroed units. areaLength is at most 32 bytes, so at least one zero unit
        // follows the copy and ends the view.
        char16_t wide[kTextAreaBytes / 2 + 1] = {};
        std::memcpy(wide, area, static_cast<size_t>(areaLength));
        const std::u16string_view wideText(wide);
        if (mode <= 0x64) return KD_LcdWriteLine(ctrl, mode - 0x60, KD_LCD_WIDE_TEXT, {}, wideText);
        return KD_LcdWriteLine(ctrl, mode - 0x64, KD_LCD_WIDE_TEXT_INVERTED, {}, wideText);
    }
    // Mode 0, 45h..49h and 69h, although LCD_DISPLAY classes these, end here as parameter errors,
    // like any other unlisted mode.
    return KD_ParameterError(ctrl);
}

}  // namespace

// ---- Internal operations ---------------------------------------------------------------------

int KD_LcdDisplayMode(CKDCtrl& ctrl, int mode) {
    // The mode travels as p1 with no data.
    return ctrl.KD_Exchange({.id = KD_Cmd::DisplayMode, .timeoutUs = kDisplayUs, .p1 = mode});
}

int KD_LcdWriteLine(CKDCtrl& ctrl, int line, int type, std::string_view data, std::u16string_view wide) {
    // The line range is checked before the type.
    if (line < 1 || line > kPanelLines) return KD_ParameterError(ctrl);
    KD_PanelBitmap bitmap{};
    int status = ERR_KD_OK;
    switch (type) {
    case KD_LCD_TEXT:
    case KD_LCD_TEXT_SECOND_STYLE: {
        // Text types send 16 Johab bytes with the type itself (0 or 1) as the type byte.
        const KD_PanelLineText text = KD_MakePanelLineText(data);
        return SendDisplayLine(ctrl, line, type, text.data(), static_cast<int>(text.size()));
    }
    case KD_LCD_BITMAP:
        // Bytes beyond 256 are ignored.
        std::memcpy(bitmap.data(), data.data(), std::min(data.size(), bitmap.size()));
        break;
    case KD_LCD_DRAWN_TEXT:
    case KD_LCD_DRAWN_TEXT_INVERTED:
        status = KD_DrawPanelTextLine(data, type == KD_LCD_DRAWN_TEXT_INVERTED, bitmap);
        KD_Log2("image size = %d x %d, %d", kPanelLineWidth, kPanelLineHeight, 1);
        break;
    case KD_LCD_WIDE_TEXT:
    case KD_LCD_WIDE_TEXT_INVERTED:
        // The wide text's UTF-16 length is passed; an empty text leaves the bitmap zeroed.
        status = MyLcdUpdateImage(static_cast<int>(wide.size()), wide.data(), type, bitmap.data());
        break;
    default:
        return KD_ParameterError(ctrl);
    }
    // A drawing failure becomes the status and nothing is sent.
    if (status != ERR_KD_OK) return ctrl.SetStatus(status);
    // Every drawn or bitmap type goes out with type byte 2.
    return SendDisplayLine(ctrl, line, KD_LCD_BITMAP, bitmap.data(), static_cast<int>(bitmap.size()));
}

// MIDs must come in rising order, one after another. For first 3 and last 5, lines "3=A", "5=C",
// "4=B" give 3 and 4 but skip 5, so the result is 32 bytes, short of the 48 expected.
std::string KD_CollectMessageTable(std::string_view file, int first, int last) {
    std::string collected;
    int expected = first;
    int index = 0;
    size_t position = 0;
    // The loop stops once `last` is collected or the file ends.
    while (position < file.size() && expected <= last) {
        size_t end = file.find('\n', position);
        // A last line without LF is still read.
        if (end == std::string_view::npos) end = file.size();
        std::string_view line = file.substr(position, end - position);
        const size_t linePosition = position;
        position = end + 1;
        // A CR before the LF is dropped, so "7=Hi\r\n" gives "Hi".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t equals = line.find('=');
        // The MID: up to three decimal digits before '='.
        int mid = -1;
        // One to three digits before '='. "007=x" is MID 7, while "0042=x" and "=x" get -1.
        if (equals != std::string_view::npos && equals >= 1 && equals <= 3) {
            mid = 0;
            for (size_t i = 0; i < equals; ++i) {
                if (line[i] < '0' || line[i] > '9') {
                    mid = -1;
                    break;
                }
                mid = mid * 10 + (line[i] - '0');
            }
        }
        // Lines with no MID, other MIDs, and MIDs out of order are all skipped. An unreadable MID
        // logs as "MID:-01".
        if (mid != expected) {
            KD_Log2("MID:%03d - skip", mid);
            continue;
        }
        // The text starts after the first '=', so further '=' signs are part of it.
        const std::string_view text = line.substr(equals + 1);
        // Cut to 16 bytes, padded with spaces, and converted to Johab.
        const KD_PanelLineText panelText = KD_MakePanelLineText(text);
        collected.append(reinterpret_cast<const char*>(panelText.data()), panelText.size());
        KD_Log2("[%03d=%.*s], nLen = %d, pos = %d, k = %d", mid, static_cast<int>(std::min<size_t>(text.size(), 64)),
                text.data(), static_cast<int>(text.size()), static_cast<int>(linePosition), index);
        // `index` only counts collected lines for the log.
        ++index;
        ++expected;
    }
    return collected;
}

bool KD_PanelFileLine(std::string_view file, int index, std::string_view* line) {
    // Lines end in CR and/or LF; an empty line between a CR and its LF is no line.
    int current = 0;
    size_t position = 0;
    while (position < file.size()) {
        size_t end = file.find_first_of("\r\n", position);
        if (end == std::string_view::npos) end = file.size();
        // Index 0 is the first line. A negative index never matches, so it returns false.
        if (current == index) {
            *line = file.substr(position, end - position);
            return true;
        }
        ++current;
        position = end;
        if (position < file.size() && file[position] == '\r') ++position;
        if (position < file.size() && file[position] == '\n') ++position;
    }
    // An index past the last line, or an empty file, has no line.
    return false;
}

// ---- Exports ------------------------------------------------------------------------------

ORVPW_API int LCD_DISPLAY(int byMode, char* byData, int nDataLen) {
    // Only the low byte of the mode counts.
    const int mode = byMode & 0xFF;
    // Wide modes take nDataLen as UTF-16 units.
    const bool wide = mode >= 0x61 && mode <= 0x69;
    // Bitmap modes skip the area and read their data straight from byData.
    const bool bitmapMode = mode >= 0x41 && mode <= 0x49;
    // Text modes: nDataLen bytes (wide modes: nDataLen UTF-16 units) into a zeroed area of 32
    // bytes that keeps a terminator behind a full text.
    uint8_t area[kTextAreaBytes + 2] = {};
    int areaLength = 0;
    if (!bitmapMode && byData != nullptr) {
        // The product is 64-bit, so a large nDataLen times 2 cannot overflow. A negative length
        // copies nothing.
        const int64_t bytes = static_cast<int64_t>(std::max(nDataLen, 0)) * (wide ? 2 : 1);
        // Wide mode with 20 units is 40 bytes, which is cut to 32, or 16 units.
        areaLength = static_cast<int>(std::min<int64_t>(bytes, kTextAreaBytes));
        std::memcpy(area, byData, static_cast<size_t>(areaLength));
    }
    // Wide text is not logged as a byte string.
    const std::string arguments =
        DisplayArguments(mode, wide ? "" : reinterpret_cast<const char*>(area), nDataLen);
    // `area` is captured by reference; it lives until KD_FullFrame returns.
    return KD_FullFrame("LCD_DISPLAY", arguments, nullptr, [=, &area](CKDCtrl& ctrl) {
        // Modes from 40h on log the caller's nDataLen bytes as a dump instead.
        if (mode >= 0x40 && byData != nullptr) KD_LogDump(byData, nDataLen, DUMP_AP_DLL);
        // A null byData with a length of 0 goes on: text modes write an empty line and bitmap
        // modes an all-zero line.
        if (byData == nullptr && nDataLen > 0) return KD_ParameterError(ctrl);
        return DisplayOperation(ctrl, mode, reinterpret_cast<const uint8_t*>(byData), nDataLen, area, areaLength);
    });
}
ORVPW_LUM_ALIAS(LCD_DISPLAY);

ORVPW_API int LCD_MessageTable(int nFirstMid, int nLastMid, char* pFile) {
    return KD_FullFrame(
        "LCD_MessageTable", KD_Format("p1 = [%d], p2 = [%d], pFile = [%s]", nFirstMid, nLastMid, pFile ? pFile : ""),
        nullptr, [=](CKDCtrl& ctrl) {
            // The message table exists only on the newer command set.
            if (!ctrl.m_NewKDCL) return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
            // The order must be 0 <= first <= last <= 255.
            if (nFirstMid < 0 || nLastMid > kLargestMid || nLastMid < nFirstMid || pFile == nullptr)
                return KD_ParameterError(ctrl);
            // 16 bytes per MID; MIDs 1..10 give 160 bytes.
            const int size = (nLastMid - nFirstMid + 1) * kPanelLineChars;
            KD_Log2("LCD Message Save - %d ~ %d, size = %d", nFirstMid, nLastMid, size);
            const int64_t fileSize = orvpw::platform::FileSize(pFile);
            std::string file;
            // A file smaller than the table, missing (size -1), or above 1 MiB is refused before
            // reading, and the length read is checked again.
            if (fileSize < size || fileSize > kPanelFileLimit || !orvpw::platform::ReadWholeFile(pFile, file) ||
                static_cast<int64_t>(file.size()) < size)
                return KD_ParameterError(ctrl);
            KD_Log2("File - %d, %s", static_cast<int>(file.size()), pFile);
            KD_LogDump(file.data(), std::min<int>(static_cast<int>(file.size()), 32), DUMP_PLAIN);
            // The table holds 16 Johab bytes per MID, in MID order.
            const std::string table = KD_CollectMessageTable(file, nFirstMid, nLastMid);
            KD_Log2("message size = %d = %d", static_cast<int>(table.size()), size);
            // A missing or out-of-order MID leaves the table short, so nothing is sent.
            if (static_cast<int>(table.size()) != size) return KD_ParameterError(ctrl);
            // The whole table goes out in one exchange, with the MID range as p1 and p2.
            return ctrl.KD_Exchange({.id = KD_Cmd::MessageTable, .timeoutUs = kDisplayUs, .p1 = nFirstMid,
                                     .p2 = nLastMid, .data = reinterpret_cast<const uint8_t*>(table.data()),
                                     .length = size});
        });
}

ORVPW_API int UserLCDMemoryWrite(int iType, int nLCDLine, int nDataFormat, char* pData) {
    // The dump shows up to 16 bytes of text, 256 of a bitmap, or nothing.
    const int dumpLength = IsTextFormat(nDataFormat) && pData ? static_cast<int>(strnlen(pData, kPanelLineChars))
                           : nDataFormat == kFormatBitmap ? kPanelBitmapBytes : 0;
    return KD_FullFrame(
        "UserLCDMemoryWrite",
        KD_Format("iType = [%d], nLCDLine = [%02Xh], nDataFormat = [%02Xh], pData =", iType, nLCDLine, nDataFormat),
        nullptr, [=](CKDCtrl& ctrl) {
            if (pData != nullptr) KD_LogDump(pData, dumpLength, DUMP_AP_DLL);
            // '4' is refused here; only the file export writes all lines.
            int status = CheckMemoryRequest(ctrl, iType, nLCDLine, false);
            if (status != 0) return status;
            MemoryLine line;
            line.format = nDataFormat;
            if (IsTextFormat(nDataFormat) && pData != nullptr) {
                // Text runs to the first NUL, looking at most at 64 bytes; it is cut to a panel
                // line when sent.
                line.text.assign(pData, strnlen(pData, kCallerTextLimit));
            } else if (nDataFormat == kFormatBitmap && pData != nullptr) {
                // Exactly 256 bytes are copied, so pData must hold a whole line bitmap.
                std::memcpy(line.bitmap.data(), pData, line.bitmap.size());
            } else if (nDataFormat != kFormatEmpty) {
                return KD_ParameterError(ctrl);
            }
            return SendMemoryLine(ctrl, iType, nLCDLine, line);
        });
}
ORVPW_LUM_ALIAS(UserLCDMemoryWrite);

ORVPW_API int UserLCDMemoryWriteEx(int iType, int nLCDLine, int nDataFormat, char* pFilename) {
    return KD_FullFrame(
        "UserLCDMemoryWriteEx",
        KD_Format("iType = [%d], nLCDLine = [%02Xh], nDataFormat = [%02Xh], pFilename = [%s]", iType, nLCDLine,
                  nDataFormat, pFilename ? pFilename : ""),
        nullptr, [=](CKDCtrl& ctrl) {
            // '4' is allowed here and selects all four lines.
            int status = CheckMemoryRequest(ctrl, iType, nLCDLine, true);
            if (status != 0) return status;
            if (!IsTextFormat(nDataFormat) && nDataFormat != kFormatBitmap && nDataFormat != kFormatEmpty)
                return KD_ParameterError(ctrl);
            const int firstLine = nLCDLine == kAllLinesChar ? 0 : nLCDLine - kFirstLineChar;
            const int lastLine = nLCDLine == kAllLinesChar ? kPanelLines - 1 : firstLine;
            KD_Log2("nLCDLine = %Xh, nDataFormat = %Xh, sLine = %Xh, eLine = %Xh", nLCDLine, nDataFormat,
                    firstLine, lastLine);
            const int count = lastLine - firstLine + 1;

            std::string file;
            // The empty format reads no file, so pFilename may be null.
            if (nDataFormat != kFormatEmpty) {
                status = ReadPanelFile(pFilename, &file);
                if (status != 0) return ctrl.SetStatus(status);
            }
            const std::string path = pFilename ? pFilename : "";

            MemoryLine lines[kPanelLines];
            // Only lines marked here are sent, and only after every line has been prepared.
            bool send[kPanelLines] = {};
            if (IsTextFormat(nDataFormat)) {
                for (int x = firstLine; x <= lastLine; ++x) {
                    std::string_view fileLine;
                    // A missing line ends the export before any line is sent.
                    if (!KD_PanelFileLine(file, x, &fileLine)) {
                        // The file ends before a line the caller asked for.
                        KD_Log1("%s file length error", path.c_str());
                        return ctrl.SetStatus(ERR_KD_FILE);
                    }
                    // An empty file line has no format and is skipped.
                    const int lineFormat = fileLine.empty() ? 0 : static_cast<uint8_t>(fileLine[0]);
                    // Lines not starting with '0' or '@' are skipped without error. Each file line
                    // keeps its own format, whatever nDataFormat says.
                    if (!IsTextFormat(lineFormat)) {
                        KD_Log2("sLine = %c, x = %d (skip)", kFirstLineChar + x, x);
                        continue;
                    }
                    KD_Log2("nDataFormat = %Xh, wDataFormat = %Xh", nDataFormat, lineFormat);
                    lines[x].format = lineFormat;
                    lines[x].text = std::string(fileLine.substr(1));
                    send[x] = true;
                }
            } else if (nDataFormat == kFormatBitmap) {
                CxImage picture;
                // The file must decode as a BMP.
                if (!picture.Decode(reinterpret_cast<const uint8_t*>(file.data()), file.size(), KD_IMAGE_TYPE_BMP)) {
                    KD_Log1("%s file open error", path.c_str());
                    return ctrl.SetStatus(ERR_KD_FILE);
                }
                // Only one-bit pictures are taken.
                if (picture.GetBpp() != 1) {
                    KD_Log1("Bitmap Format Error - Mono Bitmap Support");
                    return ctrl.SetStatus(ERR_KD_FILE);
                }
                // A four-line picture gives each line its own band; a shorter one starts at its top.
                const int firstBand = picture.GetHeight() >= kPanelLineHeight * kPanelLines ? firstLine : 0;
                KD_PanelBitmap bitmaps[kPanelLines];
                PictureLines(picture, firstBand, bitmaps, count);
                for (int x = firstLine; x <= lastLine; ++x) {
                    lines[x].format = kFormatBitmap;
                    lines[x].bitmap = bitmaps[x - firstLine];
                    send[x] = true;
                }
            } else {
                // The empty format sends each requested line with format 'A' and no data.
                for (int x = firstLine; x <= lastLine; ++x) send[x] = true;
            }

            // Lines go out in order. The first failure stops the loop, and lines already written
            // stay written.
            for (int x = firstLine; x <= lastLine; ++x) {
                if (!send[x]) continue;
                KD_Log2("x = %d", x);
                status = SendMemoryLine(ctrl, iType, kFirstLineChar + x, lines[x]);
                if (status != 0) return status;
            }
            return ERR_KD_OK;
        });
}
ORVPW_LUM_ALIAS(UserLCDMemoryWriteEx);

ORVPW_API int UserLCDMemoryRead(int iType, int nLCDLine, char* pData, int* pLen) {
    return KD_FullFrame(
        "UserLCDMemoryRead", KD_Format("iType = [%d], nLCDLine = [%02Xh]", iType, nLCDLine), nullptr,
        [=](CKDCtrl& ctrl) {
            if (pData == nullptr || pLen == nullptr) return KD_ParameterError(ctrl);
            *pLen = 0;
            // '4' is refused; one line is read per call.
            int status = CheckMemoryRequest(ctrl, iType, nLCDLine, false);
            if (status != 0) return status;
            std::vector<uint8_t> line;
            status = ReadMemoryLine(ctrl, iType, nLCDLine, &line);
            if (status != 0) return status;
            // ReadMemoryLine ensures line[0] exists.
            const bool text = IsTextFormat(line[0]);
            // Text comes back as the format byte plus UTF-8. Other formats come back raw, format
            // byte included.
            const std::string result = text ? TextLineForCaller(line) : std::string(line.begin(), line.end());
            // Bounded by the documented size; a text keeps room for its terminator.
            const size_t room = text ? ORVPW_LCD_LINE_READ_SIZE - 1 : ORVPW_LCD_LINE_READ_SIZE;
            const size_t copied = std::min<size_t>(result.size(), room);
            std::memcpy(pData, result.data(), copied);
            // A result that fills all ORVPW_LCD_LINE_READ_SIZE bytes, which only a non-text line
            // can do, gets no terminator.
            if (copied < ORVPW_LCD_LINE_READ_SIZE) pData[copied] = '\0';
            *pLen = static_cast<int>(copied);
            KD_Log2("Get User LCD Memory - %02Xh, Length = %d", line[0], *pLen);
            KD_LogDump(pData, std::min(*pLen, 16), DUMP_DLL_AP);
            return ERR_KD_OK;
        });
}
ORVPW_LUM_ALIAS(UserLCDMemoryRead);

ORVPW_API int UserLCDMemoryReadEx(int iType, int nLCDLine, char* pFilename) {
    return KD_FullFrame(
        "UserLCDMemoryReadEx", KD_Format("nLCDLine = [%02Xh], pFilename = [%s]", nLCDLine, pFilename ? pFilename : ""),
        nullptr, [=](CKDCtrl& ctrl) {
            int status = CheckMemoryRequest(ctrl, iType, nLCDLine, true);
            if (status != 0) return status;
            // The file name is checked after the request checks.
            if (pFilename == nullptr || *pFilename == '\0') return KD_ParameterError(ctrl);
            const int firstLine = nLCDLine == kAllLinesChar ? 0 : nLCDLine - kFirstLineChar;
            const int lastLine = nLCDLine == kAllLinesChar ? kPanelLines - 1 : firstLine;
            ReadLines lines;
            // Every requested line is read before the file is written, so a failed read leaves the
            // file untouched.
            for (int x = firstLine; x <= lastLine; ++x) {
                status = ReadMemoryLine(ctrl, iType, kFirstLineChar + x, &lines.line[x]);
                if (status != 0) return status;
                lines.read[x] = true;
                KD_Log2("Line %c = %02Xh .., nRxLen = %d", kFirstLineChar + x, lines.line[x][0],
                        static_cast<int>(lines.line[x].size()));
            }
            const int format = lines.line[firstLine][0];
            if (IsTextFormat(format)) return ctrl.SetStatus(WriteResultFile(pFilename, TextFileOfLines(lines)));
            if (format == kFormatBitmap) {
                const std::vector<uint8_t> bitmap = BitmapFileOfLines(lines);
                return ctrl.SetStatus(WriteResultFile(pFilename, std::string(bitmap.begin(), bitmap.end())));
            }
            if (format == kFormatEmpty) return ctrl.SetStatus(WriteResultFile(pFilename, EmptyFileOfLines(lines)));
            // An unknown format writes no file and still ends with OK.
            KD_Log2("Data Format = %02Xh", format);
            return ERR_KD_OK;
        });
}
ORVPW_LUM_ALIAS(UserLCDMemoryReadEx);

ORVPW_API int SetLCDBacklightMode(int nMode) {
    return KD_FullFrame("SetLCDBacklightMode", KD_Format("time [%d]", nMode), nullptr, [nMode](CKDCtrl& ctrl) {
        // The mode must fit a byte and is sent as p1.
        if (!orvpw::core::FitsByte(nMode)) return KD_ParameterError(ctrl);
        return ctrl.KD_Exchange({.id = KD_Cmd::SetBacklight, .timeoutUs = kDisplayUs, .p1 = nMode});
    });
}

ORVPW_API int GetLCDBacklightMode(int* pMode) {
    return KD_FullFrame("GetLCDBacklightMode", "", nullptr, [pMode](CKDCtrl& ctrl) {
        if (pMode == nullptr) return KD_ParameterError(ctrl);
        *pMode = 0;
        Answer answer;
        int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetBacklight, kDisplayUs);
        if (status != 0) return status;
        // An empty answer is a frame error, with *pMode left at 0.
        if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        // FFh: the printer never had a mode set.
        *pMode = answer[0] == 0xFF ? 0 : answer[0];
        return ERR_KD_OK;
    });
}

ORVPW_API int Buzzer(int nCount, int nOnTime, int nOffTime) {
    return KD_FullFrame(
        "Buzzer", KD_Format("Count = [%d], OnTime = [%d], OffTime = [%d]", nCount, nOnTime, nOffTime), nullptr,
        [=](CKDCtrl& ctrl) {
            // Only firmware above 107 has the buzzer.
            if (ctrl.m_bFwVersion <= kBuzzerFirmware) return orvpw::core::FirmwareRefusal(ctrl);
            // Times travel as 16-bit fields; the count as one byte (300 beeps 44 times).
            if (nOnTime < 0 || nOnTime > 0xFFFF || nOffTime < 0 || nOffTime > 0xFFFF)
                return KD_ParameterError(ctrl);
            // The low byte is taken, so -1 gives 255.
            const int count = nCount & 0xFF;
            // On and off times count as milliseconds. Count 3, on 200 and off 100 give 900 ms,
            // plus 2 s.
            const int64_t timeoutUs = static_cast<int64_t>(count) * (nOnTime + nOffTime) * 1000 + 2 * kSeconds;
            // 255 beeps of 65535 + 65535 ms exceed an int of microseconds, so the time-out is
            // capped.
            const int timeout = static_cast<int>(std::min<int64_t>(timeoutUs, std::numeric_limits<int>::max()));
            // The count, on time and off time travel as p1, p2 and p3.
            return ctrl.KD_Exchange({.id = KD_Cmd::Buzzer, .timeoutUs = timeout, .p1 = count, .p2 = nOnTime,
                                     .p3 = nOffTime});
        });
}
ORVPW_LUM_ALIAS(Buzzer);
