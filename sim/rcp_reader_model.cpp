/*
 * Simulates a UHF reader that speaks RCP frames. RcpReaderFrame logs each host frame and checks
 * its framing and CRC. It then passes the code and payload to Run, which answers reader
 * information, an inventory of every tag in the field, or a read or write of the first tag's
 * memory. Last, it applies the one-shot fault knobs to the finished answer. RcpFrame builds every
 * outgoing frame, and RcpCrc covers the bytes from the type through the 7Eh end marker. Each knob
 * clears itself after one use, except silent.
 */
#include "sim/rcp_reader_model.h"

#include <algorithm>

#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

constexpr uint8_t kPreamble = 0xBB;
constexpr uint8_t kEnd = 0x7E;
constexpr uint8_t kAnswer = 0x01;
constexpr uint8_t kError = 0xFF;
constexpr uint8_t kReadMemoryFailed = 0x09;
constexpr uint8_t kWriteFailed = 0x10;
constexpr uint8_t kNoTag = 0x15;
constexpr uint8_t kUndefined = 0x18;
constexpr uint8_t kInvalidParameter = 0x0E;
constexpr uint8_t kMemoryOverrun = 0x03;
constexpr uint8_t kAccessPasswordFailure = 0x82;
constexpr uint8_t kNoTagDetail = 0x80;

// Error answers keep the answer type but carry code FFh; the failed command code goes into the
// payload.
std::vector<uint8_t> ErrorFrame(uint8_t error, uint8_t command, uint8_t detail) {
    return RcpFrame(kAnswer, kError, {error, command, detail});
}

// Any bank number other than 1, 2 or 3 gives null, which Access reports as a memory overrun.
std::vector<uint8_t>* Bank(UhfTag& tag, int bank) {
    switch (bank) {
    case 1: return &tag.epc;
    case 2: return &tag.tid;
    case 3: return &tag.user;
    default: return nullptr;
    }
}

// A tag memory access: the bytes of `count` words at `word` of the bank, or an error frame.
std::vector<uint8_t> Access(RcpReaderState& reader, uint8_t code, const std::vector<uint8_t>& payload) {
    const bool write = code == 0x46;
    // Nine header bytes are needed: password 4, bank 1, word address 2, word count 2.
    if (payload.size() < 9) return ErrorFrame(kInvalidParameter, code, 0x0F);
    // Only the first tag in the list is ever read or written.
    if (reader.tags.empty()) return ErrorFrame(kNoTag, code, kNoTagDetail);
    UhfTag& tag = reader.tags.front();
    if (!std::equal(payload.begin(), payload.begin() + 4, tag.access_password.begin()))
        return ErrorFrame(write ? kWriteFailed : kReadMemoryFailed, code, kAccessPasswordFailure);
    std::vector<uint8_t>* bank = Bank(tag, payload[4]);
    // Word numbers become byte offsets. For example, address 14 and count 3 on the 32-byte user
    // bank give 28 + 6 = 34 > 32, so the access is an overrun.
    const size_t start = static_cast<size_t>(payload[5] << 8 | payload[6]) * 2;
    const size_t length = static_cast<size_t>(payload[7] << 8 | payload[8]) * 2;
    if (bank == nullptr || start + length > bank->size())
        return ErrorFrame(write ? kWriteFailed : kReadMemoryFailed, code, kMemoryOverrun);
    if (!write)
        return RcpFrame(kAnswer, code, std::vector<uint8_t>(bank->begin() + static_cast<long>(start),
                                                             bank->begin() + static_cast<long>(start + length)));
    // The length is checked after the bank range, so an overrun is reported first. A write of 2
    // words needs exactly 9 + 4 = 13 payload bytes.
    if (payload.size() != 9 + length) return ErrorFrame(kInvalidParameter, code, 0x0F);
    std::copy(payload.begin() + 9, payload.end(), bank->begin() + static_cast<long>(start));
    return RcpFrame(kAnswer, code, {});
}

