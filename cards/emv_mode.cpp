// EMV mode of the contact reader: the mode switch, the reader's T=1 parameters after a
// mode-1 power-up, and the carrier of the host-side T=1 blocks.
#include "cards/contact_frames.h"
#include "cards/contact_reader.h"
#include "core/command_set.h"
#include "core/controller.h"
#include "diag/log.h"

using namespace orvpw::cards::contact;

namespace {

constexpr uint8_t kEscapeEmvMode = 0x1F;
constexpr uint8_t kInverseConvention = 0x3F;
constexpr uint8_t kDefaultFindexDindex = 0x11;
constexpr uint8_t kDefaultWaitingInteger = 0x45;

// Maps mode 1 to 01h and mode 2 to 12h; any other value, negative ones included, gives 02h.
uint8_t ModeByte(int nMode) {
    if (nMode == 1) return 0x01;
    if (nMode == 2) return 0x12;
    return 0x02;
}

}  // namespace

// Mode 0 sends nothing and reports success. Otherwise the two-byte escape payload goes into a
// PosPro frame for slot 0, wrapped as ESC &ISC, three zero bytes, the frame length as one byte,
// the frame, then CR. For an n-byte frame the command is therefore n + 10 bytes, and the status of
// the single write-read is returned as it stands.
int KD_IC_EmvModeSwitch(CKDCtrl& ctrl, int nMode) {
    if (nMode == 0) return ERR_KD_OK;
    // One fixed command in the same form for every command set and reader kind, never
    // encrypted: ESC "&ISC", length 15, the CCID escape 1F <mode> for slot 0, its LRC, CR.
    const uint8_t escape[2] = {kEscapeEmvMode, ModeByte(nMode)};
    const ChipBytes frame = MakePosProFrame(kCcidEscape, 0, {0, 0, 0}, escape, sizeof escape);
    KD_Log2("BCC i = %d", static_cast<int>(frame.size()) - 1);
    ChipBytes command = {0x1B, '&', 'I', 'S', 'C', 0x00, 0x00, 0x00, static_cast<uint8_t>(frame.size())};
    command.insert(command.end(), frame.begin(), frame.end());
    command.push_back(0x0D);
    ctrl.m_RspCount = 0;
    int timeoutUs = 1000000;
    const int size = static_cast<int>(command.size());
    // The one-second time-out is passed by address, so KDCL_OLD_Response may change it before
    // KD_PortWriteRead uses it; its return value becomes the write-read flag.
    const int flag = KDCL_OLD_Response(command.data(), size, &timeoutUs);
    const int status = ctrl.KD_PortWriteRead(command.data(), size, 0, timeoutUs, flag);
    KD_Log2("IC_PowerOnEx - EMV mode %02Xh, iResult = [%d]", ModeByte(nMode), status);
    return status;
}

// Writes into the stored ATR as well as into the output: an absent TA1 is stored as 11h and an
// absent TB3 as 45h, so later readers of that ATR see these defaults.
void KD_T1Parameters(KD_AtrStore& atr, uint8_t (&parameters)[7]) {
    if (!atr.ta1Present) atr.ta[0] = kDefaultFindexDindex;
    if (!atr.tb3Present) atr.tb[2] = kDefaultWaitingInteger;
    parameters[0] = atr.ta[0];                                                   // bmFindexDindex
    // 10h, or 12h when TS is 3Fh, with bit 0 of TC3 carried over: TS 3Fh with TC3 01h gives 13h,
    // any other TS with TC3 00h gives 10h.
    parameters[1] = static_cast<uint8_t>((atr.ts == kInverseConvention ? 0x12 : 0x10) | (atr.tc[2] & 0x01));
    parameters[2] = atr.tc[0];                                                   // bGuardTimeT1
    // Only the low 7 bits of TB3 are kept: C5h becomes 45h.
    parameters[3] = static_cast<uint8_t>(atr.tb[2] & 0x7F);                      // bWaitingIntegerT1
    parameters[4] = 0;                                                           // bClockStop
    parameters[5] = atr.ta[2];                                                   // bIFSC
    parameters[6] = 0;                                                           // bNadValue
}

// Acts only for a T=1 card in EMV mode 1; any other state returns success with nothing sent. A
// frame is built only for a PosPro board on a socket that is not pass-through. Every other case
// leaves it empty, logs a length of 0 and returns success, although the ATR defaults have already
// been filled in.
int IC_CommandEx(CKDCtrl& ctrl, int cno) {
    KD_ContactState& contact = KD_Contact();
    if (contact.iccT1 != 1 || contact.atr.emvMode != 1) return ERR_KD_OK;
    KD_AtrStore& atr = contact.atr;
    KD_Log2("  nIcProtocol = %d", 1);
    KD_Log2("  TA1=%02X, TB1=%02X, TC1=%02X, TD1=%02X", atr.ta[0], atr.tb[0], atr.tc[0], atr.td[0]);
    KD_Log2("  TA2=%02X, TB2=%02X, TC2=%02X, TD2=%02X", atr.ta[1], atr.tb[1], atr.tc[1], atr.td[1]);
    KD_Log2("  TA3=%02X, TB3=%02X, TC3=%02X, TD3=%02X", atr.ta[2], atr.tb[2], atr.tc[2], atr.td[2]);
    uint8_t parameters[7];
    KD_T1Parameters(atr, parameters);
    const int board = SocketBoard(cno, contact.icBoard, contact.samBoard);
    ChipBytes frame;
    if (board == kBoardPosPro && !IsPassThroughSocket(cno, contact.samBoard))
        frame = MakeReaderFrame(ReaderOperation::setParameters, cno, board, parameters, sizeof parameters);
    KD_Log2("IC_CommandEx - cno = %d, cmd = %02Xh, nLen = %d (SET)", cno, kCcidSetParameters,
            static_cast<int>(frame.size()));
    KD_LogDump(frame.data(), static_cast<int>(frame.size()), DUMP_IC_CMD);
    if (frame.empty()) return ERR_KD_OK;
    ChipBytes reply;
    const int status = KD_IC_SendRecvCommand(ctrl, cno, frame, &reply);
    KD_Log2("IC_CommandEx - cno = %d, iRet = %d", cno, status);
    KD_LogDump(reply.data(), static_cast<int>(reply.size()), DUMP_RESPONSE);
    return status;
}

// The reply pointer must be valid, as its bytes are read after the exchange. On a PosPro station
// the block travels in one transfer frame and one exchange; otherwise it goes as a GemCore
// exchange.
int EMV_SendBlock(CKDCtrl& ctrl, const uint8_t* block, size_t length, ChipBytes* reply) {
    KD_Log2("EMV_SendBlock, ltotlal_size = [%d]", static_cast<int>(length));
    // Always the card station, whichever socket was powered up.
    if (KD_Contact().icBoard == kBoardPosPro)
        return KD_IC_SendRecvCommand(ctrl, 0, MakePosProFrame(kCcidTransfer, 0, {0, 0, 0}, block, length), reply);
    // When that exchange succeeds with at least three bytes back, the rest is fetched up to a
    // total of reply byte 2 plus 4: a byte 2 of FEh asks for 258 bytes.
    int status = KD_IC_SendRecvCommand(ctrl, 0, MakeGemCoreFrame(kGemExchangeMain, block, length), reply);
    // A card block longer than one reader answer (INF above 250) comes in pieces.
    if (status == ERR_KD_OK && reply->size() >= 3) status = KD_IC_FetchRest(ctrl, 0, (*reply)[2] + 4u, reply);
    return status;
}
