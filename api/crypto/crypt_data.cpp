/*
 * Keeps the process-wide encryption state and decides which cipher a printer's data goes through.
 * KD_CheckEncryption reads the mode once and caches it, installing the printer's triple-DES key or
 * fetching the AES data key as the mode needs; KD_ResetEncryption returns everything to unknown.
 * KD_CryptData validates mode and buffers and then picks a path. Triple DES carries ciphertext as
 * nibble text of twice its length. AES uses the unwrapped data key, or the key-encryption key when
 * none is set. KD_EncipherForMode and KD_TakeClearAnswer apply a mode to outgoing data and to the
 * printer's last answer.
 */
#include "api/crypto/crypt_data.h"

#include <algorithm>
#include <cstring>

#include "api/crypto/framing.h"
#include "api/crypto/secret_bytes.h"
#include "api/encryption.h"
#include "api/secret_exchange.h"
#include "core/controller.h"
#include "core/printer_services.h"
#include "core/status_codes.h"
#include "diag/log.h"

using orvpw::api::crypto::kAesKeySize;
using orvpw::api::crypto::kTdesBlock;
using orvpw::api::crypto::SecretBytes;

// ---- The encryption state -----------------------------------------------------------------

KD_EncryptionState::KD_EncryptionState() { ResetAesKeys(); }

KD_EncryptionState::~KD_EncryptionState() {
    orvpw::api::crypto::Wipe(deAesKey, sizeof deAesKey);
    orvpw::api::crypto::Wipe(aesDataKey, sizeof aesDataKey);
}

void KD_EncryptionState::ResetAesKeys() {
    // Until a data key is set, AesCrypt falls back to deAesKey, which this fills with the
    // key-encryption key.
    orvpw::api::crypto::KeyEncryptionKey(deAesKey);
    orvpw::api::crypto::Wipe(aesDataKey, sizeof aesDataKey);
    aesDataKeySet = false;
}

void KD_EncryptionState::SetAesDataKey(const uint8_t key[kAesKeySize]) {
    std::memcpy(aesDataKey, key, kAesKeySize);
    aesDataKeySet = true;
}

KD_EncryptionState& KD_Encryption() {
    // One state for the process, built on first use.
    static KD_EncryptionState state;
    return state;
}

bool& KD_PasswordEntered() {
    static bool entered = false;
    return entered;
}

void KD_ResetEncryption() {
    KD_EncryptionState& state = KD_Encryption();
    state.mode = KD_ENCRYPTION_UNKNOWN;
    state.tdes.Reset();
    state.ResetAesKeys();
    // The entered-password flag is cleared together with the keys and mode.
    KD_PasswordEntered() = false;
}

// ---- Reading the mode -----------------------------------------------------------------------

int KD_InstallPrinterKey(CKDCtrl& ctrl) {
    SecretBytes scratch(KD_TDES_KEY_SIZE);
    return KD_SetEncryption(ctrl, 3, scratch.data());
}

