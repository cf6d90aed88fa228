/*
 * Sends contactless-reader frames through KD_RF_SendRecvCommand, each device with its own timeout,
 * and checks the answers. The frames are built by the rcp_frame, serial_frame and rf_frame
 * helpers. Serial-reader calls are layered: each card operation packs its parameter bytes for
 * KD_RF_SerialCommand, which builds the frame and calls KD_RF_SerialExchange to send it and check
 * that the answer is a whole frame, then parses that answer again for the reader's status byte and
 * data. The RCP exchange records its expected answer code and direct flag in the single state
 * object returned by KD_RF_Rcp before it sends.
 */
#include "cards/rf_serial_readers.h"

#include <cstring>

#include "api/crypto/block_cipher.h"
#include "cards/rf_frames.h"
#include "cards/rf_reader.h"
#include "core/controller.h"
#include "core/export_frame.h"
#include "core/status_codes.h"
#include "diag/log.h"

namespace {

// Timeouts are in microseconds, as KD_RF_SendRecvCommand takes them: 35 s for the UHF reader, 4 s
// for the other two paths.
constexpr int kRcpTimeoutUs = 35000000;
constexpr int kSerialTimeoutUs = 4000000;
constexpr int k15693TimeoutUs = 4000000;
// Module packet command code handed to MakeModulePacket for every ISO/IEC 15693 request.
constexpr uint8_t kCmd15693Command = 0x84;

// A secret frame is logged by its size only, so key bytes never reach the dump.
void DumpFrame(const ChipBytes& frame, bool secret) {
    if (secret)
        KD_LogDumpSecret(static_cast<int>(frame.size()), DUMP_RF_CMD);
    else
        KD_LogDump(frame.data(), static_cast<int>(frame.size()), DUMP_RF_CMD);
}

}  // namespace

// A function-local static: every caller shares one state, created on the first call.
KD_RcpState& KD_RF_Rcp() {
    static KD_RcpState state;
    return state;
}

int KD_RF_RCP_Exchange(CKDCtrl& ctrl, const ChipBytes& frame, bool direct, ChipBytes* answer) {
    answer->clear();
    KD_RcpState& rcp = KD_RF_Rcp();
    // The code sits at byte 2 of a request (preamble, message type, code), so a request BB 00 22
    // ... expects answer code 22h; a frame shorter than three bytes expects 0.
    rcp.expectedCode = frame.size() > 2 ? frame[2] : 0;
    rcp.direct = direct;
    DumpFrame(frame, false);
    ChipBytes raw;
    int status = KD_RF_SendRecvCommand(ctrl, kRfUhfDevice, frame, kRcpTimeoutUs, &raw);
    KD_Log2("m_RCP_Direct %d", direct ? 1 : 0);
    // Cleared right after the send whatever its status, so the flag is set only while that send
    // runs.
    rcp.direct = false;
    if (status != 0) {
        KD_Log2("KD_PortWriteRead_RCP - Fail");
        return status;
    }
    // Direct mode hands back the raw bytes with no frame check and reports success.
    if (direct) {
        answer->swap(raw);
        return ctrl.SetStatus(ERR_KD_OK);
    }
    orvpw::cards::rcp_frame::Answer frames;
    status = orvpw::cards::rcp_frame::ReadAnswer(raw.data(), static_cast<int>(raw.size()), rcp.expectedCode, &frames);
    // Status 81 means the reader sent its error frame; it is passed whole so its error, command
    // and detail codes can be read. A framing error (5) leaves `answer` empty.
    if (status == ERR_KD_RF_OPERATING)
        answer->swap(frames.errorFrame);
    else if (status == 0)
        answer->swap(frames.payload);
    return ctrl.SetStatus(status);
}

