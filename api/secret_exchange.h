// Exchanges whose command or answer carries a secret (a password, a key, track data, a
// reader frame): the command is built into a buffer that is wiped afterwards, the exchange
// runs under a log secret scope (its hex dumps show lengths only, no raw dump file sees it),
// and the caller wipes the answer once it has taken what it needs.
#pragma once
#include <cstdint>

#include "core/commands.h"
#include "api/crypto/secret_bytes.h"

class CKDCtrl;

struct KD_SecretCommand {
    KD_Cmd id{};
    int p1 = 0;
    int p2 = 0;
    const uint8_t* data = nullptr;
    int dataLength = 0;
    // Older form: '?' in place of the '&' that follows ESC, telling the printer that the
    // data is enciphered.
    bool questionMark = false;
};

// Builds the command in the printer's generation into `built` (sized for it); an older-form
// command asked for the mark takes '?' in place of its '&'. Returns the length (0 when the
// generation has no such command).
int KD_MakeSecretCommand(CKDCtrl& ctrl, const KD_SecretCommand& command, orvpw::api::crypto::SecretBytes* built);

// Builds the command in the printer's generation and exchanges it (answer type 0).
int KD_ExchangeSecret(CKDCtrl& ctrl, const KD_SecretCommand& command, int timeoutUs, int flag);

// Older-form command outside the command table: ESC, text, data bytes, CR.
int KD_ExchangeSecretText(CKDCtrl& ctrl, const char* text, const uint8_t* data, int dataLength,
                          int timeoutUs, int flag);

// Clears the data of the last answer in the controller (its count stays).
void KD_WipeAnswer(CKDCtrl& ctrl);
