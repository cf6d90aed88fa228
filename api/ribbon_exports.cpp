// Ribbons: the loaded ribbon's type, information, remaining count and RF tag, ribbon
// synchronisation and sensor, the ribbon type the print path uses and the ribbon maker.
#include <algorithm>
#include <cstring>

#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "core/printer_services.h"
#include "diag/log.h"
#include "print/print_state.h"

using orvpw::core::Answer;
using orvpw::core::kSeconds;

namespace {

// Configuration items: 24 is read for the ribbon type on the newer command set, 33 is written for
// the sync option there, and 40 is read by OlderAdcGate.
constexpr int kItemRibbonType = 24;
constexpr int kItemRibbonSyncOption = 33;
constexpr int kItemEjectTime = 40;

// SetRibbonTypeExOperation stores a requested type 3 as this number, and CodeOfTypeNumber maps it
// to '3'.
constexpr int kHalfPanelType = 128;
// On the newer command set, SetRfTag accepts only these two codes; the code goes first in the
// written block, big-endian.
constexpr int kRfTagWriteCodeA = 0x5C93;
constexpr int kRfTagWriteCodeB = 0x61D4;
// XORed into the check byte of the newer tag write.
constexpr uint8_t kRfTagCheckConstant = 0x2A;

using orvpw::core::FitsByte;

// Ribbon code of a newer-form type number; 0 for numbers without a code.
int CodeOfTypeNumber(int type) {
    // Type numbers that are not listed give 0: 2 gives '2', while 3 gives 0.
    switch (type) {
    case 0: return '1';
    case 1: return '4';
    case 2: return '2';
    case 4: return '5';
    case 6: return '6';
    case 11: return ';';
    case 12: return '<';
    case 14: return '>';
    case 15: return '?';
    case 128: return '3';
    default: return 0;
    }
}

// An older-form code character, kept only when it is one the printers use.
int FilterOlderCode(int code) {
    // Keeps codes from '0' to '=' (0x30–0x3D) and from 0x60 to 0x6D; any other, such as 0x3E,
    // becomes 0.
    if ((code >= 0x30 && code <= 0x3D) || (code >= 0x60 && code <= 0x6D)) return code;
    return 0;
}

// Ribbon information reads report a bad answer frame as the RF tag module's time-out.
int TagStatus(CKDCtrl& ctrl, int status) {
    // Only the bad-frame status is converted, through ctrl.SetStatus; all other statuses pass
    // unchanged.
    return status == ERR_KD_RESPONSE_FRAME ? ctrl.SetStatus(ERR_KD_RF_TAG_TIMEOUT) : status;
}

int RibbonInfoExOperation(CKDCtrl& ctrl, int type, int* code, int* count) {
    *code = 0;
    *count = 0;
    // Both outputs are zeroed before the firmware check, so a call refused below 124 still leaves
    // 0 in each.
    if (ctrl.m_bFwVersion < 124) return orvpw::core::FirmwareRefusal(ctrl);
    Answer answer;
    if (ctrl.m_NewKDCL) {
        // The newer form reads item 24 and takes the type number from the second answer byte,
        // hence the two-byte minimum; the type argument is only logged there.
        int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetConfigValue, 5 * kSeconds,
                                            kItemRibbonType);
        if (status != 0) return TagStatus(ctrl, status);
        if (answer.length < 2) return TagStatus(ctrl, ctrl.SetStatus(ERR_KD_RESPONSE_FRAME));
        const int typeNumber = answer[1];
        *code = CodeOfTypeNumber(typeNumber);
        KD_Log2("Get Ribbon Type : [%d](%d)[%02X]", typeNumber, type, *code);
        int option = 0;
        int typeWord = 0;
        status = orvpw::core::ReadOptionInformation(ctrl, &option, &typeWord);
        if (status != 0) return TagStatus(ctrl, status);
        // The ribbon count is read only when option bit 0x100 is set; otherwise the count stays 0.
        if (option & 0x100) {
            // A failed count read does not fail the call: the count stays 0 and ctrl's status is
            // reset to 0. Two answer bytes 0x01 0x2C give a count of 300.
            status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::RibbonCount, 13 * kSeconds);
            if (status == 0 && answer.length >= 2) {
                *count = static_cast<int>(orvpw::core::BigEndian(answer.data, 2));
                KD_Log2("Get Ribbon Count : (%d)", *count);
            }
            ctrl.SetStatus(0);
        }
    } else {
        // The older form sends the type with the ribbon information command; its code comes from
        // the first answer byte through FilterOlderCode, and its count through AnswerNumber.
        int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::RibbonInfo, 5 * kSeconds, type);
        if (status != 0) return TagStatus(ctrl, status);
        *code = FilterOlderCode(answer[0]);
        *count = orvpw::core::AnswerNumber(answer, 2);
        KD_Log2("Get RF-TAG Ribbon = [%Xh], Count = [%d]", *code, *count);
    }
    KD_Log2("Get Ribbon Type : [%d]", *code);
    return ERR_KD_OK;
}

