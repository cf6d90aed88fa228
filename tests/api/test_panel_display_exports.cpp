// Panel display exports against the simulated printer in both generations: the commands on
// the wire, the printer's panel afterwards, the files the file exports read and write.
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "api/panel_display.h"
#include "control_fixture.h"
#include "platform/fonts.h"
#include "print/image/cx_image.h"

namespace orvpw::test::control {
namespace {

using orvpw::sim::SimPanelLine;
using orvpw::sim::SimPanelMemoryLine;

// Pads with spaces, or cuts, to the 16 bytes of a panel text line, so "HELLO" becomes HELLO
// followed by eleven spaces.
std::vector<uint8_t> Text16(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.resize(16, ' ');
    return bytes;
}

// Data bytes of an older-form command as Render() shows them: the text with \xNN escapes.
std::string OlderBytes(const std::vector<uint8_t>& bytes) {
    // Bytes 20h through 7Eh stay as characters and the rest become uppercase \xNN escapes, so the
    // bytes 48h 01h give "H\x01".
    std::string out;
    char hex[8];
    for (uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// The newer form puts the line, the type and then every data byte as hex parameters after "+LDD".
// The older form below spells line and type in decimal after "+LCD1 " and escapes the data.
std::string NewerLine(int line, int type, const std::vector<uint8_t>& data) {
    return "+LDD" + HexParams({static_cast<uint8_t>(line), static_cast<uint8_t>(type)}) + HexParams(data);
}
std::string OlderLine(int line, int type, const std::vector<uint8_t>& data) {
    return "+LCD1 " + std::to_string(line) + " " + std::to_string(type) + " " + OlderBytes(data);
}

std::vector<uint8_t> Pattern(int count, int seed) {
    // Byte i is seed + 7i modulo 256, so Pattern(256, 3) starts 03h, 0Ah, 11h; a shifted or
    // reordered copy shows up as a mismatch.
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

void WriteFile(const std::string& path, const std::string& contents) {
    // Binary mode keeps the "\r\n" in the test files exactly as written.
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

// A 1-bit Windows bitmap of width x height whose file bit is 0 (black) where `dark` says.
std::string MonoBitmapFile(int width, int height, const std::function<bool(int, int)>& dark) {
    // y in dark counts from the top of the picture and is flipped into the image's row index. The
    // mono case relies on this: its dark y == 15 becomes row 15 of the expected line.
    CxImage picture;
    EXPECT_TRUE(picture.Create(width, height, 1));
    // Every bit starts at 1, the light colour, before the dark pixels are set to index 0.
    picture.Clear(0xFF);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (dark(x, y)) picture.SetPixelIndex(x, height - 1 - y, 0);
    const std::vector<uint8_t> bytes = picture.EncodeBmp();
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(ControlTest, DisplayLineTable) {
    char hello[] = "HELLO";
    char full[32];
    std::memset(full, 'X', sizeof full);  // no terminator in the caller's 32 bytes
    const std::vector<uint8_t> bitmapStart = {0xF0, 0x0F, 0xAA};
    // A bitmap line is 256 bytes, 16 rows of 16 bytes; the caller's three bytes start it and the
    // rest stay 0.
    std::vector<uint8_t> bitmap(256, 0);
    std::copy(bitmapStart.begin(), bitmapStart.end(), bitmap.begin());
    char bitmapData[] = "\xF0\x0F\xAA";
    // lineIs reads the line, counted from 1, out of the simulated panel after the call, and
    // compares its kind and bytes.
    auto lineIs = [this](int line, SimPanelLine::Kind kind, std::vector<uint8_t> bytes) {
        return [this, line, kind, bytes] {
            const PrinterState state = State();
            const SimPanelLine& shown = state.display_memory.lines[static_cast<size_t>(line - 1)];
            EXPECT_EQ(shown.kind, kind);
            EXPECT_EQ(shown.bytes, bytes);
        };
    };
    // The mode's low nibble picks the line and its high nibble the type: 0x gives type 0, 2x type
    // 1 and 4x type 2, a bitmap. For 104h only the low byte 04h counts. An empty text still sends
    // sixteen spaces, and only 16 of the 32 unterminated bytes go out. Modes 45h, 69h and 00h are
    // refused with 21 and nothing is sent.
    const std::vector<Case> cases = {
        {"word to line 2", Newer, 407, [&] { return LCD_DISPLAY(0x02, hello, 5); },
         {NewerLine(2, 0, Text16("HELLO"))}, 0, lineIs(2, SimPanelLine::Kind::text, Text16("HELLO"))},
        {"word to line 2", Older, 215, [&] { return LUM_LCD_DISPLAY(0x02, hello, 5); },
         {OlderLine(2, 0, Text16("HELLO"))}, 0, lineIs(2, SimPanelLine::Kind::text, Text16("HELLO"))},
        {"only the low byte of the mode counts", Newer, 407, [&] { return LCD_DISPLAY(0x104, hello, 3); },
         {NewerLine(4, 0, Text16("HEL"))}, 0},
        {"second style", Newer, 407, [&] { return LCD_DISPLAY(0x23, hello, 2); }, {NewerLine(3, 1, Text16("HE"))}, 0},
        {"second style", Older, 215, [&] { return LCD_DISPLAY(0x21, hello, 5); }, {OlderLine(1, 1, Text16("HELLO"))}, 0},
        {"a full area without terminator", Newer, 407, [&] { return LCD_DISPLAY(0x01, full, 32); },
         {NewerLine(1, 0, Text16(std::string(16, 'X')))}, 0},
        {"a negative length is an empty text", Newer, 407, [&] { return LCD_DISPLAY(0x01, hello, -4); },
         {NewerLine(1, 0, Text16(""))}, 0},
        {"bitmap: what the caller gave, the rest 0", Newer, 407, [&] { return LCD_DISPLAY(0x41, bitmapData, 3); },
         {NewerLine(1, 2, bitmap)}, 0, lineIs(1, SimPanelLine::Kind::bitmap, bitmap)},
        {"bitmap", Older, 215, [&] { return LCD_DISPLAY(0x44, bitmapData, 3); }, {OlderLine(4, 2, bitmap)}, 0,
         lineIs(4, SimPanelLine::Kind::bitmap, bitmap)},
        {"no data with a length", Newer, 407, [&] { return LCD_DISPLAY(0x01, nullptr, 4); }, {}, 21},
        {"mode 45h", Newer, 407, [&] { return LCD_DISPLAY(0x45, bitmapData, 3); }, {}, 21},
        {"mode 69h", Newer, 407, [&] { return LCD_DISPLAY(0x69, hello, 2); }, {}, 21},
        {"mode 0", Older, 215, [&] { return LCD_DISPLAY(0x00, hello, 2); }, {}, 21},
    };
    RunTable(cases);
}

TEST_F(ControlTest, DisplayModeTable) {
    // modeIs reads the display mode the simulated panel holds after the call.
    auto modeIs = [this](int mode) { return [this, mode] { EXPECT_EQ(State().display_memory.display_mode, mode); }; };
    // 05h gives mode 1, 06h mode 2, 09h mode 5, 10h mode 0, 31h mode 8 and 32h mode 9. The newer
    // set sends the mode as "+LDO" with two hex digits and the older set as "+LCD2" in decimal.
    // The job engine's call with 5 sends the same as 09h.
    const std::vector<Case> cases = {
        {"05h is mode 1", Newer, 407, [] { return LCD_DISPLAY(0x05, nullptr, 0); }, {"+LDO 01"}, 0, modeIs(1)},
        {"09h is mode 5", Newer, 407, [] { return LCD_DISPLAY(0x09, nullptr, 0); }, {"+LDO 05"}, 0, modeIs(5)},
        {"10h is mode 0", Newer, 407, [] { return LCD_DISPLAY(0x10, nullptr, 0); }, {"+LDO 00"}, 0, modeIs(0)},
        {"31h is mode 8", Newer, 407, [] { return LCD_DISPLAY(0x31, nullptr, 0); }, {"+LDO 08"}, 0},
        {"32h is mode 9", Older, 215, [] { return LCD_DISPLAY(0x32, nullptr, 0); }, {"+LCD2 9"}, 0, modeIs(9)},
        {"06h is mode 2", Older, 215, [] { return LCD_DISPLAY(0x06, nullptr, 0); }, {"+LCD2 2"}, 0},
        {"job engine gives the display back", Newer, 407, [] { return KD_LcdDisplayMode(KDCtrl(), 5); },
         {"+LDO 05"}, 0},
    };
    RunTable(cases);
}

// The line of a drawn text as text art, one row a line, '#' dark.
std::string Art(const std::vector<uint8_t>& bitmap) {
    // Bit 7 of each byte is the leftmost dot, so x = 9 reads byte row * 16 + 1 with the mask 40h.
    std::string art;
    for (int row = 0; row < 16; ++row) {
        for (int x = 0; x < 128; ++x) art += (bitmap[static_cast<size_t>(row * 16 + x / 8)] & (0x80 >> (x % 8))) ? '#' : '.';
        art += '\n';
    }
    return art;
}

class DrawnLineTest : public ControlTest {
protected:
    // The bitmap the printer received for a drawn line (command 133 type 2 on `line`).
    std::vector<uint8_t> Drawn(int line) {
        // A drawn line must hold a bitmap even though the caller gave text, because text drawn
        // with a font travels as type 2.
        const PrinterState state = State();
        const SimPanelLine& shown = state.display_memory.lines[static_cast<size_t>(line - 1)];
        EXPECT_EQ(shown.kind, SimPanelLine::Kind::bitmap);
        return shown.bytes;
    }

    // Compares with tests/api/golden/<name>.txt; ORVPW_UPDATE_GOLDEN=1 writes it instead.
    void ExpectGolden(const std::string& name, const std::vector<uint8_t>& bitmap) {
        // Each golden file holds the Art of one line: 16 rows of 128 characters.
        const std::string path = std::string(ORVPW_API_GOLDEN) + "/" + name + ".txt";
        const std::string art = Art(bitmap);
        // Any value of the variable, even an empty one, rewrites the golden file and skips the
        // comparison.
        if (std::getenv("ORVPW_UPDATE_GOLDEN") != nullptr) {
            WriteFile(path, art);
            return;
        }
        const std::string golden = orvpw::test::ReadFile(path);
        // An empty read stops the test here, naming the path rather than showing a diff.
        ASSERT_FALSE(golden.empty()) << "missing " << path;
        EXPECT_EQ(art, golden) << name << " differs from its golden line";
    }
};

TEST_F(DrawnLineTest, TextDrawnWithThePanelFont) {
    // The golden lines were drawn once with DejaVu Sans; another face would differ.
    orvpw::platform::FontRequest request;
    request.faceName = "DejaVu Sans";
    request.pixelHeight = 13;
    auto font = orvpw::platform::Font::Open(request);
    ASSERT_NE(font, nullptr);
    // A fallback face would draw different dots from the golden line, so the test stops rather
    // than compare.
    ASSERT_FALSE(font->IsFallback()) << "DejaVu Sans (fonts-dejavu-core) is not installed";

    char hello[] = "HELLO panel";
    Connect(Newer, 407);
    ASSERT_EQ(LCD_DISPLAY(0x52, hello, 11), 0) << Status();
    const std::vector<uint8_t> dark = Drawn(2);
    ExpectGolden("drawn_hello", dark);
    // The drawn line goes out as a single +LDD command carrying the bitmap.
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0], NewerLine(2, 2, dark));

    // Light on dark: the same line inverted.
    ASSERT_EQ(LCD_DISPLAY(0x57, hello, 11), 0) << Status();
    std::vector<uint8_t> light = Drawn(3);
    for (uint8_t& b : light) b = static_cast<uint8_t>(~b);
    EXPECT_EQ(light, dark);
    Disconnect();

    // The older set sends the same bitmap in its own form.
    Connect(Older, 215);
    ASSERT_EQ(LCD_DISPLAY(0x52, hello, 11), 0) << Status();
    EXPECT_EQ(Sent(), std::vector<std::string>{OlderLine(2, 2, dark)});
}

TEST_F(DrawnLineTest, WideTextCentred) {
    // "카드 OK" in UTF-16: Hangul from the fallback chain, centred on the line.
    char16_t wide[] = u"\uCE74\uB4DC OK";
    Connect(Newer, 407);
    // The length 5 counts UTF-16 units, not bytes: two Hangul syllables, a space, O and K.
    ASSERT_EQ(LCD_DISPLAY(0x61, reinterpret_cast<char*>(wide), 5), 0) << Status();
    const std::vector<uint8_t> line = Drawn(1);
    ExpectGolden("wide_card_ok", line);
    // left and right end up as the outermost dark columns. The margins left and 127 - right may
    // differ by at most 3 dots, so left 40 and right 90 give margins 40 and 37 and pass.
    int left = 128, right = -1;
    for (int x = 0; x < 128; ++x)
        for (int row = 0; row < 16; ++row)
            if (line[static_cast<size_t>(row * 16 + x / 8)] & (0x80 >> (x % 8))) left = std::min(left, x), right = std::max(right, x);
    // A line with no dark dot leaves right below left and stops the test.
    ASSERT_GE(right, left);
    EXPECT_LE(std::abs(left - (127 - right)), 3) << Art(line);

    // 65h: the same text inverted on line 1; 67h on line 3.
    ASSERT_EQ(LCD_DISPLAY(0x65, reinterpret_cast<char*>(wide), 5), 0);
    std::vector<uint8_t> inverted = Drawn(1);
    for (uint8_t& b : inverted) b = static_cast<uint8_t>(~b);
    EXPECT_EQ(inverted, line);
    ASSERT_EQ(LCD_DISPLAY(0x67, reinterpret_cast<char*>(wide), 5), 0);
    EXPECT_EQ(Drawn(3), Drawn(1));
    // No text: a white line.
    ASSERT_EQ(LCD_DISPLAY(0x64, reinterpret_cast<char*>(wide), 0), 0);
    // With length 0 nothing is drawn, and all 256 bytes stay 0.
    EXPECT_EQ(Drawn(4), std::vector<uint8_t>(256, 0));
}

TEST_F(ControlTest, MessageTableTable) {
    const std::string file = folder_.File("messages.txt");
    // The MIDs are out of order on purpose: 005 comes before 002 in the file.
    WriteFile(file, "001=FIRST\r\n005=FIFTH\r\n002=SECOND\r\n003=THIRD\r\n004=FOURTH\r\n");
    const std::string shortFile = folder_.File("short.txt");
    WriteFile(shortFile, "001=A\r\n");
    const std::string gap = folder_.File("gap.txt");
    WriteFile(gap, "001=FIRST LINE OF THE TABLE\r\n003=THIRD LINE OF THE TABLE\r\n");
    // Besides the 48-byte table, the cases cover MIDs beyond one byte (250 to 256), last below
    // first, a negative first, a file with fewer lines than asked, and a missing MID or file, all
    // refused with 21 before sending.
    std::vector<uint8_t> table;
    for (const char* text : {"FIRST", "SECOND", "THIRD"}) {
        const std::vector<uint8_t> line = Text16(text);
        table.insert(table.end(), line.begin(), line.end());
    }
    auto call = [](int first, int last, const std::string& path) {
        // The lambda copies path, so the pointer handed to the export stays valid when the call
        // runs.
        return [=] { return LCD_MessageTable(first, last, const_cast<char*>(path.c_str())); };
    };
    const std::vector<Case> cases = {
        {"MIDs 001, 005, 002, 003: 48 bytes", Newer, 407, call(1, 3, file), {"+LMS 01 03" + HexParams(table)}, 0, [&] {
             // Messages are stored by MID, so index 2 holds SECOND. The command carries first,
             // last and three 16-byte lines in MID order; 005 lies outside 1 to 3 and is logged as
             // skipped.
             EXPECT_EQ(State().display_memory.messages.at(2), Text16("SECOND"));
             EXPECT_NE(Log().find("MID:005 - skip"), std::string::npos);
         }},
        {"newer set only", Older, 215, call(1, 3, file), {}, 20},
        {"MIDs go out as one byte", Newer, 407, call(250, 256, file), {}, 21},
        {"last below first", Newer, 407, call(3, 1, file), {}, 21},
        {"negative first", Newer, 407, call(-1, 2, file), {}, 21},
        {"file shorter than the table", Newer, 407, call(1, 3, shortFile), {}, 21},
        {"a MID missing", Newer, 407, call(1, 3, gap), {}, 21},
        {"no file", Newer, 407, call(1, 1, folder_.File("missing.txt")), {}, 21},
    };
    RunTable(cases);
}

TEST_F(ControlTest, PanelMemoryWriteTable) {
    char hi[] = "HI";
    std::vector<uint8_t> bitmapBytes = Pattern(256, 3);
    char* bitmap = reinterpret_cast<char*>(bitmapBytes.data());
    // stored reads the held line by type and line index after the call and compares its format and
    // data.
    auto stored = [this](int type, int line, uint8_t format, std::vector<uint8_t> data) {
        return [=, this] {
            const PrinterState state = State();
            const SimPanelMemoryLine& held = state.display_memory.panel_memory.at(type)[static_cast<size_t>(line)];
            EXPECT_EQ(held.format, format);
            EXPECT_EQ(held.data, data);
        };
    };
    const std::vector<Case> cases = {
        {"text, type 11h", Newer, 407, [&] { return UserLCDMemoryWrite(0x11, '1', '0', hi); },
         {"+LUW 11 32 30" + HexParams(Text16("HI"))}, 0, stored(0x11, 1, '0', Text16("HI"))},
        {"text, type 0", Newer, 407, [&] { return LUM_UserLCDMemoryWrite(0, '0', '@', hi); },
         {"+LUW 00 31 40" + HexParams(Text16("HI"))}, 0, stored(0, 0, '@', Text16("HI"))},
        {"bitmap, type 12h", Newer, 407, [&] { return UserLCDMemoryWrite(0x12, '3', '1', bitmap); },
         {"+LUW 12 34 31" + HexParams(bitmapBytes)}, 0, stored(0x12, 3, '1', bitmapBytes)},
        {"empty line", Newer, 407, [&] { return UserLCDMemoryWrite(0x11, '2', 'A', nullptr); }, {"+LUW 11 33 41"}, 0,
         stored(0x11, 2, 'A', {})},
        {"text, type 11h", Older, 215, [&] { return UserLCDMemoryWrite(0x11, '1', '0', hi); },
         {"+LCDw 1 0 " + OlderBytes(Text16("HI"))}, 0, stored(0x11, 1, '0', Text16("HI"))},
        {"bitmap, type 12h", Older, 215, [&] { return UserLCDMemoryWrite(0x12, '2', '1', bitmap); },
         {"+LCDW 2 1 " + OlderBytes(bitmapBytes)}, 0, stored(0x12, 2, '1', bitmapBytes)},
        {"type 0 shows a bitmap at once", Older, 215, [&] { return UserLCDMemoryWrite(0, '2', '1', bitmap); },
         {OlderLine(3, 2, bitmapBytes)}, 0},
        {"type 0 has no empty line", Older, 215, [&] { return UserLCDMemoryWrite(0, '2', 'A', nullptr); }, {}, 21},
        {"line '4' is for files", Newer, 407, [&] { return UserLCDMemoryWrite(0x11, '4', '0', hi); }, {}, 21},
        {"unknown type", Newer, 407, [&] { return UserLCDMemoryWrite(0x13, '0', '0', hi); }, {}, 21},
        {"unknown format", Newer, 407, [&] { return UserLCDMemoryWrite(0x11, '0', 'Z', hi); }, {}, 21},
        {"text without data", Newer, 407, [&] { return UserLCDMemoryWrite(0x11, '0', '0', nullptr); }, {}, 21},
        {"typed memory below 1.16", Older, 115, [&] { return UserLCDMemoryWrite(0x11, '0', '0', hi); }, {}, 20},
    };
    RunTable(cases);
}

TEST_F(ControlTest, PanelMemoryReadTable) {
    // The eight bytes past the documented read size let the cut case catch any write beyond it.
    char data[ORVPW_LCD_LINE_READ_SIZE + 8];
    int length = -1;
    const std::vector<uint8_t> bitmap = Pattern(256, 5);
    // hold stores a line in the simulated panel memory before the call.
    auto hold = [&](int type, int line, uint8_t format, std::vector<uint8_t> bytes) {
        return [=](PrinterState& s) { s.display_memory.panel_memory[type][static_cast<size_t>(line)] = {format, bytes}; };
    };
    // textIs compares data as a C string, so the export must end it with a terminator, and length
    // must equal the byte count before it.
    auto textIs = [&](std::string expected) {
        return [&, expected] {
            EXPECT_EQ(std::string(data), expected);
            EXPECT_EQ(length, static_cast<int>(expected.size()));
        };
    };
    // The Johab pair 88h 61h becomes EA B0 80, so the 16 stored bytes read back as 18: format '0',
    // three bytes, 'A' and 13 spaces. Older type 0 is refused with 20, while line '4' and a null
    // output are refused with 21.
    const std::vector<Case> cases = {
        // "가A" in Johab comes back as UTF-8.
        {"text", Newer, 407, [&] { return UserLCDMemoryRead(0x11, '2', data, &length); }, {"+LUR 11 33"}, 0,
         textIs("0\xEA\xB0\x80" "A" + std::string(13, ' ')),
         hold(0x11, 2, '0', {0x88, 0x61, 'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '})},
        {"text", Older, 215, [&] { return LUM_UserLCDMemoryRead(0x12, '0', data, &length); }, {"+LCDR 0"}, 0,
         textIs("@OK" + std::string(14, ' ')), hold(0x12, 0, '@', Text16("OK"))},
        {"type 0", Newer, 407, [&] { return UserLCDMemoryRead(0, '3', data, &length); }, {"+LUR 00 34"}, 0,
         textIs("A")},
        {"bitmap: 257 bytes", Newer, 407, [&] { return UserLCDMemoryRead(0x12, '1', data, &length); }, {"+LUR 12 32"}, 0,
         [&] {
             // A bitmap read is the format byte followed by the 256 line bytes.
             EXPECT_EQ(length, 257);
             EXPECT_EQ(data[0], '1');
             EXPECT_EQ(std::vector<uint8_t>(data + 1, data + 257), bitmap);
         },
         hold(0x12, 1, '1', bitmap)},
        {"a longer answer is cut at 257 bytes", Newer, 407, [&] {
             // 0x5A marks every byte, so any write past the documented size would show.
             std::memset(data, 0x5A, sizeof data);
             return UserLCDMemoryRead(0x11, '0', data, &length);
         },
         {"+LUR 11 31"}, 0,
         [&] {
             // The scripted 400-byte answer is cut to the documented size, and the byte just past
             // it still holds the marker.
             EXPECT_EQ(length, ORVPW_LCD_LINE_READ_SIZE);
             EXPECT_EQ(data[ORVPW_LCD_LINE_READ_SIZE], 0x5A);  // nothing past the documented size
         },
         {}, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("LUR").Data(std::vector<uint8_t>(400, '1'))); }},
        {"older type 0", Older, 215, [&] { return UserLCDMemoryRead(0, '0', data, &length); }, {}, 20},
        {"bad line", Newer, 407, [&] { return UserLCDMemoryRead(0x11, '4', data, &length); }, {}, 21},
        {"no output", Newer, 407, [&] { return UserLCDMemoryRead(0x11, '0', nullptr, &length); }, {}, 21},
    };
    RunTable(cases);
}

TEST_F(ControlTest, PanelMemoryReadToFile) {
    const std::string file = folder_.File("panel.out");
    char* path = const_cast<char*>(file.c_str());
    const std::vector<uint8_t> bitmap = Pattern(256, 9);
    auto hold = [](int line, uint8_t format, std::vector<uint8_t> bytes) {
        return [=](PrinterState& s) { s.display_memory.panel_memory[0x11][static_cast<size_t>(line)] = {format, bytes}; };
    };
    auto both = [](std::function<void(PrinterState&)> a, std::function<void(PrinterState&)> b) {
        // The comma runs a and then b on the same state.
        return [=](PrinterState& s) { a(s), b(s); };
    };
    // The header of a 128 x 64 1-bit bitmap file: 1086 bytes, data at 62.
    const std::vector<uint8_t> header = {
        'B', 'M', 0x3E, 0x04, 0, 0, 0, 0, 0, 0, 0x3E, 0, 0, 0,         // file header
        40, 0, 0, 0, 128, 0, 0, 0, 64, 0, 0, 0, 1, 0, 1, 0,           // size, width, height, planes, bpp
        0, 0, 0, 0, 0, 4, 0, 0, 0x23, 0x2E, 0, 0, 0x23, 0x2E, 0, 0,   // no compression, 1024, 11811 x 2
        2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};      // 2 colours; black, white
    const std::vector<Case> cases = {
        {"line 1 a bitmap: a 1086-byte bitmap", Newer, 407, [&] { return UserLCDMemoryReadEx(0x11, '4', path); },
         {"+LUR 11 31", "+LUR 11 32", "+LUR 11 33", "+LUR 11 34"}, 0,
         [&] {
             // A set panel bit is dark, while a file bit of 0 is black in the palette, so each
             // line byte enters the file inverted.
             const std::string written = orvpw::test::ReadFile(file);
             ASSERT_EQ(written.size(), 1086u);
             EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 62), header);
             // Rows bottom-up: line 1's top row is the file's last row, inverted.
             for (int row = 0; row < 16; ++row)
                 for (int i = 0; i < 16; ++i)
                     ASSERT_EQ(static_cast<uint8_t>(written[static_cast<size_t>(62 + (63 - row) * 16 + i)]),
                               static_cast<uint8_t>(~bitmap[static_cast<size_t>(row * 16 + i)]));
             // Line 2 (text) is white.
             EXPECT_EQ(written.substr(62 + (63 - 16) * 16, 16), std::string(16, '\xFF'));
         },
         both(hold(0, '1', bitmap), hold(1, '0', Text16("TEXT")))},
        {"a short bitmap answer: the rest of the line white", Older, 215,
         [&] { return LUM_UserLCDMemoryReadEx(0x11, '0', path); }, {"+LCDr 0"}, 0,
         [&] {
             // The scripted answer is format '1' and three bytes. 1, 2 and 3 invert to FEh, FDh
             // and FCh; the other 13 bytes of that row, and the whole next row up in the file,
             // stay white FFh.
             const std::string written = orvpw::test::ReadFile(file);
             ASSERT_EQ(written.size(), 1086u);
             EXPECT_EQ(written.substr(62 + 63 * 16, 16), std::string("\xFE\xFD\xFC") + std::string(13, '\xFF'));
             EXPECT_EQ(written.substr(62 + 62 * 16, 16), std::string(16, '\xFF'));
         },
         {}, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("+LCDr").Data({'1', 1, 2, 3})); }},
        {"text lines", Newer, 407, [&] { return UserLCDMemoryReadEx(0x11, '4', path); },
         {"+LUR 11 31", "+LUR 11 32", "+LUR 11 33", "+LUR 11 34"}, 0,
         [&] {
             EXPECT_EQ(orvpw::test::ReadFile(file), "0FIRST           \r\n" + std::string(17, ' ') + "\r\n" +
                                                        "@\xEA\xB0\x80" + std::string(14, ' ') + "\r\n" +
                                                        std::string(17, ' ') + "\r\n");
         },
         both(both(hold(0, '0', Text16("FIRST")), hold(1, '1', bitmap)),
              hold(2, '@', {0x88, 0x61, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}))},
        {"one text line at its place", Newer, 407, [&] { return UserLCDMemoryReadEx(0x11, '2', path); },
         {"+LUR 11 33"}, 0,
         [&] {
             // With a single line read, the other three are written blank and the read line keeps
             // its place as the third. With all four lines empty, the file holds "LineN=No Data"
             // lines ending in a bare LF.
             const std::string blank = std::string(17, ' ') + "\r\n";
             EXPECT_EQ(orvpw::test::ReadFile(file), blank + blank + "0THIRD           \r\n" + blank);
         },
         hold(2, '0', Text16("THIRD"))},
        {"empty lines", Newer, 407, [&] { return UserLCDMemoryReadEx(0x11, '4', path); },
         {"+LUR 11 31", "+LUR 11 32", "+LUR 11 33", "+LUR 11 34"}, 0,
         [&] { EXPECT_EQ(orvpw::test::ReadFile(file), "Line1=No Data\nLine2=No Data\nLine3=No Data\nLine4=No Data\n"); }},
        {"a failing line ends the run", Newer, 407, [&] { return UserLCDMemoryReadEx(0x11, '4', path); },
         {"+LUR 11 31", "+LUR 11 32"}, 9, {}, {},
         [](SimPrinter& sim) {
             sim.Script(ScriptedAction::On("LUR"));
             sim.Script(ScriptedAction::On("LUR").StatusWord(0x0015));
         }},
        {"file cannot be made", Newer, 407,
         [&] { return UserLCDMemoryReadEx(0x11, '0', const_cast<char*>("/nonexistent/folder/x.bmp")); },
         {"+LUR 11 31"}, 71},
    };
    // The unwritable path still lets the line read go out before the export returns 71.
    RunTable(cases);
}

