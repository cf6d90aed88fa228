// orvpw text and orvpw barcode: the text and barcode renderers from the shell, writing the
// BMP a card application would send and, with --png, a PNG beside it to look at.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orvpw.h"
#include "sim/orvpw_sim.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"

namespace orvpw::cli {
namespace {

// "name.bmp" -> "name.png" (any other name gets ".png" added).
std::string PngName(const std::string& bmp) {
    const size_t dot = bmp.rfind('.');
    const size_t slash = bmp.rfind('/');
    // Only a dot after the last slash counts: "out/card.bmp" gives "out/card.png" and "out.d/card"
    // gives "out.d/card.png".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? bmp.substr(0, dot) : bmp) + ".png";
}

// Writes the 24-bit BMP the library made as a PNG, through the library's image object.
bool WritePngPreview(const std::string& bmp, const std::string& png, Result& result) {
    std::string why = "the BMP does not load";
    void* image = KD_Image_Init();
    // A load counts as successful when it returns -1, the same test Finish uses.
    bool ok = image != nullptr && KD_Image_Load(image, bmp.c_str()) == -1;
    if (ok) {
        const int width = KD_Image_GetWidth(image);
        const int height = KD_Image_GetHeight(image);
        // The stride is the byte length of a row, which can be more than width * 3.
        const int stride = KD_Image_GetEffWidth(image);
        const uint8_t* bottomRow = KD_Image_GetBits(image, 0);
        // Rows are held bottom-up: a negative stride says so.
        orvpw::sim::PngPicture picture;
        picture.width = width;
        picture.height = height;
        picture.format = orvpw::sim::PngPicture::Format::bgr;
        picture.pixels = bottomRow;
        picture.stride = -static_cast<std::ptrdiff_t>(stride);
        // Example: 100 x 50 dots with a 300-byte stride gives 15000 bytes.
        picture.size = static_cast<size_t>(stride) * static_cast<size_t>(height);
        std::string error;
        // Requiring stride >= width * 3 rejects rows shorter than three bytes a pixel. A width of
        // 101 needs a stride of at least 303.
        ok = bottomRow != nullptr && width > 0 && height > 0 && stride >= width * 3 &&
             orvpw::sim::WritePng(png, picture, &error);
        why = !error.empty() ? error : "the picture is not 24-bit";
    }
    // The image object is released on every path once Init returned one.
    if (image) KD_Image_Clear(image);
    if (ok) {
        ApplyUserUmask(png);
        result.Add("preview", png);
    } else {
        // The BMP is already on disk. Only the preview failed, and the reason says so.
        result.reason = "the picture " + bmp + " was written, its PNG preview " + png + " not: " + why;
    }
    return ok;
}

// Sets the file's permissions, reports the size when the BMP loads, then writes the optional
// preview. A failed preview returns -1 even though FILE was written.
int Finish(const Arguments& args, const std::string& file, Result& result) {
    // A picture the user asked for gets the permissions of any file the user makes.
    ApplyUserUmask(file);
    void* image = KD_Image_Init();
    if (image && KD_Image_Load(image, file.c_str()) == -1) {
        result.Add("width", KD_Image_GetWidth(image));
        result.Add("height", KD_Image_GetHeight(image));
    }
    if (image) KD_Image_Clear(image);
    result.Add("file", file);
    if (args.Has("--png") && !WritePngPreview(file, PngName(file), result)) return -1;
    return 0;
}

// Narrows args.Number's long long to long for the renderer's parameters.
long Number(const Arguments& args, const char* option, long fallback) {
    return static_cast<long>(args.Number(option, fallback));
}

constexpr int kScreenDpi = 96;
constexpr long long kLargestPoints = 12288;  // 16384 dots, the largest picture side, at 96 dpi

// Joins words from index from onward with single spaces. The result is empty when from is past the
// end.
std::string Joined(const std::vector<std::string>& words, size_t from) {
    std::string text;
    for (size_t i = from; i < words.size(); ++i) text += (i > from ? " " : "") + words[i];
    return text;
}

std::string TextProblem(const Arguments& args) {
    if (Joined(args.texts, 1).empty()) return "TEXT is empty: give the words to draw";
    // Example: --size 10 --resolution 300 gives 3000 / 96 = 31 points. --size 1 --resolution 50
    // gives 0 and is rejected. --size 12288 --resolution 192 gives 24576, which is too large.
    const long long drawn = args.Number("--size", 10) * args.Number("--resolution", kScreenDpi) / kScreenDpi;
    if (drawn < 1 || drawn > kLargestPoints)
        return "--size " + std::to_string(args.Number("--size", 10)) + " at --resolution " +
               std::to_string(args.Number("--resolution", kScreenDpi)) + " draws at " + std::to_string(drawn) +
               " points; it must come to 1 to " + std::to_string(kLargestPoints);
    return {};
}

std::string ColourProblem(const std::string& name, const std::string& word) {
    // Exactly six hex digits: "#FF0000" and "F00" are rejected.
    if (word.size() == 6 && word.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) return {};
    return name + " must be six hex digits RRGGBB (e.g. FF0000 for red), not '" + word + "'";
}

int RunText(Context&, const Arguments& args, Result& result) {
    const std::string& file = args.texts[0];
    std::string text;
    // Builds the same text as Joined(args.texts, 1).
    for (size_t i = 1; i < args.texts.size(); ++i) text += (i > 1 ? " " : "") + args.texts[i];
    int style = static_cast<int>(Number(args, "--style", 0));
    // --bold and --italic are ORed onto --style, so --style 4 --bold gives 5.
    if (args.Has("--bold")) style |= 0x01;
    if (args.Has("--italic")) style |= 0x02;
    const int size = static_cast<int>(Number(args, "--size", 10));
    const int resolution = static_cast<int>(Number(args, "--resolution", 96));
    // RRGGBB as people write colours; the export takes 0x00BBGGRR.
    const unsigned long rgb = std::strtoul(args.Get("--color", "000000").c_str(), nullptr, 16);
    // Example: FF8000 gives 0x0080FF.
    const uint32_t colour = static_cast<uint32_t>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
    const std::string face = args.Get("--font", "DejaVu Sans");
    if (ColorTextToBmpMakeEx(file.c_str(), text.c_str(), face.c_str(), style, size, resolution, colour) != 0) {
        result.reason = "the text could not be drawn into " + file +
                        ": the picture may be too large (16384 dots a side, 50 million dots) for the text, "
                        "or the font '" + face + "' is missing";
        return -1;
    }
    return Finish(args, file, result);
}

// Maps names to symbology numbers. BarcodeProblem tests 13 and 58 for its ean13 and qr checks.
const struct {
    const char* name;
    int number;
} kSymbologies[] = {{"code128", 20}, {"code39", 8}, {"ean13", 13}, {"qr", 58}, {"pdf417", 55}, {"datamatrix", 71}};

// Symbology numbers by the names people use; anything else is taken as a number.
int SymbologyNumber(const std::string& name) {
    for (const auto& entry : kSymbologies)
        if (name == entry.name) return entry.number;
    // Names are tried before numbers. "0", "256" and "abc" all give -1, which SymbologyProblem
    // rejects.
    long long number = -1;
    return ParseInteger(name, &number) && number >= 1 && number <= 255 ? static_cast<int>(number) : -1;
}

std::string SymbologyProblem(const std::string& name, const std::string& word) {
    if (SymbologyNumber(word) > 0) return {};
    return name + " must be code128, code39, ean13, qr, pdf417, datamatrix or a symbology number 1-255, not '" +
           word + "'";
}

// Empty text counts as all allowed, so callers must test emptiness themselves.
bool AllOf(const std::string& text, const char* allowed) {
    return text.find_first_not_of(allowed) == std::string::npos;
}

// What the common symbologies can hold, checked before anything is drawn.
std::string BarcodeProblem(const Arguments& args) {
    const std::string data = Joined(args.texts, 2);
    if (data.empty()) return "DATA is empty: give the text to encode";
    // --hex skips the content checks, since the data is then hexadecimal and not the characters to
    // encode.
    if (args.Has("--hex")) return {};
    const int type = SymbologyNumber(args.texts[1]);
    constexpr const char* kDigits = "0123456789";
    if (type == 13) {
        // Up to 12 digits (shorter ones are padded), 13 with the right check digit, and an
        // add-on after '+'.
        const size_t plus = data.find('+');
        // Without a '+', substr(0, npos) takes the whole data and the add-on stays empty.
        const std::string main = data.substr(0, plus);
        const std::string addOn = plus == std::string::npos ? std::string() : data.substr(plus + 1);
        // The empty add-on test is needed because AllOf accepts "", so "123+" must be rejected
        // here.
        if (main.empty() || main.size() > 13 || !AllOf(main, kDigits) || !AllOf(addOn, kDigits) ||
            addOn.size() > 5 || (plus != std::string::npos && addOn.empty()))
            return "EAN-13 takes up to 12 digits (13 with the check digit) and an optional +add-on of up to 5 "
                   "digits, not '" + data + "'";
        if (main.size() == 13) {
            int sum = 0;
            // Digits alternate weights 1 and 3. Example: 400638133393 sums to 89, so the check
            // digit is (10 - 9) % 10 = 1, giving 4006381333931.
            for (size_t i = 0; i < 12; ++i) sum += (main[i] - '0') * (i % 2 == 0 ? 1 : 3);
            const char check = static_cast<char>('0' + (10 - sum % 10) % 10);
            if (main[12] != check)
                return "the EAN-13 check digit of " + main.substr(0, 12) + " is " + std::string(1, check) +
                       ", not " + std::string(1, main[12]) + " (or give the 12 digits alone)";
        }
    }
    if (type == 58) {
        const bool digits = AllOf(data, kDigits);
        const bool alphanumeric = AllOf(data, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:");
        // The limit depends on the widest character class present: only digits, then the
        // alphanumeric set, otherwise bytes.
        const size_t most = digits ? 7089 : alphanumeric ? 4296 : 2953;
        if (data.size() > most)
            return "a QR code holds at most " + std::to_string(most) +
                   (digits ? " digits" : alphanumeric ? " capital letters and digits" : " bytes") + ", not " +
                   std::to_string(data.size());
    }
    return {};
}

int RunBarcode(Context&, const Arguments& args, Result& result) {
    const std::string& file = args.texts[0];
    const int type = SymbologyNumber(args.texts[1]);  // checked on the command line
    const std::string data = Joined(args.texts, 2);
    // The option bytes go in this order: hex flag, level, check mode, supplement flag, bearer
    // flag, view.
    const unsigned char options[6] = {
        static_cast<unsigned char>(args.Has("--hex") ? 1 : 0),
        static_cast<unsigned char>(Number(args, "--level", 0)),
        static_cast<unsigned char>(Number(args, "--check", 0)),
        static_cast<unsigned char>(args.Has("--supplement") ? 1 : 0),
        static_cast<unsigned char>(args.Has("--bearer") ? 1 : 0),
        static_cast<unsigned char>(Number(args, "--view", 1)),
    };
    const std::string face = args.Get("--font", "DejaVu Sans");
    // Empty when --supplement is absent, in which case options[3] is also 0.
    const std::string supplement = args.Get("--supplement");
    if (Image_BarcodeFileEx(0, file.c_str(), type, options, static_cast<int>(Number(args, "--width", 600)),
                            static_cast<int>(Number(args, "--height", 200)), face.c_str(), data.c_str(), 0,
                            supplement.c_str()) != 0) {
        // The 600 and 200 defaults are repeated in this message and must match the ones in the
        // call.
        result.reason = "the data could not be drawn as " + args.texts[1] + " in " +
                        std::to_string(Number(args, "--width", 600)) + " x " +
                        std::to_string(Number(args, "--height", 200)) +
                        " dots: check that it suits the symbology, or give a larger --width or --height";
        return -1;
    }
    return Finish(args, file, result);
}

}  // namespace

std::vector<Command> TextBarcodeCommands() {
    const Option png{"--png", "", "also write a PNG preview beside FILE"};
    const Option font{"--font", "FACE", "font family (default DejaVu Sans)"};
    // The byte and dots checks are shared by several options below.
    const Check byte = IntegerIn(0, 255);
    const Check dots = IntegerIn(1, 16384);
    Command text{{"text"},
                 {Argument("FILE", Argument::Kind::text).Checked(NewFile()), Argument("TEXT", Argument::Kind::rest)},
                 "draw TEXT (UTF-8) into the BMP file FILE",
                 false,
                 RunText,
                 {font,
                  Option{"--size", "POINTS", "font size at 96 dpi, 1-12288 (default 10)"}.Checked(
                      IntegerIn(1, kLargestPoints)),
                  Option{"--resolution", "DPI", "scale the size as TextToBmpMakeEx does, 1-9600 (default 96)"}
                      .Checked(IntegerIn(1, 9600)),
                  {"--bold", "", "bold"},
                  {"--italic", "", "italic"},
                  Option{"--style", "BITS", "style bits: 1 bold, 2 italic, 4 underline, 8 strike-out, 40h extra dot"}
                      .Checked(byte),
                  Option{"--color", "RRGGBB", "text colour (default 000000)"}.Checked(ColourProblem),
                  png},
                 TextProblem};
    Command barcode{{"barcode"},
                    {Argument("FILE", Argument::Kind::text).Checked(NewFile()),
                     Argument("TYPE", Argument::Kind::text).Checked(SymbologyProblem),
                     Argument("DATA", Argument::Kind::rest)},
                    "draw a barcode of TYPE (code128, code39, ean13, qr, pdf417, datamatrix or a zint "
                    "number) into FILE",
                    false,
                    RunBarcode,
                    {Option{"--width", "DOTS", "picture width, 1-16384 (default 600)"}.Checked(dots),
                     Option{"--height", "DOTS", "picture height, 1-16384 (default 200)"}.Checked(dots),
                     Option{"--view", "CODE", "0 no text, 1 text with check digits (default), 2+ text of this size"}
                         .Checked(byte),
                     font,
                     {"--hex", "", "DATA is hexadecimal"},
                     Option{"--level", "N", "error correction level, 0-255"}.Checked(byte),
                     Option{"--check", "N", "check digit mode, 0-255"}.Checked(byte),
                     {"--supplement", "TEXT", "EAN/UPC add-on"},
                     {"--bearer", "", "bearer bars above and below"},
                     png},
                    BarcodeProblem};
    return {text, barcode};
}

}  // namespace orvpw::cli
