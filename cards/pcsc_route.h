// Sockets 0 and 1 of a POS Pro IC board that the PC also sees as a smart-card reader are
// served through the PC's smart-card service (cards/pcsc_manager.h) instead of printer
// commands; without the service or the reader the printer carries every frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cards/chip_bytes.h"

class CKDCtrl;

// 0 when the printer's PC/SC reader is known (rescan: list the readers again), else 1002.
int KD_SCardSearch(CKDCtrl& ctrl, int rescan);
// True when socket cno has a reader on the service (socket 1 needs the reader's slot 01).
bool KD_SCardServesSocket(int cno);
// Power on and ATR (with the contact-on retries), power off, and one APDU through the
// PC/SC reader of socket cno.
int KD_SCardPowerOn(CKDCtrl& ctrl, int cno, ChipBytes* atr);
int KD_SCardPowerOff(CKDCtrl& ctrl);
int KD_SCardTransmitApdu(CKDCtrl& ctrl, int cno, const uint8_t* apdu, size_t length, ChipBytes* answer);

// Pauses of the power-on retries in milliseconds; tests shorten them.
struct KD_SCardRouteWaits {
    uint32_t reopenMs = 100;      // between the two opens
    uint32_t contactSettleMs = 500;  // after the contacts were pressed on
};
KD_SCardRouteWaits& KD_SCardRouteWaitsNow();
