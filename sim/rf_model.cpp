/*
 * Simulates the printer's contactless readers and the card in their field. Older-module packets
 * (STX, length, command, data, BCC, ETX) are parsed by RunModulePacket and run by
 * RunModuleCommand. These cover the field, type A and B activation, MIFARE Classic key, read,
 * write and value operations, and ISO/IEC 14443-4 blocks that CardReceives answers with the card's
 * block-number state. Newer-module messages go through RunCcidMessage and RunCcid, with
 * pseudo-APDUs of class FFh. The printer's own &R commands reach the same helpers through
 * RfCommands. All of them share state.rf and the printer's card_inserted flag, and under security
 * mode 1 reader traffic is unwrapped and rewrapped with the printer's triple-DES key.
 */
#include "sim/rf_model.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;

// Module STATUS bytes.
constexpr uint8_t kModuleOk = 0x00;
constexpr uint8_t kModuleFailed = 0x01;     // the command could not be done; a CRC error
constexpr uint8_t kModuleBadLength = 0x02;
constexpr uint8_t kModuleBadBcc = 0x03;
constexpr uint8_t kModuleTimeout = 0x04;    // the card did not answer
constexpr uint8_t kModuleUnknown = 0xFF;    // firmware without the command

// 64 blocks form 16 sectors of 4; a sector's trailer is its block 3, found as block / 4 * 4 + 3.
constexpr int kBlocks = 64;
constexpr int kSectorTrailer = 3;
// The field is on only when the second data byte of command 20h equals this value; any other value
// switches it off.
constexpr uint8_t kFieldOn = 100;

// ISO/IEC 14443-4 PCB values.
constexpr uint8_t kPcbI = 0x02;
constexpr uint8_t kPcbRAck = 0xA2;
constexpr uint8_t kPcbRNak = 0xB2;
constexpr uint8_t kPcbDeselect = 0xC2;
constexpr uint8_t kPcbWtx = 0xF2;
constexpr uint8_t kPcbChaining = 0x10;
constexpr uint8_t kPcbCid = 0x08;
constexpr uint8_t kPcbNad = 0x04;

// Newer-module message types, host to reader and back.
constexpr uint8_t kCcidPowerOn = 0x62;
constexpr uint8_t kCcidPowerOff = 0x63;
constexpr uint8_t kCcidSlotStatus = 0x65;
constexpr uint8_t kCcidEscape = 0x6B;
constexpr uint8_t kCcidTransfer = 0x6F;
constexpr uint8_t kCcidDataBlock = 0x80;
constexpr uint8_t kCcidSlotStatusAnswer = 0x81;
constexpr uint8_t kCcidEscapeAnswer = 0x83;
constexpr uint8_t kCcidFailed = 0x40;       // bStatus: command failed
constexpr uint8_t kCcidNoCard = 0x02;       // bStatus: no card present
constexpr uint8_t kCcidInactive = 0x01;     // bStatus: card present, not powered
constexpr uint8_t kCcidMute = 0xFE;         // bError: the card did not answer

// The module's STATUS and answer data. ModuleAnswer frames them for the older path, and NewerReply
// turns a non-zero STATUS into a printer error.
struct ModuleResult {
    uint8_t status = kModuleOk;
    std::vector<uint8_t> data;
};

ModuleResult Failed(uint8_t status = kModuleFailed) { return ModuleResult{status, {}}; }
ModuleResult Done(std::vector<uint8_t> data = {}) { return ModuleResult{kModuleOk, std::move(data)}; }

// The field itself is not checked here, so callers that need it also test rf.field_on.
bool InField(const PrinterState& state) {
    return state.card_inserted && state.rf.card.kind != RfCardKind::none;
}

// MIFARE commands need SAK bit 08h and ISO/IEC 14443-4 commands need bit 20h; one card may set
// both.
bool TalksMifare(const PrinterState& state) {
    return InField(state) && state.rf.card.kind == RfCardKind::type_a && (state.rf.card.sak & 0x08) != 0;
}

bool TalksIsoA(const PrinterState& state) {
    return InField(state) && state.rf.card.kind == RfCardKind::type_a && (state.rf.card.sak & 0x20) != 0;
}

int FrameSize(int index) {
    // An index of 0 to 8 picks from the table, for example 5 gives 64; any other index gives 256.
    static constexpr int kSizes[] = {16, 24, 32, 40, 48, 64, 96, 128, 256};
    return index >= 0 && index <= 8 ? kSizes[index] : 256;
}

// The card leaves the protocol (a new request, the field going off).
void ResetCard(RfModuleState& rf) {
    rf.active = false;
    rf.deselected = false;
    rf.block_number = 1;
    rf.last_block.clear();
    rf.command.clear();
    rf.response.clear();
    rf.response_sent = 0;
    rf.answering = false;
    rf.wtx_left = 0;
    // -1 means no sector is open, so a new request or field loss drops MIFARE authentication.
    rf.authenticated_sector = -1;
    rf.card.apdu.Reset();
}

// ---- MIFARE Classic ----

bool ValidValueBlock(const std::array<uint8_t, 16>& block) {
    for (int i = 0; i < 4; ++i)
        if (block[i] != block[8 + i] || block[i] != static_cast<uint8_t>(~block[4 + i])) return false;
    return block[12] == block[14] && block[13] == block[15] && block[12] == static_cast<uint8_t>(~block[13]);
}

int32_t ValueOf(const std::array<uint8_t, 16>& block) {
    // Little-endian: bytes 64h 00h 00h 00h read as 100.
    return static_cast<int32_t>(static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                                static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24);
}

