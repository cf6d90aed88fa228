// Fuzzes the simulated printer's decoders of the two run-length codes: any bytes, any
// announced size. The byte-fed decoder and the whole-buffer decoder must agree, never
// produce more than announced, and a complete decode must hold exactly the announced size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/print_codecs.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void Run(orvpw::sim::CodecDecoder::Kind kind, size_t expected, const uint8_t* data, size_t size) {
    std::vector<uint8_t> whole;
    const bool ok = kind == orvpw::sim::CodecDecoder::Kind::colour
                        ? orvpw::sim::DecodeColourItems(data, size, expected, whole)
                        : orvpw::sim::DecodeMonoItems(data, size, expected, whole);
    std::vector<uint8_t> fed;
    orvpw::sim::CodecDecoder decoder(kind, expected, &fed);
    bool going = true;
    for (size_t i = 0; i < size && going; ++i) going = decoder.Feed(data[i]);
    Check(fed.size() <= expected && whole.size() <= expected);
    Check(decoder.Produced() == fed.size());
    Check(ok == (going && decoder.Complete()));
    if (ok) Check(whole.size() == expected && whole == fed);
    if (kind == orvpw::sim::CodecDecoder::Kind::colour)
        for (uint8_t v : fed) Check(v <= 0x1F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // First byte: which code; next two: the announced size (at most 65535).
    const auto kind = (data[0] & 1) ? orvpw::sim::CodecDecoder::Kind::mono : orvpw::sim::CodecDecoder::Kind::colour;
    const size_t expected = (size_t{data[1]} << 8) | data[2];
    Run(kind, expected, data + 3, size - 3);
    return 0;
}
