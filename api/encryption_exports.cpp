// Data encryption between library and printer: the encryption mode and the triple-DES key
// (SetEncryption), raw AES key management (ConfigureAES) and the AES mode and data key
// (SetEncryptionAES). Keys travel as nibble text under the default key when the printer
// works in triple-DES mode; the AES data key travels wrapped under the key-encryption key.
#include <algorithm>
#include <cstring>

#include "api/crypto/crypt_data.h"
#include "api/crypto/secret_bytes.h"
#include "api/encryption.h"
#include "api/secret_exchange.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/printer_services.h"
#include "diag/log.h"

using orvpw::core::Answer;
using orvpw::core::kSeconds;
using orvpw::api::crypto::SecretBytes;

namespace {

constexpr int kExchangeUs = 3 * kSeconds;
constexpr int kNewerFirstFw = 310;
constexpr int kOlderFirstFw = 128;

// The default triple-DES key active while it lives; the selection before is restored after.
class DefaultKeyScope {
public:
    DefaultKeyScope() : m_Tdes(KD_Encryption().tdes), m_WasDefault(m_Tdes.ActiveIsDefault()) { m_Tdes.SelectDefault(); }
    ~DefaultKeyScope() {
        if (!m_WasDefault) m_Tdes.SelectCurrent();
    }
    DefaultKeyScope(const DefaultKeyScope&) = delete;
    DefaultKeyScope& operator=(const DefaultKeyScope&) = delete;

private:
    orvpw::api::crypto::CTDES& m_Tdes;
    bool m_WasDefault;
};

// Mode read, type 2. Newer: answer bytes 0 and 1 into key[0..1], byte 1 the mode. Older: the
// answer character '0'..'9' is the mode (anything else 0), into key[0].
int ReadMode(CKDCtrl& ctrl, KD_EncryptionState& state, uint8_t* key) {
    const int status = ctrl.m_NewKDCL ? ctrl.KD_Exchange({.id = KD_Cmd::GetEncryptionMode,
                                                          .timeoutUs = kExchangeUs, .flag = 1})
                                      : KD_ExchangeSecretText(ctrl, "PDE 2", nullptr, 0, kExchangeUs, 1);
    if (status != 0) return status;
    Answer answer;
    if (const int taken = orvpw::core::TakeAnswer(ctrl, &answer); taken != 0) return taken;
    int mode;
    if (ctrl.m_NewKDCL) {
        if (answer.length < 2) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        key[0] = answer[0];
        key[1] = answer[1];
        KD_Log2("pKeyData = [%02X %02X]", key[0], key[1]);
        mode = answer[1];
    } else {
        const uint8_t c = answer.length > 0 ? answer[0] : 0;
        mode = c >= '0' && c <= '9' ? c - '0' : 0;
        key[0] = static_cast<uint8_t>(mode);
    }
    KD_Log2("Get Enc Type = [%d]", mode);
    state.mode = mode;
    return ERR_KD_OK;
}

// Key read, type 3: under triple DES the printer sends its key as nibble text under the
// default key; it is decrypted, written to key and installed. Otherwise up to 24 answer bytes
// are copied to key.
int ReadKey(CKDCtrl& ctrl, KD_EncryptionState& state, uint8_t* key) {
    int status;
    if (ctrl.m_NewKDCL) {
        status = KD_ExchangeSecret(ctrl, KD_SecretCommand{.id = KD_Cmd::GetEncryptionKey}, kExchangeUs, 1);
    } else {
        key[0] = 0;
        status = KD_ExchangeSecretText(ctrl, "PDE 3", nullptr, 0, kExchangeUs, 1);
    }
    if (status != 0) return status;
    SecretBytes clear(CKDDevice::kResponseBufferSize);
    int clearLength = 0;
    const bool enciphered = state.mode == KD_ENCRYPTION_TDES;
    {
        DefaultKeyScope defaultKey;
        status = KD_TakeClearAnswer(ctrl, enciphered ? KD_ENCRYPTION_TDES : KD_ENCRYPTION_NONE, clear.data(),
                                    static_cast<int>(clear.size()), &clearLength);
    }
    if (status != 0) return status;
    if (!enciphered) {
        std::memcpy(key, clear.data(), static_cast<size_t>(std::min(clearLength, KD_TDES_KEY_SIZE)));
        return ERR_KD_OK;
    }
    KD_Log2("Get Enc len = [%d]", clearLength);
    KD_LogDumpSecret(clearLength, DUMP_PLAIN);
    if (!state.tdes.InstallCurrent(clear.data(), static_cast<size_t>(clearLength))) {
        KD_Log1("SetEncryption - printer key of %d bytes refused", clearLength);
        return ctrl.SetStatus(ERR_KD_TRIPLE_DES);
    }
    std::memcpy(key, clear.data(), static_cast<size_t>(clearLength));
    state.tdes.SelectCurrent();
    return ERR_KD_OK;
}

// Key write, types 4 (key from the caller) and 5 (the default key): under triple DES the key
// goes as nibble text under the default key, otherwise raw. The newer set reads the key back
// (which installs it); the older set installs what it sent.
int WriteKey(CKDCtrl& ctrl, KD_EncryptionState& state, int type, const uint8_t* key) {
    if (ctrl.m_NewKDCL || state.mode == KD_ENCRYPTION_UNKNOWN) {
        SecretBytes modeBytes(KD_TDES_KEY_SIZE);
        const int status = ReadMode(ctrl, state, modeBytes.data());
        if (status != 0) return status;
    }
    SecretBytes newKey(KD_TDES_KEY_SIZE);
    if (type == 5)
        orvpw::api::crypto::DefaultTdesKey(newKey.data());
    else
        std::memcpy(newKey.data(), key, newKey.size());
    SecretBytes sent(static_cast<size_t>(KD_CryptOutputSize(KD_CRYPT_TDES_ENCRYPT, KD_TDES_KEY_SIZE)));
    int sentLength = 0;
    if (state.mode == KD_ENCRYPTION_TDES) {
        DefaultKeyScope defaultKey;
        const int status = KD_CryptData(ctrl, newKey.data(), KD_CRYPT_TDES_ENCRYPT, static_cast<int>(newKey.size()), sent.data(),
                                        static_cast<int>(sent.size()), &sentLength);
        if (status != 0) return status;
    } else {
        KD_Log2("NO Check ");
        std::memcpy(sent.data(), newKey.data(), newKey.size());
        sentLength = static_cast<int>(newKey.size());
    }
    if (ctrl.m_NewKDCL) {
        const int status = KD_ExchangeSecret(
            ctrl, KD_SecretCommand{.id = KD_Cmd::SetEncryptionKey, .data = sent.data(), .dataLength = sentLength},
            kExchangeUs, 0);
        if (status != 0) return status;
        SecretBytes readBack(KD_TDES_KEY_SIZE);
        return ReadKey(ctrl, state, readBack.data());
    }
    const int status = KD_ExchangeSecretText(ctrl, "PDS ", sent.data(), sentLength, kExchangeUs, 0);
    if (status != 0) return status;
    state.tdes.InstallCurrent(newKey.data(), newKey.size());
    state.tdes.SelectCurrent();
    return ERR_KD_OK;
}

// Mode switch, types 0 (off) and 1 (triple DES). The printer's key may change with it, so
// the installed key is forgotten and read again when needed. A failed switch leaves the mode
// unknown: it is read again before the next encryption.
int SwitchMode(CKDCtrl& ctrl, KD_EncryptionState& state, int type) {
    const int status = ctrl.m_NewKDCL
                           ? ctrl.KD_Exchange({.id = KD_Cmd::SetEncryptionMode, .timeoutUs = kExchangeUs,
                                               .p1 = type})
                           : KD_ExchangeSecretText(ctrl, KD_Format("PDE %d", type).c_str(), nullptr, 0,
                                                   kExchangeUs, 0);
    state.tdes.Reset();
    state.mode = status == 0 ? type : KD_ENCRYPTION_UNKNOWN;
    if (status == 0 && type == 0 && ctrl.m_NewKDCL) KD_Log2("Key initialed - 0x00 ");
    return status;
}

// The AES mode query and switches of SetEncryptionAES types 0 to 2; the cached mode follows
// a success and becomes unknown after a failure.
int AesModeOperation(CKDCtrl& ctrl, KD_EncryptionState& state, int type, int* result) {
    static constexpr int kValues[] = {2, 1, 0};  // reset, enable, query
    int value = 0;
    const int status = KD_ConfigureAES(ctrl, 1, kValues[type], &value, nullptr);
    if (status != 0) {
        state.mode = KD_ENCRYPTION_UNKNOWN;
    } else {
        if (result) *result = value;
        if (type == 0) {
            state.ResetAesKeys();
            KD_Log2("initAESKey");
            state.mode = KD_ENCRYPTION_NONE;
        } else if (type == 1) {
            state.mode = KD_ENCRYPTION_AES;
        } else {
            state.mode = (value & 1) ? KD_ENCRYPTION_AES : KD_ENCRYPTION_NONE;
        }
    }
    KD_Log2("KD_SetEncryptionAES %d", state.mode);
    return status;
}

// Type 3: the printer's data key, unwrapped, into data (32 bytes) and made the data key.
int ReadAesDataKey(CKDCtrl& ctrl, KD_EncryptionState& state, uint8_t* data) {
    bool unwrapped = false;
    const int status = KD_FetchAesDataKey(ctrl, &unwrapped);
    if (status != 0) {
        KD_Log2("NO Check AES");
        return status;
    }
    if (!unwrapped) return ctrl.SetStatus(ERR_KD_TRIPLE_DES);
    std::memcpy(data, state.aesDataKey, orvpw::api::crypto::kAesKeySize);
    return ERR_KD_OK;
}

// Type 4: a new data key (32 bytes of data) wrapped and sent, when the printer works in AES.
int WriteAesDataKey(CKDCtrl& ctrl, KD_EncryptionState& state, int* result, const uint8_t* data) {
    KD_Log2("KD_ConfigureAES %d (%d)", 4, state.mode);
    int value = 0;
    int status = KD_ConfigureAES(ctrl, 1, 0, &value, nullptr);
    if (status != 0 || (value & 1) == 0) {
        KD_Log2("NO Check AES (%d)", 4);
        if (result) *result = value;
        return status;
    }
    SecretBytes wrapped(KD_WRAPPED_KEY_SIZE);
    size_t wrappedLength = 0;
    const bool ok = orvpw::api::crypto::AesEncrypt(state.deAesKey, data, orvpw::api::crypto::kAesKeySize, wrapped.data(),
                                         wrapped.size(), &wrappedLength);
    KD_Log2("AES_Encrypt Outkey_len %d nType %d nValue %d ret %d", static_cast<int>(wrappedLength), 2, 1,
            ok ? 1 : 0);
    if (!ok) return ctrl.SetStatus(ERR_KD_TRIPLE_DES);
    status = KD_ConfigureAES(ctrl, 2, 1, result, wrapped.data());
    if (status == 0) state.SetAesDataKey(data);
    return status;
}

}  // namespace

