// The printer's side of the older command set's two run-length codes: byte-fed decoders
// that the command parser uses to find where compressed data ends and the print-data
// model uses to rebuild the data.
//
// Colour items (after "GS"): 00h..1Fh one value; 80h | n (n = 2..90) then a value: n
// values. Mono items (after "vZ", "Z", "EZ"): 80h | n (n = 2..90) then a byte: n bytes;
// n (1..89) then n bytes. In mono data 5Bh escapes the next byte (sent for 0Dh, 1Bh, 5Bh).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvpw::sim {

class CodecDecoder {
public:
    enum class Kind { colour, mono };
    // `expected`: how many values (colour) or bytes (mono) the data holds.
    CodecDecoder(Kind kind, size_t expected, std::vector<uint8_t>* out = nullptr);

    // Takes one byte of data; false once the data is broken (a bad item, or more than
    // expected). Bytes after Complete() are refused.
    bool Feed(uint8_t byte);
    bool Complete() const { return !broken_ && produced_ == expected_ && state_ == State::item; }
    bool Broken() const { return broken_; }
    size_t Produced() const { return produced_; }

private:
    enum class State { item, run_value, run_value_escaped, literal, literal_escaped };
    void Emit(uint8_t value, size_t count);

    Kind kind_;
    size_t expected_;
    std::vector<uint8_t>* out_;
    State state_ = State::item;
    size_t produced_ = 0;
    size_t run_ = 0;       // values of the run being read
    size_t literal_ = 0;   // bytes left in the literal block
    bool broken_ = false;
};

// Whole-buffer decoders: true when `data` holds exactly `expected` values or bytes.
bool DecodeColourItems(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& values);
bool DecodeMonoItems(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& bytes);

}  // namespace orvpw::sim
