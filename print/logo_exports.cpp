// Logos: the older command set's logo store in the printer (read, print at a place, save
// a picture through the logo print path, delete).
#include <algorithm>
#include <cstring>

#include "core/export_frame.h"
#include "core/format.h"
#include "core/printer_services.h"
#include "diag/log.h"
#include "print/print_job.h"
#include "print/print_state.h"

using orvpw::core::Answer;
using orvpw::core::kSeconds;

namespace {

// Logo commands (older set only) and the firmware that has them.
constexpr int kLogoFirmware = 114;
constexpr int kLogoUs = 3 * kSeconds;
constexpr int kLogoNameChars = 4;
constexpr int kLogoGrayLevel = 31;  // the gray level of the image-file exports

// The logo commands: older set, firmware 1.14 and later.
int CheckLogoSupport(CKDCtrl& ctrl) {
    if (ctrl.m_NewKDCL) return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
    if (ctrl.m_bFwVersion < kLogoFirmware) return orvpw::core::FirmwareRefusal(ctrl);
    return ERR_KD_OK;
}

}  // namespace

ORVPW_API int LogoGet(int iNum, unsigned char* pData, int* pLen) {
    return KD_FullFrame("LogoGet", KD_Format("iNum = [%d]", iNum), nullptr, [=](CKDCtrl& ctrl) {
        if (pData == nullptr || pLen == nullptr) return KD_ParameterError(ctrl);
        *pLen = 0;
        int status = CheckLogoSupport(ctrl);
        if (status != 0) return status;
        Answer answer;
        status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::LogoGet, kLogoUs, iNum);
        if (status != 0) return status;
        *pLen = std::min(answer.length, ORVPW_LOGO_DATA_SIZE);
        std::memcpy(pData, answer.data, static_cast<size_t>(*pLen));
        KD_Log2("LogoGet - KD_LogoGet : pdwRXSize = [%d], lpbRXData =", *pLen);
        KD_LogDump(pData, *pLen, DUMP_DLL_AP);
        return ERR_KD_OK;
    });
}

ORVPW_API int LogoLoad(int iNum, int xStart, int yStart) {
    return KD_FullFrame("LogoLoad", KD_Format("iNum = [%d], xStart = [%d], yStart = [%d]", iNum, xStart, yStart),
                        nullptr, [=](CKDCtrl& ctrl) {
                            const int status = CheckLogoSupport(ctrl);
                            if (status != 0) return status;
                            return ctrl.KD_Exchange({.id = KD_Cmd::LogoLoad, .timeoutUs = kLogoUs, .p1 = iNum,
                                                     .p2 = xStart, .p3 = yStart});
                        });
}

ORVPW_API int LogoSave(int iNum, const char* pName, const char* pFile) {
    return KD_FullFrame(
        "LogoSave", KD_Format("iNum = [%d], pName = [%s], pFile = [%s]", iNum, pName ? pName : "", pFile ? pFile : ""),
        nullptr, [=](CKDCtrl& ctrl) {
            int status = CheckLogoSupport(ctrl);
            if (status != 0) return status;
            if (pFile == nullptr || *pFile == '\0') return KD_ParameterError(ctrl);
            // The first four characters of the name, padded with spaces: the command carries
            // exactly four.
            KD_PendingLogo& logo = KD_Print().m_PrintBuffers.m_PendingLogo;
            logo = KD_PendingLogo{};
            logo.number = iNum;
            const size_t nameLength = pName ? strnlen(pName, kLogoNameChars) : 0;
            std::memcpy(logo.name, pName ? pName : "", nameLength);
            // The logo print path stores the picture under that number and name.
            return PrintFileImage(ctrl, pFile, '0', 'L', 0, 0, 0, kLogoGrayLevel);
        });
}

ORVPW_API int LogoDelete(int iNum) {
    return KD_FullFrame("LogoDelete", KD_Format("iNum = [%d]", iNum), nullptr, [iNum](CKDCtrl& ctrl) {
        const int status = CheckLogoSupport(ctrl);
        if (status != 0) return status;
        return ctrl.KD_Exchange({.id = KD_Cmd::LogoDelete, .timeoutUs = kLogoUs, .p1 = iNum});
    });
}
