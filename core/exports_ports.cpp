// Port selection and listing exports, and the network board settings.
#include <cstring>
#include <string>

#include "core/caller_buffer.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "diag/log.h"
#include "transport/discovery_packet.h"

namespace {

// The low four bits of the listing flags. Values 1 to 3 mean the listing may write text to pArg2,
// and 0 makes ListDevices zero *pArg1 first.
constexpr uint32_t kQueryBits = 0xFu;
// These are bits 20 to 30. When none is set, ListDevices adds the 0x1000000 transport bit.
constexpr uint32_t kTransportBits = 0x7FF00000u;

// The caller's text as far as a listing wrote it (kDeviceTextSize bytes at most).
std::string WrittenText(const char* text) {
    // A null pointer gives empty text. strnlen stops at kDeviceTextSize, so an unterminated buffer
    // is not read past that size.
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, CKDCtrl::kDeviceTextSize));
}

}  // namespace

extern "C" ORVPW_API int ListDevices(uint32_t* pArg1, char* pArg2, uint32_t dwFlags) {
    bool wroteText = false;
    return KD_OpenFrame(
        "ListDevices",
        KD_Format("pArg1 = [%u], dwFlags = [%08Xh]", pArg1 ? *pArg1 : 0u, dwFlags), "KD_ListDevices",
        [&](CKDCtrl& ctrl) {
            KD_Log2("dwFlags = [%08Xh] (D)", dwFlags);
            uint32_t flags = dwFlags;
            // The implications are applied in order. For example, dwFlags 1 has no transport bit
            // and becomes 0x1000001. The 0x1000000 bit then adds 0x100000, giving 0x1100001 with
            // query 1. A set high bit forces the same default even when a transport bit is
            // present.
            if ((flags & 0x80000000u) != 0 || (flags & kTransportBits) == 0) flags |= 0x1000000u;
            if (flags & 0x1000000u) flags |= 0x100000u;
            if (flags & 0x4000000u) flags |= 0x400000u;
            KD_Log1("dwFlags ListDevice = [%08Xh] (E)", flags);
            const uint32_t query = flags & kQueryBits;
            if (query == 0 && pArg1 != nullptr) *pArg1 = 0;
            // Remembered so the tail reads pArg2 only for the query values that can have written
            // it.
            wroteText = pArg2 != nullptr && query >= 1 && query <= 3;
            return ctrl.KD_ListDevices(pArg1, pArg2, flags);
        },
        [&](CKDCtrl& ctrl) {
            return KD_Format(" : KD_GetLastStatusCd = [%d] , %s", ctrl.LastStatus(),
                             wroteText ? WrittenText(pArg2).c_str() : "");
        });
}
ORVPW_LUM_ALIAS(ListDevices);

extern "C" ORVPW_API int GetConnectedDevices(int nPortType, uint32_t* pCount) {
    return KD_OpenFrame("GetConnectedDevices", KD_Format("nPortType = [%d]", nPortType), nullptr,
                        [&](CKDCtrl& ctrl) {
                            // A null count pointer is refused before the controller is asked.
                            if (pCount == nullptr) return ERR_KD_PARAMETER_ERROR;
                            return ctrl.KD_GetConnectedDevices(nPortType, pCount);
                        });
}

extern "C" ORVPW_API int GetDeviceInformation(int nPortType, uint32_t dwIndex, char* pDescription,
                                              char* pSerial) {
    return KD_OpenFrame(
        "GetDeviceInformation", KD_Format("nPortType = [%d], dwIndex = [%u]", nPortType, dwIndex),
        "KD_GetConnectedDevices", [&](CKDCtrl& ctrl) {
            // Both buffers are cleared first, so a refusal still leaves empty strings in any
            // buffer that was given.
            if (pDescription) pDescription[0] = '\0';
            if (pSerial) pSerial[0] = '\0';
            if (pDescription == nullptr || pSerial == nullptr) return ERR_KD_PARAMETER_ERROR;
            const uint32_t flags = CKDCtrl::KD_ListFlagForPortType(nPortType);
            uint32_t index = dwIndex;
            // Lists the same position twice, with query 1 into pSerial and query 2 into
            // pDescription. index is reset because the listing takes it by pointer. The first
            // listing's status is dropped, and only the description listing's status is returned.
            ctrl.KD_ListDevices(&index, pSerial, flags + 1);
            index = dwIndex;
            return ctrl.KD_ListDevices(&index, pDescription, flags + 2);
        });
}

