// The two run-length codes of the older print data: byte-exact examples, capacity, and
// encode-then-decode through the simulated printer's decoders on random planes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "print/print_codecs.h"
#include "sim/print_codecs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the chosen encoder from offset 0 into a buffer of `capacity` bytes (1 MiB by default) and
// keeps only the bytes up to the end offset it returns; a negative end becomes the single byte
// 0xEE, so a refusal shows up as a mismatch in the tables below.
Bytes Encode(bool colour, const Bytes& in, int capacity = 1 << 20) {
    Bytes out(static_cast<size_t>(capacity));
    const int end = colour ? Comp2MColorEx(0, out.data(), capacity, in.data(), static_cast<int>(in.size()))
                           : Comp2MMonoReginEx(0, out.data(), capacity, in.data(), static_cast<int>(in.size()));
    if (end < 0) return {0xEE};
    out.resize(static_cast<size_t>(end));
    return out;
}

Bytes Repeat(uint8_t value, int count) { return Bytes(static_cast<size_t>(count), value); }

TEST(PrintCodecs, ExamplesByteForByte) {
    struct Case {
        const char* name;
        bool colour;
        Bytes in;
        Bytes out;
    };
    // Colour values are the input byte shifted right by three: 0x08 gives 1 and 0x10 gives 2, so
    // three 0x08 become the run 0x83 0x01 and the 0x10 the lone value 0x02. In the split case,
    // 0x40 gives 8, and 100 copies become 0x80|90 (0xDA) then 0x80|10 (0x8A), each followed by 8.
    const std::vector<Case> cases = {
        {"colour: a run of three, then a lone value", true, {0x08, 0x08, 0x08, 0x10}, {0x83, 0x01, 0x02}},
        {"colour: 100 equal values split at 90", true, Repeat(0x40, 100), {0xDA, 0x08, 0x8A, 0x08}},
        {"colour: 91 equal values leave one alone", true, Repeat(0xFF, 91), {0xDA, 0x1F, 0x1F}},
        {"colour: only the top five bits count", true, {0x07, 0x00, 0x0F}, {0x82, 0x00, 0x01}},
        {"colour: CR and ESC are plain values", true, {0x68, 0xD8}, {0x0D, 0x1B}},
        {"mono: an escaped ESC alone", false, {0x1B}, {0x01, 0x5B, 0x1B}},
        {"mono: the last byte goes alone", false, {0x01, 0x02, 0x03}, {0x02, 0x01, 0x02, 0x01, 0x03}},
        {"mono: a literal stops before a pair", false, {0x01, 0x02, 0x02}, {0x01, 0x01, 0x82, 0x02}},
        {"mono: a run of escaped bytes", false, Repeat(0x0D, 5), {0x85, 0x5B, 0x0D}},
        {"mono: 5Bh escapes itself in a literal", false, {0x5B, 0x00, 0x07}, {0x02, 0x5B, 0x5B, 0x00, 0x01, 0x07}},
        {"mono: runs split at 90", false, Repeat(0xAA, 95), {0xDA, 0xAA, 0x85, 0xAA}},
        {"mono: literal blocks hold at most 89", false, [] {
             Bytes b;
             for (int i = 0; i < 91; ++i) b.push_back(static_cast<uint8_t>(0x20 + i % 2));
             return b;
         }(),
         [] {
             // 91 alternating bytes: the count 89, the first 89 bytes, then the last two as
             // one-byte literals (0x01 0x21, 0x01 0x20).
             Bytes b{89};
             for (int i = 0; i < 89; ++i) b.push_back(static_cast<uint8_t>(0x20 + i % 2));
             b.insert(b.end(), {0x01, 0x21, 0x01, 0x20});
             return b;
         }()},
        {"empty input", true, {}, {}},
    };
    // SCOPED_TRACE puts the case's name on every failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.colour, c.in), c.out);
    }
}

