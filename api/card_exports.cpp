// Card movement and sensors: insert, eject, reject, flip, the hopper and card-path sensors,
// and the card-handling settings the printer keeps.
#include <cstdlib>

#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "core/printer_services.h"
#include "core/status_request.h"
#include "diag/log.h"

using orvpw::core::Answer;
using orvpw::core::kSeconds;

namespace {

// Configuration items of card handling.
constexpr int kItemInputDirection = 23;
constexpr int kItemInputOption = 31;
constexpr int kItemInsertTime = 35;
constexpr int kItemEjectOption = 39;
constexpr int kItemEjectTime = 40;
constexpr int kItemInsertOption = 42;
constexpr int kItemEjectMode = 44;

// Byte sent and read back for a set lock; GetFlipperSoftLock reads any other value as off.
constexpr uint8_t kSoftLockOn = 0xA5;
constexpr uint8_t kSoftLockOff = 0xFF;

using orvpw::core::kEjectUs;
using orvpw::core::kInsertUs;

// A value that travels as one byte in the newer form.
using orvpw::core::FitsByte;

using orvpw::core::ReadSensor;

// Above firmware 136 the insert option goes first. On the older command set the option command's
// own result is returned, success included, unless the printer answers unknown command. On the
// newer set the option is written as a configuration item only above 232, and only a parameter
// error stops. Any other failure is cleared so the plain insert still runs; for example newer
// firmware 200 writes nothing and goes straight to the plain insert.
int InsertExOperation(CKDCtrl& ctrl, int option) {
    if (ctrl.m_bFwVersion > 136) {
        if (!ctrl.m_NewKDCL) {
            int status = ctrl.KD_Exchange({.id = KD_Cmd::CardInsertOption, .timeoutUs = kInsertUs,
                                           .p1 = option});
            if (status != ERR_KD_COMMAND_ERROR) return status;
        } else if (ctrl.m_bFwVersion > 232) {
            int status = orvpw::core::WriteItemNewer(ctrl, kItemInsertOption, option);
            if (status == ERR_KD_PARAMETER_ERROR) return status;
        }
        ctrl.SetStatus(0);
    }
    return ctrl.KD_Exchange({.id = KD_Cmd::CardInsert, .timeoutUs = kInsertUs});
}

// Tried in turn: a turned eject for option 8 above firmware 140; a direct eject to the box on
// newer firmware from 310 below 400; configuration items on other newer firmware above 232; then
// the option command. Only a parameter error from the option command falls back to the plain
// eject.
int EjectExOperation(CKDCtrl& ctrl, int option) {
    const int fw = ctrl.m_bFwVersion;
    if (fw > 132) {
        if (option == 8 && fw > 140)
            return ctrl.KD_Exchange({.id = KD_Cmd::CardEjectTurned, .timeoutUs = kEjectUs});
        if (ctrl.m_NewKDCL && fw > 232) {
            if (fw >= 310 && fw < 400) {
                // Options 3 and 4 go out one higher as a character: option 3 sends '0' + 4.
                int sent = (option == 3 || option == 4) ? option + 1 : option;
                return ctrl.KD_Exchange({.id = KD_Cmd::EjectToBox, .timeoutUs = 30 * kSeconds,
                                         .p1 = '0' + sent});
            }
            int ejectOption = option;
            int status = 0;
            // Option 4 is written as eject mode 6 plus eject option 3. From firmware 400, every
            // other option writes mode 0 before its own option.
            if (option == 4) {
                status = orvpw::core::WriteItemNewer(ctrl, kItemEjectMode, 6);
                ejectOption = 3;
            } else if (fw >= 400) {
                status = orvpw::core::WriteItemNewer(ctrl, kItemEjectMode, 0);
            }
            if (status == ERR_KD_PARAMETER_ERROR) return status;
            status = orvpw::core::WriteItemNewer(ctrl, kItemEjectOption, ejectOption);
            if (status == ERR_KD_PARAMETER_ERROR) return status;
        }
        // The option command carries the caller's option as given, after any items were written.
        int status = ctrl.KD_Exchange({.id = KD_Cmd::CardEjectOption, .timeoutUs = kEjectUs, .p1 = option});
        if (status != ERR_KD_PARAMETER_ERROR) return status;
        ctrl.SetStatus(0);
    }
    return ctrl.KD_Exchange({.id = KD_Cmd::CardEject, .timeoutUs = kEjectUs});
}

// The turn command on every firmware, as the print paths turn the card. Sending the eject
// command to printers below 1.08 instead would put the printed card out while the caller is
// told it was turned: its back would then be printed on the next card from the hopper. A
// printer that cannot turn a card refuses the command, and the caller learns it.
int FlipOperation(CKDCtrl& ctrl) { return KD_TurnCard(ctrl); }

// Option and type words: whether the printer has an eject timer. Returns the status of the
// read; *noTimer is set when it has none.
int CheckEjectTimer(CKDCtrl& ctrl, bool* noTimer) {
    int option = 0;
    int type = 0;
    *noTimer = false;
    // On a failed read *noTimer stays false and the read's status is returned.
    int status = orvpw::core::ReadOptionInformation(ctrl, &option, &type);
    if (status != 0) return status;
    *noTimer = orvpw::core::HasNoEjectTimer(ctrl, option, type);
    return ERR_KD_OK;
}

// The printer holds both times at ten times the caller's unit. The byte at index 1 of each answer
// is divided by 10, so a stored 50 reads back as 5. The insert time is read first, so a printer
// without an eject timer still reports it.
int GetControlTimeNewer(CKDCtrl& ctrl, int* ejectTime, int* insertTime) {
    Answer answer;
    int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetConfigValue, 3 * kSeconds, kItemInsertTime);
    if (status != 0) return status;
    if (answer.length < 2) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    *insertTime = answer[1] / 10;
    KD_Log2("pInsertTime = [%d]", *insertTime);

