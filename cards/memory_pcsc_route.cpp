#include "cards/memory_pcsc_route.h"

#include "core/controller.h"

int KD_SCardGSCPowerUp(CKDCtrl& ctrl, int, uint8_t, uint8_t, ChipBytes* atr) {
    atr->clear();
    return ctrl.SetStatus(ERR_DEV_NOT_FOUND);
}

int KD_SCardGSCPowerDown(CKDCtrl& ctrl) { return ctrl.SetStatus(ERR_DEV_NOT_FOUND); }

int KD_SCardGSCWrite(CKDCtrl& ctrl, int, uint8_t, uint8_t, uint32_t, const uint8_t*, uint32_t) {
    return ctrl.SetStatus(ERR_DEV_NOT_FOUND);
}

int KD_SCardGSCRead(CKDCtrl& ctrl, int, uint8_t, uint8_t, uint32_t, uint32_t, ChipBytes* data) {
    data->clear();
    return ctrl.SetStatus(ERR_DEV_NOT_FOUND);
}

int KD_SCardGSCVerify(CKDCtrl& ctrl, uint8_t, const uint8_t*, uint32_t) { return ctrl.SetStatus(ERR_DEV_NOT_FOUND); }

int KD_SCardGSCErase(CKDCtrl& ctrl, uint8_t, uint8_t, uint32_t, uint32_t) { return ctrl.SetStatus(ERR_DEV_NOT_FOUND); }

int KD_SCardGSCRestore(CKDCtrl& ctrl, uint8_t, uint8_t) { return ctrl.SetStatus(ERR_DEV_NOT_FOUND); }
