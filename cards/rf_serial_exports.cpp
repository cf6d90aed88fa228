// Exports of the printer's other contactless readers: the UHF reader's RCP frames (RF_RCP_)
// and the serial MIFARE/FeliCa reader (RF_DUALi_SERIAL_ / RF_DUALI_SERIAL_).
#include <cstring>
#include <string>

#include "core/printer_services.h"
#include "api/crypto/block_cipher.h"
#include "cards/rf_reader.h"
#include "cards/rf_serial_readers.h"
#include "core/caller_buffer.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "diag/log.h"

using orvpw::core::FitsByte;

namespace {

// Capacity handed to KD_CopyAnswer for the caller's answer buffer in every RCP and serial export
// below.
constexpr int kAnswerSize = ORVPW_RF_RESPONSE_SIZE;
// Capacity of each of the three text buffers RF_RCP_ErrorMessage fills.
constexpr int kTextSize = ORVPW_RF_RCP_TEXT_SIZE;

// One RCP exchange for an export. A reader error answer fails (81) and is still handed to
// the caller, whole, for RF_RCP_ErrorMessage.
int RcpExport(CKDCtrl& ctrl, const ChipBytes& frame, bool direct, unsigned char* answerOut, int* answerLength) {
    ChipBytes answer;
    const int status = KD_RF_RCP_Exchange(ctrl, frame, direct, &answer);
    // Only a clean exchange or the reader's error answer go on to the copy; any other failure
    // returns its status with the caller's buffers untouched.
    if (status != 0 && status != ERR_KD_RF_OPERATING) return status;
    const int copied = KD_CopyAnswer(ctrl, answer, answerOut, kAnswerSize, answerLength);
    // A failed copy wins. Otherwise the exchange status, 0 or ERR_KD_RF_OPERATING, is recorded as
    // the last status and returned, so an error answer reaches the caller's buffer together with a
    // failing status.
    return copied != 0 ? copied : ctrl.SetStatus(status);
}

// Validates an export's code and payload, wraps them in an RCP frame and runs RcpExport. A null
// payload is accepted only with length 0, which still gives a frame closed by the end mark and
// CRC.
int RcpRequest(CKDCtrl& ctrl, int code, const unsigned char* payload, int length, unsigned char* answerOut,
               int* answerLength) {
    if (!FitsByte(code) || length < 0 || length > orvpw::cards::rcp_frame::kMaxPayload || (length > 0 && payload == nullptr) ||
        answerOut == nullptr || answerLength == nullptr)
        return KD_ParameterError(ctrl);
    ChipBytes frame;
    // The cast cannot truncate, because FitsByte accepted code above.
    orvpw::cards::rcp_frame::MakeFrame(static_cast<uint8_t>(code), payload, length, &frame);
    // false marks a frame built here; RF_RCP_SendRead_Direct passes the caller's finished frame
    // with true.
    return RcpExport(ctrl, frame, false, answerOut, answerLength);
}

// A serial-reader export: the frame's exchange and the answer frame to the caller. The exit
// line names KD_RF_PowerOff, as the reader's other exports do.
int SerialExport(const char* name, const std::string& arguments,
                 const std::function<int(CKDCtrl&, ChipBytes*)>& buildFrame, int* answerLength,
                 unsigned char* answerOut, bool secret = false) {
    // The lambda captures by value, so it holds its own copy of buildFrame and the caller's
    // pointers. The output pointers are checked before the builder runs, so a missing buffer fails
    // before any frame is built.
    return KD_FullFrame(name, arguments, "KD_RF_PowerOff", [=](CKDCtrl& ctrl) {
        if (answerLength == nullptr || answerOut == nullptr) return KD_ParameterError(ctrl);
        ChipBytes frame;
        // A builder returns a parameter error for bad arguments, and that status ends the export
        // before anything is sent.
        int status = buildFrame(ctrl, &frame);
        if (status != 0) return status;
        ChipBytes answer;
        // secret is true only for the key authentication export below.
        status = KD_RF_SerialExchange(ctrl, frame, &answer, secret);
        // The frame is wiped before the status is checked, so the key bytes of an authentication
        // frame are cleared whether or not the exchange succeeded.
        orvpw::api::crypto::Wipe(frame.data(), frame.size());
        if (status != 0) return status;
        return KD_CopyAnswer(ctrl, answer, answerOut, kAnswerSize, answerLength);
    });
}

// Always returns ERR_KD_OK, so builders can return its result directly. With no data, the frame
// carries only the command byte.
int Frame(ChipBytes* frame, uint8_t cmd, const uint8_t* data = nullptr, int length = 0) {
    orvpw::cards::serial_frame::MakeFrame(cmd, data, length, frame);
    return ERR_KD_OK;
}

}  // namespace