// The reader's status byte is not looked at here: any whole frame, even one reporting a failure,
// returns OK with its raw bytes.
int KD_RF_SerialExchange(CKDCtrl& ctrl, const ChipBytes& frame, ChipBytes* answer, bool secret) {
    answer->clear();
    DumpFrame(frame, secret);
    ChipBytes raw;
    int status = KD_RF_SendRecvCommand(ctrl, kRfSerialDevice, frame, kSerialTimeoutUs, &raw, secret);
    if (status != 0) return status;
    orvpw::cards::serial_frame::Answer parsed;
    if (orvpw::cards::serial_frame::ReadAnswer(raw.data(), static_cast<int>(raw.size()), &parsed) != 0) {
        KD_Log2("KD_RF_SendRecvCommand - reader answer frame error (%d bytes)", static_cast<int>(raw.size()));
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    answer->swap(raw);
    return ctrl.SetStatus(ERR_KD_OK);
}

int KD_RF_SerialCommand(CKDCtrl& ctrl, uint8_t cmd, const uint8_t* data, int length, ChipBytes* answerData,
                        bool secret) {
    answerData->clear();
    ChipBytes frame;
    orvpw::cards::serial_frame::MakeFrame(cmd, data, length, &frame);
    ChipBytes answer;
    int status = KD_RF_SerialExchange(ctrl, frame, &answer, secret);
    // Wiped before the status test, so a frame that carried a key is cleared on failure too.
    orvpw::api::crypto::Wipe(frame.data(), frame.size());
    if (status != 0) return status;
    orvpw::cards::serial_frame::Answer parsed;
    // Its result is ignored because KD_RF_SerialExchange has already accepted these same bytes;
    // parsed.data points into the local `answer`.
    orvpw::cards::serial_frame::ReadAnswer(answer.data(), static_cast<int>(answer.size()), &parsed);
    if (parsed.readerStatus != 0) {
        KD_Log2("[RF] serial reader status = %02Xh", parsed.readerStatus);
        return ctrl.SetStatus(ERR_KD_RF_OPERATING);
    }
    // Copied out, since parsed.data points into the local `answer`, which ends with this call.
    answerData->assign(parsed.data, parsed.data + parsed.length);
    return ctrl.SetStatus(ERR_KD_OK);
}

// MIFARE sends an idle request, then anticollision. Each call clears `rx`, so it ends with the
// anticollision answer, or empty when the idle request fails. Other card types are refused with
// nothing sent.
int KD_RF_SerialPowerOn(CKDCtrl& ctrl, int cardType, ChipBytes* rx) {
    if (cardType == KD_RF_FELICA) {
        KD_Log2("DUALi_RF_PowerCtrl = 0x%02x", orvpw::cards::serial_frame::kPowerOn);
        return KD_RF_SerialCommand(ctrl, orvpw::cards::serial_frame::kPowerOn, nullptr, 0, rx);
    }
    if (cardType != KD_RF_MIFARE) {
        KD_Log2("RF_PowerOn - NG, Not Support");
        return ctrl.SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
    }
    const int status = KD_RF_SerialCommand(ctrl, orvpw::cards::serial_frame::kIdleRequest, nullptr, 0, rx);
    if (status != 0) return status;
    return KD_RF_SerialCommand(ctrl, orvpw::cards::serial_frame::kAntiSelect, nullptr, 0, rx);
}

int KD_RF_SerialPowerOff(CKDCtrl& ctrl) {
    KD_Log2("DUALi_RF_PowerCtrl = 0x%02x", orvpw::cards::serial_frame::kPowerOff);
    ChipBytes answer;
    return KD_RF_SerialCommand(ctrl, orvpw::cards::serial_frame::kPowerOff, nullptr, 0, &answer);
}

int KD_RF_SerialAuthenticate(CKDCtrl& ctrl, int keyType, const uint8_t key[6], int block) {
    // Eight bytes: key selector, six key bytes, block number. 'B' picks the B selector; any other
    // keyType, 'A' included, picks A.
    uint8_t data[8] = {keyType == 'B' ? orvpw::cards::serial_frame::kKeyB : orvpw::cards::serial_frame::kKeyA};
    std::memcpy(data + 1, key, 6);
    data[7] = static_cast<uint8_t>(block);
    ChipBytes answer;
    // secret = true keeps the key out of the frame dump and is passed on to KD_RF_SendRecvCommand.
    const int status = KD_RF_SerialCommand(ctrl, orvpw::cards::serial_frame::kAuthenticate, data, sizeof data, &answer, true);
    orvpw::api::crypto::Wipe(data, sizeof data);
    return status;
}

int KD_RF_SerialReadBlock(CKDCtrl& ctrl, int block, ChipBytes* data) {
    // Only the low byte of the block number is sent: block 260 goes out as 04h.
    const uint8_t number = static_cast<uint8_t>(block);
    return KD_RF_SerialCommand(ctrl, orvpw::cards::serial_frame::kRead, &number, 1, data);
}

int KD_RF_SerialWriteBlock(CKDCtrl& ctrl, int block, const uint8_t data[16]) {
    uint8_t body[1 + orvpw::cards::serial_frame::kBlockSize] = {static_cast<uint8_t>(block)};
    std::memcpy(body + 1, data, orvpw::cards::serial_frame::kBlockSize);
    ChipBytes answer;
    const int status = KD_RF_SerialCommand(ctrl, orvpw::cards::serial_frame::kWrite, body, sizeof body, &answer);
    orvpw::api::crypto::Wipe(body, sizeof body);
    return status;
}

int KD_RF_SerialValueBlock(CKDCtrl& ctrl, bool increment, int sourceBlock, int targetBlock,
                           const uint8_t value[4]) {
    // Six bytes in this order: source block, the four value bytes as given (not reordered), target
    // block.
    const uint8_t body[] = {static_cast<uint8_t>(sourceBlock), value[0], value[1], value[2], value[3],
                            static_cast<uint8_t>(targetBlock)};
    ChipBytes answer;
    return KD_RF_SerialCommand(ctrl, increment ? orvpw::cards::serial_frame::kIncrement : orvpw::cards::serial_frame::kDecrement, body,
                               sizeof body, &answer);
}

int KD_RF_15693Command(CKDCtrl& ctrl, int device, const uint8_t* request, int length, ChipBytes* answer) {
    answer->clear();
    // Checked before any packet is built, so nothing reaches the module on a bad request.
    if (request == nullptr || length < 2 || length > kRf15693MaxRequest) {
        KD_Log2("RF_15693_Command3 - request of %d bytes refused", request == nullptr ? 0 : length);
        return KD_ParameterError(ctrl);
    }
    ChipBytes packet;
    orvpw::cards::rf_frame::MakeModulePacket(kCmd15693Command, request, length, &packet);
    KD_Log2("RF_15693_Command3 - RF_MakeCommand( %d, %d )", kCmd15693Command, length);
    KD_Log2("rf_packet_cmd = %02Xh, InSize = %d, OutSize = %d", kCmd15693Command, length,
            static_cast<int>(packet.size()));
    DumpFrame(packet, false);
    // The module's answer is returned as KD_RF_SendRecvCommand gives it; no further check is made
    // here.
    return KD_RF_SendRecvCommand(ctrl, device, packet, k15693TimeoutUs, answer);
}
