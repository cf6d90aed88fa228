/*
 * Builds and parses the two frame formats of the printer's other contactless readers. RCP frames
 * are a preamble, a zero byte, the code, a big-endian payload length, the payload, an end mark and
 * a big-endian CRC-16 over everything after the preamble; answers may hold several such frames
 * whose payloads are joined. An error-code frame stops parsing and is kept whole, and three tables
 * turn its code bytes into texts, with a fallback for unlisted codes. Serial frames are STX, a
 * big-endian length, the command, the data and an XOR check byte. Serial answers carry a reader
 * status byte before their data.
 */
#include "cards/rf_serial_frames.h"

#include <array>

#include "core/status_codes.h"
#include "diag/log.h"

namespace orvpw::cards::rcp_frame {

namespace {

// Builds, at compile time, the MSB-first table for CRC-16 with polynomial 0x1021. Example: entry 1
// starts as 0x0100 and reaches 0x8000 after seven shifts. The eighth shift drops the top bit and
// XORs in 0x1021, giving 0x1021.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t value = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            value = static_cast<uint16_t>((value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1);
        table[static_cast<size_t>(i)] = value;
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

struct Text {
    int code;
    const char* text;
};

// Linear search: the first matching code wins, and other is returned for any code that is not
// listed.
const char* Lookup(const Text* table, size_t count, int code, const char* other) {
    for (size_t i = 0; i < count; ++i)
        if (table[i].code == code) return table[i].text;
    return other;
}

// Keyed by byte 5 of the error answer; byte 6 uses kCommands and byte 7 uses kDetails.
constexpr Text kErrors[] = {
    {1, "Failure of Reader power control"}, {2, "Failure of Reader control"},
    {3, "Failure to get the Reader Information"}, {7, "Failure to get region"},
    {8, "Failure to set region"}, {9, "Failure to read the tag memory"},
    {10, "Failure of automatic read operation"}, {11, "Automatic read in operation"},
    {12, "Cannot stop automatic read"}, {13, "Not in automatic read mode"},
    {14, "Invalid parameter"}, {16, "Failure to write data"}, {17, "Failure to erase data"},
    {18, "Failure to kill a tag"}, {19, "Failure to lock a tag"}, {21, "No tag detected"},
    {23, "Not supported command"}, {24, "Undefined command"}, {25, "Failure to reset Reader"},
};

constexpr Text kCommands[] = {
    {1, "Set Reader Power Control"}, {3, "Get Reader Information"}, {6, "Get Region"},
    {7, "Set Region"}, {8, "Set System Reset"}, {11, "Get Type C A/I Select Parameters"},
    {12, "Set Type C A/I Select Parameters"}, {13, "Get Type C A/I Query Related Parameters"},
    {14, "Set Type C A/I Query Related Parameters"}, {17, "Get current RF Channel"},
    {18, "Set current RF Channel"}, {19, "Get FH and LBT Parameters"}, {20, "Set FH and LBT Parameters"},
    {21, "Get Tx Power Level"}, {22, "Set Tx Power Level"}, {23, "RF CW signal control"},
    {27, "Set Antenna Port"}, {34, "Read Type C UII"}, {35, "Read Type C UII RSSI"},
    {37, "Read Type C UII TID"}, {41, "Read Type C Tag Data"}, {42, "Read Type C Tag Long Data"},
    {46, "Get Session"}, {47, "Set Session"}, {48, "Get Frequency Hopping Table"},
    {49, "Set Frequency Hopping Table"}, {50, "Get Modulation"}, {51, "Set Modulation"},
    {52, "Get Anti-Collision Mode"}, {53, "Set Anti-Collision Mode"}, {54, "Start Auto Read2"},
    {55, "Stop Auto Read2"}, {56, "Start Auto Read RSSI"}, {57, "Stop Auto Read RSSI"},
    {58, "Start AutoRead2 Ex"}, {70, "Write Type C Tag Data"}, {71, "BlockWrite Type C Tag Data"},
    {72, "BlockErase Type C Tag Data"}, {101, "Kill/Recom Type C Tag"}, {130, "Lock Type C Tag"},
    {131, "BlockPermalock Type C Tag"}, {132, "Authenticate"}, {133, "Untraceable"},
    {172, "Antenna Check"}, {183, "Get Temperature"}, {197, "Get RSSI"}, {198, "Scan RSSI"},
    {202, "Get DTC Result"}, {210, "Update Registry"}, {212, "Get Registry Item"},
    {228, "Set Optimum Frequency Hopping Table"}, {229, "Get Frequency Hopping Mode"},
    {230, "Set Frequency Hopping Mode"}, {231, "Get Tx Leakage RSSI Level for Smart hopping Mode"},
    {232, "Set Tx Leakage RSSI Level for Smart hopping Mode"}, {236, "Start Read with Fast Leakage Cal."},
    {237, "Request Fast Leakage Cal."}, {255, "Command Failure"},
};

constexpr Text kDetails[] = {
    {1, "Not supported"}, {2, "Insufficient privileges"}, {3, "Memory overrun"}, {4, "Memory locked"},
    {5, "Crypto suite error"}, {6, "Command not encapsulated"}, {7, "ResponseBuffer overflow"},
    {8, "Security timeout"}, {11, "Insufficient power"}, {15, "Non-specific error"},
    {17, "Sensor Scheduling configuration"}, {18, "Tag Busy"}, {19, "Measurement type not supported"},
    {128, "No tag detected"}, {129, "Handle acquisition failure"}, {130, "Access password failure"},
    {144, "CRC error"}, {145, "Rx Timeout"}, {160, "Registry update failure"},
    {161, "Registry erase failure"}, {162, "Registry write failure"}, {163, "Registry not exist"},
    {176, "UART failure"}, {177, "SPI failure"}, {178, "I2C failure"}, {179, "GPIO failure"},
};

}  // namespace

// Table-driven CRC with initial value 0xFFFF and no final XOR. Each step indexes the table with
// the top byte of crc XOR the next data byte. A length of 0 returns 0xFFFF.
uint16_t Crc16(const uint8_t* data, int length) {
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[static_cast<size_t>(((crc >> 8) ^ data[i]) & 0xFF)]);
    return crc;
}

