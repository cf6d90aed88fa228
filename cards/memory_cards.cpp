/*
 * Routes each memory-card operation to one of three carriers, which PickRoute chooses from the
 * socket's reader: the PC/SC memory-card library, a MemoryCardBus that drives a POS Pro reader's
 * lines through CCID escape frames, or GemCore Serial memory commands in hex-text frames. On the
 * GemCore route, GemWrite, GemRead and the verify, erase and restore cases build a header plus
 * data, MakeMemoryGemFrame wraps it, and GemMemory sends it and turns the card's trailing status
 * word into a library status through MemoryAnswerStatus. On the POS Pro route, Carry maps the
 * bus's BusResult through BusResultStatus. Every entry point leaves its status in the controller,
 * and power-up and power-down both reset the GemCore type that PickRoute checks first.
 */
#include "cards/memory_cards.h"

#include <algorithm>
#include <vector>

#include "cards/contact_frames.h"
#include "cards/contact_reader.h"
#include "cards/memory_pcsc_route.h"
#include "cards/pcsc_route.h"
#include "core/controller.h"
#include "core/export_frame.h"
#include "diag/log.h"

using namespace orvpw::cards::contact;

namespace orvpw::cards {

namespace {

// Upper-case digits indexed by a nibble. MakeMemoryGemFrame writes each frame byte as two of them,
// high nibble first, so 5Ah becomes '5' then 'A'.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// GemCore Serial memory-card commands: main socket / auxiliary sockets.
struct GemCommands {
    // One command byte per operation. Commands picks the set by socket, and exchange replaces
    // input or output only for the card types that ExchangeType names.
    uint8_t defineType, powerUp, powerDown, output, input, exchange;
};
constexpr GemCommands kMainSocket = {0x17, 0x12, 0x11, 0x13, 0x14, 0x15};
constexpr GemCommands kAuxiliarySocket = {0x1F, 0x1A, 0x19, 0x1B, 0x1C, 0x1D};

// One frame's N byte, and the most data bytes a frame carries after the 5-byte header
// (LN = 1 + 5 + N must fit its byte). A read answers N bytes and the status word in one
// answer frame (LN = 1 + N + 2).
constexpr uint32_t kMaxWrite = 249;
// With N = 252 the answer's LN is 1 + 252 + 2 = 255, and the write limit gives 1 + 5 + 249 = 255
// in the same way, so both limits fill the LN byte exactly.
constexpr uint32_t kMaxRead = 252;
// The length of every GemCore verify header. KD_IC_GSCVerify compares against it to tell a header
// it chose from the empty one left when no case matched.
constexpr size_t kHeader = 5;

// Card types whose memory commands go in exchange frames.
bool ExchangeType(int cardType) { return cardType == 6 || cardType == 29 || cardType == 30; }
// Linear search over a short brace list. The area checks in GemWrite and GemRead use it to
// whitelist card types.
bool OneOf(int value, std::initializer_list<int> values) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// UsesMainCommands decides per socket. Every GemCore frame of an operation must come from the same
// set, so each caller fetches it once.
const GemCommands& Commands(int cno) { return UsesMainCommands(cno) ? kMainSocket : kAuxiliarySocket; }

// AH is the address's high byte for card types 2 and 3 only: other types take 8-bit
// addresses, and no type more than 16 bits. False: the frame cannot carry the address.
bool SplitAddress(int cardType, uint32_t address, uint8_t* high, uint8_t* low) {
    // For example, a type 2 card at address 1000 gives AH 03h and AL E8h. A type 1 card at address
    // 300 is refused, because 300 exceeds FFh.
    const uint32_t limit = (cardType == 2 || cardType == 3) ? 0xFFFF : 0xFF;
    if (address > limit) return false;
    *high = static_cast<uint8_t>(address >> 8);
    *low = static_cast<uint8_t>(address);
    return true;
}

// Only logs the operation and the reason, then returns KD_ParameterError's status. Nothing has
// been sent to the reader at that point.
int Refuse(CKDCtrl& ctrl, const char* operation, const char* why) {
    KD_Log1("%s - %s", operation, why);
    return KD_ParameterError(ctrl);
}

// Sends one memory-card frame and judges the card's status word.
int GemMemory(CKDCtrl& ctrl, int cno, uint8_t command, const ChipBytes& data, const char* logName,
              bool expectData, ChipBytes* out) {
    const ChipBytes frame = MakeMemoryGemFrame(command, data.data(), data.size());
    KD_Log2("%s - RecvLength = %d", logName, static_cast<int>(frame.size()));
    ChipBytes answer;
    // A transport failure is returned as KD_IC_SendRecvCommand gave it, before the answer is
    // looked at. This function does not call SetStatus on that path.
    int status = KD_IC_SendRecvCommand(ctrl, cno, frame, &answer);
    if (status != 0) return status;
    size_t dataLength = 0;
    status = MemoryAnswerStatus(answer.data(), answer.size(), expectData, &dataLength);
    if (status != 0) {
        KD_Log1("%s - card status word => %d", logName, status);
        return ctrl.SetStatus(status);
    }
    // The caller receives only the bytes before the status word. With out null, as on the write
    // paths, any returned data is dropped.
    if (out != nullptr) out->assign(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(dataLength));
    return ctrl.SetStatus(ERR_KD_OK);
}

// Copies the header and appends length bytes of data. With data null, the length is ignored and
// only the header is returned.
ChipBytes Bytes(const ChipBytes& header, const uint8_t* data = nullptr, size_t length = 0) {
    ChipBytes bytes(header);
    if (data != nullptr) bytes.insert(bytes.end(), data, data + length);
    return bytes;
}

// ---- Route ------------------------------------------------------------------------------

// Learns the reader kinds and picks the route of the socket. The first memory-card power-up
// looks for the PC/SC reader again when none is known yet.
MemoryRoute PickRoute(CKDCtrl& ctrl, int cno, bool powerUp) {
    // A failing GemCore type check ends routing before any board is looked at. KD_IC_GSCPowerUp
    // clears that type just before calling here.
    if (KD_CheckGemCoreType(ctrl, cno) != 0) return MemoryRoute::none;
    const KD_ContactState& contact = KD_Contact();
    if (IsPassThroughSocket(cno, contact.samBoard)) return MemoryRoute::none;
    const int board = SocketBoard(cno, contact.icBoard, contact.samBoard);
    if (board == kBoardPosPro) {
        // PC/SC is used only for an IC-board socket whose reader a search finds and which
        // KD_SCardServesSocket accepts. The search with argument 1 runs only on power-up, and only
        // after the search with argument 0 failed, because of short-circuit evaluation. Otherwise
        // a POS Pro board falls back to the escape-driven bus.
        if (IsIcBoardSocket(cno) && (KD_SCardSearch(ctrl, 0) == 0 || (powerUp && KD_SCardSearch(ctrl, 1) == 0)) &&
            KD_SCardServesSocket(cno))
            return MemoryRoute::pcsc;
        return MemoryRoute::posPro;
    }
    if (board == kBoardGemCoreSerial) return MemoryRoute::gemCore;
    return MemoryRoute::none;
}

// Sets ERR_MEM_PROTOCOL for sockets that are pass-through, on no known board, or refused by the
// GemCore check.
int NoRoute(CKDCtrl& ctrl, const char* operation, int cno) {
    KD_Log1("%s - cno = %d, no memory-card route", operation, cno);
    return ctrl.SetStatus(ERR_MEM_PROTOCOL);
}

// Reads the bus's exchange status only when needed. An exchangeFailed result then carries the
// carrier's own code instead of a generic one.
int Carry(CKDCtrl& ctrl, BusResult result, const MemoryCardBus& bus) {
    return ctrl.SetStatus(BusResultStatus(result, bus.ExchangeStatus()));
}

// The POS Pro route's escape messages in the socket's printer command.
MemoryCardBus PosProBus(CKDCtrl& ctrl, int cno) {
    // Captures ctrl by reference, so the bus must not outlive the controller. Every caller keeps
    // it local to one case. The reply takes the whole answer even when the status is nonzero.
    return MemoryCardBus([&ctrl, cno](const std::vector<uint8_t>& escape, std::vector<uint8_t>* reply) {
        const ChipBytes frame = MakePosProFrame(kCcidEscape, PosProSlot(cno), {0, 0, 0}, escape.data(), escape.size());
        ChipBytes answer;
        const int status = KD_IC_SendRecvCommand(ctrl, cno, frame, &answer);
        reply->assign(answer.begin(), answer.end());
        return status;
    });
}

// The cast is only meaningful for values 1 to 3. Callers run IsArea first.
MemoryArea AreaOf(int area) { return static_cast<MemoryArea>(area); }
bool IsArea(int area) { return area >= 1 && area <= 3; }

}  // namespace

// Types 7 and 8 share 04h. Any unlisted type falls to 08h, the same byte as type 2, so an unknown
// type is not refused here.
uint8_t GemCoreCardTypeByte(int cardType) {
    switch (cardType) {
    case 1: return 0x09;
    case 2: return 0x08;
    case 3: return 0x06;
    case 5: return 0x07;
    case 6: return 0x0F;
    case 7:
    case 8: return 0x04;
    case 17: return 0x01;
    case 19: return 0x03;
    case 29: return 0x0D;
    case 30: return 0x0E;
    default: return 0x08;
    }
}

ChipBytes MakeMemoryGemFrame(uint8_t command, const uint8_t* data, size_t length) {
    ChipBytes frame;
    // Refuses with an empty frame when LN = length + 1 would exceed FFh, or when the data is
    // missing but a length is given. A zero length with null data is accepted.
    if (length > 0xFE || (data == nullptr && length > 0)) return frame;
    auto hex = [&frame](uint8_t byte) {
        frame.push_back(static_cast<uint8_t>(kHexDigits[byte >> 4]));
        frame.push_back(static_cast<uint8_t>(kHexDigits[byte & 0x0F]));
    };
    hex(kGemFrameStart);
    hex(static_cast<uint8_t>(length + 1));
    hex(command);
    for (size_t i = 0; i < length; ++i) hex(data[i]);
    hex(0x00);  // the reader takes memory-card frames without an LRC
    frame.push_back(kGemFrameEnd);
    return frame;
}

// Example: the answer 12 34 90 00 gives status 0 and *dataLength 2. The answer 63 C1 gives
// ERR_MEM_WRONG_PASSWORD and *dataLength 0.
int MemoryAnswerStatus(const uint8_t* answer, size_t length, bool expectData, size_t* dataLength) {
    *dataLength = 0;
    // The empty answer is checked before the two-byte minimum. Only commands that return data
    // treat a missing answer as broken.
    if (answer == nullptr || length == 0) return expectData ? ERR_MEM_FIRMWARE_ANSWER : ERR_KD_OK;
    if (length < 2) return ERR_MEM_FIRMWARE_ANSWER;
    const uint8_t sw1 = answer[length - 2];
    const uint8_t sw2 = answer[length - 1];
    if (sw1 == 0x90 && sw2 == 0x00) {
        *dataLength = length - 2;
        return ERR_KD_OK;
    }
    if (sw1 == 0x63) return ERR_MEM_WRONG_PASSWORD;
    // Both 69 83 and 69 82 give ERR_MEM_NO_ACCESS. Other 69 xx words fall through to
    // ERR_MEM_UNKNOWN_ERROR.
    if (sw1 == 0x69 && (sw2 == 0x83 || sw2 == 0x82)) return ERR_MEM_NO_ACCESS;
    if (sw1 == 0x65) return ERR_MEM_WRITE;
    if ((sw1 == 0x6A && (sw2 == 0x82 || sw2 == 0x86)) || sw1 == 0x6B) return ERR_MEM_INVALID_ADDRESS;
    if (sw1 == 0x67) return ERR_MEM_INVALID_LENGTH;
    return ERR_MEM_UNKNOWN_ERROR;
}

int GSCResultStatus(long code) {
    // The result code is the index into this table, so code 0 gives 0. Any code below 0 or past
    // the last entry gives ERR_IC_UNDEFINED instead of reading out of bounds.
    static constexpr int kStatuses[] = {0,   160, 175, 161, 166, 171, 169, 167, 170,
                                        165, 173, 163, 162, 172, 174, 168, 176, 164};
    if (code < 0 || code >= static_cast<long>(std::size(kStatuses))) return ERR_IC_UNDEFINED;
    return kStatuses[code];
}

const char* GSCResultText(long code) {
    switch (code) {
    case 0: return "MEM: Success";
    case 1: return "MEM: Invalid Handle";
    case 2: return "MEM: No Service";
    case 3: return "MEM: Invalid Parameters ";
    case 4: return "MEM: No Readers Available";
    case 5: return "MEM: No SmartCard";
    case 6: return "MEM: Card Unsupported";
    case 7: return "MEM: Unknown Card";
    case 8: return "MEM: Insufficient Buffer";
    case 9: return "MEM: Protocol Not Supported";
    case 10: return "MEM: Write Error";
    case 11: return "MEM: Invalid Address";
    case 12: return "MEM: Invalid Length";
    case 13: return "MEM: No Access";
    case 14: return "MEM: Wrong Password";
    case 15: return "MEM: Unknown Error";
    case 16: return "MEM: Invalid Firmware Answer";
    case 17: return "MEM: Early End Of File";
    default: return "MEM: Not Defined";
    }
}

int BusResultStatus(BusResult result, int exchangeStatus) {
    switch (result) {
    case BusResult::ok: return ERR_KD_OK;
    // A bus that reports failure with status 0 still yields a nonzero status,
    // ERR_KD_RESPONSE_FRAME.
    case BusResult::exchangeFailed: return exchangeStatus != 0 ? exchangeStatus : ERR_KD_RESPONSE_FRAME;
    case BusResult::cardUnsupported:
    case BusResult::invalidAddress:
    case BusResult::invalidLength: return ERR_KD_PARAMETER_ERROR;
    case BusResult::writeError: return ERR_MEM_WRITE;
    case BusResult::wrongCode: return ERR_MEM_WRONG_PASSWORD;
    case BusResult::locked: return ERR_MEM_NO_ACCESS;
    case BusResult::unknownCard: return ERR_MEM_UNKNOWN_CARD;
    case BusResult::badAnswer: return ERR_MEM_FIRMWARE_ANSWER;
    }
    // Reached only for a value outside the enumerators.
    return ERR_IC_UNDEFINED;
}

}  // namespace orvpw::cards

