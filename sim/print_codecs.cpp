/*
 * Decodes the older command set's run-length data one byte at a time. Feed moves the decoder
 * between reading an item head, the value of a run, a literal block and the escaped forms of both.
 * Emit appends the values to the optional output and counts them against `expected`. Any bad item,
 * or more values than expected, sets `broken_`, and from then on every Feed fails. The
 * whole-buffer decoders feed every byte, stop at the first failure and accept the data only if
 * Complete() holds at the end.
 */
#include "sim/print_codecs.h"

namespace orvpw::sim {

namespace {
constexpr uint8_t kEscape = 0x5B;
constexpr size_t kRunMin = 2;
constexpr size_t kRunMax = 90;
constexpr size_t kLiteralMax = 89;
}  // namespace

CodecDecoder::CodecDecoder(Kind kind, size_t expected, std::vector<uint8_t>* out)
    : kind_(kind), expected_(expected), out_(out) {}

// `produced_` never exceeds `expected_`, so the subtraction cannot wrap. A run longer than what
// remains breaks the data without appending anything. The output therefore never grows past
// `expected`.
void CodecDecoder::Emit(uint8_t value, size_t count) {
    if (count > expected_ - produced_) {
        broken_ = true;
        return;
    }
    if (out_) out_->insert(out_->end(), count, value);
    produced_ += count;
}

bool CodecDecoder::Feed(uint8_t byte) {
    if (broken_) return false;
    switch (state_) {
    case State::item:
        // Once every expected value is in, any further byte is refused, so trailing bytes break
        // the data.
        if (produced_ == expected_) {
            broken_ = true;
        } else if (byte & 0x80) {
            // A run head 80h | n gives n from the low seven bits. For example 85h is a run of 5,
            // while 80h, 81h and anything above DAh break the data.
            run_ = byte & 0x7F;
            if (run_ < kRunMin || run_ > kRunMax) broken_ = true;
            else state_ = State::run_value;
        } else if (kind_ == Kind::colour) {
            // A colour item below 80h is itself a single value and must be 00h..1Fh.
            if (byte > 0x1F) broken_ = true;
            else Emit(byte, 1);
        } else {
            // A mono literal head counts the bytes that follow. 00h and 5Ah..7Fh break the data.
            literal_ = byte;
            if (literal_ < 1 || literal_ > kLiteralMax) broken_ = true;
            else state_ = State::literal;
        }
        break;
    case State::run_value:
        if (kind_ == Kind::colour) {
            if (byte > 0x1F) {
                broken_ = true;
                break;
            }
        } else if (byte == kEscape) {
            state_ = State::run_value_escaped;
            break;
        }
        Emit(byte, run_);
        state_ = State::item;
        break;
    case State::run_value_escaped:
        Emit(byte, run_);
        state_ = State::item;
        break;
    case State::literal:
        if (byte == kEscape) {
            state_ = State::literal_escaped;
            break;
        }
        // An unescaped literal byte is emitted exactly like the byte that follows an escape.
        [[fallthrough]];
    case State::literal_escaped:
        Emit(byte, 1);
        state_ = --literal_ == 0 ? State::item : State::literal;
        break;
    }
    return !broken_;
}

bool DecodeColourItems(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& values) {
    values.clear();
    CodecDecoder decoder(CodecDecoder::Kind::colour, expected, &values);
    for (size_t i = 0; i < size; ++i)
        if (!decoder.Feed(data[i])) return false;
    // Complete also rejects truncated data. For example, data ending after a run head leaves the
    // state at run_value, so it fails even when the count is already right.
    return decoder.Complete();
}

bool DecodeMonoItems(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& bytes) {
    bytes.clear();
    CodecDecoder decoder(CodecDecoder::Kind::mono, expected, &bytes);
    for (size_t i = 0; i < size; ++i)
        if (!decoder.Feed(data[i])) return false;
    return decoder.Complete();
}

}  // namespace orvpw::sim