int KD_SetEncryption(CKDCtrl& ctrl, int type, uint8_t* key) {
    KD_EncryptionState& state = KD_Encryption();
    const bool newer = ctrl.m_NewKDCL != 0;
    if (ctrl.m_bFwVersion < (newer ? kNewerFirstFw : kOlderFirstFw)) {
        state.mode = KD_ENCRYPTION_NONE;
        return orvpw::core::FirmwareRefusal(ctrl);
    }
    switch (type) {
    case 0:
    case 1:
        return SwitchMode(ctrl, state, type);
    case 2:
        return ReadMode(ctrl, state, key);
    case 3:
        return ReadKey(ctrl, state, key);
    case 4:
        return WriteKey(ctrl, state, type, key);
    case 5:
        if (newer) return WriteKey(ctrl, state, type, key);
        [[fallthrough]];
    default:
        return KD_ParameterError(ctrl);
    }
}

int KD_ConfigureAES(CKDCtrl& ctrl, int type, int value, int* result, uint8_t* data) {
    if (result) *result = 0;
    const int selector = type == 2 ? '2' : '1';
    const int code = type == 1 || type == 2 ? '0' + value : '0';
    const bool sendsKey = type == 2 && value == 1;
    const bool readsKey = type == 2 && value == 0;
    if (!orvpw::core::FitsByte(code) || ((sendsKey || readsKey) && data == nullptr))
        return KD_ParameterError(ctrl);
    if (sendsKey) KD_Log2("nValue 1 pKeyData nSize %d", KD_WRAPPED_KEY_SIZE);
    int status = KD_ExchangeSecret(ctrl,
                                   KD_SecretCommand{.id = KD_Cmd::AesKeyManagement, .p1 = selector, .p2 = code,
                                                    .data = sendsKey ? data : nullptr,
                                                    .dataLength = sendsKey ? KD_WRAPPED_KEY_SIZE : 0},
                                   kExchangeUs, 1);
    if (status != 0) return status;
    Answer answer;
    status = orvpw::core::TakeAnswer(ctrl, &answer);
    if (status == 0 && readsKey) {
        if (answer.length < KD_WRAPPED_KEY_SIZE) {
            status = ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        } else {
            std::memcpy(data, answer.data, KD_WRAPPED_KEY_SIZE);
            KD_Log2("read pKeyData");
        }
    } else if (status == 0 && type == 1 && value == 0) {
        if (answer.length < 2) {
            status = ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        } else {
            const int read = answer[0] + 16 * answer[1];
            if (result) *result = read;
            KD_Log2("nData [%d]", read);
        }
    } else if (status == 0) {
        KD_Log2("nData = 0");
    }
    KD_WipeAnswer(ctrl);
    return status;
}

