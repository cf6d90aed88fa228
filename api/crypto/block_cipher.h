// The two block ciphers, triple DES (EDE, three 8-byte keys) and AES-256, in CBC mode over
// whole blocks, through libcrypto's EVP interface. Padding, initialisation vectors and key
// handling are the caller's (framing.h, engines.h): these functions only run the blocks.
//
// Every libcrypto call is checked: an OpenSSL in FIPS mode may refuse triple DES, and then
// the functions return false with nothing usable in `out`.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvpw::api::crypto {

inline constexpr size_t kTdesBlock = 8;
inline constexpr size_t kTdesKeySize = 24;
inline constexpr size_t kAesBlock = 16;
inline constexpr size_t kAesKeySize = 32;

enum class Direction { encrypt, decrypt };

// `length` must be a multiple of the block size (0 is allowed); `out` holds `length` bytes
// and may be `in`. False when the length is not whole blocks or libcrypto refuses.
bool TdesCbc(Direction direction, const uint8_t key[kTdesKeySize], const uint8_t iv[kTdesBlock],
             const uint8_t* in, size_t length, uint8_t* out);
bool Aes256Cbc(Direction direction, const uint8_t key[kAesKeySize], const uint8_t iv[kAesBlock],
               const uint8_t* in, size_t length, uint8_t* out);

// Overwrites memory that held a key or clear data in a way the compiler keeps.
void Wipe(void* data, size_t size);

}  // namespace orvpw::api::crypto