bool Authenticated(const RfModuleState& rf, int block) {
    // Authentication opens one whole sector; block 9 needs sector 2, since 9 / 4 = 2.
    return block >= 0 && block < kBlocks && rf.authenticated_sector == block / 4;
}

ModuleResult Authenticate(PrinterState& state, int block) {
    RfModuleState& rf = state.rf;
    // The old authentication is cleared first, so any failure leaves no sector open.
    rf.authenticated_sector = -1;
    if (!rf.field_on || !TalksMifare(state) || block < 0 || block >= kBlocks || rf.loaded_key_type == 0)
        return Failed();
    const auto& trailer = rf.card.blocks[static_cast<size_t>(block / 4 * 4 + kSectorTrailer)];
    // Key A is trailer bytes 0 to 5 and key B bytes 10 to 15; loaded_key_type 0 means no key was
    // ever loaded.
    const uint8_t* key = rf.loaded_key_type == 'A' ? trailer.data() : trailer.data() + 10;
    if (std::memcmp(key, rf.loaded_key.data(), 6) != 0) return Failed();
    rf.authenticated_sector = block / 4;
    ++rf.authentications;
    return Done();
}

ModuleResult ReadMifare(PrinterState& state, int block) {
    if (!TalksMifare(state) || !Authenticated(state.rf, block)) return Failed();
    std::array<uint8_t, 16> data = state.rf.card.blocks[static_cast<size_t>(block)];
    if (block % 4 == kSectorTrailer) std::fill(data.begin(), data.begin() + 6, 0);  // key A never reads
    return Done({data.begin(), data.end()});
}

ModuleResult WriteMifare(PrinterState& state, int block, const uint8_t* data, size_t length) {
    // Block 0 is never written, and only the first 16 bytes of the data are used.
    if (!TalksMifare(state) || !Authenticated(state.rf, block) || block == 0 || length < 16) return Failed();
    std::copy(data, data + 16, state.rf.card.blocks[static_cast<size_t>(block)].begin());
    return Done();
}

ModuleResult ValueOperation(PrinterState& state, bool increment, int source, int target, const uint8_t* delta) {
    RfModuleState& rf = state.rf;
    // Both blocks must be in the open sector, so source and target always share a sector. The
    // result keeps the source's address byte.
    if (!TalksMifare(state) || !Authenticated(rf, source) || !Authenticated(rf, target)) return Failed();
    const auto& from = rf.card.blocks[static_cast<size_t>(source)];
    if (!ValidValueBlock(from)) return Failed();
    const int32_t change = static_cast<int32_t>(static_cast<uint32_t>(delta[0]) | static_cast<uint32_t>(delta[1]) << 8 |
                                                static_cast<uint32_t>(delta[2]) << 16 |
                                                static_cast<uint32_t>(delta[3]) << 24);
    // The sum is done in 64 bits, so 2147483647 + 1 fails instead of wrapping. Negating in 64 bits
    // also handles a delta of INT32_MIN.
    const int64_t result = static_cast<int64_t>(ValueOf(from)) + (increment ? change : -static_cast<int64_t>(change));
    if (result > INT32_MAX || result < INT32_MIN) return Failed();
    rf.card.blocks[static_cast<size_t>(target)] = MifareValueBlock(static_cast<int32_t>(result), from[12]);
    return Done();
}

// ---- ISO/IEC 14443-4, card side ----

std::vector<uint8_t> BlockHead(const RfModuleState& rf, uint8_t pcb) {
    // The CID bit and CID byte are added only when RATS or ATTRIB enabled CID for this card.
    std::vector<uint8_t> block{static_cast<uint8_t>(rf.uses_cid ? pcb | kPcbCid : pcb)};
    if (rf.uses_cid) block.push_back(rf.cid);
    return block;
}

// The next I-block of the answer being sent.
std::vector<uint8_t> NextAnswerBlock(RfModuleState& rf) {
    // The overhead is the PCB byte, an optional CID byte and 2 CRC bytes. For example, an FSD of
    // 32 with CID allows 28 bytes per block, so a 60-byte answer goes out as 28, 28 and 4 bytes,
    // with chaining set on the first two.
    const int overhead = 1 + (rf.uses_cid ? 1 : 0) + 2;
    const size_t chunk = static_cast<size_t>(rf.faults.chain_size > 0 ? rf.faults.chain_size
                                                                     : std::max(1, rf.fsd - overhead));
    bool chaining;
    std::vector<uint8_t> inf;
    if (rf.faults.endless_chain) {
        // The endless_chain knob sends filler forever and never reaches the real answer.
        inf.assign(chunk, 0xEE);
        chaining = true;
    } else {
        const size_t remaining = rf.response.size() - rf.response_sent;
        const size_t count = std::min(chunk, remaining);
        inf.assign(rf.response.begin() + static_cast<std::ptrdiff_t>(rf.response_sent),
                   rf.response.begin() + static_cast<std::ptrdiff_t>(rf.response_sent + count));
        rf.response_sent += count;
        chaining = remaining > count;
    }
    // answering tells the R(ACK) path to continue with the next chunk instead of repeating the
    // last block.
    rf.answering = chaining;
    std::vector<uint8_t> block =
        BlockHead(rf, static_cast<uint8_t>(kPcbI | rf.block_number | (chaining ? kPcbChaining : 0)));
    block.insert(block.end(), inf.begin(), inf.end());
    return block;
}

// Sends a block: it becomes the block to repeat; the wrong-block-number knob changes only
// what travels.
std::vector<uint8_t> Send(RfModuleState& rf, std::vector<uint8_t> block) {
    rf.last_block = block;
    // Mask E2h selects I-blocks. Only the sent copy has its block number flipped, so a repeat
    // after R(NAK) sends the correct block.
    if (rf.faults.wrong_block_number > 0 && (block[0] & 0xE2) == kPcbI) {
        --rf.faults.wrong_block_number;
        block[0] ^= 0x01;
    }
    return block;
}

