// Memory cards in the printer's PC/SC reader: the memory-card library (cards/memory_library.h)
// on the card handle of a direct connection (power up, the three areas, verify, erase,
// restore, power down). A failed call is made once more after a new power-up that presents
// again the last accepted code; a rejected code and a locked card are never tried again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cards/chip_bytes.h"

class CKDCtrl;

// Each returns a status and leaves it in the controller. `area` is 1 main memory,
// 2 protection bits, 3 security memory.
int KD_SCardGSCPowerUp(CKDCtrl& ctrl, int cno, uint8_t cardType, uint8_t subType, ChipBytes* atr);
int KD_SCardGSCPowerDown(CKDCtrl& ctrl);
int KD_SCardGSCWrite(CKDCtrl& ctrl, int area, uint8_t cardType, uint8_t subType, uint32_t address,
                     const uint8_t* data, uint32_t length);
int KD_SCardGSCRead(CKDCtrl& ctrl, int area, uint8_t cardType, uint8_t subType, uint32_t address,
                    uint32_t length, ChipBytes* data);
int KD_SCardGSCVerify(CKDCtrl& ctrl, uint8_t cardType, const uint8_t* code, uint32_t length);
int KD_SCardGSCErase(CKDCtrl& ctrl, uint8_t cardType, uint8_t subType, uint32_t address, uint32_t length);
int KD_SCardGSCRestore(CKDCtrl& ctrl, uint8_t cardType, uint8_t subType);

// The longest verification code the route presents (and keeps for a new power-up).
inline constexpr size_t kGscMaxCode = 60;
