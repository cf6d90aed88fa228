// orvpw display ... and orvpw memory ...: the printer's panel display, its panel memory and
// its user memory areas.
#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvpw.h"
#include "sim/orvpw_sim.h"
#include "tools/cli/cli.h"

namespace orvpw::cli {
namespace {

// Panel memory type that 'display read' uses when --type is not given; PanelTypeCheck also accepts
// 0 and 0x12.
constexpr int kDefaultPanelMemoryType = 0x11;
// Size of area 1, the largest in kAreas. RunMemoryRead also uses it as the upper bound of its read
// buffer.
constexpr int kLargestArea = 512000;

// The user memory areas and their sizes in bytes.
struct Area {
    int type;
    int size;
};
// Each entry pairs an area type with its size in bytes. AreaCheck's message repeats these sizes,
// so it must be changed along with this table.
constexpr Area kAreas[] = {{0, 128}, {1, kLargestArea}, {0x11, 4096}, {0x12, 65536}};

// Linear search of kAreas. It returns 0 for any type not in the table, and callers treat a size of
// 0 as an unknown area.
int AreaSize(long long type) {
    for (const Area& area : kAreas)
        if (area.type == type) return area.size;
    return 0;
}

// An empty string means WORD is accepted. A word that does not parse, or that names an area
// missing from kAreas, gets the message naming the four valid areas.
std::string AreaCheck(const std::string& name, const std::string& word) {
    long long type = -1;
    if (ParseInteger(word, &type) && AreaSize(type) > 0) return {};
    return name + " must be 0 (128 bytes), 1 (512000), 0x11 (4096) or 0x12 (65536), not '" + word + "'";
}

// OFFSET and LENGTH inside AREA.
std::string Inside(long long type, long long offset, long long length) {
    // Example: area 0x11 (4096 bytes), offset 4000, length 200. 4000 + 200 = 4200 is more than
    // 4096, so this returns "LENGTH must be 1 to 96 from offset 4000 ...".
    const long long size = AreaSize(type);
    if (offset < 0 || offset >= size)
        return "OFFSET must be 0 to " + std::to_string(size - 1) + " in area " + std::to_string(type) + " (" +
               std::to_string(size) + " bytes), not " + std::to_string(offset);
    if (length < 1 || offset + length > size)
        return "LENGTH must be 1 to " + std::to_string(size - offset) + " from offset " + std::to_string(offset) +
               " (area " + std::to_string(type) + " holds " + std::to_string(size) + " bytes), not " +
               std::to_string(length);
    return {};
}

// numbers[0..2] are the positional AREA, OFFSET and LENGTH of 'memory read'. This checks them
// together, since no single argument check can.
std::string ReadProblem(const Arguments& args) { return Inside(args.numbers[0], args.numbers[1], args.numbers[2]); }

std::string WriteProblem(const Arguments& args) {
    std::error_code error;
    // The file's size becomes the LENGTH checked by Inside. An empty file therefore fails with
    // "LENGTH must be 1 to ...".
    const auto bytes = std::filesystem::file_size(args.texts[0], error);
    if (error) return {};  // the file check has said why
    const std::string problem = Inside(args.numbers[0], args.numbers[1], static_cast<long long>(bytes));
    // A problem is prefixed with the file name, so the user sees that the file's size, not a typed
    // number, is out of range.
    return problem.empty() ? problem : "FILE " + args.texts[0] + " does not fit: " + problem;
}

std::string PanelTypeCheck(const std::string& name, const std::string& word) {
    long long type = -1;
    if (ParseInteger(word, &type) && (type == 0 || type == 0x11 || type == 0x12)) return {};
    return name + " must be 0, 0x11 or 0x12, not '" + word + "'";
}

int RunDisplayShow(Context&, const Arguments& args, Result& result) {
    const long long line = args.numbers[0];  // 1 to 4, checked on the command line
    std::string text = args.texts[0];
    // Text (01h-04h), drawn with the panel font (51h-54h) or drawn inverted (55h-58h).
    int mode = static_cast<int>(line);
    if (args.Has("--inverted")) mode += 0x54;
    else if (args.Has("--drawn")) mode += 0x50;
    if (LCD_DISPLAY(mode, text.data(), static_cast<int>(text.size())) != 0) return -1;
    result.Add("line", line);
    result.Add("text", text);
    return 0;
}

// Maps the first byte of a stored panel line to a name. 'A' is also the value RunDisplayRead uses
// when a line came back with no bytes.
std::string FormatName(char format) {
    switch (format) {
    case '0': return "text";
    case '@': return "text (second style)";
    case '1': return "bitmap";
    case 'A': return "empty";
    default: return "unknown";
    }
}

int RunDisplayRead(Context&, const Arguments& args, Result& result) {
    const long long type = args.Number("--type", kDefaultPanelMemoryType);
    result.Add("type", type);
    // The four lines are requested with the index characters '0' to '3' and reported under the
    // keys line1 to line4.
    for (int line = 0; line < 4; ++line) {
        // One byte larger than the read size and zero-filled, so the buffer still ends in a zero
        // byte after a full read.
        char data[ORVPW_LCD_LINE_READ_SIZE + 1] = {};
        int length = 0;
        if (UserLCDMemoryRead(static_cast<int>(type), '0' + line, data, &length) != 0) return -1;
        const std::string key = "line" + std::to_string(line + 1);
        const char format = length > 0 ? data[0] : 'A';
        std::string shown = FormatName(format);
        // The bytes after the format byte are the content. Text lines are shown as they are, and
        // bitmap lines as hex.
        if (format == '0' || format == '@')
            shown += ": " + std::string(data + 1, static_cast<size_t>(length - 1));
        else if (format == '1')
            shown += ": " + HexText(reinterpret_cast<unsigned char*>(data + 1), static_cast<size_t>(length - 1));
        result.Add(key, shown);
    }
    return 0;
}

int RunDisplayPng(Context& context, const Arguments& args, Result& result) {
    // Writing a PNG needs the simulated printer's panel. Without it the command fails before doing
    // anything.
    if (context.simPrinter == nullptr) return -1;  // needs --sim, checked on the command line
    const std::string& file = args.texts[0];
    std::string error;
    if (!context.simPrinter->WritePanelPng(file, &error)) {
        result.reason = error;
        return -1;
    }
    result.Add("png", file);
    return 0;
}

int RunMemoryRead(Context& context, const Arguments& args, Result& result) {
    const int area = static_cast<int>(args.numbers[0]);
    const int offset = static_cast<int>(args.numbers[1]);
    const int length = static_cast<int>(args.numbers[2]);
    // Inside the area: checked on the command line.
    std::vector<unsigned char> data(static_cast<size_t>(std::clamp(length, 1, kLargestArea)));
    context.Progress("Reading " + std::to_string(length) + " bytes of area " + std::to_string(area) + "...");
    int received = 0;
    if (UserMemoryReadEx(area, offset, length, data.data(), &received) != 0) return -1;
    result.Add("area", area);
    result.Add("offset", offset);
    // The reported length is the byte count the library returned, which may differ from the LENGTH
    // asked for. Only that many bytes are written out or shown.
    result.Add("length", received);
    if (args.Has("--out")) {
        std::ofstream out(args.Get("--out"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), received);
        out.close();
        // Stream errors are checked after close(), because close() flushes the buffered bytes and
        // a failed flush shows up only then.
        if (!out) {
            result.reason = "the bytes were read but cannot be written to " + args.Get("--out") + ": " +
                            std::strerror(errno);
            return -1;
        }
        result.Add("file", args.Get("--out"));
    } else {
        result.Add("data", HexText(data.data(), static_cast<size_t>(received)));
    }
    return 0;
}

int RunMemoryWrite(Context& context, const Arguments& args, Result& result) {
    const int area = static_cast<int>(args.numbers[0]);
    const int offset = static_cast<int>(args.numbers[1]);
    const std::string& file = args.texts[0];
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.reason = "cannot read " + file + ": " + std::strerror(errno);
        return -1;
    }
    // The whole file is read into memory and its size is the LENGTH written. WriteProblem has
    // already checked that this size fits in AREA from OFFSET.
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    context.Progress("Writing " + std::to_string(data.size()) + " bytes to area " + std::to_string(area) + "...");
    if (UserMemoryWriteEx(area, offset, static_cast<int>(data.size()), data.data()) != 0) return -1;
    result.Add("area", area);
    result.Add("offset", offset);
    result.Add("length", static_cast<long long>(data.size()));
    return 0;
}

}  // namespace

