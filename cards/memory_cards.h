// Synchronous memory cards (main memory, protection bits, security memory with an error
// counter and verification data) on the contact sockets. The reader behind the socket picks
// the route of every operation:
//   - PC/SC: sockets 0 and 1 of a POS Pro IC board whose reader the PC sees; the memory-card
//     library on the PC/SC card handle (cards/memory_pcsc_route.h);
//   - POS Pro through the printer: the card's lines driven by escape messages
//     (cards/memory_card_bus.h), card types 1 and 2;
//   - GemCore Serial through the printer: the reader's own memory-card commands in text
//     frames (LRC field "00"), an ISO-like header with the card's status word in the answer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cards/chip_bytes.h"
#include "cards/memory_card_bus.h"

class CKDCtrl;

namespace orvpw::cards {

enum class MemoryRoute { none, pcsc, posPro, gemCore };

// The reader's card-type byte of a card type (GemCore Serial route).
uint8_t GemCoreCardTypeByte(int cardType);

// The GemCore Serial memory-card frame: "60", LN, CMD, data as hex digits, "00", 03h. Empty
// when LN (1 + data) does not fit its byte.
ChipBytes MakeMemoryGemFrame(uint8_t command, const uint8_t* data, size_t length);

// The status a GemCore Serial memory answer leaves: its last two bytes are the card's status
// word (90 00 success, 63 Cx wrong code, 69 83 locked, 69 82 no access, 65 81 not written,
// 6A 82 / 6B 00 bad address, 67 00 bad length, others 168). An empty answer is success for
// commands that return no data (`expectData` false) and a broken answer (176) otherwise.
// *dataLength: the bytes before the status word.
int MemoryAnswerStatus(const uint8_t* answer, size_t length, bool expectData, size_t* dataLength);

// The library status of a memory-card library result code (0..17; others 159), and its text.
int GSCResultStatus(long code);
const char* GSCResultText(long code);

// The status the printer route leaves for a bus result (exchangeFailed: `exchangeStatus`).
int BusResultStatus(BusResult result, int exchangeStatus);

}  // namespace orvpw::cards

// The operations behind the IC_GSC exports; each returns a status and leaves it in the
// controller. `area`: 1 main memory, 2 protection bits, 3 security memory.
int KD_IC_GSCPowerUp(CKDCtrl& ctrl, int cno, uint8_t cardType, uint8_t subType, ChipBytes* atr);
int KD_IC_GSCPowerDown(CKDCtrl& ctrl, int cno);
int KD_IC_GSCWrite(CKDCtrl& ctrl, int cno, int area, uint8_t cardType, uint8_t subType, uint32_t address,
                   const uint8_t* data, uint32_t length);
// The bytes the card gave, at most `length` of them.
int KD_IC_GSCRead(CKDCtrl& ctrl, int cno, int area, uint8_t cardType, uint8_t subType, uint32_t address,
                  uint32_t length, ChipBytes* data);
int KD_IC_GSCVerify(CKDCtrl& ctrl, int cno, uint8_t cardType, const uint8_t* code, uint32_t length);
int KD_IC_GSCErase(CKDCtrl& ctrl, int cno, uint8_t cardType, uint8_t subType, uint32_t address, uint32_t length);
int KD_IC_GSCRestore(CKDCtrl& ctrl, int cno, uint8_t cardType, uint8_t subType);
