// Data encryption between library and printer: the printer's encryption mode and the cipher
// layer every encrypting path calls (passwords, magnetic-stripe tracks, reader frames).
//
//   int mode = 0;
//   int status = KD_CheckEncryption(ctrl, &mode);          // asks the printer once, then cached
//   if (status != 0) return status;                         // nothing sent yet
//   if (mode == KD_ENCRYPTION_TDES) {
//       std::vector<uint8_t> text(KD_CryptOutputSize(KD_CRYPT_TDES_ENCRYPT, length));
//       int textLength = 0;
//       status = KD_CryptData(ctrl, frame, KD_CRYPT_TDES_ENCRYPT, length, text.data(),
//                             static_cast<int>(text.size()), &textLength);
//       if (status != 0) return status;                     // never send the clear frame instead
//       ... send text[0..textLength) ...
//   }
//
// Both functions run inside an export frame (the printer is held by the calling thread).
// Neither logs keys or clear data: lines carry lengths, dumps carry "<secret, N bytes>".
#pragma once
#include <cstdint>

class CKDCtrl;

// Encryption modes a printer works in.
inline constexpr int KD_ENCRYPTION_NONE = 0;
inline constexpr int KD_ENCRYPTION_TDES = 1;
inline constexpr int KD_ENCRYPTION_AES = 2;

// Operations of KD_CryptData.
inline constexpr int KD_CRYPT_TDES_DECRYPT = 1;  // nibble text in, clear bytes out
inline constexpr int KD_CRYPT_TDES_ENCRYPT = 2;  // clear bytes in, nibble text out (2 x padded)
inline constexpr int KD_CRYPT_AES_DECRYPT = 3;   // cipher bytes in (whole blocks, <= 256), clear out
inline constexpr int KD_CRYPT_AES_ENCRYPT = 4;   // clear bytes in (<= 255), cipher bytes out

// The printer's encryption mode (KD_ENCRYPTION_*) into *mode. The first call asks the printer
// (newer command set: firmware 3.10 and later, else mode 0 without asking) and caches a
// definite answer; under triple DES it also reads and installs the printer's key, and on
// newer firmware below 4.00 the AES query decides between AES and none. Returns the status:
// a failed mode read gives 0 with mode 0 (not cached); a failed key read gives its status,
// and then nothing must be sent.
int KD_CheckEncryption(CKDCtrl& ctrl, int* mode);

// Reads the printer's triple-DES key and installs it as the current key (as after
// KD_CheckEncryption under triple DES). Returns the status.
int KD_InstallPrinterKey(CKDCtrl& ctrl);

// Bytes KD_CryptData may write for `length` input bytes in `mode` (0 for an unknown mode or
// a negative length).
int KD_CryptOutputSize(int mode, int length);

// Encrypts or decrypts `length` bytes of `data` (mode KD_CRYPT_*) into `output`, writing at
// most outputSize bytes; *outputLength (may be null) receives the count. Triple DES uses the
// active key (the installed printer key); AES the printer's data key, fetched and unwrapped
// first when none is held (with the key-encryption key while the printer has none).
// Returns 0, or (also stored as the last status):
//   21  unknown mode, negative length, null data, AES data over 255 (encrypt) or 256 (decrypt)
//   44  no triple-DES key installed, data that does not decrypt (bad nibble text, bad
//       padding), or libcrypto refusing the cipher
//   70  output too small for the result
//   the exchange status when the AES data key had to be fetched and the fetch failed.
// On failure nothing usable is in `output` and *outputLength is 0.
int KD_CryptData(CKDCtrl& ctrl, const uint8_t* data, int mode, int length, uint8_t* output,
                 int outputSize, int* outputLength);

// Data as it goes to the printer under encryption mode `mode` (KD_ENCRYPTION_*): triple-DES
// nibble text, AES cipher bytes, or copied as it is, into `output` (at most outputSize bytes;
// *outputLength its count). Returns the status: KD_CryptData's, or 70 when the copy does not fit.
int KD_EncipherForMode(CKDCtrl& ctrl, int mode, const uint8_t* data, int length, uint8_t* output,
                       int outputSize, int* outputLength);

// The data of the last answer in clear under encryption mode `mode` (KD_ENCRYPTION_*):
// deciphered (triple-DES nibble text, AES blocks) or copied as it is, into `output` (at most
// outputSize bytes; *outputLength its count). The answer's bytes in the controller are wiped
// afterwards. Returns the status: the answer's (KD_GetResponse), KD_CryptData's, or 70 when a
// clear answer does not fit.
int KD_TakeClearAnswer(CKDCtrl& ctrl, int mode, uint8_t* output, int outputSize, int* outputLength);