    bool noTimer = false;
    status = CheckEjectTimer(ctrl, &noTimer);
    if (status != 0) return status;
    if (noTimer) {
        if (ctrl.m_bFwVersion >= 400) KD_Log2("pEjectTime Not Use");
        // No eject timer: the status is cleared and *ejectTime keeps the 0 the export wrote.
        return ctrl.SetStatus(0);
    }
    status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetConfigValue, 3 * kSeconds, kItemEjectTime);
    // A parameter error on the eject item reads as no eject time: success, with *ejectTime left at
    // 0.
    if (status == ERR_KD_PARAMETER_ERROR) return ctrl.SetStatus(0);
    if (status != 0) return status;
    if (answer.length < 2) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    *ejectTime = answer[1] / 10;
    KD_Log2("pEjectTime = [%d]", *ejectTime);
    return ERR_KD_OK;
}

// The older answer is text holding one or two numbers. For "10 5" the last space is at index 2, so
// the eject time comes from "10" and the insert time from index 3, giving 5. An answer shorter
// than 3 or without a space yields only the eject time, and *insertTime keeps its 0.
int GetControlTimeOlder(CKDCtrl& ctrl, int* ejectTime, int* insertTime) {
    Answer answer;
    int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::ControlTimeRead, 3 * kSeconds);
    if (status != 0) return status;
    // "eject insert": the part before the last space is the eject time.
    if (answer.length < 3) {
        *ejectTime = orvpw::core::AnswerNumber(answer);
    } else {
        int lastSpace = -1;
        // The scan runs to the end, so with several spaces the last one splits the text.
        for (int i = 0; i < answer.length; ++i)
            if (answer[i] == ' ') lastSpace = i;
        if (lastSpace < 0) {
            *ejectTime = orvpw::core::AnswerNumber(answer);
        } else {
            *ejectTime = orvpw::core::AnswerNumber(Answer{answer.data, lastSpace});
            *insertTime = orvpw::core::AnswerNumber(answer, lastSpace + 1);
        }
    }
    KD_Log2("pEjectTime = [%d]", *ejectTime);
    KD_Log2("pInsertTime = [%d]", *insertTime);
    return ERR_KD_OK;
}

