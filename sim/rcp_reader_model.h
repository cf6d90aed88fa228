// The simulated UHF reader (RF device 6): RCP frames in, RCP frames out.
//   BBh | type | code | length (2, big-endian) | payload | 7Eh | CRC-16 (1021h, from FFFFh)
// Requests have type 00h; answers 01h, error answers carry code FFh and the payload
// error code, failed command, detail code.
// Commands the reader knows (payload, answer payload):
//   03h Get Reader Information: one type byte -> the reader's text
//   22h Read Type C UII: none -> PC and EPC of each tag in the field, one answer frame each
//   29h Read Type C Tag Data: access password (4), bank (1), word address (2), word count (2)
//       -> the words
//   46h Write Type C Tag Data: access password (4), bank (1), word address (2), word count
//       (2), the words -> none
// Anything else: error answer 18h "Undefined command".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvpw::sim {

struct PrinterState;

struct UhfTag {
    std::vector<uint8_t> epc;    // bank 1 from word 2 (after CRC and PC)
    std::vector<uint8_t> tid = {0xE2, 0x80, 0x11, 0x00};  // bank 2
    std::vector<uint8_t> user = std::vector<uint8_t>(32, 0);  // bank 3
    std::vector<uint8_t> access_password = {0, 0, 0, 0};
};

struct RcpReaderState {
    RcpReaderState();
    std::string information = "UHF-SIM 1.0";
    std::vector<UhfTag> tags;  // in the field; one by default
    // Knobs, each for the next answer only unless said otherwise.
    bool bad_crc = false;           // the answer's CRC is wrong
    int error_answer = 0;           // the answer is an error answer with this error code (detail 0Fh)
    bool short_answer = false;      // only the first 3 bytes of the answer come
    bool lying_length = false;      // the length field says 200 bytes more than the payload
    bool no_preamble = false;       // the answer's first byte is not BBh
    bool silent = false;            // no answer at all (for ever)
    int split_frames = 0;           // the payload comes in this many frames (2 or 3)
    bool wrong_code = false;        // the answer carries another code
    // What the host sent.
    std::vector<std::vector<uint8_t>> frames;
};

uint16_t RcpCrc(const uint8_t* data, size_t length);
std::vector<uint8_t> RcpFrame(uint8_t type, uint8_t code, const std::vector<uint8_t>& payload);

// The reader's answer to one frame from the host; nothing for silence.
std::optional<std::vector<uint8_t>> RcpReaderFrame(PrinterState& state, const std::vector<uint8_t>& frame);

}  // namespace orvpw::sim
