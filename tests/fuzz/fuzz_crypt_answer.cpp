// Enciphered printer answers through the cipher layer: triple-DES nibble text (mode 1) and
// AES blocks (mode 3) under fixed keys, into outputs of fuzzer-chosen sizes. Whatever
// deciphers must encipher and decipher again to the same clear bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/crypto/crypt_data.h"
#include "api/crypto/engines.h"
#include "api/encryption.h"
#include "core/controller.h"

// Turns a fuzzer input into one decipher call and checks its bounds: the first byte's low bit
// picks AES over triple-DES, the second byte times four gives the output room, and up to 4096
// following bytes are the ciphertext. A successful result must survive an encipher and decipher
// round trip unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool aes = (data[0] & 1) != 0;
    // Ranges from 0 to 1020 in steps of four, so zero tests a call with no output room.
    const int outputSize = data[1] * 4;
    data += 2;
    size -= 2;
    const int length = static_cast<int>(size > 4096 ? 4096 : size);

    KD_EncryptionState& state = KD_Encryption();
    // Keys are set on every run, so the keys in use do not depend on earlier inputs.
    state.tdes.SelectDefault();
    uint8_t dataKey[orvpw::api::crypto::kAesKeySize];
    orvpw::api::crypto::KeyEncryptionKey(dataKey);
    state.SetAesDataKey(dataKey);

    CKDCtrl& ctrl = KDCtrl();
    // The 16 bytes past outputSize stay 0xA5 unless the call writes beyond its limit.
    std::vector<uint8_t> output(static_cast<size_t>(outputSize) + 16, 0xA5);
    // Starting at -1 makes a call that never sets written fail the check below.
    int written = -1;
    const int mode = aes ? KD_CRYPT_AES_DECRYPT : KD_CRYPT_TDES_DECRYPT;
    const int status = KD_CryptData(ctrl, data, mode, length, output.data(), outputSize, &written);
    if (written < 0 || written > outputSize || output[static_cast<size_t>(outputSize)] != 0xA5) std::abort();
    if (status != 0) {
        if (written != 0) std::abort();
        return 0;
    }
    const int encrypt = aes ? KD_CRYPT_AES_ENCRYPT : KD_CRYPT_TDES_ENCRYPT;
    std::vector<uint8_t> again(static_cast<size_t>(KD_CryptOutputSize(encrypt, written)));
    // One spare byte beyond written lets an overlong second decipher still report its length.
    std::vector<uint8_t> back(static_cast<size_t>(written) + 1);
    int againLength = 0, backLength = 0;
    if (KD_CryptData(ctrl, output.data(), encrypt, written, again.data(), static_cast<int>(again.size()), &againLength) != 0 ||
        KD_CryptData(ctrl, again.data(), mode, againLength, back.data(), static_cast<int>(back.size()), &backLength) != 0 ||
        backLength != written || std::memcmp(back.data(), output.data(), static_cast<size_t>(written)) != 0)
        std::abort();
    return 0;
}