int SetControlTimeOperation(CKDCtrl& ctrl, int ejectTime, int insertTime) {
    if (!ctrl.m_NewKDCL) {
        // The older set takes timing from firmware 124 on.
        if (ctrl.m_bFwVersion < 124) return orvpw::core::FirmwareRefusal(ctrl);
        // The unsigned cast folds the negative check in: -1 becomes a huge value above 60. The
        // insert time must lie in 2 to 20.
        if (static_cast<unsigned>(ejectTime) > 60 || insertTime < 2 || insertTime > 20)
            return KD_ParameterError(ctrl);
        int status = ctrl.KD_Exchange({.id = KD_Cmd::ControlTimeBoth, .timeoutUs = 3 * kSeconds,
                                       .p1 = ejectTime, .p2 = insertTime});
        // A printer that does not know the two-value command gets the eject-only command, and the
        // insert time is not sent.
        if (status == ERR_KD_COMMAND_ERROR)
            status = ctrl.KD_Exchange({.id = KD_Cmd::ControlTimeEject, .timeoutUs = 3 * kSeconds,
                                       .p1 = ejectTime});
        return status;
    }
    // Held by the printer at ten times the caller's unit, in 4 bytes: keep the product in range.
    if (insertTime < 0 || insertTime > 255 || ejectTime < 0 || ejectTime > 0x7FFFFFFF / 10)
        return KD_ParameterError(ctrl);
    // The insert time is written before the timer check, so a printer without an eject timer still
    // takes it.
    int status = orvpw::core::WriteItemNewer(ctrl, kItemInsertTime, insertTime * 10);
    if (status != 0) return status;
    KD_Log2("nInsertTime = [%d]", insertTime);
    bool noTimer = false;
    status = CheckEjectTimer(ctrl, &noTimer);
    if (status != 0) return status;
    if (noTimer) {
        KD_Log2("pEjectTime Not Use");
        // No eject timer: success without writing the eject time.
        return ERR_KD_OK;
    }
    // At the upper limit 214748364, the product 2147483640 still fits an int.
    status = orvpw::core::WriteItemNewer(ctrl, kItemEjectTime, ejectTime * 10);
    if (status != 0) return status;
    KD_Log2("nEjectTime = [%d]", ejectTime);
    return ERR_KD_OK;
}

}  // namespace

