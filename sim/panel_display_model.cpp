// The panel display of the simulated printer: display lines, panel memory, message table,
// backlight and buzzer, and the picture of the panel.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/display_memory_model.h"
#include "sim/orvpw_sim.h"
#include "sim/printer_state.h"

namespace orvpw::sim {
namespace {

// Every refusal in this file answers with this one error code, whatever the bad parameter was.
constexpr int kParameterNotValid = 21;
// A panel line is 128 dots across in 16 cells of 8 dots. With a row 16 bytes wide, dot x sits in
// byte x / 8 under bit 80h >> x % 8.
constexpr int kPanelWidth = 128;
constexpr int kLineHeight = 16;
constexpr int kRowBytes = kPanelWidth / 8;
constexpr int kCellWidth = 8;

// The printer's character set: 5 x 7 dots for 20h..7Eh, rows top first, bit 4 leftmost.
constexpr uint8_t kGlyphs[95][7] = {
#include "sim/panel_font.inc"
};

bool IsTextFormat(uint8_t format) { return format == '0' || format == '@'; }

// Bytes a panel-memory line of this format carries; -1 for an unknown format.
int MemoryDataBytes(uint8_t format) {
    if (IsTextFormat(format)) return kSimPanelTextBytes;
    if (format == '1') return kSimPanelBitmapBytes;
    if (format == 'A') return 0;
    return -1;
}

// `line` counts from 1. Types 0 and 1 are text with that style and type 2 is a bitmap, each of its
// exact size. Every check comes before any write, so a refused command leaves the display line
// unchanged.
Reply StoreLine(PrinterState& state, int line, int type, const std::vector<uint8_t>& data) {
    if (line < 1 || line > kSimPanelLines) return Reply::Refused(kParameterNotValid);
    SimPanelLine& target = state.display_memory.lines[line - 1];
    if ((type == 0 || type == 1) && data.size() == kSimPanelTextBytes) {
        target.kind = SimPanelLine::Kind::text;
        target.style = static_cast<uint8_t>(type);
    } else if (type == 2 && data.size() == kSimPanelBitmapBytes) {
        target.kind = SimPanelLine::Kind::bitmap;
    } else {
        return Reply::Refused(kParameterNotValid);
    }
    target.bytes = data;
    return Reply::Done();
}

// Panel memory type and line: 21 for a type other than 0, 11h, 12h or a line outside 0-3.
Reply StoreMemoryLine(PrinterState& state, int type, int line, uint8_t format, const std::vector<uint8_t>& data) {
    // Unlike StoreLine, `line` counts from 0 here; each caller converts its own numbering.
    if ((type != 0 && type != 0x11 && type != 0x12) || line < 0 || line >= kSimPanelLines ||
        MemoryDataBytes(format) != static_cast<int>(data.size()))
        return Reply::Refused(kParameterNotValid);
    state.display_memory.panel_memory[type][line] = {format, data};
    return Reply::Done();
}

Reply ReadMemoryLine(PrinterState& state, int type, int line) {
    if ((type != 0 && type != 0x11 && type != 0x12) || line < 0 || line >= kSimPanelLines)
        return Reply::Refused(kParameterNotValid);
    const SimPanelMemoryLine& stored = state.display_memory.panel_memory[type][line];
    // The answer is the stored format byte followed by the stored data, so its length depends on
    // the format.
    std::vector<uint8_t> answer{stored.format};
    answer.insert(answer.end(), stored.data.begin(), stored.data.end());
    return Reply::WithData(std::move(answer));
}

Reply Buzz(PrinterState& state, int count, int on, int off) {
    DisplayMemoryState& panel = state.display_memory;
    panel.buzzer_count = count;
    panel.buzzer_on_ms = on;
    panel.buzzer_off_ms = off;
    // The buzzer pattern is replaced by the newest command, while `beeps` keeps the total over all
    // commands.
    panel.beeps += count;
    return Reply::Done();
}

// A start at or past the end gives no bytes, so a command carrying only its fixed fields passes
// empty data on, and the size checks then refuse it.
std::vector<uint8_t> Tail(const std::vector<uint8_t>& bytes, size_t from) {
    return from < bytes.size() ? std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.end())
                               : std::vector<uint8_t>{};
}

// "+LCDW l f " / "+LCDr l": the character at `index` of the text, or 0.
int TextChar(const Command& command, size_t index) {
    // A position past the text gives 0. The caller's subtraction of '0' then yields -48, which the
    // line-range check refuses.
    return index < command.text.size() ? static_cast<uint8_t>(command.text[index]) : 0;
}

// Draws one text line: 16 cells of 8 x 16 dots, each character 5 x 7 drawn twice as tall;
// a Hangul pair is a box over two cells. Style 1 is light on dark.
void DrawTextLine(const SimPanelLine& line, uint8_t* dots) {
    auto set = [dots](int x, int y) { dots[y * kRowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); };
    for (int cell = 0; cell < kSimPanelTextBytes && cell < static_cast<int>(line.bytes.size()); ++cell) {
        const uint8_t byte = line.bytes[cell];
        const int left = cell * kCellWidth;
        // A byte of 80h or more, outside the last cell, draws a box over its own cell and the next
        // one. Its top and bottom edges are at dot rows 1 and 14 and its sides at the first cell's
        // dot 1 and the second cell's dot 6. The loop then skips the next byte. In the last cell
        // such a byte is skipped below instead.
        if (byte >= 0x80 && cell + 1 < kSimPanelTextBytes) {
            for (int x = left + 1; x < left + 2 * kCellWidth - 1; ++x) set(x, 1), set(x, 14);
            for (int y = 1; y < 15; ++y) set(left + 1, y), set(left + 2 * kCellWidth - 2, y);
            ++cell;
            continue;
        }
        // Control bytes and 7Fh leave the cell blank.
        if (byte < 0x20 || byte > 0x7E) continue;
        const uint8_t* glyph = kGlyphs[byte - 0x20];
        // Glyph row r lands on dot rows 1 + 2r and 2 + 2r, so the 7 rows fill rows 1..14. The 5
        // columns go to dots 1..5 of the cell. For example, a row value of 11h sets cell dots 1
        // and 5.
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column)
                if (glyph[row] & (0x10 >> column)) set(left + 1 + column, 1 + 2 * row), set(left + 1 + column, 2 + 2 * row);
    }
    // Inversion comes after drawing, so blank cells and the unset margins of a style-1 line turn
    // dark too.
    if (line.style == 1)
        for (int i = 0; i < kSimPanelBitmapBytes; ++i) dots[i] = static_cast<uint8_t>(~dots[i]);
}

}  // namespace