void MakeFrame(uint8_t code, const uint8_t* payload, int length, ChipBytes* out) {
    // Example: code 0x03 with no payload gives the preamble, 00, 03, 00, 00, the end mark and then
    // two CRC bytes.
    out->assign({kPreamble, 0x00, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    if (length > 0) out->insert(out->end(), payload, payload + length);
    out->push_back(kEndMark);
    // The CRC covers everything after the preamble, through the end mark, and is appended high
    // byte first. ReadAnswer checks the same span.
    const uint16_t crc = Crc16(out->data() + 1, static_cast<int>(out->size()) - 1);
    out->push_back(static_cast<uint8_t>(crc >> 8));
    out->push_back(static_cast<uint8_t>(crc));
}

// Parses up to kMaxFrames concatenated frames and appends each payload to answer->payload. Any
// framing or CRC fault fails the whole answer. An error-code frame is kept whole and ends parsing
// with ERR_KD_RF_OPERATING.
int ReadAnswer(const uint8_t* bytes, int length, uint8_t expectedCode, Answer* answer) {
    *answer = Answer{};
    int position = 0;
    while (position < length && answer->frames < kMaxFrames) {
        const uint8_t* frame = bytes + position;
        const int left = length - position;
        if (left < kOverhead || frame[0] != kPreamble) {
            KD_Log2("RCP answer - no frame at rx_pos %d (%d bytes left)", position, left);
            return ERR_KD_RESPONSE_FRAME;
        }
        const int payloadLength = frame[3] << 8 | frame[4];
        // The length test comes first so that, through short-circuiting, the end-mark and CRC
        // reads stay inside the buffer when the length field is too large.
        if (payloadLength > left - kOverhead || frame[5 + payloadLength] != kEndMark) {
            KD_Log2("RCP answer - length %d does not fit the %d bytes at rx_pos %d", payloadLength, left, position);
            return ERR_KD_RESPONSE_FRAME;
        }
        const uint16_t crc = Crc16(frame + 1, payloadLength + 5);
        const uint16_t given = static_cast<uint16_t>(frame[6 + payloadLength] << 8 | frame[7 + payloadLength]);
        if (crc != given) {
            KD_Log2("nCRC16 %04X nCRC %04X", crc, given);
            return ERR_KD_RESPONSE_FRAME;
        }
        const uint8_t code = frame[2];
        if (code == kErrorCode) {
            answer->errorFrame.assign(frame, frame + payloadLength + kOverhead);
            KD_Log2("RCP error answer - m_RCP_Code %02X", expectedCode);
            return ERR_KD_RF_OPERATING;
        }
        // An unexpected code is only logged, and its payload is still taken.
        if (code != expectedCode) KD_Log2("m_RCP_Code %02X Code %02X", expectedCode, code);
        answer->payload.insert(answer->payload.end(), frame + 5, frame + 5 + payloadLength);
        KD_Log2("rx_pos %d, nLen %d", position, payloadLength);
        // Advances past the payload plus kOverhead, the frame's bytes other than its payload.
        position += payloadLength + kOverhead;
        ++answer->frames;
        KD_Log2("rx_pos %d, m_nRxLength %d nLen %d pLen %d", position, length, payloadLength,
                static_cast<int>(answer->payload.size()));
    }
    // With a positive length, the first pass either returns or counts a frame, so this catches
    // empty input.
    if (answer->frames == 0) {
        KD_Log2("RCP answer - empty");
        return ERR_KD_RESPONSE_FRAME;
    }
    // Bytes beyond kMaxFrames frames are dropped, with only a log line.
    if (position < length) KD_Log2("RCP answer - %d bytes after the third frame ignored", length - position);
    return ERR_KD_OK;
}

// An unknown code gets a fallback text rather than null, so callers can always copy the result.
const char* ErrorText(int code) { return Lookup(kErrors, std::size(kErrors), code, "CRC error"); }
const char* CommandText(int code) { return Lookup(kCommands, std::size(kCommands), code, "ETC.."); }
const char* DetailText(int code) { return Lookup(kDetails, std::size(kDetails), code, "Reserved"); }

}  // namespace orvpw::cards::rcp_frame

namespace orvpw::cards::serial_frame {

// The length counts the command byte plus the data, and the check byte XORs every byte after STX.
// Example: command c with no data gives STX, 00, 01, c, then 01 XOR c.
void MakeFrame(uint8_t cmd, const uint8_t* data, int length, ChipBytes* out) {
    const int withCommand = length + 1;
    out->assign({kStx, static_cast<uint8_t>(withCommand >> 8), static_cast<uint8_t>(withCommand), cmd});
    if (length > 0) out->insert(out->end(), data, data + length);
    uint8_t check = 0;
    for (size_t i = 1; i < out->size(); ++i) check ^= (*out)[i];
    out->push_back(check);
}

void MakeFelicaPolling(ChipBytes* out) {
    constexpr uint8_t kPolling[] = {0x88, 0xB4, 0x00, 0x00, 0xB0};
    MakeFrame(kFelicaPolling, kPolling, sizeof kPolling, out);
}

namespace {

// The body is the IDm, two fixed bytes and the block number, then the kBlockSize data bytes (only
// when data is given), then a closing fixed byte.
void FelicaBlockFrame(uint8_t cmd, const uint8_t idm[kIdmSize], uint8_t block, const uint8_t* data,
                      ChipBytes* out) {
    ChipBytes body(idm, idm + kIdmSize);
    body.insert(body.end(), {0x09, 0x00, block});
    if (data != nullptr) body.insert(body.end(), data, data + kBlockSize);
    body.push_back(0xB0);
    MakeFrame(cmd, body.data(), static_cast<int>(body.size()), out);
}

}  // namespace

void MakeFelicaRead(const uint8_t idm[kIdmSize], uint8_t block, ChipBytes* out) {
    FelicaBlockFrame(kFelicaRead, idm, block, nullptr, out);
}

void MakeFelicaWrite(const uint8_t idm[kIdmSize], uint8_t block, const uint8_t data[kBlockSize], ChipBytes* out) {
    FelicaBlockFrame(kFelicaWrite, idm, block, data, out);
}

// Requires STX, a length field (status byte plus data) equal to length minus 4, and a matching XOR
// over bytes 1 to length-2. Example: STX, 00, 01, s, check gives status s with no data.
int ReadAnswer(const uint8_t* bytes, int length, Answer* answer) {
    *answer = Answer{};
    if (bytes == nullptr || length < 5 || bytes[0] != kStx) return ERR_KD_RESPONSE_FRAME;
    const int withStatus = bytes[1] << 8 | bytes[2];
    if (withStatus < 1 || withStatus + 4 != length) return ERR_KD_RESPONSE_FRAME;
    uint8_t check = 0;
    for (int i = 1; i < length - 1; ++i) check ^= bytes[i];
    if (check != bytes[length - 1]) return ERR_KD_RESPONSE_FRAME;
    answer->readerStatus = bytes[3];
    // data points into the caller's bytes rather than a copy, so those bytes must outlive answer.
    answer->data = bytes + 4;
    answer->length = withStatus - 1;
    return ERR_KD_OK;
}

}  // namespace orvpw::cards::serial_frame
