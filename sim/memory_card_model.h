// A synchronous memory card in a contact socket, seen two ways:
//  - line by line, as a POS Pro reader drives it with its escape messages (85h + line states:
//    bit 3 I/O, bit 2 CLK, bit 1 RST; the reader samples I/O as the host's level AND the
//    card's, the line being open-drain with a pull-up);
//  - by the GemCore Serial reader's memory-card commands (ISO-like headers 00 B0 / 00 D0 /
//    00 20 / 00 E0 / 00 DE / 00 D4, answered with data and a status word).
//
// Type 1 (2-wire bus): 256 bytes, protection bits over the first 32 (0 = protected), security
// memory: error counter (3 bits), three code bytes. Commands between a start (I/O falls while
// CLK is high) and a stop (I/O rises while CLK is high); the card samples I/O at CLK rising
// edges; output bits change at CLK falling edges; while it programs it pulls I/O low.
// Type 2 (3-wire bus): 1024 bytes, a protection bit per byte, counter at 1021 (8 bits), two
// code bytes at 1022-1023. Commands while RST is high; output from the end of the command on;
// while it programs it leaves I/O high and pulls it low when done.
// A reset (RST high with one clock, then low) starts the four ATR bytes on both.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvpw::sim {

class MemoryCard {
public:
    explicit MemoryCard(int type = 1);

    int type() const { return type_; }
    // Contents and knobs (tests set them directly).
    std::vector<uint8_t> memory;      // main memory (type 2: counter and code at 1021..1023)
    std::vector<uint8_t> unprotected; // one entry a protectable byte: 1 writable, 0 protected
    uint8_t counter1 = 0x07;          // type 1 error counter
    std::vector<uint8_t> code;        // type 1 verification bytes (type 2 keeps them in memory)
    std::vector<uint8_t> atr;
    bool verified = false;
    int processing_clocks = 100;      // clocks a write keeps the card busy
    int writes_taken = 0;             // bytes the card programmed
    int compares = 0;                 // code bytes compared

    uint8_t Counter() const;
    void SetCounter(uint8_t value);
    void PowerOff();

    // One line state from the reader; returns the sampled state.
    uint8_t Drive(uint8_t state);
    // A GemCore Serial memory-card command (the data of an input, output or exchange frame):
    // the answer data and status word.
    std::vector<uint8_t> Command(const std::vector<uint8_t>& apdu);

private:
    enum class Mode { idle, reset, command, outgoing, processing };
    void Execute(const std::vector<int>& bits);
    void StartOutput(std::vector<int> bits, bool presentFirst);
    void Process(int clocks);
    // Card operations shared by both views; false when the card does not take the byte.
    uint8_t ReadByte(uint32_t address) const;
    bool WriteMain(uint32_t address, uint8_t data, bool erase);
    bool Protect(uint32_t address, uint8_t data);
    bool WriteSecurity(uint32_t address, uint8_t data, bool erase);
    void Compare(uint32_t address, uint8_t data);
    // The whole verification as the GemCore reader runs it: 90 00, 63 Cx, 69 83.
    std::vector<uint8_t> Verify(const std::vector<uint8_t>& presented);

    int type_;
    Mode mode_ = Mode::idle;
    uint8_t last_ = 0;  // previous line state
    bool clocked_ = false;
    std::vector<int> bits_;
    std::vector<int> output_;
    size_t outputIndex_ = 0;
    bool out_ = true;   // the card's own I/O level (released = high)
    int busy_ = 0;
    bool armed_ = false;  // an attempt was spent: compares may verify
    std::vector<bool> matched_;
};

}  // namespace orvpw::sim
