/*
 * Reader-side ISO/IEC 14443-4 block handling: ReadAts, ReadAtqb and ReadAttribAnswer fill
 * Parameters from activation answers, ParseBlock splits a card's block, and Engine carries one
 * APDU per Transceive call. Activate stores the parameters with block number 0 and state Idle.
 * Transceive then cuts the APDU into I-blocks no larger than InfPerIBlock, hands each block to the
 * caller's exchange function, parses the reply, and answers with the next I-block, an R-block or
 * an S-block until the card's final I-block or a limit. Block number and state persist between
 * calls, so Activate or Reset must follow each new card activation, and Dead lasts until then.
 */
#include "cards/iso14443_4.h"

#include <algorithm>

#include "diag/log.h"

namespace orvpw::cards::iso14443 {

namespace {

constexpr uint8_t kPcbI = 0x02;
constexpr uint8_t kPcbRAck = 0xA2;
constexpr uint8_t kPcbRNak = 0xB2;
constexpr uint8_t kPcbSDeselect = 0xC2;
constexpr uint8_t kPcbSWtx = 0xF2;
constexpr uint8_t kPcbChaining = 0x10;
constexpr uint8_t kPcbCid = 0x08;
constexpr uint8_t kPcbNad = 0x04;
constexpr uint8_t kPcbBlockNumber = 0x01;
// Counted only as frame overhead in InfPerIBlock; no builder here appends CRC bytes, but FSC
// covers the frame up to its CRC.
constexpr int kCrcBytes = 2;

// Used by every builder right after the PCB, so a CID byte follows exactly when the PCB carries
// 08h.
void AppendCid(const Parameters& p, ChipBytes* out) {
    if (p.cidSupported) out->push_back(p.cid);
}

}  // namespace

// Any index outside 0..8 falls back to 16; index 5 gives 64.
int FrameSizeFromIndex(int index) {
    static constexpr int kSizes[] = {16, 24, 32, 40, 48, 64, 96, 128, 256};
    return index >= 0 && index <= 8 ? kSizes[index] : 16;
}

// A present ATS always overwrites fsc, fwi and NAD and CID support, and sets fsd 256 and CID 0;
// nad and maxBufferLength keep their values. Interface bytes that are not present stay 0, so an
// ATS without TB gives FWI 0 and one without TC gives neither CID nor NAD.
bool ReadAts(const uint8_t* ats, int length, Parameters* parameters, AtsBytes* bytes) {
    if (ats == nullptr || length < 1) return false;
    AtsBytes read;
    read.tl = ats[0];
    // TL counts itself; never read past it or past what arrived.
    const int end = std::min(length, std::max<int>(read.tl, 1));
    int at = 1;
    auto next = [&](uint8_t* field) {
        if (at < end) *field = ats[at++];
    };
    // Without T0 the card uses the defaults: FSCI 2 (32 bytes), no TA, TB, TC.
    read.t0 = 0x02;
    if (at < end) read.t0 = ats[at++];
    if (read.t0 & 0x10) next(&read.ta);
    if (read.t0 & 0x20) next(&read.tb);
    if (read.t0 & 0x40) next(&read.tc);
    parameters->fsd = 256;
    parameters->cid = 0;
    parameters->fsc = FrameSizeFromIndex(read.t0 & 0x0F);
    parameters->fwi = read.tb >> 4;
    parameters->nadSupported = (read.tc & 0x01) != 0;
    parameters->cidSupported = (read.tc & 0x02) != 0;
    KD_Log2("RATS->ATS: FSD=%d, FSC=%d, T0=%02X,TA=%02X,TB=%02X,TC=%02X", parameters->fsd,
            parameters->fsc, read.t0, read.ta, read.tb, read.tc);
    if (bytes) *bytes = read;
    return true;
}

// Byte 0 is only logged, and fsd and cid are not touched. P3 80h gives FSC 256; P4 71h gives FWI
// 7, CID support and no NAD support.
bool ReadAtqb(const uint8_t* atqb, int length, Parameters* parameters) {
    if (atqb == nullptr || length < 12) return false;
    const uint8_t p1 = atqb[0], p2 = atqb[9], p3 = atqb[10], p4 = atqb[11];
    parameters->fsc = FrameSizeFromIndex(p3 >> 4);
    parameters->fwi = p4 >> 4;
    parameters->nadSupported = (p4 & 0x02) != 0;
    parameters->cidSupported = (p4 & 0x01) != 0;
    KD_Log2("WUPB->ATQB: FSD=%d, FSC=%d, P1=%02X,P2=%02X,P3=%02X,P4=%02X", parameters->fsd,
            parameters->fsc, p1, p2, p3, p4);
    return true;
}

// Needs fsc already set, as ReadAtqb does. A first byte of 31h with FSC 64 gives CID 1 and MBLI 3,
// so a buffer of 64 << 2 = 256 bytes.
bool ReadAttribAnswer(const uint8_t* answer, int length, Parameters* parameters) {
    if (answer == nullptr || length < 1) return false;
    const uint8_t first = answer[0];
    const int mbli = first >> 4;
    parameters->cid = first & 0x0F;
    parameters->maxBufferLength = mbli == 0 ? 0 : parameters->fsc << (mbli - 1);
    KD_Log2("ATTRIB->RSP2: FSD=%d, FSC=%d, P1=%02X, CID=%d", parameters->maxBufferLength,
            parameters->fsc, first, parameters->cid);
    return true;
}

// The PCB is classified by masks. It is an I-block when bits E0h are clear and 02h is set (12h is
// a chained I-block numbered 0), and an R-block when PCB & E6h is A2h, with 10h telling NAK from
// ACK (B3h is R(NAK) numbered 1). F2h is S(WTX) and C2h is S(DESELECT). E2h fits none and comes
// back well formed but Unknown, which ends an exchange instead of asking again. The block number
// comes from bit 0 for every kind.
ReceivedBlock ParseBlock(const uint8_t* block, int length) {
    ReceivedBlock parsed;
    if (block == nullptr || length < 1) return parsed;
    const uint8_t pcb = block[0];
    parsed.pcb = pcb;
    parsed.blockNumber = pcb & kPcbBlockNumber;
    if ((pcb & 0xE2) == 0x02) {
        parsed.kind = BlockKind::I;
        parsed.chaining = (pcb & kPcbChaining) != 0;
    } else if ((pcb & 0xE6) == 0xA2) {
        parsed.kind = (pcb & 0x10) ? BlockKind::RNak : BlockKind::RAck;
    } else if ((pcb & 0xC7) == 0xC2 && (pcb & 0x30) == 0x30) {
        parsed.kind = BlockKind::SWtx;
    } else if ((pcb & 0xC7) == 0xC2 && (pcb & 0x30) == 0x00) {
        parsed.kind = BlockKind::SDeselect;
    } else {
        parsed.wellFormed = true;  // readable, but of no known kind
        return parsed;
    }
    int at = 1;
    if (pcb & kPcbCid) {
        // A PCB that announces a byte the block lacks returns the kind with wellFormed still
        // false.
        if (at >= length) return parsed;
        parsed.hasCid = true;
        parsed.cid = block[at++];
    }
    if (parsed.kind == BlockKind::I && (pcb & kPcbNad)) {
        if (at >= length) return parsed;
        parsed.hasNad = true;
        parsed.nad = block[at++];
    }
    if (parsed.kind == BlockKind::SWtx) {
        if (at >= length) return parsed;
        parsed.wtxm = block[at++];
    }
    // inf points into the caller's buffer and is usable only while that buffer lives; for S(WTX)
    // it starts after the WTXM byte, and infLength may be 0.
    parsed.inf = block + at;
    parsed.infLength = length - at;
    parsed.wellFormed = true;
    return parsed;
}

// A request of C5h keeps 05h and answers 5; 7Fh keeps 3Fh (63) and answers 59.
uint8_t WtxmAnswer(uint8_t requested) {
    const uint8_t wtxm = requested & 0x3F;
    if (wtxm == 0) return 1;
    return wtxm >= 60 ? 59 : wtxm;
}

Engine::Engine(Limits limits) : m_Limits(limits) {}

void Engine::Activate(const Parameters& parameters) {
    m_Parameters = parameters;
    m_State = State::Idle;
    m_BlockNumber = 0;
}

void Engine::Reset() { Activate(Parameters{}); }

// Overhead is the PCB, the optional CID and NAD bytes and two CRC bytes. FSC 32 with CID and no
// NAD gives 32 - 4 = 28, below the default cap of 31; a very small FSC still yields 1.
int Engine::InfPerIBlock() const {
    const int overhead = 1 + (m_Parameters.cidSupported ? 1 : 0) +
                         (m_Parameters.nadSupported ? 1 : 0) + kCrcBytes;
    return std::max(1, std::min(m_Limits.maxInfPerIBlock, m_Parameters.fsc - overhead));
}

// Appends without clearing out. A zero length gives a block of PCB, CID and NAD only, and the NAD
// byte goes into every I-block whenever NAD is supported.
void Engine::BuildIBlock(const uint8_t* inf, int length, bool chaining,
                         ChipBytes* out) const {
    uint8_t pcb = static_cast<uint8_t>(kPcbI | m_BlockNumber);
    if (chaining) pcb |= kPcbChaining;
    if (m_Parameters.cidSupported) pcb |= kPcbCid;
    if (m_Parameters.nadSupported) pcb |= kPcbNad;
    out->push_back(pcb);
    AppendCid(m_Parameters, out);
    if (m_Parameters.nadSupported) out->push_back(m_Parameters.nad);
    if (length > 0) out->insert(out->end(), inf, inf + length);
    KD_Log2(chaining ? "RF(PCD ): I-Block (Chaining)" : "RF(PCD ): I-Block");
}

// R(ACK) with block number 1 and CID support gives A2h | 01h | 08h = ABh.
void Engine::BuildRBlock(bool ack, ChipBytes* out) const {
    uint8_t pcb = static_cast<uint8_t>((ack ? kPcbRAck : kPcbRNak) | m_BlockNumber);
    if (m_Parameters.cidSupported) pcb |= kPcbCid;
    out->push_back(pcb);
    AppendCid(m_Parameters, out);
    KD_Log2(ack ? "RF(PCD ): R-Block (ACK)" : "RF(PCD ): R-Block (NAK)");
}

// Answers with the card's WTXM reduced by WtxmAnswer, so its top two bits are not echoed.
void Engine::BuildWtxResponse(uint8_t wtxm, ChipBytes* out) const {
    out->push_back(m_Parameters.cidSupported ? kPcbSWtx | kPcbCid : kPcbSWtx);
    AppendCid(m_Parameters, out);
    out->push_back(WtxmAnswer(wtxm));
    KD_Log2("RF(PCD ): S-Block (WTX)");
}

void Engine::BuildDeselect(ChipBytes* out) const {
    out->push_back(m_Parameters.cidSupported ? kPcbSDeselect | kPcbCid : kPcbSDeselect);
    AppendCid(m_Parameters, out);
    KD_Log2("RF(PCD ): S-Block (DESELECT)");
}

// Dead is kept, so later Transceive calls keep refusing until Activate or Reset; any other state
// becomes Idle.
int Engine::Fail(int status, const char* why) {
    KD_Log2("RF(PCD ): exchange ends - %s (%d)", why, status);
    if (m_State != State::Dead) m_State = State::Idle;
    return status;
}

// The I-block size is fixed at the start of the call. Each card block is parsed and answered until
// a final I-block, or an acknowledgement of the last I-block, ends the APDU; a limit or a final
// status ends it through Fail. The block number and state carry over to the next call.
int Engine::Transceive(const BlockExchange& exchange, BlockLostTest blockLost,
                       const uint8_t* apdu, int length, ChipBytes* answer) {
    answer->clear();
    if (m_State == State::Dead) return Fail(kStatusBadBlock, "the card was deselected");
    // A zero length with a null APDU is accepted and sends one I-block with an empty INF.
    if (length < 0 || (length > 0 && apdu == nullptr)) return Fail(kStatusBadBlock, "no APDU");

    const int infPerBlock = InfPerIBlock();
    int offset = 0;
    int chunk = 0;
    ChipBytes lastIBlock;
    ChipBytes toSend;
    ChipBytes reply;
    // With 70 bytes and 28 per block the chain is 28 and 28 with chaining set, then 14 without;
    // lastIBlock keeps the latest copy for resending.
    auto buildNextIBlock = [&] {
        const int remaining = length - offset;
        chunk = std::min(remaining, infPerBlock);
        lastIBlock.clear();
        BuildIBlock(apdu + offset, chunk, remaining > infPerBlock, &lastIBlock);
        toSend = lastIBlock;
    };
    auto sendRBlock = [&](bool ack) {
        toSend.clear();
        BuildRBlock(ack, &toSend);
    };

    m_State = State::Sending;
    buildNextIBlock();
    int retransmissions = 0;
    int wtxRequests = 0;
    // blocks counts every block sent against maxBlocks, R- and S-blocks and resends included.
    for (int blocks = 1;; ++blocks) {
        if (blocks > m_Limits.maxBlocks) return Fail(kStatusBadBlock, "too many blocks");
        reply.clear();
        const int status = exchange(toSend.data(), static_cast<int>(toSend.size()), &reply);
        // Without a blockLost test every nonzero status is final; a lost block goes on to the
        // retransmission branch below.
        if (status != 0 && (blockLost == nullptr || !blockLost(status)))
            return Fail(status, "no block from the card");

        ReceivedBlock card;
        if (status == 0) card = ParseBlock(reply.data(), static_cast<int>(reply.size()));
        if (status == 0 && card.wellFormed && card.kind == BlockKind::Unknown) {
            KD_Log2("RF(PICC): Unknown Block : %02X", card.pcb);
            return Fail(kStatusBadBlock, "unknown block");
        }
        // A block without a CID byte is never taken for another card's, even when CID is in use.
        // Only I-blocks are checked for sequence here; R(ACK) numbers are checked further down.
        const bool otherCard = card.hasCid && card.cid != m_Parameters.cid;
        const bool outOfSequence = card.kind == BlockKind::I && card.blockNumber != m_BlockNumber;
        if (status != 0 || !card.wellFormed || otherCard || outOfSequence) {
            if (status == 0)
                KD_Log2("RF(PICC): Invalid Block : %02X (%d bytes)", card.pcb,
                        static_cast<int>(reply.size()));
            // retransmissions counts failures in a row and is zeroed only when a block of ours is
            // acknowledged or an I-block arrives. With the default of 3, the fourth in a row ends
            // the exchange with the transport status, or with kStatusBadBlock for a bad block.
            if (++retransmissions > m_Limits.maxRetransmissions)
                return Fail(status != 0 ? status : kStatusBadBlock, "retransmissions used up");
            if (m_State == State::Receiving)
                sendRBlock(true);   // Rule 5: during the card's chain, acknowledge again
            else
                sendRBlock(false);  // Rule 4: an invalid block or a time-out asks with R(NAK)
            continue;
        }

        switch (card.kind) {
        case BlockKind::SWtx:
            KD_Log2("RF(PICC): S-Block (WTX) = %02X", card.wtxm);
            // wtxRequests is never reset within one call, so maxWtxRequests caps the extensions of
            // the whole APDU.
            if (++wtxRequests > m_Limits.maxWtxRequests)
                return Fail(kStatusCardTooSlow, "waiting-time extensions used up");
            // Rule 3: S-blocks come in pairs; the reader grants the extension.
            toSend.clear();
            BuildWtxResponse(card.wtxm, &toSend);
            continue;

        case BlockKind::SDeselect: {
            KD_Log2("RF(PICC): S-Block (DESELECT)");
            // Rule 3: answered once; the card has left the protocol, so the APDU fails and
            // nothing more is sent until the card is activated again.
            toSend.clear();
            BuildDeselect(&toSend);
            reply.clear();
            exchange(toSend.data(), static_cast<int>(toSend.size()), &reply);
            m_State = State::Dead;
            return Fail(kStatusBadBlock, "the card deselected itself");
        }

        case BlockKind::RNak:
            KD_Log2("RF(PICC): R-Block (NAK)");
            if (++retransmissions > m_Limits.maxRetransmissions)
                return Fail(kStatusBadBlock, "retransmissions used up");
            // Cards that keep to the protocol never send R(NAK); one that does missed our last
            // block, so it goes again.
            if (m_State == State::Receiving)
                sendRBlock(true);
            else
                toSend = lastIBlock;
            continue;

        case BlockKind::RAck:
            KD_Log2("RF(PICC): R-Block (ACK)");
            // An R(ACK) while the card is chaining, or one with a number other than ours, is not
            // progress and costs a retransmission.
            if (m_State == State::Receiving || card.blockNumber != m_BlockNumber) {
                if (++retransmissions > m_Limits.maxRetransmissions)
                    return Fail(kStatusBadBlock, "retransmissions used up");
                if (m_State == State::Receiving)
                    sendRBlock(true);
                else
                    toSend = lastIBlock;  // Rule 6: the card acknowledged an older block
                continue;
            }
            // Rule 7: our block arrived; chaining goes on.
            m_BlockNumber ^= 1;
            retransmissions = 0;
            offset += chunk;
            if (offset >= length) {
                // The card acknowledged the last block instead of answering it.
                m_State = State::Idle;
                return kStatusOk;
            }
            buildNextIBlock();
            continue;

        case BlockKind::I:
            // The card's I-block matched our number, so the number flips: after our I(0) and the
            // card's I(0), the next block sent is numbered 1.
            m_BlockNumber ^= 1;
            retransmissions = 0;
            // Checked before appending, so on failure answer holds only the earlier pieces.
            if (answer->size() + static_cast<size_t>(card.infLength) > m_Limits.maxAnswerBytes)
                return Fail(kStatusAnswerTooLong, "answer above its limit");
            answer->insert(answer->end(), card.inf, card.inf + card.infLength);
            if (card.chaining) {
                KD_Log2("RF(PICC): I-Block (Chaining)");
                // Rule 2: a chained block is acknowledged.
                m_State = State::Receiving;
                sendRBlock(true);
                continue;
            }
            KD_Log2("RF(PICC): I-Block (OK)");
            m_State = State::Idle;
            return kStatusOk;

        case BlockKind::Unknown:
            break;
        }
        return Fail(kStatusBadBlock, "unknown block");
    }
}

}  // namespace orvpw::cards::iso14443
