// Printer information, maintenance and network settings: option and system information,
// model and OEM numbers, cleaning and self test, EEPROM initialisation, configuration save
// and load, the power-control board, the network address, rewrite mode and print speed.
#include <algorithm>
#include <cstring>

#include "core/export_frame.h"
#include "core/format.h"
#include "core/printer_services.h"
#include "diag/log.h"
#include "print/print_state.h"

using orvpw::core::Answer;
using orvpw::core::kSeconds;

namespace {

// Each export runs its work inside KD_FullFrame, which hands the lambda a CKDCtrl. The lambda
// checks its arguments and, where required, refuses older firmware or the older command set. It
// then sends one command with a fixed timeout or, for reads, calls ExchangeForData into an Answer
// whose bytes are checked and copied out. The configuration, power-board and network exports are
// wrapped in KD_NewerOnly with ERR_KD_OK as its second argument. Most readers zero their outputs
// before the exchange, so a failed read leaves zeros. N_PrintSpeed sends nothing: it only records
// the speed in the shared print settings.
constexpr int kDhcpType = 3;
// This same byte is sent as p2 to switch rewrite on and is compared against each byte of the
// rewrite answer.
constexpr uint8_t kRewriteOn = 0x25;   // '%'
// This is the upper bound on nSize in SetSystemInformation: 8192 bytes is accepted and 8193 is
// rejected.
constexpr int kMaxSystemRecord = 8192;

using orvpw::core::FitsByte;
// The range is 0 to 65535 inclusive, so negative values are rejected; it guards both words of
// SetOptionInformation.
bool FitsWord(int value) { return value >= 0 && value <= 0xFFFF; }

}  // namespace

extern "C" {

ORVPW_API int GetOptionInformation(int* pOption, int* pType) {
    // Both pointers must be present before the printer is asked; either one being null is a
    // parameter error.
    return KD_FullFrame("GetOptionInformation", "", nullptr, [pOption, pType](CKDCtrl& ctrl) {
        if (pOption == nullptr || pType == nullptr) return KD_ParameterError(ctrl);
        return orvpw::core::ReadOptionInformation(ctrl, pOption, pType);
    });
}

ORVPW_API int SetOptionInformation(int nOption, int nType) {
    return KD_FullFrame("SetOptionInformation", KD_Format("p1 = [%d], p2 = [%d]", nOption, nType),
                        nullptr, [nOption, nType](CKDCtrl& ctrl) {
                            if (!FitsWord(nOption) || !FitsWord(nType))
                                return KD_ParameterError(ctrl);
                            // Firmware 400 to 404 inclusive takes the two words in swapped order.
                            // For example, with nOption 5 and nType 7, firmware 402 gets p1 = 7
                            // and p2 = 5, while firmware 405 gets p1 = 5 and p2 = 7.
                            const bool typeFirst = ctrl.m_bFwVersion >= 400 && ctrl.m_bFwVersion <= 404;
                            return ctrl.KD_Exchange({.id = KD_Cmd::SetOptionInfo, .timeoutUs = 3 * kSeconds,
                                                     .p1 = typeFirst ? nType : nOption,
                                                     .p2 = typeFirst ? nOption : nType});
                        });
}

ORVPW_API int GetSystemInformation(int nType, int* pLen, unsigned char* pData) {
    return KD_FullFrame(
        "GetSystemInformation", KD_Format("p1 = [%d]", nType), nullptr,
        [nType, pLen, pData](CKDCtrl& ctrl) {
            if (pLen == nullptr || pData == nullptr || !FitsByte(nType))
                return KD_ParameterError(ctrl);
            *pLen = 0;
            // The older command set has no system information command, so it fails with a command
            // error after *pLen has already been set to 0.
            if (!ctrl.m_NewKDCL) return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
            Answer answer;
            int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetSystemInfo, 3 * kSeconds, nType);
            if (status != 0) return status;
            if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
            // The first answer byte echoes the requested type. On a mismatch only a log line is
            // written and the call reports success with *pLen still 0, so the caller sees an empty
            // record.
            if (answer[0] != nType) {
                KD_Log2("Get System Information : Type Mismatch - %02Xh", answer[0]);
                return ERR_KD_OK;
            }
            // The buffer holds the longest answer, so every record fits.
            static_assert(ORVPW_SYSTEM_INFO_SIZE >= CKDDevice::kResponseBufferSize);
            // The echo byte is dropped, so an answer of 10 bytes yields 9 data bytes, and a 1-byte
            // answer yields length 0 with nothing copied.
            const int length = answer.length - 1;
            std::memcpy(pData, answer.data + 1, static_cast<size_t>(length));
            *pLen = length;
            KD_Log2("Get System Information : (%d)", length);
            KD_LogDump(pData, length, DUMP_DLL_AP);
            return ERR_KD_OK;
        });
}

