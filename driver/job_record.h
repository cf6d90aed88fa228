// The job record carried in a spooled job's PDM block: 2515 bytes, 32-bit little-endian
// fields at fixed offsets; bytes the library does not use are carried unread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvpw::driver {

inline constexpr size_t kJobRecordSize = 2515;
inline constexpr size_t kSurfaceHeaderSize = 52;  // SCP/SKP blocks: a 32-bit surface record
inline constexpr uint32_t kRecordSignature = 0x56495250;  // "PRIV": the 32-bit layout

// Offsets of the record's fields.
namespace rec {
inline constexpr size_t kSignature = 4, kVersion = 8, kFlags = 12, kPageNumber = 16, kPrinterName = 20,
                        kPortName = 84, kOrientation = 212, kCopies = 232, kItem23 = 248, kCardSize = 252,
                        kColorAdjust = 264, kLcdDisplay = 268, kKdclType = 272, kModelType = 276,
                        kRibbonPass = 292, kDuplex = 304, kRibbonType = 308, kMonoHalftone = 312, kGray = 316,
                        kFront = 320, kBack = 844, kBrightness = 1368, kContrast = 1372, kRed = 1376,
                        kGreen = 1380, kBlue = 1384, kLaminating = 1388, kBarcode = 1392, kSharpness = 1404,
                        kBlur = 1408, kStripeMode = 1424, kStripeSend = 1428, kStripeTrack1 = 1512,
                        kStripeText = 1528, kStripeTextSize = 128,
                        kEjectTime = 2491, kRibbonInfo = 2499, kDriverType = 2503, kRemain = 2507,
                        kRetryCount = 2511;
// Within a side block (iFront, iBack).
inline constexpr size_t kSideSize = 524, kBlackPanel = 0, kRotate180 = 4, kVarnish = 8, kVarnishRect = 24,
                        kVarnishFile = 40, kVarnishFileChars = 210, kClearRect = 460, kHalfStart = 476,
                        kHalfWidth = 480, kBlackArea = 484, kBlackAreaRect = 488, kBlackAreaMode = 504;
}  // namespace rec

// Flag word bit: page bits already in bitmap byte order (B G R).
inline constexpr uint32_t kFlagBitmapOrder = 0x10;

// Job ribbon codes of the record.
enum JobRibbon : int {
    kJobYMCKO = 1, kJobMono = 2, kJobKO = 3, kJobYMCKOK = 4, kJobHalfPanel = 5,
};

// A record as bytes with typed access. Reads outside the record give 0; writes outside it
// are ignored.
class JobRecord {
public:
    JobRecord();  // zeroed, signature "PRIV", neutral colour settings, one copy

    int32_t Get(size_t offset) const;
    void Set(size_t offset, int32_t value);
    int32_t Side(bool back, size_t field) const { return Get((back ? rec::kBack : rec::kFront) + field); }
    void SetSide(bool back, size_t field, int32_t value) { Set((back ? rec::kBack : rec::kFront) + field, value); }
    // The side's varnish image file name (UTF-16 in the record, ASCII here).
    std::string SideVarnishFile(bool back) const;
    void SetSideVarnishFile(bool back, const std::string& name);
    // The stripe text of track 1-3: kStripeTextSize bytes each from kStripeText, ASCII,
    // zero-terminated (the driver's area of the record). Setting it also sets the track's
    // "data present" flag.
    std::string StripeText(int track) const;
    void SetStripeText(int track, const std::string& text);
    // Left, right, top, bottom as stored.
    void SetSideRect(bool back, size_t field, int left, int right, int top, int bottom);

    const uint8_t* Data() const { return bytes_.data(); }
    uint8_t* Data() { return bytes_.data(); }
    static constexpr size_t Size() { return kJobRecordSize; }

private:
    std::array<uint8_t, kJobRecordSize> bytes_{};
};

}  // namespace orvpw::driver
