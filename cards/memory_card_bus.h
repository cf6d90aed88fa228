// Synchronous memory cards driven line by line through a reader that can set and sample the
// card's contacts (the POS Pro reader's escape messages). One engine for every carrier: it
// only builds escape data blocks and reads their replies through the exchange it is given,
// and depends on nothing else of the library, so the memory-card library builds it too.
//
// Escape data blocks:
//   81 00 30 / 81 00 08   memory-card mode on / off (the reply is not looked at)
//   85 S1 S2 ...          drive the lines through the states S1, S2, ...: bit 3 I/O, bit 2 CLK,
//                         bit 1 RST, bit 0 set in every state. The reply holds one sampled state
//                         per state sent; a bit read is bit 3 (I/O) of its sample.
//
// Card type 1: 2-wire bus, 256-byte main memory, 32 protection bits over its first 32 bytes,
// security memory of 4 bytes (error counter in bits 2-0, three verification bytes). Commands
// are 24 bits (command, address, data) between a start and a stop condition.
// Card type 2: 3-wire bus, 1024 bytes with 10-bit addresses, a protection bit per byte; the
// error counter at 1021 and two verification bytes at 1022-1023. Commands are 24 bits while
// RST is high; the command byte carries address bits 9-8 in its top two bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orvpw::cards {

enum class MemoryArea { main = 1, protection = 2, security = 3 };

enum class BusResult {
    ok,
    exchangeFailed,   // the carrier failed; its status is ExchangeStatus()
    cardUnsupported,  // a card type other than 1 and 2
    invalidAddress,   // a range outside the area (or reaching the counter of a type 2 card)
    invalidLength,    // nothing to write, or a code length the card type does not have
    writeError,       // the card did not take the bytes (read back different, or still busy)
    wrongCode,        // the counter lost an attempt: the code was rejected
    locked,           // the error counter is 0: no attempt left, nothing was written
    unknownCard,      // the ATR starts 00h or FFh: no card answered the reset
    badAnswer,        // a reply with another number of samples than states sent
};

// Sends one escape data block and gives back the reply data. 0 or the carrier's status.
using LineExchange = std::function<int(const std::vector<uint8_t>& escape, std::vector<uint8_t>* reply)>;

class MemoryCardBus {
public:
    explicit MemoryCardBus(LineExchange exchange) : exchange_(std::move(exchange)) {}

    // Mode escape, then reset: the four ATR bytes.
    BusResult PowerUp(int cardType, std::vector<uint8_t>* atr);
    // All lines low, then the mode escape off.
    BusResult PowerDown();
    // Writes byte by byte, each with its processing wait, then reads the range back.
    BusResult Write(int cardType, MemoryArea area, uint32_t address, const uint8_t* data, size_t length);
    // Main memory: `length` bytes at `address`. Protection: type 1 the 4 bytes of bits, type 2
    // the 32 bytes of bits of the 256-byte block holding `address` (bit i of byte j = byte
    // 8j+i of the block, 0 = protected). Security memory: 4 (type 1) or 3 (type 2) bytes.
    BusResult Read(int cardType, MemoryArea area, uint32_t address, size_t length, std::vector<uint8_t>* data);
    // Presents the verification code (3 bytes for type 1, 2 for type 2) and judges the error
    // counter read back after it.
    BusResult Verify(int cardType, const uint8_t* code, size_t length);

    int ExchangeStatus() const { return exchangeStatus_; }

    // Sizes of the areas.
    static constexpr uint32_t kType1Main = 256;
    static constexpr uint32_t kType1Protected = 32;
    static constexpr uint32_t kType1Security = 4;
    static constexpr uint32_t kType2Main = 1024;
    static constexpr uint32_t kType2Counter = 1021;  // then the two verification bytes
    static constexpr uint32_t kType2Security = 3;
    static constexpr size_t kType2ProtectionBytes = 32;

    // The 24-bit command entry of one card command (line states without the leading 85h).
    static std::vector<uint8_t> CommandEntry(int cardType, uint8_t command, uint32_t address, uint8_t data);
    // Bytes from sampled states: bit k from samples[positions[k]] (bit 3), least significant
    // bit first, `bitsPerByte` bits a byte (the ninth bit of a type 2 protected read is the
    // byte's protection bit, returned in `extra` when given). False when a position is past
    // the samples.
    static bool BytesFromSamples(const std::vector<uint8_t>& samples, const std::vector<size_t>& positions,
                                 int bitsPerByte, std::vector<uint8_t>* bytes, std::vector<uint8_t>* extra);

private:
    struct Sequence;
    BusResult Run(const Sequence& sequence, std::vector<uint8_t>* samples);
    BusResult Mode(uint8_t mode);
    BusResult WriteByte(int cardType, uint8_t command, uint32_t address, uint8_t data);
    BusResult ReadBytes(int cardType, uint8_t command, uint32_t address, size_t count, int bitsPerByte,
                        std::vector<uint8_t>* bytes, std::vector<uint8_t>* extra);
    BusResult Compare(int cardType, uint8_t command, uint32_t address, uint8_t data);
    BusResult Counter(int cardType, uint8_t* counter);
    BusResult CheckedRange(int cardType, MemoryArea area, uint32_t address, size_t length) const;

    LineExchange exchange_;
    int exchangeStatus_ = 0;
};

}  // namespace orvpw::cards
