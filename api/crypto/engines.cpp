#include "api/crypto/engines.h"

#include <cstring>
#include <vector>

#include "api/crypto/framing.h"

namespace orvpw::api::crypto {

namespace {

// Provisioning values shared with the printers. The vectors are derived, not stored, so the
// values do not sit side by side in the library's data.
constexpr uint8_t kDefaultTdesKey[kTdesKeySize] = {
    0x3A, 0x7C, 0x15, 0xE2, 0x9B, 0x46, 0xD1, 0x68, 0x5F, 0xA3, 0x2C, 0x87,
    0x4E, 0xB9, 0x70, 0x1D, 0xC4, 0x29, 0x8E, 0x53, 0xF6, 0x0B, 0x92, 0x6D};
constexpr uint8_t kKeyEncryptionKey[kAesKeySize] = {
    0x8B, 0x21, 0xF4, 0x5D, 0x36, 0xC9, 0x0E, 0xA7, 0x72, 0x1B, 0xE8, 0x94, 0x4F, 0xD6, 0x3C, 0x65,
    0xAD, 0x50, 0x17, 0xFB, 0x82, 0x2E, 0xC3, 0x69, 0x0D, 0xB4, 0x5A, 0xE1, 0x97, 0x38, 0x7E, 0xC2};

void BuildIv(uint8_t* iv, size_t size, uint8_t seed, uint8_t step) {
    for (size_t i = 0; i < size; ++i) iv[i] = static_cast<uint8_t>(seed ^ (i * step + 0x0B));
}

// One cipher as the padded operations below use it: block size, the largest padded data,
// and a CBC pass with the cipher's fixed vector.
struct CipherSpec {
    size_t block;
    size_t maxPadded;
    bool (*pass)(Direction direction, const uint8_t* key, const uint8_t* in, size_t length,
                 uint8_t* out);
};

bool TdesPass(Direction direction, const uint8_t* key, const uint8_t* in, size_t length,
              uint8_t* out) {
    uint8_t iv[kTdesBlock];
    TdesIv(iv);
    return TdesCbc(direction, key, iv, in, length, out);
}
bool AesPass(Direction direction, const uint8_t* key, const uint8_t* in, size_t length,
             uint8_t* out) {
    uint8_t iv[kAesBlock];
    AesIv(iv);
    return Aes256Cbc(direction, key, iv, in, length, out);
}

// Triple-DES data has no limit of its own; the answer buffer of an exchange bounds it.
constexpr CipherSpec kTdes{kTdesBlock, size_t{1} << 20, TdesPass};
constexpr CipherSpec kAes{kAesBlock, kAesMaxPadded, AesPass};

// The padded data or the clear data goes through a scratch buffer that is wiped afterwards,
// so no clear bytes stay behind in memory the caller does not own.
bool PaddedEncrypt(const CipherSpec& cipher, const uint8_t* key, const uint8_t* in, size_t length,
                   uint8_t* out, size_t outSize, size_t* outLength) {
    const size_t padded = PaddedLength(length, cipher.block);
    if (padded > cipher.maxPadded || padded > outSize || out == nullptr ||
        (length > 0 && in == nullptr))
        return false;
    std::vector<uint8_t> scratch(padded);
    AddPadding(in, length, cipher.block, scratch.data());
    const bool ok = cipher.pass(Direction::encrypt, key, scratch.data(), padded, out);
    Wipe(scratch.data(), scratch.size());
    if (ok) *outLength = padded;
    return ok;
}

bool PaddedDecrypt(const CipherSpec& cipher, const uint8_t* key, const uint8_t* in, size_t length,
                   uint8_t* out, size_t outSize, size_t* outLength) {
    if (length == 0 || length % cipher.block != 0 || length > cipher.maxPadded || in == nullptr)
        return false;
    std::vector<uint8_t> scratch(length);
    size_t clear = 0;
    bool ok = cipher.pass(Direction::decrypt, key, in, length, scratch.data()) &&
              PaddingLength(scratch.data(), length, cipher.block, &clear) && clear <= outSize &&
              (clear == 0 || out != nullptr);
    if (ok && clear > 0) std::memcpy(out, scratch.data(), clear);
    Wipe(scratch.data(), scratch.size());
    if (ok) *outLength = clear;
    return ok;
}

}  // namespace

void TdesIv(uint8_t iv[kTdesBlock]) { BuildIv(iv, kTdesBlock, 0xA5, 0x1F); }
void AesIv(uint8_t iv[kAesBlock]) { BuildIv(iv, kAesBlock, 0x5C, 0x2B); }
void DefaultTdesKey(uint8_t key[kTdesKeySize]) { std::memcpy(key, kDefaultTdesKey, kTdesKeySize); }
void KeyEncryptionKey(uint8_t key[kAesKeySize]) { std::memcpy(key, kKeyEncryptionKey, kAesKeySize); }

CTDES::CTDES() {
    DefaultTdesKey(m_DefaultKey);
    Reset();
}

CTDES::~CTDES() {
    Wipe(m_DefaultKey, sizeof m_DefaultKey);
    Wipe(m_CurrentKey, sizeof m_CurrentKey);
}

void CTDES::Reset() {
    std::memset(m_CurrentKey, 0xFF, sizeof m_CurrentKey);
    m_CurrentInstalled = false;
    m_ActiveIsDefault = false;
}

bool CTDES::InstallCurrent(const uint8_t* key, size_t length) {
    if (key == nullptr || (length != 16 && length != kTdesKeySize)) return false;
    std::memcpy(m_CurrentKey, key, length);
    if (length == 16) std::memcpy(m_CurrentKey + 16, key, 8);
    m_CurrentInstalled = true;
    return true;
}

bool CTDES::Encrypt(const uint8_t* in, size_t length, uint8_t* out, size_t outSize,
                    size_t* outLength) const {
    if (!ActiveUsable()) return false;
    return PaddedEncrypt(kTdes, ActiveKey(), in, length, out, outSize, outLength);
}

bool CTDES::Decrypt(const uint8_t* in, size_t length, uint8_t* out, size_t outSize,
                    size_t* outLength) const {
    if (!ActiveUsable()) return false;
    return PaddedDecrypt(kTdes, ActiveKey(), in, length, out, outSize, outLength);
}

bool AesEncrypt(const uint8_t key[kAesKeySize], const uint8_t* in, size_t length, uint8_t* out,
                size_t outSize, size_t* outLength) {
    return PaddedEncrypt(kAes, key, in, length, out, outSize, outLength);
}

bool AesDecrypt(const uint8_t key[kAesKeySize], const uint8_t* in, size_t length, uint8_t* out,
                size_t outSize, size_t* outLength) {
    return PaddedDecrypt(kAes, key, in, length, out, outSize, outLength);
}

}  // namespace orvpw::api::crypto
