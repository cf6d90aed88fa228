/*
 * Simulates a contact memory card of one of two types, reached two ways: Command answers ISO
 * 7816-style APDUs with status words, and Drive follows the host's I/O, CLK and RST line levels
 * bit by bit, decoding commands and clocking answers out. Both paths share the memory, the
 * protection bits, the code, the error counter and the verified flag, and both go through
 * ReadByte, WriteMain, Protect, WriteSecurity and Compare. A code check succeeds only when a
 * counter bit was cleared before the last compare, and in the shown code only PowerOff clears the
 * verification. Type 1 holds 256 bytes, 32 protection bits, a 3-byte code and a 3-bit counter;
 * type 2 holds 1024 bytes, with its counter and code stored in memory from byte 1021.
 */
#include "sim/memory_card_model.h"

#include <algorithm>

namespace orvpw::sim {

namespace {

// Masks of the line-state byte that Drive takes and returns.
constexpr uint8_t kIo = 0x08;
constexpr uint8_t kClk = 0x04;
constexpr uint8_t kRst = 0x02;

// Type 2 keeps its error counter at this address and its two code bytes at 1022 and 1023.
constexpr uint32_t kType2Counter = 1021;

// Least significant bit first, the order ByteOf reads back and the lines send out.
std::vector<int> BitsOf(const std::vector<uint8_t>& bytes) {
    std::vector<int> bits;
    for (uint8_t byte : bytes)
        for (int bit = 0; bit < 8; ++bit) bits.push_back(byte >> bit & 1);
    return bits;
}

// Reads eight entries from first on; the caller must supply at least first + 8 of them.
uint8_t ByteOf(const std::vector<int>& bits, size_t first) {
    uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (bits[first + static_cast<size_t>(bit)]) byte = static_cast<uint8_t>(byte | 1u << bit);
    return byte;
}

std::vector<uint8_t> Sw(uint8_t sw1, uint8_t sw2) { return {sw1, sw2}; }

}  // namespace

// Any type other than 2 becomes type 1. Every byte starts at 0xFF and unprotected.
MemoryCard::MemoryCard(int type) : type_(type == 2 ? 2 : 1) {
    if (type_ == 1) {
        memory.assign(256, 0xFF);
        // Type 1 protection covers only the first 32 bytes; WriteMain checks protection only below
        // unprotected.size().
        unprotected.assign(32, 1);
        code = {0xFF, 0xFF, 0xFF};
        atr = {0xA2, 0x13, 0x10, 0x91};
        matched_.assign(3, false);
    } else {
        memory.assign(1024, 0xFF);
        unprotected.assign(1024, 1);
        atr = {0x92, 0x23, 0x10, 0x91};
        matched_.assign(2, false);
    }
}

uint8_t MemoryCard::Counter() const { return type_ == 1 ? counter1 : memory[kType2Counter]; }

void MemoryCard::SetCounter(uint8_t value) {
    // Only three bits are kept, so 0xFF becomes 7, three attempts.
    if (type_ == 1) counter1 = value & 0x07;
    else memory[kType2Counter] = value;
}

// Drops verification and any armed attempt and releases I/O; memory, protection bits and counter
// survive.
void MemoryCard::PowerOff() {
    verified = false;
    armed_ = false;
    mode_ = Mode::idle;
    out_ = true;
    last_ = 0;
}

// ---- Card operations -----------------------------------------------------------------------

uint8_t MemoryCard::ReadByte(uint32_t address) const {
    if (address >= memory.size()) return 0xFF;
    // The code bytes read as 00 until the card is verified.
    if (type_ == 2 && address > kType2Counter && !verified) return 0x00;
    return memory[address];
}

bool MemoryCard::WriteMain(uint32_t address, uint8_t data, bool erase) {
    // Needs verification and an unprotected byte. Without erase the data is ANDed in, so bits only
    // clear: 0xF0 over 0x3C leaves 0x30.
    if (address >= memory.size() || !verified) return false;
    if (address < unprotected.size() && !unprotected[address]) return false;
    memory[address] = erase ? data : static_cast<uint8_t>(memory[address] & data);
    ++writes_taken;
    return true;
}

bool MemoryCard::Protect(uint32_t address, uint8_t data) {
    // Protecting needs the data to equal the stored byte, and no shown code sets a protection bit
    // back to 1.
    if (!verified || address >= unprotected.size() || memory[address] != data) return false;
    unprotected[address] = 0;
    ++writes_taken;
    return true;
}

bool MemoryCard::WriteSecurity(uint32_t address, uint8_t data, bool erase) {
    if (type_ == 1) {
        // Address 0 is the counter. Without verification, or without erase, bits can only be
        // cleared; any decrease arms the next full compare. The result compares the low three bits
        // with the data, so an unverified card at 3 given 7 stays 3 and answers false.
        if (address == 0) {
            const uint8_t before = counter1;
            counter1 = verified && erase ? static_cast<uint8_t>(data & 0x07) : static_cast<uint8_t>(counter1 & data);
            if (counter1 < before) armed_ = true;
            ++writes_taken;
            return (counter1 & 0x07) == (data & 0x07);
        }
        // Addresses 1 to 3 are the code bytes, writable only when verified.
        if (address > 3 || !verified) return false;
        code[address - 1] = data;
        ++writes_taken;
        return true;
    }
    // Type 2 addresses count from byte 1021: 0 is the counter, 1 and 2 the code.
    const uint32_t at = kType2Counter + address;
    if (at >= memory.size()) return false;
    if (address == 0) {
        const uint8_t before = memory[at];
        memory[at] = verified && erase ? data : static_cast<uint8_t>(before & data);
        if (memory[at] < before) armed_ = true;
        ++writes_taken;
        return memory[at] == data;
    }
    if (!verified) return false;
    memory[at] = data;
    ++writes_taken;
    return true;
}

void MemoryCard::Compare(uint32_t index, uint8_t data) {
    ++compares;
    // Each call checks one code byte; only the last index concludes the attempt.
    const uint8_t expected = type_ == 1 ? code[index] : memory[kType2Counter + 1 + index];
    matched_[index] = data == expected;
    if (index + 1 != matched_.size()) return;
    // Only after an attempt was spent (a locked card has none to spend).
    bool all = armed_;
    for (bool m : matched_) all = all && m;
    if (all) verified = true;
    // Each concluded attempt disarms, so the next one needs another counter decrease.
    armed_ = false;
}

std::vector<uint8_t> MemoryCard::Verify(const std::vector<uint8_t>& presented) {
    // A counter of 0 answers 69 83 without touching the card.
    if (Counter() == 0) return Sw(0x69, 0x83);
    const uint8_t counter = Counter();
    uint8_t spent = counter;
    if (type_ == 1) {
        // Type 1 clears the highest set bit of its three: 7, then 3, then 1, then 0.
        for (int bit = 2; bit >= 0; --bit)
            if (spent & (1u << bit)) {
                spent = static_cast<uint8_t>(spent & ~(1u << bit));
                break;
            }
    } else {
        // Type 2 clears the lowest set bit: 0xFF, then 0xFE, then 0xFC.
        spent = static_cast<uint8_t>(counter & (counter - 1));
    }
    WriteSecurity(0, spent, false);
    // Missing code bytes are compared as 0.
    for (size_t i = 0; i < matched_.size(); ++i) Compare(static_cast<uint32_t>(i), i < presented.size() ? presented[i] : 0);
    if (verified) {
        // Success restores the counter: 7 for type 1, 0xFF for type 2.
        SetCounter(0xFF);
        return Sw(0x90, 0x00);
    }
    int left = 0;
    // Counts the bits still set; type 1 failing once from 7 leaves 3 and answers 63 C2.
    for (uint8_t c = Counter(); c; c = static_cast<uint8_t>(c & (c - 1))) ++left;
    return Sw(0x63, static_cast<uint8_t>(0xC0 | left));
}

// ---- GemCore Serial commands ---------------------------------------------------------------

std::vector<uint8_t> MemoryCard::Command(const std::vector<uint8_t>& apdu) {
    // Only class byte 00 with at least four header bytes is taken; anything else answers 6E 00.
    if (apdu.size() < 4 || apdu[0] != 0x00) return Sw(0x6E, 0x00);
    const uint8_t ins = apdu[1];
    const uint8_t p1 = apdu[2];
    const uint8_t p2 = apdu[3];
    // The fifth byte is the length, and every byte after it is data.
    const size_t n = apdu.size() > 4 ? apdu[4] : 0;
    const std::vector<uint8_t> data(apdu.begin() + std::min<size_t>(apdu.size(), 5), apdu.end());
    if (ins == 0x20) return Verify(data);
    if (ins == 0xB0) {
        std::vector<uint8_t> out;
        // The counter, then the code bytes, which read as 00 until verified; the answer is cut to
        // the requested length, so a length of 0 gives only the status word.
        if (p1 == 0xC0) {
            if (type_ == 1) {
                out = {counter1, verified ? code[0] : uint8_t{0}, verified ? code[1] : uint8_t{0},
                       verified ? code[2] : uint8_t{0}};
            } else {
                for (uint32_t i = 0; i < 3; ++i) out.push_back(ReadByte(kType2Counter + i));
            }
            out.resize(std::min(out.size(), n));
        } else if (p1 >= 0x80) {
            // Protection bits, packed eight to a byte.
            const uint32_t block = type_ == 1 ? 0 : static_cast<uint32_t>(p1 - 0x80) << 8;
            out.assign(n, 0);
            for (size_t i = 0; i < n * 8; ++i) {
                const size_t at = block + i;
                const bool bit = at < unprotected.size() ? unprotected[at] != 0 : true;
                if (bit) out[i / 8] = static_cast<uint8_t>(out[i / 8] | 1u << (i % 8));
            }
        } else {
            // A read running past the end answers 6B 00 before any byte is read.
            const uint32_t address = static_cast<uint32_t>(p1) << 8 | p2;
            if (address + n > memory.size()) return Sw(0x6B, 0x00);
            for (size_t i = 0; i < n; ++i) out.push_back(ReadByte(address + static_cast<uint32_t>(i)));
        }
        out.insert(out.end(), {0x90, 0x00});
        return out;
    }
    if (ins == 0xD0) {
        // The length byte must equal the number of data bytes, else 67 00.
        if (data.size() != n) return Sw(0x67, 0x00);
        // Every byte is tried even after a failure, so 65 81 can come back with some bytes already
        // written.
        bool taken = true;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t offset = static_cast<uint32_t>(i);
            if (p1 == 0xC0) taken = WriteSecurity(p2 + offset, data[i], true) && taken;
            else if (p1 >= 0x80) taken = Protect((type_ == 1 ? 0 : static_cast<uint32_t>(p1 - 0x80) << 8) + p2 + offset, data[i]) && taken;
            else {
                const uint32_t address = (static_cast<uint32_t>(p1) << 8 | p2) + offset;
                // Stops at the first address past the end, leaving earlier bytes written.
                if (address >= memory.size()) return Sw(0x6B, 0x00);
                taken = WriteMain(address, data[i], true) && taken;
            }
        }
        return taken ? Sw(0x90, 0x00) : Sw(0x65, 0x81);
    }
    // Erase, restore and the other cards' commands: accepted.
    return Sw(0x90, 0x00);
}