int CheckRibbonOperation(CKDCtrl& ctrl, int* ribbon, int* tagRibbon) {
    *ribbon = 0;
    if (tagRibbon) *tagRibbon = 0;
    // The outputs are zeroed before the firmware check, so below 116 a refused call leaves 0.
    if (ctrl.m_bFwVersion < 116) return orvpw::core::FirmwareRefusal(ctrl);
    int status = ctrl.KD_Exchange({.id = KD_Cmd::CheckRibbon, .timeoutUs = 5 * kSeconds, .flag = 1});
    // The near-end status is not a failure here: the read goes on, and the call ends with status
    // 0.
    if (status != 0 && status != ERR_KD_RIBBON_NEAR_END) return status;
    const bool nearEnd = status == ERR_KD_RIBBON_NEAR_END;
    // Near the end, a newer answer still carries its data; an older one is a NAK alone.
    Answer answer{ctrl.m_RspData, ctrl.m_NewKDCL ? ctrl.m_RspCount : 0};
    // Only away from the near end is the answer taken and its length checked. Near the end, a
    // newer answer is read straight from m_RspData with m_RspCount bytes, and an older one has
    // length 0, so *ribbon stays 0.
    if (!nearEnd) {
        status = orvpw::core::TakeAnswer(ctrl, &answer);
        if (status != 0) return status;
        // Two bytes are needed only when the newer form must also give the tag ribbon; otherwise
        // one is enough.
        if (answer.length < (tagRibbon && ctrl.m_NewKDCL ? 2 : 1))
            return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    if (answer.length >= 1) *ribbon = answer[0];
    if (tagRibbon) {
        if (ctrl.m_NewKDCL) {
            if (answer.length >= 2) *tagRibbon = answer[1];
        } else {
            // The older answer has no tag byte, so the tag ribbon is the code from a ribbon
            // information read of type 0, with the count dropped.
            int count = 0;
            status = RibbonInfoExOperation(ctrl, 0, tagRibbon, &count);
            if (status != 0) return status;
        }
        KD_Log2("Get Ribbon = %02Xh, RF-Tag Ribbon = %02Xh", *ribbon, *tagRibbon);
    } else {
        KD_Log2("Get Ribbon = %02Xh", *ribbon);
    }
    return ctrl.SetStatus(0);
}

int RibbonSensorOperation(CKDCtrl& ctrl, int* first, int* second) {
    *first = 0;
    if (second) *second = 0;
    if (ctrl.m_bFwVersion < 117) return orvpw::core::FirmwareRefusal(ctrl);
    Answer answer;
    int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::RibbonSensor, 13 * kSeconds);
    if (status != 0) return status;
    if (ctrl.m_NewKDCL) {
        // The newer answer holds two 16-bit big-endian values, and a first value of 0 is replaced
        // by the second: 00 00 01 F4 gives 500 for both.
        if (answer.length < 4) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        int value1 = static_cast<int>(orvpw::core::BigEndian(answer.data, 2));
        const int value2 = static_cast<int>(orvpw::core::BigEndian(answer.data + 2, 2));
        if (value1 == 0) value1 = value2;
        *first = value1;
        if (second) *second = value2;
        KD_Log2("Get Sensor = %d, %d, Readen = %d", value1, value2, answer.length);
    } else {
        *first = orvpw::core::AnswerNumber(answer);
        // The older answer holds one value, read through AnswerNumber, and the second output stays
        // 0.
        KD_Log2("Get Sensor = %d, Readen = %d", *first, answer.length);
    }
    return ERR_KD_OK;
}

