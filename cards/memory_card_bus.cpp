/*
 * Drives type 1 and type 2 memory cards one line state at a time. Each operation builds a Sequence
 * of states. Run sends it behind one escape byte through exchange_ and gets back one sample per
 * state. BytesFromSamples then turns the samples at the recorded positions into bytes, least
 * significant bit first. PowerUp switches the lines on and reads the answer to reset; reads,
 * writes and code checks are built from CommandEntry, ReadOut and Wait; PowerDown sets the lines
 * and switches the mode off. Every exchange stores its own status in exchangeStatus_. Writes are
 * confirmed only by reading the card back.
 */
#include "cards/memory_card_bus.h"

#include <algorithm>

namespace orvpw::cards {

namespace {

// Escape byte in front of a run of line states: each following byte sets the lines, and the reply
// holds one sample per state.
constexpr uint8_t kLines = 0x85;
// Mode escape, sent by Mode with 0 and kModeOn or kModeOff.
constexpr uint8_t kModeEscape = 0x81;
constexpr uint8_t kModeOn = 0x30;
constexpr uint8_t kModeOff = 0x08;
// The I/O line's bit, in the states sent and in the samples read.
constexpr uint8_t kIo = 0x08;

// Clock pairs of one processing wait, and how many waits a write may take.
constexpr int kWaitClocks = 123;
constexpr int kWaitAttempts = 3;
// Bytes read by one command (type 1 as the reader's line buffer wants it).
constexpr size_t kType1ReadChunk = 10;
constexpr size_t kType2ReadChunk = 32;
// Clock pairs after a compare.
constexpr int kCompareClocks = 8;

// Card commands: type 1 / type 2.
constexpr uint8_t kT1ReadMain = 0x30;
constexpr uint8_t kT1UpdateMain = 0x38;
constexpr uint8_t kT1ReadProtection = 0x34;
constexpr uint8_t kT1WriteProtection = 0x3C;
constexpr uint8_t kT1ReadSecurity = 0x31;
constexpr uint8_t kT1UpdateSecurity = 0x39;
constexpr uint8_t kT1Compare = 0x33;
constexpr uint8_t kT2ReadMain = 0x0E;
constexpr uint8_t kT2ReadProtected = 0x0C;
constexpr uint8_t kT2WriteErase = 0x33;
constexpr uint8_t kT2WriteNoErase = 0x32;
constexpr uint8_t kT2WriteProtect = 0x30;
constexpr uint8_t kT2Compare = 0x0D;

// Full counters: all three attempt bits of type 1, all eight of type 2. Verify reads a full
// counter as a right code.
constexpr uint8_t kType1CounterFull = 0x07;
constexpr uint8_t kType2CounterFull = 0xFF;

// Any other type returns cardUnsupported before anything is exchanged.
bool KnownType(int cardType) { return cardType == 1 || cardType == 2; }

}  // namespace

// Line states with the positions whose samples carry the bits read.
struct MemoryCardBus::Sequence {
    // The states in send order; Run expects exactly one sample back for each.
    std::vector<uint8_t> states;
    // Indexes into states whose samples carry data bits. They count from the start of the whole
    // sequence, so a command entry added first shifts them.
    std::vector<size_t> samples;

