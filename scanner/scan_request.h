// The scan request and the scanner's parameter block: value tables, the checks a request
// passes before anything is sent, and the block's bytes (16-bit values big-endian).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "orvpw.h"

namespace orvpw::scanner {

// The raw frame the scanner sends for every scan: kRawLines lines of kRawLineDots RGB dots
// at 600 dpi; the front in the first kRawSideLines lines, the rear from kRawRearLine on.
inline constexpr size_t kRawBufferSize = ORVPW_SCAN_RAW_SIZE;
inline constexpr int kRawLineDots = 2048;
inline constexpr int kRawBytesPerDot = 3;
inline constexpr int kRawLineBytes = kRawLineDots * kRawBytesPerDot;
inline constexpr int kRawLines = static_cast<int>(kRawBufferSize / kRawLineBytes);  // 2667
inline constexpr int kRawSideLines = kRawLines / 2;                                  // 1333
inline constexpr int kRawRearLine = kRawLines - kRawSideLines;                       // 1334
static_assert(static_cast<size_t>(kRawLines) * kRawLineBytes == kRawBufferSize);

inline constexpr int kScanDpi = 600;
inline constexpr size_t kParameterBlockWrite = 10;
inline constexpr size_t kParameterBlockRead = 12;
inline constexpr char kParameterType = '1';

// The scanner's parameters as the request holds them.
struct ScanParameters {
    int resolution = 600;  // dpi
    int bits = 8;          // 1, 8 or 24
    int brightness = 4;    // index 0..8
    int threshold = 240;
    int marginLeft = 0;
    int marginTop = 0;
    int scanWidth = 0;
    int scanHeight = 0;
};

// Codes of the block; -1 for a value without one.
int ResolutionCode(int dpi);
int ResolutionFromCode(int code);
int ColourCode(int bits);
int BitsFromColourCode(int code);
int BrightnessBit(int index);
int BrightnessIndex(int bit);

// The 10 bytes written. False (nothing written) for a value the block cannot carry.
bool EncodeParameterBlock(const ScanParameters& parameters, std::array<uint8_t, kParameterBlockWrite>* block);
// The block as read: false when it is shorter than 12 bytes or holds a code outside the
// tables (nothing taken then).
bool DecodeParameterBlock(const uint8_t* data, size_t size, ScanParameters* parameters);

// Image size at 600 dpi for a scan size read from the scanner.
inline int ImageSizeFromScanSize(int scanSize) { return scanSize * kScanDpi / 127; }

// Bits per pixel of the scan and of the saved pictures (the copy field, else data_type).
int OutputBits(const ORVPW_SCAN_INFO& info);

// 0 when every field can be sent and saved as asked, else 21 (side, types, pre-processing,
// resolution, brightness, threshold, margins, sizes, image format).
int CheckRequest(const ORVPW_SCAN_INFO& info);

// A file name field: up to its first zero or its last byte, never beyond.
std::string FileNameField(const char (&field)[260]);

// One line per request field, for the log.
std::string DescribeRequest(const ORVPW_SCAN_INFO& info);

}  // namespace orvpw::scanner
