// Scan request checks and the scanner's parameter block.
#include "scanner/scan_request.h"

#include <cstddef>
#include <cstring>

#include "core/format.h"

namespace orvpw::scanner {
namespace {

constexpr int kResolutions[] = {600, 400, 300, 200, 100};  // index = code
constexpr int kBrightnessBits[] = {1, 2, 4, 8, 0, 16, 32, 64, 128};  // index 0..8
constexpr int kColourBits[] = {24, 8, 1};  // code 0 colour, 1 gray, 2 black and white

bool InByte(int value) { return value >= 0 && value <= 0xFF; }
bool InWord(int value) { return value >= 0 && value <= 0xFFFF; }

bool ImageFormatKnown(int format) {
    switch (format) {
        case 0: case 8:           // not saved, raw bytes
        case 1: case 3: case 4: case 6:  // BMP, JPEG, PNG, TIFF
            return true;
        default:
            return false;
    }
}

}  // namespace

// Searches the table in order and returns the index of the match, which is the code written into
// the block. For example, 300 dpi gives code 2, and a value the table lacks, such as 250, gives
// -1.
int ResolutionCode(int dpi) {
    for (int code = 0; code < static_cast<int>(std::size(kResolutions)); ++code)
        if (kResolutions[code] == dpi) return code;
    return -1;
}

// Inverse of ResolutionCode for a code read back from the scanner. Any code outside 0..4, such as
// a byte of 7, gives -1, so DecodeParameterBlock refuses the block.
int ResolutionFromCode(int code) {
    return code >= 0 && code < static_cast<int>(std::size(kResolutions)) ? kResolutions[code] : -1;
}

// ColourCode(24) is 0, ColourCode(8) is 1 and ColourCode(1) is 2. Any other depth gives -1, which
// both CheckRequest and EncodeParameterBlock take as a refusal.
int ColourCode(int bits) {
    for (int code = 0; code < static_cast<int>(std::size(kColourBits)); ++code)
        if (kColourBits[code] == bits) return code;
    return -1;
}

int BitsFromColourCode(int code) {
    return code >= 0 && code < static_cast<int>(std::size(kColourBits)) ? kColourBits[code] : -1;
}

// Maps the request's brightness index to the byte the block carries. Index 3 gives 8 and index 4
// gives 0, and an index outside 0..8 gives -1.
int BrightnessBit(int index) {
    return index >= 0 && index < static_cast<int>(std::size(kBrightnessBits)) ? kBrightnessBits[index] : -1;
}

// The table's values are distinct, so the search has only one answer. A block byte of 0 decodes
// back to index 4, and a byte with no entry, such as 3, gives -1.
int BrightnessIndex(int bit) {
    for (int index = 0; index < static_cast<int>(std::size(kBrightnessBits)); ++index)
        if (kBrightnessBits[index] == bit) return index;
    return -1;
}

// Every value is checked before *block is assigned, so on false the caller's array keeps its old
// bytes. The 16-bit sizes go high byte first: scanWidth 300 (0x012C) becomes 0x01 then 0x2C.
bool EncodeParameterBlock(const ScanParameters& p, std::array<uint8_t, kParameterBlockWrite>* block) {
    const int resolution = ResolutionCode(p.resolution);
    const int colour = ColourCode(p.bits);
    const int brightness = BrightnessBit(p.brightness);
    if (resolution < 0 || colour < 0 || brightness < 0 || !InByte(p.threshold) || !InByte(p.marginLeft) ||
        !InByte(p.marginTop) || !InWord(p.scanWidth) || !InWord(p.scanHeight))
        return false;
    *block = {static_cast<uint8_t>(resolution),
              static_cast<uint8_t>(colour),
              static_cast<uint8_t>(brightness),
              static_cast<uint8_t>(p.threshold),
              static_cast<uint8_t>(p.marginLeft),
              static_cast<uint8_t>(p.marginTop),
              static_cast<uint8_t>(p.scanWidth >> 8),
              static_cast<uint8_t>(p.scanWidth),
              static_cast<uint8_t>(p.scanHeight >> 8),
              static_cast<uint8_t>(p.scanHeight)};
    return true;
}

// Only the first 10 of the 12 bytes required are read. The fields are built in a local and copied
// at the end, so a bad code leaves *parameters as it was.
bool DecodeParameterBlock(const uint8_t* data, size_t size, ScanParameters* parameters) {
    if (data == nullptr || size < kParameterBlockRead) return false;
    ScanParameters p;
    p.resolution = ResolutionFromCode(data[0]);
    p.bits = BitsFromColourCode(data[1]);
    p.brightness = BrightnessIndex(data[2]);
    if (p.resolution < 0 || p.bits < 0 || p.brightness < 0) return false;
    p.threshold = data[3];
    p.marginLeft = data[4];
    p.marginTop = data[5];
    // Big-endian, as in the encoder: bytes 0x01, 0x2C give 300.
    p.scanWidth = data[6] << 8 | data[7];
    p.scanHeight = data[8] << 8 | data[9];
    *parameters = p;
    return true;
}

// A nonzero data_type2 overrides data_type. So data_type 8 with data_type2 24 gives 24, and with
// data_type2 0 it gives 8.
int OutputBits(const ORVPW_SCAN_INFO& info) {
    return info.data_type2 != 0 ? info.data_type2 : info.data_type;
}

// Each test returns 21 on its first failure, and every field is checked before anything reaches
// the scanner. data_type itself must be 1 or 8, but the depth actually used comes from OutputBits
// and may also be 24.
int CheckRequest(const ORVPW_SCAN_INFO& info) {
    constexpr int kRefused = 21;
    if (info.scan_side < 0 || info.scan_side > 2) return kRefused;
    if (info.data_type != 1 && info.data_type != 8) return kRefused;
    if (info.pre_proc != 0 && info.pre_proc != 1) return kRefused;
    if (ColourCode(OutputBits(info)) < 0) return kRefused;
    if (ResolutionCode(info.resolution) < 0) return kRefused;
    // info.brightness is an index here, not a bit value. BrightnessBit only range-checks it, so
    // 0..8 passes.
    if (BrightnessBit(info.brightness) < 0) return kRefused;
    if (!InByte(info.threshold) || !InByte(info.margin_left) || !InByte(info.margin_top)) return kRefused;
    if (!InWord(info.scan_width) || !InWord(info.scan_height)) return kRefused;
    // A zero image size passes this check, while negative sizes are refused.
    if (info.image_width < 0 || info.image_height < 0) return kRefused;
    if (!ImageFormatKnown(info.ImageFormat)) return kRefused;
    return 0;
}

// strnlen stops at the array's end, so a field with no zero byte gives all 260 bytes and is never
// read past.
std::string FileNameField(const char (&field)[260]) {
    return std::string(field, strnlen(field, sizeof field));
}

std::string DescribeRequest(const ORVPW_SCAN_INFO& info) {
    return KD_Format(
        "[SCAN] card_type = %d\n[SCAN] image_proc = %d\n[SCAN] resolution = %d\n[SCAN] data_type2 = %d\n"
        "[SCAN] brightness = %d\n[SCAN] threshold = %d\n[SCAN] margin = %d, %d\n[SCAN] scan size = %d x %d\n"
        "[SCAN] image size = %d x %d\n[SCAN] ImageFormat = %d\n[SCAN] FrontFile = %s\n[SCAN] Rear_File = %s",
        info.card_type, info.image_proc, info.resolution, info.data_type2, info.brightness, info.threshold,
        info.margin_left, info.margin_top, info.scan_width, info.scan_height, info.image_width, info.image_height,
        info.ImageFormat, FileNameField(info.FrontFile).c_str(), FileNameField(info.Rear_File).c_str());
}

}  // namespace orvpw::scanner