int SetRibbonTypeExOperation(CKDCtrl& ctrl, int p1, int type) {
    KD_PrintSettings& state = KD_Print().m_PrintSettings;
    // Type 3 is taken as the half-panel type 128 for the checks, for what is sent and for what is
    // stored.
    if (type == 3) type = kHalfPanelType;
    const int fw = ctrl.m_bFwVersion;
    if (ctrl.m_NewKDCL) {
        // On the newer form, both p1 and the type must fit a byte; 128 does.
        if (!FitsByte(p1) || !FitsByte(type)) return KD_ParameterError(ctrl);
        // Types 6, 11 and 12 need version number 227 or later; types 14 and 15 need 234.
        if (((type == 6 || type == 11 || type == 12) && fw < 227) ||
            ((type == 14 || type == 15) && fw < 234)) {
            KD_Log1("RIBBON Not Support");
            return orvpw::core::FirmwareRefusal(ctrl);
        }
        // The window is set before the command goes out, so it stays changed when the exchange
        // fails. Index 1 always becomes 0/1013; index 0 becomes 0/400 only for the half panel.
        state.halfStart[1] = 0;
        state.halfLength[1] = 1013;
        if (type == kHalfPanelType) {
            state.halfStart[0] = 0;
            state.halfLength[0] = 400;
        }
        KD_Log2("KD_SetRibbonType = nType = %d nRibbon %d", p1, type);
        int status = ctrl.KD_Exchange({.id = KD_Cmd::SetRibbonType, .timeoutUs = 3 * kSeconds, .p1 = p1,
                                       .p2 = type});
        if (status != 0) return status;
    } else {
        // On the older form, type 12 needs version number 150, and only the listed types are
        // accepted.
        if (type == 12 && fw < 150) {
            KD_Log1("RIBBON Not Support");
            return orvpw::core::FirmwareRefusal(ctrl);
        }
        static constexpr int kAccepted[] = {0, 1, 2, 4, 5, 6, 7, 8, 11, 12, kHalfPanelType};
        if (std::find(std::begin(kAccepted), std::end(kAccepted), type) == std::end(kAccepted))
            return KD_ParameterError(ctrl);
        // The older form leaves index 1 of the window alone for the half panel and resets it to
        // 0/1013 otherwise; index 0 is not touched.
        if (type != kHalfPanelType) {
            state.halfStart[1] = 0;
            state.halfLength[1] = 1013;
        }
        // Type 8 goes to the printer as 4, but 8 is what ribbonType keeps.
        const int sent = type == 8 ? 4 : type;
        int status = ctrl.KD_Exchange({.id = KD_Cmd::SetRibbonType, .timeoutUs = 3 * kSeconds, .p1 = sent});
        if (status != 0) return status;
    }
    KD_Log2("KD_SetRibbonType = %d -> %d", state.ribbonType, type);
    // ribbonType changes only after the printer accepted the command.
    state.ribbonType = type;
    return ERR_KD_OK;
}

int SetRibbonTypeOperation(CKDCtrl& ctrl, int type, int halfStart, int halfWidth) {
    int start = 0;
    if (type == kHalfPanelType) {
        // The unsigned cast turns any negative start into a value above 50, so it fails too; the
        // width must be exactly 35.
        if (static_cast<unsigned>(halfStart) > 50 || halfWidth != 35)
            return KD_ParameterError(ctrl);
        // The start is scaled by 3000/254 with integer division: 10 gives 118 and 50 gives 590, so
        // the cap never lowers an accepted start.
        start = std::min(halfStart * 3000 / 254, 590);
    }
    int status = SetRibbonTypeExOperation(ctrl, 0, type);
    // The half-panel window of this call stands, also after the type write reset it.
    KD_PrintSettings& state = KD_Print().m_PrintSettings;
    // The window is written whatever the type write returned.
    if (type == kHalfPanelType) {
        state.halfStart[0] = state.halfStart[1] = start;
        state.halfLength[0] = state.halfLength[1] = 400;
    } else {
        state.halfStart[0] = state.halfStart[1] = 0;
        state.halfLength[0] = 400;
        state.halfLength[1] = 1013;
    }
    return status;
}