using namespace orvpw::cards;

// ---- Power ------------------------------------------------------------------------------

int KD_IC_GSCPowerUp(CKDCtrl& ctrl, int cno, uint8_t cardType, uint8_t subType, ChipBytes* atr) {
    // The ATR is emptied first, so any early return leaves no bytes from an earlier call.
    atr->clear();
    KD_ClearGemCoreType(ctrl);
    switch (PickRoute(ctrl, cno, true)) {
    case MemoryRoute::pcsc: return KD_SCardGSCPowerUp(ctrl, cno, cardType, subType, atr);
    case MemoryRoute::posPro: {
        MemoryCardBus bus = PosProBus(ctrl, cno);
        std::vector<uint8_t> bytes;
        const BusResult result = bus.PowerUp(cardType, &bytes);
        atr->assign(bytes.begin(), bytes.end());
        // The bus may have filled the ATR before failing. Clearing it keeps a partial or rejected
        // answer, such as one starting with 00h or FFh, from reaching the caller.
        if (result != BusResult::ok) atr->clear();
        return Carry(ctrl, result, bus);
    }
    case MemoryRoute::gemCore: {
        const GemCommands& commands = Commands(cno);
        // The define-type frame must come before power-up. Auxiliary sockets add their slot number
        // after the type byte.
        ChipBytes define = {GemCoreCardTypeByte(cardType)};
        if (!UsesMainCommands(cno)) define.push_back(GemCoreSlotNumber(cno));
        ChipBytes answer;
        int status = KD_IC_SendRecvCommand(ctrl, cno, MakeMemoryGemFrame(commands.defineType, define.data(),
                                                                         define.size()), &answer);
        if (status != 0) return status;
        // The ATR is the reader's raw answer to the power-up frame. It does not pass through
        // MemoryAnswerStatus.
        return KD_IC_SendRecvCommand(ctrl, cno, MakeMemoryGemFrame(commands.powerUp, nullptr, 0), atr);
    }
    case MemoryRoute::none: break;
    }
    return NoRoute(ctrl, "KD_IC_GSCPowerUp", cno);
}

