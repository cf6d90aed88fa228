#include "cards/reader_frame_cipher.h"

#include "core/controller.h"
#include "core/status_codes.h"

int KD_ReaderFrameMode(CKDCtrl&) {
    // The cipher layer is not part of this build: reader frames travel plain.
    return 0;
}

int KD_ReaderFrameEncrypt(CKDCtrl&, int, const std::vector<uint8_t>& frame, std::vector<uint8_t>* payload) {
    *payload = frame;
    return ERR_KD_OK;
}

void KD_ReaderFrameMarkCommand(CKDCtrl&, int, uint8_t*, int) {}

int KD_ReaderFrameDecrypt(CKDCtrl&, int, std::vector<uint8_t>*) { return ERR_KD_OK; }
