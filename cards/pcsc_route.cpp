/*
 * Serves the PC/SC route's power-on, power-off, search and APDU calls by handing them to the one
 * reader manager (KD_SCardMgr). Power-on adds a retry ladder around it: two opens with a pause,
 * then up to kContactOnPasses passes that press the contacts on through the printer and open twice
 * again. The pauses come from one process-wide KD_SCardRouteWaits that tests may shorten.
 */
#include "cards/pcsc_route.h"

#include "cards/contact_reader.h"
#include "cards/pcsc_manager.h"
#include "core/controller.h"
#include "diag/log.h"
#include "platform/event_loop.h"

namespace {

// Each pass runs OpenTwice again, so a card that never answers costs six opens: two up front and
// two per pass.
constexpr int kContactOnPasses = 2;
constexpr int kPowerControlOff = 8;
constexpr int kPowerControlOn = 7;
constexpr int kPowerControlUs = 13000000;

// An open that may succeed once the contacts are pressed on: a removed or unanswering card,
// or the empty reader (pcsc-lite's "no smart card" where the service on the other system
// says "removed").
bool WorthContactOn(int status, int lastCode) {
    return status == ERR_IC_CARD_REMOVED || status == ERR_IC_CARD_MALFUNCTION ||
           lastCode == static_cast<int>(orvpw::platform::scard::kNoSmartCard);
}

// The first open's status is thrown away and only the second counts; lastCode takes the manager's
// PC/SC code only on failure, so WorthContactOn can spot the empty reader.
int OpenTwice(CKDCtrl& ctrl, CSCardmgr& manager, int cno, ChipBytes* atr, int* lastCode, const char* note) {
    KD_Log2("IC_PowerOn - KD_SCardOpenEx%s", note);
    int status = manager.KD_SCardOpenEx(ctrl, cno, 0, atr);
    KD_Log2("Sleep 100");
    KD_PumpMessages(KD_SCardRouteWaitsNow().reopenMs);
    status = manager.KD_SCardOpenEx(ctrl, cno, 0, atr);
    *lastCode = status == ERR_KD_OK ? 0 : static_cast<int>(manager.LastCode());
    return status;
}

}  // namespace

KD_SCardRouteWaits& KD_SCardRouteWaitsNow() {
    static KD_SCardRouteWaits waits;
    return waits;
}

int KD_SCardSearch(CKDCtrl& ctrl, int rescan) { return KD_SCardMgr().KD_SCardSearch(ctrl, rescan); }

bool KD_SCardServesSocket(int cno) { return !KD_SCardMgr().SocketReader(cno).empty(); }

int KD_SCardPowerOn(CKDCtrl& ctrl, int cno, ChipBytes* atr) {
    CSCardmgr& manager = KD_SCardMgr();
    atr->clear();
    // Closing first drops any card left connected by an earlier power-on; card type 0 selects the
    // shared CPU-card connection.
    manager.KD_SCardClose(ctrl);
    manager.SetCardType(0);
    int lastCode = 0;
    int status = OpenTwice(ctrl, manager, cno, atr, &lastCode, "");
    for (int pass = 0; pass < kContactOnPasses && status != ERR_KD_OK && WorthContactOn(status, lastCode); ++pass) {
        // Press the contacts onto the card through the printer, then try the reader again.
        if (ctrl.m_NewKDCL) {
            ctrl.KD_Exchange({.id = KD_Cmd::PowerControl, .timeoutUs = kPowerControlUs, .p1 = kPowerControlOff});
            ctrl.KD_Exchange({.id = KD_Cmd::PowerControl, .timeoutUs = kPowerControlUs, .p1 = kPowerControlOn});
        }
        KD_Log2("IC_PowerOn - KD_IC_ContactOn (retry = %d)", pass);
        KD_IC_ContactOn(ctrl);
        KD_PumpMessages(KD_SCardRouteWaitsNow().contactSettleMs);
        char note[32];
        std::snprintf(note, sizeof note, " (retry = %d)", pass);
        status = OpenTwice(ctrl, manager, cno, atr, &lastCode, note);
    }
    if (status != ERR_KD_OK) atr->clear();
    return ctrl.SetStatus(status);
}

int KD_SCardPowerOff(CKDCtrl& ctrl) { return KD_SCardMgr().KD_SCardClose(ctrl); }

int KD_SCardTransmitApdu(CKDCtrl& ctrl, int cno, const uint8_t* apdu, size_t length, ChipBytes* answer) {
    return KD_SCardMgr().KD_SCardTransmit(ctrl, cno, apdu, length, answer);
}