extern "C" {

// Not supported: only the length is logged, nCode and pPCPS are ignored, and -1 is returned with
// the reason left in the last status.
ORVPW_API int RF_RCP_Send(int nCode, const unsigned char* pPCPS, int pnPCPSLen) {
    (void)nCode;
    (void)pPCPS;
    KD_Log1("[S]RF_RCP_Send - pnPCPSLen = [%d]", pnPCPSLen);
    KDCtrl().SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
    return -1;
}

// Not supported, as with RF_RCP_Send, but nothing is logged.
ORVPW_API int RF_RCP_Read(unsigned char* pAnswer, int* pAnswerLen) {
    (void)pAnswer;
    (void)pAnswerLen;
    KDCtrl().SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
    return -1;
}

// Sends Code with Type as a one-byte payload; for example, Type 2 gives the payload {0x02}.
// RcpRequest handles Code, the buffers and the exchange.
ORVPW_API int RF_RCP_ReaderCheck(int Code, int Type, unsigned char* pAnswer, int* pAnswerLen) {
    return KD_FullFrame("RF_RCP_ReaderCheck", KD_Format("Code = [%d], Type = [%d]", Code, Type),
                        "KD_RF_RCP_ReaderCheck", [=](CKDCtrl& ctrl) {
                            if (!FitsByte(Type)) return KD_ParameterError(ctrl);
                            const unsigned char type = static_cast<unsigned char>(Type);
                            // A local is enough here because MakeFrame copies the byte into the
                            // frame before RcpRequest returns.
                            return RcpRequest(ctrl, Code, &type, 1, pAnswer, pAnswerLen);
                        });
}

ORVPW_API int RF_RCP_SendRead(int nCode, const unsigned char* pPCPS, int pnPCPSLen, unsigned char* pAnswer,
                              int* pAnswerLen) {
    return KD_FullFrame("RF_RCP_SendRead", KD_Format("nCode = [%d], pnPCPSLen = [%d]", nCode, pnPCPSLen),
                        "KD_RF_RCP_SendRead", [=](CKDCtrl& ctrl) {
                            // All argument checks are in RcpRequest, including the rule that a
                            // null pPCPS is allowed only with length 0.
                            return RcpRequest(ctrl, nCode, pPCPS, pnPCPSLen, pAnswer, pAnswerLen);
                        });
}

ORVPW_API int RF_RCP_SendRead_Direct(const unsigned char* pFrame, int pnPCPSLen, unsigned char* pAnswer,
                                     int* pAnswerLen) {
    return KD_FullFrame("RF_RCP_SendRead_Direct", KD_Format("pnPCPSLen = [%d]", pnPCPSLen),
                        "KD_RF_RCP_SendRead_Direct", [=](CKDCtrl& ctrl) {
                            // A zero or negative length gives ERR_KD_COMMAND_ERROR rather than a
                            // parameter error, and the log line names KD_RF_SendRecvCommand.
                            if (pnPCPSLen <= 0) {
                                KD_Log2("KD_RF_SendRecvCommand - command length error");
                                return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
                            }
                            // Byte 2 is the code the answer should carry.
                            if (pFrame == nullptr || pnPCPSLen < 3 || pnPCPSLen > orvpw::cards::rcp_frame::kMaxPayload ||
                                pAnswer == nullptr || pAnswerLen == nullptr)
                                return KD_ParameterError(ctrl);
                            // The caller's bytes are copied as they stand; unlike RcpRequest, no
                            // header or CRC is added here.
                            const ChipBytes frame(pFrame, pFrame + pnPCPSLen);
                            return RcpExport(ctrl, frame, true, pAnswer, pAnswerLen);
                        });
}

ORVPW_API int RF_RCP_ErrorMessage(const unsigned char* pError, int PCPlen, char* pErrorText, char* pCommandText,
                                  char* pDetailText) {
    return KD_SettingFrame("RF_RCP_ErrorMessage", KD_Format("PCPlen = [%d]", PCPlen), "KD_RF_RCP_ErrorMessage",
                           [=](CKDCtrl& ctrl) {
                               if (pErrorText == nullptr || pCommandText == nullptr || pDetailText == nullptr)
                                   return KD_ParameterError(ctrl);
                               // All three outputs are emptied first, so a null or too-short error
                               // answer still leaves three empty strings alongside
                               // ERR_KD_RESPONSE_FRAME.
                               pErrorText[0] = pCommandText[0] = pDetailText[0] = '\0';
                               // The codes are bytes 5 to 7 of the error answer.
                               if (pError == nullptr || PCPlen < orvpw::cards::rcp_frame::kErrorAnswerSize)
                                   return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
                               // Pairs each code byte with its text and its destination. A code
                               // missing from the tables gets the lookup's fallback text instead
                               // of failing the call.
                               const struct {
                                   int code;
                                   const char* text;
                                   char* out;
                               } parts[] = {{pError[5], orvpw::cards::rcp_frame::ErrorText(pError[5]), pErrorText},
                                            {pError[6], orvpw::cards::rcp_frame::CommandText(pError[6]), pCommandText},
                                            {pError[7], orvpw::cards::rcp_frame::DetailText(pError[7]), pDetailText}};
                               for (const auto& part : parts) {
                                   // Each copy is bounded by kTextSize, and the code is logged in
                                   // hex beside its text.
                                   KD_CopyText(part.out, kTextSize, part.text);
                                   KD_Log2("%02X : %s", part.code, part.text);
                               }
                               return ctrl.SetStatus(ERR_KD_OK);
                           });
}

// Takes no arguments, because MakeFelicaPolling builds a fixed frame.
ORVPW_API int RF_DUALI_SERIAL_Polling_Felica(int* pAnswerLen, unsigned char* pAnswer) {
    return SerialExport("RF_DUALI_SERIAL_Polling_Felica", "", [](CKDCtrl&, ChipBytes* frame) {
        orvpw::cards::serial_frame::MakeFelicaPolling(frame);
        return ERR_KD_OK;
    }, pAnswerLen, pAnswer);
}

// nMode 'R' reads the block and 'S' writes it. The log shows nMode as a character only when it is
// printable, and '?' otherwise. nUnused is ignored.
ORVPW_API int RF_DUALI_SERIAL_RF_Read_Write_Felica(int nMode, const unsigned char* pIdm, int nBlock, int nUnused,
                                                   const unsigned char* pData, int* pAnswerLen,
                                                   unsigned char* pAnswer) {
    (void)nUnused;
    return SerialExport(
        "RF_DUALI_SERIAL_RF_Read_Write_Felica",
        KD_Format("nMode = [%c], nBlock = [%d]", nMode > 0x20 && nMode < 0x7F ? nMode : '?', nBlock),
        [=](CKDCtrl& ctrl, ChipBytes* frame) {
            const bool write = nMode == 'S';
            // pData is required only for a write; pIdm and a block number that passes FitsByte are
            // always required.
            if ((nMode != 'R' && !write) || pIdm == nullptr || !FitsByte(nBlock) || (write && pData == nullptr))
                return KD_ParameterError(ctrl);
            if (write)
                orvpw::cards::serial_frame::MakeFelicaWrite(pIdm, static_cast<uint8_t>(nBlock), pData, frame);
            else
                orvpw::cards::serial_frame::MakeFelicaRead(pIdm, static_cast<uint8_t>(nBlock), frame);
            return ERR_KD_OK;
        },
        pAnswerLen, pAnswer);
}

// Command-only frame: no data follows the command byte.
ORVPW_API int RF_DUALi_SERIAL_Mifare_idle_Req(int* pAnswerLen, unsigned char* pAnswer) {
    return SerialExport("RF_DUALi_SERIAL_Mifare_idle_Req", "", [](CKDCtrl&, ChipBytes* frame) {
        return Frame(frame, orvpw::cards::serial_frame::kIdleRequest);
    }, pAnswerLen, pAnswer);
}

// A command-only frame, like the idle request.
ORVPW_API int RF_DUALi_SERIAL_Mifare_Anti_Sel_Level(int* pAnswerLen, unsigned char* pAnswer) {
    return SerialExport("RF_DUALi_SERIAL_Mifare_Anti_Sel_Level", "", [](CKDCtrl&, ChipBytes* frame) {
        return Frame(frame, orvpw::cards::serial_frame::kAntiSelect);
    }, pAnswerLen, pAnswer);
}

// The 8-byte body is the key select, the 6 key bytes and the block number; for example, block 4
// ends the body with 0x04. The final true marks the exchange secret.
ORVPW_API int RF_DUALi_SERIAL_Mifare_AuthKey(int nKeySelect, const unsigned char* pKey, int nBlock, int* pAnswerLen,
                                             unsigned char* pAnswer) {
    return SerialExport(
        "RF_DUALi_SERIAL_Mifare_AuthKey", KD_Format("nKeySelect = [%d], nBlock = [%d]", nKeySelect, nBlock),
        [=](CKDCtrl& ctrl, ChipBytes* frame) {
            if ((nKeySelect != orvpw::cards::serial_frame::kKeyA && nKeySelect != orvpw::cards::serial_frame::kKeyB) || pKey == nullptr ||
                !FitsByte(nBlock))
                return KD_ParameterError(ctrl);
            // Brace initialisation zeroes bytes 1 to 7 before the key and the block number are
            // written over them.
            uint8_t data[8] = {static_cast<uint8_t>(nKeySelect)};
            std::memcpy(data + 1, pKey, 6);
            data[7] = static_cast<uint8_t>(nBlock);
            // Frame's status is ignored because it is always ERR_KD_OK. The stack copy of the key
            // is wiped as soon as it has been framed.
            Frame(frame, orvpw::cards::serial_frame::kAuthenticate, data, sizeof data);
            orvpw::api::crypto::Wipe(data, sizeof data);
            return ERR_KD_OK;
        },
        pAnswerLen, pAnswer, true);
}

// pData must hold kBlockSize bytes. The body is the block number followed by those bytes, and
// nUnused is ignored.
ORVPW_API int RF_DUALi_SERIAL_Mifare_Write(int nBlock, const unsigned char* pData, int nUnused, int* pAnswerLen,
                                           unsigned char* pAnswer) {
    (void)nUnused;
    return SerialExport("RF_DUALi_SERIAL_Mifare_Write", KD_Format("nBlock = [%d]", nBlock),
                        [=](CKDCtrl& ctrl, ChipBytes* frame) {
                            if (!FitsByte(nBlock) || pData == nullptr) return KD_ParameterError(ctrl);
                            uint8_t data[1 + orvpw::cards::serial_frame::kBlockSize] = {static_cast<uint8_t>(nBlock)};
                            std::memcpy(data + 1, pData, orvpw::cards::serial_frame::kBlockSize);
                            Frame(frame, orvpw::cards::serial_frame::kWrite, data, sizeof data);
                            // The stack copy of the block data is wiped, as the key is in the
                            // authentication export.
                            orvpw::api::crypto::Wipe(data, sizeof data);
                            return ERR_KD_OK;
                        },
                        pAnswerLen, pAnswer);
}

// The body is the single block-number byte.
ORVPW_API int RF_DUALi_SERIAL_Mifare_Read(int nBlock, int* pAnswerLen, unsigned char* pAnswer) {
    return SerialExport("RF_DUALi_SERIAL_Mifare_Read", KD_Format("nBlock = [%d]", nBlock),
                        [=](CKDCtrl& ctrl, ChipBytes* frame) {
                            if (!FitsByte(nBlock)) return KD_ParameterError(ctrl);
                            const uint8_t block = static_cast<uint8_t>(nBlock);
                            return Frame(frame, orvpw::cards::serial_frame::kRead, &block, 1);
                        },
                        pAnswerLen, pAnswer);
}

}  // extern "C"
