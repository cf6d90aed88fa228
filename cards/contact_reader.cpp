/*
 * Drives the printer's contact chip reader for the controller. It learns from the board-type
 * command which reader kind (GemCore Serial or POS Pro) serves each socket group, then powers
 * cards up and down, parses the ATR and exchanges APDUs. Reader frames go through
 * KD_IC_SendRecvCommand, which may encrypt them, sends them in the socket's printer command and
 * hands the reply to KD_GetResultIc for decryption and decoding. Every operation shares the one
 * KD_ContactState from KD_Contact(). Its reader kinds are cached per open generation, so socket
 * operations call KD_CheckGemCoreType before anything else. POS Pro IC sockets may be routed to
 * PC/SC, EMV mode 1 runs T=1 on the host, and the KDN_ functions switch to printer-run commands
 * when m_NewKDCL is set.
 */
#include "cards/contact_reader.h"

#include <algorithm>

#include "api/crypto/crypt_data.h"
#include "api/encryption.h"
#include "cards/contact_frames.h"
#include "cards/pcsc_manager.h"
#include "cards/pcsc_route.h"
#include "cards/reader_frame_cipher.h"
#include "core/controller.h"
#include "core/export_frame.h"
#include "core/printer_services.h"
#include "core/status_request.h"
#include "diag/log.h"
#include "platform/event_loop.h"

using namespace orvpw::cards::contact;

namespace {

// ReadCheck compares these with m_bFwVersion. They are the lowest versions that accept the
// board-type, extended board-type and SIM/SAM check commands; older firmware gets FirmwareRefusal
// instead of an exchange.
constexpr int kFirstBoardTypeFirmware = 109;
constexpr int kFirstBoardTypeExFirmware = 118;
constexpr int kFirstSimSamFirmware = 108;

// Timeouts in microseconds: 6 s for one reader-frame exchange.
constexpr int kReaderUs = 6000000;
// Contacts-on and the printer-run reader commands both wait up to 28 s.
constexpr int kContactOnUs = 28000000;
constexpr int kNewerReaderUs = 28000000;

// GemCore types learned from the board type: IC board / SAM board.
constexpr int kTypeUnknown = 0;
// Values of gemCoreType. SetBoardKinds maps them: 1 puts both groups on GemCore Serial, 2 makes
// the IC board POS Pro, 3 makes the SAM board POS Pro, 4 makes both POS Pro.
constexpr int kTypeBothSerial = 1;
constexpr int kTypeIcPosPro = 2;
constexpr int kTypeSamPosPro = 3;
constexpr int kTypeBothPosPro = 4;

// The long-APDU extension of the GemCore Serial reader: the bytes after the first 254 go
// first in an exchange that starts FF FF FF FF and their count; the same start asks for
// the rest of a long answer.
constexpr size_t kGemExtensionMarker = 4;
// KD_IC_ExchangeApdu builds the long-APDU prefix from these two constants, and KD_IC_FetchRest
// builds its rest request from them. In both, four FFh bytes are followed by a one-byte count.
constexpr uint8_t kGemExtensionByte = 0xFF;

// Used only in log lines. Any non-POS-Pro kind prints by the flag alone, so an unknown IC board
// also prints as GemCore Serial.
const char* BoardName(int kind, bool icBoard) {
    if (kind == kBoardPosPro) return "POS Pro";
    return icBoard ? "GemCore Serial" : "Serial";
}

// kTypeUnknown leaves both groups kBoardUnknown. Otherwise each group is POS Pro when the type
// names it and GemCore Serial when it does not; for example, type 2 gives IC POS Pro and SAM
// GemCore Serial. Changes are logged before they are stored.
void SetBoardKinds(KD_ContactState& contact, int type) {
    int ic = kBoardUnknown;
    int sam = kBoardUnknown;
    if (type != kTypeUnknown) {
        ic = (type == kTypeIcPosPro || type == kTypeBothPosPro) ? kBoardPosPro : kBoardGemCoreSerial;
        sam = (type == kTypeSamPosPro || type == kTypeBothPosPro) ? kBoardPosPro : kBoardGemCoreSerial;
    }
    if (ic != contact.icBoard) KD_Log2("IC Board = %d -> %d", contact.icBoard, ic);
    if (sam != contact.samBoard) KD_Log2("SAM Board = %d -> %d", contact.samBoard, sam);
    contact.icBoard = ic;
    contact.samBoard = sam;
}

// Depends on samBoard, so the answer is only right once KD_CheckGemCoreType has learned the board
// kinds.
bool IsPassThrough(int cno) { return IsPassThroughSocket(cno, KD_Contact().samBoard); }

// Sockets 0 and 1 on a POS Pro IC board go through the PC's smart-card service when the
// printer's reader is found there; otherwise the printer carries the frames.
bool RoutedThroughPcsc(CKDCtrl& ctrl, int cno, int rescan) {
    // The short-circuit order keeps KD_SCardSearch (with its optional rescan) from running unless
    // the socket is an IC socket on a POS Pro board. A non-zero search result means the socket is
    // not routed.
    return IsIcBoardSocket(cno) && KD_Contact().icBoard == kBoardPosPro &&
           KD_SCardSearch(ctrl, rescan) == 0 && KD_SCardServesSocket(cno);
}

}  // namespace

