/*
 * Turns reader frames into printer payloads and back. When the printer reports triple DES they go
 * through the cipher layer; otherwise they pass through unchanged. KD_ReaderFrameCommand then
 * wraps the payload in a secret command marked as encrypted. Crypt sizes its buffer with
 * KD_CryptOutputSize and trims it to the byte count the cipher wrote.
 */
#include "cards/reader_frame_cipher.h"

#include "api/crypto/crypt_data.h"
#include "api/secret_exchange.h"
#include "core/controller.h"
#include "core/status_codes.h"

namespace {

// Runs the cipher layer over `data` into `output`, sized for the operation.
int Crypt(CKDCtrl& ctrl, int operation, const uint8_t* data, size_t length, ChipBytes* output) {
    ChipBytes result(static_cast<size_t>(KD_CryptOutputSize(operation, static_cast<int>(length))));
    int written = 0;
    const int status = KD_CryptData(ctrl, data, operation, static_cast<int>(length), result.data(),
                                    static_cast<int>(result.size()), &written);
    // The result is built in a local buffer and swapped in only on success, so a failed cipher
    // call leaves *output as it was.
    if (status != 0) return status;
    result.resize(static_cast<size_t>(written));
    output->swap(result);
    return ERR_KD_OK;
}

}  // namespace

int KD_ReaderFrameEncrypted(CKDCtrl& ctrl, bool* encrypted) {
    int mode = KD_ENCRYPTION_NONE;
    const int status = KD_CheckEncryption(ctrl, &mode);
    *encrypted = status == 0 && mode == KD_ENCRYPTION_TDES;
    return status;
}

int KD_ReaderFrameEncrypt(CKDCtrl& ctrl, bool encrypted, const ChipBytes& frame, ChipBytes* payload) {
    if (!encrypted) {
        *payload = frame;
        return ERR_KD_OK;
    }
    return Crypt(ctrl, KD_CRYPT_TDES_ENCRYPT, frame.data(), frame.size(), payload);
}

int KD_ReaderFrameDecrypt(CKDCtrl& ctrl, bool encrypted, const uint8_t* data, size_t length,
                          ChipBytes* clear) {
    if (!encrypted) {
        clear->assign(data, data + length);
        return ERR_KD_OK;
    }
    return Crypt(ctrl, KD_CRYPT_TDES_DECRYPT, data, length, clear);
}

int KD_ReaderFrameCommand(CKDCtrl& ctrl, KD_Cmd id, int p1, bool encrypted, const ChipBytes& payload,
                          ChipBytes* command) {
    return KD_MakeSecretCommand(ctrl,
                                KD_SecretCommand{.id = id, .p1 = p1, .data = payload.data(),
                                                 .dataLength = static_cast<int>(payload.size()),
                                                 .questionMark = encrypted},
                                command);
}