TEST_F(ControlTest, PanelMemoryWriteFromFile) {
    const std::string text = folder_.File("lines.txt");
    // The X line has no known format and is skipped and logged. A bare LF also ends a line, and
    // the last line is cut to 16 characters.
    WriteFile(text, "0FIRST\r\nXSKIPPED\r\n@THIRD\n0FOURTH LINE IS LONGER");
    const std::string shortText = folder_.File("short.txt");
    WriteFile(shortText, "0ONLY\r\n");
    const std::string empty = folder_.File("empty.txt");
    WriteFile(empty, "");
    // A 100 x 20 picture: a dark first column on every row, and its last row dark.
    const std::string mono = folder_.File("mono.bmp");
    // The picture has more rows than a line, and only its top 16 rows are sent.
    WriteFile(mono, MonoBitmapFile(100, 20, [](int x, int y) { return x == 0 || y == 15; }));
    const std::string tall = folder_.File("tall.bmp");
    // Rows 32 to 47 are dark, so line '2' takes the third 16-row band and sends all FFh.
    WriteFile(tall, MonoBitmapFile(128, 64, [](int, int y) { return y / 16 == 2; }));
    CxImage colour;
    // A 24-bit picture is refused with 71 and a log line.
    colour.Create(128, 16, 24);
    const std::vector<uint8_t> colourBytes = colour.EncodeBmp();
    const std::string colourFile = folder_.File("colour.bmp");
    WriteFile(colourFile, std::string(colourBytes.begin(), colourBytes.end()));

    std::vector<uint8_t> monoLine(256, 0);
    // The dark first column sets bit 7 of each row's first byte.
    for (int row = 0; row < 16; ++row) monoLine[static_cast<size_t>(row * 16)] = 0x80;
    // The dark row 15 spans 100 dots: 12 full bytes cover 96 of them.
    std::fill(monoLine.begin() + 15 * 16, monoLine.begin() + 15 * 16 + 12, 0xFF);
    monoLine[15 * 16 + 12] = 0xF0;  // 100 dots: the last 4 of byte 12, and the rest, cleared
    auto call = [](int type, int line, int format, const std::string& path) {
        return [=] { return UserLCDMemoryWriteEx(type, line, format, const_cast<char*>(path.c_str())); };
    };
    const std::vector<Case> cases = {
        {"four text lines, one skipped", Newer, 407, call(0x11, '4', '0', text),
         {"+LUW 11 31 30" + HexParams(Text16("FIRST")), "+LUW 11 33 40" + HexParams(Text16("THIRD")),
          "+LUW 11 34 30" + HexParams(Text16("FOURTH LINE IS L"))},
         0, [this] { EXPECT_NE(Log().find("sLine = 1, x = 1 (skip)"), std::string::npos); }},
        {"one line: the file's line at its place", Older, 215, call(0x12, '2', '@', text),
         {"+LCDW 2 @ " + OlderBytes(Text16("THIRD"))}, 0},
        {"file too short for the line", Newer, 407, call(0x11, '3', '0', shortText), {}, 71},
        {"empty file", Newer, 407, call(0x11, '0', '0', empty), {}, 71},
        {"no file", Newer, 407, call(0x11, '0', '1', folder_.File("missing.bmp")), {}, 71},
        {"bitmap from the top of a short picture", Newer, 407, call(0x11, '2', '1', mono),
         {"+LUW 11 33 31" + HexParams(monoLine)}, 0},
        {"a four-line picture gives each line its band", Newer, 407, call(0x12, '2', '1', tall),
         {"+LUW 12 33 31" + HexParams(std::vector<uint8_t>(256, 0xFF))}, 0},
        {"older type 0 shows the bitmap", Older, 215, call(0, '0', '1', mono), {OlderLine(1, 2, monoLine)}, 0},
        {"only 1-bit bitmaps", Newer, 407, call(0x11, '0', '1', colourFile), {}, 71,
         [this] { EXPECT_NE(Log().find("Bitmap Format Error - Mono Bitmap Support"), std::string::npos); }},
        {"empty lines need no file", Newer, 407, call(0x11, '4', 'A', ""),
         {"+LUW 11 31 41", "+LUW 11 32 41", "+LUW 11 33 41", "+LUW 11 34 41"}, 0},
        {"bad format", Newer, 407, call(0x11, '0', 'Q', text), {}, 21},
        {"a failing line ends the run", Newer, 407, call(0x11, '4', 'A', ""), {"+LUW 11 31 41", "+LUW 11 32 41"}, 21,
         {}, {},
         [](SimPrinter& sim) {
             // The first LUW is answered plainly and the second with status word 8015h; the run
             // stops after two commands with 21.
             sim.Script(ScriptedAction::On("LUW"));
             sim.Script(ScriptedAction::On("LUW").StatusWord(0x8015));
         }},
    };
    RunTable(cases);
}

