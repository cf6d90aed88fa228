/*
 * Builds and decodes the byte frames exchanged with the printer's RF modules: length-prefixed
 * module packets with a STATUS answer, CCID-style messages with a 10-byte header, and fixed
 * pseudo-APDU bodies. The Make functions clear the caller's ChipBytes and fill it. The Read
 * functions reset the answer first, then point its `data` into the caller's buffer, so that buffer
 * must outlive the decoded answer.
 */
#include "cards/rf_frames.h"

#include <cstddef>

#include "core/status_codes.h"

namespace orvpw::cards::rf_frame {

namespace {

// An answer's total size is LEN + 4. LEN 2 (STATUS only, no data) needs 6 bytes.
constexpr int kModuleAnswerOverhead = 4;  // STX, LEN (2), then BCC and ETX; STATUS is in LEN
constexpr int kMinimumModuleAnswer = 6;   // STX, LEN, STATUS, BCC, ETX
constexpr uint8_t kPseudoClass = 0xFF;

}  // namespace

void MakeModulePacket(uint8_t cmd, const uint8_t* data, int length, ChipBytes* out) {
    // A negative length or null data yields a packet with the CMD byte only, not a failure.
    if (length < 0 || data == nullptr) length = 0;
    // Example: 3 data bytes give LEN 5 and a 9-byte packet, which matches the reserve of length +
    // 6.
    const int lengthField = length + 2;
    out->clear();
    out->reserve(static_cast<size_t>(length) + 6);
    out->push_back(kStx);
    out->push_back(static_cast<uint8_t>(lengthField >> 8));
    out->push_back(static_cast<uint8_t>(lengthField));
    out->push_back(cmd);
    if (length > 0) out->insert(out->end(), data, data + length);
    uint8_t bcc = 0;
    // Index 1 onward skips STX. The XOR runs before BCC and ETX are appended, so it covers LEN,
    // CMD and data only.
    for (size_t i = 1; i < out->size(); ++i) bcc ^= (*out)[i];
    out->push_back(bcc);
    out->push_back(kEtx);
}

int ModuleStatusToStatus(uint8_t moduleStatus) {
    switch (moduleStatus) {
    case 0x00: return ERR_KD_OK;
    case 0x01: return ERR_KD_RF_OPERATING;
    case 0x02: return ERR_KD_RF_LENGTH;
    case 0x03: return ERR_KD_RF_BCC;
    case 0x04: return ERR_KD_RF_TIMEOUT;
    case 0x80: return ERR_KD_RF_OVERLAP;
    case 0xFF: return ERR_KD_RF_NO_RESPONSE;
    default: return ERR_KD_OK;  // values the module does not document are taken as success
    }
}

int ReadModuleAnswer(const uint8_t* bytes, int length, ModuleAnswer* answer) {
    *answer = ModuleAnswer{};
    // The 6-byte minimum is checked first so that bytes[1] to bytes[3] can be read safely.
    if (bytes == nullptr || length < kMinimumModuleAnswer || bytes[0] != kStx) return ERR_KD_RESPONSE_FRAME;
    const int lengthField = (bytes[1] << 8) | bytes[2];
    // A LEN below 2 would give a negative data length. Bytes beyond LEN + 4 are tolerated.
    if (lengthField < 2 || lengthField + kModuleAnswerOverhead > length) return ERR_KD_RESPONSE_FRAME;
    answer->moduleStatus = bytes[3];
    answer->data = bytes + 4;
    answer->length = lengthField - 2;
    return ModuleStatusToStatus(answer->moduleStatus);
}

void MakeCcidMessage(uint8_t messageType, uint8_t sequence, const uint8_t messageBytes[3],
                     const uint8_t* data, int length, ChipBytes* out) {
    if (length < 0 || data == nullptr) length = 0;
    const uint32_t dataLength = static_cast<uint32_t>(length);
    out->clear();
    out->reserve(static_cast<size_t>(length) + kCcidHeaderSize + 3);
    out->push_back(kStx);
    out->push_back(messageType);
    // dwLength is written little-endian, low byte first. Example: 258 becomes 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(dataLength >> shift));
    out->push_back(0);  // bSlot
    out->push_back(sequence);
    out->insert(out->end(), messageBytes, messageBytes + 3);
    if (length > 0) out->insert(out->end(), data, data + length);
    out->push_back(kEtx);
    // Unlike the module packet, ETX is appended before the XOR, so BCC covers it and comes last.
    uint8_t bcc = 0;
    for (size_t i = 1; i < out->size(); ++i) bcc ^= (*out)[i];
    out->push_back(bcc);
}

int ReadCcidAnswer(const uint8_t* bytes, int length, CcidAnswer* answer) {
    *answer = CcidAnswer{};
    // 11 bytes are required before reading header bytes 1 to 10. Byte 6 (bSlot) is not kept.
    if (bytes == nullptr || length < 1 + kCcidHeaderSize || bytes[0] != kStx) return ERR_KD_RESPONSE_FRAME;
    const uint32_t dataLength = static_cast<uint32_t>(bytes[2]) | static_cast<uint32_t>(bytes[3]) << 8 |
                                static_cast<uint32_t>(bytes[4]) << 16 | static_cast<uint32_t>(bytes[5]) << 24;
    answer->messageType = bytes[1];
    answer->sequence = bytes[7];
    answer->slotStatus = bytes[8];
    answer->slotError = bytes[9];
    answer->data = bytes + 1 + kCcidHeaderSize;
    if (dataLength & 0x80000000u) return 0;  // an error answer carries no data
    // The subtraction cannot go negative after the check above. Example: 13 bytes received allow a
    // dwLength of at most 2.
    if (dataLength > static_cast<uint32_t>(length - 1 - kCcidHeaderSize)) return ERR_KD_RESPONSE_FRAME;
    answer->length = static_cast<int>(dataLength);
    return 0;
}

void MakePassThroughApdu(const uint8_t* apdu, int length, ChipBytes* out) {
    *out = {kPseudoClass, 0x44, 0x00, 0x00, static_cast<uint8_t>(length)};
    if (length > 0 && apdu != nullptr) out->insert(out->end(), apdu, apdu + length);
}

void MakeLoadKeyApdu(const uint8_t key[6], ChipBytes* out) {
    *out = {kPseudoClass, 0x82, 0x00, 0x01, 0x06};
    out->insert(out->end(), key, key + 6);
}

// The block number goes in byte 7. Its last byte selects key A (60h) or key B (61h).
void MakeAuthenticateApdu(int block, bool keyB, ChipBytes* out) {
    *out = {kPseudoClass, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, static_cast<uint8_t>(block),
            static_cast<uint8_t>(keyB ? 0x61 : 0x60), 0x01};
}

void MakeReadBlockApdu(int block, ChipBytes* out) {
    *out = {kPseudoClass, 0xB0, 0x00, static_cast<uint8_t>(block), 0x10};
}

void MakeWriteBlockApdu(int block, const uint8_t data[16], ChipBytes* out) {
    *out = {kPseudoClass, 0xD6, 0x00, static_cast<uint8_t>(block), 0x10};
    out->insert(out->end(), data, data + 16);
}

bool ReaderAccepted(const uint8_t* answer, int length) {
    // The status word is read from the last two bytes, whatever comes before them.
    return answer != nullptr && length >= 2 && answer[length - 2] == 0x90 && answer[length - 1] == 0x00;
}

}  // namespace orvpw::cards::rf_frame
