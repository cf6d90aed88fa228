// The host side of the ISO/IEC 7816-3 T=1 block protocol, as the library runs it for a card
// behind the printer's contact reader in EMV mode 1.
//
// The engine knows no reader and no printer: it sends each block through a byte-exchange
// function and judges the block that comes back, so it is tested against a scripted card.
//
// Block: NAD (0 when sent, required 0 when received), PCB, LEN, INF (LEN bytes), LRC (XOR of
// all bytes before it). PCB classes: 00-7F I-block (bit 6 N(S), bit 5 M: more follows),
// 80-BF R-block (bit 4 N(R), bits 0-3 error: 1 EDC/parity, 2 other), C0-FF S-block
// (C1/E1 IFS request/response, C3/E3 WTX request/response).
//
// Every reply uses up one of `attempts` (3); the rule each judgement follows is named at the
// branch. What the protocol itself leaves open is bounded here:
//  - the attempts running out is a failure (status: the last exchange's, else 133);
//  - an empty or short block is an invalid block, like one with a wrong LRC;
//  - a card may restore the attempts (WTX, an acknowledgement outside a chain, an empty
//    chained block) at most maxWithoutProgress times in a row;
//  - the answer may grow to maxAnswer bytes (beyond: 70);
//  - the information field of a sent block is at most maxInformationField bytes (a reader
//    frame with a one-byte length carries 250);
//  - after a failure the engine is dead until the next Reset (a new power-up): the card's
//    and the host's sequence numbers can no longer be trusted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "cards/chip_bytes.h"

namespace orvpw::cards::t1 {

// Sends one block and returns the reply block. The status is that of the carrying exchange
// (0 when the reader delivered an answer); on failure the reply may be empty or cut.
using BlockExchange = std::function<int(const uint8_t* block, size_t length, ChipBytes* reply)>;

inline constexpr uint8_t kNad = 0x00;
inline constexpr uint8_t kSequenceBit = 0x40;     // I-block N(S)
inline constexpr uint8_t kMoreBit = 0x20;         // I-block M
inline constexpr uint8_t kRBlock = 0x80;
inline constexpr uint8_t kRSequenceBit = 0x10;    // R-block N(R)
inline constexpr uint8_t kRErrorBits = 0x0F;
inline constexpr uint8_t kRErrorEdc = 0x01;
inline constexpr uint8_t kRErrorOther = 0x02;
inline constexpr uint8_t kSIfsRequest = 0xC1;
inline constexpr uint8_t kSIfsResponse = 0xE1;
inline constexpr uint8_t kSWtxRequest = 0xC3;
inline constexpr uint8_t kSWtxResponse = 0xE3;
inline constexpr uint8_t kDefaultIfsc = 32;       // ISO/IEC 7816-3 default without TA3
inline constexpr uint8_t kHostIfsd = 254;

// Results of the block check (the codes the IFS negotiation reports).
inline constexpr int kBlockGood = 0;
inline constexpr int kBlockBadLrc = 22;
inline constexpr int kBlockShort = 156;

// Status when the card never gave a usable answer and the exchanges themselves worked.
inline constexpr int kProtocolFailure = 133;  // [IC] Card protocol error
// Status of a failed IFS negotiation.
inline constexpr int kIfsNegotiationFailed = 254;

uint8_t BlockLrc(const uint8_t* bytes, size_t count);
// kBlockGood, kBlockBadLrc, or kBlockShort for an empty block or one that ends before its
// LRC (the bytes it announces are never read past `length`).
int CheckBlock(const uint8_t* block, size_t length);

// What carries over from one APDU to the next, reset at every power-up.
struct Sequence {
    uint8_t iBlockPcb = 0x00;     // bit 6: N(S) of our next I-block; bit 5: M
    uint8_t rBlockPcb = kRBlock;  // bit 4: N(R); bits 0-3: error code
    uint8_t cardSequence = 0x00;  // bit 6: N(S) expected in the card's next I-block
    uint8_t sBlockPcb = 0xC0;     // the last S-block sent
    uint8_t ifsc = kDefaultIfsc;  // largest INF we send (the card's IFS)
    uint8_t ifsd = kHostIfsd;     // largest INF we accept
};

class T1Engine {
public:
    enum class Phase {
        idle,       // between APDUs
        sending,    // our I-block (or chain) is not yet acknowledged
        receiving,  // the card is answering (its chain, WTX, IFS)
        dead,       // a failure ended the last exchange; needs Reset
    };

    struct Limits {
        int attempts = 3;
        size_t maxInformationField = 254;
        size_t maxAnswer = 65538;
        int maxWithoutProgress = 32;
    };

    T1Engine() = default;
    explicit T1Engine(BlockExchange exchange);
    T1Engine(BlockExchange exchange, Limits limits);

    void SetExchange(BlockExchange exchange) { exchange_ = std::move(exchange); }
    Limits& MutableLimits() { return limits_; }

    // A new power-up of a T=1 card: sequence numbers 0, IFSD 254, IFSC the ATR's TA3.
    void Reset(uint8_t ifscFromAtr);

    // Offers our IFSD (S(IFS request) 00 C1 01 FE 3E) up to `attempts` times. Returns 0 when
    // the card confirms it (00 E1 01 FE 1E); otherwise the check result of the last reply
    // (22 bad LRC, 156 short), or 254 when the card answered well-formed blocks but never the
    // confirmation.
    int NegotiateIfsd();

    // Carries one APDU (its `length` bytes as given) and collects the answer: the INF of the
    // card's I-blocks, SW1 SW2 last. Returns 0, 70 when the answer would exceed maxAnswer,
    // or the failure status (the last exchange's when it failed, else 133). `answer` is left
    // empty on failure.
    int Transmit(const uint8_t* apdu, size_t length, ChipBytes* answer);

    const Sequence& State() const { return sequence_; }
    Sequence& MutableState() { return sequence_; }
    Phase CurrentPhase() const { return phase_; }
    // Blocks sent by the last Transmit or NegotiateIfsd.
    int BlocksSent() const { return blocksSent_; }

private:
    enum class Verdict;
    struct Judgement;

    int Send(const ChipBytes& block, ChipBytes* reply);
    Judgement Judge(const ChipBytes& reply, int attemptsLeft) const;
    int Fail(const char* why, ChipBytes* answer);
    size_t ChunkLimit() const;

    BlockExchange exchange_;
    Limits limits_;
    Sequence sequence_;
    Phase phase_ = Phase::idle;
    int blocksSent_ = 0;
    int lastExchangeStatus_ = 0;
};

// A block: NAD, PCB, LEN, INF, LRC.
ChipBytes MakeBlock(uint8_t pcb, const uint8_t* inf, size_t length);

}  // namespace orvpw::cards::t1
