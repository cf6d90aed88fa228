// The two run-length codes of the older command set's print data.
//
// Colour code (the "GS" command): every byte is reduced to 5 bits (byte >> 3) and written as
// items: a literal 00h..1Fh is the value itself; a run is 80h | n (n = 2..90) followed by
// the value. Two or more equal values in a row are a run (longer runs are split at 90).
//
// Mono code (the "vZ", "Z" and "EZ" commands), on whole bytes of 8 dots: a run is 80h | n
// (n = 2..90) followed by the byte; a literal block is n (1..89) followed by n bytes. A
// literal block ends before the first pair of equal bytes (which starts a run) and never
// takes the last byte of the input, which is always written alone as a block of one. Data
// bytes 0Dh, 1Bh and 5Bh travel as 5Bh followed by the byte, so the printer never takes a
// data byte for the end of the command; count bytes are not escaped.
//
// Both encoders read their input without changing it, write items into `out` from
// position `start` and return the position after the last item, or -1 (nothing written
// at or past `capacity`) when the items would not fit.
#pragma once
#include <cstdint>

inline constexpr int kColorRunMax = 90;
inline constexpr int kMonoRunMax = 90;
inline constexpr int kMonoLiteralMax = 89;
inline constexpr uint8_t kMonoEscape = 0x5B;

int Comp2MColorEx(int start, uint8_t* out, int capacity, const uint8_t* in, int length);
int Comp2MMonoReginEx(int start, uint8_t* out, int capacity, const uint8_t* in, int length);

// True for the data bytes the mono code escapes.
constexpr bool KD_MonoNeedsEscape(uint8_t byte) { return byte == 0x0D || byte == 0x1B || byte == kMonoEscape; }