// ---- The lines -----------------------------------------------------------------------------

void MemoryCard::StartOutput(std::vector<int> bits, bool presentFirst) {
    output_ = std::move(bits);
    mode_ = Mode::outgoing;
    if (presentFirst) {
        outputIndex_ = 0;
        // Bit 0 is on the line at once; an empty output releases I/O.
        out_ = output_.empty() ? true : output_[0] != 0;
    } else {
        outputIndex_ = static_cast<size_t>(-1);  // the first falling edge presents bit 0
        out_ = true;
    }
}

void MemoryCard::Process(int clocks) {
    mode_ = Mode::processing;
    busy_ = clocks;
    out_ = type_ == 2;  // type 1 pulls I/O low while busy, type 2 leaves it high
}

void MemoryCard::Execute(const std::vector<int>& bits) {
    // Needs at least 24 bits: command, address and data bytes. Type 2 takes the command from the
    // low six bits and address bits 8 and 9 from the top two: 0xCE then 0x10 gives command 0x0E at
    // address 0x310.
    const uint8_t first = ByteOf(bits, 0);
    uint8_t command = first;
    uint32_t address = ByteOf(bits, 8);
    const uint8_t data = ByteOf(bits, 16);
    const bool presentFirst = type_ == 2;
    if (type_ == 2) {
        command = first & 0x3F;
        address |= static_cast<uint32_t>(first >> 6) << 8;
    }
    std::vector<uint8_t> bytes;
    if (type_ == 1) {
        switch (command) {
        case 0x30:
            // Sends every byte from the address to the end; the host stops clocking when it has
            // enough.
            for (uint32_t a = address; a < memory.size(); ++a) bytes.push_back(ReadByte(a));
            return StartOutput(BitsOf(bytes), presentFirst);
        case 0x34: {
            std::vector<int> bits32;
            for (uint8_t u : unprotected) bits32.push_back(u);
            return StartOutput(bits32, presentFirst);
        }
        case 0x31:
            bytes = {counter1, verified ? code[0] : uint8_t{0}, verified ? code[1] : uint8_t{0},
                     verified ? code[2] : uint8_t{0}};
            return StartOutput(BitsOf(bytes), presentFirst);
        // Write operations take effect at once, then keep the card busy for processing_clocks
        // rising edges; compares stay busy for 2.
        case 0x38: WriteMain(address, data, true); return Process(processing_clocks);
        case 0x3C: Protect(address, data); return Process(processing_clocks);
        case 0x39: WriteSecurity(address, data, true); return Process(processing_clocks);
        case 0x33:
            // Addresses 1 to 3 select code bytes 0 to 2; any other address only makes the card
            // busy.
            if (address >= 1 && address <= 3) Compare(address - 1, data);
            return Process(2);
        // An unknown command returns to idle without output.
        default: mode_ = Mode::idle; return;
        }
    }
    switch (command) {
    case 0x0E:
        for (uint32_t a = address; a < memory.size(); ++a) bytes.push_back(ReadByte(a));
        return StartOutput(BitsOf(bytes), presentFirst);
    case 0x0C: {
        std::vector<int> bits9;
        // Nine bits per byte: the eight data bits, lowest first, then the byte's protection bit.
        for (uint32_t a = address; a < memory.size(); ++a) {
            const uint8_t byte = ReadByte(a);
            for (int bit = 0; bit < 8; ++bit) bits9.push_back(byte >> bit & 1);
            bits9.push_back(unprotected[a]);
        }
        return StartOutput(bits9, presentFirst);
    }
    case 0x33:
        // Addresses from 1021 up go to the counter and code, lower ones to main memory.
        if (address >= kType2Counter) WriteSecurity(address - kType2Counter, data, true);
        else WriteMain(address, data, true);
        return Process(processing_clocks);
    // Without erase the write only clears bits; clearing counter bits is how an attempt gets
    // armed.
    case 0x32:
        if (address >= kType2Counter) WriteSecurity(address - kType2Counter, data, false);
        else WriteMain(address, data, false);
        return Process(processing_clocks);
    case 0x30: Protect(address, data); return Process(processing_clocks);
    case 0x0D:
        // Only 1022 and 1023 compare, as code indexes 0 and 1.
        if (address > kType2Counter) Compare(address - kType2Counter - 1, data);
        return Process(2);
    default: mode_ = Mode::idle; return;
    }
}

