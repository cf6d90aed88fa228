// The memory-card exports: power up and down, the three memory areas, verify, erase and
// restore on the route the socket's reader takes (cards/memory_cards.h).
#include <algorithm>

#include "cards/contact_frames.h"
#include "cards/memory_cards.h"
#include "core/caller_buffer.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "diag/log.h"
#include "orvpw.h"

namespace {

// Sockets with a reader in front of them: 6 takes APDUs as they are.
bool MemorySocket(int cno) { return orvpw::cards::contact::IsSocket(cno) && cno != 6; }

// The most caller bytes one dump line shows.
constexpr uint32_t kLoggedBytes = 4096;

}  // namespace

extern "C" {

// The lambda captures by value, so only the pointer values are copied. The caller's buffers are
// written through them inside KD_FullFrame.
ORVPW_API int IC_GSCPowerUp(int cno, unsigned char bCardType, unsigned char bSubCardType, unsigned char* pAtr,
                            uint32_t* pdwAtrLen) {
    return KD_FullFrame("IC_GSCPowerUp",
                        KD_Format("cno = [%d], bCardType = [%d], bSubCardType = [%d]", cno, bCardType, bSubCardType),
                        "KD_IC_GSCPowerUp", [=](CKDCtrl& ctrl) {
        // Socket 6 and non-sockets are refused here, before any route is picked. The length is
        // zeroed first, so a failed power-up reports 0 bytes.
        if (!MemorySocket(cno) || pAtr == nullptr || pdwAtrLen == nullptr) return KD_ParameterError(ctrl);
        *pdwAtrLen = 0;
        ChipBytes atr;
        const int status = KD_IC_GSCPowerUp(ctrl, cno, bCardType, bSubCardType, &atr);
        if (status != 0) return status;
        KD_LogDump(atr.data(), static_cast<int>(atr.size()), DUMP_RESPONSE);
        // The copy is bounded by ORVPW_IC_ATR_SIZE, not by anything the caller passes, so pAtr
        // must hold at least that many bytes.
        return KD_CopyAnswer(ctrl, atr, pAtr, ORVPW_IC_ATR_SIZE, pdwAtrLen);
    });
}

ORVPW_API int IC_GSCPowerDown(int cno) {
    return KD_FullFrame("IC_GSCPowerDown", KD_Format("cno = [%d]", cno), "KD_IC_GSCPowerDown", [=](CKDCtrl& ctrl) {
        if (!MemorySocket(cno)) return KD_ParameterError(ctrl);
        return KD_IC_GSCPowerDown(ctrl, cno);
    });
}

ORVPW_API int IC_GSCWrite(int cno, int iType, unsigned char bCardType, unsigned char bSubCardType,
                          uint32_t dwAddressToWrite, uint32_t dwLengthToWrite, const unsigned char* pData) {
    return KD_FullFrame("IC_GSCWrite",
                        KD_Format("cno = [%d], iType = [%d], bCardType = [%d], bSubCardType = [%d], "
                                  "dwAddressToWrite = [%u], dwLengthToWrite = [%u]",
                                  cno, iType, bCardType, bSubCardType, dwAddressToWrite, dwLengthToWrite),
                        "KD_IC_GSCWrite", [=](CKDCtrl& ctrl) {
        // A null pData is accepted only with a zero length. Length limits for each route are
        // checked later, in KD_IC_GSCWrite.
        if (!MemorySocket(cno) || (pData == nullptr && dwLengthToWrite > 0)) return KD_ParameterError(ctrl);
        // The dump is capped at kLoggedBytes, so a large write logs only its first 4096 bytes.
        KD_LogDump(pData, static_cast<int>(std::min<uint32_t>(dwLengthToWrite, kLoggedBytes)), DUMP_AP_DLL);
        return KD_IC_GSCWrite(ctrl, cno, iType, bCardType, bSubCardType, dwAddressToWrite, pData, dwLengthToWrite);
    });
}

ORVPW_API int IC_GSCRead(int cno, int iType, unsigned char bCardType, unsigned char bSubCardType,
                         uint32_t dwAddressToRead, uint32_t dwLengthToRead, unsigned char* pData, uint32_t* pdwLength) {
    return KD_FullFrame("IC_GSCRead",
                        KD_Format("cno = [%d], iType = [%d], bCardType = [%d], bSubCardType = [%d], "
                                  "dwAddressToRead = [%u], dwLengthToRead = [%u]",
                                  cno, iType, bCardType, bSubCardType, dwAddressToRead, dwLengthToRead),
                        "KD_IC_GSCRead", [=](CKDCtrl& ctrl) {
        // Both output pointers are required. *pdwLength is reset first, so any failure leaves it
        // at 0.
        if (!MemorySocket(cno) || pData == nullptr || pdwLength == nullptr) return KD_ParameterError(ctrl);
        *pdwLength = 0;
        ChipBytes data;
        const int status =
            KD_IC_GSCRead(ctrl, cno, iType, bCardType, bSubCardType, dwAddressToRead, dwLengthToRead, &data);
        if (status != 0) return status;
        KD_LogDump(data.data(), static_cast<int>(data.size()), DUMP_DLL_AP);
        // The copy is bounded by dwLengthToRead, which KD_IC_GSCRead already enforced when it
        // trimmed the data.
        return KD_CopyAnswer(ctrl, data, pData, dwLengthToRead, pdwLength);
    });
}

ORVPW_API int IC_GSCVerify(int cno, unsigned char bCardType, uint32_t dwCodeLength, const unsigned char* pCode) {
    return KD_FullFrame("IC_GSCVerify",
                        KD_Format("cno = [%d], bCardType = [%d], dwCodeLength = [%u]", cno, bCardType, dwCodeLength),
                        "KD_IC_GSCVerify", [=](CKDCtrl& ctrl) {
        // A zero-length code is refused here for every route. Length checks for each card type
        // follow on the chosen route.
        if (!MemorySocket(cno) || pCode == nullptr || dwCodeLength == 0) return KD_ParameterError(ctrl);
        return KD_IC_GSCVerify(ctrl, cno, bCardType, pCode, dwCodeLength);
    });
}

// The erase address and length go to the route unchecked. The GemCore route limits both to one
// byte.
ORVPW_API int IC_GSCErase(int cno, unsigned char bCardType, unsigned char bSubCardType, uint32_t dwAddressToErase,
                          uint32_t dwLengthToErase) {
    return KD_FullFrame("IC_GSCErase",
                        KD_Format("cno = [%d], bCardType = [%d], bSubCardType = [%d], dwAddressToErase = [%u], "
                                  "dwLengthToErase = [%u]",
                                  cno, bCardType, bSubCardType, dwAddressToErase, dwLengthToErase),
                        "KD_IC_GSCErase", [=](CKDCtrl& ctrl) {
        if (!MemorySocket(cno)) return KD_ParameterError(ctrl);
        return KD_IC_GSCErase(ctrl, cno, bCardType, bSubCardType, dwAddressToErase, dwLengthToErase);
    });
}

// Only the socket is checked here. The card type decides, on the route, whether a restore exists.
ORVPW_API int IC_GSCRestore(int cno, unsigned char bCardType, unsigned char bSubCardType) {
    return KD_FullFrame("IC_GSCRestore",
                        KD_Format("cno = [%d], bCardType = [%d], bSubCardType = [%d]", cno, bCardType, bSubCardType),
                        "KD_IC_GSCRestore", [=](CKDCtrl& ctrl) {
        if (!MemorySocket(cno)) return KD_ParameterError(ctrl);
        return KD_IC_GSCRestore(ctrl, cno, bCardType, bSubCardType);
    });
}

}  // extern "C"