// The callback fetches the controller through KDCtrl() on each block, rather than capturing one
// here. This is because the state is a static built on first use, possibly before any controller
// exists.
KD_ContactState::KD_ContactState() {
    t1.SetExchange([](const uint8_t* block, size_t size, ChipBytes* reply) {
        return EMV_SendBlock(KDCtrl(), block, size, reply);
    });
}

// A function-local static: one state for the whole process, created on the first call.
KD_ContactState& KD_Contact() {
    static KD_ContactState state;
    return state;
}

// ---- Board type, SIM, SAM, contacts ---------------------------------------------------

namespace {

// A reading command behind its firmware gate; the answer has at least one byte.
int ReadCheck(CKDCtrl& ctrl, int firstFirmware, KD_Cmd id, orvpw::core::Answer* answer) {
    // There are three gates, each returning its status: the firmware version, the exchange with a
    // 3 * kSeconds timeout, and a non-empty answer. Callers can therefore read answer[0] without
    // their own bounds check.
    if (ctrl.m_bFwVersion < firstFirmware) return orvpw::core::FirmwareRefusal(ctrl);
    const int status = orvpw::core::ExchangeForData(ctrl, answer, id, 3 * orvpw::core::kSeconds);
    if (status != 0) return status;
    if (answer->length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    return ERR_KD_OK;
}

// Under triple DES: reads the printer's key again and installs it (the board type was just
// learned; the printer may have been reset since the key was read).
void ReloadPrinterKey(CKDCtrl& ctrl) {
    // Only triple DES reinstalls the key. The install result is logged and then discarded by
    // resetting the controller status to OK, so the board-type check still reports success.
    if (KD_Encryption().mode != KD_ENCRYPTION_TDES) return;
    const int status = KD_InstallPrinterKey(ctrl);
    KD_Log2("KD_CheckGemCoreType - KD_SetEncryption( 3 ), iResult = [%d]", status);
    ctrl.SetStatus(ERR_KD_OK);
}

}  // namespace

// On any failure *type stays 0. On success it is the raw first answer byte, which
// KD_CheckGemCoreType compares with the characters '0' to '3'.
int KD_CheckBoardType(CKDCtrl& ctrl, uint8_t* type) {
    *type = 0;
    orvpw::core::Answer answer;
    const int status = ReadCheck(ctrl, kFirstBoardTypeFirmware, KD_Cmd::BoardType, &answer);
    if (status != 0) return status;
    *type = answer[0];
    KD_Log2("Check Board Type - %02Xh", *type);
    return ERR_KD_OK;
}

// Bit 0 of the first answer byte sets icBoard and bit 1 sets samBoard. For example, 03h sets both
// to 1, and 02h sets only samBoard.
int KD_CheckBoardTypeEx(CKDCtrl& ctrl, uint8_t* icBoard, uint8_t* samBoard) {
    *icBoard = 0;
    *samBoard = 0;
    orvpw::core::Answer answer;
    const int status = ReadCheck(ctrl, kFirstBoardTypeExFirmware, KD_Cmd::BoardType, &answer);
    if (status != 0) return status;
    *icBoard = (answer[0] & 0x01) ? 1 : 0;
    *samBoard = (answer[0] & 0x02) ? 1 : 0;
    KD_Log2("IFM Board Type - %d", *icBoard);
    KD_Log2("SAM Board Type - %d", *samBoard);
    return ERR_KD_OK;
}

int KD_CheckSIM(CKDCtrl& ctrl, int* result) {
    *result = 0;
    orvpw::core::Answer answer;
    const int status = ReadCheck(ctrl, kFirstSimSamFirmware, KD_Cmd::CheckSim, &answer);
    if (status != 0) return status;
    // The older printer answers decimal text.
    *result = ctrl.m_NewKDCL ? answer[0] : orvpw::core::AnswerNumber(answer);
    KD_Log2("Check SIM - %d", *result);
    return ERR_KD_OK;
}

int KD_CheckSAM(CKDCtrl& ctrl, uint8_t* result) {
    *result = 0;
    orvpw::core::Answer answer;
    const int status = ReadCheck(ctrl, kFirstSimSamFirmware, KD_Cmd::CheckSam, &answer);
    if (status != 0) return status;
    *result = answer[0];
    KD_Log2("Check SAM - %02Xh", *result);
    return ERR_KD_OK;
}

// A plain printer command with its own 28 s timeout; no reader frame is built.
int KD_IC_ContactOn(CKDCtrl& ctrl) { return ctrl.KD_Exchange({.id = KD_Cmd::ContactOn,
                                                              .timeoutUs = kContactOnUs}); }

// ---- Reader kinds -----------------------------------------------------------------------

namespace {
// The reader kinds learnt for the printer open now: unknown after any close or open.
int& GemCoreType(const CKDCtrl& ctrl) {
    // Returns a reference, so callers can both read and assign the cache. Comparing
    // m_OpenGeneration with the stored generation resets the type lazily, so a close or reopen
    // needs no explicit clear.
    KD_ContactState& contact = KD_Contact();
    const uint32_t generation = ctrl.m_OpenGeneration;
    if (contact.gemCoreGeneration != generation) {
        contact.gemCoreType = kTypeUnknown;
        contact.gemCoreGeneration = generation;
    }
    return contact.gemCoreType;
}
}  // namespace

// Forces the next KD_CheckGemCoreType to ask the printer again. Power-on clears before and
// power-off after, so each card session learns the board anew.
void KD_ClearGemCoreType(CKDCtrl& ctrl) {
    int& gemCoreType = GemCoreType(ctrl);
    if (gemCoreType != kTypeUnknown)
        KD_Log2("Clear GemCore Type: %d -> %d", gemCoreType, kTypeUnknown);
    gemCoreType = kTypeUnknown;
}

int KD_CheckGemCoreType(CKDCtrl& ctrl, int cno) {
    // When the type is already known for this open, or cno is not a reader socket, this returns OK
    // without touching the printer.
    if (GemCoreType(ctrl) != kTypeUnknown || !IsSocket(cno)) return ERR_KD_OK;
    KD_ContactState& contact = KD_Contact();
    KD_Log2("KD_CheckGemCoreType - KD_CheckBoardType");
    uint8_t boardType = 0;
    int status = KD_CheckBoardType(ctrl, &boardType);
    int type = kTypeUnknown;
    // Firmware that rejects the command is taken as the oldest layout. Both groups become GemCore
    // Serial and the status is cleared to OK.
    if (status == ERR_KD_COMMAND_ERROR) {
        KD_Log2("Command Not support -> OK");
        status = ctrl.SetStatus(ERR_KD_OK);
        type = kTypeBothSerial;
    } else if (status == ERR_KD_OK) {
        // The answer is an ASCII digit. Any other byte, and any failure other than a command
        // error, leaves the type unknown.
        switch (boardType) {
        case '0': type = kTypeBothSerial; break;
        case '1': type = kTypeIcPosPro; break;
        case '2': type = kTypeSamPosPro; break;
        case '3': type = kTypeBothPosPro; break;
        default: type = kTypeUnknown; break;
        }
    }
    // Stored even when unknown, so an unknown type is asked for again on the next call.
    GemCoreType(ctrl) = type;
    SetBoardKinds(contact, type);
    KD_Log2("Board Type : %d (%s, %s), LastStatus = [%d]", type, BoardName(contact.icBoard, true),
            BoardName(contact.samBoard, false), status);
    // The key is reloaded only after a successful read. The final SetStatus returns the board-type
    // result, not the key install result.
    if (status == ERR_KD_OK) ReloadPrinterKey(ctrl);
    return ctrl.SetStatus(status);
}

// ---- Reader frames through the printer ---------------------------------------------------

int KD_IC_SendRecvCommand(CKDCtrl& ctrl, int cno, const ChipBytes& frame, ChipBytes* answer) {
    KD_ContactState& contact = KD_Contact();
    answer->clear();
    // Cleared before anything is sent, so a flag left by a printer-run command cannot make
    // KD_GetResultIc misread this answer.
    contact.newerIcReply = false;
    // An empty frame is refused before any encryption or port traffic.
    if (frame.empty()) {
        KD_Log1("KD_IC_SendRecvCommand - command length error");
        return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
    }
    bool encrypted = false;
    // The printer is asked on every frame whether reader frames travel encrypted. The same flag
    // later tells KD_GetResultIc whether the answer may need decrypting.
    int status = KD_ReaderFrameEncrypted(ctrl, &encrypted);
    if (status != 0) return ctrl.SetStatus(status);
    // Both the printer command and the answer kind depend on the socket and the SAM board kind, so
    // the board type must already be known here.
    const KD_Cmd id = WrapperCommand(cno, contact.samBoard);
    const int kind = AnswerKind(cno, contact.samBoard);
    ChipBytes payload;
    status = KD_ReaderFrameEncrypt(ctrl, encrypted, frame, &payload);
    if (status != 0) return ctrl.SetStatus(status);
    ChipBytes command;
    const int length = KD_ReaderFrameCommand(ctrl, id, 0, encrypted, payload, &command);
    // Only the clear frame is dumped; the encrypted payload is never logged.
    KD_LogDump(frame.data(), static_cast<int>(frame.size()), DUMP_IC_CMD);
    status = ctrl.KD_PortWriteRead(command.data(), length, kind, kReaderUs, 1);
    // A port failure returns as it is, and no decoding is attempted.
    if (status != 0) return status;
    return KD_GetResultIc(ctrl, kind, answer, encrypted);
}

int KD_GetResultIc(CKDCtrl& ctrl, int kind, ChipBytes* answer, bool encrypted) {
    KD_ContactState& contact = KD_Contact();
    answer->clear();
    // Clamped so that a negative or oversized m_RspCount cannot copy from outside the response
    // buffer. Every path below wipes those bytes before returning.
    const int received = std::clamp(ctrl.m_RspCount, 0, CKDDevice::kResponseBufferSize);
    // Answers that are neither reader frames nor pass-through, and are not printer-run replies, go
    // through KD_GetResponse. They are copied undecoded.
    if (kind != kAnswerReaderFrame && kind != kAnswerPassThrough && !contact.newerIcReply) {
        int status = KD_GetResponse(ctrl, nullptr, 0, nullptr);
        answer->assign(ctrl.m_RspData, ctrl.m_RspData + received);
        orvpw::api::crypto::Wipe(ctrl.m_RspData, static_cast<size_t>(received));
        return status;
    }
    // The printer's own SAM answers 02 or 06 first in clear; nibble text only when encrypted.
    const bool nibbleText = received > 0 && ctrl.m_RspData[0] >= 0x30 && ctrl.m_RspData[0] <= 0x3F;
    // Decryption happens only with encrypted frames, outside printer-run replies, and only when
    // the answer is a reader frame or starts with a byte from 30h to 3Fh.
    const bool decrypt = encrypted && !contact.newerIcReply && (kind == kAnswerReaderFrame || nibbleText);
    ChipBytes data;
    int status = KD_ReaderFrameDecrypt(ctrl, decrypt, ctrl.m_RspData, static_cast<size_t>(received), &data);
    orvpw::api::crypto::Wipe(ctrl.m_RspData, static_cast<size_t>(received));
    if (status != 0) return ctrl.SetStatus(status);

    // For printer-run replies the status word is big-endian in header bytes 5 and 6. For example,
    // 90h 00h gives 0x9000, which KD_ConvertStatusWord turns into the returned status.
    if (ctrl.m_NewKDCL && contact.newerIcReply) {
        // The printer ran the reader: its status word is the answer's status.
        contact.newerIcReply = false;
        answer->insert(answer->end(), data.begin(), data.end());
        const uint16_t word = static_cast<uint16_t>(ctrl.m_RspHeader[5] << 8 | ctrl.m_RspHeader[6]);
        return ctrl.SetStatus(KD_ConvertStatusWord(word));
    }
    // An empty reader answer marks the port for purging before the next exchange and reports a
    // response-frame error.
    if (data.empty()) {
        KD_Log2("Length of Response = %d => ERR_KD_DATA_FRAME_ERROR", 0);
        ctrl.m_PurgeNeeded = 1;
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    if (kind == kAnswerPassThrough) {
        *answer = std::move(data);
        return ctrl.SetStatus(ERR_KD_OK);
    }
    // A negative readerStatus means the answer carried no GemCore status byte, so lastReaderStatus
    // keeps its previous value. KD_IC_FetchRest loops on that byte.
    ReaderAnswer decoded = DecodeReaderAnswer(data.data(), data.size());
    if (decoded.readerStatus >= 0) contact.lastReaderStatus = static_cast<uint8_t>(decoded.readerStatus);
    if (decoded.purge) ctrl.m_PurgeNeeded = 1;
    *answer = std::move(decoded.data);
    return ctrl.SetStatus(decoded.status);
}

// ---- Sockets, power ---------------------------------------------------------------------

int KD_IC_ChangeSlot(CKDCtrl& ctrl, int cno) {
    // Sockets needing no slot select return OK at once. The pass-through test is repeated after
    // KD_CheckGemCoreType because samBoard may only be known then.
    if (!NeedsSlotSelect(cno) || IsPassThrough(cno)) return ctrl.SetStatus(ERR_KD_OK);
    int status = KD_CheckGemCoreType(ctrl, cno);
    if (status != 0) return status;
    const KD_ContactState& contact = KD_Contact();
    const int board = SocketBoard(cno, contact.icBoard, contact.samBoard);
    if (board == kBoardPosPro || IsPassThrough(cno)) {
        KD_Log2("KD_IC_ChangeSlot - cno = %d, Not support", cno);
        return ctrl.SetStatus(ERR_KD_OK);
    }
    ChipBytes answer;
    // Only a GemCore Serial board gets the slot-select reader frame; its answer is dropped.
    return KD_IC_SendRecvCommand(ctrl, cno, MakeReaderFrame(ReaderOperation::slotSelect, cno, board, nullptr, 0),
                                 &answer);
}

size_t KD_ParseAtr(const uint8_t* atr, size_t length, KD_AtrStore* store) {
    // Parsing goes into a fresh store so that interface bytes absent from this ATR read 0 instead
    // of keeping the previous card's values. Only ifsd and emvMode carry over.
    KD_AtrStore parsed;
    parsed.ifsd = store->ifsd;
    parsed.emvMode = store->emvMode;
    size_t index = 0;
    if (length > index) parsed.ts = atr[index++];
    if (length > index) parsed.t0 = atr[index++];
    uint8_t indicator = parsed.t0;
    // TA(i), TB(i), TC(i), TD(i) for i = 1..3, each announced by a bit of T0 or TD(i-1).
    for (int level = 0; level < 3 && index < length; ++level) {
        uint8_t* slots[4] = {&parsed.ta[level], &parsed.tb[level], &parsed.tc[level], &parsed.td[level]};
        for (int which = 0; which < 4; ++which) {
            // Bits 4 to 7 of the indicator announce TA, TB, TC and TD of this level in that order.
            // For example, T0 = 90h announces only TA1 and TD1.
            if (!(indicator & (0x10 << which))) continue;
            if (index >= length) break;  // the ATR ends before the byte it announces
            *slots[which] = atr[index++];
            if (level == 0 && which == 0) parsed.ta1Present = true;
            if (level == 2 && which == 1) parsed.tb3Present = true;
        }
        // Bit 7 (TD present) decides whether another level follows, and the next indicator is that
        // TD. If the ATR ended before the TD, the loop stops because index has reached length.
        if (!(indicator & 0x80)) break;
        indicator = parsed.td[level];
    }
    *store = parsed;
    return index;
}

int KD_IC_PowerUp(CKDCtrl& ctrl, int cno, ChipBytes* atr, bool emvPowerUp) {
    KD_ContactState& contact = KD_Contact();
    atr->clear();
    // Cleared first, so a failed or skipped power-up never keeps the previous card's T=1 flag.
    contact.iccT1 = 0;
    int status = KD_CheckGemCoreType(ctrl, cno);
    if (status != 0) return status;
    if (IsPassThrough(cno)) {
        KD_Log2("KD_IC_PowerUp - cno = %d, Not support", cno);
        return ctrl.SetStatus(ERR_KD_OK);
    }
    const int board = SocketBoard(cno, contact.icBoard, contact.samBoard);
    status = KD_IC_SendRecvCommand(ctrl, cno, MakeReaderFrame(ReaderOperation::powerUp, cno, board, nullptr, 0),
                                   atr);
    if (status != 0) return status;
    // An empty ATR counts as success with nothing to parse.
    if (atr->empty()) return ERR_KD_OK;

    KD_AtrStore& store = contact.atr;
    // In EMV mode 1 the host IFSD is set before parsing, and KD_ParseAtr carries it into the new
    // store.
    if (store.emvMode == 1) store.ifsd = orvpw::cards::t1::kHostIfsd;
    const size_t index = KD_ParseAtr(atr->data(), atr->size(), &store);
    // The low nibble of T0 is the count of historical bytes. The logged value is that count +
    // index + 1; for example, TS and T0 only (index 2) with 5 historical bytes logs 8.
    const int historical = store.t0 & 0x0F;
    KD_Log2("i = %d, HistByte = %d, TCK = %02X, pdwRXSize = %d", static_cast<int>(index), historical,
            historical + static_cast<int>(index) + 1, static_cast<int>(atr->size()));
    // Only this exact pair sets iccT1; any other TD1/TD2 values leave the card treated as not T=1.
    if (store.td[0] == 0x81 && store.td[1] == 0x31) {
        contact.iccT1 = 1;
        KD_Log2("   KD_IC_PowerUp - ICC_T1 Type");
    }
    // The card was reset: the block numbering starts again, whatever export powered it.
    contact.t1.Reset(store.ta[2]);
    // Only the EMV power-up of a T=1 card in mode 1 goes on to IC_CommandEx. Every other case ends
    // with OK.
    if (emvPowerUp && contact.iccT1 && store.emvMode == 1) return IC_CommandEx(ctrl, cno);
    return ERR_KD_OK;
}

int KD_IC_PowerDown(CKDCtrl& ctrl, int cno) {
    int status = KD_CheckGemCoreType(ctrl, cno);
    if (status != 0) return status;
    // Pass-through sockets get OK without any frame being sent.
    if (IsPassThrough(cno)) {
        KD_Log2("KD_IC_PowerDown - cno = %d, Not support", cno);
        return ctrl.SetStatus(ERR_KD_OK);
    }
    const KD_ContactState& contact = KD_Contact();
    const int board = SocketBoard(cno, contact.icBoard, contact.samBoard);
    ChipBytes answer;
    return KD_IC_SendRecvCommand(ctrl, cno, MakeReaderFrame(ReaderOperation::powerDown, cno, board, nullptr, 0),
                                 &answer);
}

int KD_IC_PowerOn(CKDCtrl& ctrl, int cno, ChipBytes* atr, std::optional<int> emvMode) {
    KD_ContactState& contact = KD_Contact();
    atr->clear();
    // The reader kinds are forgotten and the read buffer is cleared before the board type is asked
    // again, so each power-on sees the current board.
    KD_ClearGemCoreType(ctrl);
    int status = ctrl.KD_ClearReadBuffer(0);
    if (status != 0) return status;
    status = KD_CheckGemCoreType(ctrl, cno);
    if (status != 0) return status;
    if (IsPassThrough(cno)) {
        KD_Log2("PLCC TYPE SAM : Not support");
        return ctrl.SetStatus(ERR_KD_OK);
    }
    // With rescan 1 the smart-card search may look again. If a PC/SC reader serves this socket,
    // the whole power-on happens there.
    if (RoutedThroughPcsc(ctrl, cno, 1)) return KD_SCardPowerOn(ctrl, cno, atr);
    // When the route choice demands PC/SC and none serves this IC socket, the call fails with
    // ERR_DEV_NOT_FOUND. It does not fall back to the printer.
    if (IsIcBoardSocket(cno) && KD_SCardRouteChoice() == KD_SCardRoute::pcsc) {
        KD_Log1("IC_PowerOn - ORVPW_PCSC_ROUTE=pcsc: socket %d has no PC/SC reader", cno);
        return ctrl.SetStatus(ERR_DEV_NOT_FOUND);
    }
    // Only IC_PowerOnEx waits: messages are pumped for waits.emvSettleMs before the slot is
    // selected.
    if (emvMode) KD_PumpMessages(contact.waits.emvSettleMs);
    status = KD_IC_ChangeSlot(ctrl, cno);
    if (status != 0) return status;
    if (emvMode) {
        const int mode = *emvMode;
        if (mode != 0) {
            // A non-zero mode first powers the card off. Its result is only logged, and
            // KD_IC_PowerOff also clears the reader kinds, which KD_IC_PowerUp then asks for
            // again.
            status = KD_IC_PowerOff(ctrl, cno);
            KD_Log2("IC_PowerOnEx - KD_IC_PowerOff, iResult = [%d]", status);
        }
        KD_Log2("IC_PowerOnEx - ModeChange");
        contact.atr.emvMode = mode;
        // Mode 1 restarts the T=1 block numbering with the stored TA3 before the new ATR replaces
        // it.
        if (mode == 1) contact.t1.Reset(contact.atr.ta[2]);
        KD_IC_EmvModeSwitch(ctrl, mode);  // its failure shows in the power-up that follows
        ctrl.SetStatus(ERR_KD_OK);
    }
    return KD_IC_PowerUp(ctrl, cno, atr, emvMode.has_value());
}

int KD_IC_PowerOff(CKDCtrl& ctrl, int cno) {
    int status = ctrl.KD_ClearReadBuffer(0);
    if (status != 0) return status;
    status = KD_CheckGemCoreType(ctrl, cno);
    if (status != 0) return status;
    if (IsPassThrough(cno)) {
        KD_Log2("PLCC TYPE SAM : Not support");
        return ctrl.SetStatus(ERR_KD_OK);
    }
    // Checked without and then with rescan, so a PC/SC reader found only on a fresh search is
    // still closed there.
    if (RoutedThroughPcsc(ctrl, cno, 0) || RoutedThroughPcsc(ctrl, cno, 1)) {
        KD_Log2("IC_PowerOff - KD_SCardClose");
        status = KD_SCardPowerOff(ctrl);
    } else {
        KD_Log2("IC_PowerOff - KD_IC_PowerDown");
        status = KD_IC_PowerDown(ctrl, cno);
    }
    // The reader kinds are cleared whatever the power-off result, and that result is what is
    // returned.
    KD_ClearGemCoreType(ctrl);
    return ctrl.SetStatus(status);
}

// ---- APDU exchange ----------------------------------------------------------------------

int KD_IC_ApduLength(const uint8_t* apdu, size_t length, size_t* sent) {
    *sent = length;
    // A 5-byte APDU goes unchanged.
    if (length == 5) return ERR_KD_OK;
    // Lengths 0 to 4, or a null pointer, are a command error.
    if (length < 6 || apdu == nullptr) return ERR_KD_COMMAND_ERROR;
    // Short case: Lc is byte 4. For example, 8 bytes with byte 4 = 02h need 7, so the trailing Le
    // byte is cut.
    size_t needed = static_cast<size_t>(apdu[4]) + 5;
    if (apdu[4] == 0 && length >= 7) {
        // Extended length: Lc in the two bytes after the 00, or Le alone in a 7-byte APDU.
        if (length == 7) return ERR_KD_OK;
        // Extended case: bytes 5 and 6 hold Lc. For example, 00 01 00 gives lc 256, so 263 bytes
        // are sent.
        const size_t lc = static_cast<size_t>(apdu[5]) << 8 | apdu[6];
        // An extended APDU with data must not announce zero data bytes.
        if (lc == 0) return ERR_KD_PARAMETER_ERROR;
        needed = lc + 7;
    }
    if (needed > length) return ERR_KD_PARAMETER_ERROR;  // Lc announces bytes that are not there
    *sent = needed;
    return ERR_KD_OK;
}

namespace {

// The length that goes out, with the log lines of the calling operation; 0 or the status.
int CutApdu(CKDCtrl& ctrl, const char* operation, int cno, const uint8_t* apdu, size_t length,
            size_t* sent) {
    *sent = length;
    // Pass-through sockets send the APDU uncut and unchecked.
    if (IsPassThrough(cno)) return ERR_KD_OK;
    const int status = KD_IC_ApduLength(apdu, length, sent);
    if (status == ERR_KD_COMMAND_ERROR) KD_Log1("%s - Command Length Error", operation);
    if (status == ERR_KD_PARAMETER_ERROR)
        KD_Log1("%s - Lc announces more bytes than the %d given", operation, static_cast<int>(length));
    // Any length error becomes both the controller status and the return value.
    if (status != 0) return ctrl.SetStatus(status);
    if (*sent != length)
        KD_Log2("%s - length = %d -> %d", operation, static_cast<int>(length), static_cast<int>(*sent));
    return ERR_KD_OK;
}

}  // namespace

int KD_IC_FetchRest(CKDCtrl& ctrl, int cno, size_t expected, ChipBytes* answer) {
    KD_ContactState& contact = KD_Contact();
    const int board = SocketBoard(cno, contact.icBoard, contact.samBoard);
    int status = ERR_KD_OK;
    // Runs only while the last decoded answer carried the more-data status. It ends on any error
    // or on an empty rest.
    while (status == ERR_KD_OK && contact.lastReaderStatus == kGemMoreData) {
        KD_Log2("KD_IC_ExchangeApdu - pTxBuffer Dump (1Bh - retrieve the last bytes)");
        uint8_t request[kGemExtensionMarker + 1];
        std::fill(request, request + kGemExtensionMarker, kGemExtensionByte);
        // The count is one byte of expected minus what has arrived. For example, expected 20h with
        // 18h received asks for 8.
        request[kGemExtensionMarker] = static_cast<uint8_t>(expected - answer->size());
        ChipBytes rest;
        status = KD_IC_SendRecvCommand(ctrl, cno,
                                       MakeReaderFrame(ReaderOperation::exchange, cno, board, request,
                                                       sizeof request),
                                       &rest);
        if (status != 0 || rest.empty()) break;  // nothing more came: do not ask for ever
        // The answer is rejected with ERR_KD_BUFFER before it can grow past kMaxChipResponse.
        if (answer->size() + rest.size() > kMaxChipResponse) return ctrl.SetStatus(ERR_KD_BUFFER);
        answer->insert(answer->end(), rest.begin(), rest.end());
    }
    return status;
}

int KD_IC_ExchangeApdu(CKDCtrl& ctrl, int cno, const uint8_t* apdu, size_t length, ChipBytes* answer) {
    KD_ContactState& contact = KD_Contact();
    answer->clear();
    int status = KD_CheckGemCoreType(ctrl, cno);
    if (status != 0) return status;
    // Host-side T=1 runs only in EMV mode 1 with a card whose ATR announced T=1.
    const bool hostT1 = contact.atr.emvMode == 1 && contact.iccT1 == 1;
    // A pending IFSD is negotiated before the APDU. On failure ifsPending stays set, so the next
    // exchange tries again.
    if (hostT1 && contact.ifsPending) {
        const int result = contact.t1.NegotiateIfsd();
        if (result != 0) {
            KD_Log1("KD_IC_ExchangeApdu - IFS negotiation failed (%d)", result);
            return ctrl.SetStatus(ERR_IC_IFS_NEGOTIATION);
        }
        contact.ifsPending = 0;
    }
    size_t sent = length;
    status = CutApdu(ctrl, "KD_IC_ExchangeApdu", cno, apdu, length, &sent);
    if (status != 0) return status;

    if (hostT1) {
        // One GemCore Serial frame carries at most 254 block bytes: 250 of INF.
        contact.t1.MutableLimits().maxInformationField = contact.icBoard == kBoardPosPro ? 254 : 250;
        contact.t1.MutableLimits().maxAnswer = kMaxChipResponse;
        return ctrl.SetStatus(contact.t1.Transmit(apdu, sent, answer));
    }

    const int board = SocketBoard(cno, contact.icBoard, contact.samBoard);
    // The long-APDU extension and the rest-fetch apply only to GemCore Serial sockets that are not
    // pass-through.
    const bool gemCore = board != kBoardPosPro && !IsPassThrough(cno);
    if (gemCore && sent > kGemMaxData) {
        KD_Log2("KD_IC_ExchangeApdu - Big Size ( Tx Size > 254 )");
        // The bytes past kGemMaxData go first, in their own exchange. Their count must fit one
        // byte, so at most 255 bytes can follow the first kGemMaxData.
        const size_t tail = sent - kGemMaxData;
        if (tail > 0xFF) {
            // The count of the extension exchange is one byte.
            KD_Log1("KD_IC_ExchangeApdu - %d bytes do not fit the extension exchange", static_cast<int>(sent));
            return KD_ParameterError(ctrl);
        }
        ChipBytes extension(kGemExtensionMarker, kGemExtensionByte);
        extension.push_back(static_cast<uint8_t>(tail));
        extension.insert(extension.end(), apdu + kGemMaxData, apdu + sent);
        KD_Log2("KD_IC_ExchangeApdu_L : dwTxSize2 = [%d]", static_cast<int>(extension.size()));
        const ChipBytes frame =
            MakeReaderFrame(ReaderOperation::exchange, cno, board, extension.data(), extension.size());
        ChipBytes ignored;
        status = KD_IC_SendRecvCommand(ctrl, cno, frame, &ignored);
        // A command error on the extension frame gets exactly one resend of the same frame.
        if (status == ERR_KD_COMMAND_ERROR) status = KD_IC_SendRecvCommand(ctrl, cno, frame, &ignored);
        KD_Log2("KD_IC_ExchangeApdu_L : KD_GetLastStatusCd = [%d], nLen = [%d], Result =", status,
                static_cast<int>(ignored.size()));
        if (status != 0) return status;
        // With the tail already delivered, the main exchange carries only the first kGemMaxData
        // bytes.
        sent = kGemMaxData;
    }
    KD_Log2("KD_IC_ExchangeApdu, dwTxSize = [%d]", static_cast<int>(sent));
    status = KD_IC_SendRecvCommand(ctrl, cno, MakeReaderFrame(ReaderOperation::exchange, cno, board, apdu, sent),
                                   answer);
    // The count asks for Lc less what came (the reader's own rule; it sends what is left).
    if (status == ERR_KD_OK && gemCore && sent >= 5) status = KD_IC_FetchRest(ctrl, cno, apdu[4], answer);
    // On any failure the caller gets an empty answer, never a partial one.
    if (status != 0) answer->clear();
    return ctrl.SetStatus(status);
}

int KD_IC_Command(CKDCtrl& ctrl, int cno, const uint8_t* apdu, size_t length, ChipBytes* answer) {
    answer->clear();
    int status = ctrl.KD_ClearReadBuffer(0);
    if (status != 0) return status;
    status = KD_CheckGemCoreType(ctrl, cno);
    if (status != 0) return status;
    size_t sent = length;
    status = CutApdu(ctrl, "KD_IC_Command", cno, apdu, length, &sent);
    if (status != 0) return status;
    // Tried first without and then with rescan. The APDU goes through the printer only when
    // neither search routes the socket to PC/SC.
    if (RoutedThroughPcsc(ctrl, cno, 0)) {
        KD_Log2("KD_IC_Command - KD_SCardTransmit");
        return KD_SCardTransmitApdu(ctrl, cno, apdu, sent, answer);
    }
    if (RoutedThroughPcsc(ctrl, cno, 1)) {
        KD_Log2("KD_IC_Command - KD_SCardTransmit (retry)");
        return KD_SCardTransmitApdu(ctrl, cno, apdu, sent, answer);
    }
    KD_Log2("KD_IC_Command - KD_IC_ExchangeApdu, dwTxSize = [%d]", static_cast<int>(sent));
    // The already-cut length is passed on, so KD_IC_ExchangeApdu's own length check finds nothing
    // more to cut.
    return KD_IC_ExchangeApdu(ctrl, cno, apdu, sent, answer);
}

// ---- Newer firmware: the printer runs the reader ------------------------------------------

namespace {

// Builds the printer command with the socket in p1 and the data after it, in a buffer 64 bytes
// larger than the data. newerIcReply is set only around the exchange so that KD_GetResultIc takes
// the status word from the answer header. It is cleared again on every path.
int NewerReaderCommand(CKDCtrl& ctrl, KD_Cmd id, int cno, const uint8_t* data, size_t length,
                       ChipBytes* answer) {
    KD_ContactState& contact = KD_Contact();
    answer->clear();
    // cno travels in p1, so it must fit one byte.
    if (!orvpw::core::FitsByte(cno)) return KD_ParameterError(ctrl);
    ChipBytes command(length + 64);
    const int size = ctrl.KD_MakeCommand({.id = id, .p1 = cno, .data = data, .length = static_cast<int>(length)},
                                         command.data(), static_cast<int>(command.size()));
    contact.newerIcReply = true;
    // Answer kind 0 and the 28 s timeout; the decoding happens in KD_GetResultIc as a reader-frame
    // answer.
    int status = ctrl.KD_PortWriteRead(command.data(), size, 0, kNewerReaderUs, 1);
    if (status == 0) status = KD_GetResultIc(ctrl, kAnswerReaderFrame, answer);
    contact.newerIcReply = false;
    if (status != 0) answer->clear();
    return ctrl.SetStatus(status);
}

// The older command set falls back to the reader frames, which know sockets 0 to 8 only.
int NoSuchSocket(CKDCtrl& ctrl) { return KD_ParameterError(ctrl); }

}  // namespace

int KDN_IC_ChangeSlot(CKDCtrl& ctrl, int cno) {
    // On the older command set only sockets accepted by IsSocket reach the reader frames. Other
    // numbers are a parameter error without any exchange.
    if (!ctrl.m_NewKDCL) return IsSocket(cno) ? KD_IC_ChangeSlot(ctrl, cno) : NoSuchSocket(ctrl);
    ChipBytes answer;
    return NewerReaderCommand(ctrl, KD_Cmd::IcSelectSocket, cno, nullptr, 0, &answer);
}

int KDN_IC_PowerOn(CKDCtrl& ctrl, int cno, ChipBytes* atr) {
    // Uses KD_IC_PowerUp, not KD_IC_PowerOn, so this path has no buffer clear, no PC/SC route and
    // no EMV mode change.
    if (!ctrl.m_NewKDCL) return IsSocket(cno) ? KD_IC_PowerUp(ctrl, cno, atr) : NoSuchSocket(ctrl);
    const int status = NewerReaderCommand(ctrl, KD_Cmd::IcPowerOn, cno, nullptr, 0, atr);
    if (status == 0) KD_Log2("Response Data - %d", static_cast<int>(atr->size()));
    return status;
}

int KDN_IC_Data(CKDCtrl& ctrl, int cno, const uint8_t* apdu, size_t length, ChipBytes* answer) {
    if (!ctrl.m_NewKDCL)
        return IsSocket(cno) ? KD_IC_ExchangeApdu(ctrl, cno, apdu, length, answer) : NoSuchSocket(ctrl);
    return NewerReaderCommand(ctrl, KD_Cmd::IcData, cno, apdu, length, answer);
}

int KDN_IC_PowerOff(CKDCtrl& ctrl, int cno) {
    // KD_IC_PowerDown leaves the cached reader kinds in place, unlike KD_IC_PowerOff.
    if (!ctrl.m_NewKDCL) return IsSocket(cno) ? KD_IC_PowerDown(ctrl, cno) : NoSuchSocket(ctrl);
    ChipBytes answer;
    return NewerReaderCommand(ctrl, KD_Cmd::IcPowerOff, cno, nullptr, 0, &answer);
}
