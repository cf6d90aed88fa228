/*
 * Simulates the serial contactless reader behind the printer. SerialReaderFrame records each
 * request frame, checks its framing and passes the command byte and data to Run. Run acts on the
 * card memory and session flags in SerialReaderState: powered, selected and the authenticated
 * sector. SerialReaderAnswer wraps the result, and one-shot knobs may then spoil the check byte,
 * the length or the size of the answer. MIFARE block access needs select and then authenticate;
 * FeliCa access needs power and the card's IDm.
 */
#include "sim/serial_reader_model.h"

#include <algorithm>
#include <cstring>

#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

// STATUS byte values of an answer frame, next to the STX that starts every frame.
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kDone = 0x00;
constexpr uint8_t kFailed = 0x01;
constexpr uint8_t kBadFrame = 0x02;

using Result = std::pair<uint8_t, std::vector<uint8_t>>;

bool HasMifare(const SerialReaderState& reader) {
    return reader.card == SerialCardKind::mifare || reader.card == SerialCardKind::both;
}
bool HasFelica(const SerialReaderState& reader) {
    return reader.card == SerialCardKind::felica || reader.card == SerialCardKind::both;
}

Result Fail() { return {kFailed, {}}; }
Result Ok(std::vector<uint8_t> data = {}) { return {kDone, std::move(data)}; }

bool Authenticated(const SerialReaderState& reader, int block) {
    // Access to a block needs a selected MIFARE card and an authenticated sector of four blocks,
    // so block 13 needs sector 3.
    return HasMifare(reader) && reader.selected && reader.authenticated_sector == block / 4;
}

Result Value(SerialReaderState& reader, bool increment, const std::vector<uint8_t>& data) {
    // The data is the source block, a 4-byte little-endian delta and the target block, and both
    // blocks must lie in the authenticated sector. For example, a source value of 100 and a delta
    // of 5 increment to 105, which MifareValueBlock writes into the target.
    if (data.size() != 6 || !Authenticated(reader, data[0]) || !Authenticated(reader, data[5])) return Fail();
    auto& source = reader.blocks[data[0]];
    int32_t value = static_cast<int32_t>(source[0] | source[1] << 8 | source[2] << 16 | source[3] << 24);
    const int32_t delta = static_cast<int32_t>(data[1] | data[2] << 8 | data[3] << 16 | data[4] << 24);
    value = increment ? value + delta : value - delta;
    std::array<uint8_t, 16> block = MifareValueBlock(value, data[5]);
    reader.blocks[data[5]] = block;
    return Ok();
}

bool FelicaAddressed(const SerialReaderState& reader, const std::vector<uint8_t>& data, size_t size) {
    // A FeliCa request is the IDm (8 bytes), 09h 00h, a block number below 16, 16 data bytes when
    // writing, and B0h. That makes 12 bytes for a read and 28 for a write.
    return HasFelica(reader) && reader.powered && data.size() == size &&
           std::equal(reader.idm.begin(), reader.idm.end(), data.begin()) && data[8] == 0x09 && data[9] == 0x00 &&
           data.back() == 0xB0 && data[10] < 16;
}

Result Run(SerialReaderState& reader, uint8_t cmd, const std::vector<uint8_t>& data) {
    switch (cmd) {
    case 0x10: reader.powered = true; return Ok();
    case 0x11:
        // Power off drops both selection and authentication, so the card must be selected and
        // authenticated again.
        reader.powered = false;
        reader.selected = false;
        reader.authenticated_sector = -1;
        return Ok();
    case 0x21:
        // The idle request powers the field itself and answers the two ATQA bytes.
        reader.powered = true;
        if (!HasMifare(reader)) return Fail();
        return Ok({reader.atqa.begin(), reader.atqa.end()});
    case 0x3D:
        if (!HasMifare(reader) || !reader.powered) return Fail();
        reader.selected = true;
        return Ok(reader.uid);
    // Answers done only while a card is selected and changes nothing.
    case 0x4D: return reader.selected ? Ok() : Fail();
    case 0x30: {
        // Every authentication attempt first clears the previous one, so a failed attempt leaves
        // no sector open.
        reader.authenticated_sector = -1;
        if (data.size() != 8 || !HasMifare(reader) || !reader.selected ||
            (data[0] != 0 && data[0] != 4) || data[7] >= 64)
            return Fail();
        // The sector trailer is the last block of the sector, so block 9 gives trailer 11. Key A
        // is trailer bytes 0-5 and key B is bytes 10-15.
        const auto& trailer = reader.blocks[data[7] / 4 * 4 + 3];
        const uint8_t* key = data[0] == 0 ? trailer.data() : trailer.data() + 10;
        if (std::memcmp(key, data.data() + 1, 6) != 0) return Fail();
        reader.authenticated_sector = data[7] / 4;
        return Ok();
    }
    case 0x27:
        if (data.size() != 1 || data[0] >= 64 || !Authenticated(reader, data[0])) return Fail();
        return Ok({reader.blocks[data[0]].begin(), reader.blocks[data[0]].end()});
    case 0x28:
        // Writes to block 0, which holds the UID, are refused.
        if (data.size() != 17 || data[0] >= 64 || data[0] == 0 || !Authenticated(reader, data[0])) return Fail();
        std::copy(data.begin() + 1, data.end(), reader.blocks[data[0]].begin());
        ++reader.writes;
        return Ok();
    case 0x2B: return Value(reader, true, data);
    case 0x2C: return Value(reader, false, data);
    case 0x51: {
        if (!HasFelica(reader) || !reader.powered) return Fail();
        std::vector<uint8_t> answer(reader.idm.begin(), reader.idm.end());
        answer.insert(answer.end(), reader.pmm.begin(), reader.pmm.end());
        return Ok(answer);
    }
    case 0x52:
        if (!FelicaAddressed(reader, data, 12)) return Fail();
        return Ok({reader.felica_blocks[data[10]].begin(), reader.felica_blocks[data[10]].end()});
    case 0x53:
        if (!FelicaAddressed(reader, data, 28)) return Fail();
        // The 16 data bytes sit after the IDm, 09 00 and the block number, ahead of the final B0h.
        std::copy(data.begin() + 11, data.begin() + 27, reader.felica_blocks[data[10]].begin());
        ++reader.writes;
        return Ok();
    default: return Fail();
    }
}

}  // namespace

