/*
 * Holds the fixed table of the four stripe areas and uses it in two directions: checking a text
 * before it is written, and pulling one area's bytes out of a printer read answer. KD_Area,
 * KD_AreaAllows and KD_CheckAreaText take the 0-based area index and read the table directly, so
 * the index must be 0..3. KD_DecodeTrackData takes the 1-based area number instead, checks it, and
 * finds the area by its start byte.
 */
#include "cards/track_data.h"

#include <cstring>

#include "core/status_codes.h"

namespace {

// Rows are in area-index order; the status codes of tracks 2 and 3 are those of track 1 plus one
// and plus two.
constexpr KD_AreaRule kAreas[KD_STRIPE_AREAS] = {
    {1, 0x01, 76, ERR_KD_MS_DATA_TRACK1, ERR_KD_MS_LENGTH_TRACK1},
    {2, 0x02, 37, ERR_KD_MS_DATA_TRACK1 + 1, ERR_KD_MS_LENGTH_TRACK1 + 1},
    {3, 0x04, 104, ERR_KD_MS_DATA_TRACK1 + 2, ERR_KD_MS_LENGTH_TRACK1 + 2},
    {4, 0x08, 69, ERR_KD_MS_DATA_JIS, ERR_KD_MS_LENGTH_JIS},
};

constexpr uint8_t kEndOfAnswer = 0x04;
constexpr uint8_t kEndOfBlock = 0x7D;

bool IsStartByte(uint8_t byte) { return byte >= KD_TRACK_START_FIRST && byte <= KD_TRACK_START_LAST; }

}  // namespace

const KD_AreaRule& KD_Area(int index) { return kAreas[index]; }

bool KD_AreaAllows(int index, uint8_t byte) {
    switch (index) {
    case 0: return byte >= 0x20 && byte <= 0x5F && byte != '?';
    case 1:
    case 2: return byte >= 0x30 && byte <= 0x3E;
    case KD_AREA_JIS: return (byte >= 0x20 && byte <= 0x7F) || (byte >= 0xA1 && byte <= 0xDF);
    default: return false;
    }
}

int KD_CheckAreaText(int index, const uint8_t* text, int length, int* badIndex) {
    const KD_AreaRule& rule = kAreas[index];
    if (length > rule.maxLength) return rule.invalidLength;
    for (int i = 0; i < length; ++i) {
        if (!KD_AreaAllows(index, text[i])) {
            if (badIndex) *badIndex = i;
            return rule.invalidData;
        }
    }
    return ERR_KD_OK;
}

int KD_DecodeTrackData(const uint8_t* answer, int length, int number, char* buffer, int bufferSize,
                       int* decodedLength) {
    *decodedLength = 0;
    // Writing the terminator before any check is why bufferSize must be at least 1, even for a
    // refused area number.
    buffer[0] = '\0';
    if (number < 1 || number > KD_STRIPE_AREAS) return ERR_KD_PARAMETER_ERROR;
    const uint8_t start = static_cast<uint8_t>(KD_TRACK_START_FIRST + number - 1);
    // Only tracks 1-3 stop at 7Dh, because JIS-II data may contain that byte.
    const bool stopsAtBlockEnd = number - 1 != KD_AREA_JIS;
    int at = 0;
    while (at < length && answer[at] != start) ++at;
    // With no start byte the buffer stays an empty string and *decodedLength stays 0, which is
    // still success.
    if (at == length) return ERR_KD_OK;
    int copied = 0;
    // One byte is kept for the terminator, so a 128-byte buffer yields at most 127 data bytes;
    // longer area data is cut silently.
    for (++at; at < length && copied < bufferSize - 1; ++at) {
        const uint8_t byte = answer[at];
        if (IsStartByte(byte) || byte == kEndOfAnswer || (stopsAtBlockEnd && byte == kEndOfBlock)) break;
        buffer[copied++] = static_cast<char>(byte);
    }
    buffer[copied] = '\0';
    *decodedLength = copied;
    return ERR_KD_OK;
}
