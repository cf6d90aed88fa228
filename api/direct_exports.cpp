// Raw command pass-through: the caller hands over a complete printer command (ESC, code,
// parameters, CR); the library adds nothing, only decides how to wait for the answer, and
// keeps the answer in the response buffer until DeviceDirectGet2 fetches it.
#include <algorithm>
#include <cstring>

#include "core/command_set.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "core/printer_services.h"
#include "core/status_request.h"
#include "diag/log.h"

namespace {

constexpr int kShortestCommand = 3;    // ESC, one character, CR
constexpr int kStartTimeoutUs = 3 * orvpw::core::kSeconds;
constexpr int kDumpedBytes = 32;       // bytes of a command or answer shown in the log
constexpr uint8_t kAck = 0x06;

// Sends the caller's bytes as they are: the older-form classifier tells whether a data block
// follows and raises the time-out to what the command needs.
int SendDirect(CKDCtrl& ctrl, const uint8_t* command, int length, int timeoutUs) {
    // Whatever happens, DeviceDirectGet2 must not hand over an older command's answer.
    ctrl.m_RspCount = 0;
    if (command == nullptr || length < kShortestCommand)
        return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
    const int flag = KDCL_OLD_Response(command, length, &timeoutUs);
    return ctrl.KD_PortWriteRead(command, length, 0, timeoutUs, flag);
}

}  // namespace

extern "C" {

ORVPW_API int DeviceDirectSend(const char* pCommand) {
    return KD_FullFrame("DeviceDirectSend", "", nullptr, [pCommand](CKDCtrl& ctrl) {
        const int length = pCommand ? static_cast<int>(std::strlen(pCommand)) : 0;
        return SendDirect(ctrl, reinterpret_cast<const uint8_t*>(pCommand), length,
                          kStartTimeoutUs);
    });
}
ORVPW_LUM_ALIAS(DeviceDirectSend);

ORVPW_API int DeviceDirectSend2(const unsigned char* pCommand, int nLen, int nTimeOut, int nRcv) {
    return KD_FullFrame(
        "DeviceDirectSend2",
        KD_Format("nLen = [%d], nTimeOut = [%d], nRcv = [%d], cmdbuf =", nLen, nTimeOut, nRcv),
        nullptr, [pCommand, nLen, nTimeOut](CKDCtrl& ctrl) {
            if (pCommand) KD_LogDump(pCommand, std::min(nLen, kDumpedBytes), DUMP_AP_DLL);
            return SendDirect(ctrl, pCommand, nLen, orvpw::core::SecondsToTimeoutUs(nTimeOut));
        });
}
ORVPW_LUM_ALIAS(DeviceDirectSend2);

ORVPW_API int DeviceDirectGet2(unsigned char* pAnswer, int* pLen) {
    return KD_SettingFrame("DeviceDirectGet2", "", nullptr, [pAnswer, pLen](CKDCtrl& ctrl) {
        if (pAnswer == nullptr || pLen == nullptr) return ERR_KD_PARAMETER_ERROR;
        pAnswer[0] = 0;
        *pLen = 0;
        // The answer buffer is shared with any other thread's exchange: read it under the guard.
        if (int busy = ctrl.AcquirePrinter(); busy != 0) return busy;
        const int sendStatus = ctrl.LastStatus();
        int status = sendStatus;
        if (ctrl.m_RspCount != 0 || sendStatus != 0) {
            int length = 0;
            status = KD_GetResponse(ctrl, pAnswer, ORVPW_ANSWER_SIZE, &length);
            *pLen = length;
            // A failed send stays failed: the answer rule alone would report a time-out or a
            // refusal (whose number is the older form's answer text) as success, or an empty
            // answer as a bad frame.
            if (sendStatus != 0 && (status == 0 || length <= 0)) status = sendStatus;
        } else {
            // Nothing came back and nothing failed: the printer acknowledged.
            pAnswer[0] = kAck;
            pAnswer[1] = 0;
            *pLen = 1;
        }
        ctrl.ReleasePrinter();
        KD_Log1("Get Result - Length = [%d]", *pLen);
        KD_LogDump(pAnswer, std::min(*pLen, kDumpedBytes), DUMP_DLL_AP);
        return status;
    });
}
ORVPW_LUM_ALIAS(DeviceDirectGet2);

}  // extern "C"