// The card asks for more time while it has requests left, then starts its answer.
std::vector<uint8_t> WtxOrAnswer(RfModuleState& rf) {
    // Once the WTX requests run out, the first chunk of the answer goes out.
    if (rf.wtx_left <= 0) return NextAnswerBlock(rf);
    --rf.wtx_left;
    std::vector<uint8_t> wtx = BlockHead(rf, kPcbWtx);
    // The WTX block carries the wtxm knob as its parameter byte.
    wtx.push_back(rf.faults.wtxm);
    return wtx;
}

// A whole APDU arrived: answer it (or misbehave as asked).
std::vector<uint8_t> AnswerApdu(RfModuleState& rf) {
    // The deselect knob answers S(DESELECT) and throws away the collected command without running
    // it.
    if (rf.faults.deselect) {
        rf.faults.deselect = false;
        rf.command.clear();
        return Send(rf, BlockHead(rf, kPcbDeselect));
    }
    if (rf.faults.unknown_block) {
        rf.faults.unknown_block = false;
        rf.command.clear();
        // A lone 00h byte is not a valid PCB, so the reader receives a block it cannot classify.
        return Send(rf, {0x00});
    }
    rf.apdus.push_back(rf.command);
    rf.response = rf.card.apdu.Process(rf.command);
    rf.command.clear();
    rf.response_sent = 0;
    // The send offset is reset and the WTX knob is re-armed for each new APDU.
    rf.wtx_left = rf.faults.wtx_requests;
    return Send(rf, WtxOrAnswer(rf));
}

// One block from the reader; an empty result means the card stays silent.
std::vector<uint8_t> CardReceives(RfModuleState& rf, const std::vector<uint8_t>& block) {
    if (block.empty()) return {};
    const uint8_t pcb = block[0];
    size_t at = 1;
    if (pcb & kPcbCid) {
        // A block for a different CID gets no answer at all.
        if (at >= block.size() || block[at] != rf.cid) return {};  // another card's block
        ++at;
    }
    if ((pcb & 0xE2) == kPcbI) {
        // An R(NAK) leaves the block number and the command buffer untouched, so the reader must
        // send the same I-block again.
        if (rf.faults.nak_commands > 0) {
            --rf.faults.nak_commands;
            return Send(rf, BlockHead(rf, static_cast<uint8_t>(kPcbRNak | rf.block_number)));
        }
        rf.block_number ^= 1;  // rule D: every I-block toggles the card's block number
        // A NAD byte is skipped and not kept.
        if (pcb & kPcbNad) ++at;
        if (at <= block.size()) rf.command.insert(rf.command.end(), block.begin() + static_cast<std::ptrdiff_t>(at), block.end());
        rf.answering = false;
        // Chained pieces are collected in rf.command. The APDU only runs on the last, unchained
        // I-block; each earlier piece is acknowledged with the new block number.
        if (pcb & kPcbChaining) return Send(rf, BlockHead(rf, static_cast<uint8_t>(kPcbRAck | rf.block_number)));
        return AnswerApdu(rf);
    }
    // Mask E6h keeps R(ACK) and R(NAK) alike; bit 10h tells them apart.
    if ((pcb & 0xE6) == 0xA2) {
        const int number = pcb & 0x01;
        if (number == rf.block_number) return Send(rf, rf.last_block);  // rule 11
        if (pcb & 0x10) return Send(rf, BlockHead(rf, static_cast<uint8_t>(kPcbRAck | rf.block_number)));  // rule 12
        rf.block_number ^= 1;  // rule E
        // An ACK with the other block number moves the chain on while answer bytes remain;
        // otherwise the last block is repeated.
        if (rf.answering) return Send(rf, NextAnswerBlock(rf));  // rule 13
        return Send(rf, rf.last_block);
    }
    // Mask F7h ignores the CID bit. The reader's WTX reply leads to the next WTX request or to the
    // answer.
    if ((pcb & 0xF7) == kPcbWtx) return Send(rf, WtxOrAnswer(rf));
    if ((pcb & 0xF7) == kPcbDeselect) {
        // The deselect answer bypasses Send, so last_block keeps the block sent before it.
        std::vector<uint8_t> answer = BlockHead(rf, kPcbDeselect);
        rf.active = false;
        rf.deselected = true;
        return answer;
    }
    // Unknown PCBs get silence.
    return {};
}

// A 14443-4 block through the module, with the air's faults applied.
ModuleResult BlockExchange(PrinterState& state, bool typeB, const std::vector<uint8_t>& block) {
    RfModuleState& rf = state.rf;
    // Every block is logged first, including ones that fail.
    rf.blocks_received.push_back(block);
    const bool cardOk = typeB ? InField(state) && rf.card.kind == RfCardKind::type_b : TalksIsoA(state);
    if (!rf.field_on || !cardOk || !rf.active || rf.faults.stop_answering) return Failed(kModuleTimeout);
    // lose_commands drops the block before the card sees it, so the card's state is unchanged.
    if (rf.faults.lose_commands > 0) {
        --rf.faults.lose_commands;
        return Failed(kModuleTimeout);
    }
    std::vector<uint8_t> answer = CardReceives(rf, block);
    if (answer.empty()) return Failed(kModuleTimeout);
    // corrupt_answers and lose_answers act after the card has processed the block, so its block
    // number has already toggled.
    if (rf.faults.corrupt_answers > 0) {
        --rf.faults.corrupt_answers;
        return Failed(kModuleFailed);
    }
    if (rf.faults.lose_answers > 0) {
        --rf.faults.lose_answers;
        return Failed(kModuleTimeout);
    }
    return Done(std::move(answer));
}

