// The card dispenser's own small protocol, carried to the dispenser inside the printer's
// relay command (ESC "!DP ", the dispenser bytes, CR). The engine takes a byte-exchange
// function, so it runs the same against a printer and in tests without one.
//
// Dispenser bytes: the enquiry 05 05 05; a command STX, command byte, ETX, BCC (XOR of the
// three); or raw bytes from the caller. Answers: one byte (05 or 06 accepted, anything
// else a refusal) or an 8-byte frame STX, four result bytes, one more result byte, ETX, BCC
// (XOR of the first seven bytes).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace orvpw::api::dispenser {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kEnq = 0x05;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr int kResultSize = 5;
inline constexpr int kFrameAnswerSize = 8;

using Bytes = std::vector<uint8_t>;

Bytes EnquiryBytes();
Bytes CommandBytes(uint8_t command);
// ESC "!DP " + dispenser bytes + CR.
Bytes RelayFrame(const Bytes& dispenserBytes);
// The request to send the last answer again: ESC "!DP " NAK CR.
Bytes AnswerAgainFrame();

// Reply time-out of a command byte in microseconds: 32 s for a dispense (70h..7Fh) or a
// move (80h..8Fh), else 3 s.
int CommandTimeoutUs(uint8_t command);

enum class AnswerKind {
    accepted,  // result filled
    refused,   // a single byte other than 05h / 06h
    broken,    // any other length, or an 8-byte frame with bad framing or BCC
};
// Reads one dispenser answer; on acceptance writes the 5-byte result record (a one-byte
// answer goes into its first byte). Reads no byte beyond `length`.
AnswerKind ReadAnswer(const uint8_t* answer, int length, uint8_t result[kResultSize]);

// What the engine needs from the printer.
struct Link {
    // Sends one relay frame and takes the answer bytes; returns the exchange's status.
    std::function<int(const Bytes& frame, Bytes* answer)> exchange;
    // Marks the input for purging before the next command (after a broken answer).
    std::function<void()> discardInput;
    // The newer command set reports a dispenser refusal as status 9 of the exchange.
    bool newer = false;
};

// A framed command: at most two attempts. A refusal sends the same frame again (status 9
// when refused twice); a broken answer asks for the answer again (status 5 when broken
// twice). Any other exchange failure ends the command with its status.
int RunFramed(const Link& link, const Bytes& frame, uint8_t result[kResultSize]);
// Raw bytes: the answer is returned as it came, whatever its form.
int RunRaw(const Link& link, const Bytes& frame, Bytes* answer);

}  // namespace orvpw::api::dispenser
