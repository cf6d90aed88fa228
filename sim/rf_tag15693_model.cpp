/*
 * Runs the RF module's commands against the simulated ISO/IEC 15693 tag kept in PrinterState.
 * Tag15693Module applies the module-level checks, namely that the module has been configured and
 * that both the tag and a card are present. It then hands each 84h payload to Request, which
 * strips the flags, the command byte and any UID address, and acts on the tag's blocks. The tag's
 * answer comes back as the module's data with status 0.
 */
#include "sim/rf_tag15693_model.h"

#include <algorithm>
#include <cstring>

#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

constexpr uint8_t kAddressed = 0x20;
constexpr uint8_t kErrorFlag = 0x01;

// Module status 01h with no data. The module returns this for every refused module-level command.
Module15693Result Failed() { return {0x01, {}}; }

// A tag error answer is two bytes: the error flag 01h followed by the ISO 15693 error code.
std::vector<uint8_t> TagError(uint8_t code) { return {kErrorFlag, code}; }

// The caller guarantees at least two bytes, so the flags and command reads stay in range. An empty
// return means the tag stayed silent.
std::vector<uint8_t> Request(Tag15693State& tag, const std::vector<uint8_t>& request) {
    const uint8_t flags = request[0];
    const uint8_t command = request[1];
    size_t at = 2;
    if (flags & kAddressed) {
        // An addressed request for another UID, or one too short to hold the UID, gets no answer
        // at all rather than an error answer.
        if (request.size() < 10 || !std::equal(tag.uid.begin(), tag.uid.end(), request.begin() + 2)) return {};
        at = 10;
    }
    const std::vector<uint8_t> parameters(request.begin() + static_cast<long>(at), request.end());
    switch (command) {
    case 0x20:
        if (parameters.size() != 1) return TagError(0x0F);
        if (parameters[0] >= tag.blocks.size()) return TagError(0x10);
        // The answer is flags 00h followed by the block's four bytes. For example, block 0 returns
        // the first four characters that the constructor wrote.
        return {0x00, tag.blocks[parameters[0]][0], tag.blocks[parameters[0]][1], tag.blocks[parameters[0]][2],
                tag.blocks[parameters[0]][3]};
    case 0x21:
        if (parameters.size() != 5) return TagError(0x0F);
        if (parameters[0] >= tag.blocks.size()) return TagError(0x10);
        // The five parameters are the block number followed by four data bytes, and the copy
        // overwrites the whole block.
        std::copy(parameters.begin() + 1, parameters.end(), tag.blocks[parameters[0]].begin());
        return {0x00};
    case 0x2B: {
        std::vector<uint8_t> info{0x00, 0x0F};
        info.insert(info.end(), tag.uid.begin(), tag.uid.end());
        // These are the system information fields after the UID: DSFID, AFI 00h, block count minus
        // one (27 for 28 blocks), block size minus one (03h means 4 bytes), and IC reference 01h.
        info.insert(info.end(), {tag.dsfid, 0x00, static_cast<uint8_t>(tag.blocks.size() - 1), 0x03, 0x01});
        return info;
    }
    default: return TagError(0x01);
    }
}

}  // namespace

Tag15693State::Tag15693State() {
    const char text[] = "15693 SIM TAG!!!";
    // The 16 characters fill blocks 0 to 3, with byte i going to block i/4 at position i%4. Every
    // other block keeps its zero initialisation.
    for (size_t i = 0; i < 16; ++i) blocks[i / 4][i % 4] = static_cast<uint8_t>(text[i]);
}

Module15693Result Tag15693Module(PrinterState& state, uint8_t cmd, const std::vector<uint8_t>& data) {
    Tag15693State& tag = state.tag15693;
    // Only inventory and requests consult this. Configuring (80h) works with no tag or card
    // present.
    const bool inField = tag.present && state.card_inserted;
    switch (cmd) {
    case 0x80:
        tag.configured = true;
        return {};
    case 0x81: {
        if (!tag.configured || !inField) return Failed();
        std::vector<uint8_t> answer{0x00, tag.dsfid};
        answer.insert(answer.end(), tag.uid.begin(), tag.uid.end());
        return {0, answer};
    }
    case 0x84: {
        // Every 84h payload is logged before any check, so refused and too-short requests also
        // appear in the log.
        tag.requests.push_back(data);
        if (!tag.configured || !inField || data.size() < 2) return Failed();
        std::vector<uint8_t> answer = Request(tag, data);
        // Status 04h only arises from a UID mismatch in an addressed request.
        if (answer.empty()) return {0x04, {}};  // nobody answered
        return {0, answer};
    }
    default: return Failed();
    }
}

}  // namespace orvpw::sim