// ---- Activation ----

ModuleResult RequestA(PrinterState& state) {
    RfModuleState& rf = state.rf;
    if (!rf.field_on || !InField(state) || rf.card.kind != RfCardKind::type_a) return Failed();
    // A card already in the protocol leaves it on a new request.
    ResetCard(rf);
    std::vector<uint8_t> answer(rf.card.atqa.begin(), rf.card.atqa.end());
    // The answer is ATQA, an optional cascade tag 88h, the UID and SAK.
    if (rf.card.cascade_tag_in_answer) answer.push_back(0x88);
    answer.insert(answer.end(), rf.card.uid.begin(), rf.card.uid.end());
    answer.push_back(rf.card.sak);
    return Done(std::move(answer));
}

ModuleResult Rats(PrinterState& state, uint8_t parameter) {
    RfModuleState& rf = state.rf;
    if (!rf.field_on || !TalksIsoA(state)) return Failed(kModuleTimeout);
    ResetCard(rf);
    // The upper nibble of the parameter picks the FSD and the lower nibble is the CID; for
    // example, 80h gives FSD 256 and CID 0.
    rf.fsd = FrameSize(parameter >> 4);
    rf.cid = parameter & 0x0F;
    const std::vector<uint8_t>& ats = rf.card.ats;
    // CID support: TC bit 1, where T0 announces TC.
    uint8_t t0 = ats.size() > 1 ? ats[1] : 0;
    // TC sits after TA and TB when T0 announces them. For example, T0 = 78h puts TC at index 4,
    // and CID is used only if that byte has bit 02h set.
    size_t tcAt = 2 + ((t0 & 0x10) ? 1 : 0) + ((t0 & 0x20) ? 1 : 0);
    rf.uses_cid = (t0 & 0x40) && tcAt < ats.size() && (ats[tcAt] & 0x02);
    rf.active = true;
    ++rf.rats;
    return Done(ats);
}

ModuleResult TypeBCommand(PrinterState& state, const std::vector<uint8_t>& data) {
    RfModuleState& rf = state.rf;
    const bool present = rf.field_on && InField(state) && rf.card.kind == RfCardKind::type_b;
    // The caller must pass at least one byte; data[0] is read without a check.
    if (data[0] == 0x05) {  // REQB
        if (!present) return Failed();
        ResetCard(rf);
        return Done(rf.card.atqb);
    }
    if (data[0] == 0x1D) {  // ATTRIB: the card answers only to its own PUPI
        // The ATTRIB is logged before any check, so refused attempts are recorded too.
        rf.last_attrib = data;
        ++rf.attribs;
        // Bytes 1 to 4 must match the PUPI in ATQB bytes 1 to 4; otherwise the card stays silent.
        if (!present || data.size() < 9 || rf.card.atqb.size() < 12 ||
            !std::equal(data.begin() + 1, data.begin() + 5, rf.card.atqb.begin() + 1))
            return Failed(kModuleTimeout);
        ResetCard(rf);
        // The FSD comes from the low nibble of byte 6 and the CID from byte 8. CID use comes from
        // bit 0 of ATQB byte 11.
        rf.fsd = FrameSize(data[6] & 0x0F);
        rf.cid = data[8] & 0x0F;
        rf.uses_cid = (rf.card.atqb[11] & 0x01) != 0;
        rf.active = true;
        return Done({rf.card.attrib_answer});
    }
    // Anything that is not REQB or ATTRIB is a type B 14443-4 block.
    return BlockExchange(state, true, data);
}

// ---- The older module ----

ModuleResult RunModuleCommand(PrinterState& state, uint8_t cmd, const std::vector<uint8_t>& data) {
    RfModuleState& rf = state.rf;
    // A missing byte reads as -1, which fails every block range check.
    auto byte = [&](size_t index) -> int { return index < data.size() ? data[index] : -1; };
    switch (cmd) {
    case 0x10: return Done({rf.module_version.begin(), rf.module_version.end()});
    case 0x20:
        rf.field_on = byte(1) == kFieldOn;
        if (!rf.field_on) ResetCard(rf);
        return Done();
    case 0x34: return InField(state) ? Done() : Failed();
    // These commands are accepted and have no effect.
    case 0x61:
    case 0x22:
    case 0x80: return Done();
    case 0x81: return Failed();  // no ISO/IEC 15693 card is simulated
    case 0x33: return RequestA(state);
    case 0x31:
        if (data.empty()) return Failed(kModuleBadLength);
        // E0h followed by exactly one byte is RATS; everything else is sent as a type A block.
        if (data[0] == 0xE0 && data.size() == 2) return Rats(state, data[1]);
        return BlockExchange(state, false, data);
    case 0x41:
        if (data.empty()) return Failed(kModuleBadLength);
        return TypeBCommand(state, data);
    case 0x62:
    case 0x63:
        if (data.size() != 7) return Failed(kModuleBadLength);
        // The data is a block number and then 6 key bytes. Loading a key closes the open sector,
        // zeroes the value buffer and stores the block that 64h will authenticate.
        rf.loaded_key_type = cmd == 0x62 ? 'A' : 'B';
        std::copy(data.begin() + 1, data.end(), rf.loaded_key.begin());
        rf.authenticated_sector = -1;
        rf.value_buffer.fill(0);
        rf.loaded_key_block = data[0];
        return Done();
    case 0x64: return Authenticate(state, rf.loaded_key_block);
    case 0x65: return ReadMifare(state, byte(0));
    case 0x66: return WriteMifare(state, byte(0), data.data() + 1, data.empty() ? 0 : data.size() - 1);
    case 0x69:
    case 0x6A:
        if (data.size() != 6) return Failed(kModuleBadLength);
        return ValueOperation(state, cmd == 0x69, data[0], data[1], data.data() + 2);
    case 0x6B: {
        const int block = byte(0);
        if (!TalksMifare(state) || !Authenticated(rf, block)) return Failed();
        const auto& stored = rf.card.blocks[static_cast<size_t>(block)];
        // Only a valid value block fills the buffer, but the stored bytes are returned either way.
        if (ValidValueBlock(stored)) rf.value_buffer = stored;
        return Done({stored.begin(), stored.end()});
    }
    case 0x6D: {
        const int block = byte(0);
        if (!TalksMifare(state) || !Authenticated(rf, block) || block == 0) return Failed();
        // Right after a key load the buffer is zeros, so this writes a block of zeros.
        rf.card.blocks[static_cast<size_t>(block)] = rf.value_buffer;
        return Done();
    }
    default: return Failed(kModuleUnknown);
    }
}

