// The card side of the ISO/IEC 7816-3 T=1 block protocol, for the simulated reader in EMV
// mode 1 where the host runs T=1 itself and the reader only carries the blocks. Complete
// APDUs go to an ApduCard; its answers come back as (chained) I-blocks.
//
// Knobs make the card misbehave for the host's recovery rules: corrupted or lost blocks,
// waiting-time extensions, a card that stops answering, chained answers, wrong block
// numbers, IFS requests of the card and odd IFS responses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/apdu_card.h"

namespace orvpw::sim {

struct T1CardKnobs {
    int corrupt_blocks = 0;      // the next N blocks the card sends carry a wrong LRC
    int lose_blocks = 0;         // the next N replies are lost (the reader reports a mute card)
    int wtx_requests = 0;        // S(WTX request)s before each answer
    uint8_t wtx_multiplier = 1;
    bool mute = false;           // the card stops answering altogether
    size_t chain_size = 0;       // the answer goes out in I-blocks of this size (0: the host's IFSD)
    int wrong_sequence = 0;      // the next N I-blocks carry the wrong N(S)
    int ifs_request = -1;        // before its next answer the card asks for this IFSC once
    int ifs_response = -1;       // S(IFS response) value to the host's request (-1: echo it)
};

class T1Card {
public:
    // A power-up: block numbers 0, the host's IFSD back to 32, nothing waiting.
    void Reset(uint8_t card_ifs);

    // One block from the host; returns the card's block, or nothing when the reply is lost.
    std::vector<uint8_t> Receive(const std::vector<uint8_t>& block, ApduCard& card);

    T1CardKnobs knobs;

    // What the host did, for tests.
    uint8_t host_ifsd = 32;        // from its S(IFS request)
    uint32_t blocks_received = 0;
    uint32_t apdus = 0;
    uint32_t wtx_answered = 0;
    uint32_t repeats_sent = 0;     // blocks sent again on the host's request
    std::vector<uint8_t> last_apdu;

private:
    std::vector<uint8_t> Emit(std::vector<uint8_t> block);
    std::vector<uint8_t> NextOfAnswer();
    std::vector<uint8_t> Repeat();

    uint8_t card_ifs_ = 254;
    uint8_t card_sequence_ = 0;     // N(S) of the card's next I-block
    uint8_t host_sequence_ = 0;     // N(S) expected in the host's next I-block
    std::vector<uint8_t> chain_in_;
    std::vector<uint8_t> answer_;   // the answer still to send
    size_t answer_sent_ = 0;
    bool answering_ = false;        // an answer is under way (WTX, IFS, chain)
    int wtx_left_ = 0;
    bool ifs_request_out_ = false;
    std::vector<uint8_t> last_sent_;
};

// A block as the card sends it: NAD 0, PCB, LEN, INF, LRC.
std::vector<uint8_t> T1Block(uint8_t pcb, const std::vector<uint8_t>& inf = {});

}  // namespace orvpw::sim