std::vector<uint8_t> PanelDots(const DisplayMemoryState& state) {
    // The lines are stacked top to bottom, each taking kSimPanelBitmapBytes. A line that is
    // neither text nor bitmap stays all zero, which is blank.
    std::vector<uint8_t> dots(static_cast<size_t>(kSimPanelLines) * kSimPanelBitmapBytes, 0);
    for (int i = 0; i < kSimPanelLines; ++i) {
        const SimPanelLine& line = state.lines[i];
        uint8_t* target = dots.data() + i * kSimPanelBitmapBytes;
        if (line.kind == SimPanelLine::Kind::bitmap)
            std::memcpy(target, line.bytes.data(), kSimPanelBitmapBytes);
        else if (line.kind == SimPanelLine::Kind::text)
            DrawTextLine(line, target);
    }
    return dots;
}

bool WritePanelPng(const DisplayMemoryState& state, const std::string& path, int scale, std::string* error) {
    if (scale < 1 || scale > 16) {
        if (error) *error = "scale must be 1 to 16";
        return false;
    }
    constexpr int kBorder = 2;
    // A border of 2 dots surrounds the panel on each side, and every dot becomes scale x scale
    // pixels. At scale 2 the picture is (128 + 4) x 2 = 264 pixels wide.
    const int width = (kPanelWidth + 2 * kBorder) * scale;
    const int height = (kLineHeight * kSimPanelLines + 2 * kBorder) * scale;
    const std::vector<uint8_t> dots = PanelDots(state);
    constexpr uint8_t kLight[3] = {0xA8, 0xD0, 0x48};  // backlit panel
    constexpr uint8_t kDark[3] = {0x18, 0x30, 0x10};
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each output pixel maps back to a panel dot by integer division. Border pixels fall
            // outside the dot area and stay light.
            const int dx = x / scale - kBorder;
            const int dy = y / scale - kBorder;
            bool dark = false;
            if (dx >= 0 && dx < kPanelWidth && dy >= 0 && dy < kLineHeight * kSimPanelLines)
                dark = dots[static_cast<size_t>(dy) * kRowBytes + dx / 8] & (0x80 >> (dx % 8));
            std::memcpy(&pixels[(static_cast<size_t>(y) * width + x) * 3], dark ? kDark : kLight, 3);
        }
    }

    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.format = PngPicture::Format::rgb;
    picture.pixels = pixels.data();
    // A positive stride of three bytes a pixel tells WritePng that the rows run top-down.
    picture.stride = static_cast<std::ptrdiff_t>(width) * 3;
    picture.size = pixels.size();
    return WritePng(path, picture, error);
}

// ---- Newer form ----

Reply NPanelLine(PrinterState& state, const Command& command) {
    if (command.params.size() < 2) return Reply::Refused(kParameterNotValid);
    // params[0] is the line from 1, params[1] the type, and the rest the line's bytes.
    return StoreLine(state, command.params[0], command.params[1], Tail(command.params, 2));
}

Reply NPanelMode(PrinterState& state, const Command& command) {
    if (command.params.empty()) return Reply::Refused(kParameterNotValid);
    state.display_memory.display_mode = command.params[0];
    return Reply::Done();
}