int KD_IC_GSCPowerDown(CKDCtrl& ctrl, int cno) {
    int status = ERR_KD_OK;
    // PickRoute runs without power-up, so no second PC/SC search happens while powering down.
    switch (PickRoute(ctrl, cno, false)) {
    case MemoryRoute::pcsc: status = KD_SCardGSCPowerDown(ctrl); break;
    case MemoryRoute::posPro: {
        MemoryCardBus bus = PosProBus(ctrl, cno);
        status = Carry(ctrl, bus.PowerDown(), bus);
        break;
    }
    case MemoryRoute::gemCore: {
        ChipBytes answer;
        status = KD_IC_SendRecvCommand(ctrl, cno, MakeMemoryGemFrame(Commands(cno).powerDown, nullptr, 0), &answer);
        // The reader's complaint about a card already off or gone does not matter here; a
        // printer that did not answer does.
        if (status != 0 && status != ERR_KD_USB_TIME_OUT && !KD_IsTransportError(status)) {
            KD_Log2("KD_IC_GSCPowerDown - reader status %d -> 0", status);
            status = ERR_KD_OK;
        }
        break;
    }
    case MemoryRoute::none: status = NoRoute(ctrl, "KD_IC_GSCPowerDown", cno); break;
    }
    // The GemCore type is cleared on every route, including a failed or unrouted power-down, so
    // the next PickRoute checks it again.
    KD_ClearGemCoreType(ctrl);
    return ctrl.SetStatus(status);
}

