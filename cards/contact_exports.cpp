// The contact-card exports: board type, SIM and SAM checks, contacts, power on and off with
// their retries, APDU exchange, and the N_IC_ family of newer firmware.
#include <cstring>
#include <optional>

#include "cards/contact_frames.h"
#include "cards/contact_reader.h"
#include "core/caller_buffer.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "diag/log.h"
#include "platform/event_loop.h"

namespace {

// Timeout in microseconds for the eject exchange: 32000000 is 32 seconds.
constexpr int kEjectUs = 32000000;

// IC_PowerOn and IC_PowerOnEx (with a mode): one attempt, then the retries in the plain
// form. Returns the status; *firstSucceeded tells whether the first attempt did.
int PowerOnWithRetries(CKDCtrl& ctrl, const char* name, int cno, std::optional<int> emvMode,
                       ChipBytes* atr, bool* firstSucceeded) {
    // The first attempt carries emvMode (nullopt for IC_PowerOn). ERR_IC_UNKNOWN_COMMAND gets one
    // retry without the mode. Any other failure first turns the contacts on; if that fails, its
    // status is returned and no retry is made. *firstSucceeded lets the caller tell a first-try
    // success from a retry success.
    int status = KD_IC_PowerOn(ctrl, cno, atr, emvMode);
    *firstSucceeded = status == 0;
    if (status == ERR_IC_UNKNOWN_COMMAND) {
        KD_Log1("   *** %s(2nd) - Retry [ErrCode : %d] ***", name, status);
        status = KD_IC_PowerOn(ctrl, cno, atr);
    } else if (status != 0) {
        KD_Log1("   *** %s(2nd) with contacting - Retry [ErrCode : %d] ***", name, status);
        const int contact = KD_IC_ContactOn(ctrl);
        if (contact != 0) return contact;
        KD_Log1("[PROCESSING]IC_ContactOn - OK, KD_IC_ContactOn : KD_GetLastStatusCd = [%d]", contact);
        status = KD_IC_PowerOn(ctrl, cno, atr);
    }
    // The ATR is logged and dumped only when the last attempt made succeeded.
    if (status == 0) {
        KD_Log1("   %s - Response = [%d]", name, static_cast<int>(atr->size()));
        KD_LogDump(atr->data(), static_cast<int>(atr->size()), DUMP_RESPONSE);
    }
    return status;
}

int PowerOnExport(const char* name, int cno, uint32_t* pdwRXSize, unsigned char* lpbRXData,
                  std::optional<int> emvMode) {
    // The mode appears in the logged arguments only for IC_PowerOnEx, the one caller that passes
    // emvMode.
    const std::string arguments = emvMode ? KD_Format("cno = [%d], nMode = [%d]", cno, *emvMode)
                                          : KD_Format("cno = [%d]", cno);
    return KD_FullFrame(name, arguments, "KD_IC_PowerOn", [=](CKDCtrl& ctrl) {
        // The checks run inside the KD_FullFrame body, so ERR_KD_PARAMETER_ERROR comes back
        // through the frame like any other status. *pdwRXSize is zeroed before any exchange, so a
        // failing call reports no bytes.
        if (!orvpw::cards::contact::IsSocket(cno) || pdwRXSize == nullptr || lpbRXData == nullptr) return ERR_KD_PARAMETER_ERROR;
        *pdwRXSize = 0;
        KD_ContactState& contact = KD_Contact();
        // ifsPending in the shared contact state is cleared by plain IC_PowerOn. It is set to 1
        // only when IC_PowerOnEx succeeds on its first, mode-carrying attempt. An IC_PowerOnEx
        // that succeeds only on the retry leaves it as it was.
        if (!emvMode) contact.ifsPending = 0;
        ChipBytes atr;
        bool firstSucceeded = false;
        const int status = PowerOnWithRetries(ctrl, name, cno, emvMode, &atr, &firstSucceeded);
        if (status != 0) return status;
        if (emvMode && firstSucceeded) contact.ifsPending = 1;
        // ORVPW_IC_ATR_SIZE is passed as the size limit for the caller's ATR buffer.
        return KD_CopyAnswer(ctrl, atr, lpbRXData, ORVPW_IC_ATR_SIZE, pdwRXSize);
    });
}

// IC_Input and IC_Output: IC_Input retries an APDU whose answer was broken (5) or that the
// reader did not take (121) up to two more times.
int ApduExport(const char* name, bool retry, int cno, uint32_t dwTXSize, const unsigned char* lpbTXData,
               uint32_t* pdwRXSize, unsigned char* lpbRXData) {
    // Only the socket and dwTXSize go into the logged arguments; the APDU bytes themselves are
    // dumped after validation.
    return KD_FullFrame(name, KD_Format("cno = [%d], dwTXSize = [%u]", cno, dwTXSize), "KD_IC_Command",
                        [=](CKDCtrl& ctrl) {
        // A null transmit pointer is accepted only with dwTXSize 0, so an empty APDU still reaches
        // KD_IC_Command.
        if (!orvpw::cards::contact::IsSocket(cno) || pdwRXSize == nullptr || lpbRXData == nullptr ||
            (lpbTXData == nullptr && dwTXSize > 0))
            return ERR_KD_PARAMETER_ERROR;
        *pdwRXSize = 0;
        KD_LogDump(lpbTXData, static_cast<int>(dwTXSize), DUMP_AP_DLL);
        ChipBytes answer;
        int status = KD_IC_Command(ctrl, cno, lpbTXData, dwTXSize, &answer);
        constexpr int kLastTry = 3;
        // With retry set (IC_Input), attempts 2 and 3 follow only while the status stays
        // ERR_KD_RESPONSE_FRAME or ERR_IC_UNKNOWN_COMMAND; IC_Output makes a single attempt.
        // Example: 5, then 121, then 0 gives three sends and status 0. Any other error ends the
        // loop at once.
        for (int attempt = 2; retry && attempt <= kLastTry &&
                              (status == ERR_KD_RESPONSE_FRAME || status == ERR_IC_UNKNOWN_COMMAND);
             ++attempt) {
            KD_Log1("   *** %s(%dnd) - Retry [ErrCode : %d] ***", name, attempt, status);
            status = KD_IC_Command(ctrl, cno, lpbTXData, dwTXSize, &answer);
            // Each failed retry pumps messages for the configured pause, including after the third
            // and final attempt.
            if (status != 0) KD_PumpMessages(KD_Contact().waits.retryPauseMs);
            if (attempt == kLastTry && status != 0)
                KD_Log1("   *** %s(%dnd) Return Error [ErrCode : %d] ***", name, attempt, status);
        }
        if (status != 0) return status;
        return KD_CopyAnswer(ctrl, answer, lpbRXData, ORVPW_IC_RESPONSE_SIZE, pdwRXSize);
    });
}

}  // namespace

