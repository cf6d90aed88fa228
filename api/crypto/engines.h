// The two cipher engines of the controller and the values the printers are provisioned with.
//
// Triple DES (CTDES): EDE with a 24-byte key, CBC with a fixed 8-byte initialisation vector,
// PKCS#5 padding. It holds the built-in default key, the current key (installed from the
// printer) and which of the two is active. Until a key is installed the current key is not
// usable: encryption with it is refused rather than done under a placeholder key.
//
// AES: AES-256, CBC with a fixed 16-byte initialisation vector, PKCS#7 padding (1 to 16 bytes
// always added), at most 256 bytes of padded data. The key is the caller's.
//
// The fixed vectors and built-in keys are what the printers' provisioning scheme requires;
// they are built at run time here and appear in no public header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "api/crypto/block_cipher.h"

namespace orvpw::api::crypto {

// Padded AES data is at most this long, so clear data at most kAesMaxPadded - 1 bytes.
inline constexpr size_t kAesMaxPadded = 256;

// The built-in keys (the default triple-DES key and the AES key-encryption key) and the
// fixed initialisation vectors of the two ciphers.
void DefaultTdesKey(uint8_t key[kTdesKeySize]);
void KeyEncryptionKey(uint8_t key[kAesKeySize]);
void TdesIv(uint8_t iv[kTdesBlock]);
void AesIv(uint8_t iv[kAesBlock]);

class CTDES {
public:
    CTDES();
    ~CTDES();
    CTDES(const CTDES&) = delete;
    CTDES& operator=(const CTDES&) = delete;

    void SelectDefault() { m_ActiveIsDefault = true; }
    void SelectCurrent() { m_ActiveIsDefault = false; }
    bool ActiveIsDefault() const { return m_ActiveIsDefault; }

    // Stores a 24-byte key, or a 16-byte key K1 K2 used as K1 K2 K1, as the current key.
    // False (nothing changes) for any other length.
    bool InstallCurrent(const uint8_t* key, size_t length);
    // Back to the state at load: no current key, the current key active.
    void Reset();
    bool CurrentInstalled() const { return m_CurrentInstalled; }
    // True when the active key may be used: the default key, or an installed current key.
    bool ActiveUsable() const { return m_ActiveIsDefault || m_CurrentInstalled; }

    // Pads and encrypts `length` bytes with the active key into `out` (PaddedLength bytes,
    // at most outSize). False when the active key is not usable, `out` is too small or
    // libcrypto refuses.
    bool Encrypt(const uint8_t* in, size_t length, uint8_t* out, size_t outSize, size_t* outLength) const;
    // Decrypts whole blocks with the active key and removes the padding; `out` receives the
    // clear bytes (at most outSize). False also for bad padding.
    bool Decrypt(const uint8_t* in, size_t length, uint8_t* out, size_t outSize, size_t* outLength) const;

private:
    const uint8_t* ActiveKey() const { return m_ActiveIsDefault ? m_DefaultKey : m_CurrentKey; }

    uint8_t m_DefaultKey[kTdesKeySize];
    uint8_t m_CurrentKey[kTdesKeySize];
    bool m_CurrentInstalled = false;
    bool m_ActiveIsDefault = false;
};

// AES-256-CBC with the fixed vector and PKCS#7 padding under `key`. Encrypt: `length` at most
// kAesMaxPadded - 1. Decrypt: whole blocks, at most kAesMaxPadded, valid padding. `out`
// holds at most outSize bytes (PaddedLength for encryption, `length` for decryption).
bool AesEncrypt(const uint8_t key[kAesKeySize], const uint8_t* in, size_t length, uint8_t* out,
                size_t outSize, size_t* outLength);
bool AesDecrypt(const uint8_t key[kAesKeySize], const uint8_t* in, size_t length, uint8_t* out,
                size_t outSize, size_t* outLength);

}  // namespace orvpw::api::crypto
