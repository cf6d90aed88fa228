// Frames of the printer's other contactless readers, carried in printer command 121: the
// UHF reader's RCP frames (RF device 6) and the serial MIFARE/FeliCa reader's frames (RF
// device 8). Pure byte work: no printer, no controller.
//
// RCP frame (both directions):
//   BBh | message type (0 in requests) | code | payload length (2, big-endian) | payload |
//   7Eh | CRC-16 (2, big-endian) over the message type through the end mark
// CRC-16: polynomial 1021h, initial value FFFFh, no reflection, no final XOR.
//
// Serial reader frame: request STX 02h | LEN (2, big-endian) = 1 + n | CMD | data[n] | XOR of
// LEN, CMD and data. Its answer has the same form with the reader's status byte (0 = done)
// in place of CMD.
#pragma once
#include <cstdint>

#include "cards/chip_bytes.h"

namespace orvpw::cards::rcp_frame {

inline constexpr uint8_t kPreamble = 0xBB;
inline constexpr uint8_t kEndMark = 0x7E;
inline constexpr uint8_t kErrorCode = 0xFF;     // the reader's error answer
inline constexpr int kMaxPayload = 0xFFFF;      // what the length field holds
inline constexpr int kOverhead = 8;             // frame bytes around the payload
inline constexpr int kMaxFrames = 3;            // frames taken from one answer
inline constexpr int kErrorAnswerSize = 8;      // an error answer's bytes up to its detail code

uint16_t Crc16(const uint8_t* data, int length);

// Builds a request frame into `out` (replacing its content). `length` 0..kMaxPayload.
void MakeFrame(uint8_t code, const uint8_t* payload, int length, ChipBytes* out);

// What the walk over an answer found.
struct Answer {
    ChipBytes payload;     // the payloads of the frames, one after the other
    int frames = 0;
    ChipBytes errorFrame;  // the reader's error answer (code FFh), whole, when one came
};

// Takes up to three frames from the reader's answer. Returns 0; 5 when the bytes are not
// whole frames (no preamble, a length beyond what arrived, no end mark, a bad CRC, bytes
// left over that are not a frame); 81 when the reader answered with an error frame (code
// FFh), which is then in `errorFrame`. A code other than `expectedCode` is only logged.
int ReadAnswer(const uint8_t* bytes, int length, uint8_t expectedCode, Answer* answer);

// Texts of an error answer's error code, failed command code and detail code.
const char* ErrorText(int code);
const char* CommandText(int code);
const char* DetailText(int code);

}  // namespace orvpw::cards::rcp_frame

namespace orvpw::cards::serial_frame {

inline constexpr uint8_t kStx = 0x02;
inline constexpr int kMaxData = 0xFFFE;  // LEN = 1 + n in two bytes

// Reader commands.
inline constexpr uint8_t kPowerOn = 0x10;
inline constexpr uint8_t kPowerOff = 0x11;
inline constexpr uint8_t kIdleRequest = 0x21;
inline constexpr uint8_t kAntiSelect = 0x3D;
inline constexpr uint8_t kSelectLevel = 0x4D;
inline constexpr uint8_t kAuthenticate = 0x30;
inline constexpr uint8_t kRead = 0x27;
inline constexpr uint8_t kWrite = 0x28;
inline constexpr uint8_t kIncrement = 0x2B;
inline constexpr uint8_t kDecrement = 0x2C;
inline constexpr uint8_t kFelicaPolling = 0x51;
inline constexpr uint8_t kFelicaRead = 0x52;
inline constexpr uint8_t kFelicaWrite = 0x53;
inline constexpr uint8_t kKeyA = 0x00;  // authentication key selectors
inline constexpr uint8_t kKeyB = 0x04;
inline constexpr int kIdmSize = 8;
inline constexpr int kBlockSize = 16;

// Builds a request frame into `out` (replacing its content). `length` 0..kMaxData.
void MakeFrame(uint8_t cmd, const uint8_t* data, int length, ChipBytes* out);

// The FeliCa frames: polling; read or write of one block of the card with identifier `idm`.
void MakeFelicaPolling(ChipBytes* out);
void MakeFelicaRead(const uint8_t idm[kIdmSize], uint8_t block, ChipBytes* out);
void MakeFelicaWrite(const uint8_t idm[kIdmSize], uint8_t block, const uint8_t data[kBlockSize], ChipBytes* out);

// A decoded answer. `data` points into the bytes given to the reader.
struct Answer {
    uint8_t readerStatus = 0;
    const uint8_t* data = nullptr;
    int length = 0;
};

// Reads an answer frame. Returns 0 for a whole frame (whatever its status byte), 5 when the
// bytes are not one: no STX, fewer than 5 bytes, LEN 0 or not matching the bytes received,
// a wrong check byte.
int ReadAnswer(const uint8_t* bytes, int length, Answer* answer);

}  // namespace orvpw::cards::serial_frame