namespace {

constexpr int kNewerFirstEncryptingFw = 310;
constexpr int kNewerModeOnlyFw = 400;  // from here the mode read alone decides

// Newer firmware below 4.00: the AES query decides between AES and none.
void ApplyAesQuery(CKDCtrl& ctrl, KD_EncryptionState& state) {
    int value = 0;
    const int status = KD_ConfigureAES(ctrl, 1, 0, &value, nullptr);
    // AES only when the query succeeded and bit 0 of the value is set.
    const bool aes = status == 0 && (value & 1) != 0;
    // A printer without the command (20) has no AES: a definite answer like a success.
    const bool definite = status == 0 || status == ERR_KD_COMMAND_ERROR;
    // Any other failure leaves the mode unknown, so the next check queries again.
    state.mode = definite ? (aes ? KD_ENCRYPTION_AES : KD_ENCRYPTION_NONE) : KD_ENCRYPTION_UNKNOWN;
    KD_Log2("KD_SetEncryptionAES %d", aes ? KD_ENCRYPTION_AES : KD_ENCRYPTION_NONE);
    // Cleared so the query's status does not become the caller's last status.
    ctrl.SetStatus(0);
    if (!aes) return;
    bool unwrapped = false;
    // A failed fetch is logged and cleared; the mode stays AES, and AesCrypt fetches again when it
    // finds no data key.
    if (KD_FetchAesDataKey(ctrl, &unwrapped) != 0) {
        KD_Log2("NO Check AES");
        ctrl.SetStatus(0);
    }
}


// Reads and installs the printer's key; on failure the mode is asked again next time.
int InstallKeyOrForgetMode(CKDCtrl& ctrl, KD_EncryptionState& state) {
    const int status = KD_InstallPrinterKey(ctrl);
    if (status != 0) state.mode = KD_ENCRYPTION_UNKNOWN;
    return status;
}

// Asks the printer for its mode (and key, and AES state). Only a definite answer is cached.
int ReadPrinterMode(CKDCtrl& ctrl, KD_EncryptionState& state) {
    SecretBytes scratch(KD_TDES_KEY_SIZE);
    const int status = KD_SetEncryption(ctrl, 2, scratch.data());
    if (status != 0) {
        // A printer that does not know the command has no encryption; any other failure
        // leaves the mode unknown. Either way this call goes on without encryption.
        if (status == ERR_KD_COMMAND_ERROR) state.mode = KD_ENCRYPTION_NONE;
        KD_Log2("Encryption Check - mode not read, status %d", status);
        ctrl.SetStatus(0);
        return ERR_KD_OK;
    }
    // state.mode is tested after the mode read; when it now says triple DES, the printer's key is
    // installed as well.
    if (state.mode == KD_ENCRYPTION_TDES) {
        const int keyStatus = InstallKeyOrForgetMode(ctrl, state);
        if (keyStatus != 0) return keyStatus;
    }
    // The older command set has no AES query: its mode read alone decides.
    if (ctrl.m_NewKDCL && ctrl.m_bFwVersion < kNewerModeOnlyFw) ApplyAesQuery(ctrl, state);
    return ERR_KD_OK;
}

}  // namespace

int KD_CheckEncryption(CKDCtrl& ctrl, int* mode) {
    *mode = KD_ENCRYPTION_NONE;
    KD_EncryptionState& state = KD_Encryption();
    if (ctrl.m_NewKDCL) {
        KD_Log2("Encryption Check %d", state.mode);
        // Newer set below 310: reported as none without asking the printer and without touching
        // the cached mode.
        if (ctrl.m_bFwVersion < kNewerFirstEncryptingFw) return ERR_KD_OK;
    }
    if (state.mode == KD_ENCRYPTION_UNKNOWN) {
        const int status = ReadPrinterMode(ctrl, state);
        if (status != 0) return status;
    } else if (state.mode == KD_ENCRYPTION_TDES && !state.tdes.CurrentInstalled()) {
        // The mode was set without reading the printer's key since: read it now.
        const int status = InstallKeyOrForgetMode(ctrl, state);
        if (status != 0) return status;
    }
    *mode = std::max(state.mode, KD_ENCRYPTION_NONE);
    return ERR_KD_OK;
}

// ---- The AES data key ------------------------------------------------------------------------

int KD_FetchAesDataKey(CKDCtrl& ctrl, bool* unwrapped) {
    *unwrapped = false;
    SecretBytes wrapped(KD_WRAPPED_KEY_SIZE);
    const int status = KD_ConfigureAES(ctrl, 2, 0, nullptr, wrapped.data());
    if (status != 0) return status;
    // A wrapped key of zero bytes throughout counts as no key: nothing is decrypted and the
    // current key state stays.
    const bool none = std::all_of(wrapped.data(), wrapped.data() + wrapped.size(),
                                  [](uint8_t b) { return b == 0; });
    KD_EncryptionState& state = KD_Encryption();
    SecretBytes clear(KD_WRAPPED_KEY_SIZE);
    size_t clearLength = 0;
    const bool ok = !none && orvpw::api::crypto::AesDecrypt(state.deAesKey, wrapped.data(), wrapped.size(),
                                                  clear.data(), clear.size(), &clearLength) &&
                    clearLength == kAesKeySize;
    KD_Log2("AES Decrypt1, Outkey_len %d ret %d", ok ? static_cast<int>(clearLength) : 0, ok ? 1 : 0);
    if (ok) {
        state.SetAesDataKey(clear.data());
        *unwrapped = true;
    }
    // Success even when nothing was unwrapped; *unwrapped tells the caller which.
    return ERR_KD_OK;
}