// ---- Write and read ---------------------------------------------------------------------

namespace {

int GemWrite(CKDCtrl& ctrl, int cno, int area, int cardType, uint32_t address, const uint8_t* data, uint32_t length) {
    const char* op = "KD_IC_GSCWrite";
    // The length is checked before the area, so every GemCore write is limited to 1 to 249 bytes.
    if (length == 0 || length > kMaxWrite) return Refuse(ctrl, op, "length does not fit one frame");
    const GemCommands& commands = Commands(cno);
    // Protection and security writes below always use input. Only main memory switches to exchange
    // for ExchangeType cards.
    const uint8_t command = ExchangeType(cardType) ? commands.exchange : commands.input;
    const uint8_t n = static_cast<uint8_t>(length);
    uint8_t high = 0, low = 0;
    switch (area) {
    case 1:
        if (!OneOf(cardType, {1, 2, 3, 5, 6, 7, 8, 29, 30})) return Refuse(ctrl, op, "card type without main memory writes");
        if (!SplitAddress(cardType, address, &high, &low)) return Refuse(ctrl, op, "address beyond the frame's");
        return GemMemory(ctrl, cno, command, Bytes({0x00, 0xD0, high, low, n}, data, length), "KD_GSCWrite",
                         false, nullptr);
    case 2:
        if (cardType == 1) {
            // Example: address 30 with length 3 is refused, because 3 > 32 - 30. Address 28 with
            // length 4 fits exactly.
            if (address >= MemoryCardBus::kType1Protected || length > MemoryCardBus::kType1Protected - address)
                return Refuse(ctrl, op, "beyond the 32 protected bytes");
            return GemMemory(ctrl, cno, commands.input,
                             Bytes({0x00, 0xD0, 0x80, static_cast<uint8_t>(address), n}, data, length),
                             "KD_GSCWriteProtectionBits", false, nullptr);
        }
        if (cardType == 2) {
            if (length != 1) return Refuse(ctrl, op, "one protection byte a frame");
            if (address >= MemoryCardBus::kType2Main) return Refuse(ctrl, op, "address beyond the card");
            // Example: address 700 gives a first byte of 82h (700 >> 8 = 2, plus 80h) and a second
            // byte of BCh.
            return GemMemory(ctrl, cno, commands.input,
                             Bytes({0x00, 0xD0, static_cast<uint8_t>((address >> 8) + 0x80), static_cast<uint8_t>(address),
                                    0x01},
                                   data, 1),
                             "KD_GSCWriteProtectionBits", false, nullptr);
        }
        return Refuse(ctrl, op, "card type without protection bits");
    case 3:
        if (cardType != 1 && cardType != 2) return Refuse(ctrl, op, "card type without security memory");
        // Only the frame's byte limit is checked here. The security memory's own size is left to
        // the card's status word, which GemMemory maps.
        if (address > 0xFF) return Refuse(ctrl, op, "address beyond the frame's");
        return GemMemory(ctrl, cno, commands.input, Bytes({0x00, 0xD0, 0xC0, static_cast<uint8_t>(address), n}, data, length),
                         "KD_GSCWriteSecurityMemory", false, nullptr);
    default: return Refuse(ctrl, op, "no such memory area");
    }
}

int GemRead(CKDCtrl& ctrl, int cno, int area, int cardType, uint32_t address, uint32_t length, ChipBytes* out) {
    const char* op = "KD_IC_GSCRead";
    const GemCommands& commands = Commands(cno);
    // Main memory reads use exchange for ExchangeType cards. Type 19 can read main memory but has
    // no write case.
    const uint8_t command = ExchangeType(cardType) ? commands.exchange : commands.output;
    uint8_t high = 0, low = 0;
    switch (area) {
    case 1:
        if (!OneOf(cardType, {1, 2, 3, 5, 6, 7, 8, 19, 29, 30})) return Refuse(ctrl, op, "card type without main memory reads");
        if (length == 0 || length > kMaxRead) return Refuse(ctrl, op, "length does not fit one answer");
        if (!SplitAddress(cardType, address, &high, &low)) return Refuse(ctrl, op, "address beyond the frame's");
        return GemMemory(ctrl, cno, command, Bytes({0x00, 0xB0, high, low, static_cast<uint8_t>(length)}), "KD_GSCRead",
                         true, out);
    case 2:
        // Type 1 protection reads ignore both address and length and always ask for 4 bytes.
        // KD_IC_GSCRead trims the result afterwards.
        if (cardType == 1)
            return GemMemory(ctrl, cno, commands.output, Bytes({0x00, 0xB0, 0x80, 0x00, 0x04}), "KD_GSCReadProtectionBits",
                             true, out);
        if (cardType == 2) {
            if (address >= MemoryCardBus::kType2Main) return Refuse(ctrl, op, "address beyond the card");
            // Always asks for the 32 bytes of the 256-byte block holding address. Address 700
            // reads block 82h from offset 0.
            return GemMemory(ctrl, cno, commands.output,
                             Bytes({0x00, 0xB0, static_cast<uint8_t>((address >> 8) + 0x80), 0x00, 0x20}),
                             "KD_GSCReadProtectionBits", true, out);
        }
        return Refuse(ctrl, op, "card type without protection bits");
    case 3:
        if (cardType != 1 && cardType != 2) return Refuse(ctrl, op, "card type without security memory");
        // Asks for 4 bytes on type 1 and 3 bytes on type 2, whatever address and length were
        // given.
        return GemMemory(ctrl, cno, commands.output,
                         Bytes({0x00, 0xB0, 0xC0, 0x00, static_cast<uint8_t>(cardType == 1 ? 0x04 : 0x03)}),
                         "KD_GSCReadSecurityMemory", true, out);
    default: return Refuse(ctrl, op, "no such memory area");
    }
}

}  // namespace

