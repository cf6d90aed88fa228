/*
 * Drives the printer's RF card readers. Each call first maps the requested device number through
 * KD_RF_nDevCheck, which depends on printer firmware. The older module (devices 1 to 3) is then
 * sent command packets, and the newer one (5 and 7) numbered messages. Every exchange funnels
 * through KD_RF_SendRecvCommand, which optionally encrypts the frame, exchanges it through the
 * controller, decrypts the answer and unwraps it according to the device kind. The process-wide
 * KD_RF_Context carries the card type, device, message sequence, the MIFARE key cache and the ISO
 * 14443-4 block engine that PowerOn activates and KD_RF_Apdu uses. Devices 4 (smart-card manager),
 * the serial reader and 6 (UHF) branch off to other code or report the call as unsupported.
 */
#include "cards/rf_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "cards/pcsc_manager.h"
#include "cards/reader_frame_cipher.h"
#include "cards/rf_frames.h"
#include "cards/rf_serial_readers.h"
#include "core/export_frame.h"
#include "core/status_codes.h"
#include "core/status_request.h"
#include "diag/log.h"

namespace {

// Timeouts are passed in microseconds: 4 s for single card exchanges, 10 s for configuration, card
// check and the older version query, and 26 s for the insert command.
constexpr int kUs = 1000000;
constexpr int kShortUs = 4 * kUs;
constexpr int kLongUs = 10 * kUs;
constexpr int kCardInsertUs = 26 * kUs;
// Compared with m_bFwVersion, so firmware 4.00 appears as 400; at or above it, KD_RF_nDevCheck
// moves devices 1 to 3 onto the newer module's 5 and 7.
constexpr int kFirstNewerModuleFirmware = 400;

constexpr uint8_t kRats[] = {0xE0, 0x80};  // FSDI 8 (256 bytes), CID 0
constexpr uint8_t kConfigureB[] = {0x0B, 0x03, 0x0A, 0x02};
constexpr uint8_t kRequestB[] = {0x05, 0x00, 0x08};
// ATTRIB is sent as this byte, the four PUPI bytes, then kAttribParameters: nine bytes, assembled
// in ActivateTypeB.
constexpr uint8_t kAttribCommand = 0x1D;
constexpr uint8_t kAttribParameters[] = {0x00, 0x06, 0x01, 0x00};
// The single escape byte that asks the newer module for its version text (ModuleVersion).
constexpr uint8_t kVersionEscape = 0x02;
// When the request answer's third byte equals this and there is room for it, the UID starts one
// byte later.
constexpr uint8_t kCascadeTag = 0x88;
// Every newer-module message carries these three zero bytes in the slot MakeCcidMessage takes
// after the sequence number.
constexpr uint8_t kNoMessageBytes[3] = {0, 0, 0};

// Devices 1 to 3 use the older module's packet framing; 5 and 7 use the newer module's messages.
bool IsOlderModule(int device) { return device >= 1 && device <= 3; }
bool IsNewerModule(int device) { return device == 5 || device == 7; }

// Picks the device byte of the reader frame: all older-module devices share 1 and both newer ones
// share 5, so device 3 sends 1 and device 7 sends 5; any other device (4, 6, 8) passes through
// unchanged.
int DeviceByte(int device) {
    if (IsOlderModule(device)) return 1;
    if (IsNewerModule(device)) return 5;
    return device;
}

// Readers whose support comes with a later version of the library.
int NotAvailable(CKDCtrl& ctrl, const char* what) {
    // Logs the reader as unsupported and returns the not-supported status after recording it in
    // the controller.
    KD_Log2("%s - this reader is not supported", what);
    return ctrl.SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
}

// A reader frame in the log: its bytes, or only its length when it carries a key.
void DumpFrame(const ChipBytes& frame, bool secret) {
    // Key-bearing frames log only their length.
    if (secret)
        KD_LogDumpSecret(static_cast<int>(frame.size()), DUMP_RF_CMD);
    else
        KD_LogDump(frame.data(), static_cast<int>(frame.size()), DUMP_RF_CMD);
}

// Builds one module packet, logs it the way the module's builders do and exchanges it.
int SendModule(CKDCtrl& ctrl, int device, uint8_t cmd, const uint8_t* data, int length,
               int timeoutUs, ChipBytes* answer, const char* builder,
               bool secret = false) {
    // The builder name only labels the log lines; `secret` hides the dump here and is passed on so
    // the exchange also runs under a secret log scope.
    ChipBytes packet;
    orvpw::cards::rf_frame::MakeModulePacket(cmd, data, length, &packet);
    KD_Log2("%s - RF_MakeCommand( %d, %d )", builder, cmd, length);
    KD_Log2("rf_packet_cmd = %02Xh, InSize = %d, OutSize = %d", cmd, length,
            static_cast<int>(packet.size()));
    DumpFrame(packet, secret);
    return KD_RF_SendRecvCommand(ctrl, device, packet, timeoutUs, answer, secret);
}

// Convenience overload for literal payloads; the list's storage lives until the end of the full
// call expression, so the pointer from begin() stays valid for the exchange.
int SendModule(CKDCtrl& ctrl, int device, uint8_t cmd, std::initializer_list<uint8_t> data,
               int timeoutUs, ChipBytes* answer, const char* builder) {
    return SendModule(ctrl, device, cmd, data.begin(), static_cast<int>(data.size()), timeoutUs,
                      answer, builder);
}

// Builds one newer-module message with the next sequence number and exchanges it.
int SendCcid(CKDCtrl& ctrl, int device, uint8_t messageType, const uint8_t* data, int length,
             int timeoutUs, ChipBytes* answer, bool secret = false) {
    // The message takes the current sequence number and the counter then advances; Clear resets it
    // to 0 and KD_RF_PowerOn sets it to 1 before its power-on message.
    KD_RfContext& context = KD_RF_Context();
    ChipBytes message;
    orvpw::cards::rf_frame::MakeCcidMessage(messageType, context.sequence++, kNoMessageBytes, data, length, &message);
    DumpFrame(message, secret);
    return KD_RF_SendRecvCommand(ctrl, device, message, timeoutUs, answer, secret);
}

// A pseudo-APDU of the newer module: the reader's own status word 90 00 is checked and taken
// off, so a refused key or block is a failure and not two bytes of data.
int SendPseudoApdu(CKDCtrl& ctrl, int device, const ChipBytes& apdu, ChipBytes* answer,
                   bool secret = false) {
    // Every pseudo-APDU uses the transfer message and the 4 s timeout; an exchange failure is
    // returned unchanged, before the status word is looked at.
    const int status = SendCcid(ctrl, device, orvpw::cards::rf_frame::kCcidTransfer, apdu.data(),
                                static_cast<int>(apdu.size()), kShortUs, answer, secret);
    if (status != 0) return status;
    const int length = static_cast<int>(answer->size());
    if (!orvpw::cards::rf_frame::ReaderAccepted(answer->data(), length)) {
        // Shows the last two answer bytes as the status word, with 0 in place of a missing byte.
        KD_Log2("[RF] reader status word %02X%02X", length >= 2 ? (*answer)[length - 2] : 0,
                length >= 1 ? (*answer)[length - 1] : 0);
        return ctrl.SetStatus(ERR_KD_RF_OPERATING);
    }
    // Strips the accepted status word so callers see only data, e.g. an 18-byte answer leaves 16
    // bytes.
    answer->resize(answer->size() - 2);
    return ctrl.SetStatus(ERR_KD_OK);
}

// Sends the device number and the on/off value; the answer is discarded and only the status
// matters.
int FieldControl(CKDCtrl& ctrl, int device, uint8_t value) {
    ChipBytes answer;
    return SendModule(ctrl, device, orvpw::cards::rf_frame::kCmdField,
                      {static_cast<uint8_t>(device), value}, kShortUs, &answer, "RF_FieldControl");
}

// Asks the older module whether a card is present, with the 10 s timeout; the answer is discarded.
int ModuleCardCheck(CKDCtrl& ctrl, int device) {
    ChipBytes answer;
    return SendModule(ctrl, device, orvpw::cards::rf_frame::kCmdCheckCard, {static_cast<uint8_t>(device)},
                      kLongUs, &answer, "RF_CheckCard");
}

// UID length from the second ATQA byte.
int UidLength(uint8_t atqaSecond, int answerLength) {
    if (atqaSecond < 0x40) return 4;
    if (atqaSecond < 0x80) return 7;
    if (atqaSecond < 0xC0) return 10;
    return answerLength - 3;
}

// Runs configure and request for type A, reads ATQA, UID and SAK from the request answer, settles
// the card type, and for ISO 14443-4A also sends RATS and activates the block engine from the ATS.
int ActivateTypeA(CKDCtrl& ctrl, int device, int cardType, KD_RfPowerOnResult* result) {
    KD_RfContext& context = KD_RF_Context();
    ChipBytes answer;
    KD_Log2("RF_PowerOn - KD_RF_Configuration_A");
    int status = SendModule(ctrl, device, orvpw::cards::rf_frame::kCmdConfigureA, {}, kLongUs, &answer, "RF_Configuration");
    if (status != 0) return status;
    KD_Log2("RF_PowerOn - KD_RF_Request_A");
    status = SendModule(ctrl, device, orvpw::cards::rf_frame::kCmdRequestA, {}, kShortUs, &answer, "KD_RF_Request");
    if (status != 0) return status;
    const int length = static_cast<int>(answer.size());
    if (length == 0) {
        KD_Log2("RF_PowerOn - KD_RF_Request_A - Data Length Error");
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    // ATQA, UID, SAK: the UID length the ATQA announces must fit in what arrived.
    const int uidLength = length >= 2 ? UidLength(answer[1], length) : 0;
    int uidStart = 2;
    // The cascade tag is honoured only when the answer is longer than ATQA plus UID plus SAK. With
    // a 7-byte UID, an 11-byte answer whose third byte is 88h puts the UID in bytes 3 to 9 and the
    // SAK in byte 10; a 10-byte answer keeps the UID at byte 2.
    if (length > uidLength + 3 && answer[2] == kCascadeTag) uidStart = 3;
    // Guarantees that the SAK index, uidStart + uidLength, lies inside the answer.
    if (uidLength < 1 || uidStart + uidLength + 1 > length) {
        KD_Log2("RF_PowerOn - KD_RF_Request_A - Data Length Error (%d bytes, UID %d)", length, uidLength);
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    const uint8_t sak = answer[uidStart + uidLength];
    KD_Log2("ATQA=[%02X %02X], SAK=[%02X], UID Size = %d, UID =", answer[0], answer[1], sak, uidLength);
    KD_LogDump(answer.data() + uidStart, uidLength, DUMP_PLAIN);
    result->rx.assign(answer.begin() + uidStart, answer.begin() + uidStart + uidLength);
    result->sak = sak;
    result->sakKnown = true;
    // Detection by SAK: a SAK lacking 20h, or carrying 08h, is taken as MIFARE. For example 08h
    // and 28h give MIFARE, while 20h gives ISO 14443-4A.
    if (cardType == KD_RF_TYPE_A_BY_SAK)
        cardType = ((sak & 0x20) == 0 || (sak & 0x08) != 0) ? KD_RF_MIFARE : KD_RF_ISO14443_4A;
    result->cardType = cardType;
    // MIFARE cards stop here with no RATS, so result->ats stays empty and the block engine is not
    // activated.
    if (cardType != KD_RF_ISO14443_4A) return ctrl.SetStatus(ERR_KD_OK);

    KD_Log2("RF_PowerOn - KD_RF_RequestAnswerToSelect");
    // RATS goes through the type A block command; the parameters read from its ATS configure the
    // engine that KD_RF_Apdu later uses.
    status = SendModule(ctrl, device, orvpw::cards::rf_frame::kCmdBlockA, kRats, sizeof kRats, kShortUs, &answer,
                        "RF_RequestAnswerToSelect");
    if (status != 0) return status;
    orvpw::cards::iso14443::Parameters parameters;
    if (!orvpw::cards::iso14443::ReadAts(answer.data(), static_cast<int>(answer.size()), &parameters)) {
        KD_Log2("RF_PowerOn - KD_RF_RequestAnswerToSelect - Data Length Error");
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    context.engine.Activate(parameters);
    // The whole ATS answer is returned, not only the parameters read from it.
    result->ats = answer;
    return ctrl.SetStatus(ERR_KD_OK);
}

// Runs configure and REQB, reads the ATQB, sends ATTRIB carrying the card's PUPI, then lets the
// ATTRIB answer complete the parameters before the block engine is activated.
int ActivateTypeB(CKDCtrl& ctrl, int device, KD_RfPowerOnResult* result) {
    KD_RfContext& context = KD_RF_Context();
    ChipBytes answer;
    KD_Log2("RF_PowerOn - KD_RF_Configuration_B");
    int status = SendModule(ctrl, device, orvpw::cards::rf_frame::kCmdConfigureB, kConfigureB, sizeof kConfigureB,
                            kLongUs, &answer, "RF_Configuration");
    if (status != 0) return status;
    KD_Log2("RF_PowerOn - KD_RF_Request_B");
    status = SendModule(ctrl, device, orvpw::cards::rf_frame::kCmdBlockB, kRequestB, sizeof kRequestB, kShortUs,
                        &answer, "KD_RF_Request");
    if (status != 0) return status;
    orvpw::cards::iso14443::Parameters parameters;
    if (!orvpw::cards::iso14443::ReadAtqb(answer.data(), static_cast<int>(answer.size()), &parameters)) {
        KD_Log2("RF_PowerOn - KD_RF_Request_B - Data Length Error");
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    // The PUPI follows the ATQB's first byte (50h).
    const ChipBytes pupi(answer.begin() + 1, answer.begin() + 5);
    ChipBytes attrib{kAttribCommand};
    attrib.insert(attrib.end(), pupi.begin(), pupi.end());
    attrib.insert(attrib.end(), std::begin(kAttribParameters), std::end(kAttribParameters));
    KD_Log2("RF_PowerOn - KD_RF_ActiveCommand_ATTRIB_PICC");
    status = SendModule(ctrl, device, orvpw::cards::rf_frame::kCmdBlockB, attrib.data(), static_cast<int>(attrib.size()),
                        kShortUs, &answer, "RF_ActiveCommand");
    if (status != 0) return status;
    // The same parameters object read from the ATQB is passed again, so the ATTRIB answer can add
    // to it before Activate.
    if (!orvpw::cards::iso14443::ReadAttribAnswer(answer.data(), static_cast<int>(answer.size()), &parameters)) {
        KD_Log2("RF_PowerOn - KD_RF_ActiveCommand_ATTRIB_PICC - Data Length Error");
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    context.engine.Activate(parameters);
    // For type B the returned identifier is the four PUPI bytes.
    result->rx = pupi;
    result->cardType = KD_RF_ISO14443_B;
    return ctrl.SetStatus(ERR_KD_OK);
}

// Runs the ISO 15693 configure and inventory commands; the whole inventory answer is returned and
// no block engine is activated.
int ActivateIso15693(CKDCtrl& ctrl, int device, KD_RfPowerOnResult* result) {
    ChipBytes answer;
    KD_Log2("RF_PowerOn - RF_15693_Config");
    int status = SendModule(ctrl, device, orvpw::cards::rf_frame::kCmd15693Configure, {}, kLongUs, &answer, "RF_15693_Config");
    if (status != 0) return status;
    KD_Log2("RF_PowerOn - RF_15693_Inventory");
    status = SendModule(ctrl, device, orvpw::cards::rf_frame::kCmd15693Inventory, {}, kShortUs, &answer, "RF_15693_Inventory");
    if (status != 0) return status;
    result->rx = answer;
    result->cardType = KD_RF_ISO15693;
    return ctrl.SetStatus(ERR_KD_OK);
}

// All type A variants go to ActivateTypeA with their own card type; an unknown type is a parameter
// error and sends nothing.
int Configure(CKDCtrl& ctrl, int device, int cardType, KD_RfPowerOnResult* result) {
    switch (cardType) {
    case KD_RF_MIFARE:
    case KD_RF_ISO14443_4A:
    case KD_RF_TYPE_A_BY_SAK:
        return ActivateTypeA(ctrl, device, cardType, result);
    case KD_RF_ISO14443_B:
        return ActivateTypeB(ctrl, device, result);
    case KD_RF_ISO15693:
        return ActivateIso15693(ctrl, device, result);
    default:
        return KD_ParameterError(ctrl);
    }
}

// The card types Configure can activate; KD_RF_PowerOn checks this before switching the field on,
// so an unsupported type fails without touching the reader.
bool ModuleActivates(int cardType) {
    return cardType == KD_RF_MIFARE || cardType == KD_RF_ISO15693 || cardType == KD_RF_ISO14443_4A ||
           cardType == KD_RF_ISO14443_B || cardType == KD_RF_TYPE_A_BY_SAK;
}

// Any failure of a MIFARE operation forgets the authentication.
int ForgetKeyOnFailure(int status) {
    // A cached sector of -1 never equals block / 4 for a non-negative block, so the next
    // KD_RF_SetKey authenticates again instead of taking the cache shortcut.
    if (status != 0) KD_RF_Context().auth.sector = -1;
    return status;
}

int ModuleVersion(CKDCtrl& ctrl, int device, std::string* version) {
    ChipBytes answer;
    // The newer module answers a one-byte escape message, while the older one answers its version
    // command; either answer is cut at its first zero byte.
    int status = IsNewerModule(device)
                     ? SendCcid(ctrl, device, orvpw::cards::rf_frame::kCcidEscape, &kVersionEscape, 1, kShortUs, &answer)
                     : SendModule(ctrl, device, orvpw::cards::rf_frame::kCmdVersion, {}, kLongUs, &answer, "RF_GetVersion");
    if (status != 0) return status;
    const auto end = std::find(answer.begin(), answer.end(), uint8_t{0});
    version->assign(answer.begin(), end);
    // Returns success without SetStatus; KD_RF_GetVersion records the status itself.
    return ERR_KD_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------

void KD_RfContext::Clear(bool keepCardAndDevice) {
    // KD_RF_PowerOn keeps the card type and device, and everything else clears them. Either way
    // the sequence, the key cache and the block engine are reset.
    if (!keepCardAndDevice) {
        cardType = 0;
        device = 0;
    }
    sequence = 0;
    // The cached key bytes are wiped before the cache is replaced by a default one.
    orvpw::api::crypto::Wipe(auth.key, sizeof auth.key);
    auth = KD_RfAuthCache{};
    engine.Reset();
}

KD_RfContext& KD_RF_Context() {
    // A function-local static, so one context is shared by every reader call in the process and is
    // built on first use.
    static KD_RfContext context;
    return context;
}

// Passed to the block engine as its rule for which exchange statuses mean a block was lost.
bool KD_RF_BlockLost(int status) {
    // The module timed out waiting for the card, or could not check what it received.
    return status == ERR_KD_RF_TIMEOUT || status == ERR_KD_RF_OPERATING;
}

// On firmware 4.00 or later, devices 1 and 3 become 5 and 2 becomes 7; for example nDev 3 on
// firmware 410 returns 5. Older firmware keeps nDev unchanged. The result is also stored in the
// context.
int KD_RF_nDevCheck(CKDCtrl& ctrl, int nDev) {
    int device = nDev;
    if (ctrl.m_bFwVersion >= kFirstNewerModuleFirmware) {
        if (nDev == 1 || nDev == 3) device = 5;
        if (nDev == 2) device = 7;
        KD_Log2("KD_RF_nDevCheck nDev %d ", device);
    }
    KD_RF_Context().device = device;
    return device;
}

int KD_RF_SendRecvCommand(CKDCtrl& ctrl, int device, const ChipBytes& packet,
                          int timeoutUs, ChipBytes* answer, bool secret, uint8_t* moduleStatus) {
    // Cleared first so that every failing path returns an empty answer.
    answer->clear();
    // An empty packet is refused before the encryption query or any port traffic.
    if (packet.empty()) {
        KD_Log2("KD_RF_SendRecvCommand - command length error");
        return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
    }
    // The secret log scope, when requested, lasts until the function returns, covering the send,
    // the answer and its unwrapping.
    std::optional<KD_LogSecretScope> secretScope;
    if (secret) secretScope.emplace();

    bool encrypted = false;
    // The reader frame encryption state is asked for each exchange, and the same flag drives
    // encryption of the packet, framing and decryption of the answer.
    int status = KD_ReaderFrameEncrypted(ctrl, &encrypted);
    if (status != 0) return ctrl.SetStatus(status);
    ChipBytes payload;
    status = KD_ReaderFrameEncrypt(ctrl, encrypted, packet, &payload);
    if (status != 0) return ctrl.SetStatus(status);
    ChipBytes command;
    const int length = KD_ReaderFrameCommand(ctrl, KD_Cmd::RfSend, DeviceByte(device), encrypted, payload,
                                             &command);
    // The UHF reader's answers have their own framing and end rule.
    status = device == 6 ? ctrl.KD_PortWriteRead_RCP(command.data(), length, timeoutUs)
                         : ctrl.KD_PortWriteRead(command.data(), length, 1, timeoutUs, 1);
    // A port failure is returned as it is, without SetStatus.
    if (status != 0) return status;

    // The answer is read in place in the controller.
    status = KD_GetResponse(ctrl, nullptr, 0, nullptr);
    // The count the controller reports is clamped into its response buffer before decryption reads
    // from it.
    const int receivedLength = std::clamp(ctrl.m_RspCount, 0, CKDDevice::kResponseBufferSize);
    ChipBytes raw;
    if (status == 0)
        status = KD_ReaderFrameDecrypt(ctrl, encrypted, ctrl.m_RspData, static_cast<size_t>(receivedLength), &raw);
    if (status != 0) return ctrl.SetStatus(status);

    // Newer-module answers keep their data even when the slot status reports a failure, so callers
    // can still inspect what came back alongside ERR_KD_RF_OPERATING.
    if (IsNewerModule(device)) {
        orvpw::cards::rf_frame::CcidAnswer message;
        status = orvpw::cards::rf_frame::ReadCcidAnswer(raw.data(), static_cast<int>(raw.size()), &message);
        if (status != 0) {
            KD_Log2("KD_RF_SendRecvCommand - reader answer frame error (%d bytes)", static_cast<int>(raw.size()));
        } else {
            answer->assign(message.data, message.data + message.length);
            if (orvpw::cards::rf_frame::CcidCommandFailed(message)) {
                KD_Log2("[RF] bStatus = [%02x], bError = [%02x]", message.slotStatus, message.slotError);
                status = ERR_KD_RF_OPERATING;
            } else if (packet.size() > 1 && packet[1] == orvpw::cards::rf_frame::kCcidSlotStatus && orvpw::cards::rf_frame::CcidNoCard(message)) {
                KD_Log2("[RF] bStatus = [%02x] - no card", message.slotStatus);
                status = ERR_KD_RF_OPERATING;
            }
        }
    } else if (device == 8 || device == 6 || ctrl.m_NewKDCL) {
        // These answers carry the reader's data as it is (newer printers take the module
        // framing off themselves and report its status in the status word).
        answer->swap(raw);
    } else {
        // Older-module framing: a frame error leaves the answer empty. Any other result keeps the
        // data and hands the module's STATUS byte to callers that asked for it, even when that
        // status is a failure.
        orvpw::cards::rf_frame::ModuleAnswer module;
        status = orvpw::cards::rf_frame::ReadModuleAnswer(raw.data(), static_cast<int>(raw.size()), &module);
        if (status == ERR_KD_RESPONSE_FRAME) {
            KD_Log2("KD_RF_SendRecvCommand - module answer frame error (%d bytes)", static_cast<int>(raw.size()));
        } else {
            answer->assign(module.data, module.data + module.length);
            if (moduleStatus != nullptr) *moduleStatus = module.moduleStatus;
            if (status != 0) KD_Log2("[RF] STATUS = %02Xh => %d", module.moduleStatus, status);
        }
    }
    // Every path after decryption records its status in the controller and returns it.
    return ctrl.SetStatus(status);
}

// ---------------------------------------------------------------------------------------

int KD_RF_CardInsert(CKDCtrl& ctrl) {
    // Waits up to 26 s for the printer's card insert command.
    return ctrl.KD_Exchange({.id = KD_Cmd::RfCardInsert, .timeoutUs = kCardInsertUs});
}

int KD_RF_CardCheck(CKDCtrl& ctrl, int cardType, int nDev, bool insert) {
    // The read buffer is emptied first so that stale bytes cannot be taken as this check's answer.
    int status = ctrl.KD_ClearReadBuffer(0);
    if (status != 0) return status;
    KD_RfContext& context = KD_RF_Context();
    // A full reset: the device, sequence, key cache and block engine all start fresh.
    context.Clear(false);
    context.cardType = cardType;
    const int device = KD_RF_nDevCheck(ctrl, nDev);
    if (device == 4) {
        ChipBytes atr;
        status = KD_SCardMgr().DualiOpen(ctrl, &atr);
        KD_Log2(status == 0 ? "RF Duali Check" : "RF Duali Card Fail");
        return status;
    }
    // The UHF reader is reported as present without any exchange.
    if (device == 6) return ctrl.SetStatus(ERR_KD_OK);
    if (device == kRfSerialDevice) {
        ChipBytes answer;
        status = KD_RF_SerialPowerOn(ctrl, KD_RF_FELICA, &answer);
        KD_Log2(status == 0 ? "RF Duali Felica Check" : "RF Duali Felica Card Fail");
        return status;
    }
    if (IsNewerModule(device)) {
        ChipBytes answer;
        return SendCcid(ctrl, device, orvpw::cards::rf_frame::kCcidSlotStatus, nullptr, 0, kShortUs, &answer);
    }
    // Only the older module on device 1 runs the insert command first, and only when the caller
    // asks for it.
    if (insert && device == 1) {
        KD_Log2("RF_CardCheck - KD_RF_CardInsert");
        status = KD_RF_CardInsert(ctrl);
        if (status != 0) return status;
    }
    status = ModuleCardCheck(ctrl, device);
    // No answer to the card check is taken as module firmware without that command and is reported
    // as success.
    if (status == ERR_KD_RF_NO_RESPONSE) {
        KD_Log2("RF_CardCheck - Old Firmware");
        return ctrl.SetStatus(ERR_KD_OK);
    }
    // After an operating error the field is switched off and the card is checked once more; if
    // switching the field off fails, that check is skipped.
    if (status == ERR_KD_RF_OPERATING) {
        if (FieldControl(ctrl, device, orvpw::cards::rf_frame::kFieldOff) != 0) return ctrl.SetStatus(ERR_KD_RF_OPERATING);
        status = ModuleCardCheck(ctrl, device);
    }
    return status;
}

int KD_RF_PowerOn(CKDCtrl& ctrl, int nDev, int cardType, KD_RfPowerOnResult* result) {
    *result = KD_RfPowerOnResult{};
    result->cardType = cardType;
    int status = ctrl.KD_ClearReadBuffer(0);
    if (status != 0) return status;
    KD_RfContext& context = KD_RF_Context();
    context.Clear(true);
    context.cardType = cardType;
    // The insert runs before device mapping, so nDev 1 inserts the card on newer firmware too,
    // where it is then mapped to device 5.
    if (nDev == 1) {
        KD_Log2("RF_PowerOn - KD_RF_CardInsert");
        status = KD_RF_CardInsert(ctrl);
        if (status != 0) return status;
    }
    const int device = KD_RF_nDevCheck(ctrl, nDev);

    if (IsNewerModule(device)) {
        KD_Log2("RF_PowerOn -RF_ANTENNA_LUM");
        KD_Log2("LUM_RF_PowerCtrl = 0x%02x", orvpw::cards::rf_frame::kCcidPowerOn);
        // Power-on starts the message numbering at 1, so the next message carries 2.
        context.sequence = 1;
        return SendCcid(ctrl, device, orvpw::cards::rf_frame::kCcidPowerOn, nullptr, 0, kShortUs, &result->rx);
    }
    if (device == kRfSerialDevice) {
        status = KD_RF_SerialPowerOn(ctrl, cardType, &result->rx);
        if (status == 0) result->cardType = cardType;
        return status;
    }
    if (device == 4) {
        if (cardType == KD_RF_DETECT || cardType == KD_RF_DUALI) {
            KD_Log2("RF Duali Power On");
            status = KD_SCardMgr().DualiOpen(ctrl, &result->rx);
            if (status == 0) result->cardType = KD_RF_DUALI;
            return status;
        }
        KD_Log2("RF Duali No Type");
        return ctrl.SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
    }
    if (device == 6) return NotAvailable(ctrl, "KD_RF_PowerOn (UHF reader)");

    // Detection first runs a card check without insert; an error there stops the power-on before
    // the field is switched on.
    if (cardType == KD_RF_DETECT) {
        KD_Log2("RF_PowerOn - KD_RF_CardCheck");
        status = KD_RF_CardCheck(ctrl, KD_RF_DETECT, device, false);
        if (status != 0) return status;
    }
    if (cardType == KD_RF_DUALI) {
        KD_Log2("RF Device Num is not supported.");
        return ctrl.SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
    }
    if (cardType != KD_RF_DETECT && !ModuleActivates(cardType)) {
        KD_Log2("RF Card Type %d is not supported.", cardType);
        return ctrl.SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
    }
    status = FieldControl(ctrl, device, orvpw::cards::rf_frame::kFieldOn);
    if (status != 0) return status;
    if (cardType != KD_RF_DETECT) {
        KD_Log2("RF_PowerOn - KD_RF_Configure - Card Type = [%d]", cardType);
        return Configure(ctrl, device, cardType, result);
    }
    // Detection tries type A (typed by SAK), then B, then ISO 15693; an overlap status stops the
    // search instead of trying the next type. Only the last attempt's error is returned.
    KD_Log2("### RF_CARDTYPE_TYPE_A ###");
    status = Configure(ctrl, device, KD_RF_TYPE_A_BY_SAK, result);
    if (status == 0 || status == ERR_KD_RF_OVERLAP) return status;
    KD_Log2("### RF_CARDTYPE_14443_B ###");
    status = Configure(ctrl, device, KD_RF_ISO14443_B, result);
    if (status == 0 || status == ERR_KD_RF_OVERLAP) return status;
    KD_Log2("### RF_CARDTYPE_15693 ###");
    return Configure(ctrl, device, KD_RF_ISO15693, result);
}

// Each branch sends its own power-off, and the context is cleared afterwards whatever the outcome.
int KD_RF_PowerOff(CKDCtrl& ctrl, int nDev) {
    KD_RfContext& context = KD_RF_Context();
    const int device = KD_RF_nDevCheck(ctrl, nDev);
    int status = ERR_KD_OK;
    if (device == 4) {
        KD_Log2("RF Duali Power Off");
        // Device 4 closes the smart-card manager only when it currently holds a Duali device;
        // otherwise there is nothing to close.
        status = KD_SCardMgr().DeviceKind() == CSCardmgr::kDeviceDuali ? KD_SCardMgr().KD_SCardClose(ctrl)
                                                                       : ctrl.SetStatus(ERR_KD_OK);
    } else if (device == kRfSerialDevice) {
        status = KD_RF_SerialPowerOff(ctrl);
    } else if (device == kRfUhfDevice) {
        status = NotAvailable(ctrl, "KD_RF_PowerOff");
    } else if (IsNewerModule(device)) {
        KD_Log2("LUM_RF_PowerCtrl = 0x%02x", orvpw::cards::rf_frame::kCcidPowerOff);
        ChipBytes answer;
        status = SendCcid(ctrl, device, orvpw::cards::rf_frame::kCcidPowerOff, nullptr, 0, kShortUs, &answer);
    } else {
        status = FieldControl(ctrl, device, orvpw::cards::rf_frame::kFieldOff);
    }
    context.Clear(false);
    return ctrl.SetStatus(status);
}

int KD_RF_GetVersion(CKDCtrl& ctrl, bool askPrinter, std::string* version) {
    version->clear();
    // Printers that report m_NewKDCL can answer the version themselves; the reply text is cut at
    // its first zero byte.
    if (askPrinter && ctrl.m_NewKDCL) {
        int status = ctrl.KD_Exchange({.id = KD_Cmd::RfVersion, .timeoutUs = kShortUs, .flag = 1});
        if (status != 0) return status;
        status = KD_GetResponse(ctrl, nullptr, 0, nullptr);
        if (status != 0) return status;
        const uint8_t* text = ctrl.m_RspData;
        const int length = std::clamp(ctrl.m_RspCount, 0, CKDDevice::kResponseBufferSize);
        version->assign(text, std::find(text, text + length, uint8_t{0}));
        KD_Log2("RF Version = %s", version->c_str());
        return ERR_KD_OK;
    }
    // Older firmware tries the older module through device 3 and falls back to the newer module on
    // device 5; newer firmware asks device 5 only.
    if (ctrl.m_bFwVersion < kFirstNewerModuleFirmware) {
        KD_Log2("KD_RF_GetVersion (%d)", 3);
        int status = ModuleVersion(ctrl, 3, version);
        if (status == 0) return status;
        KD_Log2("KD_RF_GetVersion ReCheck");
        return ctrl.SetStatus(ModuleVersion(ctrl, 5, version));
    }
    KD_Log2("KD_RF_GetVersion RF_ANTENNA_LUM (%d)", 5);
    return ctrl.SetStatus(ModuleVersion(ctrl, 5, version));
}

// ---------------------------------------------------------------------------------------
// MIFARE Classic

int KD_RF_SetKey(CKDCtrl& ctrl, int keyType, const uint8_t key[6], int nDev, int block) {
    // Authentication is cached per device, key type, sector and key. A second call for block 10
    // after block 9 (both sector 2) with the same key sends nothing.
    KD_RfAuthCache& cache = KD_RF_Context().auth;
    const int sector = block / 4;
    if (cache.device == nDev && cache.keyType == keyType && cache.sector == sector &&
        std::memcmp(cache.key, key, sizeof cache.key) == 0) {
        KD_Log2("KD_RF_SetKey - No Authentication");
        return ctrl.SetStatus(ERR_KD_OK);
    }
    // The cache is filled before the exchange; a failure resets its sector through
    // ForgetKeyOnFailure, so a refused key is never treated as authenticated.
    cache.device = nDev;
    cache.keyType = keyType;
    cache.sector = sector;
    std::memcpy(cache.key, key, sizeof cache.key);

    // Only the character 'B' selects key B; any other key type loads key A.
    const bool keyB = keyType == 'B';
    int status = ERR_KD_OK;
    ChipBytes answer;
    if (IsNewerModule(nDev)) {
        KD_Log2("KD_RF_SetKey - RF_Authentication1 - %c", keyType);
        ChipBytes apdu;
        orvpw::cards::rf_frame::MakeLoadKeyApdu(key, &apdu);
        // The load-key message contains the key, so it is marked secret; the authenticate message
        // that follows is not.
        status = SendPseudoApdu(ctrl, nDev, apdu, &answer, true);
        if (status == 0) {
            KD_Log2("KD_RF_SetKey - RF_Authentication2 - %c", keyType);
            orvpw::cards::rf_frame::MakeAuthenticateApdu(block, keyB, &apdu);
            status = SendPseudoApdu(ctrl, nDev, apdu, &answer);
        }
    } else if (nDev == kRfSerialDevice) {
        status = KD_RF_SerialAuthenticate(ctrl, keyType, key, block);
    } else if (nDev == 4 || nDev == kRfUhfDevice) {
        status = NotAvailable(ctrl, "KD_RF_SetKey");
    } else {
        KD_Log2("KD_RF_SetKey - RF_Authentication1 - %c", keyType);
        // Older-module payload: block number, then the key bytes; the buffer is wiped once the
        // exchange returns.
        uint8_t data[1 + kRfKeySize] = {static_cast<uint8_t>(block)};
        std::memcpy(data + 1, key, kRfKeySize);
        status = SendModule(ctrl, nDev, keyB ? orvpw::cards::rf_frame::kCmdLoadKeyB : orvpw::cards::rf_frame::kCmdLoadKeyA, data,
                            sizeof data, kShortUs, &answer, "RF_Authentication1", true);
        orvpw::api::crypto::Wipe(data, sizeof data);
        if (status == 0) {
            KD_Log2("KD_RF_SetKey - RF_Authentication2");
            status = SendModule(ctrl, nDev, orvpw::cards::rf_frame::kCmdAuthenticate, {}, kShortUs, &answer,
                                "RF_Authentication2");
        }
    }
    return ctrl.SetStatus(ForgetKeyOnFailure(status));
}

// Reads through a pseudo-APDU, the serial reader or the older module's read command; success with
// no data is turned into a frame error.
int KD_RF_ReadBlock(CKDCtrl& ctrl, int nDev, int block, ChipBytes* data) {
    KD_Log2("KD_RF_ReadBlock - RF_ReadBlock");
    int status;
    if (IsNewerModule(nDev)) {
        ChipBytes apdu;
        orvpw::cards::rf_frame::MakeReadBlockApdu(block, &apdu);
        status = SendPseudoApdu(ctrl, nDev, apdu, data);
    } else if (nDev == kRfSerialDevice) {
        status = KD_RF_SerialReadBlock(ctrl, block, data);
    } else if (!IsOlderModule(nDev)) {
        status = NotAvailable(ctrl, "KD_RF_ReadBlock");
    } else {
        status = SendModule(ctrl, nDev, orvpw::cards::rf_frame::kCmdReadBlock, {static_cast<uint8_t>(block)}, kShortUs,
                            data, "RF_ReadBlock");
    }
    // An empty answer on success counts as a frame error, which also forgets the authentication.
    if (status == 0 && data->empty()) {
        KD_Log2("KD_RF_ReadBlock - Data Frame Error");
        status = ERR_KD_RESPONSE_FRAME;
    }
    return ctrl.SetStatus(ForgetKeyOnFailure(status));
}

int KD_RF_WriteBlock(CKDCtrl& ctrl, int nDev, int block, const uint8_t data[16]) {
    KD_Log2("KD_RF_WriteBlock - RF_WriteBlock");
    ChipBytes answer;
    int status;
    if (IsNewerModule(nDev)) {
        ChipBytes apdu;
        orvpw::cards::rf_frame::MakeWriteBlockApdu(block, data, &apdu);
        status = SendPseudoApdu(ctrl, nDev, apdu, &answer);
    } else if (nDev == kRfSerialDevice) {
        status = KD_RF_SerialWriteBlock(ctrl, block, data);
    } else if (!IsOlderModule(nDev)) {
        status = NotAvailable(ctrl, "KD_RF_WriteBlock");
    } else {
        // Older-module payload: block number, then 16 data bytes; it is wiped after sending.
        uint8_t packet[1 + kRfBlockSize] = {static_cast<uint8_t>(block)};
        std::memcpy(packet + 1, data, kRfBlockSize);
        status = SendModule(ctrl, nDev, orvpw::cards::rf_frame::kCmdWriteBlock, packet, sizeof packet, kShortUs, &answer,
                            "RF_WriteBlock");
        orvpw::api::crypto::Wipe(packet, sizeof packet);
    }
    return ctrl.SetStatus(ForgetKeyOnFailure(status));
}

int KD_RF_ValueBlock(CKDCtrl& ctrl, int nDev, bool increment, int sourceBlock, int targetBlock,
                     const uint8_t value[4]) {
    const char* builder = increment ? "RF_IncBlock" : "RF_DecBlock";
    KD_Log2(increment ? "KD_RF_IncBlock - RF_IncBlock [%d]" : "KD_RF_DecBlock - RF_DecBlock [%d]",
            sourceBlock);
    int status;
    if (nDev == kRfSerialDevice) {
        status = KD_RF_SerialValueBlock(ctrl, increment, sourceBlock, targetBlock, value);
    } else if (!IsOlderModule(nDev)) {
        // The newer module has no value-block message.
        status = NotAvailable(ctrl, increment ? "KD_RF_IncBlock" : "KD_RF_DecBlock");
    } else {
        // Source block, target block, then the four value bytes in the order the caller gave them.
        const uint8_t data[] = {static_cast<uint8_t>(sourceBlock), static_cast<uint8_t>(targetBlock),
                                value[0], value[1], value[2], value[3]};
        ChipBytes answer;
        status = SendModule(ctrl, nDev, increment ? orvpw::cards::rf_frame::kCmdIncrement : orvpw::cards::rf_frame::kCmdDecrement, data,
                            sizeof data, kShortUs, &answer, builder);
    }
    return ctrl.SetStatus(ForgetKeyOnFailure(status));
}

namespace {

// Single-byte commands exist only on the older module; any other device reports not supported and
// forgets the authentication.
int OneBlockCommand(CKDCtrl& ctrl, int nDev, uint8_t cmd, int number, const char* operation,
                    const char* builder, ChipBytes* answer) {
    KD_Log2("%s - %s", operation, builder);
    if (!IsOlderModule(nDev)) return ctrl.SetStatus(ForgetKeyOnFailure(NotAvailable(ctrl, operation)));
    const int status = SendModule(ctrl, nDev, cmd, {static_cast<uint8_t>(number)}, kShortUs, answer, builder);
    return ctrl.SetStatus(ForgetKeyOnFailure(status));
}

}  // namespace

int KD_RF_Restore(CKDCtrl& ctrl, int nDev, int block) {
    ChipBytes answer;
    return OneBlockCommand(ctrl, nDev, orvpw::cards::rf_frame::kCmdRestore, block, "KD_RF_Restore", "RF_Restore", &answer);
}

int KD_RF_Transfer(CKDCtrl& ctrl, int nDev, int block) {
    ChipBytes answer;
    return OneBlockCommand(ctrl, nDev, orvpw::cards::rf_frame::kCmdTransfer, block, "KD_RF_Transfer", "RF_Transfer", &answer);
}

int KD_RF_ReadSector(CKDCtrl& ctrl, int nDev, int sector, ChipBytes* data) {
    int status = OneBlockCommand(ctrl, nDev, orvpw::cards::rf_frame::kCmdRestore, sector, "KD_RF_ReadSector",
                                 "RF_ReadSector", data);
    // Success with no data is a frame error here too, and it also drops the cached authentication.
    if (status == 0 && data->empty()) {
        KD_Log2("KD_RF_ReadSector - Data Frame Error");
        status = ctrl.SetStatus(ForgetKeyOnFailure(ERR_KD_RESPONSE_FRAME));
    }
    return status;
}

// ---------------------------------------------------------------------------------------

int KD_RF_Apdu(CKDCtrl& ctrl, const uint8_t* apdu, int length, int nDev, int cardType,
               ChipBytes* answer) {
    // The answer is cleared and the read buffer emptied before anything else, so errors return an
    // empty answer.
    answer->clear();
    int status = ctrl.KD_ClearReadBuffer(0);
    if (status != 0) return status;
    KD_RfContext& context = KD_RF_Context();
    // Records the card type without clearing the context, so the block engine activated at
    // power-on is kept.
    context.cardType = cardType;

    if (nDev == 4) {
        if (cardType == KD_RF_DETECT || cardType == KD_RF_DUALI) {
            KD_Log2("RF Duali APDU");
            return KD_SCardMgr().KD_SCardTransmit(ctrl, -1, apdu, static_cast<size_t>(length), answer);
        }
        KD_Log2("RF Duali No Type");
        return ctrl.SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
    }
    if (IsNewerModule(nDev)) {
        // The newer module's pass-through cannot carry more than 255 bytes, so a longer APDU is a
        // parameter error and nothing is sent.
        if (length > 0xFF) {
            KD_Log2("KD_RF_Apdu - APDU of %d bytes does not fit the reader's pass-through", length);
            return KD_ParameterError(ctrl);
        }
        ChipBytes pseudo;
        orvpw::cards::rf_frame::MakePassThroughApdu(apdu, length, &pseudo);
        status = SendCcid(ctrl, nDev, orvpw::cards::rf_frame::kCcidTransfer, pseudo.data(), static_cast<int>(pseudo.size()),
                          kShortUs, answer);
    } else if (!IsOlderModule(nDev)) {
        return NotAvailable(ctrl, "KD_RF_Apdu");
    } else if (cardType == KD_RF_DUALI) {
        KD_Log2("RF Device Num is not supported.");
        return ctrl.SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
    } else if (cardType == KD_RF_ISO14443_4A || cardType == KD_RF_ISO14443_B) {
        const bool typeB = cardType == KD_RF_ISO14443_B;
        KD_Log2(typeB ? "KD_RF_Apdu - KD_RF_ActivePICCEx - B" : "KD_RF_Apdu - KD_RF_ActivePICCEx - A");
        const uint8_t cmd = typeB ? orvpw::cards::rf_frame::kCmdBlockB : orvpw::cards::rf_frame::kCmdBlockA;
        // The block engine sends each block through this callback, using the type A or B block
        // command with the 4 s timeout, and uses KD_RF_BlockLost to decide which failures mean a
        // block went missing.
        auto exchange = [&ctrl, nDev, cmd](const uint8_t* block, int size, ChipBytes* reply) {
            return SendModule(ctrl, nDev, cmd, block, size, kShortUs, reply, "RF_ActivePICCEx");
        };
        status = context.engine.Transceive(exchange, KD_RF_BlockLost, apdu, length, answer);
    } else if (cardType == KD_RF_ISO15693) {
        KD_Log2("KD_RF_Apdu - RF_15693_Command3");
        status = KD_RF_15693Command(ctrl, nDev, apdu, length, answer);
    } else {
        KD_Log2("KD_RF_Apdu - Invalid Parameter");
        return KD_ParameterError(ctrl);
    }
    // Success with an empty answer is reported as a frame error on every branch that reaches here.
    if (status == 0 && answer->empty()) {
        KD_Log2("KD_RF_Apdu - Data Frame Error");
        status = ERR_KD_RESPONSE_FRAME;
    }
    return ctrl.SetStatus(status);
}
