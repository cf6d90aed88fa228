// Parameters and adjustments: the generic configuration-item read and write with the item
// table, the one-adjustment exports, print counters, and the print-image adjustments the
// library keeps for the print path.
#include <algorithm>
#include <cstdio>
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

using orvpw::core::BelowItemFirmware;
using orvpw::core::kItemPrintEndX;
using orvpw::core::kItemPrintStartX;
using orvpw::core::kItemPrintStartY;
using orvpw::core::MirroredOffsets;
using orvpw::core::RememberItem;
using orvpw::core::SwapXItems;

constexpr int kItemPrintCount = 32;
constexpr int kItemEjectTime = 40;
constexpr int kItemSensorPosOld = 42;
constexpr int kItemMonoTag = 47;

using orvpw::core::FitsByte;

// Reads an older-form value item (the ADC and LCD gates): FW 1.36, or item 40 >= 20.
int OlderItem40Gate(CKDCtrl& ctrl) {
    // On the newer form the gate passes at once and leaves the controller status untouched. On the
    // older form the read status is kept, but it is only reported when the gate refuses. A failed
    // read leaves value at 0, so on firmware below 136 a failed read also refuses. Example:
    // firmware 130 with item 40 = 25 passes, 130 with 15 refuses, and 136 passes whatever the item
    // holds.
    if (ctrl.m_NewKDCL) return ERR_KD_OK;
    int value = 0;
    int status = KD_GetParametersEx(ctrl, kItemEjectTime, &value);
    if (ctrl.m_bFwVersion < 136 && value < 20) {
        // The read's status is stored on the controller before the refusal is produced.
        ctrl.SetStatus(status);
        return orvpw::core::FirmwareRefusal(ctrl);
    }
    // Passing resets the controller status to OK, so a failed item read on firmware 136 or later
    // does not linger into the caller's next step.
    return ctrl.SetStatus(ERR_KD_OK);
}

// The older form sends both bounds in one SetOffsetX exchange with no mirroring. The newer form
// writes two separate items.
int OffsetXOperation(CKDCtrl& ctrl, int xStart, int xEnd) {
    if (!ctrl.m_NewKDCL) return ctrl.KD_Exchange({.id = KD_Cmd::SetOffsetX, .timeoutUs = 3 * kSeconds,
                                                  .p1 = xStart, .p2 = xEnd});
    // When MirroredOffsets holds, each bound is reflected before it is sent. Example: xStart 10
    // becomes 20 and xEnd 5 becomes 15.
    if (MirroredOffsets(ctrl)) {
        xStart = 30 - xStart;
        xEnd = 20 - xEnd;
    }
    // The start item is written first. If that write fails, the end item is never written.
    int status = orvpw::core::WriteItemNewer(ctrl, kItemPrintStartX, xStart);
    if (status != 0) return status;
    return orvpw::core::WriteItemNewer(ctrl, kItemPrintEndX, xEnd);
}

int OffsetYOperation(CKDCtrl& ctrl, int yStart) {
    int status = 0;
    if (ctrl.m_NewKDCL) {
        int sent = yStart;
        // Under mirroring the Y start is reflected. Example: 12 is sent as 20, and the log shows
        // the sent value, not the caller's.
        if (MirroredOffsets(ctrl)) {
            sent = 32 - yStart;
            KD_Log2("yStart = %d", sent);
        }
        status = orvpw::core::WriteItemNewer(ctrl, kItemPrintStartY, sent);
    } else {
        status = ctrl.KD_Exchange({.id = KD_Cmd::SetOffsetY, .timeoutUs = 3 * kSeconds, .p1 = yStart});
    }
    // The library's print settings keep the caller's unmirrored value, and only after the printer
    // accepted it, so a failed write leaves the previous offset in place.
    if (status == 0) KD_Print().m_PrintSettings.offsetY = yStart;
    return status;
}

