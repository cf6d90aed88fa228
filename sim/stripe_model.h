// The simulated printer's magnetic-stripe encoder and the stripe of the card in the printer.
//
// Loading (command 99) puts an area's data into the encoder; writing (command 100/101) moves
// the loaded areas of its mask onto the card; reading (102/103) answers the card's areas, each
// behind its start byte 11h..14h, in the printer's encryption mode (sim/security_model.h).
// Selectors: newer form mask bits (1, 2, 4, 8; 10h, 20h, 40h raw bytes of tracks 1-3, shown
// as nibble characters when read; 0 empties the encoder); older form area numbers 1-4 ("&B 4"
// is JIS-II), 8 JIS-II and 10h/20h/40h raw. The stripe belongs to the card: a new card (after
// an eject or a restart) has a blank stripe.
//
// Newer form                          older form
//   &MEC c     coercivity              "&C c"
//   &MST s d   load                    "&B s " d, "?B s " d (enciphered)
//   &MWT m     write; answer {m, 0, error rate (2 bytes)}   "&E m", "&EX m o"
//   &MRT m     read the areas of m     "&L n" area n, "&L*" tracks 1-3 ("?L ..." alike)
//   &MRJ t / &MWJ t  jitter block      "@ t" / "# t"
//   !RIM       ready for stripe input
// Without a card: writes 24, reads 37. A blank stripe reads 37.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "sim/sim_cipher.h"
#include "sim/sim_command.h"

namespace orvpw::sim {

struct Command;
struct PrinterState;
struct Reply;

inline constexpr int kSimErrorEncoder = 24;
inline constexpr int kSimErrorNoStripeData = 37;

struct StripeArea {
    Bytes data;
    bool written = false;
    bool raw = false;  // raw bytes (tracks 1-3 only)
};

struct StripeState {
    int coercivity = 2;                   // of the last coercivity command
    std::array<StripeArea, 4> loaded;     // the encoder: tracks 1, 2, 3, JIS-II
    std::array<StripeArea, 4> card;       // the stripe of the card in the printer
    int card_coercivity = 0;              // coercivity the card was written with
    int last_write_mask = -1;
    int last_write_option = -1;
    int writes = 0;
    int reads = 0;
    int ready_requests = 0;               // !RIM

    // Knobs.
    bool blank = false;                   // the card's stripe reads as blank (37)
    int refuse_with = 0;                  // every stripe command refused with this number
    size_t jitter_bytes = 1024;           // size of a jitter block
    bool jitter_zero = false;             // the block starts with four zero bytes

    // Which card the stripe belongs to (ejects and restarts seen).
    int card_ejects = 0;
    uint32_t card_restarts = 0;
};

// The text of a written area as a test reads it.
std::string StripeText(const PrinterState& state, int area_index);

// The commands this model answers (see above).
const SimCommandTable& StripeCommands();

}  // namespace orvpw::sim