// Every sector trailer gets keys of all FFh plus fixed bytes 6-9. Block 0 starts with the UID,
// block 1 holds readable text, and FeliCa block 2 holds text as well.
SerialReaderState::SerialReaderState() {
    for (int sector = 0; sector < 16; ++sector) {
        auto& trailer = blocks[static_cast<size_t>(sector * 4 + 3)];
        std::fill(trailer.begin(), trailer.end(), 0xFF);
        trailer[6] = 0xFF;
        trailer[7] = 0x07;
        trailer[8] = 0x80;
        trailer[9] = 0x69;
    }
    for (size_t i = 0; i < uid.size() && i < blocks[0].size(); ++i) blocks[0][i] = uid[i];
    const char text[] = "SERIAL SIM CARD ";
    std::copy(text, text + 16, blocks[1].begin());
    const char felica[] = "FELICA SIM DATA ";
    std::copy(felica, felica + 16, felica_blocks[2].begin());
}

std::vector<uint8_t> SerialReaderAnswer(uint8_t status, const std::vector<uint8_t>& data) {
    // LEN counts STATUS plus data, and the check byte XORs everything after STX. Status 00h with
    // no data gives 02 00 01 00 01.
    const size_t length = data.size() + 1;
    std::vector<uint8_t> answer;
    answer.reserve(data.size() + 5);
    for (uint8_t byte : {kStx, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), status})
        answer.push_back(byte);
    for (uint8_t byte : data) answer.push_back(byte);
    uint8_t check = 0;
    for (size_t i = 1; i < answer.size(); ++i) check ^= answer[i];
    answer.push_back(check);
    return answer;
}

bool IsSerialReaderFrame(const std::vector<uint8_t>& frame) {
    // A frame holds STX, two LEN bytes, at least a command byte and the check byte, LEN + 4 bytes
    // in all. The XOR of bytes 1 up to the last must equal the last byte.
    if (frame.size() < 5 || frame[0] != kStx) return false;
    const size_t length = static_cast<size_t>(frame[1] << 8 | frame[2]);
    if (length < 1 || length + 4 != frame.size()) return false;
    uint8_t check = 0;
    for (size_t i = 1; i + 1 < frame.size(); ++i) check ^= frame[i];
    return check == frame.back();
}

std::optional<std::vector<uint8_t>> SerialReaderFrame(PrinterState& state, const std::vector<uint8_t>& frame) {
    SerialReaderState& reader = state.serial_reader;
    reader.frames.push_back(frame);
    // The frame is recorded even while silent. silent is never cleared here, so every later frame
    // goes unanswered.
    if (reader.silent) return std::nullopt;
    Result result;
    if (!IsSerialReaderFrame(frame)) {
        result = {kBadFrame, {}};
    } else if (reader.error_status != 0) {
        // error_status replaces the result of one well-formed frame and is then cleared; that
        // command is not run.
        result = {static_cast<uint8_t>(reader.error_status), {}};
        reader.error_status = 0;
    } else {
        // The data is everything between the command byte and the check byte.
        result = Run(reader, frame[3], std::vector<uint8_t>(frame.begin() + 4, frame.end() - 1));
    }
    std::vector<uint8_t> answer = SerialReaderAnswer(result.first, result.second);
    if (reader.bad_check) {
        answer.back() ^= 0x5A;
        reader.bad_check = false;
    }
    if (reader.overlong) {
        // LEN is raised by 100 while the bytes stay the same, so the answer falls 100 bytes short
        // of what LEN announces.
        const size_t length = static_cast<size_t>(answer[1] << 8 | answer[2]) + 100;
        answer[1] = static_cast<uint8_t>(length >> 8);
        answer[2] = static_cast<uint8_t>(length);
        reader.overlong = false;
    }
    if (reader.short_answer) {
        // Cuts the answer to STX and the two LEN bytes.
        answer.resize(3);
        reader.short_answer = false;
    }
    return answer;
}

}  // namespace orvpw::sim
