#include "cards/reader_frame_cipher.h"

#include "core/controller.h"
#include "core/status_codes.h"

int KD_ReaderFrameMode(CKDCtrl&) {
    // The cipher layer is not part of this build: reader frames travel plain.
    return 0;
}

int KD_ReaderFrameEncrypt(CKDCtrl&, int, const ChipBytes& frame, ChipBytes* payload) {
    *payload = frame;
    return ERR_KD_OK;
}

void KD_ReaderFrameMarkCommand(CKDCtrl&, int, uint8_t*, int) {}

int KD_ReaderFrameDecrypt(CKDCtrl&, int, ChipBytes*) { return ERR_KD_OK; }