    void Add(std::initializer_list<uint8_t> more) { states.insert(states.end(), more); }
    void Add(const std::vector<uint8_t>& more) { states.insert(states.end(), more.begin(), more.end()); }
    // The reset and the 32 clocks of the answer to reset, sampled while CLK is high.
    void Reset() {
        // The 32 sampled clocks decode to four ATR bytes in PowerUp.
        Add({0x49, 0x00, 0x0B, 0x4F, 0x03, 0x0B, 0x09});
        for (int i = 0; i < 32; ++i) {
            samples.push_back(states.size());
            Add({0x0D, 0x09});
        }
    }
    // n clock pairs reading one bit each, then the break that ends the read-out.
    void ReadOut(size_t bits) {
        // Each bit is sampled on the state that raises the clock, after the state that lowers it.
        for (size_t i = 0; i < bits; ++i) {
            Add({0x09});
            samples.push_back(states.size());
            Add({0x0D});
        }
        Add({0x09, 0x0B, 0x09});
    }
    // The processing wait: clock pairs; the card's I/O after the last one tells if it is done.
    void Wait() {
        // No positions are recorded; WriteByte looks only at the sample of the last state.
        for (int i = 0; i < kWaitClocks; ++i) Add({0x0D, 0x09});
    }
};

// Sends the command, the low address byte and the data, each least significant bit first, three
// states per bit, with 0x04 set only in the middle state. Type 1 frames the bits with the start
// and stop shown below; type 2 frames them with 0x0B and 0x01.
std::vector<uint8_t> MemoryCardBus::CommandEntry(int cardType, uint8_t command, uint32_t address, uint8_t data) {
    std::vector<uint8_t> states;
    uint8_t bytes[3] = {command, static_cast<uint8_t>(address), data};
    if (cardType == 2) {
        // Address bits 8 and 9 go into the top two bits of the command byte: command 0x0E at
        // address 0x2A5 is sent as 0x8E, 0xA5.
        bytes[0] = static_cast<uint8_t>(command | ((address >> 8) & 0x03) << 6);
        states.push_back(0x0B);
        for (uint8_t byte : bytes)
            for (int bit = 0; bit < 8; ++bit) {
                const uint8_t io = (byte >> bit & 1) ? kIo : 0;
                states.insert(states.end(), {static_cast<uint8_t>(io | 0x03), static_cast<uint8_t>(io | 0x07),
                                             static_cast<uint8_t>(io | 0x03)});
            }
        states.push_back(0x01);
        return states;
    }
    states.insert(states.end(), {0x09, 0x0D, 0x05, 0x01});  // start: I/O falls while CLK is high
    for (uint8_t byte : bytes)
        for (int bit = 0; bit < 8; ++bit) {
            const uint8_t io = (byte >> bit & 1) ? kIo : 0;
            states.insert(states.end(), {static_cast<uint8_t>(io | 0x01), static_cast<uint8_t>(io | 0x05),
                                         static_cast<uint8_t>(io | 0x01)});
        }
    states.insert(states.end(), {0x01, 0x05, 0x0D});  // stop: I/O rises while CLK is high
    return states;
}

// Cuts the positions into groups of bitsPerByte. The first eight bits of a group form one byte;
// each bit past eight goes to extra as 0 or 1, if extra is given. Nine bits per byte over 18
// positions gives two bytes and two extra bits, and a trailing partial group is ignored. Under
// eight bits per byte, or a position past the samples, fails; bytes already appended stay.
bool MemoryCardBus::BytesFromSamples(const std::vector<uint8_t>& samples, const std::vector<size_t>& positions,
                                     int bitsPerByte, std::vector<uint8_t>* bytes, std::vector<uint8_t>* extra) {
    if (bitsPerByte < 8) return false;
    const size_t per = static_cast<size_t>(bitsPerByte);
    for (size_t first = 0; first + per <= positions.size(); first += per) {
        uint8_t byte = 0;
        for (size_t bit = 0; bit < per; ++bit) {
            const size_t at = positions[first + bit];
            if (at >= samples.size()) return false;
            const bool one = samples[at] & kIo;
            if (bit < 8) {
                if (one) byte = static_cast<uint8_t>(byte | 1u << bit);
            } else if (extra != nullptr) {
                extra->push_back(one ? 1 : 0);
            }
        }
        bytes->push_back(byte);
    }
    return true;
}

// The samples buffer is cleared first. An answer of any other length would shift every recorded
// position, so it is badAnswer.
BusResult MemoryCardBus::Run(const Sequence& sequence, std::vector<uint8_t>* samples) {
    std::vector<uint8_t> escape;
    escape.reserve(sequence.states.size() + 1);
    escape.push_back(kLines);
    escape.insert(escape.end(), sequence.states.begin(), sequence.states.end());
    samples->clear();
    exchangeStatus_ = exchange_(escape, samples);
    if (exchangeStatus_ != 0) return BusResult::exchangeFailed;
    if (samples->size() != sequence.states.size()) return BusResult::badAnswer;
    return BusResult::ok;
}

// Only the exchange status counts; the reply is not examined.
BusResult MemoryCardBus::Mode(uint8_t mode) {
    std::vector<uint8_t> reply;
    exchangeStatus_ = exchange_({kModeEscape, 0x00, mode}, &reply);
    return exchangeStatus_ == 0 ? BusResult::ok : BusResult::exchangeFailed;
}

// atr is cleared first, so it is empty on every early failure.
BusResult MemoryCardBus::PowerUp(int cardType, std::vector<uint8_t>* atr) {
    atr->clear();
    if (!KnownType(cardType)) return BusResult::cardUnsupported;
    BusResult result = Mode(kModeOn);
    if (result != BusResult::ok) return result;
    Sequence reset;
    reset.Reset();
    std::vector<uint8_t> samples;
    result = Run(reset, &samples);
    if (result != BusResult::ok) return result;
    if (!BytesFromSamples(samples, reset.samples, 8, atr, nullptr)) return BusResult::badAnswer;
    // A line nobody drives reads high; a shorted one low: no card answered.
    if (atr->empty() || (*atr)[0] == 0x00 || (*atr)[0] == 0xFF) return BusResult::unknownCard;
    return BusResult::ok;
}

// Sends two line states, then switches the mode off. If the first exchange fails, it returns
// without switching the mode off.
BusResult MemoryCardBus::PowerDown() {
    std::vector<uint8_t> reply;
    exchangeStatus_ = exchange_({kLines, 0x48, 0x00}, &reply);
    if (exchangeStatus_ != 0) return BusResult::exchangeFailed;
    return Mode(kModeOff);
}

// The first attempt sends the entry followed by a wait of kWaitClocks pairs; each later attempt is
// only another wait. After each attempt, the I/O level of the last sample decides. That gives at
// most three waits, 369 clock pairs, before writeError.
BusResult MemoryCardBus::WriteByte(int cardType, uint8_t command, uint32_t address, uint8_t data) {
    Sequence entry;
    entry.Add(CommandEntry(cardType, command, address, data));
    // Type 1 pulls I/O low while it programs; type 2 holds it high.
    const bool doneLevel = cardType == 1;
    for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
        // Only the first run carries the command, so it is sent once however many waits follow.
        Sequence step = attempt == 0 ? entry : Sequence{};
        step.Wait();
        std::vector<uint8_t> samples;
        const BusResult result = Run(step, &samples);
        if (result != BusResult::ok) return result;
        if (((samples.back() & kIo) != 0) == doneLevel) return BusResult::ok;
    }
    return BusResult::writeError;
}