// The checks run in a fixed order: reset edges first, then type 1 start and stop conditions (I/O
// changing while CLK stays high), then rising and falling clock edges, so one call handles one
// event.
uint8_t MemoryCard::Drive(uint8_t state) {
    const bool io = state & kIo, clk = state & kClk, rst = state & kRst;
    const bool lastIo = last_ & kIo, lastClk = last_ & kClk, lastRst = last_ & kRst;
    const bool clkRise = clk && !lastClk, clkFall = !clk && lastClk;
    last_ = state;

    if (rst && !lastRst) {
        // Type 1: a reset (or the break that ends a read-out); type 2: a command begins.
        mode_ = type_ == 1 ? Mode::reset : Mode::command;
        bits_.clear();
        clocked_ = false;
        out_ = true;
    } else if (!rst && lastRst) {
        if (type_ == 1) {
            // A type 1 reset sends the ATR only if the clock rose during reset; otherwise the card
            // returns to idle.
            if (mode_ == Mode::reset && clocked_) StartOutput(BitsOf(atr), true);
            else if (mode_ == Mode::reset) mode_ = Mode::idle;
        } else if (mode_ == Mode::command) {
            // For type 2, 24 or more bits run a command, fewer send the ATR, and none leave the
            // card idle.
            if (bits_.size() >= 24) Execute(bits_);
            else if (!bits_.empty()) StartOutput(BitsOf(atr), true);
            else mode_ = Mode::idle;
        }
    } else if (type_ == 1 && clk && !clkRise && lastIo && !io && mode_ != Mode::processing) {
        mode_ = Mode::command;  // start condition
        bits_.clear();
    } else if (type_ == 1 && clk && !clkRise && !lastIo && io && mode_ == Mode::command) {
        // Stop condition: the clock of the stop itself brought one more bit.
        if (bits_.size() >= 24) Execute(bits_);
        else mode_ = Mode::idle;
    } else if (clkRise) {
        if (mode_ == Mode::reset) clocked_ = true;
        // Type 2 takes bits only while RST is high.
        if (mode_ == Mode::command && (type_ == 1 || rst)) bits_.push_back(io ? 1 : 0);
        // Busy time is counted down on rising edges.
        if (mode_ == Mode::processing && --busy_ <= 0) {
            mode_ = Mode::idle;
            out_ = type_ == 1;  // type 1 releases I/O, type 2 pulls it low: done
        }
    } else if (clkFall && mode_ == Mode::outgoing) {
        ++outputIndex_;
        // Past the end of the output the card releases I/O.
        out_ = outputIndex_ < output_.size() ? output_[outputIndex_] != 0 : true;
    }
    // The returned I/O is the host's level ANDed with the card's, so either side pulling low reads
    // low.
    const bool sampled = io && out_;
    return static_cast<uint8_t>((state & ~kIo) | (sampled ? kIo : 0));
}

}  // namespace orvpw::sim
