// The printer's side of data encryption: triple DES (EDE, 24-byte key) and AES-256, both CBC
// with the fixed vectors and padded to whole blocks, the nibble text triple-DES data travels
// in, and the values the printers are provisioned with (the default triple-DES key and the
// AES key-encryption key). Written from the printer's side: it shares no code with the
// library, only the provisioned values.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvpw::sim {

using Bytes = std::vector<uint8_t>;
using TdesKey = std::array<uint8_t, 24>;
using AesKey = std::array<uint8_t, 32>;

TdesKey ProvisionedTdesKey();
AesKey ProvisionedKeyEncryptionKey();

// Encryption pads (1 to block size bytes, each the pad count); decryption checks the last
// byte and gives nothing for data that does not decrypt.
Bytes TdesEncrypt(const TdesKey& key, const Bytes& clear);
std::optional<Bytes> TdesDecrypt(const TdesKey& key, const Bytes& cipher);
Bytes AesEncrypt(const AesKey& key, const Bytes& clear);
std::optional<Bytes> AesDecrypt(const AesKey& key, const Bytes& cipher);

// Two characters 0x30 + nibble per byte, and back (nothing for odd lengths or other bytes).
Bytes ToNibbles(const Bytes& bytes);
std::optional<Bytes> FromNibbles(const Bytes& text);

// Triple-DES data as it travels: enciphered under `key`, then as nibble text; and back
// (nothing for text that is no nibble text or does not decrypt).
Bytes TdesToText(const TdesKey& key, const Bytes& clear);
std::optional<Bytes> TdesFromText(const TdesKey& key, const Bytes& text);

}  // namespace orvpw::sim
