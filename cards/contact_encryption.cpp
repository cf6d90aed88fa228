/*
 * Routes contact-reader frames either in clear or through the controller's triple-DES crypt calls.
 * KD_ContactEncryption learns the mode, and its flag then chooses, in the other calls, between
 * copying the bytes and calling Crypt, and whether the built command's '&' becomes '?'.
 */
#include "cards/contact_encryption.h"

#include "api/crypto/crypt_data.h"
#include "api/encryption.h"
#include "core/controller.h"
#include "diag/log.h"

namespace {

int Crypt(CKDCtrl& ctrl, int mode, const uint8_t* data, size_t length, ChipBytes* output) {
    // The output is first sized to KD_CryptOutputSize for this mode and length, so KD_CryptData
    // writes into space the buffer owns. It is then cut to the count produced, or to empty on any
    // failure, so no partial result is used.
    output->assign(static_cast<size_t>(KD_CryptOutputSize(mode, static_cast<int>(length))), 0);
    int produced = 0;
    const int status = KD_CryptData(ctrl, data, mode, static_cast<int>(length), output->data(),
                                    static_cast<int>(output->size()), &produced);
    output->resize(status == 0 ? static_cast<size_t>(produced) : 0);
    return status;
}

}  // namespace

int KD_ContactEncryption(CKDCtrl& ctrl, bool* encrypted) {
    int mode = KD_ENCRYPTION_NONE;
    const int status = KD_CheckEncryption(ctrl, &mode);
    *encrypted = status == 0 && mode == KD_ENCRYPTION_TDES;
    return status;
}

int KD_ContactEncrypt(CKDCtrl& ctrl, bool encrypted, const ChipBytes& frame, ChipBytes* payload) {
    if (!encrypted) {
        *payload = frame;
        return ERR_KD_OK;
    }
    return Crypt(ctrl, KD_CRYPT_TDES_ENCRYPT, frame.data(), frame.size(), payload);
}

int KD_ContactDecrypt(CKDCtrl& ctrl, bool encrypted, const uint8_t* data, size_t length, ChipBytes* clear) {
    if (!encrypted) {
        clear->assign(data, data + length);
        return ERR_KD_OK;
    }
    return Crypt(ctrl, KD_CRYPT_TDES_DECRYPT, data, length, clear);
}

int KD_ContactMakeCommand(CKDCtrl& ctrl, int id, bool encrypted, const ChipBytes& payload, ChipBytes* command) {
    command->assign(payload.size() + 64, 0);
    const int length = ctrl.KD_MakeCommand(id, command->data(), static_cast<int>(command->size()), 0, 0, 0,
                                           0, 0, payload.data(), static_cast<int>(payload.size()));
    // Byte 1 is the one after ESC. It is rewritten only for encrypted frames on the older command
    // set (m_NewKDCL false), and only when the command has at least two bytes.
    if (encrypted && !ctrl.m_NewKDCL && length > 1 && (*command)[1] == '&') (*command)[1] = '?';
    return length;
}

void KD_ContactReloadKey(CKDCtrl& ctrl) {
    if (KD_Encryption().mode != KD_ENCRYPTION_TDES) return;
    const int status = KD_InstallPrinterKey(ctrl);
    KD_Log2("KD_CheckGemCoreType - KD_SetEncryption( 3 ), iResult = [%d]", status);
    ctrl.SetStatus(ERR_KD_OK);
}
