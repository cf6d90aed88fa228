/*
 * Simulates the printer's contact smart-card readers, the IC board and the SAM board, for older
 * and newer commands. A reader frame arrives in a command's params, possibly as triple-DES nibble
 * text. Encrypted unwraps it, then ReaderFrame picks CCID framing (POS Pro boards, or the CCID
 * escape frame on the IC board) or GemCore Serial hex text. Both map a slot to one of the sockets
 * in ContactReaderState, power it, and hand the APDU to the socket's card or memory card. State
 * kept between calls includes the selected auxiliary slot, held answer parts, a held APDU tail,
 * the EMV mode, the frame log and the refusal and cut counters; newer-firmware commands name the
 * socket directly in their first parameter byte.
 */
#include "sim/contact_reader_model.h"

#include <algorithm>
#include <optional>
#include <string>

#include "sim/printer_state.h"
#include "sim/security_model.h"
#include "sim/sim_cipher.h"

namespace orvpw::sim {

namespace {

// Which board a frame was sent to; with board_type it picks the framing and the socket mapping.
enum class Board { ic, sam };

// GemCore Serial.
constexpr uint8_t kGemStart = 0x60;
constexpr uint8_t kGemEnd = 0x03;
constexpr uint8_t kGemOk = 0x00;
constexpr uint8_t kGemUnknownCommand = 0x01;
constexpr uint8_t kGemCommandUnknown = 0x04;
constexpr uint8_t kGemPoweredDown = 0x15;
constexpr uint8_t kGemMoreData = 0x1B;
constexpr uint8_t kGemCardMute = 0xA2;
constexpr uint8_t kGemCardStatus = 0xE7;   // the card answered a status word other than 9000
constexpr uint8_t kGemCardMissing = 0xFB;
// The most card-answer bytes one GemCore answer carries; the rest waits in answer_rest until a
// marked request asks for it.
constexpr size_t kGemAnswerChunk = 252;

// CCID.
constexpr uint8_t kSync = 0x03;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kDataBlock = 0x80;
constexpr uint8_t kSlotStatus = 0x81;
constexpr uint8_t kParameters = 0x82;
constexpr uint8_t kEscapeReply = 0x83;
constexpr uint8_t kCommandFailed = 0x40;
constexpr uint8_t kNoCard = 0x02;           // bmICCStatus: no card present
constexpr uint8_t kErrorMute = 0xFE;
constexpr uint8_t kErrorNotSupported = 0x00;
constexpr uint8_t kErrorPoweredDown = 0x02;

// Library statuses the newer-firmware commands report through their status words.
constexpr int kStatusPoweredDown = 129;
constexpr int kStatusCardMissing = 148;
constexpr int kStatusInvalidSlot = 150;

constexpr uint8_t kEscapeEmvMode = 0x1F;
constexpr uint8_t kEscapeLines = 0x85;       // drive the memory card's lines
constexpr uint8_t kEscapeMemoryMode = 0x81;  // 81 00 30 memory-card mode on, 81 00 08 off
constexpr uint8_t kMemoryModeOff = 0x08;
constexpr uint8_t kMoreMarker = 0xFF;

// XOR of bytes[from, to). A frame whose bytes, check byte included, XOR to zero is taken as
// intact.
uint8_t Xor(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    uint8_t lrc = 0;
    for (size_t i = from; i < to; ++i) lrc ^= bytes[i];
    return lrc;
}

// Hex digit value in either case, or -1 for any other byte, which makes DecodeGemFrame reject the
// frame.
int HexValue(uint8_t digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

// Success means the answer ends in status word 90 00; an answer shorter than two bytes never
// counts as success.
bool IsSuccess(const std::vector<uint8_t>& response) {
    return response.size() >= 2 && response[response.size() - 2] == 0x90 && response.back() == 0x00;
}

// ---- Answers --------------------------------------------------------------------------

Reply Answer(ContactReaderState& state, std::vector<uint8_t> bytes) {
    // While cut_answers is above zero, each answer longer than two bytes is cut to half its length
    // and uses one count. A 7-byte answer keeps 3 bytes. Answers of two bytes or fewer pass whole
    // and use no count.
    if (state.cut_answers > 0 && bytes.size() > 2) {
        --state.cut_answers;
        bytes.resize(bytes.size() / 2);
    }
    return Reply::WithData(std::move(bytes));
}

// The bytes are 60, a length (data plus the status byte), the status, the data and their XOR. Each
// byte goes out as two uppercase hex digits, then a raw 03 follows. Example: status 00 with no
// data gives 60 01 00 61, sent as "60010061" and 03.
Reply GemAnswer(ContactReaderState& state, uint8_t status, const std::vector<uint8_t>& data = {}) {
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<uint8_t> bytes = {kGemStart, static_cast<uint8_t>(data.size() + 1), status};
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(Xor(bytes, 0, bytes.size()));
    std::vector<uint8_t> text;
    for (uint8_t byte : bytes) {
        text.push_back(static_cast<uint8_t>(kHex[byte >> 4]));
        text.push_back(static_cast<uint8_t>(kHex[byte & 0x0F]));
    }
    text.push_back(kGemEnd);
    return Answer(state, std::move(text));
}

// The frame is sync, ACK, message type, a 4-byte little-endian data length, slot, a zero byte,
// status, error, chain, the data, and an XOR over all of it. Three data bytes give length bytes 03
// 00 00 00.
Reply CcidAnswer(ContactReaderState& state, uint8_t type, uint8_t slot, uint8_t status, uint8_t error,
                 const std::vector<uint8_t>& data = {}, uint8_t chain = 0) {
    std::vector<uint8_t> bytes = {kSync, kAck, type};
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(data.size() >> shift));
    bytes.insert(bytes.end(), {slot, 0, status, error, chain});
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(Xor(bytes, 0, bytes.size()));
    return Answer(state, std::move(bytes));
}

// A refused CCID frame gets sync, NAK, 00, with no check byte.
Reply CcidRefusal(ContactReaderState& state) { return Answer(state, {kSync, kNak, 0x00}); }

// ---- Sockets ---------------------------------------------------------------------------

bool PosPro(const ContactReaderState& state, Board board) {
    // Type '3' makes both boards POS Pro, '1' only the IC board, '2' only the SAM board. Any other
    // type leaves both boards on GemCore framing.
    const uint8_t type = state.board_type;
    if (board == Board::ic) return type == '1' || type == '3';
    return type == '2' || type == '3';
}

// The socket a GemCore Serial command reaches: the main socket, or the selected auxiliary slot.
int GemSocket(const ContactReaderState& state, Board board, bool main) {
    // IC board: main socket 0, auxiliary socket 1. SAM board: main socket 2. Its auxiliary socket
    // comes from gemcore_slot[1]: slots 1..3 give sockets 3..5, 5 gives 7, 6 gives 8, and any
    // other value (4 included) gives -1.
    if (board == Board::ic) return main ? 0 : 1;
    if (main) return 2;
    const int slot = state.gemcore_slot[1];
    if (slot >= 1 && slot <= 3) return slot + 2;
    if (slot == 5) return 7;
    if (slot == 6) return 8;
    return -1;
}

// IC board slots 0 and 1 are sockets 0 and 1. SAM board slot 0 is socket 8 and slots 1..4 are
// sockets 2..5. Every other slot gives -1, answered as a failed slot.
int CcidSocket(Board board, uint8_t slot) {
    if (board == Board::ic) return slot <= 1 ? slot : -1;
    if (slot == 0) return 8;
    if (slot <= 4) return slot + 1;
    return -1;
}

// Whether the ATR announces T=1, and the card's IFS (its first TA(i), i >= 3, after T=1).
bool AtrT1(const std::vector<uint8_t>& atr, uint8_t* ifs) {
    *ifs = 0;
    if (atr.size() < 2) return false;
    bool t1 = false;
    size_t index = 2;
    uint8_t indicator = atr[1];
    // Trace with DefaultT1Atr: T0 E5 flags TB1, TC1 and TD1, so TD1 81 (T=1) sits at index 4. TD1
    // flags only TD2, so TD2 31 (T=1) sits at 5. At level 3, TD2's TA bit takes TA3 at index 6 as
    // the IFS, and the walk stops because TD2 has no TD bit.
    for (int level = 1; index <= atr.size(); ++level) {
        const bool ta = indicator & 0x10;
        if (ta && level >= 3 && t1 && *ifs == 0 && index < atr.size()) *ifs = atr[index];
        index += (ta ? 1 : 0) + (indicator & 0x20 ? 1 : 0) + (indicator & 0x40 ? 1 : 0);
        if (!(indicator & 0x80) || index >= atr.size()) break;
        indicator = atr[index++];
        if ((indicator & 0x0F) == 1) t1 = true;
    }
    return t1;
}

// Powering up resets the card and restarts its T=1 layer with the ATR's IFS, or 0 when AtrT1 found
// no TA after T=1.
void PowerUp(ContactSocket& socket) {
    socket.powered = true;
    socket.card.Reset();
    uint8_t ifs = 0;
    AtrT1(socket.atr, &ifs);
    socket.t1.Reset(ifs);
}

// Only socket 0, in EMV mode 01 and with an ATR announcing T=1, exchanges T=1 blocks; every other
// exchange passes bare APDUs.
bool CarriesT1Blocks(const ContactReaderState& state, int socket) {
    uint8_t ifs = 0;
    return socket == 0 && state.emv_mode == 0x01 && AtrT1(state.sockets[0].atr, &ifs);
}

// What a card answers through the reader: a T=1 block in EMV mode 1, else the response APDU.
// Empty: the card did not answer.
std::vector<uint8_t> CardExchange(ContactReaderState& state, int index, const std::vector<uint8_t>& data) {
    ContactSocket& socket = state.sockets[static_cast<size_t>(index)];
    if (CarriesT1Blocks(state, index)) return socket.t1.Receive(data, socket.card);
    return socket.card.Process(data);
}

// ---- GemCore Serial reader -------------------------------------------------------------

// Decodes the hex text frame; false when it is not a well-formed frame.
bool DecodeGemFrame(const std::vector<uint8_t>& text, std::vector<uint8_t>* bytes) {
    // The text needs at least four hex pairs plus the 03, so an odd length. The decoded bytes must
    // start with 60, and their length byte must count the bytes between it and the check byte.
    if (text.size() < 9 || text.back() != kGemEnd || (text.size() - 1) % 2 != 0) return false;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    // Memory-card frames come without an LRC (its field is 00).
    return (*bytes)[0] == kGemStart && (*bytes)[1] == bytes->size() - 3 &&
           (Xor(*bytes, 0, bytes->size()) == 0 || bytes->back() == 0x00);
}

Reply GemExchange(ContactReaderState& state, Board board, bool main, const std::vector<uint8_t>& data) {
    const int index = GemSocket(state, board, main);
    if (index < 0) return GemAnswer(state, kGemUnknownCommand);
    ContactSocket& socket = state.sockets[static_cast<size_t>(index)];
    // Four leading FF bytes mark a control request, not an APDU. Exactly five bytes asks for the
    // next part of a held answer; 5 + data[4] bytes carries the tail of a long APDU.
    const bool marked = data.size() >= 5 && std::all_of(data.begin(), data.begin() + 4,
                                                          [](uint8_t b) { return b == kMoreMarker; });
    if (marked && data.size() == 5 && !state.answer_rest.empty()) {
        // The host asks for the rest of a long answer.
        const size_t count = std::min(state.answer_rest.size(), kGemAnswerChunk);
        std::vector<uint8_t> part(state.answer_rest.begin(), state.answer_rest.begin() + static_cast<std::ptrdiff_t>(count));
        state.answer_rest.erase(state.answer_rest.begin(), state.answer_rest.begin() + static_cast<std::ptrdiff_t>(count));
        return GemAnswer(state, state.answer_rest.empty() ? kGemOk : kGemMoreData, part);
    }
    if (marked && data.size() == 5u + data[4]) {
        // The end of a long APDU, sent ahead of its first 254 bytes.
        state.extension_tail.assign(data.begin() + 5, data.end());
        return GemAnswer(state, kGemOk);
    }
    if (!socket.card_present) return GemAnswer(state, kGemCardMissing);
    if (!socket.powered) return GemAnswer(state, kGemPoweredDown);
    std::vector<uint8_t> apdu = data;
    apdu.insert(apdu.end(), state.extension_tail.begin(), state.extension_tail.end());
    state.extension_tail.clear();
    // A new APDU drops any part of an earlier answer the host never fetched.
    state.answer_rest.clear();
    // Read before the exchange: a T=1 block reply is reported as success whatever bytes it holds.
    const bool blocks = CarriesT1Blocks(state, index);
    std::vector<uint8_t> response = CardExchange(state, index, apdu);
    if (response.empty()) return GemAnswer(state, kGemCardMute);
    if (response.size() > kGemAnswerChunk) {
        state.answer_rest.assign(response.begin() + kGemAnswerChunk, response.end());
        response.resize(kGemAnswerChunk);
        return GemAnswer(state, kGemMoreData, response);
    }
    // A bare APDU answer succeeds only when it ends in 90 00; otherwise E7 carries the card's
    // answer.
    return GemAnswer(state, blocks || IsSuccess(response) ? kGemOk : kGemCardStatus, response);
}

// A memory-card command of the GemCore Serial reader: the card's answer and status word.
Reply GemMemory(ContactReaderState& state, Board board, bool main, const std::vector<uint8_t>& data) {
    const int index = GemSocket(state, board, main);
    if (index < 0) return GemAnswer(state, kGemUnknownCommand);
    ContactSocket& socket = state.sockets[static_cast<size_t>(index)];
    // A socket without a memory card model answers as if no card were present.
    if (!socket.card_present || !socket.memory) return GemAnswer(state, kGemCardMissing);
    if (!socket.powered) return GemAnswer(state, kGemPoweredDown);
    const std::vector<uint8_t> answer = socket.memory->Command(data);
    return GemAnswer(state, IsSuccess(answer) ? kGemOk : kGemCardStatus, answer);
}

// The memory path needs both a memory card model and a nonzero card-type byte set by command 17 or
// 1F.
bool MemoryDefined(const ContactReaderState& state, Board board, bool main) {
    const int index = GemSocket(state, board, main);
    if (index < 0) return false;
    const ContactSocket& socket = state.sockets[static_cast<size_t>(index)];
    return socket.memory.has_value() && socket.memory_type_byte != 0;
}

Reply GemFrame(ContactReaderState& state, Board board, const std::vector<uint8_t>& text) {
    std::vector<uint8_t> bytes;
    if (!DecodeGemFrame(text, &bytes)) return GemAnswer(state, kGemUnknownCommand);
    const uint8_t command = bytes[2];
    const std::vector<uint8_t> data(bytes.begin() + 3, bytes.end() - 1);
    // Each decoded frame is logged before the refusal count is checked, so refused frames appear
    // in the log too.
    state.frames.push_back(bytes);
    if (state.refuse_frames > 0) {
        --state.refuse_frames;
        return GemAnswer(state, kGemUnknownCommand);
    }
    switch (command) {
    case 0x17:
    case 0x1F:
        // 17 always defines the main socket's type. 1F with two bytes whose first is not 02 stores
        // the slot first, so GemSocket already sees the new slot when the type is stored.
        if (command == 0x17 || (data.size() == 2 && data[0] != 0x02)) {
            // Define the card type of the main socket, or of an auxiliary one with its slot.
            if (data.empty() || data.size() > 2) return GemAnswer(state, kGemUnknownCommand);
            if (command == 0x1F) state.gemcore_slot[board == Board::ic ? 0 : 1] = data[1];
            const int index = GemSocket(state, board, command == 0x17);
            if (index < 0) return GemAnswer(state, kGemUnknownCommand);
            state.sockets[static_cast<size_t>(index)].memory_type_byte = data[0];
            return GemAnswer(state, kGemOk);
        }
        // 1F with 02 and a slot byte only selects the auxiliary slot.
        if (data.size() != 2 || data[0] != 0x02) return GemAnswer(state, kGemUnknownCommand);
        state.gemcore_slot[board == Board::ic ? 0 : 1] = data[1];
        return GemAnswer(state, kGemOk);
    case 0x12:
    case 0x1A: {
        // 12 powers the main socket and 1A the auxiliary one. A memory card is powered off first
        // and answers its own ATR; any other card goes through PowerUp.
        const int index = GemSocket(state, board, command == 0x12);
        if (index < 0) return GemAnswer(state, kGemUnknownCommand);
        ContactSocket& socket = state.sockets[static_cast<size_t>(index)];
        if (!socket.card_present) return GemAnswer(state, kGemCardMissing);
        if (socket.memory) {
            socket.memory->PowerOff();
            socket.powered = true;
            return GemAnswer(state, kGemOk, socket.memory->atr);
        }
        PowerUp(socket);
        return GemAnswer(state, kGemOk, socket.atr);
    }
    // Powering down answers OK even when the slot maps to no socket.
    case 0x11:
    case 0x19: {
        const int index = GemSocket(state, board, command == 0x11);
        if (index >= 0) {
            ContactSocket& socket = state.sockets[static_cast<size_t>(index)];
            socket.powered = false;
            if (socket.memory) socket.memory->PowerOff();
        }
        return GemAnswer(state, kGemOk);
    }
    // 13 and 14 (main) and 1B and 1C (auxiliary) always go to the memory card.
    case 0x13:
    case 0x1B:
    case 0x14:
    case 0x1C:
        return GemMemory(state, board, command == 0x13 || command == 0x14, data);
    // 15 and 1D reach the memory card once its type is defined; otherwise the data goes to the
    // card as an APDU.
    case 0x15:
    case 0x1D:
        if (MemoryDefined(state, board, command == 0x15)) return GemMemory(state, board, command == 0x15, data);
        return GemExchange(state, board, command == 0x15, data);
    default:
        return GemAnswer(state, kGemCommandUnknown);
    }
}

// ---- POS Pro reader ----------------------------------------------------------------------

Reply CcidFrame(ContactReaderState& state, Board board, const std::vector<uint8_t>& frame) {
    // Twelve header bytes plus the check byte, so the declared length must equal the frame size
    // minus 13.
    if (frame.size() < 13 || frame[0] != kSync || frame[1] != kAck || Xor(frame, 0, frame.size()) != 0)
        return CcidRefusal(state);
    const uint32_t length = frame[3] | frame[4] << 8 | frame[5] << 16 | static_cast<uint32_t>(frame[6]) << 24;
    if (length != frame.size() - 13) return CcidRefusal(state);
    const uint8_t type = frame[2];
    const uint8_t slot = frame[7];
    const std::vector<uint8_t> data(frame.begin() + 12, frame.end() - 1);
    // The log keeps the frame from the type byte through the data, without sync, ACK or check
    // byte.
    state.frames.push_back(std::vector<uint8_t>(frame.begin() + 2, frame.end() - 1));
    if (state.refuse_frames > 0) {
        --state.refuse_frames;
        return CcidRefusal(state);
    }
    if (type == 0x6B) {
        // A two-byte 1F escape sets emv_mode whatever slot it names.
        if (data.size() == 2 && data[0] == kEscapeEmvMode) state.emv_mode = data[1];
        const int lineSocket = CcidSocket(board, slot);
        // The line and memory-mode escapes need a slot that maps to a socket; otherwise the status
        // is failed with error 05.
        if (!data.empty() && (data[0] == kEscapeLines || data[0] == kEscapeMemoryMode) && lineSocket < 0)
            return CcidAnswer(state, kSlotStatus, slot, kCommandFailed, 0x05);
        if (!data.empty() && data[0] == kEscapeLines) {
            // One sampled state a state driven; with no memory card the pull-up keeps I/O
            // where the reader leaves it.
            ContactSocket& socket = state.sockets[static_cast<size_t>(lineSocket)];
            std::vector<uint8_t> samples;
            for (size_t i = 1; i < data.size(); ++i)
                samples.push_back(socket.memory && socket.card_present ? socket.memory->Drive(data[i]) : data[i]);
            return CcidAnswer(state, kEscapeReply, slot, 0, 0, samples);
        }
        if (data.size() == 3 && data[0] == kEscapeMemoryMode) {
            ContactSocket& socket = state.sockets[static_cast<size_t>(lineSocket)];
            // Third byte 08 turns memory mode off and unpowers the socket; any other third byte
            // powers it. Without a memory card only the powered flag changes.
            socket.powered = data[2] != kMemoryModeOff;
            if (socket.memory && !socket.powered) socket.memory->PowerOff();
        }
        return CcidAnswer(state, kEscapeReply, slot, 0, 0);
    }
    const int index = CcidSocket(board, slot);
    if (index < 0) return CcidAnswer(state, kSlotStatus, slot, kCommandFailed, 0x05);
    ContactSocket& socket = state.sockets[static_cast<size_t>(index)];
    // Presence bits for status answers: 02 when the socket has no card.
    const uint8_t present = socket.card_present ? 0 : kNoCard;
    switch (type) {
    case 0x62:
        if (!socket.card_present) return CcidAnswer(state, kDataBlock, slot, kCommandFailed | kNoCard, kErrorMute);
        PowerUp(socket);
        return CcidAnswer(state, kDataBlock, slot, 0, 0, socket.atr);
    case 0x63:
        socket.powered = false;
        return CcidAnswer(state, kSlotStatus, slot, present | 0x01, 0);
    case 0x61:
        state.last_parameters = data;
        // The parameters are stored even when refused. They are accepted only as 7 bytes with
        // frame byte 9 equal to 1, and are echoed back with chain byte 1.
        if (data.size() != 7 || frame[9] != 1) return CcidAnswer(state, kParameters, slot, kCommandFailed, 0x0A);
        return CcidAnswer(state, kParameters, slot, 0, 0, data, 1);
    case 0x6F: {
        if (!socket.card_present) return CcidAnswer(state, kDataBlock, slot, kCommandFailed | kNoCard, kErrorMute);
        if (!socket.powered) return CcidAnswer(state, kDataBlock, slot, kCommandFailed | 0x01, kErrorPoweredDown);
        // The socket must hold a card and be powered; an empty card answer is reported as a mute
        // card.
        std::vector<uint8_t> response = CardExchange(state, index, data);
        if (response.empty()) return CcidAnswer(state, kDataBlock, slot, kCommandFailed, kErrorMute);
        return CcidAnswer(state, kDataBlock, slot, 0, 0, response);
    }
    default:
        return CcidAnswer(state, kSlotStatus, slot, kCommandFailed, kErrorNotSupported);
    }
}

Reply ReaderFrame(ContactReaderState& state, Board board, const Command& command) {
    std::vector<uint8_t> frame = command.params;
    // The EMV-mode escape reaches an older printer in the newer frame: its length field first.
    if (command.form == CommandForm::older && command.text == "&ISC") {
        // Its answer is a bare ACK: the host reads no data block after it.
        frame.erase(frame.begin(), frame.begin() + std::min<std::ptrdiff_t>(4, static_cast<std::ptrdiff_t>(frame.size())));
        CcidFrame(state, board, frame);
        return Reply::Done();
    }
    // The EMV-mode escape comes in the CCID form whatever the reader kind.
    const bool escape = frame.size() >= 3 && frame[0] == kSync && frame[1] == kAck && frame[2] == 0x6B;
    // POS Pro boards always use CCID. The IC board on GemCore still takes a CCID escape frame
    // starting sync, ACK, 6B; everything else is hex text.
    if (PosPro(state, board) || (board == Board::ic && escape)) return CcidFrame(state, board, frame);
    return GemFrame(state, board, frame);
}

// Socket 6 (and 7 on a POS Pro SAM board): 02, n, data, SW1 SW2, check byte; 06 when the
// card is missing.
Reply PassThrough(ContactReaderState& state, int index, const Command& command) {
    ContactSocket& socket = state.sockets[static_cast<size_t>(index)];
    state.frames.push_back(command.params);
    if (!socket.card_present) return Answer(state, {0x06});
    const std::vector<uint8_t> response = socket.card.Process(command.params);
    // The answer is 02, the count of data bytes before the status word, the card's response, and
    // an XOR from the count byte on, so 02 stays outside the check. A bare 90 00 gives 02 00 90 00
    // 90.
    std::vector<uint8_t> bytes = {0x02, static_cast<uint8_t>(response.size() - 2)};
    bytes.insert(bytes.end(), response.begin(), response.end());
    bytes.push_back(Xor(bytes, 1, bytes.size()));
    return Answer(state, std::move(bytes));
}

// Under the printer's triple-DES mode a frame arrives as nibble text and its answer leaves
// the same way. The EMV-mode escape always comes in clear (its first byte is no nibble
// character), and the printer's own SAM answers in clear in the older form.
template <class Handle>
Reply Encrypted(const PrinterState& printer, const Command& command, bool passThrough, Handle handle) {
    const SecurityState& security = printer.security;
    // Only security mode 1 decrypts, and params whose first byte is below '0' pass through
    // untouched.
    if (security.mode != 1 || command.params.empty() || command.params[0] < 0x30) return handle(command);
    std::optional<Bytes> clear = TdesFromText(security.tdes_key, command.params);
    if (!clear) return Reply::Refused(kSimErrorCipher);
    Command decrypted = command;
    decrypted.params = std::move(*clear);
    Reply reply = handle(decrypted);
    const bool clearAnswer = passThrough && command.form == CommandForm::older;
    // Only a reply carrying a data block is encrypted back to text; an older-form pass-through
    // reply stays clear.
    if (!clearAnswer && reply.with_block && !reply.data.empty())
        reply.data = TdesToText(security.tdes_key, reply.data);
    return reply;
}

// The socket byte of a newer-firmware command, or -1.
int NewerSocket(const Command& command) {
    // The first parameter byte is the socket index, 0..8. Empty params or a byte above 8 give -1,
    // which callers refuse with status 150.
    if (command.params.empty() || command.params[0] > 8) return -1;
    return command.params[0];
}

}  // namespace

ContactReaderState::ContactReaderState() {
    // Socket 0 gets a T=1 ATR with its default IFS; every other socket gets a SAM ATR carrying its
    // socket digit.
    for (size_t i = 0; i < sockets.size(); ++i) sockets[i].atr = i == 0 ? DefaultT1Atr() : DefaultSamAtr(static_cast<int>(i));
}

std::vector<uint8_t> DefaultT1Atr(uint8_t ifsc) {
    // TS, T0 (TB1 TC1 TD1, 5 historical bytes), TB1 00, TC1 00, TD1 81 (T=1, TD2 follows),
    // TD2 31 (TA3 TB3, T=1), TA3 IFSC, TB3 45, "ORVPW", TCK.
    std::vector<uint8_t> atr = {0x3B, 0xE5, 0x00, 0x00, 0x81, 0x31, ifsc, 0x45, 'O', 'R', 'V', 'P', 'W'};
    // The check byte is the XOR of every byte after TS, so T0 through TCK XOR to zero.
    atr.push_back(Xor(atr, 1, atr.size()));
    return atr;
}

std::vector<uint8_t> DefaultSamAtr(int socket) {
    // T=0, no interface bytes, historical bytes "SAM" and the socket digit.
    return {0x3B, 0x04, 'S', 'A', 'M', static_cast<uint8_t>('0' + socket % 10)};
}

Reply ContactBoardType(PrinterState& printer, const Command&) {
    const ContactReaderState& state = printer.contact;
    if (!state.board_type_known) return Reply::Unknown();
    return Reply::WithData({state.board_type});
}

Reply ContactSimCheck(PrinterState& printer, const Command& command) {
    const ContactReaderState& state = printer.contact;
    if (command.form == CommandForm::older) {
        // The older form answers the check value as decimal text, so 5 becomes "5"; the newer form
        // sends it as one raw byte.
        const std::string text = std::to_string(state.sim_check);
        return Reply::WithData({text.begin(), text.end()});
    }
    return Reply::WithData({state.sim_check});
}

Reply ContactSamCheck(PrinterState& printer, const Command&) { return Reply::WithData({printer.contact.sam_check}); }

Reply ContactOn(PrinterState& printer, const Command&) {
    // Counts contact-on commands; no socket is touched.
    ++printer.contact.contact_on;
    return Reply::Done();
}

Reply ContactIcBoardFrame(PrinterState& printer, const Command& command) {
    return Encrypted(printer, command, false,
                     [&](const Command& clear) { return ReaderFrame(printer.contact, Board::ic, clear); });
}

Reply ContactSamBoardFrame(PrinterState& printer, const Command& command) {
    return Encrypted(printer, command, false,
                     [&](const Command& clear) { return ReaderFrame(printer.contact, Board::sam, clear); });
}

Reply ContactOwnSam(PrinterState& printer, const Command& command) {
    // The printer's own SAM is socket 6; the pass-through at 1125 uses socket 7.
    return Encrypted(printer, command, true, [&](const Command& clear) { return PassThrough(printer.contact, 6, clear); });
}

Reply ContactSam5PassThrough(PrinterState& printer, const Command& command) {
    return Encrypted(printer, command, true, [&](const Command& clear) { return PassThrough(printer.contact, 7, clear); });
}

Reply ContactNewerSelect(PrinterState&, const Command& command) {
    return NewerSocket(command) < 0 ? Reply::Refused(kStatusInvalidSlot) : Reply::Done();
}

Reply ContactNewerPowerOn(PrinterState& printer, const Command& command) {
    const int index = NewerSocket(command);
    if (index < 0) return Reply::Refused(kStatusInvalidSlot);
    ContactSocket& socket = printer.contact.sockets[static_cast<size_t>(index)];
    if (!socket.card_present) return Reply::Refused(kStatusCardMissing);
    PowerUp(socket);
    return Reply::WithData(socket.atr);
}

Reply ContactNewerPowerOff(PrinterState& printer, const Command& command) {
    const int index = NewerSocket(command);
    if (index < 0) return Reply::Refused(kStatusInvalidSlot);
    printer.contact.sockets[static_cast<size_t>(index)].powered = false;
    return Reply::Done();
}

Reply ContactNewerData(PrinterState& printer, const Command& command) {
    const int index = NewerSocket(command);
    if (index < 0) return Reply::Refused(kStatusInvalidSlot);
    ContactSocket& socket = printer.contact.sockets[static_cast<size_t>(index)];
    if (!socket.card_present) return Reply::Refused(kStatusCardMissing);
    if (!socket.powered) return Reply::Refused(kStatusPoweredDown);
    // The APDU is everything after the socket byte.
    const std::vector<uint8_t> apdu(command.params.begin() + 1, command.params.end());
    return Reply::WithData(socket.card.Process(apdu));
}

const SimCommandTable& ContactReaderCommands() {
    // Each row gives a newer mnemonic, the older texts that reach the same handler, and the
    // handler; rows with no older text answer only newer commands.
    static const SimCommandTable table = {
        {"&GBT", {"U"}, ContactBoardType},
        {"&CSI", {"CSI"}, ContactSimCheck},
        {"&CSA", {"CSA"}, ContactSamCheck},
        {"&IMC", {"MS"}, ContactOn},
        {"&ISC", {"&IC", "&ISC", "?IC"}, ContactIcBoardFrame},
        {"&SAM", {"&SAM", "?SAM"}, ContactSamBoardFrame},
        {"&PS1", {"&PSAM", "?PSAM"}, ContactOwnSam},
        {"&PS2", {"&psam", "?psam"}, ContactSam5PassThrough},
        {"&ICS", {}, ContactNewerSelect},
        {"&IPO", {}, ContactNewerPowerOn},
        {"&IPF", {}, ContactNewerPowerOff},
        {"&ISA", {}, ContactNewerData},
    };
    return table;
}

}  // namespace orvpw::sim
