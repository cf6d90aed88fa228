/*
 * Asks the printer for its state and turns the answers into status codes stored on the controller
 * through SetStatus. KD_GetResponse copies the response data out and derives a status. On newer
 * printers that status comes from the status word via KD_ConvertStatusWord and KD_AnswerStatus,
 * and on older printers from the response length. KD_Get_Status sends the status request and, for
 * older printers, parses the error number that arrives as decimal text. KD_DeviceErrorClear sends
 * the clear command and records in a process-wide flag whether the printer accepts it.
 */
#include "core/status_request.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/controller.h"
#include "core/status_codes.h"
#include "diag/log.h"

namespace {

constexpr int kStatusRequestNewerUs = 5000000;
constexpr int kStatusRequestOlderUs = 3000000;
constexpr int kClearErrorUs = 3000000;
constexpr int kFirstClearingFirmware = 107;
constexpr uint16_t kWorkingStatusWord = 0x1001;
// Largest status an older printer's decimal text can carry: beyond it the text is not a status.
constexpr int kMaxOlderStatus = 100000;

std::atomic<bool> g_ClearSupported{true};


}  // namespace

int KD_ConvertStatusWord(uint16_t word) {
    switch (word) {
    case 0x0000:
    case 0x0006:
    case 0x1000: case 0x1001: case 0x1002: case 0x1004: case 0x1005: case 0x1008:
        return 0;
    case 0x0015:
        return ERR_KD_NACK;
    default:
        break;
    }
    // The low byte is the code: 0x800C gives 12. Bits 0x0F00 are dropped, so 0x810C also gives 12.
    if (word >= 0x8000 && word <= 0x8FFF) return word & 0xFF;
    return ERR_KD_UNKNOWN_STATUS_WORD;
}

int KD_AnswerStatus(const CKDCtrl& ctrl) {
    const int status = KD_ConvertStatusWord(ctrl.m_RspStatusWord);
    if (status == ERR_KD_PJS_203 && std::memcmp(ctrl.m_RspHeader + 2, "PJS", 3) == 0 &&
        std::memcmp(ctrl.m_LastCommandHeader + 1, "PJS", 3) == 0)
        return 0;
    return status;
}

int KD_GetResponse(CKDCtrl& ctrl, uint8_t* out, int outSize, int* outLength) {
    const int available = std::clamp(ctrl.m_RspCount, 0, CKDDevice::kResponseBufferSize);
    // A null out or a non-positive outSize copies nothing, and outLength still receives 0.
    const int copied = out ? std::min(available, std::max(outSize, 0)) : 0;
    if (copied > 0) std::memcpy(out, ctrl.m_RspData, static_cast<size_t>(copied));
    if (outLength) *outLength = copied;

    if (ctrl.m_NewKDCL) {
        if (KD_PortCarriesStatusWord(ctrl.m_PortType) && ctrl.m_RspStatusWord != 0)
            return ctrl.SetStatus(KD_AnswerStatus(ctrl));
        return ctrl.SetStatus(0);
    }
    // Only older printers treat an empty reply as a frame error, and they flag the port for
    // purging.
    if (available == 0) {
        KD_Log2("Length of Response = %d => ERR_KD_DATA_FRAME_ERROR", available);
        ctrl.m_PurgeNeeded = 1;
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    return ctrl.SetStatus(0);
}

int KD_Get_Status(CKDCtrl& ctrl) {
    const bool newer = ctrl.m_NewKDCL != 0;
    int status = ctrl.KD_Exchange({.id = KD_Cmd::StatusRequest,
                                   .timeoutUs = newer ? kStatusRequestNewerUs : kStatusRequestOlderUs,
                                   .flag = 1});
    if (status == 0) {
        char text[16] = {};
        int length = 0;
        status = KD_GetResponse(ctrl, reinterpret_cast<uint8_t*>(text), sizeof text - 1, &length);
        if (newer) {
            // 0x1001 converts to success, so the busy state is restored here explicitly.
            if (ctrl.m_RspStatusWord == kWorkingStatusWord) status = ERR_KD_WORKING;
        } else if (status == 0) {
            // The older printer answers its error number as decimal text ("0" = none).
            int number = 0;
            int digits = 0;
            // Only leading digits are read, stopping at the first other byte: "12\r" gives 12 and
            // "x" gives a frame error. The early break keeps number at or below 1000009, inside
            // int.
            for (int i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
                number = number * 10 + (text[i] - '0');
                if (number > kMaxOlderStatus) break;
            }
            status = digits == 0 || number > kMaxOlderStatus ? ERR_KD_RESPONSE_FRAME : number;
        }
    }
    KD_Log2("Status Code = %04Xh, m_nLastStatusCd = %d", ctrl.m_RspStatusWord, status);
    return ctrl.SetStatus(status);
}

int KD_DeviceErrorClear(CKDCtrl& ctrl) {
    const int firmware = ctrl.KD_GetFwVersion();
    // Firmware 1 to 106 is never sent the command, while 0 or below is. In the skipped case, a
    // pending nonzero status is returned untouched and the flag keeps its value.
    if (firmware >= 1 && firmware < kFirstClearingFirmware) {
        const int last = ctrl.LastStatus();
        if (last != 0) return last;
        g_ClearSupported = false;
        return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
    }
    int status = ctrl.KD_Exchange({.id = KD_Cmd::ClearError, .timeoutUs = kClearErrorUs});
    // Only these two failures mark clearing as unsupported. Any other result sets the flag back to
    // true.
    if (status == ERR_KD_COMMAND_ERROR || status == ERR_KD_USB_TIME_OUT) {
        g_ClearSupported = false;
        return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
    }
    g_ClearSupported = true;
    return ctrl.SetStatus(status);
}

bool KD_ErrorClearSupported() { return g_ClearSupported; }