// Older form: the ribbon sensor ADC needs firmware 1.36, or an item 40 value of 20 or more.
int OlderAdcGate(CKDCtrl& ctrl) {
    // The newer form is never gated here.
    if (ctrl.m_NewKDCL) return ERR_KD_OK;
    int value = 0;
    // Item 40 is read even when the firmware already qualifies; a failed read leaves value at 0.
    int status = KD_GetParametersEx(ctrl, kItemEjectTime, &value);
    // Version 135 with an item value of 25 passes and with 10 is refused; 136 or later always
    // passes. The read's status is set before the refusal.
    if (ctrl.m_bFwVersion < 136 && value < 20) {
        ctrl.SetStatus(status);
        return orvpw::core::FirmwareRefusal(ctrl);
    }
    return ctrl.SetStatus(ERR_KD_OK);
}

int RfTagReadOperation(CKDCtrl& ctrl, int* valid, unsigned char* tag) {
    *valid = 0;
    // All 9 tag bytes are cleared first; the older form returns only the valid flag, so its tag
    // stays zeroed.
    std::memset(tag, 0, 9);
    if (!ctrl.m_NewKDCL && ctrl.m_bFwVersion < 118) return orvpw::core::FirmwareRefusal(ctrl);
    Answer answer;
    int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetRfTag, 15 * kSeconds);
    if (status != 0) return status;
    if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    if (ctrl.m_NewKDCL) {
        // The newer answer must hold the valid flag followed by the 9 tag bytes, 10 in all.
        if (answer.length < 10) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        *valid = answer[0];
        KD_Log2("RF-Tag valid Check = %d", *valid);
        std::memcpy(tag, answer.data + 1, 9);
        KD_Log2("RF-Tag Data = %d bytes", answer.length);
        KD_LogDump(answer.data, answer.length, DUMP_RESPONSE);
    } else {
        *valid = answer[0];
    }
    return ERR_KD_OK;
}

int RfTagWriteOperation(CKDCtrl& ctrl, int code, const unsigned char* tag) {
    if (ctrl.m_NewKDCL) {
        // Any other code is refused with the command error before anything is sent.
        if (code != kRfTagWriteCodeA && code != kRfTagWriteCodeB)
            return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
        // The 11-byte block is the code (big-endian), the 8 tag bytes and a check byte: the XOR of
        // the first 10 bytes, XORed again with kRfTagCheckConstant.
        uint8_t data[11];
        data[0] = static_cast<uint8_t>(code >> 8);
        data[1] = static_cast<uint8_t>(code);
        std::memcpy(data + 2, tag, 8);
        uint8_t check = 0;
        for (int i = 0; i < 10; ++i) check ^= data[i];
        data[10] = check ^ kRfTagCheckConstant;
        return ctrl.KD_Exchange({.id = KD_Cmd::SetRfTag, .timeoutUs = 3 * kSeconds, .data = data,
                                 .length = 11});
    }
    // The older form ignores the code and sends the 8 tag bytes alone, needing version number 118.
    if (ctrl.m_bFwVersion < 118) return orvpw::core::FirmwareRefusal(ctrl);
    return ctrl.KD_Exchange({.id = KD_Cmd::SetRfTag, .timeoutUs = 3 * kSeconds, .data = tag, .length = 8});
}

}  // namespace

