// The simulated ISO/IEC 15693 tag in the older RF module's field, and what the module does
// with it: CMD 80h configure, 81h inventory (flags 00h, DSFID, the 8-byte UID), 84h one
// 15693 request (flags, command, parameters) answered with the tag's response.
// Tag commands: 20h read single block, 21h write single block, 2Bh get system information;
// an addressed request (flag 20h) carries the UID after the command. Others: error 01h.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace orvpw::sim {

struct PrinterState;

struct Tag15693State {
    Tag15693State();
    bool present = false;  // in the field (with a card in the printer)
    std::array<uint8_t, 8> uid = {0xE0, 0x04, 0x01, 0x50, 0x12, 0x34, 0x56, 0x78};  // as sent, LSB first
    uint8_t dsfid = 0x00;
    std::array<std::array<uint8_t, 4>, 28> blocks{};
    bool configured = false;
    std::vector<std::vector<uint8_t>> requests;  // what CMD 84h carried
};

// Module results: the STATUS byte (0 done, 01h failed) and the data.
struct Module15693Result {
    uint8_t status = 0;
    std::vector<uint8_t> data;
};
Module15693Result Tag15693Module(PrinterState& state, uint8_t cmd, const std::vector<uint8_t>& data);

}  // namespace orvpw::sim
