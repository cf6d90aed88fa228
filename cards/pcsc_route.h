// Sockets 0 and 1 of a POS Pro IC board that the PC also sees as a smart-card reader are
// served through the PC's smart-card service instead of printer commands.
//
// The manager of that service (reader search, connect, transmit) is not part of this build
// yet. Until it is, KD_SCardSearch reports the printer's reader as not found (1002, logged
// once per search) and the printer carries every frame, as it does whenever the PC does not
// see the reader; the other operations report 1002 and are never reached through the search.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cards/chip_bytes.h"

class CKDCtrl;

// 0 when the printer's PC/SC reader is known (rescan: list the readers again), else 1002.
int KD_SCardSearch(CKDCtrl& ctrl, int rescan);
// Power on and ATR, power off, and one APDU through the PC/SC reader.
int KD_SCardPowerOn(CKDCtrl& ctrl, int cno, ChipBytes* atr);
int KD_SCardPowerOff(CKDCtrl& ctrl);
int KD_SCardTransmitApdu(CKDCtrl& ctrl, const uint8_t* apdu, size_t length, ChipBytes* answer);