extern "C" {

ORVPW_API int CheckRibbon(int* pRibbon) {
    return KD_FullFrame("CheckRibbon", "", nullptr, [pRibbon](CKDCtrl& ctrl) {
        if (pRibbon == nullptr) return KD_ParameterError(ctrl);
        // Passing null for the tag output makes CheckRibbonOperation skip the tag ribbon entirely.
        return CheckRibbonOperation(ctrl, pRibbon, nullptr);
    });
}

ORVPW_API int CheckRibbonEx(int* pRibbon, int* pRfTagRibbon) {
    return KD_FullFrame("CheckRibbonEx", "", nullptr, [pRibbon, pRfTagRibbon](CKDCtrl& ctrl) {
        if (pRibbon == nullptr || pRfTagRibbon == nullptr)
            return KD_ParameterError(ctrl);
        return CheckRibbonOperation(ctrl, pRibbon, pRfTagRibbon);
    });
}

ORVPW_API int CheckRibbonCount(int* pCount) {
    return KD_FullFrame("CheckRibbonCount", "Count = [0]", nullptr, [pCount](CKDCtrl& ctrl) {
        if (pCount == nullptr) return KD_ParameterError(ctrl);
        *pCount = 0;
        // Needs version number 120. The count is two bytes, big-endian, and a shorter answer is a
        // bad frame.
        if (ctrl.m_bFwVersion < 120) return orvpw::core::FirmwareRefusal(ctrl);
        Answer answer;
        int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::RibbonCount, 13 * kSeconds);
        if (status != 0) return status;
        if (answer.length < 2) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        *pCount = static_cast<int>(orvpw::core::BigEndian(answer.data, 2));
        return ERR_KD_OK;
    });
}

ORVPW_API int SetRibbonSync(void) {
    return KD_FullFrame("SetRibbonSync", "", nullptr, [](CKDCtrl& ctrl) {
        if (ctrl.m_bFwVersion < 120) return orvpw::core::FirmwareRefusal(ctrl);
        return ctrl.KD_Exchange({.id = KD_Cmd::RibbonSync, .timeoutUs = 13 * kSeconds});
    });
}

ORVPW_API int SetRibbonSyncEx(int nSync) {
    return KD_FullFrame("SetRibbonSyncEx", KD_Format("p1 = [%d]", nSync), nullptr,
                        [nSync](CKDCtrl& ctrl) {
                            // The byte range is checked only on the newer form; the older form
                            // sends nSync as given.
                            if (ctrl.m_NewKDCL && !FitsByte(nSync))
                                return KD_ParameterError(ctrl);
                            if (ctrl.m_bFwVersion < 120) return orvpw::core::FirmwareRefusal(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::RibbonSync, .timeoutUs = 13 * kSeconds,
                                                     .p1 = nSync});
                        });
}

ORVPW_API int SetRibbonSyncOption(int nType) {
    return KD_FullFrame("SetRibbonSyncOption", KD_Format("nType = [%d]", nType), nullptr,
                        [nType](CKDCtrl& ctrl) {
                            KD_Log2("m_NewKDCL = %d , Get Type %d", ctrl.m_NewKDCL.load(), nType);
                            // The newer form writes item 33 through WriteItemNewer with no
                            // firmware check; the older form uses its own command from version
                            // number 120.
                            if (ctrl.m_NewKDCL)
                                return orvpw::core::WriteItemNewer(ctrl, kItemRibbonSyncOption, nType);
                            if (ctrl.m_bFwVersion < 120) return orvpw::core::FirmwareRefusal(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetRibbonSyncOption,
                                                     .timeoutUs = 3 * kSeconds, .p1 = nType});
                        });
}

ORVPW_API int GetRibbonSensor(int* pSensor) {
    return KD_FullFrame("GetRibbonSensor", "", nullptr, [pSensor](CKDCtrl& ctrl) {
        if (pSensor == nullptr) return KD_ParameterError(ctrl);
        return RibbonSensorOperation(ctrl, pSensor, nullptr);
    });
}

ORVPW_API int GetRibbonSensorEx(int* pSensor1, int* pSensor2) {
    return KD_FullFrame("GetRibbonSensorEx", "", nullptr, [pSensor1, pSensor2](CKDCtrl& ctrl) {
        if (pSensor1 == nullptr || pSensor2 == nullptr)
            return KD_ParameterError(ctrl);
        return RibbonSensorOperation(ctrl, pSensor1, pSensor2);
    });
}

