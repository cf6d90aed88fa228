// Encryption of the frames the library sends to the printer's card readers. When the
// printer's encryption mode is triple DES, a reader frame travels as the nibble text of its
// ciphertext, the older command's "&" after ESC becomes "?", and the reader's answer comes
// back the same way.
#pragma once
#include <cstdint>
#include <vector>

#include "cards/chip_bytes.h"

class CKDCtrl;

// The encryption mode that applies to reader frames of the next exchange: 0 plain, 1 triple
// DES. Any other printer mode leaves reader frames plain.
int KD_ReaderFrameMode(CKDCtrl& ctrl);

// The payload to put into the printer command: the frame itself (mode 0) or its nibble text.
// Returns the status (nonzero when the cipher could not run).
int KD_ReaderFrameEncrypt(CKDCtrl& ctrl, int mode, const ChipBytes& frame,
                          ChipBytes* payload);

// Marks an older-form command as carrying an encrypted payload ("&" after ESC -> "?").
void KD_ReaderFrameMarkCommand(CKDCtrl& ctrl, int mode, uint8_t* command, int length);

// Turns an encrypted answer back into the reader's bytes (nothing to do in mode 0).
int KD_ReaderFrameDecrypt(CKDCtrl& ctrl, int mode, ChipBytes* answer);
