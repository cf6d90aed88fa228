// The simulated printer's contactless side: its RF modules and the card in their field.
//
// Older RF module (printer command 121 with device byte 1, or the older "&RF " command):
// module packets STX LEN CMD data BCC ETX, answered STX LEN STATUS data BCC ETX. Newer
// printers (&RSC) take the module framing off and report STATUS in the status word
// (1 -> 8051h, ..., 80h -> 8058h, FFh -> 8059h). The newer module (device byte 5, or an
// older "&RF " whose second byte is a message type) speaks CCID messages in STX ... ETX BCC.
// The newer printers' own reader commands (&RMV, &RMP, &RCC, &RPO, &RSA, &RMK, &RMR, &RMW,
// &RMI, &RMD, &RPF) run the card directly.
//
// The card: type A (MIFARE Classic 1K memory and/or ISO/IEC 14443-4 by its SAK) or type B
// (ISO/IEC 14443-4), in the field while a card is in the printer. Its 14443-4 side follows
// the card rules of the block protocol and answers APDUs from an ApduCard file system.
//
// Knobs (RfFaults) make the card misbehave on the air; the module then reports what a real
// one would: a block that fails its CRC gives STATUS 01h, a block that never comes 04h.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/apdu_card.h"
#include "sim/command_parser.h"
#include "sim/sim_command.h"

namespace orvpw::sim {

struct PrinterState;
struct Reply;

enum class RfCardKind { none, type_a, type_b };

// Misbehaviour of the card, each counted down as it happens.
struct RfFaults {
    int corrupt_answers = 0;     // the card's next blocks fail their CRC (module STATUS 01h)
    int lose_answers = 0;        // the card's next blocks never arrive (STATUS 04h)
    int lose_commands = 0;       // the reader's next blocks never reach the card (STATUS 04h)
    bool stop_answering = false; // every block from now on: STATUS 04h
    int wtx_requests = 0;        // S(WTX) requests before each APDU's answer
    uint8_t wtxm = 0x01;         // the WTXM the card asks for
    int wrong_block_number = 0;  // the card's next blocks carry the other block number
    int nak_commands = 0;        // the card answers its next I-blocks with R(NAK)
    bool deselect = false;       // the card answers the next APDU with S(DESELECT)
    bool unknown_block = false;  // the card answers the next APDU with PCB 00h
    bool endless_chain = false;  // the card never ends its answer chain
    int chain_size = 0;          // INF bytes per answer block (0: the reader's FSD allows)
};

struct RfCard {
    RfCardKind kind = RfCardKind::type_a;
    // Type A: ATQA as the module reports it (most significant byte first), UID and SAK
    // (08h MIFARE Classic, 20h ISO/IEC 14443-4, 28h both).
    std::array<uint8_t, 2> atqa = {0x00, 0x04};
    std::vector<uint8_t> uid = {0x04, 0xA1, 0xB2, 0xC3};
    uint8_t sak = 0x28;
    bool cascade_tag_in_answer = false;  // the request-A answer holds 88h before the UID
    std::vector<uint8_t> ats = {0x05, 0x78, 0x80, 0x70, 0x02};  // FSC 256, FWI 7, CID
    // Type B: ATQB (50h, PUPI, application data, protocol info) and the ATTRIB answer byte.
    std::vector<uint8_t> atqb = {0x50, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x00, 0x80, 0x81, 0x71};
    uint8_t attrib_answer = 0x10;
    // MIFARE Classic 1K: 64 blocks; sector trailers key A | access bits | key B.
    std::array<std::array<uint8_t, 16>, 64> blocks{};
    ApduCard apdu;

    RfCard();  // factory keys FFh x 6, a text in block 1, value 100 in block 5
};

struct RfModuleState {
    RfCard card;
    RfFaults faults;
    std::string module_version = "RFM-SIM 1.00";
    std::string newer_module_version = "RFM-SIM 2.00";
    std::string printer_rf_version = "RF 3.10";
    bool field_on = false;

    // The card's protocol state.
    bool active = false;                   // after RATS / ATTRIB, or a newer-module power-on
    bool deselected = false;
    int block_number = 1;                  // the card's current block number
    std::vector<uint8_t> last_block;       // for retransmission
    std::vector<uint8_t> command;          // an APDU the reader is still chaining in
    std::vector<uint8_t> response;         // the answer being chained out
    size_t response_sent = 0;
    bool answering = false;                // more of `response` is to be sent
    int wtx_left = 0;                      // S(WTX) requests before the answer starts
    int fsd = 256;                         // the reader's frame size (from RATS / ATTRIB)
    uint8_t cid = 0;
    bool uses_cid = false;

    // MIFARE.
    int loaded_key_type = 0;               // 'A' / 'B', 0 none
    int loaded_key_block = -1;             // the block the older module loaded the key for
    std::array<uint8_t, 6> loaded_key{};
    int authenticated_sector = -1;
    std::array<uint8_t, 16> value_buffer{};

    // What the host did, for tests.
    int rats = 0, attribs = 0, authentications = 0, card_moves = 0;
    std::vector<uint8_t> last_attrib;
    std::vector<std::vector<uint8_t>> apdus;   // APDUs the card answered
    std::vector<std::vector<uint8_t>> blocks_received;  // 14443-4 blocks from the reader
    uint8_t last_sequence = 0;             // bSeq of the last newer-module message
};

// A MIFARE value block holding `value` (stored with address byte `address`).
std::array<uint8_t, 16> MifareValueBlock(int32_t value, uint8_t address);

// The commands this model answers (see above).
const SimCommandTable& RfCommands();

}  // namespace orvpw::sim