ORVPW_API int GetRibbonInfo(int nType, char* pInfo, int* pLen) {
    return KD_FullFrame(
        "GetRibbonInfo", KD_Format("nType = [%d]", nType), nullptr,
        [nType, pInfo, pLen](CKDCtrl& ctrl) {
            if (pInfo == nullptr || pLen == nullptr) return KD_ParameterError(ctrl);
            // The text is emptied and the length zeroed before the firmware check, so a refused
            // call returns an empty text.
            pInfo[0] = '\0';
            *pLen = 0;
            if (ctrl.m_bFwVersion < 124) return orvpw::core::FirmwareRefusal(ctrl);
            Answer answer;
            int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::RibbonInfo, 5 * kSeconds, nType);
            if (status != 0) return TagStatus(ctrl, status);
            // At most ORVPW_RIBBON_INFO_SIZE - 1 bytes are copied and then terminated; *pLen
            // counts the copied bytes without the terminator.
            const int length = std::min(answer.length, ORVPW_RIBBON_INFO_SIZE - 1);
            std::memcpy(pInfo, answer.data, static_cast<size_t>(length));
            pInfo[length] = '\0';
            *pLen = length;
            KD_Log2("Get Ribbon Info = %s (%d)", pInfo, length);
            return ERR_KD_OK;
        });
}

ORVPW_API int GetRibbonInfoEx(int nType, int* pCode, int* pCount) {
    return KD_FullFrame("GetRibbonInfoEx", KD_Format("nType = [%d]", nType), nullptr,
                        [nType, pCode, pCount](CKDCtrl& ctrl) {
                            if (pCode == nullptr || pCount == nullptr)
                                return KD_ParameterError(ctrl);
                            return RibbonInfoExOperation(ctrl, nType, pCode, pCount);
                        });
}

ORVPW_API int SetRibbonType(int nRibbonType, int nHalfStart, int nHalfWidth) {
    return KD_FullFrame(
        "SetRibbonType",
        KD_Format("nRibbonType = [%d], nHalfStart = [%d], nHalfWidth = [%d]", nRibbonType,
                  nHalfStart, nHalfWidth),
        nullptr, [=](CKDCtrl& ctrl) {
            return SetRibbonTypeOperation(ctrl, nRibbonType, nHalfStart, nHalfWidth);
        });
}

ORVPW_API int SetRibbonTypeEx(int p1, int nRibbonType) {
    return KD_FullFrame("SetRibbonTypeEx", KD_Format("p1 = [%d], p2 = [%d]", p1, nRibbonType),
                        nullptr, [=](CKDCtrl& ctrl) {
                            return SetRibbonTypeExOperation(ctrl, p1, nRibbonType);
                        });
}

ORVPW_API int SetRibbonSensor(void) {
    return KD_FullFrame("SetRibbonSensor", "", nullptr, [](CKDCtrl& ctrl) {
        // The newer form calibrates on any firmware, the older needs version number 136; the
        // command has a 30 second time-out.
        if (!ctrl.m_NewKDCL && ctrl.m_bFwVersion < 136) return orvpw::core::FirmwareRefusal(ctrl);
        return ctrl.KD_Exchange({.id = KD_Cmd::CalibrateSensor, .timeoutUs = 30 * kSeconds});
    });
}

ORVPW_API int SetRibbonSensorADC(int nValue) {
    return KD_FullFrame("SetRibbonSensorADC", KD_Format("nValue = [%d]", nValue), nullptr,
                        [nValue](CKDCtrl& ctrl) {
                            int status = OlderAdcGate(ctrl);
                            if (status != 0) return status;
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetSensorAdc, .timeoutUs = 3 * kSeconds,
                                                     .p1 = nValue});
                        });
}

ORVPW_API int GetRibbonSensorADC(int* pValue) {
    return KD_FullFrame("GetRibbonSensorADC", "", nullptr, [pValue](CKDCtrl& ctrl) {
        if (pValue == nullptr) return KD_ParameterError(ctrl);
        *pValue = 0;
        int status = OlderAdcGate(ctrl);
        if (status != 0) return status;
        Answer answer;
        status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetSensorAdc, 3 * kSeconds);
        if (status != 0) return status;
        *pValue = orvpw::core::AnswerNumber(answer);
        KD_Log2("GetRibbonSensorADC = [%d]", *pValue);
        return ERR_KD_OK;
    });
}

