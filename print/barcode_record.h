// Byte layouts of the barcode request record an application passes and of the record the
// barcode library's Barcode_Symbol receives. Shared by the library (which builds the second
// from the first) and by our barcode library (which reads the second).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvpw::print::barcode {

// Request record (Image_BarcodeFile, Image_BarcodeHBitmap). Text fields are NUL-terminated
// inside their field.
namespace request {
inline constexpr size_t kVersion = 0;        // 2 bytes, must be kVersionValue
inline constexpr uint16_t kVersionValue = 0x0110;
inline constexpr size_t kType = 2;           // 1 byte: symbology number
inline constexpr size_t kWidth = 4;          // 2 bytes, signed
inline constexpr size_t kHeight = 6;         // 2 bytes, signed
inline constexpr size_t kText = 10;          // barcode data
inline constexpr size_t kUseHex = 5471;      // 1 byte
inline constexpr size_t kViewCode = 5472;    // 2 bytes
inline constexpr size_t kFaceName = 5474;
inline constexpr size_t kCheckDigit = 5539;  // 1 byte
inline constexpr size_t kTallBearer = 5540;  // 1 byte
inline constexpr size_t kSupplement = 5541;  // 1 byte
inline constexpr size_t kSupplementText = 5542;
inline constexpr size_t kErrorLevel = 5553;  // 1 byte
inline constexpr size_t kSize = 5554;
inline constexpr size_t kTextField = kUseHex - kText;                     // 5461
inline constexpr size_t kFaceNameField = kCheckDigit - kFaceName;         // 65
inline constexpr size_t kSupplementField = kErrorLevel - kSupplementText; // 11
}  // namespace request

// Library record (24288 bytes, zero-filled).
namespace library {
inline constexpr size_t kVersion = 0;         // 2 bytes
inline constexpr uint16_t kVersionValue = 0x0100;
inline constexpr size_t kType = 2;
inline constexpr size_t kUseUnicode = 3;
inline constexpr size_t kUseHex = 4;
inline constexpr size_t kErrorLevel = 5;
inline constexpr size_t kCheckDigit = 6;
inline constexpr size_t kIncludeCheck = 7;
inline constexpr size_t kSupplement = 8;
inline constexpr size_t kTallBearer = 9;
inline constexpr size_t kViewCode = 10;
inline constexpr size_t kViewChecksum = 11;
inline constexpr size_t kAutoFit = 12;
inline constexpr size_t kAreaLeft = 16;       // 4 bytes each
inline constexpr size_t kAreaTop = 20;
inline constexpr size_t kAreaRight = 24;
inline constexpr size_t kAreaBottom = 28;
inline constexpr size_t kTextSize = 32;       // 2 bytes: length of the text
inline constexpr size_t kText = 36;
inline constexpr size_t kSupplementText = 21880;
inline constexpr size_t kFile = 21924;
inline constexpr size_t kBarColour = 24008;   // 4 bytes each, 0x00BBGGRR
inline constexpr size_t kTextColour = 24012;
inline constexpr size_t kBackColour = 24016;
inline constexpr size_t kFontSize = 24020;    // 2 bytes
inline constexpr size_t kFaceName = 24024;
inline constexpr size_t kBitmap = 24284;      // 4 bytes
inline constexpr size_t kSize = 24288;
inline constexpr size_t kTextField = kSupplementText - kText;             // 21844
inline constexpr size_t kSupplementField = kFile - kSupplementText;       // 44
inline constexpr size_t kFileField = kBarColour - kFile;                  // 2084
inline constexpr size_t kFaceNameField = kBitmap - kFaceName;             // 260
inline constexpr int kDefaultFontSize = 10;
}  // namespace library

// Little-endian field access, as the records are laid out.
inline uint32_t Get(const uint8_t* record, size_t offset, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(record[offset + i]) << (8 * i);
    return value;
}
inline void Put(uint8_t* record, size_t offset, size_t bytes, uint32_t value) {
    for (size_t i = 0; i < bytes; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
// Length of the text in a field: up to its NUL, or `field` when it has none.
inline size_t TextLength(const uint8_t* record, size_t offset, size_t field) {
    const void* nul = std::memchr(record + offset, 0, field);
    return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - (record + offset)) : field;
}

}  // namespace orvpw::print::barcode

// The library's one entry point: renders the record for an output type (0 = into the file
// of the record). 0 on success, any other value on failure.
using BarcodeSymbolFunction = int (*)(int outputType, void* record);
inline constexpr const char* kBarcodeSymbolEntry = "Barcode_Symbol";