// Reads a module packet: STX, LEN, CMD, data, BCC, ETX.
ModuleResult RunModulePacket(PrinterState& state, const std::vector<uint8_t>& packet) {
    // A packet is at least 6 bytes long. LEN is the packet size minus 4; for example, 3 data bytes
    // give a 9-byte packet with LEN 5.
    if (packet.size() < 6 || packet[0] != kStx) return Failed(kModuleBadLength);
    const size_t length = static_cast<size_t>(packet[1]) << 8 | packet[2];
    if (length < 2 || length + 4 != packet.size() || packet.back() != kEtx) return Failed(kModuleBadLength);
    uint8_t bcc = 0;
    // The BCC is the XOR of every byte from the LEN high byte through the last data byte.
    for (size_t i = 1; i < packet.size() - 2; ++i) bcc ^= packet[i];
    if (bcc != packet[packet.size() - 2]) return Failed(kModuleBadBcc);
    const std::vector<uint8_t> data(packet.begin() + 4, packet.end() - 2);
    return RunModuleCommand(state, packet[3], data);
}

std::vector<uint8_t> ModuleAnswer(const ModuleResult& result) {
    // The answer uses the same framing with STATUS in the command position; the BCC covers LEN
    // through the last data byte.
    const size_t length = result.data.size() + 2;
    std::vector<uint8_t> answer{kStx, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), result.status};
    answer.insert(answer.end(), result.data.begin(), result.data.end());
    uint8_t bcc = 0;
    for (size_t i = 1; i < answer.size(); ++i) bcc ^= answer[i];
    answer.push_back(bcc);
    answer.push_back(kEtx);
    return answer;
}

// The printer's error number for a module STATUS (0 for success).
int ModuleError(uint8_t status) {
    // For example, 01h becomes 81, 04h becomes 84, 80h becomes 88 and FFh becomes 89.
    switch (status) {
    case kModuleOk: return 0;
    case 0x80: return 88;
    case kModuleUnknown: return 89;
    default: return 80 + status;
    }
}

// ---- The newer module ----