// ---- The cipher layer -------------------------------------------------------------------------

int KD_CryptOutputSize(int mode, int length) {
    // Triple-DES text holds two characters per byte, so decryption gives at most half the text
    // length. Encryption gives twice the padded length. AES decryption gives at most the input
    // length, and AES encryption gives the padded length.
    if (length < 0) return 0;
    const size_t n = static_cast<size_t>(length);
    switch (mode) {
    case KD_CRYPT_TDES_DECRYPT: return length / 2;
    case KD_CRYPT_TDES_ENCRYPT: return static_cast<int>(2 * orvpw::api::crypto::PaddedLength(n, kTdesBlock));
    case KD_CRYPT_AES_DECRYPT: return length;
    case KD_CRYPT_AES_ENCRYPT: return static_cast<int>(orvpw::api::crypto::PaddedLength(n, orvpw::api::crypto::kAesBlock));
    default: return 0;
    }
}

namespace {

int Fail(CKDCtrl& ctrl, int status, const char* why) {
    KD_Log2("KD_CryptData - %s, status %d", why, status);
    return ctrl.SetStatus(status);
}

int TdesDecrypt(CKDCtrl& ctrl, const orvpw::api::crypto::CTDES& tdes, const uint8_t* data, int length,
                uint8_t* output, int outputSize, int* outputLength) {
    KD_Log2("Input  Data (Encryption) -  nInSize  = [%d]", length);
    KD_LogDumpSecret(length, DUMP_PLAIN);
    if (!tdes.ActiveUsable()) return Fail(ctrl, ERR_KD_TRIPLE_DES, "no triple-DES key installed");
    // The text halves to cipher bytes: 32 characters give 16 bytes.
    SecretBytes cipher(static_cast<size_t>(length / 2));
    if (!orvpw::api::crypto::FromNibbleText(reinterpret_cast<const char*>(data), static_cast<size_t>(length),
                                  cipher.data()))
        return Fail(ctrl, ERR_KD_TRIPLE_DES, "not nibble text");
    SecretBytes clear(cipher.size());
    size_t clearLength = 0;
    if (!tdes.Decrypt(cipher.data(), cipher.size(), clear.data(), clear.size(), &clearLength))
        return Fail(ctrl, ERR_KD_TRIPLE_DES, "does not decrypt");
    // Checked after decrypting, because only then is the clear length known.
    if (clearLength > static_cast<size_t>(outputSize)) return Fail(ctrl, ERR_KD_BUFFER, "output too small");
    if (clearLength > 0) std::memcpy(output, clear.data(), clearLength);
    *outputLength = static_cast<int>(clearLength);
    KD_Log2("Output Data (Decryption) -  nOutSize = [%d]", *outputLength);
    KD_LogDumpSecret(*outputLength, DUMP_PLAIN);
    return ERR_KD_OK;
}

int TdesEncrypt(CKDCtrl& ctrl, const orvpw::api::crypto::CTDES& tdes, const uint8_t* data, int length,
                uint8_t* output, int outputSize, int* outputLength) {
    if (!tdes.ActiveUsable()) return Fail(ctrl, ERR_KD_TRIPLE_DES, "no triple-DES key installed");
    const int needed = KD_CryptOutputSize(KD_CRYPT_TDES_ENCRYPT, length);
    // Checked before encrypting: needed is the whole text length, twice the padded cipher length.
    if (needed > outputSize) return Fail(ctrl, ERR_KD_BUFFER, "output too small");
    SecretBytes cipher(static_cast<size_t>(needed / 2));
    size_t cipherLength = 0;
    if (!tdes.Encrypt(data, static_cast<size_t>(length), cipher.data(), cipher.size(), &cipherLength))
        return Fail(ctrl, ERR_KD_TRIPLE_DES, "does not encrypt");
    orvpw::api::crypto::ToNibbleText(cipher.data(), cipherLength, reinterpret_cast<char*>(output));
    *outputLength = static_cast<int>(2 * cipherLength);
    KD_Log2("Output Data (Encryption) -  nOutSize = [%d]", *outputLength);
    KD_LogDumpSecret(*outputLength, DUMP_PLAIN);
    return ERR_KD_OK;
}

int AesCrypt(CKDCtrl& ctrl, KD_EncryptionState& state, bool encrypt, const uint8_t* data,
             int length, uint8_t* output, int outputSize, int* outputLength) {
    const size_t n = static_cast<size_t>(length);
    // Encryption must stay strictly below kAesMaxPadded; decryption may reach it.
    if (encrypt ? n >= orvpw::api::crypto::kAesMaxPadded : n > orvpw::api::crypto::kAesMaxPadded)
        return Fail(ctrl, ERR_KD_PARAMETER_ERROR, "AES data too long");
    // The input may be the controller's last answer, which fetching the key replaces.
    SecretBytes input(n);
    if (n > 0) std::memcpy(input.data(), data, n);
    // From here data points at the copy, so a key fetch cannot change the input.
    data = input.data();
    if (!state.aesDataKeySet) {
        bool unwrapped = false;
        const int status = KD_FetchAesDataKey(ctrl, &unwrapped);
        // Without the printer's answer the right key is unknown: encrypt nothing.
        if (status != 0) return Fail(ctrl, status, "AES data key not read");
    }
    KD_Log2("AES KEY = (%d)%s", state.aesDataKeySet ? 1 : 0,
            KD_LogSecret(nullptr, kAesKeySize).c_str());
    // A fetch that succeeds without unwrapping leaves aesDataKeySet false, and the key-encryption
    // key is used instead.
    const uint8_t* key = state.aesDataKeySet ? state.aesDataKey : state.deAesKey;
    KD_Log2(state.aesDataKeySet ? "pKeyData [%d]" : "m_DeAesKey [%d]", static_cast<int>(kAesKeySize));
    size_t written = 0;
    if (encrypt) {
        // The output must hold the padded length before anything is encrypted.
        if (KD_CryptOutputSize(KD_CRYPT_AES_ENCRYPT, length) > outputSize)
            return Fail(ctrl, ERR_KD_BUFFER, "output too small");
        if (!orvpw::api::crypto::AesEncrypt(key, data, n, output, static_cast<size_t>(outputSize), &written))
            return Fail(ctrl, ERR_KD_TRIPLE_DES, "does not encrypt");
        *outputLength = static_cast<int>(written);
        KD_Log2("Output Data (AES Encryption) -  nOutSize = [%d]", *outputLength);
    } else {
        KD_Log2("Input  Data (AES Encryption) -  nInSize  = [%d]", length);
        KD_LogDumpSecret(length, DUMP_PLAIN);
        SecretBytes clear(n);
        if (!orvpw::api::crypto::AesDecrypt(key, data, n, clear.data(), clear.size(), &written))
            return Fail(ctrl, ERR_KD_TRIPLE_DES, "does not decrypt");
        if (written > static_cast<size_t>(outputSize)) return Fail(ctrl, ERR_KD_BUFFER, "output too small");
        if (written > 0) std::memcpy(output, clear.data(), written);
        *outputLength = static_cast<int>(written);
        KD_Log2("Output Data (AES Decryption) -  nOutSize = [%d]", *outputLength);
    }
    KD_LogDumpSecret(*outputLength, DUMP_PLAIN);
    return ERR_KD_OK;
}

}  // namespace

