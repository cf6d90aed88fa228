// Encryption of the frames the library sends to the printer's card readers. When the
// printer's encryption mode is triple DES, a reader frame travels as the nibble text of its
// ciphertext, the older command's "&" after ESC becomes "?", and the reader's answer comes
// back the same way. Other modes leave reader frames plain.
#pragma once
#include <cstdint>

#include "cards/chip_bytes.h"

class CKDCtrl;

// The mode that applies to the next reader frame into *mode: 0 plain, 1 triple DES. Asks the
// printer once (see KD_CheckEncryption). Returns the status; nonzero: send nothing.
int KD_ReaderFrameMode(CKDCtrl& ctrl, int* mode);

// The payload to put into the printer command: the frame itself (mode 0) or its nibble text.
// Returns the status; nonzero: send nothing (never the clear frame instead).
int KD_ReaderFrameEncrypt(CKDCtrl& ctrl, int mode, const ChipBytes& frame, ChipBytes* payload);

// Marks an older-form command as carrying an encrypted payload ("&" after ESC -> "?").
void KD_ReaderFrameMarkCommand(CKDCtrl& ctrl, int mode, uint8_t* command, int length);

// Turns an encrypted answer back into the reader's bytes (nothing to do in mode 0).
int KD_ReaderFrameDecrypt(CKDCtrl& ctrl, int mode, ChipBytes* answer);