struct CcidResult {
    uint8_t type = kCcidDataBlock;
    uint8_t status = 0;
    uint8_t error = 0;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> StatusWord(std::vector<uint8_t> data, uint8_t sw1, uint8_t sw2) {
    data.push_back(sw1);
    data.push_back(sw2);
    return data;
}

// The answer-to-reset the reader makes for a contactless card.
std::vector<uint8_t> ContactlessAtr(const RfModuleState& rf) {
    std::vector<uint8_t> historical;
    if (rf.card.kind == RfCardKind::type_b) {
        // A type B card's historical bytes are its ATQB from byte 5 on.
        historical.assign(rf.card.atqb.begin() + 5, rf.card.atqb.end());
    } else if (rf.card.sak & 0x20) {
        historical = {0x80};  // the ATS carries no historical bytes of its own here
    } else {
        // All other type A cards get this fixed sequence.
        historical = {0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    }
    // T0 carries the number of historical bytes in its low nibble. TCK is the XOR of every byte
    // after 3Bh, so those bytes together with TCK XOR to zero.
    std::vector<uint8_t> atr{0x3B, static_cast<uint8_t>(0x80 | historical.size()), 0x80, 0x01};
    atr.insert(atr.end(), historical.begin(), historical.end());
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

std::vector<uint8_t> PseudoApdu(PrinterState& state, const std::vector<uint8_t>& apdu) {
    RfModuleState& rf = state.rf;
    constexpr uint8_t kFail[] = {0x63, 0x00};
    auto fail = [&] { return std::vector<uint8_t>(std::begin(kFail), std::end(kFail)); };
    // Only class FFh is handled, and at least 5 bytes are needed; anything else gives 6E00h.
    if (apdu.size() < 5 || apdu[0] != 0xFF) return {0x6E, 0x00};
    const uint8_t ins = apdu[1];
    if (ins == 0x44) {  // pass an APDU to the card
        // Pass-through needs an active ISO card, so a type A card without SAK bit 20h gets 6F00h.
        if (!rf.active || !InField(state) || rf.card.kind == RfCardKind::none ||
            (rf.card.kind == RfCardKind::type_a && !(rf.card.sak & 0x20)))
            return {0x6F, 0x00};
        const size_t lc = apdu[4];
        // The Lc byte must exactly match the bytes that follow.
        if (apdu.size() != 5 + lc) return {0x67, 0x00};
        std::vector<uint8_t> command(apdu.begin() + 5, apdu.end());
        rf.apdus.push_back(command);
        return rf.card.apdu.Process(command);
    }
    if (ins == 0xCA) {
        if (!InField(state)) return fail();
        // P1 00h returns the UID; any other P1 returns the ATS without its length byte.
        if (apdu[2] == 0x00) return StatusWord(rf.card.uid, 0x90, 0x00);
        return StatusWord(rf.card.ats.size() > 1 ? std::vector<uint8_t>(rf.card.ats.begin() + 1, rf.card.ats.end())
                                                 : std::vector<uint8_t>{},
                          0x90, 0x00);
    }
    if (ins == 0x82) {
        // Loading a key does not set the key type; 86h sets it.
        if (apdu.size() != 11 || apdu[4] != 0x06) return {0x67, 0x00};
        std::copy(apdu.begin() + 5, apdu.end(), rf.loaded_key.begin());
        return {0x90, 0x00};
    }
    if (ins == 0x86) {
        if (apdu.size() != 10) return {0x67, 0x00};
        // Byte 7 is the block and byte 8 the key type, where 61h means B and anything else means
        // A.
        rf.loaded_key_type = apdu[8] == 0x61 ? 'B' : 'A';
        return Authenticate(state, apdu[7]).status == kModuleOk ? std::vector<uint8_t>{0x90, 0x00} : fail();
    }
    if (ins == 0xB0) {
        ModuleResult read = ReadMifare(state, apdu[3]);
        return read.status == kModuleOk ? StatusWord(read.data, 0x90, 0x00) : fail();
    }
    if (ins == 0xD6) {
        if (apdu.size() != 21) return {0x67, 0x00};
        return WriteMifare(state, apdu[3], apdu.data() + 5, 16).status == kModuleOk ? std::vector<uint8_t>{0x90, 0x00}
                                                                                    : fail();
    }
    return {0x6D, 0x00};
}

CcidResult RunCcid(PrinterState& state, uint8_t type, const std::vector<uint8_t>& data) {
    RfModuleState& rf = state.rf;
    CcidResult result;
    switch (type) {
    case kCcidPowerOn:
        if (!InField(state)) {
            result.status = kCcidFailed | kCcidNoCard;
            result.error = kCcidMute;
            return result;
        }
        ResetCard(rf);
        // Power-on switches the field on and marks the card active even when it is MIFARE only.
        rf.field_on = true;
        rf.active = true;
        result.data = ContactlessAtr(rf);
        return result;
    case kCcidPowerOff:
        ResetCard(rf);
        rf.field_on = false;
        result.type = kCcidSlotStatusAnswer;
        // After power-off a card still in the printer reports as present but not powered.
        result.status = InField(state) ? kCcidInactive : kCcidNoCard;
        return result;
    case kCcidSlotStatus:
        result.type = kCcidSlotStatusAnswer;
        result.status = !InField(state) ? kCcidNoCard : rf.active ? 0x00 : kCcidInactive;
        return result;
    case kCcidEscape:
        result.type = kCcidEscapeAnswer;
        result.data.assign(rf.newer_module_version.begin(), rf.newer_module_version.end());
        return result;
    case kCcidTransfer:
        // Pseudo-APDU answers, errors included, always go back in a data block with status 00h.
        result.data = PseudoApdu(state, data);
        return result;
    default:
        result.type = kCcidSlotStatusAnswer;
        result.status = kCcidFailed;
        result.error = 0x00;  // command not supported
        return result;
    }
}

// Reads a newer-module message (STX, header, data, ETX, BCC) and answers it in the same form.
std::vector<uint8_t> RunCcidMessage(PrinterState& state, const std::vector<uint8_t>& message) {
    CcidResult result;
    uint8_t sequence = 0;
    // A message is at least 13 bytes: STX, a 10-byte header, ETX and BCC.
    if (message.size() < 13 || message[0] != kStx) {
        result.type = kCcidSlotStatusAnswer;
        result.status = kCcidFailed;
        result.error = 0x01;  // bad length
    } else {
        // The data length is little-endian in bytes 2 to 5, and the sequence byte is echoed even
        // when the checks fail.
        const size_t length = static_cast<size_t>(message[2]) | static_cast<size_t>(message[3]) << 8 |
                              static_cast<size_t>(message[4]) << 16 | static_cast<size_t>(message[5]) << 24;
        sequence = message[7];
        uint8_t bcc = 0;
        // The BCC covers bytes 1 through the ETX.
        for (size_t i = 1; i + 1 < message.size(); ++i) bcc ^= message[i];
        if (length != message.size() - 13 || message[message.size() - 2] != kEtx || bcc != message.back()) {
            result.type = kCcidSlotStatusAnswer;
            result.status = kCcidFailed;
            result.error = 0x01;
        } else {
            // last_sequence only records messages that passed the checks.
            state.rf.last_sequence = sequence;
            result = RunCcid(state, message[1], std::vector<uint8_t>(message.begin() + 11, message.end() - 2));
        }
    }
    const uint32_t length = static_cast<uint32_t>(result.data.size());
    // Header: type, little-endian length, slot 0, sequence, status, error and one zero byte.
    std::vector<uint8_t> answer{kStx,
                                result.type,
                                static_cast<uint8_t>(length),
                                static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length >> 16),
                                static_cast<uint8_t>(length >> 24),
                                0x00,
                                sequence,
                                result.status,
                                result.error,
                                0x00};
    answer.insert(answer.end(), result.data.begin(), result.data.end());
    answer.push_back(kEtx);
    uint8_t bcc = 0;
    for (size_t i = 1; i < answer.size(); ++i) bcc ^= answer[i];
    answer.push_back(bcc);
    return answer;
}

bool IsCcidMessage(const std::vector<uint8_t>& bytes) {
    // Both protocols start with STX. Byte 1 decides: it is a CCID type here, but the LEN high byte
    // in an older packet.
    if (bytes.size() < 2 || bytes[0] != kStx) return false;
    const uint8_t type = bytes[1];
    return type == kCcidPowerOn || type == kCcidPowerOff || type == kCcidSlotStatus || type == kCcidEscape ||
           type == kCcidTransfer;
}

Reply RefusedWithData(int error, std::vector<uint8_t> data) {
    Reply reply = Reply::WithData(std::move(data));
    // The data is kept even when refused. The error is set both as the newer status word and as
    // the older NAK number.
    if (error != 0) {
        reply.status_word = ErrorStatusWord(error);
        reply.nak_number = error;
    }
    return reply;
}

// The printer's own reader commands: the module's result as a newer-form answer.
Reply NewerReply(const ModuleResult& result) { return RefusedWithData(ModuleError(result.status), result.data); }

uint8_t Param(const Command& command, size_t index) {
    // A missing parameter reads as 0.
    return index < command.params.size() ? command.params[index] : 0;
}

// Activates the card the way the printer's own power-on does; the card's identifier.
ModuleResult PrinterPowerOn(PrinterState& state, int cardType) {
    RfModuleState& rf = state.rf;
    rf.field_on = true;
    // Type 3 sends REQB, then ATTRIB with the card's own PUPI. In the ATTRIB, byte 6 = 08h gives
    // FSD 256 and byte 8 = 00h gives CID 0; the answer is the PUPI.
    if (cardType == 3) {
        ModuleResult request = TypeBCommand(state, {0x05, 0x00, 0x08});
        if (request.status != kModuleOk) return request;
        std::vector<uint8_t> attrib{0x1D};
        attrib.insert(attrib.end(), rf.card.atqb.begin() + 1, rf.card.atqb.begin() + 5);
        attrib.insert(attrib.end(), {0x00, 0x08, 0x01, 0x00});
        ModuleResult activated = TypeBCommand(state, attrib);
        if (activated.status != kModuleOk) return activated;
        return Done(std::vector<uint8_t>(rf.card.atqb.begin() + 1, rf.card.atqb.begin() + 5));
    }
    ModuleResult request = RequestA(state);
    if (request.status != kModuleOk) return request;
    // Type 2, or type 8 with an ISO-only SAK, also sends RATS 80h. Every other type stops after
    // the UID.
    if (cardType == 2 || (cardType == 8 && (rf.card.sak & 0x20) && !(rf.card.sak & 0x08))) {
        ModuleResult ats = Rats(state, 0x80);
        if (ats.status != kModuleOk) return ats;
    }
    return Done(rf.card.uid);
}

// Under triple DES (security mode 1) reader frames arrive as nibble text under the printer's
// key and their answers leave the same way.
std::optional<std::vector<uint8_t>> ClearPayload(const PrinterState& state, bool encrypted,
                                                 const std::vector<uint8_t>& payload) {
    if (!encrypted) return payload;
    // No value means decryption failed; callers refuse that with kSimErrorCipher.
    return TdesFromText(state.security.tdes_key, payload);
}

std::vector<uint8_t> WireAnswer(const PrinterState& state, bool encrypted, std::vector<uint8_t> clear) {
    if (!encrypted) return clear;
    return TdesToText(state.security.tdes_key, clear);
}

}  // namespace

RfCard::RfCard() {
    // Every sector trailer gets keys A and B of all FFh and the access bytes 6 to 9 set below.
    for (int sector = 0; sector < kBlocks / 4; ++sector) {
        auto& trailer = blocks[static_cast<size_t>(sector * 4 + kSectorTrailer)];
        std::fill(trailer.begin(), trailer.end(), 0xFF);
        trailer[6] = 0xFF;
        trailer[7] = 0x07;
        trailer[8] = 0x80;
        trailer[9] = 0x69;
    }
    auto& manufacturer = blocks[0];
    // Block 0 holds the UID and their XOR, then SAK and ATQA with its bytes reversed. It relies on
    // uid, sak and atqa being set before this body runs.
    std::copy(uid.begin(), uid.end(), manufacturer.begin());
    manufacturer[4] = static_cast<uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]);
    manufacturer[5] = sak;
    manufacturer[6] = atqa[1];
    manufacturer[7] = atqa[0];
    constexpr std::string_view kText = "ORVPW SIM CARD  ";
    std::copy(kText.begin(), kText.end(), blocks[1].begin());
    blocks[5] = MifareValueBlock(100, 5);
}

