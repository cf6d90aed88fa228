// User memory: the printer's non-volatile memory areas the application reads and writes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "core/printer_services.h"
#include "core/status_request.h"
#include "diag/log.h"

using orvpw::core::Answer;
using orvpw::core::kSeconds;

namespace {

// The memory areas by type: size and the commands of each.
struct MemoryArea {
    int type;
    int size;
    KD_Cmd initId;   // +UMC type / "&Kr..."
    KD_Cmd readId;   // +UMR / "&KR... %d %d"
    KD_Cmd writeId;  // +UMW / "&KW... %d %d " + data
};
constexpr MemoryArea kAreas[] = {
    {0x00, 128, KD_Cmd::UserMemoryInit, KD_Cmd::UserMemoryRead, KD_Cmd::UserMemoryWrite},
    {0x01, 512000, KD_Cmd::UserMemoryInitE, KD_Cmd::UserMemoryReadE, KD_Cmd::UserMemoryWriteE},
    {0x11, 4096, KD_Cmd::UserMemoryInitEe, KD_Cmd::UserMemoryReadEe, KD_Cmd::UserMemoryWriteEe},
    {0x12, 65536, KD_Cmd::UserMemoryInitEE, KD_Cmd::UserMemoryReadEE, KD_Cmd::UserMemoryWriteEE},
};
constexpr int kTypeZero = 0;
constexpr int kTypedAreaFirmware = 116;  // areas other than type 0

constexpr int kMemoryUs = 3 * kSeconds;
constexpr int kLongReadUs = 30 * kSeconds;

const MemoryArea* FindArea(int type) {
    for (const MemoryArea& area : kAreas)
        if (area.type == type) return &area;
    return nullptr;
}

// The area of a type the printer has: 21 for an unknown type, 20 (or the earlier status)
// for a typed area below its firmware.
int CheckArea(CKDCtrl& ctrl, int type, const MemoryArea** area) {
    *area = FindArea(type);
    if (*area == nullptr) return KD_ParameterError(ctrl);
    if (type != kTypeZero && ctrl.m_bFwVersion < kTypedAreaFirmware) return orvpw::core::FirmwareRefusal(ctrl);
    return ERR_KD_OK;
}

// A request inside the area: offset 0..size-1, length 1..size, offset + length <= size.
bool InsideArea(const MemoryArea& area, int offset, int length) {
    return offset >= 0 && offset < area.size && length >= 1 && length <= area.size &&
           static_cast<int64_t>(offset) + length <= area.size;
}

// Reads `length` bytes of an area into `data`. The extended read takes the answer straight
// into the caller's buffer (the long-answer buffer of the exchange, 30 s); the plain read of
// type 0 takes the usual answer (3 s). Either way at most `length` bytes are written.
int ReadArea(CKDCtrl& ctrl, int type, int offset, int length, uint8_t* data, int* readLength, bool extended) {
    const MemoryArea* area = nullptr;
    int status = CheckArea(ctrl, type, &area);
    if (status != 0) return status;
    if (!InsideArea(*area, offset, length) || data == nullptr) return KD_ParameterError(ctrl);
    if (!extended) {
        Answer answer;
        status = ctrl.KD_Exchange({.id = area->readId, .timeoutUs = kMemoryUs, .flag = 1, .p1 = type,
                                   .p2 = offset, .p3 = length});
        if (status == 0) status = orvpw::core::TakeAnswer(ctrl, &answer);
        if (status != 0) return status;
        *readLength = std::min(answer.length, length);
        std::memcpy(data, answer.data, static_cast<size_t>(*readLength));
        return ERR_KD_OK;
    }
    ctrl.g_pRxBuffer = data;
    ctrl.g_nRxBufferSize = length;
    ctrl.g_nRspSize = length;
    status = ctrl.KD_Exchange({.id = area->readId, .timeoutUs = kLongReadUs, .flag = 1, .p1 = type,
                               .p2 = offset, .p3 = length});
    *readLength = ctrl.m_RxFilled;
    ctrl.g_pRxBuffer = nullptr;
    ctrl.g_nRxBufferSize = 0;
    ctrl.g_nRspSize = 0;
    if (status == 0) status = KD_GetResponse(ctrl, nullptr, 0, nullptr);
    return status;
}

int WriteArea(CKDCtrl& ctrl, int type, int offset, int length, const uint8_t* data) {
    const MemoryArea* area = nullptr;
    int status = CheckArea(ctrl, type, &area);
    if (status != 0) return status;
    if (!InsideArea(*area, offset, length) || data == nullptr) return KD_ParameterError(ctrl);
    return ctrl.KD_Exchange({.id = area->writeId, .timeoutUs = kMemoryUs, .p1 = type, .p2 = offset,
                             .p3 = length, .data = data, .length = length});
}

int InitArea(CKDCtrl& ctrl, int type) {
    const MemoryArea* area = nullptr;
    int status = CheckArea(ctrl, type, &area);
    if (status != 0) return status;
    return ctrl.KD_Exchange({.id = area->initId, .timeoutUs = kMemoryUs, .p1 = type});
}

}  // namespace