std::vector<uint8_t> Run(RcpReaderState& reader, uint8_t code, const std::vector<uint8_t>& payload) {
    switch (code) {
    case 0x03:
        // The type byte of the request is not looked at.
        return RcpFrame(kAnswer, code, std::vector<uint8_t>(reader.information.begin(), reader.information.end()));
    case 0x22: {
        if (reader.tags.empty()) return ErrorFrame(kNoTag, code, kNoTagDetail);
        std::vector<uint8_t> frames;
        for (const UhfTag& tag : reader.tags) {
            // PC: the EPC's length in words in the top five bits.
            std::vector<uint8_t> uii{static_cast<uint8_t>((tag.epc.size() / 2) << 3), 0x00};
            uii.insert(uii.end(), tag.epc.begin(), tag.epc.end());
            const std::vector<uint8_t> frame = RcpFrame(kAnswer, code, uii);
            // The answer frames are simply concatenated into one byte string.
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        return frames;
    }
    case 0x29:
    case 0x46:
        return Access(reader, code, payload);
    default:
        return ErrorFrame(kUndefined, code, 0x01);
    }
}

// The same payload cut into `count` frames.
std::vector<uint8_t> Split(uint8_t code, const std::vector<uint8_t>& payload, int count) {
    std::vector<uint8_t> out;
    // Each part is the ceiling of size / count. For example, 14 bytes in 3 frames give 5, 5 and 4.
    // With 2 bytes in 3 frames the parts are 1, 1 and 0, so the trailing frames have an empty
    // payload.
    const size_t part = (payload.size() + static_cast<size_t>(count) - 1) / static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
        const size_t from = std::min(payload.size(), part * static_cast<size_t>(i));
        const size_t to = std::min(payload.size(), from + part);
        const std::vector<uint8_t> frame =
            RcpFrame(kAnswer, code, std::vector<uint8_t>(payload.begin() + static_cast<long>(from),
                                                         payload.begin() + static_cast<long>(to)));
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

}  // namespace

RcpReaderState::RcpReaderState() {
    UhfTag tag;
    // Only the EPC is set; the TID, user bank and password keep their defaults from UhfTag.
    tag.epc = {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x01};
    tags.push_back(tag);
}

uint16_t RcpCrc(const uint8_t* data, size_t length) {
    // CRC-16 with polynomial 1021h and start value FFFFh, taken MSB first with no final XOR.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::vector<uint8_t> RcpFrame(uint8_t type, uint8_t code, const std::vector<uint8_t>& payload) {
    // The frame is preamble, type, code and a big-endian length; a whole frame is always payload +
    // 8 bytes.
    std::vector<uint8_t> frame{kPreamble, type, code, static_cast<uint8_t>(payload.size() >> 8),
                               static_cast<uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(kEnd);
    // The CRC skips the preamble and ends with the 7Eh byte; it is appended high byte first.
    const uint16_t crc = RcpCrc(frame.data() + 1, frame.size() - 1);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    return frame;
}

std::optional<std::vector<uint8_t>> RcpReaderFrame(PrinterState& state, const std::vector<uint8_t>& frame) {
    RcpReaderState& reader = state.rcp_reader;
    // The frame is recorded before the silent check, so a silent reader still logs what the host
    // sent.
    reader.frames.push_back(frame);
    if (reader.silent) return std::nullopt;
    std::vector<uint8_t> answer;
    // The declared length is only read when the length bytes exist.
    const size_t length = frame.size() >= 5 ? static_cast<size_t>(frame[3] << 8 | frame[4]) : 0;
    // Any framing or CRC failure gives error 02h with detail 90h, and the code is echoed from byte
    // 2 when there is one.
    if (frame.size() < 8 || frame[0] != kPreamble || frame.size() != length + 8 || frame[5 + length] != kEnd ||
        RcpCrc(frame.data() + 1, length + 5) != (frame[6 + length] << 8 | frame[7 + length])) {
        answer = ErrorFrame(0x02, frame.size() > 2 ? frame[2] : 0, 0x90);  // CRC error
    } else {
        const uint8_t code = frame[2];
        const std::vector<uint8_t> payload(frame.begin() + 5, frame.begin() + 5 + static_cast<long>(length));
        // The error_answer knob only fires on a well-formed frame, so a frame that fails the CRC
        // check leaves the knob armed.
        if (reader.error_answer != 0) {
            answer = ErrorFrame(static_cast<uint8_t>(reader.error_answer), code, 0x0F);
            reader.error_answer = 0;
        } else {
            answer = Run(reader, code, payload);
            // The split reads its length from the first answer frame, so for an inventory of
            // several tags only the first tag's frame is re-cut. Error answers are never split.
            if (reader.split_frames > 1 && answer.size() >= 8 && answer[2] != kError) {
                const size_t n = static_cast<size_t>(answer[3] << 8 | answer[4]);
                answer = Split(code, std::vector<uint8_t>(answer.begin() + 5, answer.begin() + 5 + static_cast<long>(n)),
                               reader.split_frames);
                reader.split_frames = 0;
            }
            if (reader.wrong_code && answer.size() >= 8) {
                // The answer is rebuilt with a valid CRC but a code XORed with 01h; for example,
                // 29h comes back as 28h.
                answer = RcpFrame(kAnswer, static_cast<uint8_t>(code ^ 0x01),
                                  std::vector<uint8_t>(answer.begin() + 5, answer.end() - 3));
                reader.wrong_code = false;
            }
        }
    }
    // These knobs also apply to CRC-error answers and can be combined. bad_crc flips the low CRC
    // byte, and lying_length leaves the CRC unchanged.
    if (reader.bad_crc) {
        answer.back() ^= 0xFF;
        reader.bad_crc = false;
    }
    if (reader.lying_length) {
        const int n = (answer[3] << 8 | answer[4]) + 200;
        answer[3] = static_cast<uint8_t>(n >> 8);
        answer[4] = static_cast<uint8_t>(n);
        reader.lying_length = false;
    }
    if (reader.no_preamble) {
        answer[0] = 0xAA;
        reader.no_preamble = false;
    }
    // The cut to 3 bytes runs last, so it drops whatever the earlier knobs changed beyond byte 2.
    if (reader.short_answer) {
        answer.resize(3);
        reader.short_answer = false;
    }
    return answer;
}

}  // namespace orvpw::sim