extern "C" {

ORVPW_API int CheckBoardType(unsigned char* pType) {
    // Each export runs its body through KD_FullFrame with its name, logged arguments and a third
    // name (nullptr here). A null output pointer returns ERR_KD_PARAMETER_ERROR before the
    // controller call.
    return KD_FullFrame("CheckBoardType", "", nullptr, [pType](CKDCtrl& ctrl) {
        if (pType == nullptr) return ERR_KD_PARAMETER_ERROR;
        return KD_CheckBoardType(ctrl, pType);
    });
}
ORVPW_LUM_ALIAS(CheckBoardType);

ORVPW_API int CheckBoardTypeEx(unsigned char* pIcBoard, unsigned char* pSamBoard) {
    return KD_FullFrame("CheckBoardTypeEx", "", nullptr, [pIcBoard, pSamBoard](CKDCtrl& ctrl) {
        if (pIcBoard == nullptr || pSamBoard == nullptr) return ERR_KD_PARAMETER_ERROR;
        return KD_CheckBoardTypeEx(ctrl, pIcBoard, pSamBoard);
    });
}

ORVPW_API int CheckSIM(int nSlot, int* pResult) {
    // nSlot is only logged; KD_CheckSIM is not given it.
    return KD_FullFrame("CheckSIM", KD_Format("nSlot = [%d]", nSlot), nullptr, [pResult](CKDCtrl& ctrl) {
        if (pResult == nullptr) return ERR_KD_PARAMETER_ERROR;
        return KD_CheckSIM(ctrl, pResult);
    });
}
ORVPW_LUM_ALIAS(CheckSIM);

ORVPW_API int CheckSAM(unsigned char* pResult) {
    return KD_FullFrame("CheckSAM", "", nullptr, [pResult](CKDCtrl& ctrl) {
        if (pResult == nullptr) return ERR_KD_PARAMETER_ERROR;
        return KD_CheckSAM(ctrl, pResult);
    });
}
ORVPW_LUM_ALIAS(CheckSAM);

ORVPW_API int IC_ContactOn(void) {
    return KD_FullFrame("IC_ContactOn", "", nullptr, [](CKDCtrl& ctrl) { return KD_IC_ContactOn(ctrl); });
}
ORVPW_LUM_ALIAS(IC_ContactOn);

ORVPW_API int IC_Eject(int nCmd) {
    // nCmd is only logged. The exchange is always CardEject with the 32-second timeout.
    return KD_FullFrame("IC_Eject", KD_Format("nCmd = [%d]", nCmd), "KD_Card_Eject",
                        [](CKDCtrl& ctrl) { return ctrl.KD_Exchange({.id = KD_Cmd::CardEject,
                                                                     .timeoutUs = kEjectUs}); });
}
ORVPW_LUM_ALIAS(IC_Eject);

ORVPW_API int IC_PowerOn(int cno, uint32_t* pdwRXSize, unsigned char* lpbRXData) {
    return PowerOnExport("IC_PowerOn", cno, pdwRXSize, lpbRXData, std::nullopt);
}
ORVPW_LUM_ALIAS(IC_PowerOn);

ORVPW_API int IC_PowerOnEx(int cno, uint32_t* pdwRXSize, unsigned char* lpbRXData, int nMode) {
    return PowerOnExport("IC_PowerOnEx", cno, pdwRXSize, lpbRXData, nMode);
}

ORVPW_API int IC_PowerOff(int cno) {
    return KD_FullFrame("IC_PowerOff", KD_Format("cno = [%d]", cno), "KD_IC_PowerOff", [cno](CKDCtrl& ctrl) {
        // Unlike power on, only ERR_IC_UNKNOWN_COMMAND gets a second attempt, and there is no
        // contact-on step.
        if (!orvpw::cards::contact::IsSocket(cno)) return ERR_KD_PARAMETER_ERROR;
        int status = KD_IC_PowerOff(ctrl, cno);
        if (status == ERR_IC_UNKNOWN_COMMAND) {
            KD_Log1("   *** IC_PowerOff(2nd) - Retry [ErrCode : %d] ***", status);
            status = KD_IC_PowerOff(ctrl, cno);
        }
        return status;
    });
}
ORVPW_LUM_ALIAS(IC_PowerOff);

ORVPW_API int IC_Input(int cno, uint32_t dwTXSize, const unsigned char* lpbTXData, uint32_t* pdwRXSize,
                       unsigned char* lpbRXData) {
    return ApduExport("IC_Input", true, cno, dwTXSize, lpbTXData, pdwRXSize, lpbRXData);
}
ORVPW_LUM_ALIAS(IC_Input);

ORVPW_API int IC_Output(int cno, uint32_t dwTXSize, const unsigned char* lpbTXData, uint32_t* pdwRXSize,
                        unsigned char* lpbRXData) {
    return ApduExport("IC_Output", false, cno, dwTXSize, lpbTXData, pdwRXSize, lpbRXData);
}
ORVPW_LUM_ALIAS(IC_Output);

ORVPW_API int N_IC_ChangeSlot(int p1) {
    // The N_IC_ exports hand p1 straight to the KDN_ calls, without the IsSocket check the IC_
    // exports make.
    return KD_FullFrame("N_IC_ChangeSlot", KD_Format("p1 = [%d]", p1), nullptr,
                        [p1](CKDCtrl& ctrl) { return KDN_IC_ChangeSlot(ctrl, p1); });
}

ORVPW_API int N_IC_PowerOn(int p1, int* pRxLen, unsigned char* pRxData) {
    return KD_FullFrame("N_IC_PowerOn", KD_Format("p1 = [%d]", p1), nullptr, [=](CKDCtrl& ctrl) {
        // No retries here: one KDN_IC_PowerOn, and its status is returned as it is.
        if (pRxLen == nullptr || pRxData == nullptr) return ERR_KD_PARAMETER_ERROR;
        *pRxLen = 0;
        ChipBytes atr;
        const int status = KDN_IC_PowerOn(ctrl, p1, &atr);
        if (status != 0) return status;
        return KD_CopyAnswer(ctrl, atr, pRxData, ORVPW_IC_ATR_SIZE, pRxLen);
    });
}

ORVPW_API int N_IC_Data(int p1, int nTxSize, const unsigned char* pTxData, int* pRxLen, unsigned char* pRxData) {
    return KD_FullFrame("N_IC_Data", KD_Format("p1 = [%d], nTxSize = [%d]", p1, nTxSize), nullptr,
                        [=](CKDCtrl& ctrl) {
        // nTxSize is signed, so a negative size is rejected before the cast to size_t below.
        if (pRxLen == nullptr || pRxData == nullptr || nTxSize < 0 || (pTxData == nullptr && nTxSize > 0))
            return ERR_KD_PARAMETER_ERROR;
        *pRxLen = 0;
        KD_LogDump(pTxData, nTxSize, DUMP_AP_DLL);
        ChipBytes answer;
        const int status = KDN_IC_Data(ctrl, p1, pTxData, static_cast<size_t>(nTxSize), &answer);
        if (status != 0) return status;
        return KD_CopyAnswer(ctrl, answer, pRxData, ORVPW_IC_RESPONSE_SIZE, pRxLen);
    });
}

ORVPW_API int N_IC_PowerOff(int p1) {
    return KD_FullFrame("N_IC_PowerOff", KD_Format("p1 = [%d]", p1), nullptr,
                        [p1](CKDCtrl& ctrl) { return KDN_IC_PowerOff(ctrl, p1); });
}

}  // extern "C"
