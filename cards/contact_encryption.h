// Reader frames under the printer's data encryption: when the encryption mode is 1 (triple
// DES) a frame travels as the nibble text of its cipher text and the answer comes back the
// same way; in the older command set the "&" after ESC then becomes "?".
#pragma once
#include <cstddef>
#include <cstdint>

#include "cards/chip_bytes.h"

class CKDCtrl;

// The printer's encryption mode (0 none, 1 triple DES, 2 AES), learned once per printer.
int KD_ContactEncryptionMode(CKDCtrl& ctrl);
// The payload of a reader frame: the frame itself, or its encrypted nibble text in mode 1.
int KD_ContactEncrypt(CKDCtrl& ctrl, const ChipBytes& frame, ChipBytes* payload);
// The clear answer data: as received, or decrypted from nibble text in mode 1.
int KD_ContactDecrypt(CKDCtrl& ctrl, const uint8_t* data, size_t length, ChipBytes* clear);
// Builds printer command `id` around the payload into `command` (resized as needed);
// returns its length (0 when the generation has no such command).
int KD_ContactMakeCommand(CKDCtrl& ctrl, int id, const ChipBytes& payload, ChipBytes* command);
// In mode 1: reads the printer's triple-DES key again and installs it (after the board
// type was learned, the reader may have been reset with the printer).
void KD_ContactReloadKey(CKDCtrl& ctrl);
