/*
 * Implements the framing the cipher engines wrap around their block passes: AddPadding and
 * PaddingLength add and check the pad bytes, and ToNibbleText and FromNibbleText turn each byte
 * into two characters and back.
 */
#include "api/crypto/framing.h"

#include <cstring>

namespace orvpw::api::crypto {

namespace {
constexpr char kNibbleBase = 0x30;
}  // namespace

size_t AddPadding(const uint8_t* in, size_t length, size_t block, uint8_t* out) {
    const size_t padded = PaddedLength(length, block);
    // memmove, not memcpy, because `out` may be `in`; when they are the same the copy is skipped
    // and only the pad bytes are written.
    if (length > 0 && out != in) std::memmove(out, in, length);
    std::memset(out + length, static_cast<int>(padded - length), padded - length);
    return padded;
}

bool PaddingLength(const uint8_t* data, size_t length, size_t block, size_t* clearLength) {
    if (length == 0 || length % block != 0) return false;
    // Only the last byte is checked: for 16 bytes ending in 0x03, the clear length is 13.
    const size_t pad = data[length - 1];
    if (pad < 1 || pad > block) return false;
    *clearLength = length - pad;
    return true;
}

void ToNibbleText(const uint8_t* bytes, size_t count, char* text) {
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = static_cast<char>(kNibbleBase + (bytes[i] >> 4));
        text[2 * i + 1] = static_cast<char>(kNibbleBase + (bytes[i] & 0x0F));
    }
}

bool FromNibbleText(const char* text, size_t length, uint8_t* bytes) {
    if (length % 2 != 0) return false;
    for (size_t i = 0; i < length; i += 2) {
        // Any character outside 0x30..0x3F gives a value outside 0..15 and is refused.
        const int high = static_cast<unsigned char>(text[i]) - kNibbleBase;
        const int low = static_cast<unsigned char>(text[i + 1]) - kNibbleBase;
        if (high < 0 || high > 0x0F || low < 0 || low > 0x0F) return false;
        bytes[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace orvpw::api::crypto