TEST_F(ControlTest, BacklightAndBuzzerTable) {
    int mode = -1;
    // buzzed checks the count and the on and off times the simulated panel holds after the call.
    auto buzzed = [this](int count, int on, int off) {
        return [=, this] {
            const PrinterState state = State();
            const auto& panel = state.display_memory;
            EXPECT_EQ(panel.buzzer_count, count);
            EXPECT_EQ(panel.buzzer_on_ms, on);
            EXPECT_EQ(panel.buzzer_off_ms, off);
        };
    };
    // The count keeps only its low byte: 300 - 256 = 44. The newer set sends count, on time and
    // off time each as two hex bytes, high first (00 2C, 00 64), while the older set sends them in
    // decimal. An unset backlight (FFh) reads as 0, and an empty answer gives 5.
    const std::vector<Case> cases = {
        {"set backlight", Newer, 407, [] { return SetLCDBacklightMode(2); }, {"!SLB 02"}, 0,
         [this] { EXPECT_EQ(State().display_memory.backlight, 2); }},
        {"backlight has no older form", Older, 215, [] { return SetLCDBacklightMode(2); }, {}, 20},
        {"backlight mode beyond a byte", Newer, 407, [] { return SetLCDBacklightMode(256); }, {}, 21},
        {"never set: FFh reads as 0", Newer, 407, [&] { return GetLCDBacklightMode(&mode); }, {"!GLB"}, 0,
         [&] { EXPECT_EQ(mode, 0); }},
        {"read backlight", Newer, 407, [&] { return GetLCDBacklightMode(&mode); }, {"!GLB"}, 0, [&] { EXPECT_EQ(mode, 3); },
         [](PrinterState& s) { s.display_memory.backlight = 3; }},
        {"empty backlight answer", Newer, 407, [&] { return GetLCDBacklightMode(&mode); }, {"!GLB"}, 5, {}, {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("GLB").Data({})); }},
        {"300 beeps are 44", Newer, 407, [] { return Buzzer(300, 100, 100); }, {"!RBZ 00 2C 00 64 00 64"}, 0,
         buzzed(44, 100, 100)},
        {"300 beeps are 44", Older, 215, [] { return LUM_Buzzer(300, 100, 100); }, {"BZ 44 100 100"}, 0,
         buzzed(44, 100, 100)},
        // 255 x 131070 ms: a time-out far beyond 32 bits of microseconds.
        {"longest buzz", Newer, 407, [] { return Buzzer(255, 65535, 65535); }, {"!RBZ 00 FF FF FF FF FF"}, 0},
        {"times beyond 16 bits", Newer, 407, [] { return Buzzer(1, 65536, 0); }, {}, 21},
        {"negative time", Older, 215, [] { return Buzzer(1, 10, -1); }, {}, 21},
        {"buzzer needs firmware above 1.07", Older, 107, [] { return Buzzer(1, 10, 10); }, {}, 20},
        {"buzzer", Older, 108, [] { return Buzzer(1, 10, 10); }, {"BZ 1 10 10"}, 0},
    };
    // Times above 65535 and negative times are refused with 21. Firmware 107 refuses the buzzer
    // with 20, while 108 sends "BZ".
    RunTable(cases);
}

}  // namespace
}  // namespace orvpw::test::control