// The count is zeroed before the firmware check, so even a refusal leaves a defined 0 for the
// caller.
int PrintCountOperation(CKDCtrl& ctrl, int* count) {
    *count = 0;
    if (ctrl.m_bFwVersion < 117) return orvpw::core::FirmwareRefusal(ctrl);
    Answer answer;
    // The newer form has its own counter command. The older form reads the count as configuration
    // item 32 through GetConfigValue.
    int status = ctrl.m_NewKDCL
                     ? orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetPrintCount, 3 * kSeconds)
                     : orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetConfigValue, 3 * kSeconds,
                                              kItemPrintCount);
    if (status != 0) return status;
    if (ctrl.m_NewKDCL) {
        // The newer answer must carry at least one byte. At most its first four bytes are combined
        // through BigEndian, and any extra bytes are ignored.
        if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        *count = static_cast<int>(orvpw::core::BigEndian(answer.data, std::min(answer.length, 4)));
    } else {
        *count = orvpw::core::AnswerNumber(answer);
    }
    KD_Log2("Get Print Count = %d", *count);
    return ERR_KD_OK;
}

// The card counter block: counters 0-3 of 4 bytes, 4 of 2 bytes, from FW 4.20 also 5 (4
// bytes) and 6 (2 bytes).
struct CounterField {
    // Byte offset and byte width of one counter inside the GetCardCounters answer.
    int offset;
    int size;
};
// Offsets run on without gaps. The 2-byte counter 4 sits at 16, so counter 5 starts at 18 and
// counter 6 at 22.
constexpr CounterField kCounterFields[7] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 2}, {18, 4}, {22, 2}};

int CardCountersOperation(CKDCtrl& ctrl, int counters[7]) {
    // All seven slots are zeroed before any traffic. Any failure, or a firmware that reports only
    // five counters, therefore leaves zeros rather than stale values.
    std::fill(counters, counters + 7, 0);
    Answer answer;
    int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetCardCounters, 3 * kSeconds);
    if (status != 0) return status;
    // Example: firmware 410 reads 5 fields and needs 16 + 2 = 18 answer bytes. Firmware 420 reads
    // 7 fields and needs 22 + 2 = 24 bytes.
    const int fields = ctrl.m_bFwVersion >= 420 ? 7 : 5;
    const CounterField& last = kCounterFields[fields - 1];
    // Offsets only increase in the table, so checking the end of the last field covers every
    // earlier field as well.
    if (answer.length < last.offset + last.size) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    for (int i = 0; i < fields; ++i)
        counters[i] = static_cast<int>(
            orvpw::core::BigEndian(answer.data + kCounterFields[i].offset, kCounterFields[i].size));
    return ERR_KD_OK;
}

// Byte read of a newer-form command with an optional parameter byte.
int FirstByteRead(CKDCtrl& ctrl, KD_Cmd id, int timeoutUs, int p1, int* value) {
    *value = 0;
    // Only the first answer byte is used, and any further bytes are ignored. An empty answer is
    // reported as a frame error with the output left at 0.
    Answer answer;
    int status = orvpw::core::ExchangeForData(ctrl, &answer, id, timeoutUs, p1);
    if (status != 0) return status;
    if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    *value = answer[0];
    return ERR_KD_OK;
}

// Wraps KD_FullFrame for exports with one int output. The null check runs inside the frame, so it
// is reported through KD_ParameterError on the controller. The output is zeroed before the
// operation runs, so a failure that never writes it still returns 0.
template <typename Operation>
int OutFrame(const char* name, const std::string& arguments, int* out, Operation operation) {
    return KD_FullFrame(name, arguments, nullptr, [out, operation](CKDCtrl& ctrl) {
        if (out == nullptr) return KD_ParameterError(ctrl);
        *out = 0;
        return operation(ctrl);
    });
}

}  // namespace