// Builds the five display and memory commands. Each command pairs its argument checks with the Run
// function that reads the same positional numbers and texts.
std::vector<Command> DisplayMemoryCommands() {
    using Kind = Argument::Kind;
    Command show{{"display", "show"}, {Argument("LINE").Checked(IntegerIn(1, 4)), {"TEXT", Kind::text}},
                 "show TEXT (one argument) on panel line LINE (1-4)", true, RunDisplayShow,
                 {{"--drawn", "", "draw the text with the panel font"},
                  {"--inverted", "", "draw the text light on dark"}}};
    Command read{{"display", "read"}, {}, "the four lines stored in the panel memory (not what 'display show' shows)",
                 true, RunDisplayRead,
                 {Option{"--type", "TYPE", "panel memory type 0, 0x11 (default) or 0x12"}.Checked(PanelTypeCheck)}};
    read.details =
        "The printer keeps panel lines of its own in a panel memory (written by the user-memory writes of\n"
        "the library). 'display show' puts text on the panel without storing it, so a read after it still\n"
        "answers what the memory held before: 'empty' for a line never stored.";
    Command png{{"display", "png"}, {{"FILE", Kind::text}}, "write what the simulated panel shows as a PNG (--sim)",
                false, RunDisplayPng, {}};
    // Checked returns a checked copy of the argument, so it is assigned back over the plain FILE
    // argument.
    png.arguments[0] = png.arguments[0].Checked(NewFile());
    png.needsSim = true;
    // OFFSET and LENGTH have no check of their own. Their range depends on AREA, so ReadProblem
    // checks all three together.
    Command memoryRead{{"memory", "read"}, {Argument("AREA").Checked(AreaCheck), {"OFFSET"}, {"LENGTH"}},
                       "read LENGTH bytes of user memory AREA (0, 1, 0x11, 0x12) from OFFSET", true, RunMemoryRead,
                       {Option{"--out", "FILE", "write the bytes to FILE instead of showing them"}.Checked(NewFile())},
                       ReadProblem};
    // FILE must be readable before WriteProblem can measure it. WriteProblem returns nothing when
    // the size cannot be read, leaving that message to the ReadableFile check.
    Command memoryWrite{{"memory", "write"},
                        {Argument("AREA").Checked(AreaCheck), {"OFFSET"},
                         Argument("FILE", Kind::text).Checked(ReadableFile())},
                        "write the bytes of FILE to user memory AREA at OFFSET", true, RunMemoryWrite, {},
                        WriteProblem};
    return {show, read, png, memoryRead, memoryWrite};
}

}  // namespace orvpw::cli
