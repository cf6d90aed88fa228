// Reader frames under the printer's data encryption: when the encryption mode is 1 (triple
// DES) a frame travels as the nibble text of its cipher text and the reader's answer comes
// back the same way; in the older command set the "&" after ESC then becomes "?". Under the
// other modes frames travel in clear.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cards/chip_bytes.h"

class CKDCtrl;

// Whether reader frames are encrypted: *encrypted is set under triple DES. The status of
// learning the printer's mode (nothing may be sent when it is not 0).
int KD_ContactEncryption(CKDCtrl& ctrl, bool* encrypted);
// The payload of a reader frame: the frame itself, or its encrypted nibble text.
int KD_ContactEncrypt(CKDCtrl& ctrl, bool encrypted, const ChipBytes& frame, ChipBytes* payload);
// The clear answer data: as received, or decrypted from nibble text.
int KD_ContactDecrypt(CKDCtrl& ctrl, bool encrypted, const uint8_t* data, size_t length, ChipBytes* clear);
// Builds printer command `id` around the payload into `command`; returns its length (0 when
// the generation has no such command).
int KD_ContactMakeCommand(CKDCtrl& ctrl, int id, bool encrypted, const ChipBytes& payload, ChipBytes* command);
// Under triple DES: reads the printer's key again and installs it (the board type was just
// learned; the printer may have been reset since the key was read).
void KD_ContactReloadKey(CKDCtrl& ctrl);
