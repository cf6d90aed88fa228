// The frames the contact reader behind the printer understands, the socket table, and the
// decoding of the reader's answers. Nothing here talks to the printer.
//
// Two reader kinds sit behind the sockets:
//  - GemCore Serial: a text frame, each byte as two upper-case hex digits, then 03h:
//        60h, LN (1 + data bytes), CMD, DATA..., LRC (XOR of 60h, LN, CMD and DATA), 03h;
//    it answers "60" LN STATUS DATA... LRC, 03h in the same text form.
//  - POS Pro: 03h (sync), 06h (acknowledge), a USB CCID message (bMessageType, dwLength as
//    4 bytes little-endian, bSlot, bSeq 0, three message bytes, data), LRC (XOR of every byte
//    before it); it answers 03h, 06h (or 15h), the CCID reply, LRC.
// Socket 6, and socket 7 when the SAM board is POS Pro, take the APDU as it is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cards/chip_bytes.h"
#include "core/commands.h"

namespace orvpw::cards::contact {

// Board kinds as the controller keeps them: -1 not yet known.
inline constexpr int kBoardUnknown = -1;
inline constexpr int kBoardGemCoreSerial = 0;
inline constexpr int kBoardPosPro = 1;

inline constexpr int kHighestSocket = 8;

// GemCore Serial commands (main socket / auxiliary sockets).
inline constexpr uint8_t kGemPowerUpMain = 0x12;
inline constexpr uint8_t kGemPowerUpAuxiliary = 0x1A;
inline constexpr uint8_t kGemPowerUpData = 0x13;
inline constexpr uint8_t kGemPowerDownMain = 0x11;
inline constexpr uint8_t kGemPowerDownAuxiliary = 0x19;
inline constexpr uint8_t kGemExchangeMain = 0x15;
inline constexpr uint8_t kGemExchangeAuxiliary = 0x1D;
inline constexpr uint8_t kGemSlotSelect = 0x1F;
inline constexpr uint8_t kGemSlotSelectData = 0x02;
inline constexpr uint8_t kGemFrameStart = 0x60;
inline constexpr uint8_t kGemFrameEnd = 0x03;
inline constexpr size_t kGemMaxData = 254;  // LN is one byte: 1 + data
// GemCore reader status "more data": the rest of a long answer is fetched separately.
inline constexpr uint8_t kGemMoreData = 0x1B;

// CCID messages.
inline constexpr uint8_t kCcidSetParameters = 0x61;
inline constexpr uint8_t kCcidPowerOn = 0x62;
inline constexpr uint8_t kCcidPowerOff = 0x63;
inline constexpr uint8_t kCcidEscape = 0x6B;
inline constexpr uint8_t kCcidTransfer = 0x6F;
inline constexpr uint8_t kCcidParametersReply = 0x82;
inline constexpr uint8_t kPosProSync = 0x03;
inline constexpr uint8_t kPosProAck = 0x06;
inline constexpr uint8_t kPosProNak = 0x15;
inline constexpr size_t kPosProHeader = 12;  // sync, ack, 10-byte CCID header

// How the answer to a socket's frames is read.
inline constexpr int kAnswerReaderFrame = 2;   // a GemCore or POS Pro answer
inline constexpr int kAnswerPassThrough = 3;   // the printer's own SAM answer, as it is

inline bool IsSocket(int cno) { return cno >= 0 && cno <= kHighestSocket; }
bool IsIcBoardSocket(int cno);  // 0 and 1
// Sockets whose APDUs go unchanged to the printer (6, and 7 on a POS Pro SAM board): no
// reader frame, no power up or down.
bool IsPassThroughSocket(int cno, int samBoard);
// The board kind that serves the socket (kBoardUnknown for socket 6).
int SocketBoard(int cno, int icBoard, int samBoard);
KD_Cmd WrapperCommand(int cno, int samBoard);
int AnswerKind(int cno, int samBoard);
// bSlot of a POS Pro frame for the socket.
uint8_t PosProSlot(int cno);
// The slot number of a GemCore Serial slot select (1 for socket 1, cno - 2 for the others).
uint8_t GemCoreSlotNumber(int cno);
bool NeedsSlotSelect(int cno);  // sockets other than 0, 2 and 6
bool UsesMainCommands(int cno); // sockets 0 and 2

// GemCore Serial text frame; empty when the data does not fit one frame (over 254 bytes).
ChipBytes MakeGemCoreFrame(uint8_t command, const uint8_t* data, size_t length);
// POS Pro frame around one CCID command message.
ChipBytes MakePosProFrame(uint8_t messageType, uint8_t slot, const uint8_t (&messageBytes)[3],
                          const uint8_t* data, size_t length);

enum class ReaderOperation { powerUp, powerDown, exchange, slotSelect, setParameters };
// The frame of one operation for the socket on a board of the given kind (GemCore Serial
// for kBoardUnknown). Pass-through sockets get the data as it is. Empty when the board has
// no such operation (slot select on POS Pro, set parameters on GemCore Serial).
ChipBytes MakeReaderFrame(ReaderOperation operation, int cno, int board, const uint8_t* data,
                          size_t length);

// One decoded answer of kind 2.
struct ReaderAnswer {
    enum class Format { gemCoreSerial, posPro, unknown };
    Format format = Format::unknown;
    int status = 0;          // library status: 0, 5 (bad frame), 121..159 (reader errors)
    bool purge = false;      // the answer was broken: the next export purges the transport
    int readerStatus = -1;   // GemCore status byte, or -1
    uint8_t messageType = 0; // CCID reply type
    ChipBytes data;          // answer data; empty when the status is not 0
};

// Decodes a reader answer; never reads past `length`. GemCore Serial: "60", LN, status and
// LN - 1 data bytes with their LRC must all be there (status 5 otherwise, LN 0 included).
// POS Pro: fewer than 3 bytes 5, exactly 3 bytes 121 (the reader refused the frame), a CCID
// header or data shorter than announced 5. Anything else is copied as it is.
ReaderAnswer DecodeReaderAnswer(const uint8_t* answer, size_t length);

// Reader status byte or CCID error byte to a library status.
int GemCoreStatusCode(uint8_t readerStatus, bool dataCameBack);
int PosProErrorCode(uint8_t error);

}  // namespace orvpw::cards::contact
