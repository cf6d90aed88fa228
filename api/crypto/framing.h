// The framing around the block ciphers: block padding and nibble text.
//
// Padding (PKCS#5 for triple DES, PKCS#7 for AES: the same rule with block sizes 8 and 16):
// 1 to `block` bytes are always added, each holding the number of bytes added. Removing it
// looks at the last byte only, which must lie in 1..block.
//
// Nibble text: every byte becomes two characters, 0x30 + its high nibble and 0x30 + its low
// nibble ('0'..'9', ':', ';', '<', '=', '>', '?'), so 0x4F becomes "4?". Triple-DES output
// travels to the printer in this form, which fits the track 2 and 3 character sets.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvpw::api::crypto {

// Length after padding `length` bytes to whole blocks.
constexpr size_t PaddedLength(size_t length, size_t block) { return (length / block + 1) * block; }

// Copies `length` bytes of `in` to `out` and pads them; `out` holds PaddedLength bytes and
// may be `in`. Returns the padded length.
size_t AddPadding(const uint8_t* in, size_t length, size_t block, uint8_t* out);

// The length of the clear data of a padded buffer, or false when the last byte is not a
// valid pad count (wrong key, corrupted data) or the length is not whole blocks.
bool PaddingLength(const uint8_t* data, size_t length, size_t block, size_t* clearLength);

// Writes 2 * count characters (no terminator).
void ToNibbleText(const uint8_t* bytes, size_t count, char* text);

// Turns `length` characters into length / 2 bytes. False for an odd length or a character
// outside '0'..'?' (then `bytes` is unspecified).
bool FromNibbleText(const char* text, size_t length, uint8_t* bytes);

}  // namespace orvpw::api::crypto
