// The printer's contact-card side: a card (or SAM) behind each of the nine sockets, the
// reader behind each board (GemCore Serial hex text or POS Pro CCID messages), the printer's
// own SAM socket that takes APDUs as they are, and the newer-firmware commands in which the
// printer runs the reader itself.
//
//   newer   older     what it does
//   &GBT    "U"       board type character ('0' both GemCore Serial, '1' IC board POS Pro,
//                     '2' SAM board POS Pro, '3' both POS Pro)
//   &CSI    "CSI"     SIM check (older: decimal text)
//   &CSA    "CSA"     SAM check byte
//   &IMC    "MS"      contacts on
//   &ISC    "&IC "    a reader frame for the IC board (sockets 0, 1)
//   &SAM    "&SAM "   a reader frame for the SAM board (sockets 2 to 5, 7, 8)
//   &PS1    "&PSAM "  an APDU for socket 6; answer 02 n data(n) SW1 SW2 check
//   &PS2    "&psam "  the same for socket 7 when the SAM board is POS Pro
//   &ICS/&IPO/&IPF/&ISA   newer firmware: select, power on (ATR), power off, APDU; errors
//                     come back as status words 80xxh with the library's reader status
// The EMV-mode escape (CCID 6Bh with 1Fh and the mode byte) is taken on &ISC by either
// reader kind; in mode 1 the card station's exchange frames carry T=1 blocks to the card.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/apdu_card.h"
#include "sim/command_parser.h"
#include "sim/memory_card_model.h"
#include "sim/t1_card.h"
#include "sim/sim_command.h"

namespace orvpw::sim {

struct PrinterState;
struct Reply;

struct ContactSocket {
    bool card_present = true;
    bool powered = false;
    std::vector<uint8_t> atr;
    ApduCard card;
    T1Card t1;  // the card's side of T=1 when the host runs it (EMV mode 1)
    // A memory card in place of the processor card: it answers the POS Pro reader's line
    // escapes and, once a card type is defined, the GemCore Serial reader's memory commands.
    std::optional<MemoryCard> memory;
    uint8_t memory_type_byte = 0;  // card-type byte of the last define-card-type frame
};

struct ContactReaderState {
    ContactReaderState();

    uint8_t board_type = '0';
    bool board_type_known = true;   // false: the printer refuses the board-type command
    uint8_t sim_check = 1;
    uint8_t sam_check = 0x01;
    std::array<ContactSocket, 9> sockets;
    uint8_t emv_mode = 0;           // mode byte of the last EMV escape
    int contact_on = 0;             // contacts pressed
    uint8_t gemcore_slot[2] = {0, 0};  // last GemCore slot select of the IC and SAM board
    std::vector<uint8_t> extension_tail;  // bytes of a long APDU sent ahead of its head
    std::vector<uint8_t> answer_rest;     // the rest of a long GemCore answer
    std::vector<uint8_t> last_parameters; // T=1 parameters of the last set-parameters message
    std::vector<std::vector<uint8_t>> frames;  // every reader frame (or pass-through APDU), decoded

    // Knobs.
    int refuse_frames = 0;   // the next N reader frames are refused (GemCore status 01, POS Pro 03 15 00)
    int cut_answers = 0;     // the next N reader answers lose their last bytes (a broken frame)
};

// The default cards: socket 0 a T=1 card (TA3 FEh), the others T=0 SAMs, all with the
// default file system.
std::vector<uint8_t> DefaultT1Atr(uint8_t ifsc = 0xFE);
std::vector<uint8_t> DefaultSamAtr(int socket);

// The commands this model answers (the table above). Under the printer's triple-DES mode the
// frame commands take their payload as nibble text and answer the same way ("?IC ",
// "?SAM ", "?PSAM ", "?psam " in the older form); the printer's own SAM answers in clear in
// the older form, whose layout cannot carry it.
const SimCommandTable& ContactReaderCommands();

}  // namespace orvpw::sim