int KD_CryptData(CKDCtrl& ctrl, const uint8_t* data, int mode, int length, uint8_t* output,
                 int outputSize, int* outputLength) {
    int produced = 0;
    // A null outputLength is allowed; the count then goes to a local.
    int* written = outputLength ? outputLength : &produced;
    *written = 0;
    // The mode must lie between the first and last crypt modes.
    if (mode < KD_CRYPT_TDES_DECRYPT || mode > KD_CRYPT_AES_ENCRYPT)
        return Fail(ctrl, ERR_KD_PARAMETER_ERROR, "unknown mode");
    if (length < 0 || (length > 0 && data == nullptr) || outputSize < 0 ||
        (outputSize > 0 && output == nullptr))
        return Fail(ctrl, ERR_KD_PARAMETER_ERROR, "bad buffer");
    KD_EncryptionState& state = KD_Encryption();
    int status;
    if (mode == KD_CRYPT_TDES_DECRYPT || mode == KD_CRYPT_TDES_ENCRYPT) {
        KD_Log2("DES KEY = [%d]", length);
        KD_Log2("DES KEY = [%s]%s", KD_LogSecret(nullptr, orvpw::api::crypto::kTdesKeySize).c_str(),
                state.tdes.ActiveIsDefault() ? " default" : " current");
        status = mode == KD_CRYPT_TDES_DECRYPT
                     ? TdesDecrypt(ctrl, state.tdes, data, length, output, outputSize, written)
                     : TdesEncrypt(ctrl, state.tdes, data, length, output, outputSize, written);
    } else {
        KD_Log2("AES KEY = [%d]", length);
        status = AesCrypt(ctrl, state, mode == KD_CRYPT_AES_ENCRYPT, data, length, output,
                          outputSize, written);
    }
    // Any failure reports zero output bytes.
    if (status != 0) *written = 0;
    return status;
}