extern "C" {

// Every export below gives KD_FullFrame its name, KD_Format text of its arguments and a body; the
// body's return is the export's status.
ORVPW_API int CheckFeeder(int* pFeeder) {
    return KD_FullFrame("CheckFeeder", "", nullptr, [pFeeder](CKDCtrl& ctrl) {
        if (pFeeder == nullptr) return KD_ParameterError(ctrl);
        return orvpw::core::ReadFeeder(ctrl, pFeeder);
    });
}

ORVPW_API int PathSenser(int* pSensor) {
    return KD_FullFrame("PathSenser", "", nullptr, [pSensor](CKDCtrl& ctrl) {
        if (pSensor == nullptr) return KD_ParameterError(ctrl);
        int status = ReadSensor(ctrl, KD_Cmd::PathSensor, pSensor, false);
        if (status == 0) KD_Log2("Get PASS Senser = %d", *pSensor);
        return status;
    });
}

ORVPW_API int Card_Insert(void) {
    return KD_FullFrame("Card_Insert", "", nullptr, [](CKDCtrl& ctrl) {
        return ctrl.KD_Exchange({.id = KD_Cmd::CardInsert, .timeoutUs = kInsertUs});
    });
}

ORVPW_API int Card_InsertEx(int nOption) {
    return KD_FullFrame("Card_InsertEx", KD_Format("nOption = [%d]", nOption), nullptr,
                        [nOption](CKDCtrl& ctrl) { return InsertExOperation(ctrl, nOption); });
}

ORVPW_API int Card_Eject(int cmd) {
    // cmd is only formatted into the argument text; the plain eject is sent whatever its value.
    return KD_FullFrame("Card_Eject", KD_Format("cmd = [%d]", cmd), nullptr, [](CKDCtrl& ctrl) {
        return ctrl.KD_Exchange({.id = KD_Cmd::CardEject, .timeoutUs = kEjectUs});
    });
}

ORVPW_API int Card_EjectEx(int nOption) {
    return KD_FullFrame("Card_EjectEx", KD_Format("nOption = [%d]", nOption), nullptr,
                        [nOption](CKDCtrl& ctrl) {
                            // Only the newer command set limits the option to one byte; the older
                            // set passes any int on.
                            if (ctrl.m_NewKDCL && !FitsByte(nOption))
                                return KD_ParameterError(ctrl);
                            return EjectExOperation(ctrl, nOption);
                        });
}

ORVPW_API int Card_Flip(void) {
    // The flip body goes straight to the turn command; see FlipOperation.
    return KD_FullFrame("Card_Flip", "", nullptr, FlipOperation);
}

ORVPW_API int Card_Reject(int nOption) {
    return KD_FullFrame("Card_Reject", "", nullptr, [nOption](CKDCtrl& ctrl) {
        if (!FitsByte(nOption)) return KD_ParameterError(ctrl);
        return ctrl.KD_Exchange({.id = KD_Cmd::CardReject, .timeoutUs = kEjectUs, .p1 = nOption});
    });
}

ORVPW_API int ExtCardInput(void) {
    return KD_FullFrame("ExtCardInput", "", nullptr, [](CKDCtrl& ctrl) {
        // Firmware 113 and below is refused before anything is sent.
        if (ctrl.m_bFwVersion <= 113) return orvpw::core::FirmwareRefusal(ctrl);
        return ctrl.KD_Exchange({.id = KD_Cmd::ExternalInput, .timeoutUs = 30 * kSeconds});
    });
}

ORVPW_API int SetCardInputDirection(int nDir) {
    return KD_FullFrame("SetCardInputDirection", KD_Format("nDir = [%d]", nDir), nullptr,
                        [nDir](CKDCtrl& ctrl) {
                            // The newer set writes the direction as a configuration item with no
                            // firmware check; the older set sends its own command.
                            if (ctrl.m_NewKDCL)
                                return orvpw::core::WriteItemNewer(ctrl, kItemInputDirection, nDir);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetInputDirection,
                                                     .timeoutUs = 3 * kSeconds, .p1 = nDir});
                        });
}

ORVPW_API int SetCardInputOption(int nMode) {
    return KD_FullFrame("SetCardInputOption", KD_Format("nMode = [%d]", nMode), nullptr,
                        [nMode](CKDCtrl& ctrl) {
                            if (ctrl.m_NewKDCL)
                                return orvpw::core::WriteItemNewer(ctrl, kItemInputOption, nMode);
                            // This firmware check is reached only on the older set, because the
                            // newer set returns above.
                            if (ctrl.m_bFwVersion < 116) return orvpw::core::FirmwareRefusal(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetInputOption, .timeoutUs = 3 * kSeconds,
                                                     .p1 = nMode});
                        });
}

ORVPW_API int SetCardReadyPosition(int nType) {
    return KD_FullFrame("SetCardReadyPosition", KD_Format("nType = [%d]", nType), nullptr,
                        [nType](CKDCtrl& ctrl) {
                            // The firmware check applies to both command sets.
                            if (ctrl.m_bFwVersion < 120) return orvpw::core::FirmwareRefusal(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetReadyPosition,
                                                     .timeoutUs = 3 * kSeconds, .p1 = nType});
                        });
}

ORVPW_API int GetCardControlTime(int* pEjectTime, int* pInsertTime) {
    return KD_FullFrame("GetCardControlTime", "", nullptr, [pEjectTime, pInsertTime](CKDCtrl& ctrl) {
        // Both pointers are required. They are zeroed before the firmware check, so a refusal
        // still leaves zeros.
        if (pEjectTime == nullptr || pInsertTime == nullptr)
            return KD_ParameterError(ctrl);
        *pEjectTime = 0;
        *pInsertTime = 0;
        if (ctrl.m_bFwVersion <= 123) return orvpw::core::FirmwareRefusal(ctrl);
        return ctrl.m_NewKDCL ? GetControlTimeNewer(ctrl, pEjectTime, pInsertTime)
                              : GetControlTimeOlder(ctrl, pEjectTime, pInsertTime);
    });
}

