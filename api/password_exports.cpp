// Printer passwords, the printer lock and the host terminal lock. Password fields go as
// nibble text under the printer's triple-DES key when it works in that mode; every exchange
// that carries a password runs under a log secret scope and every buffer that held one is
// wiped.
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
#include "platform/accounts.h"

using orvpw::core::Answer;
using orvpw::core::kSeconds;
using orvpw::api::crypto::SecretBytes;

namespace {

constexpr int kExchangeUs = 3 * kSeconds;
constexpr int kFirstFw = 128;
constexpr int kFieldSize = 8;

// ChangePassword types.
constexpr int kTypeChange = 0;
constexpr int kTypeInit = 0x1234;
constexpr int kTypeEnter = 0x1235;
constexpr int kTypeLogout = 0x8877;
constexpr int kTypeQueryFirst = 0x8878;   // answer into pPassword1
constexpr int kTypeQuerySecond = 0x8879;  // answer into pPassword2

// A password field: the text cut to 8 characters, padded with zero bytes.
void PutField(const char* password, uint8_t* field) {
    std::memset(field, 0, kFieldSize);
    if (password == nullptr) return;
    for (int i = 0; i < kFieldSize && password[i] != '\0'; ++i) field[i] = static_cast<uint8_t>(password[i]);
}

// The password data as it goes to the printer: nibble text under triple DES, else as is.
// `sent` receives it (sized for the nibble text); *sentLength its length.
int PrepareSecretData(CKDCtrl& ctrl, int mode, const uint8_t* data, int length, SecretBytes& sent,
                      int* sentLength) {
    return KD_EncipherForMode(ctrl, mode == KD_ENCRYPTION_TDES ? mode : KD_ENCRYPTION_NONE, data, length,
                              sent.data(), static_cast<int>(sent.size()), sentLength);
}

// Sends password data with command `id` (newer) or the older text; encrypted under triple DES.
int SendPasswordData(CKDCtrl& ctrl, KD_Cmd id, const char* olderText, const uint8_t* data, int length) {
    int mode = 0;
    int status = KD_CheckEncryption(ctrl, &mode);
    if (status != 0) return status;
    SecretBytes sent(static_cast<size_t>(KD_CryptOutputSize(KD_CRYPT_TDES_ENCRYPT, length)));
    int sentLength = 0;
    status = PrepareSecretData(ctrl, mode, data, length, sent, &sentLength);
    if (status != 0) return status;
    if (ctrl.m_NewKDCL)
        return KD_ExchangeSecret(ctrl, KD_SecretCommand{.id = id, .data = sent.data(), .dataLength = sentLength},
                                 kExchangeUs, 0);
    return KD_ExchangeSecretText(ctrl, olderText, sent.data(), sentLength, kExchangeUs, 0);
}

// Copies a password answer (decrypted under triple DES) into `out`, terminated; an answer
// that does not fit ORVPW_PASSWORD_ANSWER_SIZE is a bad answer and nothing is copied.
int TakePasswordAnswer(CKDCtrl& ctrl, int mode, char* out) {
    SecretBytes clear(CKDDevice::kResponseBufferSize);
    int clearLength = 0;
    const int status = KD_TakeClearAnswer(ctrl, mode == KD_ENCRYPTION_TDES ? mode : KD_ENCRYPTION_NONE, clear.data(),
                                          static_cast<int>(clear.size()), &clearLength);
    if (status != 0) return status;
    if (clearLength >= ORVPW_PASSWORD_ANSWER_SIZE) {
        KD_Log1("ChangePassword - answer of %d bytes does not fit", clearLength);
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    std::memcpy(out, clear.data(), static_cast<size_t>(clearLength));
    out[clearLength] = '\0';
    KD_LogDumpSecret(clearLength, DUMP_DLL_AP);
    return ERR_KD_OK;
}

int PasswordQuery(CKDCtrl& ctrl, int type, const uint8_t* field1, const uint8_t* field2, char* out) {
    int mode = 0;
    int status = KD_CheckEncryption(ctrl, &mode);
    if (status != 0) return status;
    const int flag = out != nullptr ? 1 : 0;
    if (ctrl.m_NewKDCL) {
        status = KD_ExchangeSecret(ctrl, KD_SecretCommand{.id = KD_Cmd::PasswordQuery, .p1 = type - kTypeLogout},
                                   kExchangeUs, flag);
    } else {
        uint8_t fields[2 * kFieldSize + 1];
        std::memcpy(fields, field1, kFieldSize);
        fields[kFieldSize] = ' ';
        std::memcpy(fields + kFieldSize + 1, field2, kFieldSize);
        status = KD_ExchangeSecretText(ctrl, "PWS ", fields, sizeof fields, kExchangeUs, flag);
        orvpw::api::crypto::Wipe(fields, sizeof fields);
    }
    // The newer set keeps the flag for the second query; every other query clears it.
    if (status == 0 && (type != kTypeQuerySecond || !ctrl.m_NewKDCL)) KD_PasswordEntered() = false;
    if (status != 0 || out == nullptr) return status;
    return TakePasswordAnswer(ctrl, mode, out);
}

int ChangePasswordOperation(CKDCtrl& ctrl, int type, char* password1, char* password2) {
    KD_Log1("ChangePassword - KD_ChangePassword");
    if (ctrl.m_bFwVersion < kFirstFw) return orvpw::core::FirmwareRefusal(ctrl);
    SecretBytes fields(2 * kFieldSize);
    PutField(password1, fields.data());
    PutField(password2, fields.data() + kFieldSize);
    switch (type) {
    case kTypeChange:
        return SendPasswordData(ctrl, KD_Cmd::ChangePassword, "PUC ", fields.data(), 2 * kFieldSize);
    case kTypeInit:
        return SendPasswordData(ctrl, KD_Cmd::InitPassword, "PUR ", fields.data(), kFieldSize);
    case kTypeEnter: {
        if (KD_PasswordEntered()) {
            KD_Log1("ChangePassword - password already entered");
            return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
        }
        const int status = SendPasswordData(ctrl, KD_Cmd::EnterPassword, "!SBP ", fields.data(), kFieldSize);
        if (status == 0) KD_PasswordEntered() = true;
        return status;
    }
    case kTypeLogout:
        return PasswordQuery(ctrl, type, fields.data(), fields.data() + kFieldSize, nullptr);
    case kTypeQueryFirst:
    case kTypeQuerySecond: {
        char* out = type == kTypeQueryFirst ? password1 : password2;
        if (out == nullptr) return KD_ParameterError(ctrl);
        return PasswordQuery(ctrl, type, fields.data(), fields.data() + kFieldSize, out);
    }
    default:
        return KD_ParameterError(ctrl);
    }
}

int LockPrinterOperation(CKDCtrl& ctrl, int type, const char* password) {
    KD_Log1("LockPrinter - KD_LockPrinter");
    if (ctrl.m_bFwVersion < kFirstFw) return orvpw::core::FirmwareRefusal(ctrl);
    if (type == 1) {
        if (ctrl.m_NewKDCL) return ctrl.KD_Exchange({.id = KD_Cmd::LockPrinter, .timeoutUs = kExchangeUs});
        return KD_ExchangeSecretText(ctrl, "PLS", nullptr, 0, kExchangeUs, 0);
    }
    if (type != 0) return KD_ParameterError(ctrl);
    SecretBytes field(kFieldSize);
    PutField(password, field.data());
    return SendPasswordData(ctrl, KD_Cmd::UnlockPrinter, "PUS ", field.data(), kFieldSize);
}

// Terminal lock and release (newer command set; the older one has neither and succeeds).
int TerminalLockOperation(CKDCtrl& ctrl, KD_Cmd id, const char* exportName) {
    if (!ctrl.m_NewKDCL) {
        KD_Log1("%s - Not Support", exportName);
        return ERR_KD_OK;
    }
    return ctrl.KD_Exchange({.id = id, .timeoutUs = kExchangeUs});
}

}  // namespace

int KD_CheckLoginAccount() {
    if (orvpw::platform::UserIsPrinterAdministrator()) {
        KD_Log1("Login Account - Administrator");
        return 0;
    }
    KD_Log1("Login Account - User");
    return 1;
}

extern "C" {

ORVPW_API int ChangePassword(int iType, char* pPassword1, char* pPassword2) {
    return KD_FullFrame("ChangePassword", KD_Format("iType = [%d]", iType), "", [=](CKDCtrl& ctrl) {
        // The fields, never their bytes: a dump shows only that 8 bytes were given.
        KD_LogDumpSecret(kFieldSize, DUMP_AP_DLL);
        if (iType == kTypeChange || iType == kTypeLogout) KD_LogDumpSecret(kFieldSize, DUMP_AP_DLL);
        return ChangePasswordOperation(ctrl, iType, pPassword1, pPassword2);
    });
}

ORVPW_API int LockPrinter(int iType, char* pPassword) {
    return KD_FullFrame("LockPrinter", KD_Format("iType = [%d]", iType), "", [=](CKDCtrl& ctrl) {
        if (pPassword != nullptr) KD_LogDumpSecret(kFieldSize, DUMP_AP_DLL);
        return LockPrinterOperation(ctrl, iType, pPassword);
    });
}

ORVPW_API int N_RequestTerminalLock(void) {
    return KD_FullFrame("N_RequestTerminalLock", "", nullptr, [](CKDCtrl& ctrl) {
        return TerminalLockOperation(ctrl, KD_Cmd::RequestTerminalLock, "N_RequestTerminalLock");
    });
}

ORVPW_API int N_ReleaseTerminalLock(void) {
    return KD_FullFrame("N_ReleaseTerminalLock", "", nullptr, [](CKDCtrl& ctrl) {
        return TerminalLockOperation(ctrl, KD_Cmd::ReleaseTerminalLock, "N_ReleaseTerminalLock");
    });
}

}  // extern "C"
