// Open, close and identify exports.
#include "core/caller_buffer.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "diag/log.h"

// iPortNum only appears in the log. Flags 0 make KD_OpenDevice choose the port type from the name,
// and a null name is logged as empty.
extern "C" ORVPW_API int OpenDevice(char* pName, int iPortNum) {
    return KD_OpenFrame("OpenDevice",
                        KD_Format("pName = [%s], iPortNum = [%d]", pName ? pName : "", iPortNum),
                        nullptr, [&](CKDCtrl& ctrl) { return ctrl.KD_OpenDevice(pName, 0); });
}
ORVPW_LUM_ALIAS(OpenDevice);

// The flags are forwarded, so a transport bit in them decides the port type ahead of the name.
extern "C" ORVPW_API int OpenDeviceEx(char* pName, uint32_t dwFlags) {
    return KD_OpenFrame("OpenDeviceEx",
                        KD_Format("pName = [%s], dwFlags = [%08Xh]", pName ? pName : "", dwFlags),
                        nullptr, [&](CKDCtrl& ctrl) { return ctrl.KD_OpenDevice(pName, dwFlags); });
}
ORVPW_LUM_ALIAS(OpenDeviceEx);

extern "C" ORVPW_API int OpenPortName(wchar_t* pPortName) {
    std::string shown;
    // Narrows the wide name for the log only. Characters of 0x80 and above become '?', the text
    // stops at 260 characters, and a null name gives an empty string.
    for (const wchar_t* p = pPortName; p && *p && shown.size() < 260; ++p)
        shown.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    return KD_OpenFrame("OpenPortName", KD_Format("pPortName = [%s]", shown.c_str()),
                        "KD_OpenDeviceEx", [&](CKDCtrl& ctrl) {
                            // Forces one retry on the controller, the network device and the USB
                            // device before opening. The setting stays at 1 after the call
                            // returns.
                            KD_Log2("Retry Times = %d -> %d", ctrl.m_RetryTimes.load(), 1);
                            ctrl.m_RetryTimes = 1;
                            ctrl.m_NetDevice.SetRetryTimes(1);
                            ctrl.m_UsbDevice.SetRetryTimes(1);
                            return ctrl.KD_OpenPortName(pPortName);
                        });
}

extern "C" ORVPW_API int CloseDevice(int iDeviceType) {
    return KD_OpenFrame("CloseDevice", KD_Format("iDeviceType = [%d]", iDeviceType), nullptr,
                        [&](CKDCtrl& ctrl) {
                            // The port type is reset to KD_PORT_ALL even when the close fails.
                            // iDeviceType only appears in the log.
                            int status = ctrl.KD_PrinterClose();
                            ctrl.m_PortType = KD_PORT_ALL;
                            return status;
                        });
}
ORVPW_LUM_ALIAS(CloseDevice);

extern "C" ORVPW_API int KD5_FreeLibrary(int nType) {
    return KD_OpenFrame("KD5_FreeLibrary", KD_Format("nType = [%d]", nType), "KD_FreeLibrary",
                        [&](CKDCtrl& ctrl) { return ctrl.KD_FreeLibrary(); });
}

extern "C" ORVPW_API int Get_PrinterInfo(char* pResult) {
    std::string version;
    // The tail reads `version`, which the operation filled by reference; it is called only when
    // the operation ends with status 0.
    return KD_FullFrame(
        "Get_PrinterInfo", "", nullptr,
        [&](CKDCtrl& ctrl) {
            // The null check sits inside the operation, so the exit line reports NG with the
            // parameter error.
            if (!pResult) return ERR_KD_PARAMETER_ERROR;
            int status = ctrl.KD_GetPrinterInfo(&version, nullptr, nullptr);
            KD_CopyText(pResult, ORVPW_VERSION_TEXT_SIZE, version);
            return status;
        },
        [&](CKDCtrl&) { return KD_Format(" : Result = [%s]", version.c_str()); });
}
ORVPW_LUM_ALIAS(Get_PrinterInfo);

extern "C" ORVPW_API int Get_PrinterInfoEx(char* pVersion, int* pType, int* pModel) {
    std::string version;
    return KD_FullFrame(
        "Get_PrinterInfoEx", "", nullptr,
        [&](CKDCtrl& ctrl) {
            // A null pType or pModel is allowed, because KD_GetPrinterInfo writes each only when
            // it is non-null.
            int status = ctrl.KD_GetPrinterInfo(&version, pType, pModel);
            KD_CopyText(pVersion, ORVPW_VERSION_TEXT_SIZE, version);
            return status;
        },
        [&](CKDCtrl& ctrl) {
            return KD_Format(" : KD_GetLastStatusCd = [%d], pVersion = [%s]", ctrl.LastStatus(),
                             version.c_str());
        });
}

extern "C" ORVPW_API int ResetDevice(void) {
    // As a Full frame, the port check and any pending purge run before the restart command.
    return KD_FullFrame("ResetDevice", "", nullptr,
                        [&](CKDCtrl& ctrl) { return ctrl.KD_ResetDevice(); });
}
ORVPW_LUM_ALIAS(ResetDevice);
