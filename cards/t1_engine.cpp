#include "cards/t1_engine.h"

#include <algorithm>

#include "core/status_codes.h"
#include "diag/log.h"

namespace orvpw::cards::t1 {

namespace {

bool IsRBlock(uint8_t pcb) { return (pcb & 0xC0) == 0x80; }
bool IsSBlock(uint8_t pcb) { return (pcb & 0xC0) == 0xC0; }

// N(R) of an R-block that asks for (or acknowledges up to) the card's next I-block.
uint8_t NextCardSequence(const Sequence& sequence) {
    return (sequence.cardSequence & kSequenceBit) ? kRSequenceBit : 0;
}

constexpr uint8_t kIfsMinimum = 0x10;
constexpr uint8_t kIfsMaximum = 0xFE;
constexpr uint8_t kNoLength = 0xFF;  // LEN FFh is reserved

}  // namespace

uint8_t BlockLrc(const uint8_t* bytes, size_t count) {
    uint8_t lrc = 0;
    for (size_t i = 0; i < count; ++i) lrc ^= bytes[i];
    return lrc;
}

int CheckBlock(const uint8_t* block, size_t length) {
    if (block == nullptr || length < 4) return kBlockShort;
    const size_t blockLength = static_cast<size_t>(block[2]) + 4;
    if (length < blockLength) return kBlockShort;
    return BlockLrc(block, blockLength - 1) == block[blockLength - 1] ? kBlockGood : kBlockBadLrc;
}

ChipBytes MakeBlock(uint8_t pcb, const uint8_t* inf, size_t length) {
    ChipBytes block;
    block.reserve(length + 4);
    block.push_back(kNad);
    block.push_back(pcb);
    block.push_back(static_cast<uint8_t>(length));
    if (length > 0) block.insert(block.end(), inf, inf + length);
    block.push_back(BlockLrc(block.data(), block.size()));
    return block;
}

// What one reply calls for.
enum class T1Engine::Verdict {
    invalid,             // answer with an R-block carrying `code`
    resendIBlock,        // the card asks for our I-block again
    chunkAcknowledged,   // the card acknowledged our chained I-block; `value` is its N(R)
    answerIfsRequest,    // `value` is the card's new IFS
    answerWtxRequest,    // `value` is the multiplier to echo
    cardIBlock,          // an I-block of the answer
    endWithoutRBlock,    // the card answers inside our chain with no attempt to spare
};

struct T1Engine::Judgement {
    Verdict verdict;
    uint8_t code = 0;
    uint8_t value = 0;
    bool restoresAttempts = false;
};

T1Engine::T1Engine(BlockExchange exchange) : exchange_(std::move(exchange)) {}
T1Engine::T1Engine(BlockExchange exchange, Limits limits)
    : exchange_(std::move(exchange)), limits_(limits) {}

void T1Engine::Reset(uint8_t ifscFromAtr) {
    sequence_ = Sequence{};
    sequence_.ifsc = ifscFromAtr;
    phase_ = Phase::idle;
}

size_t T1Engine::ChunkLimit() const {
    // Without TA3 the card's IFS is the default (an IFSC of 0 would chain empty blocks).
    const size_t ifsc = sequence_.ifsc == 0 ? kDefaultIfsc : sequence_.ifsc;
    return std::max<size_t>(1, std::min(ifsc, limits_.maxInformationField));
}

int T1Engine::Send(const ChipBytes& block, ChipBytes* reply) {
    reply->clear();
    ++blocksSent_;
    lastExchangeStatus_ = exchange_ ? exchange_(block.data(), block.size(), reply)
                                    : ERR_KD_COMMAND_ERROR;
    return lastExchangeStatus_;
}

int T1Engine::Fail(const char* why, ChipBytes* answer) {
    answer->clear();
    phase_ = Phase::dead;
    KD_Log1("KD_IC_T1Exchange - %s, blocks = %d, last status = %d", why, blocksSent_,
            lastExchangeStatus_);
    return lastExchangeStatus_ != 0 ? lastExchangeStatus_ : kProtocolFailure;
}

T1Engine::Judgement T1Engine::Judge(const ChipBytes& reply, int attemptsLeft) const {
    // Rule 7.1: a block that fails the check (wrong LRC, empty, cut) is answered with an
    // R-block asking for the expected block again, error "EDC".
    if (CheckBlock(reply.data(), reply.size()) != kBlockGood) return {Verdict::invalid, kRErrorEdc};
    const uint8_t nad = reply[0];
    const uint8_t pcb = reply[1];
    const uint8_t length = reply[2];
    const uint8_t* inf = reply.data() + 3;
    // Rule 7.1, "other error": a block we cannot take.
    if (nad != kNad || length == kNoLength || length > sequence_.ifsd)
        return {Verdict::invalid, kRErrorOther};

    const uint8_t ourSequence = (sequence_.iBlockPcb & kSequenceBit) ? 1 : 0;
    const bool chaining = (sequence_.iBlockPcb & kMoreBit) != 0;
    if (IsRBlock(pcb)) {
        if (length != 0 || (pcb & 0x20)) return {Verdict::invalid, kRErrorOther};
        const uint8_t cardNr = (pcb & kRSequenceBit) ? 1 : 0;
        const uint8_t error = pcb & kRErrorBits;
        if (error != 0) {
            if ((error != kRErrorEdc && error != kRErrorOther) || cardNr != ourSequence)
                return {Verdict::invalid, kRErrorOther};
            // Rule 7.1 on the card's side: it received our block in error; send it again.
            return {Verdict::resendIBlock};
        }
        if (cardNr != ourSequence) {
            // Rule 5: in our chain, R(N(R)) acknowledges the block and asks for the next.
            if (chaining) return {Verdict::chunkAcknowledged, 0, cardNr};
            // An acknowledgement with nothing chained: ask again, with fresh attempts.
            Judgement judgement{Verdict::invalid, kRErrorEdc};
            judgement.restoresAttempts = true;
            return judgement;
        }
        // Rule 7.1 on the card's side: R(N(R) = our N(S)) asks for our I-block again.
        return {Verdict::resendIBlock};
    }
    if (IsSBlock(pcb)) {
        // Rule 4: the card announces a new IFSC; we confirm it with S(IFS response).
        if (pcb == kSIfsRequest) {
            if (length == 1 && inf[0] >= kIfsMinimum && inf[0] <= kIfsMaximum)
                return {Verdict::answerIfsRequest, 0, inf[0]};
            return {Verdict::invalid, kRErrorOther};
        }
        // Rule 3: the card needs more time; we grant it with S(WTX response).
        if (pcb == kSWtxRequest) {
            if (length == 1) return {Verdict::answerWtxRequest, 0, inf[0]};
            return {Verdict::invalid, kRErrorOther};
        }
        return {Verdict::invalid, kRErrorOther};
    }
    // Rule 2: the card's I-block must carry the N(S) we expect.
    if ((pcb & kSequenceBit) != (sequence_.cardSequence & kSequenceBit))
        return {Verdict::invalid, kRErrorOther};
    // Rule 5: an I-block before our chain is complete is a protocol error.
    if (chaining) {
        if (attemptsLeft <= 1) return {Verdict::endWithoutRBlock};
        return {Verdict::invalid, kRErrorOther};
    }
    return {Verdict::cardIBlock};
}

int T1Engine::Transmit(const uint8_t* apdu, size_t length, ChipBytes* answer) {
    answer->clear();
    blocksSent_ = 0;
    lastExchangeStatus_ = 0;
    if (phase_ == Phase::dead) {
        KD_Log1("KD_IC_T1Exchange - the card needs a new power-up after a protocol failure");
        return kProtocolFailure;
    }
    if (apdu == nullptr && length > 0) return ERR_KD_PARAMETER_ERROR;

    size_t offset = 0;
    size_t chunk = 0;
    int attempts = 0;
    int withoutProgress = 0;
    ChipBytes iBlock;
    ChipBytes next;
    ChipBytes reply;

    // Step 1: the next piece of the APDU, with M set while more follows.
    auto startChunk = [&] {
        sequence_.rBlockPcb &= static_cast<uint8_t>(~kRErrorBits);
        attempts = limits_.attempts;
        const size_t remaining = length - offset;
        const size_t limit = ChunkLimit();
        if (remaining > limit) {
            sequence_.iBlockPcb |= kMoreBit;
            chunk = limit;
        } else {
            sequence_.iBlockPcb &= static_cast<uint8_t>(~kMoreBit);
            chunk = remaining;
        }
        iBlock = MakeBlock(sequence_.iBlockPcb, apdu + offset, chunk);
        next = iBlock;
        phase_ = Phase::sending;
    };
    // A reply that only restores the attempts is not progress; a card may not do it for ever.
    auto stalled = [&] { return ++withoutProgress > limits_.maxWithoutProgress; };

    startChunk();
    for (;;) {
        Send(next, &reply);
        // Rule 7.4: the attempts are used up; the exchange has failed.
        if (attempts <= 0) return Fail("attempts exhausted", answer);
        --attempts;
        const Judgement judgement = Judge(reply, attempts);
        switch (judgement.verdict) {
        case Verdict::resendIBlock:
            if (attempts <= 0) return Fail("attempts exhausted", answer);
            next = iBlock;
            continue;
        case Verdict::chunkAcknowledged:
            sequence_.iBlockPcb = static_cast<uint8_t>((sequence_.iBlockPcb & ~kSequenceBit) |
                                                       (judgement.value ? kSequenceBit : 0));
            offset += chunk;
            withoutProgress = 0;
            startChunk();
            continue;
        case Verdict::answerIfsRequest:
            sequence_.ifsc = judgement.value;
            sequence_.sBlockPcb = kSIfsResponse;
            phase_ = Phase::receiving;
            next = MakeBlock(kSIfsResponse, &judgement.value, 1);
            continue;
        case Verdict::answerWtxRequest:
            if (stalled()) return Fail("too many waiting time extensions", answer);
            attempts = limits_.attempts;
            sequence_.sBlockPcb = kSWtxResponse;
            phase_ = Phase::receiving;
            next = MakeBlock(kSWtxResponse, &judgement.value, 1);
            continue;
        case Verdict::endWithoutRBlock:
            return Fail("the card answered inside our chain", answer);
        case Verdict::cardIBlock: {
            // Rule 2: the card's I-block acknowledges our last one when its chain ends.
            const bool more = (reply[1] & kMoreBit) != 0;
            const size_t infLength = reply[2];
            sequence_.cardSequence ^= kSequenceBit;
            if (!more) sequence_.iBlockPcb ^= kSequenceBit;
            if (answer->size() + infLength > limits_.maxAnswer) {
                Fail("answer above the buffer size", answer);
                return ERR_KD_BUFFER;
            }
            answer->insert(answer->end(), reply.begin() + 3, reply.begin() + 3 + infLength);
            if (!more) {
                phase_ = Phase::idle;
                return ERR_KD_OK;
            }
            // Rule 5: acknowledge the card's chained block with R(N(R)).
            phase_ = Phase::receiving;
            if (infLength > 0) {
                withoutProgress = 0;
            } else if (stalled()) {
                return Fail("the card chains empty blocks", answer);
            }
            attempts = limits_.attempts;
            sequence_.rBlockPcb = static_cast<uint8_t>(kRBlock | NextCardSequence(sequence_));
            next = MakeBlock(sequence_.rBlockPcb, nullptr, 0);
            continue;
        }
        case Verdict::invalid:
            if (judgement.restoresAttempts) {
                if (stalled()) return Fail("the card acknowledges outside a chain", answer);
                attempts = limits_.attempts;
            }
            break;
        }
        // Rules 7.1 and 7.2: an R-block asks for the expected block again, with the error.
        if (attempts <= 0) return Fail("attempts exhausted", answer);
        sequence_.rBlockPcb = static_cast<uint8_t>(kRBlock | NextCardSequence(sequence_) | judgement.code);
        next = MakeBlock(sequence_.rBlockPcb, nullptr, 0);
        sequence_.rBlockPcb &= static_cast<uint8_t>(~kRErrorBits);
    }
}

int T1Engine::NegotiateIfsd() {
    blocksSent_ = 0;
    lastExchangeStatus_ = 0;
    const uint8_t ifsd = kHostIfsd;
    const ChipBytes request = MakeBlock(kSIfsRequest, &ifsd, 1);
    sequence_.sBlockPcb = kSIfsRequest;
    int result = kIfsNegotiationFailed;
    ChipBytes reply;
    // Rule 4 (our side), and rule 7.3: an S(... request) that fails is sent again.
    for (int attempt = 0; attempt < limits_.attempts; ++attempt) {
        Send(request, &reply);
        const int check = CheckBlock(reply.data(), reply.size());
        KD_Log2("RCV_SBLCK: %02x", check);
        if (check == kBlockGood && reply[0] == kNad && reply[1] == kSIfsResponse && reply[2] == 1 &&
            reply[3] == kHostIfsd) {
            sequence_.ifsd = kHostIfsd;
            return 0;
        }
        result = check == kBlockGood ? kIfsNegotiationFailed : check;
    }
    return result;
}

}  // namespace orvpw::cards::t1