extern "C" {

ORVPW_API int SetEncryption(int iType, unsigned char* pKey) {
    return KD_FullFrame("SetEncryption", KD_Format("iType = [%d]", iType), "", [iType, pKey](CKDCtrl& ctrl) {
        if (pKey == nullptr && iType >= 2 && iType <= 4) return KD_ParameterError(ctrl);
        KD_Log1("SetEncryption - KD_SetEncryption");
        SecretBytes unused(KD_TDES_KEY_SIZE);
        int status = KD_SetEncryption(ctrl, iType, pKey ? pKey : unused.data());
        if (status == 0 && !ctrl.m_NewKDCL && (iType == 1 || iType == 2)) {
            KD_Log1("SetEncryption - KD_SetEncryption( 3 )");
            status = KD_InstallPrinterKey(ctrl);
        }
        return status;
    });
}

ORVPW_API int ConfigureAES(int nType, int nValue, int* pResult, unsigned char* pData) {
    return KD_FullFrame("ConfigureAES", KD_Format("nType = [%d] nValue = [%d]", nType, nValue), "",
                        [=](CKDCtrl& ctrl) { return KD_ConfigureAES(ctrl, nType, nValue, pResult, pData); },
                        {}, KD_StatusLabel::LastStatus);
}

ORVPW_API int SetEncryptionAES(int nType, int* pResult, unsigned char* pData) {
    return KD_FullFrame("SetEncryptionAES", KD_Format("nType = [%d]", nType), "", [=](CKDCtrl& ctrl) {
        KD_EncryptionState& state = KD_Encryption();
        if (pResult) *pResult = 0;
        if ((nType == 3 || nType == 4) && pData == nullptr) return KD_ParameterError(ctrl);
        switch (nType) {
        case 0:
        case 1:
        case 2:
            return AesModeOperation(ctrl, state, nType, pResult);
        case 3:
            return ReadAesDataKey(ctrl, state, pData);
        case 4:
            return WriteAesDataKey(ctrl, state, pResult, pData);
        case 5:
            KD_Log2("Not yet");
            return ctrl.SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
        default:
            return KD_ParameterError(ctrl);
        }
    }, {}, KD_StatusLabel::LastStatus);
}

}  // extern "C"