extern "C" {

ORVPW_API int GetParameters(int nItem, char* pValue, int* pLen) {
    return KD_FullFrame(
        "GetParameters", KD_Format("nItem = [%d]", nItem), nullptr,
        [nItem, pValue, pLen](CKDCtrl& ctrl) {
            // Both outputs are cleared before any check, so every later refusal or failure hands
            // back an empty string and a length of 0.
            if (pValue == nullptr || pLen == nullptr) return KD_ParameterError(ctrl);
            pValue[0] = '\0';
            *pLen = 0;
            // The firmware check against the item comes before the byte-range check and before any
            // traffic.
            if (BelowItemFirmware(ctrl, nItem)) return orvpw::core::FirmwareRefusal(ctrl);
            if (ctrl.m_NewKDCL && !FitsByte(nItem)) return KD_ParameterError(ctrl);
            // With mirrored offsets, the newer form asks for the item that SwapXItems gives.
            // Logging, the Y reflection and RememberItem still use the caller's item number.
            const int sent = ctrl.m_NewKDCL && MirroredOffsets(ctrl) ? SwapXItems(nItem) : nItem;
            Answer answer;
            int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetConfigValue, 3 * kSeconds, sent);
            if (status != 0) return status;
            int length = 0;
            if (ctrl.m_NewKDCL) {
                // A newer answer needs at least two bytes. The value is taken from byte 1 on, at
                // most four bytes, and byte 0 is only logged.
                if (answer.length < 2) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
                int value = static_cast<int>(
                    orvpw::core::BigEndian(answer.data + 1, std::min(answer.length - 1, 4)));
                // This undoes the reflection that OffsetYOperation applies. Example: a stored 20
                // is returned as 12. X items are swapped by item number only and are not reflected
                // here.
                if (MirroredOffsets(ctrl) && nItem == kItemPrintStartY) value = 32 - value;
                // The reported length is what snprintf returns for the decimal text, without the
                // terminator.
                length = std::snprintf(pValue, ORVPW_PARAMETER_TEXT_SIZE, "%d", value);
                KD_Log2("Get Parameters : [%d] = %d (%d)", answer[0], value, length);
                RememberItem(ctrl, nItem, value, false);
            } else {
                // The older form copies the raw answer bytes as text. They are cut to leave room
                // for the terminator, so the length never reaches ORVPW_PARAMETER_TEXT_SIZE.
                length = std::min(answer.length, ORVPW_PARAMETER_TEXT_SIZE - 1);
                std::memcpy(pValue, answer.data, static_cast<size_t>(length));
                pValue[length] = '\0';
                KD_Log2("Get Parameters : [%d] = %s (%d)", nItem, pValue, length);
                RememberItem(ctrl, nItem, orvpw::core::AnswerNumber(answer), false);
            }
            *pLen = length;
            return ERR_KD_OK;
        });
}

ORVPW_API int GetParametersEx(int nItem, int* pValue) {
    return OutFrame("GetParametersEx", KD_Format("p1 = [%d]", nItem), pValue,
                    [nItem, pValue](CKDCtrl& ctrl) {
                        // Only the newer form limits the item to a byte. The older form passes any
                        // int on to KD_GetParametersEx.
                        if (ctrl.m_NewKDCL && !FitsByte(nItem))
                            return KD_ParameterError(ctrl);
                        return KD_GetParametersEx(ctrl, nItem, pValue);
                    });
}

ORVPW_API int SetParametersEx(int nItem, int nValue) {
    return KD_FullFrame("SetParametersEx", KD_Format("p1 = [%d], p2 = [%d]", nItem, nValue), nullptr,
                        [nItem, nValue](CKDCtrl& ctrl) {
                            return KD_SetParametersEx(ctrl, nItem, nValue);
                        });
}

ORVPW_API int SetTPHResistance(int nResistance) {
    return KD_FullFrame("SetTPHResistance", KD_Format("nResistance = [%d]", nResistance), nullptr,
                        [nResistance](CKDCtrl& ctrl) {
                            // Writes configuration item 10 through the same path as
                            // SetParametersEx.
                            return KD_SetParametersEx(ctrl, 10, nResistance);
                        });
}

