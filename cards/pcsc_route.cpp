#include "cards/pcsc_route.h"

#include "core/controller.h"
#include "diag/log.h"

int KD_SCardSearch(CKDCtrl&, int rescan) {
    KD_Log2("[PCSC] KD_SCardSearch(%d) - no PC/SC manager in this build: the printer carries the frames",
            rescan);
    return ERR_DEV_NOT_FOUND;
}

int KD_SCardPowerOn(CKDCtrl& ctrl, int, ChipBytes* atr) {
    atr->clear();
    return ctrl.SetStatus(ERR_DEV_NOT_FOUND);
}

int KD_SCardPowerOff(CKDCtrl& ctrl) { return ctrl.SetStatus(ERR_DEV_NOT_FOUND); }

int KD_SCardTransmitApdu(CKDCtrl& ctrl, const uint8_t*, size_t, ChipBytes* answer) {
    answer->clear();
    return ctrl.SetStatus(ERR_DEV_NOT_FOUND);
}