std::array<uint8_t, 16> MifareValueBlock(int32_t value, uint8_t address) {
    // For example, value 100 at address 5 gives 64 00 00 00 9B FF FF FF 64 00 00 00 05 FA 05 FA.
    std::array<uint8_t, 16> block{};
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        block[i] = block[8 + i] = static_cast<uint8_t>(v >> (8 * i));
        block[4 + i] = static_cast<uint8_t>(~block[i]);
    }
    block[12] = block[14] = address;
    block[13] = block[15] = static_cast<uint8_t>(~address);
    return block;
}

Reply RfNewerSend(PrinterState& state, const Command& command) {
    if (command.params.empty()) return Reply::Refused(21);
    // The first parameter selects the device and the rest is the packet.
    const uint8_t device = command.params[0];
    const bool encrypted = state.security.mode == 1;
    const std::optional<std::vector<uint8_t>> packet =
        ClearPayload(state, encrypted, std::vector<uint8_t>(command.params.begin() + 1, command.params.end()));
    if (!packet) return Reply::Refused(kSimErrorCipher);
    // Device 5 returns the whole CCID answer as data. Device 1 returns only the module data, with
    // its STATUS turned into a printer error.
    if (device == 5) return Reply::WithData(WireAnswer(state, encrypted, RunCcidMessage(state, *packet)));
    if (device != 1) return Reply::Refused(21);
    ModuleResult result = RunModulePacket(state, *packet);
    result.data = WireAnswer(state, encrypted, std::move(result.data));
    return NewerReply(result);
}

