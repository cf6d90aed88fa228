// Password, lock and encryption: the encryption state the controller keeps and the internal
// operations behind SetEncryption, ConfigureAES and the cipher layer (crypto/crypt_data.h).
#pragma once
#include <cstdint>

#include "api/crypto/engines.h"

class CKDCtrl;

inline constexpr int KD_ENCRYPTION_UNKNOWN = -1;
// Wrapped AES data key as the printer holds it: 32 key bytes and 16 bytes of padding,
// encrypted under the key-encryption key.
inline constexpr int KD_WRAPPED_KEY_SIZE = 48;
// Triple-DES key of SetEncryption types 3 and 4.
inline constexpr int KD_TDES_KEY_SIZE = static_cast<int>(orvpw::api::crypto::kTdesKeySize);

struct KD_EncryptionState {
    KD_EncryptionState();
    ~KD_EncryptionState();
    KD_EncryptionState(const KD_EncryptionState&) = delete;
    KD_EncryptionState& operator=(const KD_EncryptionState&) = delete;

    // Key-encryption key (m_DeAesKey) back to its built-in value; no data key.
    void ResetAesKeys();
    void SetAesDataKey(const uint8_t key[orvpw::api::crypto::kAesKeySize]);

    // Cached encryption mode: -1 unknown until a read succeeds, else KD_ENCRYPTION_*.
    int mode = KD_ENCRYPTION_UNKNOWN;
    orvpw::api::crypto::CTDES tdes;
    uint8_t deAesKey[orvpw::api::crypto::kAesKeySize];
    uint8_t aesDataKey[orvpw::api::crypto::kAesKeySize];
    bool aesDataKeySet = false;
};
// The controller's one encryption state.
KD_EncryptionState& KD_Encryption();
// Back to the state at load: mode unknown, no installed keys, password-entered flag clear.
void KD_ResetEncryption();

// SetEncryption without the export frame (types and answers as the export documents).
// `key` holds 24 bytes; types 0 and 1 do not touch it.
int KD_SetEncryption(CKDCtrl& ctrl, int type, uint8_t* key);
// ConfigureAES without the export frame. `result` may be null; `data` holds 48 bytes and is
// needed for type 2 (value 0 reads into it, value 1 sends it).
int KD_ConfigureAES(CKDCtrl& ctrl, int type, int value, int* result, uint8_t* data);
// Reads the printer's wrapped AES data key and unwraps it with the key-encryption key. The
// status of the read; a key that does not unwrap (or the all-zero answer of a printer that
// holds none) leaves the data key as it was and gives 0 with *unwrapped false.
int KD_FetchAesDataKey(CKDCtrl& ctrl, bool* unwrapped);

// Password-entered flag (process-wide): set by entering the password (ChangePassword type
// 1235h), cleared by the query types.
bool& KD_PasswordEntered();

// 0 when the user running the process is an administrator (effective uid 0 or a member of
// group lpadmin), 1 otherwise. Used by the driver job path.
int KD_CheckLoginAccount();