Reply NMessageTable(PrinterState& state, const Command& command) {
    if (command.params.size() < 2) return Reply::Refused(kParameterNotValid);
    const int first = command.params[0];
    const int last = command.params[1];
    const std::vector<uint8_t> texts = Tail(command.params, 2);
    // The messages run from `first` to `last` inclusive, each one a fixed text-line size. For
    // example, first 3 and last 5 need exactly 3 texts back to back.
    if (last < first || texts.size() != static_cast<size_t>(last - first + 1) * kSimPanelTextBytes)
        return Reply::Refused(kParameterNotValid);
    for (int mid = first; mid <= last; ++mid) {
        const auto from = texts.begin() + (mid - first) * kSimPanelTextBytes;
        state.display_memory.messages[mid] = std::vector<uint8_t>(from, from + kSimPanelTextBytes);
    }
    return Reply::Done();
}

Reply NPanelMemoryWrite(PrinterState& state, const Command& command) {
    if (command.params.size() < 3) return Reply::Refused(kParameterNotValid);
    // The line arrives as an ASCII digit '1'..'4' and becomes 0..3. The type byte is taken as it
    // stands.
    return StoreMemoryLine(state, command.params[0], command.params[1] - '1', command.params[2],
                           Tail(command.params, 3));
}

Reply NPanelMemoryRead(PrinterState& state, const Command& command) {
    if (command.params.size() < 2) return Reply::Refused(kParameterNotValid);
    return ReadMemoryLine(state, command.params[0], command.params[1] - '1');
}

Reply NSetBacklight(PrinterState& state, const Command& command) {
    if (command.params.empty()) return Reply::Refused(kParameterNotValid);
    state.display_memory.backlight = command.params[0];
    return Reply::Done();
}

Reply NGetBacklight(PrinterState& state, const Command&) {
    return Reply::WithData({static_cast<uint8_t>(state.display_memory.backlight)});
}

Reply NBuzzer(PrinterState& state, const Command& command) {
    if (command.params.size() < 6) return Reply::Refused(kParameterNotValid);
    // Each value is a big-endian 16-bit word. For example, 00 03 00 C8 00 64 gives 3 beeps, 200 on
    // and 100 off.
    const auto word = [&](size_t at) { return command.params[at] << 8 | command.params[at + 1]; };
    return Buzz(state, word(0), word(2), word(4));
}

// ---- Older form ----

Reply OPanelLine(PrinterState& state, const Command& command) {
    // The line and type come from the numbers in the command's text, and the line's bytes from its
    // data.
    const std::vector<int> numbers = OlderNumbers(command.text);  // "+LCD1 line type "
    if (numbers.size() < 2) return Reply::Refused(kParameterNotValid);
    return StoreLine(state, numbers[0], numbers[1], command.params);
}

Reply OPanelMode(PrinterState& state, const Command& command) {
    const std::vector<int> numbers = OlderNumbers(command.text);
    if (numbers.empty()) return Reply::Refused(kParameterNotValid);
    state.display_memory.display_mode = numbers[0];
    return Reply::Done();
}

Reply OPanelMemoryWrite(PrinterState& state, const Command& command) {
    // "+LCDW l f " for type 12h, "+LCDw l f " for type 11h; line '0'..'3'.
    const int type = command.text.compare(0, 5, "+LCDW") == 0 ? 0x12 : 0x11;
    return StoreMemoryLine(state, type, TextChar(command, 6) - '0', static_cast<uint8_t>(TextChar(command, 8)),
                           command.params);
}

Reply OPanelMemoryRead(PrinterState& state, const Command& command) {
    const int type = command.text.compare(0, 5, "+LCDR") == 0 ? 0x12 : 0x11;
    return ReadMemoryLine(state, type, TextChar(command, 6) - '0');
}

Reply OBuzzer(PrinterState& state, const Command& command) {
    const std::vector<int> numbers = OlderNumbers(command.text);
    if (numbers.size() < 3) return Reply::Refused(kParameterNotValid);
    return Buzz(state, numbers[0], numbers[1], numbers[2]);
}

const SimCommandTable& PanelDisplayCommands() {
    // Entries with a four-character mnemonic serve the newer command set, and those with an empty
    // mnemonic list the older keywords that select their handler.
    static const SimCommandTable table = {
        {"+LDD", {}, NPanelLine},
        {"+LDO", {}, NPanelMode},
        {"+LMS", {}, NMessageTable},
        {"+LUW", {}, NPanelMemoryWrite},
        {"+LUR", {}, NPanelMemoryRead},
        {"!SLB", {}, NSetBacklight},
        {"!GLB", {}, NGetBacklight},
        {"!RBZ", {}, NBuzzer},
        {"", {"+LCD1"}, OPanelLine},
        {"", {"+LCD2"}, OPanelMode},
        {"", {"+LCDW", "+LCDw"}, OPanelMemoryWrite},
        {"", {"+LCDR", "+LCDr"}, OPanelMemoryRead},
        {"", {"BZ"}, OBuzzer},
    };
    return table;
}

}  // namespace orvpw::sim
