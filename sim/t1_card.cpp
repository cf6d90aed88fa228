/*
 * Plays the card in a T=1 block exchange. Receive checks each host block's framing and LRC and
 * collects chained I-blocks until one arrives without the more bit. It then hands the whole APDU
 * to the ApduCard and sends the answer through NextOfAnswer. NextOfAnswer may first put out an
 * S(IFS request) and S(WTX request)s, then cuts the answer into I-blocks. Every outgoing block
 * passes through Emit, which stores it for Repeat and then applies the knobs that renumber,
 * corrupt or drop it. The two sequence bits and the answer position carry the exchange from one
 * Receive call to the next, and Reset sets them back to their start values.
 */
#include "sim/t1_card.h"

#include <algorithm>

namespace orvpw::sim {

namespace {

// PCB values: kMore is the I-block chaining bit and kRBlock marks an R-block. The two error codes
// go in an R-block's low bits, and the last four are the IFS and WTX S-blocks.
constexpr uint8_t kMore = 0x20;
constexpr uint8_t kRBlock = 0x80;
constexpr uint8_t kErrorEdc = 0x01;
constexpr uint8_t kErrorOther = 0x02;
constexpr uint8_t kIfsRequest = 0xC1;
constexpr uint8_t kIfsResponse = 0xE1;
constexpr uint8_t kWtxRequest = 0xC3;
constexpr uint8_t kWtxResponse = 0xE3;

// XOR of the first count bytes; callers pass size-1 when the last byte is the LRC itself.
uint8_t Lrc(const std::vector<uint8_t>& bytes, size_t count) {
    uint8_t lrc = 0;
    for (size_t i = 0; i < count; ++i) lrc ^= bytes[i];
    return lrc;
}

// Bit 7 clear means an I-block, and bits 7..6 equal to 10 mean an R-block; Receive treats every
// other PCB as an S-block.
bool IsIBlock(uint8_t pcb) { return (pcb & 0x80) == 0; }
bool IsRBlock(uint8_t pcb) { return (pcb & 0xC0) == 0x80; }

}  // namespace

// block[0] stays 0 from value initialisation and is the NAD. Example: pcb 0x00 with INF
// {0x90,0x00} gives 00 00 02 90 00 and then LRC 0x92.
std::vector<uint8_t> T1Block(uint8_t pcb, const std::vector<uint8_t>& inf) {
    std::vector<uint8_t> block(inf.size() + 3);
    block[1] = pcb;
    block[2] = static_cast<uint8_t>(inf.size());
    std::copy(inf.begin(), inf.end(), block.begin() + 3);
    block.push_back(Lrc(block, block.size()));
    return block;
}

void T1Card::Reset(uint8_t card_ifs) {
    // A zero IFSC falls back to 32.
    card_ifs_ = card_ifs == 0 ? 32 : card_ifs;
    card_sequence_ = 0;
    host_sequence_ = 0;
    host_ifsd = 32;
    chain_in_.clear();
    answer_.clear();
    answer_sent_ = 0;
    answering_ = false;
    wtx_left_ = 0;
    ifs_request_out_ = false;
    last_sent_.clear();
}

std::vector<uint8_t> T1Card::Emit(std::vector<uint8_t> block) {
    // Stored before the knobs touch the block, so Repeat resends the unspoiled form, although Emit
    // may spoil it again while knobs remain.
    last_sent_ = block;
    if (IsIBlock(block[1]) && knobs.wrong_sequence > 0) {
        --knobs.wrong_sequence;
        // Toggling 0x40 flips N(S). The LRC is recomputed, so only the number is wrong, unlike
        // corrupt_blocks, which leaves a bad LRC.
        block[1] ^= 0x40;
        block.back() = Lrc(block, block.size() - 1);
    }
    if (knobs.corrupt_blocks > 0) {
        --knobs.corrupt_blocks;
        block.back() ^= 0x5A;
    }
    if (knobs.lose_blocks > 0) {
        --knobs.lose_blocks;
        // The empty vector is how the caller sees a lost reply.
        return {};
    }
    return block;
}

std::vector<uint8_t> T1Card::Repeat() {
    ++repeats_sent;
    // When nothing has been sent yet, an R-block with the expected host N(S) and the other-error
    // code goes out instead.
    if (last_sent_.empty())
        return Emit(T1Block(static_cast<uint8_t>(kRBlock | host_sequence_ << 4 | kErrorOther)));
    return Emit(last_sent_);
}

std::vector<uint8_t> T1Card::NextOfAnswer() {
    // Only before the first chunk of an answer, and only once per knob setting, because the knob
    // is set back to -1.
    if (knobs.ifs_request >= 0 && answer_sent_ == 0 && !ifs_request_out_) {
        const uint8_t value = static_cast<uint8_t>(knobs.ifs_request);
        knobs.ifs_request = -1;
        ifs_request_out_ = true;
        return Emit(T1Block(kIfsRequest, {value}));
    }
    // Each WTX request goes out alone; every S(WTX response) brings the next call here until
    // wtx_left_ reaches zero.
    if (wtx_left_ > 0) {
        --wtx_left_;
        return Emit(T1Block(kWtxRequest, {knobs.wtx_multiplier}));
    }
    // Chunk size is chain_size if set, else the host's IFSD, clamped to 1..254. Example: a 70-byte
    // answer with IFSD 32 goes out as 32 and 32 bytes with the more bit, then 6 bytes without it.
    const size_t limit = std::clamp<size_t>(knobs.chain_size ? knobs.chain_size : host_ifsd, 1, 254);
    const size_t rest = answer_.size() - answer_sent_;
    const size_t count = std::min(rest, limit);
    const bool more = rest > count;
    const auto from = answer_.begin() + static_cast<std::ptrdiff_t>(answer_sent_);
    std::vector<uint8_t> inf(from, from + static_cast<std::ptrdiff_t>(count));
    answer_sent_ += count;
    const uint8_t pcb = static_cast<uint8_t>(card_sequence_ << 6 | (more ? kMore : 0));
    // After the toggle, card_sequence_ holds the N(R) the host must send in an R-block to get the
    // next chunk.
    card_sequence_ ^= 1;
    if (!more) answering_ = false;
    return Emit(T1Block(pcb, inf));
}

std::vector<uint8_t> T1Card::Receive(const std::vector<uint8_t>& block, ApduCard& card) {
    ++blocks_received;
    if (knobs.mute) return {};
    const uint8_t askAgain = static_cast<uint8_t>(kRBlock | host_sequence_ << 4);
    // Needs NAD, PCB, LEN and LRC, a size matching LEN, NAD 0 and a matching LRC; any failure gets
    // an R-block with the EDC error code.
    if (block.size() < 4 || block.size() != block[2] + 4u || block[0] != 0 ||
        Lrc(block, block.size() - 1) != block.back())
        return Emit(T1Block(askAgain | kErrorEdc));
    const uint8_t pcb = block[1];
    const uint8_t length = block[2];
    const std::vector<uint8_t> inf(block.begin() + 3, block.end() - 1);

    if (IsIBlock(pcb)) {
        // A block taken already: the host did not get our reply, so it goes out again.
        if (((pcb >> 6) & 1) != host_sequence_) return Repeat();
        // Refused without toggling host_sequence_, so the host may send the block again in smaller
        // form.
        if (length > card_ifs_) return Emit(T1Block(askAgain | kErrorOther));
        // Toggled before the acknowledgement, so the R-block for a chained I-block names the next
        // N(S) the card expects.
        host_sequence_ ^= 1;
        chain_in_.insert(chain_in_.end(), inf.begin(), inf.end());
        if (pcb & kMore) return Emit(T1Block(static_cast<uint8_t>(kRBlock | host_sequence_ << 4)));
        last_apdu = chain_in_;
        ++apdus;
        answer_ = card.Process(chain_in_);
        chain_in_.clear();
        answer_sent_ = 0;
        answering_ = true;
        // The WTX count is taken afresh for each APDU.
        wtx_left_ = knobs.wtx_requests;
        return NextOfAnswer();
    }
    if (IsRBlock(pcb)) {
        // N(R) of the R-block; an error-free R-block naming card_sequence_ asks for the next
        // chunk.
        const uint8_t nr = (pcb >> 4) & 1;
        // The host acknowledges our chained block and asks for the next one.
        if (answering_ && answer_sent_ > 0 && nr == card_sequence_ && (pcb & 0x0F) == 0) return NextOfAnswer();
        // The host refused our IFS request: answer with the old IFS.
        if (ifs_request_out_) {
            // Cleared so the next call to NextOfAnswer does not send the IFS request again.
            ifs_request_out_ = false;
            return NextOfAnswer();
        }
        // Any other R-block gets the last block again, for example one with error bits set or one
        // arriving when no chained answer is under way; each is counted in repeats_sent.
        return Repeat();
    }
    switch (pcb) {
    case kIfsRequest:
        if (length != 1) break;
        // Applies to later answer chunks; a value of 0 is kept, and the clamp in NextOfAnswer
        // turns it into chunks of 1 byte.
        host_ifsd = inf[0];
        return Emit(T1Block(kIfsResponse, {static_cast<uint8_t>(knobs.ifs_response >= 0 ? knobs.ifs_response
                                                                                        : inf[0])}));
    case kWtxResponse:
        // A WTX response with no answer under way, or with the wrong length, falls through to the
        // error R-block.
        if (!answering_ || length != 1) break;
        ++wtx_answered;
        return NextOfAnswer();
    case kIfsResponse:
        if (!ifs_request_out_) break;
        ifs_request_out_ = false;
        return NextOfAnswer();
    default:
        break;
    }
    // Malformed S-blocks, unexpected responses and unknown PCBs all get an R-block with the
    // other-error code.
    return Emit(T1Block(askAgain | kErrorOther));
}

}  // namespace orvpw::sim
