// orvpw display ... and orvpw memory ...: the printer's panel display, its panel memory and
// its user memory areas.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvpw.h"
#include "sim/orvpw_sim.h"
#include "tools/cli/cli.h"

namespace orvcli {
namespace {

constexpr int kDefaultPanelMemoryType = 0x11;

int RunDisplayShow(Context&, const Arguments& args, Result& result) {
    const long long line = args.numbers[0];
    std::string text = args.texts[0];
    if (line < 1 || line > 4) {
        std::fprintf(stderr, "orvpw: LINE must be 1 to 4\n");
        return -1;
    }
    // Text (01h-04h), drawn with the panel font (51h-54h) or drawn inverted (55h-58h).
    int mode = static_cast<int>(line);
    if (args.Has("--inverted")) mode += 0x54;
    else if (args.Has("--drawn")) mode += 0x50;
    if (LCD_DISPLAY(mode, text.data(), static_cast<int>(text.size())) != 0) return -1;
    result.Add("line", line);
    result.Add("text", text);
    return 0;
}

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
    long long type = kDefaultPanelMemoryType;
    if (args.Has("--type")) type = std::strtoll(args.Get("--type").c_str(), nullptr, 0);
    result.Add("type", type);
    for (int line = 0; line < 4; ++line) {
        char data[ORVPW_LCD_LINE_READ_SIZE + 1] = {};
        int length = 0;
        if (UserLCDMemoryRead(static_cast<int>(type), '0' + line, data, &length) != 0) return -1;
        const std::string key = "line" + std::to_string(line + 1);
        const char format = length > 0 ? data[0] : 'A';
        std::string shown = FormatName(format);
        if (format == '0' || format == '@')
            shown += ": " + std::string(data + 1, static_cast<size_t>(length - 1));
        else if (format == '1')
            shown += ": " + HexText(reinterpret_cast<unsigned char*>(data + 1), static_cast<size_t>(length - 1));
        result.Add(key, shown);
    }
    return 0;
}

int RunDisplayPng(Context& context, const Arguments& args, Result& result) {
    if (context.simPrinter == nullptr) {
        std::fprintf(stderr, "orvpw: display png needs --sim: only the simulated printer shows its panel\n");
        return -1;
    }
    const std::string& file = args.texts[0];
    std::string error;
    if (!context.simPrinter->WritePanelPng(file, &error)) {
        std::fprintf(stderr, "orvpw: %s\n", error.c_str());
        return -1;
    }
    result.Add("png", file);
    return 0;
}

int RunMemoryRead(Context& context, const Arguments& args, Result& result) {
    const int area = static_cast<int>(args.numbers[0]);
    const int offset = static_cast<int>(args.numbers[1]);
    const int length = static_cast<int>(args.numbers[2]);
    // The largest area holds 512000 bytes; the library refuses a longer request with 21.
    constexpr int kLargestArea = 512000;
    std::vector<unsigned char> data(static_cast<size_t>(std::clamp(length, 1, kLargestArea)));
    context.Progress("Reading " + std::to_string(length) + " bytes of area " + std::to_string(area) + "...");
    int received = 0;
    if (UserMemoryReadEx(area, offset, length, data.data(), &received) != 0) return -1;
    result.Add("area", area);
    result.Add("offset", offset);
    result.Add("length", received);
    if (args.Has("--out")) {
        std::ofstream out(args.Get("--out"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), received);
        if (!out) {
            std::fprintf(stderr, "orvpw: cannot write %s\n", args.Get("--out").c_str());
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
        std::fprintf(stderr, "orvpw: cannot read %s\n", file.c_str());
        return -1;
    }
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    context.Progress("Writing " + std::to_string(data.size()) + " bytes to area " + std::to_string(area) + "...");
    if (UserMemoryWriteEx(area, offset, static_cast<int>(data.size()), data.data()) != 0) return -1;
    result.Add("area", area);
    result.Add("offset", offset);
    result.Add("length", static_cast<long long>(data.size()));
    return 0;
}

}  // namespace

std::vector<Command> DisplayMemoryCommands() {
    using Kind = Argument::Kind;
    return {
        {{"display", "show"}, {{"LINE"}, {"TEXT", Kind::text}}, "show TEXT (one argument) on panel line LINE (1-4)", true,
         RunDisplayShow,
         {{"--drawn", "", "draw the text with the panel font"},
          {"--inverted", "", "draw the text light on dark"}}},
        {{"display", "read"}, {}, "the four lines of the panel memory", true, RunDisplayRead,
         {{"--type", "TYPE", "panel memory type 0, 0x11 (default) or 0x12"}}},
        {{"display", "png"}, {{"FILE", Kind::text}}, "write what the simulated panel shows as a PNG (--sim)", false,
         RunDisplayPng, {}},
        {{"memory", "read"}, {{"AREA"}, {"OFFSET"}, {"LENGTH"}},
         "read LENGTH bytes of user memory AREA (0, 1, 0x11, 0x12) from OFFSET", true, RunMemoryRead,
         {{"--out", "FILE", "write the bytes to FILE instead of showing them"}}},
        {{"memory", "write"}, {{"AREA"}, {"OFFSET"}, {"FILE", Kind::text}},
         "write the bytes of FILE to user memory AREA at OFFSET", true, RunMemoryWrite, {}},
    };
}

}  // namespace orvcli
