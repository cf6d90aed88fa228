// Production data stored in the printer: manufacturer and description texts, the product
// serial number and the MAC address of the network interface.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "core/printer_services.h"
#include "diag/log.h"

using orvpw::core::Answer;
using orvpw::core::kSeconds;

namespace {

// Firmware versions are compared as whole numbers, 1.34 being 134. The MAC address commands need
// at least kFirstMacFirmware. On the older command set, the serial number write needs
// kFirstOlderSerialFirmware unless IsSerialCapableKit accepts the printer.
constexpr int kFirstMacFirmware = 120;
constexpr int kFirstOlderSerialFirmware = 135;
constexpr int kKitFirmware = 134;
constexpr const char* kFirstKitVersion = "20120612134";
// One byte of every ORVPW_PRODUCTION_TEXT_SIZE buffer is kept for the terminator, so texts read
// are cut to this length and texts to write may be at most this long.
constexpr int kMaxText = ORVPW_PRODUCTION_TEXT_SIZE - 1;

// Reads one text into a caller buffer of ORVPW_PRODUCTION_TEXT_SIZE bytes, terminated.
int ReadText(CKDCtrl& ctrl, KD_Cmd id, char* out) {
    // The buffer is emptied before the exchange so that a failed read leaves an empty, terminated
    // text rather than the caller's old contents.
    out[0] = '\0';
    Answer answer;
    int status = orvpw::core::ExchangeForData(ctrl, &answer, id, 3 * kSeconds);
    if (status != 0) return status;
    // A longer answer is cut: with kMaxText + 4 bytes received, only kMaxText are copied and the
    // terminator lands in the buffer's last byte.
    const int length = std::min(answer.length, kMaxText);
    std::memcpy(out, answer.data, static_cast<size_t>(length));
    out[length] = '\0';
    return ERR_KD_OK;
}

int WriteText(CKDCtrl& ctrl, KD_Cmd id, const char* text, int timeoutUs) {
    // Only the strlen characters are sent, without the terminator; SetProduction and
    // SetProductSerialNo check the length with TextFits before calling.
    return ctrl.KD_Exchange({.id = id, .timeoutUs = timeoutUs, .data = reinterpret_cast<const uint8_t*>(text),
                             .length = static_cast<int>(std::strlen(text))});
}

// A null text counts as fitting because null means that field is not written; a text of exactly
// kMaxText characters fits, one more does not.
bool TextFits(const char* text) { return text == nullptr || std::strlen(text) <= size_t(kMaxText); }

// Compares two texts ignoring the case of ASCII letters: below 0, 0 or above 0.
int CompareIgnoringCase(const std::string& a, const std::string& b) {
    // Characters are compared up to the shorter length, and only when all of those match does the
    // length decide: "ab" and "AB" give 0, "abc" against "ab" gives 1.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x - y;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// An older printer that takes the serial number below 1.35: a kit firmware 1.34 from
// 2012-06-12 on (its version text is a date followed by the number).
bool IsSerialCapableKit(CKDCtrl& ctrl) {
    // The version text is compared character by character against kFirstKitVersion, so for texts
    // of the same layout a later one compares greater: "20120701134" first differs at its sixth
    // character, '7' above '6', and counts as a capable kit.
    if (ctrl.m_bFwVersion != kKitFirmware ||
        CompareIgnoringCase(ctrl.m_FwVersionText, kFirstKitVersion) < 0)
        return false;
    KD_Log1("   KIT FW - %s (Support SN, SG)", ctrl.m_FwVersionText.c_str());
    return true;
}

// The older set has no manufacturer or description command: nothing can be written.
int OlderTextRefusal(CKDCtrl& ctrl) {
    // The result is the command error in every case; below kFirstOlderSerialFirmware the kit check
    // only adds its log line when the printer is such a kit.
    if (ctrl.m_bFwVersion < kFirstOlderSerialFirmware) IsSerialCapableKit(ctrl);
    return ERR_KD_COMMAND_ERROR;
}

int WriteSerialNumber(CKDCtrl& ctrl, const char* serial) {
    // The newer command set writes with a 3 second time-out and no firmware check. The older one
    // needs kFirstOlderSerialFirmware or a serial-capable kit and gets 6 seconds.
    if (ctrl.m_NewKDCL) return WriteText(ctrl, KD_Cmd::WriteSerialNumber, serial, 3 * kSeconds);
    if (ctrl.m_bFwVersion < kFirstOlderSerialFirmware && !IsSerialCapableKit(ctrl))
        return ERR_KD_COMMAND_ERROR;
    return WriteText(ctrl, KD_Cmd::WriteSerialNumber, serial, 6 * kSeconds);
}

// Runs the steps of a multi-part export: each one given runs; the first failure is the result.
class StepResults {
public:
    // Only the first non-zero status is kept: Add(0), Add(5), Add(7) leave Result() at 5, and a
    // later step that succeeds does not clear it.
    void Add(int status) {
        if (first_ == ERR_KD_OK) first_ = status;
    }
    int Result() const { return first_; }

private:
    int first_ = ERR_KD_OK;
};

// printf's %s with a null pointer is undefined in standard C, so absent texts are shown as
// "(null)" in the log line.
std::string Shown(const char* text) { return text ? text : "(null)"; }

}  // namespace

extern "C" {

ORVPW_API int GetProduction(char* pManufacturer, char* pDescription, char* pSerialNumber) {
    return KD_FullFrame("GetProduction", "", nullptr,
                        [pManufacturer, pDescription, pSerialNumber](CKDCtrl& ctrl) {
        // At least one buffer must be given. Each given buffer is emptied before any exchange, so
        // all of them are terminated whichever read fails.
        if (!pManufacturer && !pDescription && !pSerialNumber) return ERR_KD_PARAMETER_ERROR;
        for (char* buffer : {pManufacturer, pDescription, pSerialNumber})
            if (buffer) buffer[0] = '\0';
        // Every given text is read even after an earlier read failed; the result is the first
        // failure, and each log line shows the text as read, empty on failure.
        StepResults steps;
        if (pManufacturer) {
            steps.Add(ReadText(ctrl, KD_Cmd::GetManufacturer, pManufacturer));
            KD_Log2("Get Manufacturer = [%s]", pManufacturer);
        }
        if (pDescription) {
            steps.Add(ReadText(ctrl, KD_Cmd::GetDescription, pDescription));
            KD_Log2("Get Description  = [%s]", pDescription);
        }
        if (pSerialNumber) {
            steps.Add(ReadText(ctrl, KD_Cmd::GetProductSerial, pSerialNumber));
            KD_Log2("Get SerialNumber = [%s]", pSerialNumber);
        }
        return steps.Result();
    });
}

ORVPW_API int SetProduction(const char* pManufacturer, const char* pDescription,
                            const char* pSerialNumber) {
    return KD_FullFrame(
        "SetProduction",
        KD_Format("MFG = [%s], DES = [%s], S/N = [%s]", Shown(pManufacturer).c_str(),
                  Shown(pDescription).c_str(), Shown(pSerialNumber).c_str()),
        nullptr, [pManufacturer, pDescription, pSerialNumber](CKDCtrl& ctrl) {
            // All lengths are checked before any write, so one text that is too long fails the
            // whole call with nothing written.
            if (!pManufacturer && !pDescription && !pSerialNumber) return ERR_KD_PARAMETER_ERROR;
            if (!TextFits(pManufacturer) || !TextFits(pDescription) || !TextFits(pSerialNumber))
                return ERR_KD_PARAMETER_ERROR;
            // On the older command set, the manufacturer and description steps fail with the
            // command error, but a given serial number is still written; the result is the first
            // failure.
            const bool newer = ctrl.m_NewKDCL != 0;
            StepResults steps;
            if (pManufacturer) {
                KD_Log2("Set Manufacturer = [%s]", pManufacturer);
                steps.Add(newer ? WriteText(ctrl, KD_Cmd::SetManufacturer, pManufacturer, 3 * kSeconds)
                                : OlderTextRefusal(ctrl));
            }
            if (pDescription) {
                KD_Log2("Set Description  = [%s]", pDescription);
                steps.Add(newer ? WriteText(ctrl, KD_Cmd::SetDescription, pDescription, 3 * kSeconds)
                                : OlderTextRefusal(ctrl));
            }
            if (pSerialNumber) {
                KD_Log2("Set SerialNumber = [%s]", pSerialNumber);
                steps.Add(WriteSerialNumber(ctrl, pSerialNumber));
            }
            return steps.Result();
        });
}

ORVPW_API int GetProductSerialNo(char* pSerialNumber) {
    return KD_FullFrame("GetProductSerialNo", "", nullptr, [pSerialNumber](CKDCtrl& ctrl) {
        if (pSerialNumber == nullptr) return ERR_KD_PARAMETER_ERROR;
        pSerialNumber[0] = '\0';
        // Only the newer command set has this read. On the older one the buffer stays empty, the
        // command error is returned and the empty text is still logged.
        const int status =
            ctrl.m_NewKDCL ? ReadText(ctrl, KD_Cmd::GetProductSerial, pSerialNumber) : ERR_KD_COMMAND_ERROR;
        KD_Log2("Get SerialNumber = [%s]", pSerialNumber);
        return status;
    });
}

ORVPW_API int SetProductSerialNo(const char* pSerialNumber) {
    return KD_FullFrame("SetProductSerialNo", "", nullptr, [pSerialNumber](CKDCtrl& ctrl) {
        // Null and over-long texts are refused before the command set is looked at, so such input
        // gives the parameter error on any printer.
        if (pSerialNumber == nullptr || !TextFits(pSerialNumber)) return ERR_KD_PARAMETER_ERROR;
        KD_Log2("Set SerialNumber = [%s]", pSerialNumber);
        if (!ctrl.m_NewKDCL) return ERR_KD_COMMAND_ERROR;
        // This sends the SetProductSerial command, not the WriteSerialNumber one that
        // SetProduction uses.
        return WriteText(ctrl, KD_Cmd::SetProductSerial, pSerialNumber, 3 * kSeconds);
    });
}

ORVPW_API int GetMACAddress(unsigned char* pAddress) {
    return KD_FullFrame("GetMACAddress", "", nullptr, [pAddress](CKDCtrl& ctrl) {
        if (pAddress == nullptr) return ERR_KD_PARAMETER_ERROR;
        // The whole buffer is zeroed first, so bytes that the answer does not cover stay 0, also
        // when the firmware is refused.
        std::memset(pAddress, 0, ORVPW_MAC_ADDRESS_SIZE);
        if (ctrl.m_bFwVersion < kFirstMacFirmware) return orvpw::core::FirmwareRefusal(ctrl);
        Answer answer;
        int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::GetMacAddress, 3 * kSeconds);
        if (status != 0) return status;
        // A longer answer is cut to ORVPW_MAC_ADDRESS_SIZE bytes; a shorter one is copied as far
        // as it goes, so 4 answer bytes leave the rest zero.
        std::memcpy(pAddress, answer.data,
                    static_cast<size_t>(std::min(answer.length, ORVPW_MAC_ADDRESS_SIZE)));
        KD_Log2("Get MAC Address = %02X %02X %02X %02X %02X %02X (%d)", pAddress[0], pAddress[1],
                pAddress[2], pAddress[3], pAddress[4], pAddress[5], answer.length);
        // A short answer is reported as a bad response frame even though its bytes were copied; a
        // full or longer one succeeds.
        return answer.length < ORVPW_MAC_ADDRESS_SIZE ? ERR_KD_RESPONSE_FRAME : ERR_KD_OK;
    });
}
ORVPW_LUM_ALIAS(GetMACAddress);

ORVPW_API int SetMACAddress(const unsigned char* pAddress) {
    return KD_FullFrame("SetMACAddress", "pAddress =", nullptr, [pAddress](CKDCtrl& ctrl) {
        if (pAddress == nullptr) return ERR_KD_PARAMETER_ERROR;
        // The dump is logged before the firmware check, so it appears also for printers that
        // refuse.
        KD_LogDump(pAddress, ORVPW_MAC_ADDRESS_SIZE, DUMP_AP_DLL);
        if (ctrl.m_bFwVersion < kFirstMacFirmware) return orvpw::core::FirmwareRefusal(ctrl);
        // Exactly ORVPW_MAC_ADDRESS_SIZE bytes are read from pAddress and sent, with a 30 second
        // time-out.
        return ctrl.KD_Exchange({.id = KD_Cmd::SetMacAddress, .timeoutUs = 30 * kSeconds, .data = pAddress,
                                 .length = ORVPW_MAC_ADDRESS_SIZE});
    });
}

}  // extern "C"
