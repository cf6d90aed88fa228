// The job record's typed access.
#include "driver/job_record.h"

namespace orvpw::driver {

// Every byte not set here stays zero from the array's initializer, so a new record carries only
// the signature, one copy, the YMCKO ribbon and 50 for brightness, contrast and the three colour
// channels.
JobRecord::JobRecord() {
    Set(rec::kSignature, static_cast<int32_t>(kRecordSignature));
    Set(rec::kCopies, 1);
    Set(rec::kRibbonType, kJobYMCKO);
    for (size_t field : {rec::kBrightness, rec::kContrast, rec::kRed, rec::kGreen, rec::kBlue}) Set(field, 50);
}

int32_t JobRecord::Get(size_t offset) const {
    // With 2515 bytes, the last readable offset is 2511 (kRetryCount, bytes 2511 to 2514); offset
    // 2512 or beyond gives 0 instead of reading past the array.
    if (offset > kJobRecordSize - 4) return 0;
    const uint32_t v = uint32_t{bytes_[offset]} | (uint32_t{bytes_[offset + 1]} << 8) |
                       (uint32_t{bytes_[offset + 2]} << 16) | (uint32_t{bytes_[offset + 3]} << 24);
    return static_cast<int32_t>(v);
}

void JobRecord::Set(size_t offset, int32_t value) {
    // This is the same bound as Get, so a write that would cross the end changes nothing.
    if (offset > kJobRecordSize - 4) return;
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string JobRecord::SideVarnishFile(bool back) const {
    // Front names start at 320 + 40 = 360 and back names at 844 + 40 = 884, each 210 two-byte
    // units inside its 524-byte side block.
    const size_t base = (back ? rec::kBack : rec::kFront) + rec::kVarnishFile;
    std::string name;
    // At most 209 units are read and the last unit never contributes; a zero unit ends the name
    // earlier.
    for (size_t i = 0; i + 1 < rec::kVarnishFileChars; ++i) {
        const uint16_t c = static_cast<uint16_t>(bytes_[base + 2 * i] | (bytes_[base + 2 * i + 1] << 8));
        if (c == 0) break;
        name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return name;
}

void JobRecord::SetSideVarnishFile(bool back, const std::string& name) {
    const size_t base = (back ? rec::kBack : rec::kFront) + rec::kVarnishFile;
    for (size_t i = 0; i < rec::kVarnishFileChars; ++i) {
        // The final unit is always written as zero, so longer names are cut to 209 characters;
        // only the low byte holds a character, and a byte of 0x80 or above reads back as '?'.
        const uint8_t c = i + 1 < rec::kVarnishFileChars && i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
        bytes_[base + 2 * i] = c;
        bytes_[base + 2 * i + 1] = 0;
    }
}

std::string JobRecord::StripeText(int track) const {
    if (track < 1 || track > 3) return {};
    // Track 1 starts at 1528, track 2 at 1656 and track 3 at 1784.
    const size_t base = rec::kStripeText + static_cast<size_t>(track - 1) * rec::kStripeTextSize;
    std::string text;
    for (size_t i = 0; i + 1 < rec::kStripeTextSize && bytes_[base + i] != 0; ++i)
        text.push_back(static_cast<char>(bytes_[base + i]));
    return text;
}

void JobRecord::SetStripeText(int track, const std::string& text) {
    if (track < 1 || track > 3) return;
    const size_t base = rec::kStripeText + static_cast<size_t>(track - 1) * rec::kStripeTextSize;
    for (size_t i = 0; i < rec::kStripeTextSize; ++i)
        bytes_[base + i] = i + 1 < rec::kStripeTextSize && i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    // The presence flags sit at 1512, 1516 and 1520; setting empty text clears the track's flag.
    Set(rec::kStripeTrack1 + static_cast<size_t>(track - 1) * 4, text.empty() ? 0 : 1);
}

void JobRecord::SetSideRect(bool back, size_t field, int left, int right, int top, int bottom) {
    SetSide(back, field, left);
    SetSide(back, field + 4, right);
    SetSide(back, field + 8, top);
    SetSide(back, field + 12, bottom);
}

}  // namespace orvpw::driver