ORVPW_API int SetSystemInformation(int nType, int nSize, const unsigned char* pData) {
    return KD_FullFrame(
        "SetSystemInformation", KD_Format("p1 = [%d], nSize = [%d]", nType, nSize), nullptr,
        [nType, nSize, pData](CKDCtrl& ctrl) {
            // A size of 0 is allowed with a null pData; any positive size needs a buffer.
            if (!FitsByte(nType) || nSize < 0 || nSize > kMaxSystemRecord ||
                (nSize > 0 && pData == nullptr))
                return KD_ParameterError(ctrl);
            return ctrl.KD_Exchange({.id = KD_Cmd::SetSystemInfo, .timeoutUs = 3 * kSeconds, .p1 = nType,
                                     .data = pData, .length = nSize});
        });
}

ORVPW_API int GetModelNation(int* pModelType, int* pOemType) {
    return KD_FullFrame("GetModelNation", "", nullptr, [pModelType, pOemType](CKDCtrl& ctrl) {
        if (pModelType == nullptr || pOemType == nullptr)
            return KD_ParameterError(ctrl);
        *pModelType = 0;
        *pOemType = 0;
        // Both outputs are zeroed before the query is made.
        return ctrl.KD_GetModelType(pModelType, pOemType);
    });
}

ORVPW_API int CleaningMode(void) {
    return KD_FullFrame("CleaningMode", "", nullptr, [](CKDCtrl& ctrl) {
        // Cleaning and self test need firmware 120 or later, and they get the longest timeout in
        // this file, 40 seconds.
        if (ctrl.m_bFwVersion < 120) return orvpw::core::FirmwareRefusal(ctrl);
        return ctrl.KD_Exchange({.id = KD_Cmd::Cleaning, .timeoutUs = 40 * kSeconds});
    });
}

ORVPW_API int SelfTestMode(int nMode) {
    return KD_FullFrame("SelfTestMode", KD_Format("nMode = [%d]", nMode), nullptr,
                        [nMode](CKDCtrl& ctrl) {
                            // The byte range of nMode is checked only under the newer command set,
                            // and this check comes before the firmware check, so a bad mode is a
                            // parameter error even on old firmware.
                            if (ctrl.m_NewKDCL && !FitsByte(nMode))
                                return KD_ParameterError(ctrl);
                            if (ctrl.m_bFwVersion < 120) return orvpw::core::FirmwareRefusal(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::SelfTest, .timeoutUs = 40 * kSeconds,
                                                     .p1 = nMode});
                        });
}

ORVPW_API int SetEEPRomInit(int nType, int nValue) {
    return KD_FullFrame("SetEEPRomInit", KD_Format("Type = [%d] [%d]", nType, nValue), nullptr,
                        [nType, nValue](CKDCtrl& ctrl) {
                            if (!FitsByte(nType) || !FitsByte(nValue))
                                return KD_ParameterError(ctrl);
                            return ctrl.KD_Exchange({.id = KD_Cmd::EepromInit, .timeoutUs = 3 * kSeconds,
                                                     .p1 = nType, .p2 = nValue});
                        });
}

ORVPW_API int N_SaveConfigurationData(int nOption) {
    return KD_FullFrame(
        "N_SaveConfigurationData", KD_Format("nOption = [%#x]", nOption), nullptr,
        KD_NewerOnly("N_SaveConfigurationData", ERR_KD_OK, [nOption](CKDCtrl& ctrl) {
            if (!FitsByte(nOption)) return KD_ParameterError(ctrl);
            return ctrl.KD_Exchange({.id = KD_Cmd::SaveConfig, .timeoutUs = 13 * kSeconds, .p1 = nOption});
        }));
}

ORVPW_API int N_LoadConfigurationData(int nOption) {
    return KD_FullFrame(
        "N_LoadConfigurationData", KD_Format("nOption = [%#x]", nOption), nullptr,
        KD_NewerOnly("N_LoadConfigurationData", ERR_KD_OK, [nOption](CKDCtrl& ctrl) {
            if (!FitsByte(nOption)) return KD_ParameterError(ctrl);
            return ctrl.KD_Exchange({.id = KD_Cmd::LoadConfig, .timeoutUs = 13 * kSeconds, .p1 = nOption});
        }));
}

ORVPW_API int N_SetPowerControlBoard(int nOption) {
    return KD_FullFrame(
        "N_SetPowerControlBoard", KD_Format("nOption = [%#x]", nOption), nullptr,
        KD_NewerOnly("N_SetPowerControlBoard", ERR_KD_OK, [nOption](CKDCtrl& ctrl) {
            if (!FitsByte(nOption)) return KD_ParameterError(ctrl);
            return ctrl.KD_Exchange({.id = KD_Cmd::PowerControl, .timeoutUs = 13 * kSeconds, .p1 = nOption});
        }));
}