ORVPW_API int AdjustIntensity(int nColor, int nIntensity) {
    return KD_FullFrame(
        "AdjustIntensity", KD_Format("nColor = [%d], nIntensity = [%d]", nColor, nIntensity),
        nullptr, [nColor, nIntensity](CKDCtrl& ctrl) {
            // Colours 0 to 5 are accepted. Anything else is rejected before any traffic on either
            // form.
            if (nColor < 0 || nColor > 5) return KD_ParameterError(ctrl);
            if (ctrl.m_NewKDCL) {
                // The newer form swaps colours 4 and 5 before choosing the item. Example: nColor 4
                // writes item 20, 5 writes item 19, and 2 writes item 17.
                const int color = nColor == 4 ? 5 : nColor == 5 ? 4 : nColor;
                return orvpw::core::WriteItemNewer(ctrl, 15 + color, nIntensity);
            }
            // On the older form, colours 0 to 3 share one command with the colour in p1. Colours 4
            // and 5 each have their own command and send only the intensity in p2.
            if (nColor <= 3)
                return ctrl.KD_Exchange({.id = KD_Cmd::SetColourIntensity, .timeoutUs = 3 * kSeconds,
                                         .p1 = nColor, .p2 = nIntensity});
            const KD_Cmd id = nColor == 4 ? KD_Cmd::SetColour4Intensity : KD_Cmd::SetColour5Intensity;
            return ctrl.KD_Exchange({.id = id, .timeoutUs = 3 * kSeconds, .p2 = nIntensity});
        });
}

ORVPW_API int OffsetXaxisPrintStartPosition(int nXstart, int nXend) {
    return KD_FullFrame("OffsetXaxisPrintStartPosition",
                        KD_Format("nXstart = [%d], nXend = [%d]", nXstart, nXend), nullptr,
                        [nXstart, nXend](CKDCtrl& ctrl) {
                            return OffsetXOperation(ctrl, nXstart, nXend);
                        });
}

ORVPW_API int OffsetYaxisPrintStartPosition(int nYstart) {
    return KD_FullFrame("OffsetYaxisPrintStartPosition", KD_Format("nYstart = [%d]", nYstart),
                        nullptr, [nYstart](CKDCtrl& ctrl) { return OffsetYOperation(ctrl, nYstart); });
}

ORVPW_API int PrintPintAdjust(int nOffset) {
    return KD_FullFrame("PrintPintAdjust", KD_Format("nOffset = [%d]", nOffset), nullptr,
                        [nOffset](CKDCtrl& ctrl) {
                            // The same SetFineAdjust exchange is used on both forms, with no
                            // firmware or range check.
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetFineAdjust, .timeoutUs = 3 * kSeconds,
                                                     .p1 = nOffset});
                        });
}

ORVPW_API int SetMonoPrintMode(int nMode) {
    return KD_FullFrame("SetMonoPrintMode", KD_Format("nMode = [%d]", nMode), nullptr,
                        [nMode](CKDCtrl& ctrl) {
                            // The newer form writes item 30 with no firmware check. Only the older
                            // form requires firmware above 110.
                            if (ctrl.m_NewKDCL) return orvpw::core::WriteItemNewer(ctrl, 30, nMode);
                            if (ctrl.m_bFwVersion <= 110) return orvpw::core::FirmwareRefusal(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetMonoMode, .timeoutUs = 3 * kSeconds,
                                                     .p1 = nMode});
                        });
}

ORVPW_API int GetMonoTagOption(int* pValue) {
    return OutFrame("GetMonoTagOption", "", pValue, [pValue](CKDCtrl& ctrl) {
        return KD_GetParametersEx(ctrl, kItemMonoTag, pValue);
    });
}

ORVPW_API int SetMonoTagOption(int nValue) {
    return KD_FullFrame("SetMonoTagOption", KD_Format("nValue=%d", nValue), nullptr, [nValue](CKDCtrl& ctrl) {
        return KD_SetParametersEx(ctrl, kItemMonoTag, nValue);
    });
}

ORVPW_API int GetPrintCount(int* pCount) {
    return OutFrame("GetPrintCount", "", pCount,
                    [pCount](CKDCtrl& ctrl) { return PrintCountOperation(ctrl, pCount); });
}

