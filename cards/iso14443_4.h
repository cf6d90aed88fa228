// ISO/IEC 14443-4 half-duplex block transmission, reader side: the activation parameters
// read from RATS / ATQB / ATTRIB answers, and an engine that carries one APDU as a chain of
// I-, R- and S-blocks over a byte-exchange function.
//
// The engine knows nothing of printers or RF modules: each call of the exchange function
// sends one block to the card and returns the card's block (or a status). That keeps it
// testable against a scripted card and lets the contactless reader code put each block into
// its own module packet.
//
// Block layout (both directions): PCB, [CID], [NAD, I-blocks only], INF.
//   I-block  PCB 0000 0x1x : 02h + block number, 10h chaining, 08h CID follows, 04h NAD follows
//   R-block  PCB 101x 0x1x : A2h ACK / B2h NAK + block number, 08h CID follows
//   S-block  PCB 11xx 0x10 : C2h DESELECT, F2h WTX (INF = WTXM), 08h CID follows
//
// Recovery follows the numbered rules of the block protocol (ISO/IEC 14443-4, 7.5.4): each
// branch of Engine::Transceive names the rule it applies. Every loop is capped (Limits), so a
// card cannot keep an exchange going for ever.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "cards/chip_bytes.h"

#include "core/status_codes.h"

namespace orvpw::cards::iso14443 {

// FSCI / FSDI to bytes: 0..8 -> 16, 24, 32, 40, 48, 64, 96, 128, 256; 9..15 -> 16.
int FrameSizeFromIndex(int index);

// What the activation told the reader about the card.
struct Parameters {
    bool cidSupported = false;
    uint8_t cid = 0;
    bool nadSupported = false;
    uint8_t nad = 0;
    int fsc = 32;   // largest frame the card accepts (PCB to CRC)
    int fsd = 256;  // largest frame the reader accepts
    int fwi = 4;
    // Largest buffer a type B card announced in its ATTRIB answer (0: not announced).
    int maxBufferLength = 0;
};

// The interface bytes of an ATS (absent ones are 0).
struct AtsBytes {
    uint8_t tl = 0, t0 = 0, ta = 0, tb = 0, tc = 0;
};

// Reads an ATS (TL, T0, then TA, TB, TC as T0 bits 10h, 20h, 40h announce them, never past
// TL or the bytes given): FSC from T0's low nibble, FWI from TB's high nibble, NAD support
// from TC bit 0, CID support from TC bit 1. The reader asked with FSD 256 and CID 0.
// False (parameters unchanged) for an empty answer.
bool ReadAts(const uint8_t* ats, int length, Parameters* parameters, AtsBytes* bytes = nullptr);

// Reads an ATQB (50h, PUPI[4], application data[4], protocol info[3]): FSC from byte 10's
// high nibble, FWI from byte 11's high nibble, NAD support = byte 11 bit 1, CID support =
// bit 0. False (parameters unchanged) for an answer shorter than 12 bytes.
bool ReadAtqb(const uint8_t* atqb, int length, Parameters* parameters);

// Reads the first byte of an ATTRIB answer: CID = low nibble, MBLI = high nibble (the card's
// buffer is FSC x 2^(MBLI-1), none announced for 0). False for an empty answer.
bool ReadAttribAnswer(const uint8_t* answer, int length, Parameters* parameters);

// Block kinds the engine sends and receives.
enum class BlockKind { I, RAck, RNak, SWtx, SDeselect, Unknown };

// A block received from the card, after its checks.
struct ReceivedBlock {
    BlockKind kind = BlockKind::Unknown;
    uint8_t pcb = 0;
    int blockNumber = 0;
    bool chaining = false;  // I-block: more follows
    bool hasCid = false;
    uint8_t cid = 0;
    bool hasNad = false;
    uint8_t nad = 0;
    uint8_t wtxm = 0;        // S(WTX) only
    const uint8_t* inf = nullptr;
    int infLength = 0;
    bool wellFormed = false; // false: too short for what its PCB announces
};

// Splits a card's block. An empty block or one shorter than its PCB announces is returned
// with wellFormed false; a PCB of no known kind gives BlockKind::Unknown.
ReceivedBlock ParseBlock(const uint8_t* block, int length);

// Statuses the engine leaves besides those of the exchange function.
inline constexpr int kStatusOk = ERR_KD_OK;
inline constexpr int kStatusBadBlock = ERR_KD_RESPONSE_FRAME;  // unknown or invalid block
inline constexpr int kStatusAnswerTooLong = ERR_KD_BUFFER;     // above Limits::maxAnswerBytes
inline constexpr int kStatusCardTooSlow = ERR_KD_RF_TIMEOUT;   // too many time extensions

// Sends `block` to the card and puts the card's block into `reply`. Returns 0, or a status
// when no block came back (the card stayed silent, the reader refused, the line failed).
using BlockExchange = std::function<int(const uint8_t* block, int length, ChipBytes* reply)>;

// True for an exchange status that means "no valid block arrived" (time-out on the air, a
// frame the reader could not check): the engine then asks again instead of giving up.
using BlockLostTest = bool (*)(int status);

struct Limits {
    int maxInfPerIBlock = 31;        // INF bytes per I-block the reader sends
    int maxRetransmissions = 3;      // in a row, for one block
    int maxWtxRequests = 60;         // per APDU
    int maxBlocks = 16384;           // blocks sent per APDU
    size_t maxAnswerBytes = 65538;   // an extended-length response and its status word
};

class Engine {
public:
    // Where the exchange stands. Idle between APDUs; Dead after the card deselected itself,
    // until the next activation.
    enum class State { Idle, Sending, Receiving, Dead };

    explicit Engine(Limits limits = {});

    // A new activation: parameters from the card's answers, block number 0, state Idle.
    void Activate(const Parameters& parameters);
    // Forgets the card (state Idle, block number 0, default parameters).
    void Reset();

    // Sends one APDU and collects the card's answer into `answer` (cleared first). Returns
    // 0, or the status that ended the exchange; `answer` then holds what arrived so far.
    int Transceive(const BlockExchange& exchange, BlockLostTest blockLost, const uint8_t* apdu,
                   int length, ChipBytes* answer);

    State state() const { return m_State; }
    int blockNumber() const { return m_BlockNumber; }
    const Parameters& parameters() const { return m_Parameters; }
    Parameters& parameters() { return m_Parameters; }
    const Limits& limits() const { return m_Limits; }
    // INF bytes one I-block carries: at most maxInfPerIBlock, and never a frame above FSC.
    int InfPerIBlock() const;

    // Block builders (appended to `out`), as sent with the current parameters.
    void BuildIBlock(const uint8_t* inf, int length, bool chaining, ChipBytes* out) const;
    void BuildRBlock(bool ack, ChipBytes* out) const;
    void BuildWtxResponse(uint8_t wtxm, ChipBytes* out) const;
    void BuildDeselect(ChipBytes* out) const;

private:
    int Fail(int status, const char* why);

    Limits m_Limits;
    Parameters m_Parameters;
    State m_State = State::Idle;
    int m_BlockNumber = 0;
};

// The WTXM the reader answers with: the low 6 bits of the card's, 0 -> 1, 60 and up -> 59.
uint8_t WtxmAnswer(uint8_t requested);

}  // namespace orvpw::cards::iso14443
