/*
 * Implements the printer-side ciphers over OpenSSL's EVP interface. Encrypt pads the clear text
 * and Decrypt strips the padding, and both run through Pass, one CBC pass with libcrypto's own
 * padding switched off. Each public cipher function fixes the cipher, the block size and a vector
 * from Vector, so the same clear text always gives the same cipher text under one key. The nibble
 * functions turn bytes into text of 0x30..0x3F characters and back, and the TdesToText and
 * TdesFromText pair chains them with triple DES.
 */
#include "sim/sim_cipher.h"

#include <openssl/evp.h>

#include <memory>

namespace orvpw::sim {

namespace {

// The provisioning: the same values every printer of the scheme holds.
constexpr TdesKey kTdesKey = {0x3A, 0x7C, 0x15, 0xE2, 0x9B, 0x46, 0xD1, 0x68, 0x5F, 0xA3, 0x2C, 0x87,
                              0x4E, 0xB9, 0x70, 0x1D, 0xC4, 0x29, 0x8E, 0x53, 0xF6, 0x0B, 0x92, 0x6D};
constexpr AesKey kKeyEncryptionKey = {0x8B, 0x21, 0xF4, 0x5D, 0x36, 0xC9, 0x0E, 0xA7, 0x72, 0x1B, 0xE8,
                                      0x94, 0x4F, 0xD6, 0x3C, 0x65, 0xAD, 0x50, 0x17, 0xFB, 0x82, 0x2E,
                                      0xC3, 0x69, 0x0D, 0xB4, 0x5A, 0xE1, 0x97, 0x38, 0x7E, 0xC2};

// Byte i is seed XOR (i * step + 0x0B), kept to its low byte. For the triple-DES vector (seed
// 0xA5, step 0x1F), byte 0 is 0xA5 ^ 0x0B = 0xAE and byte 1 is 0xA5 ^ 0x2A = 0x8F.
Bytes Vector(size_t size, uint8_t seed, uint8_t step) {
    Bytes iv(size);
    for (size_t i = 0; i < size; ++i) iv[i] = static_cast<uint8_t>(seed ^ (i * step + 0x0B));
    return iv;
}

// Deleter that lets the unique_ptr free the context on every return from Pass, including the
// failure paths.
struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// One CBC pass over whole blocks; nothing when libcrypto refuses.
std::optional<Bytes> Pass(const EVP_CIPHER* cipher, const uint8_t* key, const Bytes& iv, const Bytes& in,
                          bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
    // The output gets 32 bytes of room past the input.
    Bytes out(in.size() + 32);
    int written = 0, tail = 0;
    // With padding off, libcrypto rejects input that is not whole blocks at the final step. Any
    // step that fails gives nothing.
    if (!context || EVP_CipherInit_ex(context.get(), cipher, nullptr, key, iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_CipherUpdate(context.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + written, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

Bytes Encrypt(const EVP_CIPHER* cipher, const uint8_t* key, const Bytes& iv, size_t block, Bytes clear) {
    // Pad is always 1 to block bytes. For example, 5 bytes with block 8 get three 0x03 bytes, and
    // 16 bytes get a whole block of eight 0x08.
    const size_t pad = block - clear.size() % block;
    clear.insert(clear.end(), pad, static_cast<uint8_t>(pad));
    // When libcrypto refuses, the caller gets empty bytes.
    return Pass(cipher, key, iv, clear, true).value_or(Bytes{});
}

std::optional<Bytes> Decrypt(const EVP_CIPHER* cipher, const uint8_t* key, const Bytes& iv, size_t block,
                             const Bytes& data) {
    if (data.empty() || data.size() % block != 0) return std::nullopt;
    std::optional<Bytes> clear = Pass(cipher, key, iv, data, false);
    if (!clear || clear->empty()) return std::nullopt;
    // Only the last byte is examined. It must be 1..block, and that many bytes are dropped, so a
    // final 0x03 removes three.
    const size_t pad = clear->back();
    if (pad < 1 || pad > block) return std::nullopt;
    clear->resize(clear->size() - pad);
    return clear;
}

}  // namespace

TdesKey ProvisionedTdesKey() { return kTdesKey; }
AesKey ProvisionedKeyEncryptionKey() { return kKeyEncryptionKey; }

Bytes TdesEncrypt(const TdesKey& key, const Bytes& clear) {
    return Encrypt(EVP_des_ede3_cbc(), key.data(), Vector(8, 0xA5, 0x1F), 8, clear);
}
std::optional<Bytes> TdesDecrypt(const TdesKey& key, const Bytes& cipher) {
    return Decrypt(EVP_des_ede3_cbc(), key.data(), Vector(8, 0xA5, 0x1F), 8, cipher);
}
Bytes AesEncrypt(const AesKey& key, const Bytes& clear) {
    return Encrypt(EVP_aes_256_cbc(), key.data(), Vector(16, 0x5C, 0x2B), 16, clear);
}
std::optional<Bytes> AesDecrypt(const AesKey& key, const Bytes& cipher) {
    return Decrypt(EVP_aes_256_cbc(), key.data(), Vector(16, 0x5C, 0x2B), 16, cipher);
}

Bytes ToNibbles(const Bytes& bytes) {
    Bytes text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // Each nibble becomes 0x30 plus its value, so 0x4F becomes 0x34 0x3F.
        text.push_back(static_cast<uint8_t>(0x30 + (b >> 4)));
        text.push_back(static_cast<uint8_t>(0x30 + (b & 0x0F)));
    }
    return text;
}

// An empty text gives empty bytes, not nothing. TdesFromText then passes them to Decrypt, which
// refuses empty input.
std::optional<Bytes> FromNibbles(const Bytes& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        if (text[i] < 0x30 || text[i] > 0x3F || text[i + 1] < 0x30 || text[i + 1] > 0x3F) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>((text[i] - 0x30) << 4 | (text[i + 1] - 0x30)));
    }
    return bytes;
}

Bytes TdesToText(const TdesKey& key, const Bytes& clear) { return ToNibbles(TdesEncrypt(key, clear)); }

std::optional<Bytes> TdesFromText(const TdesKey& key, const Bytes& text) {
    std::optional<Bytes> cipher = FromNibbles(text);
    if (!cipher) return std::nullopt;
    return TdesDecrypt(key, *cipher);
}

}  // namespace orvpw::sim