Reply RfOlderSend(PrinterState& state, const Command& command) {
    // "?RF " carries an encrypted frame, "&RF " a plain one.
    const bool encrypted = !command.text.empty() && command.text[0] == '?';
    const std::optional<std::vector<uint8_t>> packet = ClearPayload(state, encrypted, command.params);
    if (!packet) return Reply::Refused(kSimErrorCipher);
    // The older form returns the whole framed answer, so the host reads the STATUS inside the
    // frame.
    std::vector<uint8_t> answer =
        IsCcidMessage(*packet) ? RunCcidMessage(state, *packet) : ModuleAnswer(RunModulePacket(state, *packet));
    return Reply::WithData(WireAnswer(state, encrypted, std::move(answer)));
}

Reply RfMoveCard(PrinterState& state, const Command&) {
    // An open cover is reported before any other error.
    if (state.cover_open || state.error_number != 0) return Reply::Refused(state.cover_open ? 10 : state.error_number);
    // Without a card, one is taken from the hopper; with a card already in place, only the move is
    // counted.
    if (!state.card_inserted) {
        if (state.hopper_cards <= 0) return Reply::Refused(34);
        --state.hopper_cards;
        state.card_inserted = true;
        state.card_place = CardPlace::print;
        state.card_flipped = false;
        ++state.inserts;
    }
    ++state.rf.card_moves;
    return Reply::Done();
}

Reply RfPrinterVersion(PrinterState& state, const Command&) {
    return Reply::WithData({state.rf.printer_rf_version.begin(), state.rf.printer_rf_version.end()});
}

Reply RfCheckCard(PrinterState& state, const Command&) {
    // Answers 1 for a card in the printer even while the field is off.
    return Reply::WithData({static_cast<uint8_t>(InField(state) ? 1 : 0)});
}

Reply RfPowerOn(PrinterState& state, const Command& command) {
    return NewerReply(PrinterPowerOn(state, Param(command, 0)));
}

Reply RfPowerOff(PrinterState& state, const Command&) {
    ResetCard(state.rf);
    state.rf.field_on = false;
    return Reply::Done();
}

Reply RfApdu(PrinterState& state, const Command& command) {
    RfModuleState& rf = state.rf;
    // The APDU goes straight to the card handler, without the block protocol and without a check
    // of the SAK's ISO bit.
    if (!rf.active || !InField(state)) return Reply::Refused(81);
    // The first two parameter bytes are skipped.
    std::vector<uint8_t> apdu(command.params.begin() + std::min<size_t>(2, command.params.size()),
                              command.params.end());
    rf.apdus.push_back(apdu);
    return Reply::WithData(rf.card.apdu.Process(apdu));
}

Reply RfSetKey(PrinterState& state, const Command& command) {
    RfModuleState& rf = state.rf;
    if (command.params.size() != 8) return Reply::Refused(21);
    // The parameters are a key type character, a block number and 6 key bytes; anything other than
    // 'A' counts as B. Authentication happens at once.
    rf.loaded_key_type = command.params[0] == 'A' ? 'A' : 'B';
    std::copy(command.params.begin() + 2, command.params.end(), rf.loaded_key.begin());
    return NewerReply(Authenticate(state, command.params[1]));
}

Reply RfReadBlock(PrinterState& state, const Command& command) {
    // The block is parameter 1; parameter 0 is not used.
    return NewerReply(ReadMifare(state, Param(command, 1)));
}

Reply RfWriteBlock(PrinterState& state, const Command& command) {
    // Two leading bytes, then 16 data bytes.
    if (command.params.size() != 18) return Reply::Refused(21);
    return NewerReply(WriteMifare(state, command.params[1], command.params.data() + 2, 16));
}

Reply RfIncrement(PrinterState& state, const Command& command) {
    if (command.params.size() != 7) return Reply::Refused(21);
    // Parameter 1 is the source block, 2 the target block, and 3 to 6 a little-endian delta.
    return NewerReply(ValueOperation(state, true, command.params[1], command.params[2], command.params.data() + 3));
}

Reply RfDecrement(PrinterState& state, const Command& command) {
    if (command.params.size() != 7) return Reply::Refused(21);
    return NewerReply(ValueOperation(state, false, command.params[1], command.params[2], command.params.data() + 3));
}

const SimCommandTable& RfCommands() {
    // The entry with empty text lists "&RF" and "?RF" in its second field; RfOlderSend tells them
    // apart by the command text's first character.
    static const SimCommandTable table = {
        {"&RSC", {}, RfNewerSend},
        {"&RMV", {}, RfPrinterVersion},
        {"&RMP", {"MCL"}, RfMoveCard},
        {"&RCC", {}, RfCheckCard},
        {"&RPO", {}, RfPowerOn},
        {"&RPF", {}, RfPowerOff},
        {"&RSA", {}, RfApdu},
        {"&RMK", {}, RfSetKey},
        {"&RMR", {}, RfReadBlock},
        {"&RMW", {}, RfWriteBlock},
        {"&RMI", {}, RfIncrement},
        {"&RMD", {}, RfDecrement},
        {"", {"&RF", "?RF"}, RfOlderSend},
    };
    return table;
}

}  // namespace orvpw::sim
