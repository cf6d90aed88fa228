// Memory cards in the printer's PC/SC reader: the memory-card library on the PC/SC card
// handle (power up, the three areas, verify, erase, restore, power down).
//
// The PC/SC manager is not part of this build yet: KD_SCardSearch never finds the printer's
// reader, so the memory-card operations never come here; if they did, each reports 1002.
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