ORVPW_API int SetPrintCount(int nCount) {
    return KD_FullFrame("SetPrintCount", KD_Format("nCount = [%d]", nCount), nullptr,
                        [nCount](CKDCtrl& ctrl) {
                            // Writing needs firmware 117 or later, the same boundary GetPrintCount
                            // enforces. The exchange is the same on both forms.
                            if (ctrl.m_bFwVersion <= 116) return orvpw::core::FirmwareRefusal(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetPrintCount, .timeoutUs = 3 * kSeconds,
                                                     .p1 = nCount});
                        });
}

ORVPW_API int GetPrintCardCountEx(int* c0, int* c1, int* c2, int* c3, int* c4, int* c5, int* c6) {
    return KD_FullFrame("GetPrintCardCountEx", "", nullptr, [=](CKDCtrl& ctrl) {
        int* outs[7] = {c0, c1, c2, c3, c4, c5, c6};
        // Any null output rejects the whole call before any traffic, so none of the seven is
        // written.
        for (int* out : outs)
            if (out == nullptr) return KD_ParameterError(ctrl);
        int counters[7];
        int status = CardCountersOperation(ctrl, counters);
        // The outputs are copied before the status is checked. A failed read therefore still hands
        // every caller slot the zeros CardCountersOperation filled in.
        for (int i = 0; i < 7; ++i) *outs[i] = counters[i];
        if (status != 0) return status;
        KD_Log2("Get PrintCard Count Ex(%d %d %d %d %d - %d %d)", counters[0], counters[1],
                counters[2], counters[3], counters[4], counters[5], counters[6]);
        return ERR_KD_OK;
    });
}

ORVPW_API int GetPrintCardCount(int nIndex, int* pValue) {
    return OutFrame("GetPrintCardCount", KD_Format("%d", nIndex), pValue, [nIndex, pValue](CKDCtrl& ctrl) {
        // Indexes 5 and 6 are accepted on every firmware. Below 420 they succeed with 0, because
        // only five counters are read there.
        if (nIndex < 0 || nIndex > 6) return KD_ParameterError(ctrl);
        int counters[7];
        int status = CardCountersOperation(ctrl, counters);
        if (status != 0) return status;
        *pValue = counters[nIndex];
        KD_Log2("Get PrintCard Count(%d) = %d", nIndex, *pValue);
        return ERR_KD_OK;
    });
}

ORVPW_API int SetPrintCardCount(int nIndex, int nValue) {
    return KD_FullFrame("SetPrintCardCount", KD_Format("%d nValue=%d", nIndex, nValue), nullptr, [nIndex, nValue](CKDCtrl& ctrl) {
        // The index is range-checked, but the value goes to the printer unchecked on both forms.
        if (nIndex < 0 || nIndex > 6) return KD_ParameterError(ctrl);
        return ctrl.KD_Exchange({.id = KD_Cmd::SetCardCounter, .timeoutUs = 3 * kSeconds, .p1 = nIndex,
                                 .p2 = nValue});
    });
}

ORVPW_API int SetLCDContrast(int nValue) {
    return KD_FullFrame("SetLCDContrast", KD_Format("nValue = [%d]", nValue), nullptr,
                        [nValue](CKDCtrl& ctrl) {
                            // The newer form requires a byte value and sends it in p2 with no
                            // gate. The older form passes OlderItem40Gate first and sends the
                            // value in p1.
                            if (ctrl.m_NewKDCL) {
                                if (!FitsByte(nValue)) return KD_ParameterError(ctrl);
                                return ctrl.KD_Exchange({.id = KD_Cmd::SetLcdContrast,
                                                         .timeoutUs = 3 * kSeconds, .p2 = nValue});
                            }
                            int status = OlderItem40Gate(ctrl);
                            if (status != 0) return status;
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetLcdContrast, .timeoutUs = 3 * kSeconds,
                                                     .p1 = nValue});
                        });
}