ORVPW_API int GetRFTagRibbonType(int* pType) {
    return KD_FullFrame("GetRFTagRibbonType", "", nullptr, [pType](CKDCtrl& ctrl) {
        if (pType == nullptr) return KD_ParameterError(ctrl);
        *pType = 0;
        Answer answer;
        // There is no firmware check: any version sends the read, and the type is the first answer
        // byte.
        int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetTagRibbonType, 2 * kSeconds);
        if (status != 0) return status;
        if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        *pType = answer[0];
        KD_Log2("KD_GetRFTagRibbonType - type = [%d]", *pType);
        return ERR_KD_OK;
    });
}

ORVPW_API int SetRFTagRibbonType(int nType) {
    return KD_FullFrame("SetRFTagRibbonType", KD_Format("type = [%d]", nType), nullptr,
                        [nType](CKDCtrl& ctrl) {
                            if (!FitsByte(nType)) return KD_ParameterError(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetTagRibbonType,
                                                     .timeoutUs = 2 * kSeconds, .p1 = nType});
                        });
}

ORVPW_API int GetRfTag(int* pValid, unsigned char* pTag) {
    return KD_FullFrame("GetRfTag", "", nullptr, [pValid, pTag](CKDCtrl& ctrl) {
        if (pValid == nullptr || pTag == nullptr) return KD_ParameterError(ctrl);
        return RfTagReadOperation(ctrl, pValid, pTag);
    });
}

ORVPW_API int SetRfTag(int nCode, const unsigned char* pTag) {
    return KD_FullFrame("SetRfTag", KD_Format("p1 = [%d]", nCode), nullptr,
                        [nCode, pTag](CKDCtrl& ctrl) {
                            if (pTag == nullptr) return KD_ParameterError(ctrl);
                            // The tag is 8 bytes: dump no more than the caller gave.
                            KD_LogDump(pTag, 8, DUMP_AP_DLL);
                            return RfTagWriteOperation(ctrl, nCode, pTag);
                        });
}

ORVPW_API int N_GetRibbonMaker(int* pMaker) {
    return KD_FullFrame("N_GetRibbonMaker", "", "KDN_GetRibbonMaker", [pMaker](CKDCtrl& ctrl) {
        if (pMaker == nullptr) return KD_ParameterError(ctrl);
        *pMaker = 0;
        Answer answer;
        int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetRibbonMaker, 3 * kSeconds);
        // An empty answer becomes a bad-frame status, so the maker stays 0.
        if (status == 0 && answer.length < 1) status = ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        if (status == 0) {
            *pMaker = answer[0];
            // The maker read is also kept in KD_Print().m_RibbonMaker.
            KD_Print().m_RibbonMaker = answer[0];
            KD_Log2("RibbonMaker      = [%d](m_bFwVersion %d)", *pMaker, ctrl.m_bFwVersion.load());
        }
        // The colour profiles are selected again whether the read succeeded or not, and the read's
        // status is set last.
        KD_SelectColorProfiles(ctrl);
        return ctrl.SetStatus(status);
    });
}

ORVPW_API int N_SetRibbonMaker(int nMaker) {
    return KD_FullFrame("N_SetRibbonMaker", KD_Format("Type = [%d]", nMaker), "KDN_SetRibbonMaker",
                        [nMaker](CKDCtrl& ctrl) {
                            if (!FitsByte(nMaker)) return KD_ParameterError(ctrl);
                            // The print state takes the new maker before the command goes out, so
                            // it keeps it also when the printer refuses; the profiles are then
                            // selected again.
                            KD_Print().m_RibbonMaker = nMaker;
                            int status = ctrl.KD_Exchange({.id = KD_Cmd::SetRibbonMaker,
                                                           .timeoutUs = 3 * kSeconds, .p1 = nMaker});
                            KD_SelectColorProfiles(ctrl);
                            return ctrl.SetStatus(status);
                        });
}

}  // extern "C"

ORVPW_LUM_ALIAS(CheckRibbon);
ORVPW_LUM_ALIAS(GetRibbonInfo);
ORVPW_LUM_ALIAS(GetRibbonSensor);
ORVPW_LUM_ALIAS(SetRibbonSync);
ORVPW_LUM_ALIAS(SetRibbonSyncOption);
ORVPW_LUM_ALIAS(SetRibbonType);