extern "C" ORVPW_API int GetDevicePath(const char* pSerial, char* pPath) {
    return KD_OpenFrame(
        "GetDevicePath", KD_Format("pSerial = [%s]", pSerial ? pSerial : "(null)"), nullptr,
        [&](CKDCtrl& ctrl) {
            if (pPath) pPath[0] = '\0';
            if (pSerial == nullptr || pPath == nullptr) return ERR_KD_PARAMETER_ERROR;
            // The lookup lists the device-interface printers. Any other open port is closed and
            // the port type switched to US2 first.
            if (ctrl.m_PortType != KD_PORT_US2) {
                ctrl.KD_PrinterClose();
                ctrl.m_PortType = KD_PORT_US2;
                KD_Log2("m_PortType = %d - KD_SetConnectPort", KD_PORT_US2);
            }
            uint32_t count = 0;
            // Query bits 0 with the 0x100000 transport bit fill `count`, which bounds the search
            // below.
            ctrl.KD_ListDevices(&count, nullptr, 0x100000u);
            KD_Log2("nCount %d (D)", static_cast<int>(count));
            // An empty serial number names no device (it would otherwise match the first).
            for (uint32_t i = 0; i < count && pSerial[0] != '\0'; ++i) {
                char serial[CKDCtrl::kDeviceTextSize] = "";
                uint32_t index = i;
                if (ctrl.KD_ListDevices(&index, serial, 0x100001u) != 0) continue;
                // Only strlen(pSerial) characters are compared, so a given prefix matches a longer
                // listed serial ("AB" matches "AB123"). The first match wins.
                if (std::strncmp(serial, pSerial, std::strlen(pSerial)) != 0) continue;
                KD_Log2("pSerial %s (D)", pSerial);
                KD_Log2("m_pDeviceName[i] %s (D)", serial);
                KD_CopyText(pPath, ORVPW_DEVICE_PATH_SIZE, ctrl.m_UsbDevice.Listed(static_cast<int>(i)).path);
                break;
            }
            // The result depends only on whether a path was copied, not on the listing statuses.
            return pPath[0] != '\0' ? 0 : ERR_DEV_NOT_FOUND;
        });
}

// Exported under its C++ name only (see orvpw.h), plus the plain LUM_ twin.
ORVPW_API int SetDescription(char* pDescription) {
    // A Setting frame takes no guard, so the operation takes it itself. The acquire result is not
    // checked.
    return KD_SettingFrame("SetDescription",
                           KD_Format("pDescription = [%s]", pDescription ? pDescription : ""), nullptr,
                           [&](CKDCtrl& ctrl) {
                               ctrl.AcquirePrinter();
                               int status = ctrl.KD_SetDescription(pDescription);
                               ctrl.ReleasePrinter();
                               return status;
                           });
}

extern "C" ORVPW_API int LUM_SetDescription(char* pDescription) { return SetDescription(pDescription); }

extern "C" ORVPW_API int GetNetworkBoard(int* pCount, uint8_t* pBoard) {
    // *pCount is logged as nIndex, or as -1 when the pointer is null.
    return KD_OpenFrame("GetNetworkBoard", KD_Format("nIndex = [%d]", pCount ? *pCount : -1), nullptr,
                        [&](CKDCtrl& ctrl) {
                            if (pCount == nullptr) return ERR_KD_PARAMETER_ERROR;
                            int count = 0;
                            // *pCount is both input and output. Its value goes in, the number of
                            // boards found replaces it, and the board search waits
                            // boardSearchSeconds.
                            int status = ctrl.m_NetDevice.CP_GetNetConfig(
                                *pCount, &count, pBoard, ctrl.m_NetDevice.m_Waits.boardSearchSeconds);
                            KD_Log2("CP_GetNetConfig - iStatus = [%d]", status);
                            *pCount = count;
                            return status;
                        });
}

extern "C" ORVPW_API int SetNetworkBoard(uint8_t* pBoard) {
    return KD_OpenFrame("SetNetworkBoard", "", nullptr, [&](CKDCtrl& ctrl) {
        const bool opened = ctrl.m_NetDevice.IsOpen();
        // Logs 0 for an open connection and ERR_DEV_NOT_OPENED for a closed one, rather than the
        // boolean.
        KD_Log2("m_NetDevice - bOpened = [%d]", opened ? 0 : ERR_DEV_NOT_OPENED);
        // A record the board cannot take is refused before the connection is touched.
        if (pBoard == nullptr || !orvpw::transport::discovery::HasBoardMac(pBoard, CKDNetwork::kBoardRecordSize)) {
            // On this path the record still goes to CP_SetNetConfig and its status is returned. No
            // close or reopen happens.
            int status = ctrl.m_NetDevice.CP_SetNetConfig(pBoard);
            KD_Log2("CP_SetNetConfig - iStatus = [%d]", status);
            return status;
        }
        // An open connection is closed around the change and reopened afterwards. A configuration
        // error takes precedence over a reopen error, which is returned only when the
        // configuration succeeded.
        if (opened) KD_Log2("KD_PrinterClose - iStatus = [%d]", ctrl.KD_PrinterClose());
        int status = ctrl.m_NetDevice.CP_SetNetConfig(pBoard);
        KD_Log2("CP_SetNetConfig - iStatus = [%d]", status);
        if (opened) {
            int reopened = ctrl.KD_PrinterOpen();
            KD_Log2("KD_PrinterOpen - iStatus = [%d]", reopened);
            if (status == 0) status = reopened;
        }
        return status;
    });
}