ORVPW_API int N_SetIPAddress(int nType, unsigned char* pAddress) {
    return KD_FullFrame(
        "N_SetIPAddress", KD_Format("Type = [%d]", nType), nullptr,
        KD_NewerOnly("N_SetIPAddress", ERR_KD_OK, [nType, pAddress](CKDCtrl& ctrl) {
            if (pAddress == nullptr || !FitsByte(nType))
                return KD_ParameterError(ctrl);
            // For the DHCP type, bytes 1 to 3 of the caller's own buffer are overwritten with zero
            // before sending, so the caller sees that change after the call.
            if (nType == kDhcpType) {
                // Only the first byte of the DHCP setting means something.
                pAddress[1] = pAddress[2] = pAddress[3] = 0;
                KD_Log2("Set Type(%d) DHCP = %02X %02X %02X %02X", nType, pAddress[0],
                        pAddress[1], pAddress[2], pAddress[3]);
            } else {
                KD_Log2("Set Type(%d) Address = %02X %02X %02X %02X", nType, pAddress[0],
                        pAddress[1], pAddress[2], pAddress[3]);
            }
            return ctrl.KD_Exchange({.id = KD_Cmd::SetAddress, .timeoutUs = 13 * kSeconds, .p1 = nType,
                                     .data = pAddress, .length = 4});
        }));
}

ORVPW_API int N_GetIPAddress(int nType, unsigned char* pAddress) {
    return KD_FullFrame(
        "N_GetIPAddress", KD_Format("Type = [%d]", nType), nullptr,
        KD_NewerOnly("N_GetIPAddress", ERR_KD_OK, [nType, pAddress](CKDCtrl& ctrl) {
            if (pAddress == nullptr || !FitsByte(nType))
                return KD_ParameterError(ctrl);
            // The buffer is cleared first, so a failed exchange leaves all zeros and a short
            // answer leaves the tail zero. For example, a 1-byte DHCP answer leaves bytes 1 to 3
            // at 0.
            std::memset(pAddress, 0, ORVPW_IP_ADDRESS_SIZE);
            Answer answer;
            int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetAddress, 13 * kSeconds, nType);
            if (status != 0) return status;
            // An empty answer is a frame error; an answer longer than ORVPW_IP_ADDRESS_SIZE is cut
            // to that size.
            if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
            // The caller's buffer holds one address: never more than that is copied.
            std::memcpy(pAddress, answer.data,
                        static_cast<size_t>(std::min(answer.length, ORVPW_IP_ADDRESS_SIZE)));
            if (nType == kDhcpType)
                KD_Log2("Get DHCP = %02X (%d)", pAddress[0], answer.length);
            else
                KD_Log2("Get Address = %02X %02X %02X %02X (%d)", pAddress[0], pAddress[1],
                        pAddress[2], pAddress[3], answer.length);
            return ERR_KD_OK;
        }));
}

ORVPW_API int ConfigureRewriteMode(int nType, int nValue, int* pResult) {
    return KD_FullFrame(
        "ConfigureRewriteMode", KD_Format("nType = [%d] nValue = [%d]", nType, nValue), nullptr,
        [nType, nValue, pResult](CKDCtrl& ctrl) {
            if (pResult == nullptr) return KD_ParameterError(ctrl);
            *pResult = 0;
            // Types 1 and 2 write a setting: nValue 1 sends the on byte and any other value sends
            // 0. Every other type reads both settings back.
            if (nType == 1 || nType == 2)
                return ctrl.KD_Exchange({.id = KD_Cmd::RewriteMode, .timeoutUs = 3 * kSeconds, .p1 = nType,
                                         .p2 = nValue == 1 ? kRewriteOn : 0});
            Answer answer;
            int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::RewriteMode, 3 * kSeconds, 0, 0);
            if (status != 0) return status;
            if (answer.length < 2) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
            *pResult = (answer[0] == kRewriteOn ? 1 : 0) | (answer[1] == kRewriteOn ? 2 : 0);
            return ERR_KD_OK;
        });
}

ORVPW_API int N_PrintSpeed(int nType) {
    return KD_FullFrame("N_PrintSpeed", KD_Format("Type = [%d]", nType), "KDN_PrintSpeed",
                        [nType](CKDCtrl& ctrl) {
                            // No command goes to the printer here. The mode is stored as given,
                            // the flag is true only for type 2, and the controller's last status
                            // is returned unchanged.
                            KD_PrintSettings& state = KD_Print().m_PrintSettings;
                            state.printSpeedMode = nType;
                            state.printSpeedFlag = nType == 2;
                            KD_Log2("m_drift = (%d)", nType);
                            return ctrl.LastStatus();
                        });
}

}  // extern "C"