int KD_IC_GSCWrite(CKDCtrl& ctrl, int cno, int area, uint8_t cardType, uint8_t subType, uint32_t address,
                   const uint8_t* data, uint32_t length) {
    // The area is rejected before routing, so AreaOf below only sees 1 to 3.
    if (!IsArea(area)) return Refuse(ctrl, "KD_IC_GSCWrite", "no such memory area");
    switch (PickRoute(ctrl, cno, false)) {
    case MemoryRoute::pcsc: return KD_SCardGSCWrite(ctrl, area, cardType, subType, address, data, length);
    case MemoryRoute::posPro: {
        MemoryCardBus bus = PosProBus(ctrl, cno);
        return Carry(ctrl, bus.Write(cardType, AreaOf(area), address, data, length), bus);
    }
    case MemoryRoute::gemCore: return GemWrite(ctrl, cno, area, cardType, address, data, length);
    case MemoryRoute::none: break;
    }
    return NoRoute(ctrl, "KD_IC_GSCWrite", cno);
}

int KD_IC_GSCRead(CKDCtrl& ctrl, int cno, int area, uint8_t cardType, uint8_t subType, uint32_t address,
                  uint32_t length, ChipBytes* data) {
    data->clear();
    if (!IsArea(area)) return Refuse(ctrl, "KD_IC_GSCRead", "no such memory area");
    int status = ERR_KD_OK;
    switch (PickRoute(ctrl, cno, false)) {
    case MemoryRoute::pcsc: status = KD_SCardGSCRead(ctrl, area, cardType, subType, address, length, data); break;
    case MemoryRoute::posPro: {
        MemoryCardBus bus = PosProBus(ctrl, cno);
        std::vector<uint8_t> bytes;
        status = Carry(ctrl, bus.Read(cardType, AreaOf(area), address, length, &bytes), bus);
        data->assign(bytes.begin(), bytes.end());
        // Once the card's bytes are in data, the local copy is zeroed before it is freed.
        std::fill(bytes.begin(), bytes.end(), 0);
        break;
    }
    case MemoryRoute::gemCore: status = GemRead(ctrl, cno, area, cardType, address, length, data); break;
    case MemoryRoute::none: return NoRoute(ctrl, "KD_IC_GSCRead", cno);
    }
    // The fixed-size areas come whole; the caller asked for `length` bytes.
    if (status != 0) data->clear();
    // Example: a type 1 security read with length 2 receives 4 bytes and returns the first 2. A
    // failed read returns none.
    if (data->size() > length) data->resize(length);
    return ctrl.SetStatus(status);
}