TEST(PrintCodecs, OutputCapacityIsNeverPassed) {
    const Bytes inputs[] = {Bytes{0x1B, 0x1B, 0x02, 0x0D, 0x5B, 0x5B, 0x5B, 0x01}, Repeat(0x50, 200)};
    for (bool colour : {true, false})
        for (const Bytes& in : inputs) {
            // The size an unbounded encode needs; every capacity tried below is smaller than this.
            const int needed = static_cast<int>(Encode(colour, in).size());
            for (int capacity : {0, 1, needed - 1}) {
                // Skips the `needed - 1` capacity when nothing at all needs writing.
                if (capacity < 0) continue;
                // Sixteen spare bytes past `needed`, all set to 0xA5, show any write at or beyond
                // the capacity the encoder was given.
                Bytes out(static_cast<size_t>(needed) + 16, 0xA5);
                const Bytes before = in;
                const int end = colour ? Comp2MColorEx(0, out.data(), capacity, in.data(), static_cast<int>(in.size()))
                                       : Comp2MMonoReginEx(0, out.data(), capacity, in.data(), static_cast<int>(in.size()));
                EXPECT_EQ(end, -1) << (colour ? "colour" : "mono") << " capacity " << capacity;
                for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5);
                EXPECT_EQ(in, before);
            }
            // With exactly `needed` bytes the encoder must succeed and return that same end.
            Bytes exact(static_cast<size_t>(needed));
            EXPECT_EQ(colour ? Comp2MColorEx(0, exact.data(), needed, in.data(), static_cast<int>(in.size()))
                             : Comp2MMonoReginEx(0, exact.data(), needed, in.data(), static_cast<int>(in.size())),
                      needed);
        }
    // Items go after `start`; a start past the capacity is refused.
    Bytes out(8, 0);
    // The returned end is an absolute offset: two items written at offsets 3 and 4 give 5.
    EXPECT_EQ(Comp2MColorEx(3, out.data(), 8, Bytes{0x08, 0x08}.data(), 2), 5);
    EXPECT_EQ((Bytes{out[3], out[4]}), (Bytes{0x82, 0x01}));
    // A start of 9 already lies past the capacity of 8, so nothing can be written and -1 comes
    // back.
    EXPECT_EQ(Comp2MMonoReginEx(9, out.data(), 8, Bytes{1}.data(), 1), -1);
}

// Random planes with the runs pictures have, through the encoders and the printer's
// decoders: mono comes back byte for byte, colour as its top five bits.
TEST(PrintCodecs, RandomPlanesComeBackThroughThePrintersDecoders) {
    // A fixed seed gives the same 60 planes on every run, so a failure can be reproduced.
    std::mt19937 rng(8);
    for (int round = 0; round < 60; ++round) {
        Bytes plane;
        // Plane sizes run from 1 to 5000 bytes, so the plane is never empty.
        const int size = 1 + static_cast<int>(rng() % 5000);
        while (static_cast<int>(plane.size()) < size) {
            // One run in four is 1 to 200 bytes long; all the others are a single byte.
            const int run = (rng() % 4 == 0) ? 1 + static_cast<int>(rng() % 200) : 1;
            // Escaped bytes come often, so every path of the mono code is taken.
            static constexpr uint8_t kSpecial[] = {0x0D, 0x1B, 0x5B, 0x00, 0xFF};
            // A third of the values come from `kSpecial`; the rest are any byte.
            const uint8_t v = (rng() % 3 == 0) ? kSpecial[rng() % 5] : static_cast<uint8_t>(rng());
            // The run is cut to the bytes still missing, so the plane ends at exactly `size`.
            plane.insert(plane.end(), static_cast<size_t>(std::min(run, size - static_cast<int>(plane.size()))), v);
        }
        Bytes values;
        const Bytes colour = Encode(true, plane);
        // The decoder is given the plane's length as the number of values it must produce.
        ASSERT_TRUE(orvpw::sim::DecodeColourItems(colour.data(), colour.size(), plane.size(), values));
        ASSERT_EQ(values.size(), plane.size());
        // Colour keeps only the top five bits, so the plane is compared after the same shift right
        // by three.
        for (size_t i = 0; i < plane.size(); ++i) ASSERT_EQ(values[i], plane[i] >> 3) << "colour, byte " << i;
        Bytes bytes;
        const Bytes mono = Encode(false, plane);
        // The mono decoder also gets the expected length and must give back every byte unchanged.
        ASSERT_TRUE(orvpw::sim::DecodeMonoItems(mono.data(), mono.size(), plane.size(), bytes));
        ASSERT_EQ(bytes, plane) << "mono, round " << round;
    }
}

TEST(PrintCodecs, PrintersDecodersRefuseBrokenItems) {
    Bytes out;
    // Each of the following inputs breaks one rule, so the decoder must refuse it.
    EXPECT_FALSE(orvpw::sim::DecodeColourItems(Bytes{0x20}.data(), 1, 1, out));        // not a value
    EXPECT_FALSE(orvpw::sim::DecodeColourItems(Bytes{0x81, 0x01}.data(), 2, 1, out));  // run of one
    EXPECT_FALSE(orvpw::sim::DecodeColourItems(Bytes{0x83, 0x01}.data(), 2, 2, out));  // more than expected
    EXPECT_FALSE(orvpw::sim::DecodeColourItems(Bytes{0x83}.data(), 1, 3, out));        // cut off
    EXPECT_FALSE(orvpw::sim::DecodeMonoItems(Bytes{0x00}.data(), 1, 1, out));          // empty literal
    EXPECT_FALSE(orvpw::sim::DecodeMonoItems(Bytes{0x5A, 1}.data(), 2, 1, out));       // literal above 89
    EXPECT_FALSE(orvpw::sim::DecodeMonoItems(Bytes{0x01, 0x5B}.data(), 2, 1, out));    // escape cut off
    // The same escape with its escaped byte present is accepted and yields a single 0x1B.
    EXPECT_TRUE(orvpw::sim::DecodeMonoItems(Bytes{0x01, 0x5B, 0x1B}.data(), 3, 1, out));
    EXPECT_EQ(out, Bytes{0x1B});
}

}  // namespace
