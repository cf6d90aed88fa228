// The simulated serial MIFARE/FeliCa reader (RF device 8).
// Request: STX 02h | LEN (2, big-endian) = 1 + n | CMD | data[n] | XOR of LEN, CMD, data.
// Answer:  STX 02h | LEN = 1 + n | STATUS (00h done, 01h failed, 02h bad frame) | data | XOR.
// Commands: 10h/11h power on/off (FeliCa power on answers nothing more), 21h idle request
// (ATQA), 3Dh anticollision and select (UID), 30h authenticate (selector 0 key A / 4 key B,
// key, block), 27h read, 28h write, 2Bh/2Ch increment/decrement (source, value, target),
// 51h FeliCa polling (IDm, PMm), 52h/53h FeliCa read/write (IDm, 09 00, block, [16 bytes], B0).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvpw::sim {

struct PrinterState;

enum class SerialCardKind { none, mifare, felica, both };

struct SerialReaderState {
    SerialReaderState();
    SerialCardKind card = SerialCardKind::both;  // a MIFARE card and a FeliCa card in the field
    std::array<uint8_t, 2> atqa = {0x04, 0x00};
    std::vector<uint8_t> uid = {0x5A, 0x11, 0x22, 0x33};
    std::array<std::array<uint8_t, 16>, 64> blocks{};  // MIFARE Classic 1K, keys FFh
    std::array<uint8_t, 8> idm = {0x01, 0x2E, 0x4C, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::array<uint8_t, 8> pmm = {0x03, 0x01, 0x4B, 0x02, 0x4F, 0x49, 0x93, 0xFF};
    std::array<std::array<uint8_t, 16>, 16> felica_blocks{};
    bool powered = false;
    bool selected = false;
    int authenticated_sector = -1;
    // Knobs, each for the next answer only unless said otherwise.
    bool bad_check = false;     // wrong check byte
    int error_status = 0;       // this STATUS byte and no data
    bool short_answer = false;  // only the first 3 bytes
    bool overlong = false;      // LEN says 100 bytes more than come
    bool silent = false;        // no answer at all (for ever)
    // What the host sent.
    std::vector<std::vector<uint8_t>> frames;
    int writes = 0;
};

std::vector<uint8_t> SerialReaderAnswer(uint8_t status, const std::vector<uint8_t>& data);
// Whether the bytes are a whole request frame of this reader.
bool IsSerialReaderFrame(const std::vector<uint8_t>& frame);
// The reader's answer to one frame; nothing for silence.
std::optional<std::vector<uint8_t>> SerialReaderFrame(PrinterState& state, const std::vector<uint8_t>& frame);

}  // namespace orvpw::sim