ORVPW_API int SetCardControlTime(int nEjectTime, int nInsertTime) {
    return KD_FullFrame(
        "SetCardControlTime",
        KD_Format("nEjectTime = [%d], nInsertTime = [%d]", nEjectTime, nInsertTime), nullptr,
        [nEjectTime, nInsertTime](CKDCtrl& ctrl) {
            return SetControlTimeOperation(ctrl, nEjectTime, nInsertTime);
        });
}

ORVPW_API int HopperMotorBEx(int nType) {
    return KD_FullFrame("HopperMotorBEx", KD_Format("Type = [%d]", nType), nullptr,
                        [nType](CKDCtrl& ctrl) {
                            if (!FitsByte(nType)) return KD_ParameterError(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::HopperMotor, .timeoutUs = 3 * kSeconds,
                                                     .p1 = nType});
                        });
}

ORVPW_API int GetFlipperSoftLock(int* pLock) {
    return KD_FullFrame("GetFlipperSoftLock", "", nullptr, [pLock](CKDCtrl& ctrl) {
        if (pLock == nullptr) return KD_ParameterError(ctrl);
        int value = 0;
        *pLock = 0;
        int status = ReadSensor(ctrl, KD_Cmd::GetSoftLock, &value, true);
        if (status != 0) return status;
        *pLock = value == kSoftLockOn ? 1 : 0;
        return ERR_KD_OK;
    });
}

ORVPW_API int SetFlipperSoftLock(int nLock) {
    return KD_FullFrame("SetFlipperSoftLock", KD_Format("Type = [%d]", nLock), nullptr,
                        [nLock](CKDCtrl& ctrl) {
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetSoftLock, .timeoutUs = 3 * kSeconds,
                                                     .p1 = nLock == 1 ? kSoftLockOn : kSoftLockOff});
                        });
}

ORVPW_API int SetHopperType(int nType) {
    return KD_FullFrame("SetHopperType", KD_Format("Type = [%d]", nType), nullptr,
                        [nType](CKDCtrl& ctrl) {
                            if (!FitsByte(nType)) return KD_ParameterError(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetHopperType, .timeoutUs = 3 * kSeconds,
                                                     .p1 = nType});
                        });
}

ORVPW_API int GetHopperType(int* pType) {
    return KD_FullFrame("GetHopperType", "", nullptr, [pType](CKDCtrl& ctrl) {
        if (pType == nullptr) return KD_ParameterError(ctrl);
        return ReadSensor(ctrl, KD_Cmd::GetHopperType, pType, true);
    });
}

}  // extern "C"

// Seven of this file's exports get ORVPW_LUM_ALIAS; the others do not.
ORVPW_LUM_ALIAS(CheckFeeder);
ORVPW_LUM_ALIAS(Card_Insert);
ORVPW_LUM_ALIAS(Card_Eject);
ORVPW_LUM_ALIAS(Card_Flip);
ORVPW_LUM_ALIAS(SetCardInputDirection);
ORVPW_LUM_ALIAS(SetCardInputOption);
ORVPW_LUM_ALIAS(SetCardReadyPosition);

// Exported under its decorated C++ name only (see orvpw.h).
ORVPW_API int Card_MoveFlipperToPrinter() {
    // This export alone passes a name as KD_FullFrame's third argument; every other export in the
    // file passes nullptr.
    return KD_FullFrame(" Card_MoveFlipperToPrinter", "", "KD_Card_MoveFlipperToPrinter",
                        [](CKDCtrl& ctrl) {
                            return ctrl.KD_Exchange({.id = KD_Cmd::FlipperToPrinter, .timeoutUs = kInsertUs});
                        });
}
