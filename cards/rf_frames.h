// Frames of the printer's RF modules: the module packet of the older module, the CCID
// messages of the newer module, their answers, and the pseudo-APDUs the newer module takes
// for MIFARE and pass-through operations. Pure byte work: no printer, no controller.
//
// Module packet (request), older and newer module alike:
//   STX 02h | LEN (2, big-endian) = n + 2 | CMD | data[n] | BCC = XOR(LEN, CMD, data) | ETX 03h
// Module answer (older module):
//   STX 02h | LEN (2, big-endian) | STATUS | data[LEN - 2] | BCC | ETX 03h
// Newer module message (both directions):
//   STX 02h | bMessageType | dwLength (4, little-endian) | bSlot | bSeq | 3 message bytes |
//   data[dwLength] | ETX 03h | BCC = XOR(bMessageType .. ETX)
#pragma once
#include <cstdint>
#include <vector>

#include "cards/chip_bytes.h"

namespace orvpw::cards::rf_frame {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;

// Module commands (CMD byte).
inline constexpr uint8_t kCmdVersion = 0x10;
inline constexpr uint8_t kCmdField = 0x20;
inline constexpr uint8_t kCmdConfigureB = 0x22;
inline constexpr uint8_t kCmdBlockA = 0x31;       // RATS and type A blocks
inline constexpr uint8_t kCmdRequestA = 0x33;
inline constexpr uint8_t kCmdCheckCard = 0x34;
inline constexpr uint8_t kCmdBlockB = 0x41;       // request B, ATTRIB and type B blocks
inline constexpr uint8_t kCmdConfigureA = 0x61;
inline constexpr uint8_t kCmdLoadKeyA = 0x62;
inline constexpr uint8_t kCmdLoadKeyB = 0x63;
inline constexpr uint8_t kCmdAuthenticate = 0x64;
inline constexpr uint8_t kCmdReadBlock = 0x65;
inline constexpr uint8_t kCmdWriteBlock = 0x66;
inline constexpr uint8_t kCmdIncrement = 0x69;
inline constexpr uint8_t kCmdDecrement = 0x6A;
inline constexpr uint8_t kCmdRestore = 0x6B;      // also the sector read
inline constexpr uint8_t kCmdTransfer = 0x6D;
inline constexpr uint8_t kCmd15693Configure = 0x80;
inline constexpr uint8_t kCmd15693Inventory = 0x81;
inline constexpr uint8_t kFieldOn = 100;
inline constexpr uint8_t kFieldOff = 0;

// Newer-module message types.
inline constexpr uint8_t kCcidPowerOn = 0x62;
inline constexpr uint8_t kCcidPowerOff = 0x63;
inline constexpr uint8_t kCcidSlotStatus = 0x65;
inline constexpr uint8_t kCcidEscape = 0x6B;
inline constexpr uint8_t kCcidTransfer = 0x6F;
inline constexpr int kCcidHeaderSize = 10;  // bMessageType to the 3 message bytes

// Builds a module packet into `out` (replacing its content).
void MakeModulePacket(uint8_t cmd, const uint8_t* data, int length, ChipBytes* out);

// A decoded module answer. `data` points into the bytes given to the reader.
struct ModuleAnswer {
    uint8_t moduleStatus = 0;
    const uint8_t* data = nullptr;
    int length = 0;
};

// Reads a module answer. Returns 0 when the module reported success, the library status of
// its STATUS byte otherwise (the data is still set), or 5 when the bytes are not a module
// answer: no STX, fewer than 6 bytes, or a LEN below 2 or beyond the bytes received.
int ReadModuleAnswer(const uint8_t* bytes, int length, ModuleAnswer* answer);

// Library status of a module STATUS byte: 0 -> 0, 1 -> 81, 2 -> 82, 3 -> 83, 4 -> 84,
// 80h -> 88, FFh -> 89, any other value -> 0.
int ModuleStatusToStatus(uint8_t moduleStatus);

// Builds a newer-module message into `out` (replacing its content).
void MakeCcidMessage(uint8_t messageType, uint8_t sequence, const uint8_t messageBytes[3],
                     const uint8_t* data, int length, ChipBytes* out);

// A decoded newer-module answer. `data` points into the bytes given to the reader.
struct CcidAnswer {
    uint8_t messageType = 0;
    uint8_t sequence = 0;
    uint8_t slotStatus = 0;  // bStatus: bits 6-7 command status (1 failed), bits 0-1 card
    uint8_t slotError = 0;   // bError
    const uint8_t* data = nullptr;
    int length = 0;
};

// Reads a newer-module answer: STX, the 10-byte header, dwLength data bytes (none when
// dwLength has its top bit set). Returns 0, or 5 when the bytes are not such a message (no
// STX, shorter than STX and header, or fewer data bytes than dwLength says).
int ReadCcidAnswer(const uint8_t* bytes, int length, CcidAnswer* answer);

// True when the answer says the command failed (bStatus bits 6-7 = 01b).
inline bool CcidCommandFailed(const CcidAnswer& answer) { return (answer.slotStatus & 0xC0) == 0x40; }
// True when the slot status says no card is in the field (bStatus bits 0-1 = 10b).
inline bool CcidNoCard(const CcidAnswer& answer) { return (answer.slotStatus & 0x03) == 0x02; }

// Pseudo-APDUs of the newer module.
void MakePassThroughApdu(const uint8_t* apdu, int length, ChipBytes* out);  // FF 44 00 00 Lc
void MakeLoadKeyApdu(const uint8_t key[6], ChipBytes* out);                 // FF 82 00 01 06
void MakeAuthenticateApdu(int block, bool keyB, ChipBytes* out);            // FF 86 00 00 05
void MakeReadBlockApdu(int block, ChipBytes* out);                          // FF B0 00 b 10
void MakeWriteBlockApdu(int block, const uint8_t data[16], ChipBytes* out); // FF D6 00 b 10
// True when a pseudo-APDU answer ends with the reader's status word 90 00.
bool ReaderAccepted(const uint8_t* answer, int length);

}  // namespace orvpw::cards::rf_frame