ORVPW_API int UserMemoryInit(void) {
    return KD_FullFrame("UserMemoryInit", "", nullptr, [](CKDCtrl& ctrl) { return InitArea(ctrl, kTypeZero); });
}
ORVPW_LUM_ALIAS(UserMemoryInit);

ORVPW_API int UserMemoryInitEx(int iType) {
    return KD_FullFrame("UserMemoryInitEx", KD_Format("iType = [%d]", iType), nullptr,
                        [iType](CKDCtrl& ctrl) { return InitArea(ctrl, iType); });
}
ORVPW_LUM_ALIAS(UserMemoryInitEx);

ORVPW_API int UserMemoryRead(int nOffset, int nLength, unsigned char* pData) {
    return KD_FullFrame(
        "UserMemoryRead", KD_Format("nOffset = [%d], nLength = [%d]", nOffset, nLength), nullptr,
        [=](CKDCtrl& ctrl) {
            int received = 0;
            const int status = ReadArea(ctrl, kTypeZero, nOffset, nLength, pData, &received, false);
            if (status != 0) return status;
            // Fewer bytes than asked would leave the caller's buffer partly unread.
            if (received != nLength) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
            KD_Log2("Get User Memory - Type = %02Xh, Length =", kTypeZero);
            KD_LogDump(pData, std::min(received, 16), DUMP_DLL_AP);
            return ERR_KD_OK;
        });
}
ORVPW_LUM_ALIAS(UserMemoryRead);

ORVPW_API int UserMemoryReadEx(int iType, int nOffset, int nLength, unsigned char* pData, int* pReadLen) {
    return KD_FullFrame(
        "UserMemoryReadEx", KD_Format("iType = [%d], nOffset = [%d], nLength = [%d]", iType, nOffset, nLength),
        nullptr, [=](CKDCtrl& ctrl) {
            if (pData) pData[0] = 0;
            if (pReadLen) *pReadLen = 0;
            int received = 0;
            const int status = ReadArea(ctrl, iType, nOffset, nLength, pData, &received, true);
            if (pReadLen) *pReadLen = received;
            if (status != 0) return status;
            KD_Log2("Get User Memory - Type = %02Xh, Length = %d", iType, received);
            KD_LogDump(pData, std::min(received, 16), DUMP_DLL_AP);
            return ERR_KD_OK;
        });
}
ORVPW_LUM_ALIAS(UserMemoryReadEx);

ORVPW_API int UserMemoryWrite(int nOffset, int nLength, const unsigned char* pData) {
    return KD_FullFrame(
        "UserMemoryWrite", KD_Format("nOffset = [%d], nLength = [%d], pData =", nOffset, nLength), nullptr,
        [=](CKDCtrl& ctrl) {
            if (pData != nullptr && InsideArea(kAreas[0], nOffset, nLength)) KD_LogDump(pData, nLength, DUMP_AP_DLL);
            return WriteArea(ctrl, kTypeZero, nOffset, nLength, pData);
        });
}
ORVPW_LUM_ALIAS(UserMemoryWrite);

ORVPW_API int UserMemoryWriteEx(int iType, int nOffset, int nLength, const unsigned char* pData) {
    return KD_FullFrame(
        "UserMemoryWriteEx", KD_Format("iType = [%d], nOffset = [%d], nLength = [%d]", iType, nOffset, nLength),
        nullptr, [=](CKDCtrl& ctrl) { return WriteArea(ctrl, iType, nOffset, nLength, pData); });
}
ORVPW_LUM_ALIAS(UserMemoryWriteEx);