// ---- Verify, erase, restore ---------------------------------------------------------------

int KD_IC_GSCVerify(CKDCtrl& ctrl, int cno, uint8_t cardType, const uint8_t* code, uint32_t length) {
    const char* op = "KD_IC_GSCVerify";
    switch (PickRoute(ctrl, cno, false)) {
    case MemoryRoute::pcsc: return KD_SCardGSCVerify(ctrl, cardType, code, length);
    case MemoryRoute::posPro: {
        MemoryCardBus bus = PosProBus(ctrl, cno);
        return Carry(ctrl, bus.Verify(cardType, code, length), bus);
    }
    case MemoryRoute::gemCore: {
        // The header's last byte is the code length: any other length is refused.
        ChipBytes header;
        // The header's P1 and P2 depend on the card type and, for types 7 and 8, on the code
        // length as well.
        switch (cardType) {
        case 1:
        case 6:
        case 29:
        case 30: header = {0x00, 0x20, 0x00, 0x00, 0x03}; break;
        case 2: header = {0x00, 0x20, 0x00, 0x00, 0x02}; break;
        case 7:
            if (length == 2) header = {0x00, 0x20, 0x04, 0x08, 0x02};
            if (length == 4) header = {0x00, 0x20, 0x40, 0x28, 0x04};
            break;
        case 8:
            if (length == 2) header = {0x00, 0x20, 0x04, 0x0A, 0x02};
            if (length == 6) header = {0x00, 0x20, 0x00, 0x36, 0x06};
            if (length == 4) header = {0x00, 0x20, 0x80, 0x5C, 0x04};
            break;
        default: break;
        }
        // A type 7 or 8 code of a length with no case, such as type 8 with 3 bytes, leaves the
        // header empty. It is refused here as a type without verification.
        if (header.size() != kHeader) return Refuse(ctrl, op, "card type without verification");
        // Example: a type 1 code of 2 bytes is refused, because its header ends in 03h.
        if (length != header.back() || code == nullptr) return Refuse(ctrl, op, "code length does not fit the card type");
        const GemCommands& commands = Commands(cno);
        return GemMemory(ctrl, cno, ExchangeType(cardType) ? commands.exchange : commands.input,
                         Bytes(header, code, length), "KD_GSCRestore", false, nullptr);
    }
    case MemoryRoute::none: break;
    }
    return NoRoute(ctrl, op, cno);
}