// Reads count bytes of bitsPerByte clocks each and appends them to bytes. Only the main and
// protected read commands are split, into chunks of 10 bytes for type 1 or 32 for type 2. Each
// chunk is a new command at the address plus the bytes already done; other commands read all count
// bytes at once. Example: a type 2 main read of 70 bytes at 0x100 sends 32 bytes at 0x100, 32 at
// 0x120 and 6 at 0x140. If a chunk fails, the earlier chunks stay in bytes. A count of 0 sends
// nothing.
BusResult MemoryCardBus::ReadBytes(int cardType, uint8_t command, uint32_t address, size_t count, int bitsPerByte,
                                   std::vector<uint8_t>* bytes, std::vector<uint8_t>* extra) {
    const size_t chunk = cardType == 1 ? kType1ReadChunk : kType2ReadChunk;
    const bool chunked = command == kT1ReadMain || command == kT2ReadMain || command == kT2ReadProtected;
    size_t done = 0;
    while (done < count) {
        const size_t now = chunked ? std::min(chunk, count - done) : count;
        Sequence read;
        read.Add(CommandEntry(cardType, command, address + static_cast<uint32_t>(done), 0));
        read.ReadOut(now * static_cast<size_t>(bitsPerByte));
        std::vector<uint8_t> samples;
        const BusResult result = Run(read, &samples);
        if (result != BusResult::ok) return result;
        if (!BytesFromSamples(samples, read.samples, bitsPerByte, bytes, extra)) return BusResult::badAnswer;
        done += now;
    }
    return BusResult::ok;
}

