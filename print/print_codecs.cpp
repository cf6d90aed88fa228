/*
 * Encodes print lines into the two run-length codes of the older command set: colour lines as
 * 5-bit values with runs, and mono lines as whole-byte runs and literal blocks with escaped data
 * bytes. Both encoders use RunLength, which compares bytes after mapping them through FiveBits or
 * Whole, so the colour code looks only at the top five bits. Each encoder appends from `start`,
 * checks for room before every write, and returns the end position or -1.
 */
#include "print/print_codecs.h"

#include <cstring>

#include "diag/log.h"

namespace {

// Length of the run of equal values starting at `at`, at most `limit`.
template <typename Value>
int RunLength(const uint8_t* in, int at, int length, int limit, Value value) {
    // Needs at < length, so the run is always at least 1 long.
    const auto first = value(in[at]);
    int n = 1;
    while (at + n < length && n < limit && value(in[at + n]) == first) ++n;
    return n;
}

uint8_t FiveBits(uint8_t byte) { return static_cast<uint8_t>((byte >> 3) & 0x1F); }
uint8_t Whole(uint8_t byte) { return byte; }

}  // namespace

int Comp2MColorEx(int start, uint8_t* out, int capacity, const uint8_t* in, int length) {
    KD_Log3("Comp2MColorEx - nCmpPos = [%d], nRawSize = [%d]", start, length);
    if (out == nullptr || start < 0 || start > capacity || length < 0 || (in == nullptr && length > 0)) return -1;
    int pos = start;
    int at = 0;
    while (at < length) {
        // Example: bytes 40h, 47h, 48h reduce to 8, 8, 9. The first two become the run 82h 08h,
        // and 09h follows as a literal.
        const int run = RunLength(in, at, length, kColorRunMax, FiveBits);
        const uint8_t value = FiveBits(in[at]);
        if (run >= 2) {
            if (pos + 2 > capacity) return -1;
            out[pos++] = static_cast<uint8_t>(0x80 | run);
            out[pos++] = value;
        } else {
            if (pos + 1 > capacity) return -1;
            out[pos++] = value;
        }
        at += run;
    }
    return pos;
}

int Comp2MMonoReginEx(int start, uint8_t* out, int capacity, const uint8_t* in, int length) {
    KD_Log3("Comp2MMonoReginEx - cbSize = [%d], nBytes = [%d]", start, length);
    if (out == nullptr || start < 0 || start > capacity || length < 0 || (in == nullptr && length > 0)) return -1;
    int pos = start;
    auto putData = [&](uint8_t byte) {
        if (KD_MonoNeedsEscape(byte)) {
            if (pos + 2 > capacity) return false;
            out[pos++] = kMonoEscape;
        } else if (pos + 1 > capacity) {
            return false;
        }
        out[pos++] = byte;
        return true;
    };
    int at = 0;
    while (at < length) {
        if (at + 1 < length && in[at] == in[at + 1]) {
            const int run = RunLength(in, at, length, kMonoRunMax, Whole);
            // Count bytes are written unescaped; only the data byte goes through putData.
            if (pos + 1 > capacity) return -1;
            out[pos++] = static_cast<uint8_t>(0x80 | run);
            if (!putData(in[at])) return -1;
            at += run;
            continue;
        }
        // A literal block: up to (not including) the next pair of equal bytes, never the
        // last byte of the input.
        int end = at;
        while (end + 1 < length && in[end] != in[end + 1] && end - at < kMonoLiteralMax) ++end;
        // The scan stops at once only when `at` is the last byte, because an equal pair would have
        // taken the run branch.
        if (end == at) end = at + 1;  // the last byte, alone
        if (pos + 1 > capacity) return -1;
        out[pos++] = static_cast<uint8_t>(end - at);
        for (int i = at; i < end; ++i)
            if (!putData(in[i])) return -1;
        at = end;
    }
    KD_Log3("Comp2MMonoReginEx - cbSize = [%d], i = [%d]", pos, at);
    return pos;
}
