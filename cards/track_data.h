// Magnetic-stripe track data: the four areas (tracks 1, 2, 3 and JIS-II), the rules their
// texts must satisfy, and the decoder of the printer's read answers. No printer traffic here.
//
// Area   index  number  mask bit  max length  characters                     bad data  too long
// track 1  0      1       01h        76       20h-5Fh except '?' (3Fh)          61        64
// track 2  1      2       02h        37       30h-3Eh ('0' to '>')              62        65
// track 3  2      3       04h       104       30h-3Eh                           63        66
// JIS-II   3      4       08h        69       20h-7Fh and A1h-DFh               67        68
//
// Texts carry data characters only (no sentinels, no LRC). The raw-byte forms of tracks 1-3
// use the mask bits shifted into the high nibble (10h, 20h, 40h).
#pragma once
#include <cstdint>

inline constexpr int KD_STRIPE_AREAS = 4;
inline constexpr int KD_AREA_JIS = 3;             // index of the JIS-II area
inline constexpr int KD_TRACK_BUFFER_SIZE = 128;  // a track text and its terminator

// Start byte of an area in a read answer: 11h track 1 .. 14h JIS-II.
inline constexpr uint8_t KD_TRACK_START_FIRST = 0x11;
inline constexpr uint8_t KD_TRACK_START_LAST = 0x14;

struct KD_AreaRule {
    int number;         // 1..4
    int maskBit;        // 1, 2, 4, 8
    int maxLength;
    int invalidData;    // status of a bad character
    int invalidLength;  // status of a text that is too long
};
// The rule of area `index` (0..3).
const KD_AreaRule& KD_Area(int index);

// True when `byte` may appear in a text of area `index`.
bool KD_AreaAllows(int index, uint8_t byte);

// Checks a text of area `index`: 0, the area's invalid-length status (length above its
// maximum, checked first) or its invalid-data status with *badIndex at the first bad byte.
int KD_CheckAreaText(int index, const uint8_t* text, int length, int* badIndex);

// Decodes area `number` (1..4) of a read answer into `buffer` (bufferSize bytes, at least 1):
// the bytes after the area's start byte up to the end of the answer, the next start byte
// (11h-14h) or 04h; for tracks 1-3 also up to 7Dh (which no track character is; JIS-II data
// may hold it). The copy is cut to bufferSize - 1 bytes and terminated; *decodedLength
// receives its length (0 when the start byte is absent). Returns 0, or 21 for an area number
// outside 1..4 (buffer then empty).
int KD_DecodeTrackData(const uint8_t* answer, int length, int number, char* buffer, int bufferSize,
                       int* decodedLength);