ORVPW_API int GetLCDContrast(int* pValue) {
    return OutFrame("GetLCDContrast", "", pValue, [pValue](CKDCtrl& ctrl) {
        int status = 0;
        if (ctrl.m_NewKDCL) {
            // The newer form reads the first answer byte, sending 0 as the parameter.
            status = FirstByteRead(ctrl, KD_Cmd::GetLcdContrast, 3 * kSeconds, 0, pValue);
        } else {
            // The older read is gated the same way as SetLCDContrast, and its answer is turned
            // into a number by AnswerNumber.
            status = OlderItem40Gate(ctrl);
            if (status != 0) return status;
            Answer answer;
            status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetLcdContrast, 3 * kSeconds);
            if (status == 0) *pValue = orvpw::core::AnswerNumber(answer);
        }
        if (status == 0) KD_Log2("GetLCDContrast = [%d]", *pValue);
        return status;
    });
}

ORVPW_API int GetDigitalPotentiometer(int nType, int* pValue) {
    return OutFrame("GetDigitalPotentiometer", KD_Format("type = [%d]", nType), pValue,
                    [nType, pValue](CKDCtrl& ctrl) {
                        // Both forms require the type to fit a byte. The read uses a 2-second
                        // timeout instead of the 3 seconds the configuration calls use.
                        if (!FitsByte(nType)) return KD_ParameterError(ctrl);
                        int status = FirstByteRead(ctrl, KD_Cmd::GetPotentiometer, 2 * kSeconds, nType, pValue);
                        if (status == 0)
                            KD_Log2("KD_GetDigitalPotentiometer - type = [%d], value = [%d]", nType,
                                    *pValue);
                        return status;
                    });
}

ORVPW_API int SetDigitalPotentiometer(int nType, int nValue) {
    return KD_FullFrame("SetDigitalPotentiometer",
                        KD_Format("type = [%d], value = [%d]", nType, nValue), nullptr,
                        [nType, nValue](CKDCtrl& ctrl) {
                            // Type and value must both fit a byte, on both forms.
                            if (!FitsByte(nType) || !FitsByte(nValue))
                                return KD_ParameterError(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetPotentiometer,
                                                     .timeoutUs = 2 * kSeconds, .p1 = nType, .p2 = nValue});
                        });
}

ORVPW_API int GetSensorPos(int* pPos) {
    return OutFrame("GetSensorPos", "", pPos, [pPos](CKDCtrl& ctrl) {
        int status = 0;
        if (ctrl.m_NewKDCL) {
            status = FirstByteRead(ctrl, KD_Cmd::GetSensorPos, 2 * kSeconds, 0, pPos);
        } else {
            Answer answer;
            status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetSensorPos, 2 * kSeconds,
                                            kItemSensorPosOld);
            // The older answer's first byte is taken as a digit character. Example: '3' gives
            // position 3. This path has no answer-length check.
            if (status == 0) *pPos = answer[0] - '0';
        }
        if (status == 0) KD_Log2("KD_GetSensorPos - nPos = [%d]", *pPos);
        return status;
    });
}

ORVPW_API int SetSensorPos(int nPos) {
    return KD_FullFrame("SetSensorPos", KD_Format("nPos = [%d]", nPos), nullptr,
                        [nPos](CKDCtrl& ctrl) {
                            if (ctrl.m_NewKDCL && !FitsByte(nPos))
                                return KD_ParameterError(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetSensorPos, .timeoutUs = 2 * kSeconds,
                                                     .p1 = nPos});
                        });
}

ORVPW_API int GetRibbonMotorDuty(int* pValue) {
    return OutFrame("GetRibbonMotorDuty", "", pValue, [pValue](CKDCtrl& ctrl) {
        // Firmware below 122 is refused. SetRibbonMotorDuty's "<= 121" draws the same boundary.
        if (ctrl.m_bFwVersion < 122) return orvpw::core::FirmwareRefusal(ctrl);
        Answer answer;
        int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetMotorDuty, 2 * kSeconds, 0);
        if (status != 0) return status;
        // An empty answer is a frame error. Otherwise the number comes from AnswerNumber on both
        // forms.
        if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        *pValue = orvpw::core::AnswerNumber(answer);
        KD_Log2("GetRibbonMotorDuty = [%d]", *pValue);
        return ERR_KD_OK;
    });
}

