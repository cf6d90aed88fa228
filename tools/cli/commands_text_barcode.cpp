// orvpw text and orvpw barcode: the text and barcode renderers from the shell, writing the
// BMP a card application would send and, with --png, a PNG beside it to look at.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvpw.h"
#include "sim/orvpw_sim.h"
#include "tools/cli/cli.h"

namespace orvcli {
namespace {

// "name.bmp" -> "name.png" (any other name gets ".png" added).
std::string PngName(const std::string& bmp) {
    const size_t dot = bmp.rfind('.');
    const size_t slash = bmp.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? bmp.substr(0, dot) : bmp) + ".png";
}

// Writes the 24-bit BMP the library made as a PNG, through the library's image object.
bool WritePngPreview(const std::string& bmp, const std::string& png, Result& result) {
    void* image = KD_Image_Init();
    bool ok = image != nullptr && KD_Image_Load(image, bmp.c_str()) == -1;
    if (ok) {
        const int width = KD_Image_GetWidth(image);
        const int height = KD_Image_GetHeight(image);
        const int stride = KD_Image_GetEffWidth(image);
        const uint8_t* bottomRow = KD_Image_GetBits(image, 0);
        // Rows are held bottom-up: a negative stride says so.
        orvpw::sim::PngPicture picture;
        picture.width = width;
        picture.height = height;
        picture.format = orvpw::sim::PngPicture::Format::bgr;
        picture.pixels = bottomRow;
        picture.stride = -static_cast<std::ptrdiff_t>(stride);
        picture.size = static_cast<size_t>(stride) * static_cast<size_t>(height);
        ok = bottomRow != nullptr && width > 0 && height > 0 && stride >= width * 3 &&
             orvpw::sim::WritePng(png, picture, nullptr);
    }
    if (image) KD_Image_Clear(image);
    if (ok) result.Add("preview", png);
    return ok;
}

int Finish(const Arguments& args, const std::string& file, Result& result) {
    void* image = KD_Image_Init();
    if (image && KD_Image_Load(image, file.c_str()) == -1) {
        result.Add("width", KD_Image_GetWidth(image));
        result.Add("height", KD_Image_GetHeight(image));
    }
    if (image) KD_Image_Clear(image);
    result.Add("file", file);
    if (args.Has("--png") && !WritePngPreview(file, PngName(file), result)) {
        std::fprintf(stderr, "orvpw: cannot write %s\n", PngName(file).c_str());
        return -1;
    }
    return 0;
}

long Number(const Arguments& args, const char* option, long fallback) {
    const std::string text = args.Get(option);
    if (text.empty()) return fallback;
    return std::strtol(text.c_str(), nullptr, 0);
}

int RunText(Context&, const Arguments& args, Result& result) {
    const std::string& file = args.texts[0];
    std::string text;
    for (size_t i = 1; i < args.texts.size(); ++i) text += (i > 1 ? " " : "") + args.texts[i];
    int style = static_cast<int>(Number(args, "--style", 0));
    if (args.Has("--bold")) style |= 0x01;
    if (args.Has("--italic")) style |= 0x02;
    const int size = static_cast<int>(Number(args, "--size", 10));
    const int resolution = static_cast<int>(Number(args, "--resolution", 96));
    // RRGGBB as people write colours; the export takes 0x00BBGGRR.
    const unsigned long rgb = std::strtoul(args.Get("--color", "000000").c_str(), nullptr, 16);
    const uint32_t colour = static_cast<uint32_t>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
    const std::string face = args.Get("--font", "DejaVu Sans");
    if (ColorTextToBmpMakeEx(file.c_str(), text.c_str(), face.c_str(), style, size, resolution, colour) != 0)
        return -1;
    return Finish(args, file, result);
}

// Symbology numbers by the names people use; anything else is taken as a number.
int SymbologyNumber(const std::string& name) {
    const struct {
        const char* name;
        int number;
    } names[] = {{"code128", 20}, {"code39", 8}, {"ean13", 13}, {"qr", 58}, {"pdf417", 55}, {"datamatrix", 71}};
    for (const auto& entry : names)
        if (name == entry.name) return entry.number;
    char* end = nullptr;
    const long number = std::strtol(name.c_str(), &end, 0);
    return end && *end == '\0' && !name.empty() ? static_cast<int>(number) : -1;
}

int RunBarcode(Context&, const Arguments& args, Result& result) {
    const std::string& file = args.texts[0];
    const int type = SymbologyNumber(args.texts[1]);
    // An unknown name goes on as -1, which the export refuses with its parameter status.
    if (type < 0) std::fprintf(stderr, "orvpw: unknown barcode type '%s'\n", args.texts[1].c_str());
    std::string data;
    for (size_t i = 2; i < args.texts.size(); ++i) data += (i > 2 ? " " : "") + args.texts[i];
    const unsigned char options[6] = {
        static_cast<unsigned char>(args.Has("--hex") ? 1 : 0),
        static_cast<unsigned char>(Number(args, "--level", 0)),
        static_cast<unsigned char>(Number(args, "--check", 0)),
        static_cast<unsigned char>(args.Has("--supplement") ? 1 : 0),
        static_cast<unsigned char>(args.Has("--bearer") ? 1 : 0),
        static_cast<unsigned char>(Number(args, "--view", 1)),
    };
    const std::string face = args.Get("--font", "DejaVu Sans");
    const std::string supplement = args.Get("--supplement");
    if (Image_BarcodeFileEx(0, file.c_str(), type, options, static_cast<int>(Number(args, "--width", 600)),
                            static_cast<int>(Number(args, "--height", 200)), face.c_str(), data.c_str(), 0,
                            supplement.c_str()) != 0)
        return -1;
    return Finish(args, file, result);
}

}  // namespace

std::vector<Command> TextBarcodeCommands() {
    const Option png{"--png", "", "also write a PNG preview beside FILE"};
    const Option font{"--font", "FACE", "font family (default DejaVu Sans)"};
    Command text{{"text"},
                 {Argument("FILE", Argument::Kind::text), Argument("TEXT", Argument::Kind::rest)},
                 "draw TEXT (UTF-8) into the BMP file FILE",
                 false,
                 RunText,
                 {font,
                  {"--size", "POINTS", "font size at 96 dpi (default 10)"},
                  {"--resolution", "DPI", "scale the size as TextToBmpMakeEx does (default 96)"},
                  {"--bold", "", "bold"},
                  {"--italic", "", "italic"},
                  {"--style", "BITS", "style bits: 1 bold, 2 italic, 4 underline, 8 strike-out, 40h extra dot"},
                  {"--color", "RRGGBB", "text colour (default 000000)"},
                  png}};
    Command barcode{{"barcode"},
                    {Argument("FILE", Argument::Kind::text), Argument("TYPE", Argument::Kind::text),
                     Argument("DATA", Argument::Kind::rest)},
                    "draw a barcode of TYPE (code128, code39, ean13, qr, pdf417, datamatrix or a zint "
                    "number) into FILE",
                    false,
                    RunBarcode,
                    {{"--width", "DOTS", "picture width (default 600)"},
                     {"--height", "DOTS", "picture height (default 200)"},
                     {"--view", "CODE", "0 no text, 1 text with check digits (default), 2+ text of this size"},
                     font,
                     {"--hex", "", "DATA is hexadecimal"},
                     {"--level", "N", "error correction level"},
                     {"--check", "N", "check digit mode"},
                     {"--supplement", "TEXT", "EAN/UPC add-on"},
                     {"--bearer", "", "bearer bars above and below"},
                     png}};
    return {text, barcode};
}

}  // namespace orvcli