// Only the exchange itself is checked here. The card's verdict on the code shows later, in the
// counter that Verify reads.
BusResult MemoryCardBus::Compare(int cardType, uint8_t command, uint32_t address, uint8_t data) {
    Sequence compare;
    compare.Add(CommandEntry(cardType, command, address, data));
    compare.ReadOut(kCompareClocks);
    std::vector<uint8_t> samples;
    return Run(compare, &samples);
}

// Reads the whole security area and takes its first byte as the attempt counter. Type 2 reads it
// with a main read at kType2Counter. Type 1 keeps the three low bits only, so 0x0B gives 3.
BusResult MemoryCardBus::Counter(int cardType, uint8_t* counter) {
    std::vector<uint8_t> security;
    const BusResult result = cardType == 1 ? ReadBytes(1, kT1ReadSecurity, 0, kType1Security, 8, &security, nullptr)
                                           : ReadBytes(2, kT2ReadMain, kType2Counter, kType2Security, 8, &security, nullptr);
    if (result != BusResult::ok) return result;
    if (security.empty()) return BusResult::badAnswer;
    *counter = cardType == 1 ? static_cast<uint8_t>(security[0] & kType1CounterFull) : security[0];
    return BusResult::ok;
}

// Bounds a write range by the area's end. For type 2, both main and protection stop at
// kType2Counter, so the counter and the bytes after it are written only through the security area.
// Testing length against end - address after address < end avoids overflowing address + length.
BusResult MemoryCardBus::CheckedRange(int cardType, MemoryArea area, uint32_t address, size_t length) const {
    if (!KnownType(cardType)) return BusResult::cardUnsupported;
    uint32_t end = 0;
    switch (area) {
    case MemoryArea::main: end = cardType == 1 ? kType1Main : kType2Counter; break;
    case MemoryArea::protection: end = cardType == 1 ? kType1Protected : kType2Counter; break;
    case MemoryArea::security: end = cardType == 1 ? kType1Security : kType2Security; break;
    }
    if (length == 0) return BusResult::invalidLength;
    if (address >= end || length > end - address) return BusResult::invalidAddress;
    return BusResult::ok;
}

