#include "cards/contact_encryption.h"

#include "core/controller.h"

int KD_ContactEncryptionMode(CKDCtrl&) {
    // The cipher layer is not part of this build yet: frames travel in clear.
    return 0;
}

int KD_ContactEncrypt(CKDCtrl& ctrl, const ChipBytes& frame, ChipBytes* payload) {
    (void)KD_ContactEncryptionMode(ctrl);
    *payload = frame;
    return ERR_KD_OK;
}

int KD_ContactDecrypt(CKDCtrl& ctrl, const uint8_t* data, size_t length, ChipBytes* clear) {
    (void)KD_ContactEncryptionMode(ctrl);
    clear->assign(data, data + length);
    return ERR_KD_OK;
}

int KD_ContactMakeCommand(CKDCtrl& ctrl, int id, const ChipBytes& payload, ChipBytes* command) {
    command->assign(payload.size() + 64, 0);
    const int length = ctrl.KD_MakeCommand(id, command->data(), static_cast<int>(command->size()), 0, 0, 0,
                                           0, 0, payload.data(), static_cast<int>(payload.size()));
    if (KD_ContactEncryptionMode(ctrl) == 1 && !ctrl.m_NewKDCL && length > 1 && (*command)[1] == '&')
        (*command)[1] = '?';
    return length;
}

void KD_ContactReloadKey(CKDCtrl&) {}