int KD_EncipherForMode(CKDCtrl& ctrl, int mode, const uint8_t* data, int length, uint8_t* output,
                       int outputSize, int* outputLength) {
    if (mode == KD_ENCRYPTION_TDES)
        return KD_CryptData(ctrl, data, KD_CRYPT_TDES_ENCRYPT, length, output, outputSize, outputLength);
    if (mode == KD_ENCRYPTION_AES)
        return KD_CryptData(ctrl, data, KD_CRYPT_AES_ENCRYPT, length, output, outputSize, outputLength);
    *outputLength = 0;
    if (length > outputSize) return ctrl.SetStatus(ERR_KD_BUFFER);
    if (length > 0) std::memcpy(output, data, static_cast<size_t>(length));
    *outputLength = length;
    return ERR_KD_OK;
}

int KD_TakeClearAnswer(CKDCtrl& ctrl, int mode, uint8_t* output, int outputSize, int* outputLength) {
    *outputLength = 0;
    orvpw::core::Answer answer;
    int status = orvpw::core::TakeAnswer(ctrl, &answer);
    // The answer is decrypted only under triple DES or AES; otherwise it is copied when it fits.
    if (status == 0 && (mode == KD_ENCRYPTION_TDES || mode == KD_ENCRYPTION_AES)) {
        status = KD_CryptData(ctrl, answer.data, mode == KD_ENCRYPTION_TDES ? KD_CRYPT_TDES_DECRYPT : KD_CRYPT_AES_DECRYPT,
                              answer.length, output, outputSize, outputLength);
    } else if (status == 0 && answer.length > outputSize) {
        status = Fail(ctrl, ERR_KD_BUFFER, "answer larger than its buffer");
    } else if (status == 0) {
        if (answer.length > 0) std::memcpy(output, answer.data, static_cast<size_t>(answer.length));
        *outputLength = answer.length;
    }
    // The controller's answer is wiped on every path, failures included.
    KD_WipeAnswer(ctrl);
    return status;
}