// Writes byte by byte and stops at the first failure, with the earlier bytes already on the card.
// It then reads the area back to confirm. A type 2 security address is an offset from
// kType2Counter: security address 1 writes card address kType2Counter + 1.
BusResult MemoryCardBus::Write(int cardType, MemoryArea area, uint32_t address, const uint8_t* data, size_t length) {
    BusResult result = CheckedRange(cardType, area, address, length);
    if (result != BusResult::ok) return result;
    // A null buffer is refused only after the range check, so a bad range reports its own status
    // first.
    if (data == nullptr) return BusResult::invalidLength;
    uint8_t command = 0;
    uint32_t base = address;
    switch (area) {
    case MemoryArea::main: command = cardType == 1 ? kT1UpdateMain : kT2WriteErase; break;
    case MemoryArea::protection: command = cardType == 1 ? kT1WriteProtection : kT2WriteProtect; break;
    case MemoryArea::security:
        command = cardType == 1 ? kT1UpdateSecurity : kT2WriteErase;
        if (cardType == 2) base = kType2Counter + address;
        break;
    }
    for (size_t i = 0; i < length; ++i) {
        result = WriteByte(cardType, command, base + static_cast<uint32_t>(i), data[i]);
        if (result != BusResult::ok) return result;
    }

    // The card says nothing when it ignores a write (not verified, protected byte): read back.
    std::vector<uint8_t> back;
    std::vector<uint8_t> protectBits;
    switch (area) {
    case MemoryArea::main:
        result = ReadBytes(cardType, cardType == 1 ? kT1ReadMain : kT2ReadMain, address, length, 8, &back, nullptr);
        if (result != BusResult::ok) return result;
        return back.size() == length && std::equal(back.begin(), back.end(), data) ? BusResult::ok
                                                                                : BusResult::writeError;
    case MemoryArea::protection:
        // Type 1 reads its four protection bytes as 32 bits, bit n for byte n. A written byte
        // whose bit still reads 1 counts as unprotected: byte 10 is bit 2 of back[1].
        if (cardType == 1) {
            result = ReadBytes(1, kT1ReadProtection, 0, 4, 8, &back, nullptr);
            if (result != BusResult::ok) return result;
            if (back.size() != 4) return BusResult::badAnswer;
            for (size_t i = 0; i < length; ++i) {
                const size_t at = address + i;
                if (back[at / 8] >> (at % 8) & 1) return BusResult::writeError;
            }
            return BusResult::ok;
        }
        // Type 2 reads the written bytes with a ninth clock each, and that ninth bit must be 0 for
        // every one of them.
        result = ReadBytes(2, kT2ReadProtected, address, length, 9, &back, &protectBits);
        if (result != BusResult::ok) return result;
        if (protectBits.size() != length) return BusResult::badAnswer;
        return std::all_of(protectBits.begin(), protectBits.end(), [](uint8_t bit) { return bit == 0; })
                   ? BusResult::ok
                   : BusResult::writeError;
    case MemoryArea::security: {
        // The whole area is read back and each written byte is compared. Type 1's counter byte is
        // compared in its three low bits only.
        result = cardType == 1 ? ReadBytes(1, kT1ReadSecurity, 0, kType1Security, 8, &back, nullptr)
                               : ReadBytes(2, kT2ReadMain, kType2Counter, kType2Security, 8, &back, nullptr);
        if (result != BusResult::ok) return result;
        for (size_t i = 0; i < length; ++i) {
            const size_t at = address + i;
            if (at >= back.size()) return BusResult::badAnswer;
            // The type 1 counter has three bits; the rest of its byte reads 0.
            const uint8_t mask = cardType == 1 && at == 0 ? kType1CounterFull : 0xFF;
            if ((back[at] & mask) != (data[i] & mask)) return BusResult::writeError;
        }
        return BusResult::ok;
    }
    }
    return BusResult::ok;
}

// A type 2 main read may run up to kType2Main, past the kType2Counter limit on writes. Protection
// and security reads ignore length, and a type 1 protection read also ignores address.
BusResult MemoryCardBus::Read(int cardType, MemoryArea area, uint32_t address, size_t length,
                              std::vector<uint8_t>* data) {
    data->clear();
    if (!KnownType(cardType)) return BusResult::cardUnsupported;
    switch (area) {
    case MemoryArea::main: {
        const uint32_t end = cardType == 1 ? kType1Main : kType2Main;
        if (length == 0) return BusResult::invalidLength;
        if (address >= end || length > end - address) return BusResult::invalidAddress;
        return ReadBytes(cardType, cardType == 1 ? kT1ReadMain : kT2ReadMain, address, length, 8, data, nullptr);
    }
    case MemoryArea::protection: {
        if (cardType == 1) return ReadBytes(1, kT1ReadProtection, 0, 4, 8, data, nullptr);
        if (address >= kType2Main) return BusResult::invalidAddress;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> bits;
        // Reads the whole 256-byte block holding the address, as 256 nine-bit bytes. It packs the
        // ninth bits into data, bit i into byte i / 8 at bit i % 8. Example: address 0x1A3 reads
        // the block from 0x100, and the protect bit of 0x1A3 lands in data[20], bit 3.
        const uint32_t block = address & ~0xFFu;
        const BusResult result = ReadBytes(2, kT2ReadProtected, block, 256, 9, &bytes, &bits);
        if (result != BusResult::ok) return result;
        if (bits.size() != 256) return BusResult::badAnswer;
        data->assign(kType2ProtectionBytes, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) (*data)[i / 8] = static_cast<uint8_t>((*data)[i / 8] | 1u << (i % 8));
        return BusResult::ok;
    }
    case MemoryArea::security:
        return cardType == 1 ? ReadBytes(1, kT1ReadSecurity, 0, kType1Security, 8, data, nullptr)
                             : ReadBytes(2, kT2ReadMain, kType2Counter, kType2Security, 8, data, nullptr);
    }
    // Reached only for an area outside the three cases.
    return BusResult::invalidAddress;
}