ORVPW_API int SetRibbonMotorDuty(int nValue) {
    return KD_FullFrame("SetRibbonMotorDuty", KD_Format("nValue = [%d]", nValue), nullptr,
                        [nValue](CKDCtrl& ctrl) {
                            if (ctrl.m_bFwVersion <= 121) return orvpw::core::FirmwareRefusal(ctrl);
                            // The byte limit applies only on the newer form. The older form sends
                            // any int in p1.
                            if (ctrl.m_NewKDCL && !FitsByte(nValue))
                                return KD_ParameterError(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetMotorDuty, .timeoutUs = 2 * kSeconds,
                                                     .p1 = nValue});
                        });
}

// ---- Print-image adjustments kept in the library (no printer traffic; the printer guard
// keeps them from changing under a running print) ----

ORVPW_API int SetRGB(unsigned nR, unsigned nG, unsigned nB) {
    // Runs without a controller, under the printer guard. Failure is signalled by a bare -1, not a
    // KD status code.
    return KD_PlainFrame("SetRGB", [=] {
        // The values are logged before validation, so rejected inputs appear in the log too.
        KD_Log1("[Set RGB R = %d, G = %d, B = %d]", nR, nG, nB);
        // The inputs are unsigned, so 0 and anything above 100 fail. A negative int from the
        // caller arrives as a large value and is rejected.
        auto inRange = [](unsigned v) { return v >= 1 && v <= 100; };
        // All three channels are checked before any is stored, so a rejected call changes none of
        // them.
        if (!inRange(nR) || !inRange(nG) || !inRange(nB)) return -1;
        KD_PrintSettings& state = KD_Print().m_PrintSettings;
        state.red = nR;
        state.green = nG;
        state.blue = nB;
        return 0;
    }, KD_FrameGuard::Printer);
}

ORVPW_API int SetAdjustBC(unsigned nBrightness, unsigned nContrast) {
    return KD_PlainFrame("SetAdjustBC", [=] {
        KD_Log1("[Adjust Brightness = %d, Contrast = %d]", nBrightness, nContrast);
        // Both values must be 1 to 100. Neither is stored unless both pass, and the set flag is
        // raised only together with them.
        if (nBrightness < 1 || nBrightness > 100 || nContrast < 1 || nContrast > 100) return -1;
        KD_PrintSettings& state = KD_Print().m_PrintSettings;
        state.brightness = nBrightness;
        state.contrast = nContrast;
        state.brightnessContrastSet = true;
        return 0;
    }, KD_FrameGuard::Printer);
}

ORVPW_API int SetSharpening(unsigned nValue) {
    return KD_PlainFrame("SetSharpening", [=] {
        KD_Log1("[Sharpening Value is %d ]", nValue);
        // Only 0 to 10 are accepted, and 0 is a valid value that still raises sharpeningSet.
        if (nValue > 10) return -1;
        KD_PrintSettings& state = KD_Print().m_PrintSettings;
        state.sharpening = nValue;
        state.sharpeningSet = true;
        return 0;
    }, KD_FrameGuard::Printer);
}

ORVPW_API int SetDiffusion(unsigned nEnable) {
    return KD_PlainFrame("SetDiffusion", [=] {
        // Only 0 or 1 is accepted. Unlike the other setters, the log line is written only after
        // the check passes.
        if (nEnable > 1) return -1;
        KD_Log1("%s", nEnable ? "[Diffusion Enable  ]" : "[Diffusion Disable ]");
        KD_PrintSettings& state = KD_Print().m_PrintSettings;
        state.diffusion = nEnable;
        state.diffusionSet = true;
        return 0;
    }, KD_FrameGuard::Printer);
}

}  // extern "C"

// These seven exports are passed to ORVPW_LUM_ALIAS. The other exports in this file are not.
ORVPW_LUM_ALIAS(GetParameters);
ORVPW_LUM_ALIAS(AdjustIntensity);
ORVPW_LUM_ALIAS(OffsetXaxisPrintStartPosition);
ORVPW_LUM_ALIAS(OffsetYaxisPrintStartPosition);
ORVPW_LUM_ALIAS(PrintPintAdjust);
ORVPW_LUM_ALIAS(SetMonoPrintMode);
ORVPW_LUM_ALIAS(SetTPHResistance);
