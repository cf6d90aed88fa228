// Modules attached to the printer: the laminator (newer printer commands, one per export)
// and the card dispenser (its own frames, relayed by the printer).
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "api/dispenser_protocol.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/printer_services.h"
#include "core/status_request.h"
#include "diag/log.h"

using orvpw::core::Answer;
using orvpw::core::FitsByte;
using orvpw::core::kSeconds;

namespace {

// ---- Laminator -------------------------------------------------------------------------

// The process of modes 0, 1 and 2.
constexpr KD_Cmd kLaminatorProcesses[] = {KD_Cmd::LaminatorProcess0, KD_Cmd::LaminatorProcess1,
                                          KD_Cmd::LaminatorProcess2};

// Time-out of the laminator commands that only set or read values: parameters in modes 1 and 2,
// parameter read in mode 0, and status.
constexpr int kLaminatorShortUs = 3 * kSeconds;
// Time-out of the commands that move the card or ribbon, and of the info read and the process
// modes.
constexpr int kLaminatorMotionUs = 40 * kSeconds;
// The motion time-out in whole seconds. It is added to the caller's warm-up wait before the sum
// becomes microseconds.
constexpr int kLaminatorMotionSeconds = 40;
// Mode 0 of LaminatorParameter zeroes at most this many bytes of pData before the read, or fewer
// when the capacity is smaller.
constexpr int kZeroedParameterBytes = 12;

// A laminator export: newer command set only; its exit line says "LastStatus".
template <typename Operation>
int LaminatorFrame(const char* name, const std::string& arguments, const char* notSupport,
                   Operation operation) {
    // Every laminator export goes through this frame. The operation name is null, so the exit line
    // uses the export's own name, labelled LastStatus.
    return KD_FullFrame(
        name, arguments, nullptr,
        [notSupport, operation](CKDCtrl& ctrl) {
            // A zero m_NewKDCL marks the older command set. The laminator commands exist only in
            // the newer one, so the operation never runs there and the "Not Support" text is
            // logged instead.
            if (!ctrl.m_NewKDCL) {
                KD_Log1("%s", notSupport);
                return ERR_KD_COMMAND_ERROR;
            }
            // The operation's status comes back unchanged, whether it is a parameter error or an
            // exchange status.
            return operation(ctrl);
        },
        {}, KD_StatusLabel::LastStatus);
}

// Exchange with the data-block flag and take an answer of at least `least` bytes.
int LaminatorRead(CKDCtrl& ctrl, Answer* answer, KD_Cmd id, int timeoutUs, int least, int p1 = 0,
                  int p2 = 0) {
    // ExchangeForData sends the command with p1 and p2 and fills `answer`. Any non-zero status is
    // passed through without looking at the answer.
    int status = orvpw::core::ExchangeForData(ctrl, answer, id, timeoutUs, p1, p2);
    if (status != 0) return status;
    // A `least` of 0 accepts any answer, even an empty one; the parameter read and the info read
    // rely on this. Otherwise a short answer is a frame error, so callers can index bytes
    // 0..least-1 without a bounds check.
    return answer->length < least ? ERR_KD_RESPONSE_FRAME : ERR_KD_OK;
}

// One result byte of the answer, in order, for each output; each is zeroed first and logged.
struct ByteResult {
    // The caller's output. It must not be null; it is zeroed before the exchange and then set from
    // one answer byte.
    int* out;
    // A printf format with one %d, logged with the stored value.
    const char* logFormat;
};

// Sends the byte parameters (each 0..255, else 21) and reads one answer byte per output.
int LaminatorByteResults(CKDCtrl& ctrl, KD_Cmd id, int timeoutUs, std::initializer_list<int> parameters,
                         std::initializer_list<ByteResult> results) {
    // Unused slots stay 0, so an export with one parameter sends p2 = 0.
    int p[2] = {0, 0};
    int count = 0;
    for (int parameter : parameters) {
        // The count check comes before the store, so a third parameter is refused instead of
        // writing past p. A value such as 256 or -1 is refused before anything is sent.
        if (!FitsByte(parameter) || count == 2) return ERR_KD_PARAMETER_ERROR;
        p[count++] = parameter;
    }
    // All outputs are checked before any is written, so a null output leaves the others as the
    // caller set them.
    for (const ByteResult& result : results)
        if (result.out == nullptr) return ERR_KD_PARAMETER_ERROR;
    // Zeroed first, so a failed exchange leaves every output at 0.
    for (const ByteResult& result : results) *result.out = 0;
    Answer answer;
    // The least answer length is the number of outputs. This keeps answer[index] inside the answer
    // for every output, for example two bytes for Initialize.
    int status = LaminatorRead(ctrl, &answer, id, timeoutUs, static_cast<int>(results.size()), p[0],
                               p[1]);
    if (status != 0) return status;
    int index = 0;
    for (const ByteResult& result : results) {
        *result.out = answer[index++];
        // Each value is logged right after it is stored, in answer order.
        KD_Log2(result.logFormat, *result.out);
    }
    return ERR_KD_OK;
}

// ---- Dispenser -------------------------------------------------------------------------

constexpr int kWaitSetUs = 3 * kSeconds;
// Time-out of the EjectToBox command of DP_CardEjectEx.
constexpr int kEjectToBoxUs = 30 * kSeconds;
// The printer's wait for the dispenser is clamped to 3..60 seconds.
constexpr int kShortestWaitSeconds = 3;
constexpr int kLongestWaitSeconds = 60;
// The answer type given to KD_PortWriteRead for every relayed dispenser frame.
constexpr int kAnswerType = 4;

// The transport the dispenser protocol runs on. The lambdas capture ctrl by reference, so a link
// is only used inside the export call that built it: it is passed straight into RunFramed or
// RunRaw.
orvpw::api::dispenser::Link PrinterLink(CKDCtrl& ctrl, int timeoutUs) {
    orvpw::api::dispenser::Link link;
    // The protocol code gets the command set from this flag, copied from m_NewKDCL.
    link.newer = ctrl.m_NewKDCL != 0;
    link.exchange = [&ctrl, timeoutUs](const orvpw::api::dispenser::Bytes& frame, orvpw::api::dispenser::Bytes* answer) {
        // One frame out and one answer back, waited for up to the time-out the link was built
        // with.
        int status = ctrl.KD_PortWriteRead(frame.data(), static_cast<int>(frame.size()),
                                           kAnswerType, timeoutUs, 1);
        if (status != 0) return status;
        Answer data;
        // TakeAnswer collects the printer's answer. Its bytes replace whatever `answer` held.
        status = orvpw::core::TakeAnswer(ctrl, &data);
        if (status != 0) return status;
        answer->assign(data.data, data.data + data.length);
        return ERR_KD_OK;
    };
    // Discarding input only sets m_PurgeNeeded on ctrl; nothing is read or thrown away at this
    // point.
    link.discardInput = [&ctrl] { ctrl.m_PurgeNeeded = 1; };
    return link;
}

// Tells the printer how long to wait for the dispenser (3..60 s); the newer set has no
// such command, which ends the dispenser export with status 20.
int SetDispenserWait(CKDCtrl& ctrl, long long seconds) {
    // Out-of-range values are pulled to the nearest bound. A 0 or negative wait becomes 3 and 120
    // becomes 60.
    const int clamped = static_cast<int>(
        std::clamp<long long>(seconds, kShortestWaitSeconds, kLongestWaitSeconds));
    // The clamped seconds travel as p1 of the wait command.
    return ctrl.KD_Exchange({.id = KD_Cmd::DispenserWait, .timeoutUs = kWaitSetUs, .p1 = clamped});
}

// One framed dispenser command into the 5-byte result record.
int DispenserCommand(CKDCtrl& ctrl, const orvpw::api::dispenser::Bytes& dispenserBytes, uint8_t command,
                     unsigned char* pResult) {
    // A null record is refused before any command goes out.
    if (pResult == nullptr) return ERR_KD_PARAMETER_ERROR;
    // The whole record is cleared first, so a failing command leaves zeros.
    std::memset(pResult, 0, orvpw::api::dispenser::kResultSize);
    // The command byte picks the time-out. The same value sets both the printer's wait and the
    // link's time-out.
    const int timeoutUs = orvpw::api::dispenser::CommandTimeoutUs(command);
    // Division truncates to whole seconds before the clamp. A 2.5-second time-out gives 2, which
    // then becomes 3.
    int status = SetDispenserWait(ctrl, timeoutUs / kSeconds);
    // If the wait cannot be set, the dispenser frame is never sent and that status ends the
    // export.
    if (status != 0) return status;
    // The dispenser bytes are wrapped for relay by the printer. RunFramed runs the exchange over
    // the link and fills the 5-byte record.
    return orvpw::api::dispenser::RunFramed(PrinterLink(ctrl, timeoutUs), orvpw::api::dispenser::RelayFrame(dispenserBytes),
                           pResult);
}

// A dispenser export: its lines read "[S] DP_name ..." and "[E] DP_name - OK, KD_DP_name ...".
int DispenserExport(const char* name, const std::string& arguments, const KD_Operation& operation) {
    // The leading space makes the log lines read "[S] DP_name".
    const std::string shown = std::string(" ") + name;
    const std::string operationName = std::string("KD_") + name;
    // The c_str pointers stay valid because `shown` and `operationName` live until KD_FullFrame
    // returns.
    return KD_FullFrame(shown.c_str(), arguments, operationName.c_str(), operation);
}

// A dispenser export of one framed command byte.
int DispenserFrame(const char* name, const std::string& arguments, uint8_t command,
                   unsigned char* pResult) {
    // The command byte and the result pointer are captured by value, because the lambda runs
    // inside the frame.
    return DispenserExport(name, arguments, [command, pResult](CKDCtrl& ctrl) {
        return DispenserCommand(ctrl, orvpw::api::dispenser::CommandBytes(command), command, pResult);
    });
}

// 19200 bps gives 51h and 38400 gives 52h. Any other value gives 50h, so no rate is ever refused.
uint8_t BaudRateCommand(int bps) {
    if (bps == 19200) return 0x51;
    if (bps == 38400) return 0x52;
    return 0x50;
}

}  // namespace