// Type 1 codes are three bytes and type 2 codes two. Verify spends one attempt, compares the code
// bytes at the addresses after the counter, tries to refill the counter, then reads it: full means
// ok, zero means locked, anything else means wrongCode.
BusResult MemoryCardBus::Verify(int cardType, const uint8_t* code, size_t length) {
    if (!KnownType(cardType)) return BusResult::cardUnsupported;
    const size_t codeLength = cardType == 1 ? 3 : 2;
    if (length != codeLength || code == nullptr) return BusResult::invalidLength;
    uint8_t counter = 0;
    BusResult result = Counter(cardType, &counter);
    if (result != BusResult::ok) return result;
    // No attempt left: the card is locked, and nothing is written to it.
    if (counter == 0) return BusResult::locked;

    // One attempt is spent before the comparison: type 1 clears the highest set bit of its
    // three, type 2 the lowest set bit of its eight.
    if (cardType == 1) {
        // 0b111 spends to 0b011, 0b011 to 0b001, and 0b001 to 0. A failed write returns before any
        // compare.
        uint8_t spent = counter;
        for (int bit = 2; bit >= 0; --bit)
            if (spent & (1u << bit)) {
                spent = static_cast<uint8_t>(spent & ~(1u << bit));
                break;
            }
        result = WriteByte(1, kT1UpdateSecurity, 0, spent);
    } else {
        // counter & (counter - 1) clears the lowest set bit: 0xFF gives 0xFE, and 0xFC gives 0xF8.
        // The new value is written without erase.
        result = WriteByte(2, kT2WriteNoErase, kType2Counter, static_cast<uint8_t>(counter & (counter - 1)));
    }
    if (result != BusResult::ok) return result;
    for (size_t i = 0; i < codeLength; ++i) {
        result = cardType == 1 ? Compare(1, kT1Compare, static_cast<uint32_t>(i + 1), code[i])
                               : Compare(2, kT2Compare, kType2Counter + 1 + static_cast<uint32_t>(i), code[i]);
        if (result != BusResult::ok) return result;
    }
    // A right code lets the counter be set full again; a wrong one leaves it as it was spent.
    // The card stays busy either way; its answer is in the counter read after it.
    result = cardType == 1 ? WriteByte(1, kT1UpdateSecurity, 0, 0xFF) : WriteByte(2, kT2WriteErase, kType2Counter, 0xFF);
    // A refused refill can end as writeError, which is let through so that the counter read below
    // decides the result.
    if (result != BusResult::ok && result != BusResult::writeError) return result;
    result = Counter(cardType, &counter);
    if (result != BusResult::ok) return result;
    // Example: a wrong type 1 code at counter 0b011 leaves 0b001, giving wrongCode; a wrong code
    // at 0b001 leaves 0, giving locked.
    if (counter == (cardType == 1 ? kType1CounterFull : kType2CounterFull)) return BusResult::ok;
    return counter == 0 ? BusResult::locked : BusResult::wrongCode;
}

}  // namespace orvpw::cards
