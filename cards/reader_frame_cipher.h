// Encryption of the frames the library sends to the printer's card readers (contact and
// contactless). When the printer's encryption mode is triple DES, a reader frame travels as
// the nibble text of its ciphertext, the older command's "&" after ESC becomes "?", and the
// reader's answer comes back the same way. Other modes leave reader frames plain.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cards/chip_bytes.h"
#include "core/commands.h"

class CKDCtrl;

// Whether the next reader frame travels encrypted: *encrypted under triple DES. Asks the
// printer once (see KD_CheckEncryption). Returns the status; nonzero: send nothing.
int KD_ReaderFrameEncrypted(CKDCtrl& ctrl, bool* encrypted);

// The payload to put into the printer command: the frame itself, or its nibble text.
// Returns the status; nonzero: send nothing (never the clear frame instead).
int KD_ReaderFrameEncrypt(CKDCtrl& ctrl, bool encrypted, const ChipBytes& frame, ChipBytes* payload);

// The reader's bytes of an answer: as received, or decrypted from nibble text.
int KD_ReaderFrameDecrypt(CKDCtrl& ctrl, bool encrypted, const uint8_t* data, size_t length,
                          ChipBytes* clear);

// Builds printer command `id` (first parameter p1) around the payload into `command`; an
// encrypted older-form command is marked with "?" in place of its "&". Returns the length
// (0 when the generation has no such command).
int KD_ReaderFrameCommand(CKDCtrl& ctrl, KD_Cmd id, int p1, bool encrypted, const ChipBytes& payload,
                          ChipBytes* command);
