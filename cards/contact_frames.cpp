/*
 * Builds the frames sent to the contact reader behind the printer and decodes its answers, with no
 * I/O of its own. The socket helpers map a socket number and the board kinds to a wrapper command,
 * a slot and an answer kind. MakeReaderFrame chooses a GemCore Serial text frame, a POS Pro CCID
 * frame or the raw APDU. DecodeReaderAnswer picks a decoder from the first two bytes and turns
 * reader status or CCID error bytes into library statuses through the two tables at the end.
 */
#include "cards/contact_frames.h"

#include "core/status_codes.h"
#include "diag/log.h"

namespace orvpw::cards::contact {

namespace {

// Upper-case digits, matching the GemCore text form. HexValue still accepts lower case when
// reading answers back.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kGemAnswerMinimum = 8;  // "60", LN, status, LRC
constexpr size_t kGemPlainAnswer = 9;    // the same and 03h

// Example: 6Fh appends '6' then 'F'.
void AppendHex(ChipBytes& out, uint8_t byte) {
    out.push_back(static_cast<uint8_t>(kHexDigits[byte >> 4]));
    out.push_back(static_cast<uint8_t>(kHexDigits[byte & 0x0F]));
}

int HexValue(uint8_t digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

// The byte written as two hex digits at text[at], or -1.
int HexByte(const uint8_t* text, size_t at) {
    // Reads text[at] and text[at + 1], so callers must keep both inside the buffer. A bad digit in
    // either gives -1; for example, "1G" gives -1.
    const int high = HexValue(text[at]);
    const int low = HexValue(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// Keeps the format already set, marks status 5 with a purge, and drops any data decoded so far.
ReaderAnswer BadFrame(ReaderAnswer answer) {
    answer.status = ERR_KD_RESPONSE_FRAME;
    answer.purge = true;
    answer.data.clear();
    return answer;
}

// Character layout: 0-1 "60", 2-3 LN, 4-5 reader status, then two characters per data byte, then
// two LRC digits, then 03h.
ReaderAnswer DecodeGemCore(const uint8_t* text, size_t length) {
    ReaderAnswer answer;
    answer.format = ReaderAnswer::Format::gemCoreSerial;
    KD_Log2("[KD_GetResultIc] nRspType (%d) : %s", 0, "Gemcore Serial");
    // Eight characters cover "60", LN, status and the LRC, so the HexByte reads at 2 and 4 stay in
    // bounds.
    if (length < kGemAnswerMinimum) return BadFrame(answer);
    const int ln = HexByte(text, 2);
    const int readerStatus = HexByte(text, 4);
    // LN counts the status byte, so LN 0 or an unreadable LN is rejected. The data length is LN -
    // 1.
    if (ln < 1 || readerStatus < 0) {
        KD_Log2("Gemcore Serial - LN = %d, no reader status", ln);
        return BadFrame(answer);
    }
    const size_t dataLength = static_cast<size_t>(ln) - 1;
    // Example: LN 03h means the status plus two data bytes, so 6 + 4 + 2 = 12 characters must be
    // present. A 9-character answer fits only LN 01h.
    const size_t lastPosition = 6 + 2 * dataLength + 2;  // after the LRC digits
    if (length != kGemPlainAnswer) KD_Log2("m_nRxLength = %d, Last Pos = %d", static_cast<int>(length),
                                           static_cast<int>(lastPosition));
    if (lastPosition > length) {
        KD_Log2("Gemcore Serial - LN = %d needs %d characters, %d received", ln,
                static_cast<int>(lastPosition), static_cast<int>(length));
        return BadFrame(answer);
    }
    answer.data.reserve(dataLength);
    // The last digit read is at 5 + 2 * dataLength, which is below lastPosition and so inside
    // length.
    for (size_t i = 0; i < dataLength; ++i) {
        const int byte = HexByte(text, 6 + 2 * i);
        if (byte < 0) return BadFrame(answer);
        answer.data.push_back(static_cast<uint8_t>(byte));
    }
    answer.readerStatus = readerStatus;
    // dataCameBack lets statuses 1Bh, E4h, E5h and E7h count as success when data came with them.
    answer.status = GemCoreStatusCode(static_cast<uint8_t>(readerStatus), dataLength > 0);
    if (readerStatus != 0)
        KD_Log2("IC Error Code = %d (%02X) ==> %d (%02X) : Serial", readerStatus, readerStatus,
                answer.status, answer.status);
    // Data is dropped on any nonzero library status, keeping the ReaderAnswer rule that data comes
    // only with status 0.
    if (answer.status != 0 && !answer.data.empty()) {
        KD_Log2("IC Rx Length = %d -> 0", static_cast<int>(answer.data.size()));
        answer.data.clear();
    }
    return answer;
}

void LogParameters(const uint8_t* reply, size_t length) {
    // reply[11] is the first message byte after the 10-byte CCID header fields before it; a value
    // of 1 selects the T=1 field dump.
    const uint8_t protocol = reply[11];
    const uint8_t* fields = reply + kPosProHeader;
    // The seven T=1 fields are logged only when that many bytes follow the 12-byte header;
    // otherwise the T=0 line is logged.
    if (protocol == 1 && length >= kPosProHeader + 7) {
        KD_Log2("T=1 Protocol");
        KD_Log2("   bmFindexDindex = %02X", fields[0]);
        KD_Log2("   bmTCCKST1 = %02X", fields[1]);
        KD_Log2("   bGuardTimeT1 = %02X", fields[2]);
        KD_Log2("   bWaitingIntegerT1 = %02X", fields[3]);
        KD_Log2("   bClockStop = %02X", fields[4]);
        KD_Log2("   bIFSC = %02X", fields[5]);
        KD_Log2("   bNadValue = %02X", fields[6]);
    } else {
        KD_Log2("T=0 Protocol");
    }
}

ReaderAnswer DecodePosPro(const uint8_t* reply, size_t length) {
    ReaderAnswer answer;
    answer.format = ReaderAnswer::Format::posPro;
    // Fewer than 3 bytes gives status 5. Exactly 3 bytes is the reader refusing the frame: 121
    // with a purge and no data.
    if (length < 3) return BadFrame(answer);
    if (length == 3) {
        answer.status = ERR_IC_UNKNOWN_COMMAND;
        answer.purge = true;
        return answer;
    }
    if (length < kPosProHeader) {
        KD_Log2("Response Length Error (%d < %d)", static_cast<int>(length), static_cast<int>(kPosProHeader));
        return BadFrame(answer);
    }
    answer.messageType = reply[2];
    // dwLength is little-endian in bytes 3 to 6. Example: 05 00 00 00 gives 5.
    const uint32_t dataLength = static_cast<uint32_t>(reply[3]) | static_cast<uint32_t>(reply[4]) << 8 |
                                static_cast<uint32_t>(reply[5]) << 16 | static_cast<uint32_t>(reply[6]) << 24;
    const uint8_t ccidStatus = reply[9];
    const uint8_t ccidError = reply[10];
    KD_Log2("[GemposPro] bStatus = [%02x], bError = [%02x]", ccidStatus, ccidError);
    // length is at least 12 here, so this cannot wrap. A reply longer than announced is still
    // accepted, and only dataLength bytes are copied.
    const size_t received = length - kPosProHeader;
    if (received < dataLength) {
        KD_Log2("Response Length Error (%d < %u)", static_cast<int>(received), dataLength);
        return BadFrame(answer);
    }
    // In CCID bStatus, bits 6-7 hold the command status and bits 0-1 the card status. 0 to 2 means
    // processed, whatever the card presence; 40h to 42h means failed, with bError giving the
    // reason.
    if (ccidStatus <= 0x02) {
        answer.status = 0;
        answer.data.assign(reply + kPosProHeader, reply + kPosProHeader + dataLength);
    } else if (ccidStatus >= 0x40 && ccidStatus <= 0x42) {
        answer.status = PosProErrorCode(ccidError);
        KD_Log2("IC Error Code = %d (%02X) ==> %d (%02X) : Pro", ccidError, ccidError, answer.status,
                answer.status);
    } else {
        // Time extension or an undefined status: the command did not complete.
        answer.status = ERR_IC_UNDEFINED;
        KD_Log2("IC Error Code = %d (%02X) ==> %d (%02X) : Pro", ccidStatus, ccidStatus, answer.status,
                answer.status);
    }
    // The parameters reply is logged whatever the status came to.
    if (answer.messageType == kCcidParametersReply) LogParameters(reply, length);
    return answer;
}

}  // namespace

bool IsIcBoardSocket(int cno) { return cno == 0 || cno == 1; }

bool IsPassThroughSocket(int cno, int samBoard) {
    return cno == 6 || (cno == 7 && samBoard == kBoardPosPro);
}

// Example: with icBoard 0 and samBoard 1, socket 0 gives 0, socket 3 gives 1, and socket 6 gives
// -1 whatever the boards are.
int SocketBoard(int cno, int icBoard, int samBoard) {
    if (IsIcBoardSocket(cno)) return icBoard;
    if (cno == 6) return kBoardUnknown;
    return samBoard;
}

// Socket 7 on a POS Pro SAM board gets its own wrapper; every other socket from 2 to 8 except 6
// shares SamBoard.
KD_Cmd WrapperCommand(int cno, int samBoard) {
    if (IsIcBoardSocket(cno)) return KD_Cmd::IcBoard;
    if (cno == 6) return KD_Cmd::OwnSam;
    if (cno == 7 && samBoard == kBoardPosPro) return KD_Cmd::Sam5PosPro;
    return KD_Cmd::SamBoard;
}

int AnswerKind(int cno, int samBoard) {
    return IsPassThroughSocket(cno, samBoard) ? kAnswerPassThrough : kAnswerReaderFrame;
}

uint8_t PosProSlot(int cno) {
    // Indexed by sockets 0 to 8: sockets 6 and 8 use slot 0, and socket 7 slot 1. Out-of-range
    // sockets also fall back to 0.
    static constexpr uint8_t kSlots[kHighestSocket + 1] = {0, 1, 1, 2, 3, 4, 0, 1, 0};
    return cno >= 0 && cno <= kHighestSocket ? kSlots[cno] : 0;
}

// Example: socket 4 selects slot 2 and socket 1 slot 1. NeedsSlotSelect keeps sockets 0, 2 and 6
// from needing a select.
uint8_t GemCoreSlotNumber(int cno) { return static_cast<uint8_t>(cno == 1 ? 1 : cno - 2); }

bool NeedsSlotSelect(int cno) { return cno != 0 && cno != 2 && cno != 6; }

bool UsesMainCommands(int cno) { return cno == 0 || cno == 2; }

// LN is length + 1, so 254 data bytes give LN FFh. The LRC covers start, LN, command and data, and
// is sent as two digits, while 03h goes raw. Example: command 11h with no data gives LN 01h and
// LRC 60h^01h^11h = 70h, so the text is "60011170" followed by 03h.
ChipBytes MakeGemCoreFrame(uint8_t command, const uint8_t* data, size_t length) {
    ChipBytes frame;
    if (length > kGemMaxData || (data == nullptr && length > 0)) return frame;
    const uint8_t ln = static_cast<uint8_t>(length + 1);
    uint8_t lrc = static_cast<uint8_t>(kGemFrameStart ^ ln ^ command);
    // Four digit pairs besides the data (start, LN, command, LRC) plus the end byte.
    frame.reserve(2 * (length + 4) + 1);
    AppendHex(frame, kGemFrameStart);
    AppendHex(frame, ln);
    AppendHex(frame, command);
    for (size_t i = 0; i < length; ++i) {
        AppendHex(frame, data[i]);
        lrc ^= data[i];
    }
    AppendHex(frame, lrc);
    frame.push_back(kGemFrameEnd);
    return frame;
}

ChipBytes MakePosProFrame(uint8_t messageType, uint8_t slot, const uint8_t (&messageBytes)[3],
                          const uint8_t* data, size_t length) {
    ChipBytes frame;
    if (data == nullptr && length > 0) return frame;
    // Twelve header bytes, the data, and one LRC byte.
    frame.reserve(kPosProHeader + length + 1);
    frame.push_back(kPosProSync);
    frame.push_back(kPosProAck);
    frame.push_back(messageType);
    // dwLength is little-endian. Example: length 260 gives 04 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(length >> shift));
    frame.push_back(slot);
    frame.push_back(0);  // bSeq
    frame.insert(frame.end(), messageBytes, messageBytes + 3);
    if (length > 0) frame.insert(frame.end(), data, data + length);
    uint8_t lrc = 0;
    // The LRC covers every byte before it, sync and acknowledge included.
    for (uint8_t byte : frame) lrc ^= byte;
    frame.push_back(lrc);
    return frame;
}

ChipBytes MakeReaderFrame(ReaderOperation operation, int cno, int board, const uint8_t* data,
                          size_t length) {
    // Pass-through sockets only exchange; any other operation, or null data with a nonzero length,
    // gives an empty frame.
    if (cno == 6 || (cno == 7 && board == kBoardPosPro)) {
        if (operation != ReaderOperation::exchange || (data == nullptr && length > 0)) return {};
        return ChipBytes(data, data + length);
    }
    const bool main = UsesMainCommands(cno);
    // Any other board value, kBoardUnknown included, falls through to GemCore Serial frames.
    if (board == kBoardPosPro) {
        const uint8_t slot = PosProSlot(cno);
        switch (operation) {
        // The first message byte is bPowerSelect for power on and bProtocolNum for set parameters;
        // here it is 1.
        case ReaderOperation::powerUp: return MakePosProFrame(kCcidPowerOn, slot, {1, 0, 0}, nullptr, 0);
        case ReaderOperation::powerDown: return MakePosProFrame(kCcidPowerOff, slot, {0, 0, 0}, nullptr, 0);
        case ReaderOperation::exchange: return MakePosProFrame(kCcidTransfer, slot, {0, 0, 0}, data, length);
        case ReaderOperation::setParameters:
            return MakePosProFrame(kCcidSetParameters, slot, {1, 0, 0}, data, length);
        case ReaderOperation::slotSelect: return {};
        }
        return {};
    }
    switch (operation) {
    case ReaderOperation::powerUp:
        // Power up sends one data byte, kGemPowerUpData, on the main or auxiliary command.
        return MakeGemCoreFrame(main ? kGemPowerUpMain : kGemPowerUpAuxiliary, &kGemPowerUpData, 1);
    case ReaderOperation::powerDown:
        return MakeGemCoreFrame(main ? kGemPowerDownMain : kGemPowerDownAuxiliary, nullptr, 0);
    case ReaderOperation::exchange:
        return MakeGemCoreFrame(main ? kGemExchangeMain : kGemExchangeAuxiliary, data, length);
    case ReaderOperation::slotSelect: {
        const uint8_t select[2] = {kGemSlotSelectData, GemCoreSlotNumber(cno)};
        return MakeGemCoreFrame(kGemSlotSelect, select, 2);
    }
    case ReaderOperation::setParameters: return {};
    }
    return {};
}

ReaderAnswer DecodeReaderAnswer(const uint8_t* answer, size_t length) {
    // A null pointer is treated as an empty answer. The first two bytes pick the decoder: the text
    // "60" for GemCore, or 03h followed by 06h or 15h for POS Pro.
    if (answer == nullptr) length = 0;
    if (length >= 2 && answer[0] == '6' && answer[1] == '0') return DecodeGemCore(answer, length);
    if (length >= 2 && answer[0] == kPosProSync && (answer[1] == kPosProAck || answer[1] == kPosProNak))
        return DecodePosPro(answer, length);
    KD_Log2("IC Data Type - Unknown");
    ReaderAnswer copied;
    // An unrecognised answer is copied as it is, with status 0 and format unknown.
    if (length > 0) copied.data.assign(answer, answer + length);
    return copied;
}

// Reader status bytes that are not listed map to ERR_IC_UNDEFINED.
int GemCoreStatusCode(uint8_t readerStatus, bool dataCameBack) {
    switch (readerStatus) {
    case 0x00: return ERR_KD_OK;
    case 0x01: return ERR_IC_UNKNOWN_COMMAND;
    case 0x02: return ERR_IC_IMPOSSIBLE_OPERATION;
    case 0x03: return ERR_IC_INCORRECT_ARGUMENTS;
    case 0x04: return ERR_IC_READER_COMMAND_UNKNOWN;
    case 0x05: return ERR_IC_RESPONSE_TOO_LONG;
    case 0x10: return ERR_IC_RESET_RESPONSE;
    case 0x12: return ERR_IC_MESSAGE_TOO_LONG;
    case 0x13: return ERR_IC_BYTE_READ;
    case 0x15: return ERR_IC_CARD_POWERED_DOWN;
    // 1Bh is kGemMoreData, so it counts as success whenever data came with it.
    case 0x1B: return dataCameBack ? ERR_KD_OK : ERR_IC_INCORRECT_PARAMETER;
    case 0x1D: return ERR_IC_TCK_INCORRECT;
    case 0xA0: return ERR_IC_RESET_RESPONSE_ERROR;
    case 0xA1: return ERR_IC_CARD_PROTOCOL;
    case 0xA2: return ERR_IC_CARD_MALFUNCTION;
    case 0xA3: return ERR_IC_PARITY;
    case 0xA4: return ERR_IC_CARD_ABORTED_CHAINING;
    case 0xA5: return ERR_IC_READER_ABORTED_CHAINING;
    case 0xA6: return ERR_IC_RESYNCH_DONE;
    case 0xA7: return ERR_IC_PPS;
    case 0xA8: return ERR_IC_ALREADY_POWERED;
    case 0xB0: return ERR_IC_PC_LINK_NOT_SUPPORTED;
    case 0xE4: return dataCameBack ? ERR_KD_OK : ERR_IC_INVALID_PROCEDURE_BYTE;
    case 0xE5: return dataCameBack ? ERR_KD_OK : ERR_IC_EXCHANGE_INTERRUPTED;
    case 0xE7: return dataCameBack ? ERR_KD_OK : ERR_IC_CARD_STATUS_WORD;
    case 0xF7: return ERR_IC_CARD_REMOVED;
    case 0xF8: return ERR_IC_SHORT_CIRCUIT;
    case 0xFB: return ERR_IC_CARD_MISSING;
    default: return ERR_IC_UNDEFINED;
    }
}

// Maps the bError byte of a failed CCID reply; values that are not listed give ERR_IC_UNDEFINED.
int PosProErrorCode(uint8_t error) {
    switch (error) {
    case 0x00: return ERR_IC_UNKNOWN_COMMAND;
    case 0x01: return ERR_IC_WRONG_COMMAND_LENGTH;
    case 0x02:
    case 0x03: return ERR_IC_CARD_POWERED_DOWN;
    case 0x05: return ERR_IC_INVALID_SLOT;
    case 0x07: case 0x08: case 0x09: case 0x0A: case 0x15: return ERR_IC_INVALID_BYTE;
    case 0x83: return ERR_IC_MESSAGE_TOO_LONG;
    case 0xA2: return ERR_IC_SHORT_CIRCUIT;
    case 0xA3: return ERR_IC_ATR_TOO_LONG;
    case 0xB0: return ERR_IC_RESPONSE_TOO_LONG;
    case 0xBB:
    case 0xBD: return ERR_IC_CARD_PROTOCOL;
    case 0xBE: return ERR_IC_WRONG_APDU_LENGTH;
    case 0xF4: return ERR_IC_INVALID_PROCEDURE_BYTE;
    case 0xF7: return ERR_IC_TCK_INCORRECT;
    case 0xF8: return ERR_IC_INVALID_TS;
    case 0xFC: return ERR_IC_DATA_WHILE_SENDING;
    case 0xFD: return ERR_IC_PARITY;
    case 0xFE: return ERR_IC_CARD_MUTE;
    default: return ERR_IC_UNDEFINED;
    }
}

}  // namespace orvpw::cards::contact