int KD_IC_GSCErase(CKDCtrl& ctrl, int cno, uint8_t cardType, uint8_t subType, uint32_t address, uint32_t length) {
    const char* op = "KD_IC_GSCErase";
    switch (PickRoute(ctrl, cno, false)) {
    case MemoryRoute::pcsc: return KD_SCardGSCErase(ctrl, cardType, subType, address, length);
    // The bus offers no erase or restore, so these are parameter errors before anything is sent.
    case MemoryRoute::posPro: return Refuse(ctrl, op, "no erase on the POS Pro reader");
    case MemoryRoute::gemCore: {
        if (address > 0xFF) return Refuse(ctrl, op, "address beyond the frame's");
        const uint8_t a = static_cast<uint8_t>(address);
        const GemCommands& commands = Commands(cno);
        // Type 5 erases only at an address. Its length argument is not sent.
        if (cardType == 5)
            return GemMemory(ctrl, cno, commands.input, Bytes({0x00, 0xE0, 0x01, a, 0x00}), "KD_GSCRestore", false, nullptr);
        if (ExchangeType(cardType))
            return GemMemory(ctrl, cno, commands.exchange, Bytes({0x00, 0xE0, 0x01, a}), "KD_GSCRestore", false, nullptr);
        // For types 7 and 8, the length goes into P1 and the address into P2.
        if (cardType == 7 || cardType == 8) {
            if (length > 0xFF) return Refuse(ctrl, op, "length beyond the frame's");
            return GemMemory(ctrl, cno, commands.input, Bytes({0x00, 0xDE, static_cast<uint8_t>(length), a, 0x00}),
                             "KD_GSCRestore", false, nullptr);
        }
        return Refuse(ctrl, op, "card type without erase");
    }
    case MemoryRoute::none: break;
    }
    return NoRoute(ctrl, op, cno);
}

int KD_IC_GSCRestore(CKDCtrl& ctrl, int cno, uint8_t cardType, uint8_t subType) {
    const char* op = "KD_IC_GSCRestore";
    switch (PickRoute(ctrl, cno, false)) {
    case MemoryRoute::pcsc: return KD_SCardGSCRestore(ctrl, cardType, subType);
    case MemoryRoute::posPro: return Refuse(ctrl, op, "no restore on the POS Pro reader");
    case MemoryRoute::gemCore:
        // Only the ExchangeType card types have a restore frame, sent as a 4-byte header with no
        // data.
        if (!ExchangeType(cardType)) return Refuse(ctrl, op, "card type without restore");
        return GemMemory(ctrl, cno, Commands(cno).exchange, Bytes({0x00, 0xD4, 0x00, 0x00}), "KD_GSCRestore", false,
                         nullptr);
    case MemoryRoute::none: break;
    }
    return NoRoute(ctrl, op, cno);
}
