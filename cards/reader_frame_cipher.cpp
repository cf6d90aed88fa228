#include "cards/reader_frame_cipher.h"

#include "api/crypto/crypt_data.h"
#include "core/controller.h"
#include "core/status_codes.h"

namespace {

constexpr int kPlain = 0;

// Runs the cipher layer over `input` into `output`, sized for the operation.
int Crypt(CKDCtrl& ctrl, int operation, const ChipBytes& input, ChipBytes* output) {
    const int length = static_cast<int>(input.size());
    ChipBytes result(static_cast<size_t>(KD_CryptOutputSize(operation, length)));
    int written = 0;
    const int status = KD_CryptData(ctrl, input.data(), operation, length, result.data(),
                                    static_cast<int>(result.size()), &written);
    if (status != 0) return status;
    result.resize(static_cast<size_t>(written));
    output->swap(result);
    return ERR_KD_OK;
}

}  // namespace

int KD_ReaderFrameMode(CKDCtrl& ctrl, int* mode) {
    int printerMode = KD_ENCRYPTION_NONE;
    const int status = KD_CheckEncryption(ctrl, &printerMode);
    *mode = printerMode == KD_ENCRYPTION_TDES ? KD_ENCRYPTION_TDES : kPlain;
    return status;
}

int KD_ReaderFrameEncrypt(CKDCtrl& ctrl, int mode, const ChipBytes& frame, ChipBytes* payload) {
    if (mode != KD_ENCRYPTION_TDES) {
        *payload = frame;
        return ERR_KD_OK;
    }
    return Crypt(ctrl, KD_CRYPT_TDES_ENCRYPT, frame, payload);
}

void KD_ReaderFrameMarkCommand(CKDCtrl& ctrl, int mode, uint8_t* command, int length) {
    if (mode == KD_ENCRYPTION_TDES && !ctrl.m_NewKDCL && length > 1 && command[1] == '&') command[1] = '?';
}

int KD_ReaderFrameDecrypt(CKDCtrl& ctrl, int mode, ChipBytes* answer) {
    if (mode != KD_ENCRYPTION_TDES) return ERR_KD_OK;
    return Crypt(ctrl, KD_CRYPT_TDES_DECRYPT, *answer, answer);
}