extern "C" {

// ---- Laminator -------------------------------------------------------------------------

ORVPW_API int LaminatorParameter(int nMode, unsigned char* pData, int* pSize) {
    // nMode 1 or 2 sends *pSize bytes of pData; nMode 0 reads the parameters back into pData. Any
    // other mode is a parameter error.
    return LaminatorFrame(
        "LaminatorParameter",
        KD_Format("nMode = [%d], pSize = [%d]", nMode, pSize ? *pSize : 0),
        "LaminatorParameter - Not Support", [nMode, pData, pSize](CKDCtrl& ctrl) {
            // The pointers are checked inside the frame, so the refusal is logged like any other
            // status.
            if (pData == nullptr || pSize == nullptr) return ERR_KD_PARAMETER_ERROR;
            if (nMode == 1 || nMode == 2) {
                // From 0 to ORVPW_ANSWER_SIZE bytes may be sent; an empty block is allowed.
                if (*pSize < 0 || *pSize > ORVPW_ANSWER_SIZE) return ERR_KD_PARAMETER_ERROR;
                const KD_Cmd id =
                    nMode == 1 ? KD_Cmd::LaminatorSetParameters : KD_Cmd::LaminatorWriteParameters;
                return ctrl.KD_Exchange(
                    {.id = id, .timeoutUs = kLaminatorShortUs, .data = pData, .length = *pSize});
            }
            if (nMode != 0) return ERR_KD_PARAMETER_ERROR;
            // A positive *pSize is the buffer's capacity, capped at ORVPW_ANSWER_SIZE; 0 or a
            // negative value means ORVPW_ANSWER_SIZE. For example, *pSize = 8 gives a capacity of
            // 8, and *pSize = 0 gives the full answer size.
            const int capacity = *pSize > 0 ? std::min(*pSize, ORVPW_ANSWER_SIZE) : ORVPW_ANSWER_SIZE;
            // With a capacity of 8, only 8 bytes are cleared. With the full size, 12 are cleared.
            std::memset(pData, 0, static_cast<size_t>(std::min(capacity, kZeroedParameterBytes)));
            *pSize = 0;
            Answer answer;
            // Any answer length is accepted, even an empty one.
            int status = LaminatorRead(ctrl, &answer, KD_Cmd::LaminatorReadParameters, kLaminatorShortUs, 0);
            if (status != 0) return status;
            *pSize = std::min(answer.length, capacity);
            std::memcpy(pData, answer.data, static_cast<size_t>(*pSize));
            KD_Log2("Read Parameter = %d bytes", *pSize);
            KD_LogDump(pData, *pSize, DUMP_DLL_AP);
            return ERR_KD_OK;
        });
}

ORVPW_API int LaminatorWorkingMode(int p1, int p2, int p3, int p4) {
    return LaminatorFrame(
        "LaminatorWorkingMode",
        KD_Format("p1 = [%d], p2 = [%d], p3 = [%d], p4 = [%d]", p1, p2, p3, p4),
        "LaminatorWorkingMode - Not Support", [p1, p2, p3, p4](CKDCtrl& ctrl) {
            if (!FitsByte(p1) || !FitsByte(p2) || !FitsByte(p3) || !FitsByte(p4))
                return ERR_KD_PARAMETER_ERROR;
            // Each of the four values must fit a byte and goes out as p1..p4.
            return ctrl.KD_Exchange({.id = KD_Cmd::LaminatorWorkingMode, .timeoutUs = kLaminatorMotionUs,
                                     .p1 = p1, .p2 = p2, .p3 = p3, .p4 = p4});
        });
}

ORVPW_API int LaminatorGetStatus(int* pPathSensor, int* pRibbonSensor, short* pValue) {
    return LaminatorFrame(
        "LaminatorGetStatus", " ", "LaminatorGetStatus - Not Support",
        [pPathSensor, pRibbonSensor, pValue](CKDCtrl& ctrl) {
            // All three pointers are needed before anything is written.
            if (!pPathSensor || !pRibbonSensor || !pValue) return ERR_KD_PARAMETER_ERROR;
            *pPathSensor = 0;
            *pRibbonSensor = 0;
            *pValue = 0;
            Answer answer;
            // Four bytes are required: path sensor, ribbon sensor, then the two bytes of the
            // value.
            int status = LaminatorRead(ctrl, &answer, KD_Cmd::LaminatorStatus, kLaminatorShortUs, 4);
            if (status != 0) return status;
            *pPathSensor = answer[0];
            *pRibbonSensor = answer[1];
            std::memcpy(pValue, answer.data + 2, sizeof(short));  // the host's byte order
            KD_Log2("Path   Sensor = [%d]", *pPathSensor);
            KD_Log2("Ribbon Sensor = [%d]", *pRibbonSensor);
            return ERR_KD_OK;
        });
}

ORVPW_API int LaminatorInitialize(int nCardMove, int nRibbonSync, int* pCardMoved,
                                  int* pRibbonSynced) {
    return LaminatorFrame(
        "LaminatorInitialize",
        KD_Format("nCardMove = [%d], nRibbonSync = [%d]", nCardMove, nRibbonSync),
        "LaminatorInitialize - Not Support",
        [nCardMove, nRibbonSync, pCardMoved, pRibbonSynced](CKDCtrl& ctrl) {
            // Two byte parameters out and two result bytes back, so the answer must hold at least
            // 2 bytes.
            return LaminatorByteResults(ctrl, KD_Cmd::LaminatorInitialize, kLaminatorMotionUs,
                                        {nCardMove, nRibbonSync},
                                        {{pCardMoved, "Card Moved  = [%d]"},
                                         {pRibbonSynced, "Ribbon Sync = [%d]"}});
        });
}

ORVPW_API int LaminatorWarmingUp(int nWaitingTime, int p2, int* pResult1, int* pResult2) {
    return LaminatorFrame(
        "LaminatorWarmingUp", KD_Format("nWaitingtime = [%d], p2 = [%d]", nWaitingTime, p2),
        "LaminatorWarmingUp - Not Support", [nWaitingTime, p2, pResult1, pResult2](CKDCtrl& ctrl) {
            // The wait travels as one byte (a longer one is refused with the other bytes); the
            // printer answers after it, so the time-out is the wait plus a motion's.
            const int timeoutUs = orvpw::core::SecondsToTimeoutUs(
                static_cast<long long>(nWaitingTime) + kLaminatorMotionSeconds);
            // The time-out is computed before the byte check. For example, a 20-second wait gives
            // SecondsToTimeoutUs(60).
            return LaminatorByteResults(ctrl, KD_Cmd::LaminatorWarmUp, timeoutUs, {nWaitingTime, p2},
                                        {{pResult1, "Result1 = [%d]"}, {pResult2, "Result2 = [%d]"}});
        });
}

ORVPW_API int LaminatorProceess(int nMode) {
    return LaminatorFrame("LaminatorProceess", KD_Format("nMode = [%d]", nMode),
                          "LaminatorProceess - Not Support", [nMode](CKDCtrl& ctrl) {
                              // The range check guards the index into kLaminatorProcesses.
                              if (nMode < 0 || nMode > 2) return ERR_KD_PARAMETER_ERROR;
                              return ctrl.KD_Exchange({.id = kLaminatorProcesses[nMode],
                                                       .timeoutUs = kLaminatorMotionUs});
                          });
}

ORVPW_API int LaminatorCardEject(int nCardMove, int* pCardMoved) {
    return LaminatorFrame("LaminatorCardEject", KD_Format("nCardMove = [%d]", nCardMove),
                          "LaminatorCardEject - Not Support", [nCardMove, pCardMoved](CKDCtrl& ctrl) {
                              // One parameter and one result byte, with the motion time-out.
                              return LaminatorByteResults(ctrl, KD_Cmd::LaminatorEject, kLaminatorMotionUs,
                                                          {nCardMove},
                                                          {{pCardMoved, "Card Moved = [%d]"}});
                          });
}

ORVPW_API int LaminatorRibbonSync(int nRibbonSync, int* pRibbonSynced) {
    return LaminatorFrame("LaminatorRibbonSync", KD_Format("nRibbonSync = [%d]", nRibbonSync),
                          "LaminatorRibbonSync - Not Support",
                          [nRibbonSync, pRibbonSynced](CKDCtrl& ctrl) {
                              // Same shape as the card eject: one parameter byte out, one result
                              // byte back.
                              return LaminatorByteResults(ctrl, KD_Cmd::LaminatorRibbonSync,
                                                          kLaminatorMotionUs, {nRibbonSync},
                                                          {{pRibbonSynced, "Ribbon Sync = [%d]"}});
                          });
}

ORVPW_API int LaminatorGetInfo(int nMode, unsigned char* pData, int* pSize) {
    return LaminatorFrame(
        "LaminatorGetInfo", KD_Format("nMode = [%d], pSize = [%d]", nMode, pSize ? *pSize : 0),
        "KD_LaminatorGetInfo - Not Support", [nMode, pData, pSize](CKDCtrl& ctrl) {
            // Here *pSize is not a capacity. The copy is bounded only by ORVPW_ANSWER_SIZE, so
            // pData must hold that many bytes.
            if (!pData || !pSize || !FitsByte(nMode)) return ERR_KD_PARAMETER_ERROR;
            *pSize = 0;
            Answer answer;
            // nMode travels as p1; no least length is required.
            int status = LaminatorRead(ctrl, &answer, KD_Cmd::LaminatorInformation, kLaminatorMotionUs, 0, nMode);
            if (status != 0) return status;
            *pSize = std::min(answer.length, ORVPW_ANSWER_SIZE);
            std::memcpy(pData, answer.data, static_cast<size_t>(*pSize));
            KD_Log2("pSize = [%d]", *pSize);
            return ERR_KD_OK;
        });
}

// ---- Dispenser -------------------------------------------------------------------------

ORVPW_API int DP_Enquiry(unsigned char* pResult) {
    return DispenserExport("DP_Enquiry", "", [pResult](CKDCtrl& ctrl) {
        // The enquiry uses its own bytes instead of CommandBytes, and kEnq selects its time-out.
        return DispenserCommand(ctrl, orvpw::api::dispenser::EnquiryBytes(), orvpw::api::dispenser::kEnq, pResult);
    });
}

ORVPW_API int DP_ErrorClear(unsigned char* pResult) {
    // A fixed command byte, which also selects the command's time-out.
    return DispenserFrame("DP_ErrorClear", "", 0x30, pResult);
}

ORVPW_API int DP_GetStatusRequest(unsigned char* pResult) {
    return DispenserFrame("DP_GetStatusRequest", "", 0x31, pResult);
}

ORVPW_API int DP_SetBaudRate(int nBPS, unsigned char* pResult) {
    // The rate is mapped to a command byte; an unknown rate is sent as 50h.
    return DispenserFrame("DP_SetBaudRate", KD_Format("nBPS = [%d]", nBPS), BaudRateCommand(nBPS),
                          pResult);
}

ORVPW_API int DP_GetFirmwareVersion(unsigned char* pResult) {
    return DispenserFrame("DP_GetFirmwareVersion", "", 0x60, pResult);
}

ORVPW_API int DP_Dispensing(int nStacker, int nOption, unsigned char* pResult) {
    return DispenserExport(
        "DP_Dispensing", KD_Format("nStacker = [%d], nStacker = [%d]", nStacker, nOption),
        [nStacker, nOption, pResult](CKDCtrl& ctrl) {
            // The stacker must fit the low four bits.
            if (nStacker < 0 || nStacker > 0x0F) return ERR_KD_PARAMETER_ERROR;
            // With an option, the base is 75h, else 70h. For example, stacker 2 with an option
            // gives 77h.
            const uint8_t command = static_cast<uint8_t>((nOption != 0 ? 0x75 : 0x70) + nStacker);
            return DispenserCommand(ctrl, orvpw::api::dispenser::CommandBytes(command), command, pResult);
        });
}

ORVPW_API int DP_MoveOption(int nOption, unsigned char* pResult) {
    return DispenserExport("DP_MoveOption", KD_Format("nOption = [%d]", nOption),
                           [nOption, pResult](CKDCtrl& ctrl) {
        // Accepts 128..383 and sends nOption - 128 as the command byte. For example, 193 sends
        // 41h.
        if (nOption < 128 || nOption > 128 + 0xFF) return ERR_KD_PARAMETER_ERROR;
        const uint8_t command = static_cast<uint8_t>(nOption - 128);
        return DispenserCommand(ctrl, orvpw::api::dispenser::CommandBytes(command), command, pResult);
    });
}

ORVPW_API int DP_DirectCommand(int nTimeOut, const unsigned char* pCommand, int nSize,
                               unsigned char* pAnswer, int* pAnswerLen) {
    return DispenserExport(
        "DP_DirectCommand", KD_Format("setTimeOut = %d, pCommand = (%d bytes)", nTimeOut, nSize),
        [nTimeOut, pCommand, nSize, pAnswer, pAnswerLen](CKDCtrl& ctrl) {
            // 1..ORVPW_DP_COMMAND_MAX command bytes are required, plus both answer pointers.
            if (!pCommand || !pAnswer || !pAnswerLen || nSize < 1 || nSize > ORVPW_DP_COMMAND_MAX)
                return ERR_KD_PARAMETER_ERROR;
            *pAnswerLen = 0;
            // The byte after STX is the command byte of a framed command.
            const int timeoutUs =
                nTimeOut > 0 ? orvpw::core::SecondsToTimeoutUs(static_cast<long long>(nTimeOut) + 1)
                             : (nSize >= 2 ? orvpw::api::dispenser::CommandTimeoutUs(pCommand[1])
                                           : orvpw::api::dispenser::CommandTimeoutUs(0));
            // The printer's wait uses the caller's nTimeOut, not the derived time-out. For
            // nTimeOut = 10, the link waits 11 s and the printer 10 s; 0 gives the printer 3 s.
            int status = SetDispenserWait(ctrl, nTimeOut);
            if (status != 0) return status;
            orvpw::api::dispenser::Bytes answer;
            // The caller's bytes are relayed as given, without building a frame from a command
            // byte. The raw answer comes back whole.
            status = orvpw::api::dispenser::RunRaw(PrinterLink(ctrl, timeoutUs),
                                  orvpw::api::dispenser::RelayFrame(orvpw::api::dispenser::Bytes(pCommand, pCommand + nSize)), &answer);
            if (status != 0) return status;
            *pAnswerLen = static_cast<int>(std::min<size_t>(answer.size(), ORVPW_ANSWER_SIZE));
            std::memcpy(pAnswer, answer.data(), static_cast<size_t>(*pAnswerLen));
            return ERR_KD_OK;
        });
}

ORVPW_API int DP_CardEjectEx(int nOption) {
    // This export is framed like an ordinary command, not as a dispenser export, and sets no
    // dispenser wait.
    return KD_FullFrame("DP_CardEjectEx", "", nullptr, [nOption](CKDCtrl& ctrl) {
        // The bound keeps '0' + nOption within a byte: 0..CFh. For example, nOption 2 sends '2'.
        if (nOption < 0 || nOption > 0xFF - '0') return ERR_KD_PARAMETER_ERROR;
        return ctrl.KD_Exchange({.id = KD_Cmd::EjectToBox, .timeoutUs = kEjectToBoxUs, .p1 = '0' + nOption});
    });
}

}  // extern "C"
