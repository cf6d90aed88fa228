// Our barcode library (libTBarcode.so): the one entry point Barcode_Symbol that the print
// path loads at run time. It reads the library record, encodes the data with libzint (the
// record's barType is zint's symbology number), scales the symbol by whole dots into the
// record's area so that bars stay crisp on a thermal head, draws the text under the bars
// with the record's face and size, and writes a 24-bit BMP file.
#include <zint.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/fonts.h"
#include "print/barcode_record.h"

namespace lib = orvpw::print::barcode::library;
using orvpw::print::barcode::Get;
using orvpw::print::barcode::TextLength;

namespace {

// Results of Barcode_Symbol; anything but kOk is a failure to the caller.
enum Result : int {
    kOk = 0,
    kBadRecord = 1,         // null record or another version
    kNoBitmapHandles = 2,   // output types other than 0: no bitmap handles on this platform
    kBadArea = 3,
    kBadHexData = 4,
    kUnknownSymbology = 5,
    kAreaTooSmall = 6,
    kWriteFailed = 7,
    kInternalError = 8,
    kEncodeFailed = 100,    // + zint's error number
};

struct Colour {
    uint8_t blue, green, red;
};
Colour FromColorRef(uint32_t value) {
    return {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// A 24-bit picture, rows top first.
struct Picture {
    int width = 0, height = 0;
    std::vector<Colour> pixels;
    Picture(int w, int h, Colour fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    void Set(int x, int y, Colour c) {
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<size_t>(y) * width + x] = c;
    }
};

bool WriteBmp(const std::string& path, const Picture& picture) {
    const uint32_t stride = (static_cast<uint32_t>(picture.width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = stride * static_cast<uint32_t>(picture.height);
    std::vector<uint8_t> out(54 + imageBytes, 0);
    auto put = [&out](size_t offset, size_t bytes, uint32_t value) {
        for (size_t i = 0; i < bytes; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, 4, 54 + imageBytes);
    put(10, 4, 54);
    put(14, 4, 40);
    put(18, 4, static_cast<uint32_t>(picture.width));
    put(22, 4, static_cast<uint32_t>(picture.height));
    put(26, 2, 1);
    put(28, 2, 24);
    put(34, 4, imageBytes);
    put(38, 4, 11811);  // 300 dots per inch
    put(42, 4, 11811);
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = out.data() + 54 + static_cast<size_t>(picture.height - 1 - y) * stride;
        for (int x = 0; x < picture.width; ++x) {
            const Colour c = picture.pixels[static_cast<size_t>(y) * picture.width + x];
            row[3 * x] = c.blue;
            row[3 * x + 1] = c.green;
            row[3 * x + 2] = c.red;
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && written;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex text (spaces allowed between bytes) to bytes; false for anything else.
bool DecodeHex(const std::string& text, std::string& bytes) {
    bytes.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' && high < 0) continue;
        const int value = HexValue(c);
        if (value < 0) return false;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<char>(high << 4 | value));
            high = -1;
        }
    }
    return high < 0 && !bytes.empty();
}

bool OneOf(int value, std::initializer_list<int> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The record's options in zint's terms.
void ApplyOptions(zint_symbol* symbol, const uint8_t* record) {
    const int type = symbol->symbology;
    const int errorLevel = record[lib::kErrorLevel];
    const int checkDigit = record[lib::kCheckDigit];
    if (errorLevel > 0) {
        if (OneOf(type, {BARCODE_QRCODE, BARCODE_MICROQR, BARCODE_HANXIN, BARCODE_GRIDMATRIX, BARCODE_AZTEC}))
            symbol->option_1 = errorLevel;
        else if (OneOf(type, {BARCODE_PDF417, BARCODE_PDF417COMP, BARCODE_MICROPDF417}))
            symbol->option_1 = errorLevel - 1;  // levels 1..9 are ECC 0..8
    }
    if (checkDigit > 0 &&
        OneOf(type, {BARCODE_CODE39, BARCODE_EXCODE39, BARCODE_LOGMARS, BARCODE_CODE11, BARCODE_MSI_PLESSEY,
                     BARCODE_CODABAR, BARCODE_C25STANDARD, BARCODE_C25INTER, BARCODE_C25IATA, BARCODE_C25LOGIC,
                     BARCODE_C25IND}))
        symbol->option_2 = checkDigit;
    if (record[lib::kTallBearer] == 1) {
        symbol->output_options |= BARCODE_BIND;
        symbol->border_width = 2;
    }
}

bool TakesSupplement(int type) {
    return OneOf(type, {BARCODE_EANX, BARCODE_EANX_CHK, BARCODE_UPCA, BARCODE_UPCA_CHK, BARCODE_UPCE,
                        BARCODE_UPCE_CHK, BARCODE_ISBNX});
}

struct SymbolDeleter {
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

// Encodes and rasterises at one dot per module.
int Encode(zint_symbol* symbol, const std::string& data) {
    ZBarcode_Clear(symbol);
    const int error = ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size()));
    if (error >= ZINT_ERROR) return kEncodeFailed + error;
    const int rasterError = ZBarcode_Buffer(symbol, 0);
    if (rasterError >= ZINT_ERROR) return kEncodeFailed + rasterError;
    return kOk;
}

// The text under the bars in a font that fits `maxWidth` when auto-fit asks for it.
struct Caption {
    std::unique_ptr<orvpw::platform::Font> font;
    std::u32string text;
    orvpw::platform::TextExtent extent;
};

Caption MakeCaption(const uint8_t* record, const std::string& text, int maxWidth) {
    Caption caption;
    caption.text = orvpw::platform::DecodeUtf8(text);
    orvpw::platform::FontRequest request;
    request.faceName.assign(reinterpret_cast<const char*>(record + lib::kFaceName),
                            TextLength(record, lib::kFaceName, lib::kFaceNameField));
    int size = static_cast<int>(Get(record, lib::kFontSize, 2));
    if (size <= 0) size = lib::kDefaultFontSize;
    request.pixelHeight = orvpw::platform::FontPixelHeight(size, 96);
    constexpr int kSmallestText = 6;
    for (;;) {
        caption.font = orvpw::platform::Font::Open(request);
        if (!caption.font) return caption;
        caption.extent = caption.font->Measure(caption.text);
        if (record[lib::kAutoFit] != 1 || caption.extent.width <= maxWidth || request.pixelHeight <= kSmallestText)
            return caption;
        request.pixelHeight = std::max(kSmallestText, request.pixelHeight * 9 / 10);
    }
}

int Render(int outputType, const uint8_t* record) {
    if (record == nullptr || Get(record, lib::kVersion, 2) != lib::kVersionValue) return kBadRecord;
    if (outputType != 0) return kNoBitmapHandles;
    const int width = static_cast<int>(Get(record, lib::kAreaRight, 4)) - static_cast<int>(Get(record, lib::kAreaLeft, 4));
    const int height = static_cast<int>(Get(record, lib::kAreaBottom, 4)) - static_cast<int>(Get(record, lib::kAreaTop, 4));
    // The image container's caps: 16384 dots a side, 50 million pixels.
    constexpr int kLargestSide = 16384;
    constexpr int64_t kMostPixels = 50000000;
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide ||
        static_cast<int64_t>(width) * height > kMostPixels)
        return kBadArea;

    const size_t size = std::min<size_t>(Get(record, lib::kTextSize, 2), TextLength(record, lib::kText, lib::kTextField));
    const std::string text(reinterpret_cast<const char*>(record + lib::kText), size);
    std::string data = text;
    if (record[lib::kUseHex] == 1 && !DecodeHex(text, data)) return kBadHexData;
    const int type = record[lib::kType];
    if (!ZBarcode_ValidID(type)) return kUnknownSymbology;
    if (record[lib::kSupplement] == 1 && TakesSupplement(type))
        data += "+" + std::string(reinterpret_cast<const char*>(record + lib::kSupplementText),
                                  TextLength(record, lib::kSupplementText, lib::kSupplementField));

    Symbol symbol(ZBarcode_Create());
    if (!symbol) return kInternalError;
    symbol->symbology = type;
    symbol->input_mode = DATA_MODE;
    symbol->output_options = BARCODE_QUIET_ZONES;
    symbol->show_hrt = 0;    // the text is drawn below with the record's face
    symbol->scale = 0.5f;    // one dot per module
    ApplyOptions(symbol.get(), record);
    if (int result = Encode(symbol.get(), data); result != kOk) return result;

    // Text under the bars: the human-readable form with check digits when asked, else the
    // data as given.
    const int viewCode = record[lib::kViewCode];
    Caption caption;
    if (viewCode > 0) {
        const std::string readable = reinterpret_cast<const char*>(symbol->text);
        const std::string shown = record[lib::kViewChecksum] == 1 && !readable.empty() ? readable : text;
        caption = MakeCaption(record, shown, width);
    }
    const int textGap = caption.font ? 2 : 0;
    const int textHeight = caption.font ? caption.extent.height : 0;
    const int barsRoom = height - textHeight - textGap;

    // Whole dots per module: as wide as the area allows; matrix symbols keep square modules.
    const bool fixedRatio = ZBarcode_Cap(type, ZINT_CAP_FIXED_RATIO) != 0;
    int scale = width / symbol->bitmap_width;
    if (fixedRatio) scale = std::min(scale, barsRoom / std::max(1, symbol->bitmap_height));
    if (scale < 1 || barsRoom < 1) return kAreaTooSmall;
    if (!fixedRatio) {
        // Bars fill the room: encode again with the height that gives it.
        const float margins = static_cast<float>(symbol->bitmap_height) - symbol->height;
        const float barsHeight = static_cast<float>(barsRoom / scale) - margins;
        if (barsHeight >= 1.0f && barsHeight != symbol->height) {
            symbol->height = barsHeight;
            if (int result = Encode(symbol.get(), data); result != kOk) return result;
        }
    }
    const int barsWidth = symbol->bitmap_width * scale;
    const int barsHeight = std::min(symbol->bitmap_height * scale, barsRoom);

    const Colour bar = FromColorRef(Get(record, lib::kBarColour, 4));
    const Colour back = FromColorRef(Get(record, lib::kBackColour, 4));
    Picture picture(width, height, back);
    const int contentHeight = barsHeight + (caption.font ? textGap + textHeight : 0);
    const int left = (width - barsWidth) / 2;
    const int top = std::max(0, (height - contentHeight) / 2);
    for (int y = 0; y < barsHeight; ++y) {
        const unsigned char* row = symbol->bitmap + static_cast<size_t>(y / scale) * symbol->bitmap_width * 3;
        for (int x = 0; x < barsWidth; ++x)
            if (row[3 * (x / scale)] < 128) picture.Set(left + x, top + y, bar);
    }
    if (caption.font) {
        const int stride = (width + 7) / 8;
        std::vector<uint8_t> ink(static_cast<size_t>(stride) * textHeight, 0);
        const int textLeft = std::max(0, (width - caption.extent.width) / 2);
        caption.font->Draw(caption.text, textLeft, 0, {ink.data(), width, textHeight, stride});
        const Colour textColour = FromColorRef(Get(record, lib::kTextColour, 4));
        const int textTop = top + barsHeight + textGap;
        for (int y = 0; y < textHeight; ++y)
            for (int x = 0; x < width; ++x)
                if (ink[static_cast<size_t>(y) * stride + x / 8] & (0x80 >> (x % 8)))
                    picture.Set(x, textTop + y, textColour);
    }
    const std::string file(reinterpret_cast<const char*>(record + lib::kFile),
                           TextLength(record, lib::kFile, lib::kFileField));
    return WriteBmp(file, picture) ? kOk : kWriteFailed;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Barcode_Symbol(int outputType, void* record) {
    try {
        return Render(outputType, static_cast<const uint8_t*>(record));
    } catch (...) {
        return kInternalError;
    }
}
