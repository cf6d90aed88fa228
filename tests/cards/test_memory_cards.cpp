// Memory cards through the exports against the simulated printer: the exact frames of each
// operation on the GemCore Serial and POS Pro routes, verification with its error counter,
// locked cards, refused and out-of-range writes. Frames are written out here by hand.
#include <cstring>

#include "cards/memory_card_bus.h"
#include "contact_fixture.h"
#include "sim/memory_card_model.h"

namespace orvpw::test::contact {
namespace {

using orvpw::sim::MemoryCard;

// GemCore Serial memory-card frame: "60" LN CMD DATA "00" 03h (no LRC).
Bytes MemGem(uint8_t command, const Bytes& data = {}) {
    // LN counts the command byte together with the data, but not the trailing 00h. For
    // MemGem(0x17, {0x09}) the raw bytes are 60 02 17 09 00.
    Bytes bytes = {0x60, static_cast<uint8_t>(data.size() + 1), command};
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(0x00);
    // The raw frame is sent as uppercase hex text, two characters per byte. The example above
    // becomes the ten characters "6002170900" plus 03h, eleven bytes in all.
    Bytes text;
    // snprintf writes two digits and a terminating zero, so the buffer needs three chars; only the
    // two digits are copied.
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text.insert(text.end(), {static_cast<uint8_t>(two[0]), static_cast<uint8_t>(two[1])});
    }
    // The terminator is appended as a raw byte, not as hex text.
    text.push_back(0x03);
    return text;
}

// POS Pro line states: 24 bits least significant bit first between start and stop (type 1)
// or under RST (type 2); clock pairs; the escape message around them.
Bytes Entry(int type, uint8_t command, uint16_t address, uint8_t data) {
    // Type 1 opens with four line states and type 2 with the single state 0Bh. The matching
    // trailers are added at the end.
    Bytes states = type == 1 ? Hex("09 0D 05 01") : Hex("0B");
    // Type 2 carries address bits 8 and 9 in bits 6 and 7 of the first byte, since << binds
    // tighter than |. Entry(2, 0x33, 0x3FD, ...) sends F3h, FDh, then the data. Type 1 sends the
    // command unchanged and only the low eight address bits.
    const uint8_t first = type == 1 ? command : static_cast<uint8_t>(command | (address >> 8) << 6);
    // The low and high state of each bit differ only in 04h; type 2 states also keep 02h set.
    const uint8_t low = type == 1 ? 0x01 : 0x03, high = type == 1 ? 0x05 : 0x07;
    // First byte, address low byte, data: 24 bits per entry.
    for (uint8_t byte : {first, static_cast<uint8_t>(address), data})
        for (int bit = 0; bit < 8; ++bit) {
            // Bits go out least significant first, and a set bit adds 08h to each of its three
            // states.
            const uint8_t io = (byte >> bit & 1) ? 0x08 : 0x00;
            // Each bit is three states (low, high, low), so the 24 bits add 72 states between
            // opener and trailer.
            states.insert(states.end(), {static_cast<uint8_t>(io | low), static_cast<uint8_t>(io | high),
                                         static_cast<uint8_t>(io | low)});
        }
    return Cat(states, type == 1 ? Hex("01 05 0D") : Hex("01"));
}
// A count of zero or less gives an empty sequence.
Bytes Pairs(int count, const Bytes& pair) {
    Bytes out;
    for (int i = 0; i < count; ++i) out = Cat(out, pair);
    return out;
}
// A fixed wait of 123 pairs, 246 states, appended after every programming entry in the expected
// frames.
Bytes Wait() { return Pairs(123, Hex("0D 09")); }
// One pair per bit read plus a three-state tail. Callers pass eight bits per byte, so ReadOut(16)
// follows a two-byte read.
Bytes ReadOut(int bits) { return Cat(Pairs(bits, Hex("09 0D")), Hex("09 0B 09")); }
// The POS Pro escape frame: command 6Bh, the slot, three zero bytes, then the payload.
Bytes Escape(uint8_t slot, const Bytes& data) { return PosFrame(0x6B, slot, {0, 0, 0}, data); }
// Line states travel inside an escape, behind the 85h prefix.
Bytes Lines(uint8_t slot, const Bytes& states) { return Escape(slot, Cat({0x85}, states)); }
// The power-up line sequence: seven fixed states followed by 32 pairs.
const Bytes kReset = Cat(Hex("49 00 0B 4F 03 0B 09"), Pairs(32, Hex("0D 09")));

// A memory card in the socket; powered unless asked otherwise.
std::function<void(PrinterState&)> Card(int type, uint8_t boards = '0', int socket = 0, bool powered = true,
                                        std::function<void(MemoryCard&)> tune = {}) {
    // The returned setup copies every argument, so each case row owns its settings when it runs
    // later.
    return [=](PrinterState& s) {
        s.contact.board_type = boards;
        auto& slot = s.contact.sockets[static_cast<size_t>(socket)];
        // Replaces whatever card the socket held with a new MemoryCard of the given type.
        slot.memory = MemoryCard(type);
        slot.powered = powered;
        // Type 1 gets 09h and every other type 08h, the same bytes the GemCore define frame uses
        // for types 1 and 2.
        slot.memory_type_byte = type == 1 ? 0x09 : 0x08;
        // Sockets 3 and above set the second GemCore slot entry to socket minus 2. Socket 5 gives
        // slot 3, as the "SAM 4: slot 3" power-up expects. Lower sockets leave the entry
        // untouched.
        if (socket >= 3) s.contact.gemcore_slot[1] = static_cast<uint8_t>(socket - 2);
        // tune runs last, on the inserted card, so it can override any default the constructor
        // set.
        if (tune) tune(*slot.memory);
    };
}
// Writes on both routes are refused with 173 unless the card is verified; rows expecting a write
// pass this as tune.
void Verified(MemoryCard& card) { card.verified = true; }
// Sets the board kind only and puts no memory card in any socket.
std::function<void(PrinterState&)> Boards(uint8_t type) {
    return [type](PrinterState& s) { s.contact.board_type = type; };
}


class MemoryCardTest : public ContactTest {
protected:
    // Returns a copy of the card in the given socket as it stands after the call. It dereferences
    // the socket's card, so use it only where the setup put one in.
    MemoryCard CardIn(int socket = 0) { return *State().contact.sockets[static_cast<size_t>(socket)].memory; }
};

// ---- GemCore Serial route ----------------------------------------------------------------

TEST_F(MemoryCardTest, GemCorePowerUpDefinesTheCardTypeOfEachSocket) {
    uint32_t length = 0;
    unsigned char atr[ORVPW_IC_ATR_SIZE] = {};
    // Each check captures the expected hex by value but atr and length by reference, so it
    // compares what the export wrote once the row has run.
    auto atrIs = [&](const std::string& hex) {
        return [&, hex] { EXPECT_EQ(HexOf(atr, length), HexOf(Hex(hex))); };
    };
    // Each row gives a name, the reader kind and number, the export call, the exact strings sent,
    // the expected status, an optional check and the printer setup. The second IC socket uses
    // auxiliary commands, each the main one plus 08h: define 17h becomes 1Fh with slot byte 01h
    // added, power-up 12h becomes 1Ah, power-down 11h becomes 19h. Rows expecting 21 list no
    // memory-card frame at all.
    std::vector<Case> cases = {
        {"station", Newer, 407, [&] { return IC_GSCPowerUp(0, 1, 0, atr, &length); },
         {"&GBT", Isc(Newer, MemGem(0x17, {0x09})), Isc(Newer, MemGem(0x12))}, 0, atrIs("A2 13 10 91"),
         Card(1, '0', 0, false)},
        {"second IC socket: auxiliary commands, slot 1", Older, 215, [&] { return IC_GSCPowerUp(1, 2, 0, atr, &length); },
         {"U", Isc(Older, MemGem(0x1F, {0x08, 0x01})), Isc(Older, MemGem(0x1A))}, 0, atrIs("92 23 10 91"),
         Card(2, '0', 1, false)},
        {"SAM 1: the SAM board's main socket", Newer, 407, [&] { return IC_GSCPowerUp(2, 1, 0, atr, &length); },
         {"&GBT", Sam(Newer, MemGem(0x17, {0x09})), Sam(Newer, MemGem(0x12))}, 0, {}, Card(1, '0', 2, false)},
        {"SAM 4: slot 3", Newer, 407, [&] { return IC_GSCPowerUp(5, 1, 0, atr, &length); },
         {"&GBT", Sam(Newer, MemGem(0x1F, {0x09, 0x03})), Sam(Newer, MemGem(0x1A))}, 0, atrIs("A2 13 10 91"),
         Card(1, '0', 5, false)},
        {"socket 6 takes no reader frames", Newer, 407, [&] { return IC_GSCPowerUp(6, 1, 0, atr, &length); }, {}, 21},
        {"null ATR buffer", Newer, 407, [&] { return IC_GSCPowerUp(0, 1, 0, nullptr, &length); }, {}, 21},
        {"board kinds unknown: no route (165)", Newer, 407, [&] { return IC_GSCPowerUp(0, 1, 0, atr, &length); },
         {"&GBT"}, 165, {}, Card(1, '7')},
        {"power down", Newer, 407, [] { return IC_GSCPowerDown(0); }, {"&GBT", Isc(Newer, MemGem(0x11))}, 0,
         [this] { EXPECT_FALSE(State().contact.sockets[0].powered); }, Card(1)},
        {"power down of a socket without a card is still done", Older, 215, [] { return IC_GSCPowerDown(1); },
         {"U", Isc(Older, MemGem(0x19))}, 0},
    };
    // Every card-type byte of the define frame (unknown types as 08h).
    const std::vector<std::pair<int, uint8_t>> typeBytes = {
        {1, 0x09}, {2, 0x08}, {3, 0x06}, {4, 0x08}, {5, 0x07}, {6, 0x0F}, {7, 0x04}, {8, 0x04}, {17, 0x01},
        {18, 0x08}, {19, 0x03}, {29, 0x0D}, {30, 0x0E}, {31, 0x08}, {0, 0x08}};
    // The init-capture copies type into the lambda, so each appended row keeps its own card type
    // after the loop moves on. byte goes straight into the expected define frame, and type 0 and
    // unlisted types expect 08h.
    for (const auto& [type, byte] : typeBytes)
        cases.push_back({"card type " + std::to_string(type), Newer, 407,
                         [&, type = type] { return IC_GSCPowerUp(0, static_cast<unsigned char>(type), 0, atr, &length); },
                         {"&GBT", Isc(Newer, MemGem(0x17, {byte})), Isc(Newer, MemGem(0x12))}, 0, {},
                         Card(1, '0', 0, false)});
    // Runs every row, including those appended by the loop.
    RunContactTable(cases);
}

TEST_F(MemoryCardTest, GemCoreReadsAndWritesTheThreeAreas) {
    uint32_t length = 0;
    // 64 bytes covers every read expected to succeed here; the largest is the 32-byte protection
    // block.
    unsigned char out[64] = {};
    auto outIs = [&](const std::string& hex) {
        return [&, hex] { EXPECT_EQ(HexOf(out, length), HexOf(Hex(hex))); };
    };
    const Bytes abc = Hex("A1 B2 C3");
    // Each byte holds its own address modulo 256, so a read at 123h starts with 23h.
    auto filled = [](MemoryCard& card) {
        for (size_t i = 0; i < card.memory.size(); ++i) card.memory[i] = static_cast<uint8_t>(i);
        // Clearing byte 3 clears bit 3 of the first protection byte: FFh less 08h is F7h, the
        // value the type 1 protection read expects.
        card.unprotected[3] = 0;
    };
    // Frames use 13h to read and 14h to write on the main socket, and 1Bh and 1Ch on the auxiliary
    // one. After 00 B0 or 00 D0 comes the address high byte for main memory, 80h for type 1
    // protection, 80h plus the high byte for type 2 protection, or C0h for security, then the low
    // byte and the count. A type 2 protection read fetches the 32 bytes of the block holding the
    // address, so 123h reads from 100h.
    const std::vector<Case> cases = {
        {"type 2 main memory at 123h: AH 01", Newer, 407,
         [&] { return IC_GSCRead(0, 1, 2, 0, 0x123, 16, out, &length); },
         {"&GBT", Isc(Newer, MemGem(0x13, Hex("00 B0 01 23 10")))}, 0,
         outIs("23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32"), Card(2, '0', 0, true, filled)},
        {"type 1 main memory at 23h: AH 00", Older, 215, [&] { return IC_GSCRead(0, 1, 1, 0, 0x23, 16, out, &length); },
         {"U", Isc(Older, MemGem(0x13, Hex("00 B0 00 23 10")))}, 0, {}, Card(1, '0', 0, true, filled)},
        {"type 1 at 123h: the frame has no AH for it", Newer, 407,
         [&] { return IC_GSCRead(0, 1, 1, 0, 0x123, 16, out, &length); }, {"&GBT"}, 21, {}, Card(1)},
        {"a read whose answer does not fit one frame", Newer, 407,
         [&] { return IC_GSCRead(0, 1, 2, 0, 0, 253, out, &length); }, {"&GBT"}, 21, {}, Card(2)},
        {"main memory of the second socket: auxiliary output", Newer, 407,
         [&] { return IC_GSCRead(1, 1, 1, 0, 0x10, 2, out, &length); },
         {"&GBT", Isc(Newer, MemGem(0x1B, Hex("00 B0 00 10 02")))}, 0, outIs("10 11"), Card(1, '0', 1, true, filled)},
        {"type 1 protection bits: 4 bytes, cut to the 2 asked for", Newer, 407,
         [&] { return IC_GSCRead(0, 2, 1, 0, 0, 2, out, &length); },
         {"&GBT", Isc(Newer, MemGem(0x13, Hex("00 B0 80 00 04")))}, 0, outIs("F7 FF"), Card(1, '0', 0, true, filled)},
        {"type 2 protection bits of the block at 100h", Newer, 407,
         [&] { return IC_GSCRead(0, 2, 2, 0, 0x123, 64, out, &length); },
         {"&GBT", Isc(Newer, MemGem(0x13, Hex("00 B0 81 00 20")))}, 0, [&] { EXPECT_EQ(length, 32u); }, Card(2)},
        {"type 1 security memory, 1 byte of 4", Newer, 407, [&] { return IC_GSCRead(0, 3, 1, 0, 0, 1, out, &length); },
         {"&GBT", Isc(Newer, MemGem(0x13, Hex("00 B0 C0 00 04")))}, 0, outIs("07"), Card(1)},
        {"type 2 security memory: 3 bytes", Newer, 407, [&] { return IC_GSCRead(0, 3, 2, 0, 0, 8, out, &length); },
         {"&GBT", Isc(Newer, MemGem(0x13, Hex("00 B0 C0 00 03")))}, 0, outIs("FF 00 00"), Card(2)},
        {"area 0", Newer, 407, [&] { return IC_GSCRead(0, 0, 1, 0, 0, 1, out, &length); }, {}, 21, {}, Card(1)},
        {"main memory write", Newer, 407, [&] { return IC_GSCWrite(0, 1, 1, 0, 0x40, 3, abc.data()); },
         {"&GBT", Isc(Newer, MemGem(0x14, Hex("00 D0 00 40 03 A1 B2 C3")))}, 0,
         [this] {
             // Read after the call, so it shows what the simulated card now holds.
             const MemoryCard card = CardIn();
             // The three written bytes land at 40h, 41h and 42h.
             EXPECT_EQ(HexOf(Bytes(card.memory.begin() + 0x40, card.memory.begin() + 0x43)), "A1 B2 C3");
         },
         Card(1, '0', 0, true, Verified)},
        {"type 2 main memory write at 3FFh on SAM 4", Older, 215,
         [&] { return IC_GSCWrite(5, 1, 2, 0, 0x3FF, 1, abc.data()); },
         {"U", Sam(Older, MemGem(0x1C, Hex("00 D0 03 FF 01 A1")))}, 0, {}, Card(2, '0', 5, true, Verified)},
        {"a card that is not verified refuses the write (173)", Newer, 407,
         [&] { return IC_GSCWrite(0, 1, 1, 0, 0x40, 3, abc.data()); },
         {"&GBT", Isc(Newer, MemGem(0x14, Hex("00 D0 00 40 03 A1 B2 C3")))}, 173,
         [this] { EXPECT_EQ(CardIn().memory[0x40], 0xFF); }, Card(1)},
        {"250 bytes do not fit one frame", Newer, 407,
         [&] { return IC_GSCWrite(0, 1, 2, 0, 0, 250, Bytes(250).data()); }, {"&GBT"}, 21, {}, Card(2)},
        {"type 1 protection bits", Newer, 407, [&] { return IC_GSCWrite(0, 2, 1, 0, 0x05, 1, Hex("05").data()); },
         {"&GBT", Isc(Newer, MemGem(0x14, Hex("00 D0 80 05 01 05")))}, 0,
         [this] { EXPECT_EQ(CardIn().unprotected[5], 0); }, Card(1, '0', 0, true, [&](MemoryCard& c) { filled(c); Verified(c); })},
        {"type 2 protection bit: AH + 80h, one byte", Newer, 407,
         [&] { return IC_GSCWrite(0, 2, 2, 0, 0x123, 1, Hex("23").data()); },
         {"&GBT", Isc(Newer, MemGem(0x14, Hex("00 D0 81 23 01 23")))}, 0,
         [this] { EXPECT_EQ(CardIn().unprotected[0x123], 0); }, Card(2, '0', 0, true, [&](MemoryCard& c) { filled(c); Verified(c); })},
        {"type 2 protection bits two at a time", Newer, 407,
         [&] { return IC_GSCWrite(0, 2, 2, 0, 0x123, 2, abc.data()); }, {"&GBT"}, 21, {}, Card(2)},
        {"security memory", Older, 215, [&] { return IC_GSCWrite(0, 3, 1, 0, 1, 2, abc.data()); },
         {"U", Isc(Older, MemGem(0x14, Hex("00 D0 C0 01 02 A1 B2")))}, 0,
         [this] { EXPECT_EQ(HexOf(CardIn().code), "A1 B2 FF"); }, Card(1, '0', 0, true, Verified)},
        {"area 4", Newer, 407, [&] { return IC_GSCWrite(0, 4, 1, 0, 0, 1, abc.data()); }, {}, 21, {}, Card(1)},
    };
    RunContactTable(cases);
}

TEST_F(MemoryCardTest, GemCoreVerifyEraseRestore) {
    // The code withCode stores on the card.
    const Bytes code3 = Hex("11 22 33");
    // Builds a type 1 card with code 11 22 33 and the given counter. A wrong code drops 7 to 3,
    // and 0 means locked (172).
    auto withCode = [](uint8_t counter) {
        return Card(1, '0', 0, true, [counter](MemoryCard& c) {
            c.code = {0x11, 0x22, 0x33};
            c.counter1 = counter;
        });
    };
    // Verify frames put the code length before the code. Types 7 and 8 send 40 28 and 00 36 where
    // type 1 sends 00 00. Types 6, 29 and 30 go as exchange command 15h instead of 14h, and their
    // erase frame lacks the trailing 00h. Type 8 erase uses DE with 10h where type 5 uses E0 with
    // 01h. A 4-byte type 1 code, a 3-byte type 8 code and any type 4 verify are refused with 21
    // before any card frame.
    const std::vector<Case> cases = {
        {"type 1: the right code", Newer, 407, [&] { return IC_GSCVerify(0, 1, 3, code3.data()); },
         {"&GBT", Isc(Newer, MemGem(0x14, Hex("00 20 00 00 03 11 22 33")))}, 0,
         [this] { EXPECT_TRUE(CardIn().verified); EXPECT_EQ(CardIn().Counter(), 7); }, withCode(7)},
        {"type 1: a wrong code costs one attempt (174)", Newer, 407,
         [&] { return IC_GSCVerify(0, 1, 3, Hex("11 22 34").data()); },
         {"&GBT", Isc(Newer, MemGem(0x14, Hex("00 20 00 00 03 11 22 34")))}, 174,
         [this] { EXPECT_EQ(CardIn().Counter(), 3); }, withCode(7)},
        {"type 1: a locked card (172)", Newer, 407, [&] { return IC_GSCVerify(0, 1, 3, code3.data()); },
         {"&GBT", Isc(Newer, MemGem(0x14, Hex("00 20 00 00 03 11 22 33")))}, 172,
         [this] { EXPECT_FALSE(CardIn().verified); }, withCode(0)},
        {"type 1 with a 4-byte code: refused, nothing sent", Newer, 407,
         [&] { return IC_GSCVerify(0, 1, 4, Hex("11 22 33 44").data()); }, {"&GBT"}, 21, {}, withCode(7)},
        {"type 2: two bytes", Older, 215, [&] { return IC_GSCVerify(1, 2, 2, Hex("FF FE").data()); },
         {"U", Isc(Older, MemGem(0x1C, Hex("00 20 00 00 02 FF FE")))}, 174,
         [this] { EXPECT_EQ(CardIn(1).Counter(), 0xFE); }, Card(2, '0', 1)},
        {"type 6: exchange", Newer, 407, [&] { return IC_GSCVerify(0, 6, 3, code3.data()); },
         {"&GBT", Isc(Newer, MemGem(0x15, Hex("00 20 00 00 03 11 22 33")))}, 0, {}, withCode(7)},
        {"type 7 with 4 bytes", Newer, 407, [&] { return IC_GSCVerify(0, 7, 4, Hex("01 02 03 04").data()); },
         {"&GBT", Isc(Newer, MemGem(0x14, Hex("00 20 40 28 04 01 02 03 04")))}, 174, {}, Card(1)},
        {"type 8 with 6 bytes", Newer, 407, [&] { return IC_GSCVerify(0, 8, 6, Hex("01 02 03 04 05 06").data()); },
         {"&GBT", Isc(Newer, MemGem(0x14, Hex("00 20 00 36 06 01 02 03 04 05 06")))}, 174, {}, Card(1)},
        {"type 8 with 3 bytes", Newer, 407, [&] { return IC_GSCVerify(0, 8, 3, code3.data()); }, {"&GBT"}, 21},
        {"type 4 has no verification", Newer, 407, [&] { return IC_GSCVerify(0, 4, 3, code3.data()); }, {"&GBT"}, 21},
        {"erase type 5", Newer, 407, [] { return IC_GSCErase(0, 5, 0, 7, 16); },
         {"&GBT", Isc(Newer, MemGem(0x14, Hex("00 E0 01 07 00")))}, 0, {}, Card(1)},
        {"erase type 29: exchange", Newer, 407, [] { return IC_GSCErase(0, 29, 0, 7, 16); },
         {"&GBT", Isc(Newer, MemGem(0x15, Hex("00 E0 01 07")))}, 0, {}, Card(1)},
        {"erase type 8", Older, 215, [] { return IC_GSCErase(0, 8, 0, 7, 16); },
         {"U", Isc(Older, MemGem(0x14, Hex("00 DE 10 07 00")))}, 0, {}, Card(1)},
        {"erase type 1", Newer, 407, [] { return IC_GSCErase(0, 1, 0, 7, 16); }, {"&GBT"}, 21},
        {"erase beyond the address byte", Newer, 407, [] { return IC_GSCErase(0, 5, 0, 0x100, 1); }, {"&GBT"}, 21},
        {"restore type 30", Newer, 407, [] { return IC_GSCRestore(0, 30, 0); },
         {"&GBT", Isc(Newer, MemGem(0x15, Hex("00 D4 00 00")))}, 0, {}, Card(1)},
        {"restore type 1", Newer, 407, [] { return IC_GSCRestore(0, 1, 0); }, {"&GBT"}, 21},
    };
    RunContactTable(cases);
}

// ---- POS Pro route -------------------------------------------------------------------------

TEST_F(MemoryCardTest, PosProPowerUpAndDownDriveTheLines) {
    uint32_t length = 0;
    // Receives the answer to reset; length is set by the call.
    unsigned char atr[ORVPW_IC_ATR_SIZE] = {};
    const std::vector<Case> cases = {
        {"station", Newer, 407, [&] { return IC_GSCPowerUp(0, 1, 0, atr, &length); },
         {"&GBT", Isc(Newer, Escape(0, Hex("81 00 30"))), Isc(Newer, Lines(0, kReset))}, 0,
         [&] { EXPECT_EQ(HexOf(atr, length), "A2 13 10 91"); }, Card(1, '1', 0, false)},
        {"second IC socket: slot 1", Older, 215, [&] { return IC_GSCPowerUp(1, 2, 0, atr, &length); },
         {"U", Isc(Older, Escape(1, Hex("81 00 30"))), Isc(Older, Lines(1, kReset))}, 0,
         [&] { EXPECT_EQ(HexOf(atr, length), "92 23 10 91"); }, Card(2, '1', 1, false)},
        {"SAM 1 on a POS Pro SAM board: slot 1", Newer, 407, [&] { return IC_GSCPowerUp(2, 1, 0, atr, &length); },
         {"&GBT", Sam(Newer, Escape(1, Hex("81 00 30"))), Sam(Newer, Lines(1, kReset))}, 0, {}, Card(1, '2', 2, false)},
        {"SAM 4: slot 4", Newer, 407, [&] { return IC_GSCPowerUp(5, 1, 0, atr, &length); },
         {"&GBT", Sam(Newer, Escape(4, Hex("81 00 30"))), Sam(Newer, Lines(4, kReset))}, 0, {}, Card(1, '3', 5, false)},
        {"a processor card does not answer the reset (167)", Newer, 407,
         [&] { return IC_GSCPowerUp(0, 1, 0, atr, &length); },
         {"&GBT", Isc(Newer, Escape(0, Hex("81 00 30"))), Isc(Newer, Lines(0, kReset))}, 167,
         [&] { EXPECT_EQ(length, 0u); }, Boards('1')},
        {"card type 3 is not on this reader", Newer, 407, [&] { return IC_GSCPowerUp(0, 3, 0, atr, &length); },
         {"&GBT"}, 21, {}, Card(1, '1')},
        {"power down", Newer, 407, [] { return IC_GSCPowerDown(0); },
         {"&GBT", Isc(Newer, Lines(0, Hex("48 00"))), Isc(Newer, Escape(0, Hex("81 00 08")))}, 0,
         [this] { EXPECT_FALSE(State().contact.sockets[0].powered); }, Card(1, '1')},
        {"erase is not carried", Newer, 407, [] { return IC_GSCErase(0, 1, 0, 0, 4); }, {"&GBT"}, 21, {}, Card(1, '1')},
        {"restore is not carried", Newer, 407, [] { return IC_GSCRestore(0, 2, 0); }, {"&GBT"}, 21, {}, Card(2, '1')},
    };
    RunContactTable(cases);
}

TEST_F(MemoryCardTest, PosProWritesAreReadBack) {
    // Two bytes written at 40h and 41h in the type 1 rows.
    const Bytes two = Hex("5A A5");
    // A type 1 write sends one 38h entry per byte, each followed by the wait, then one 30h read
    // from the start address covering every byte written. Type 2 writes with 33h and reads back
    // with 0Eh. The read-back decides the result, so a refused byte shows as 173 after all frames
    // went out. A card still programming after three waits ends with 173 before any read. Range
    // and empty checks return 21 with no card frame.
    const std::vector<Case> cases = {
        {"type 1 main memory: byte by byte, then read back", Newer, 407,
         [&] { return IC_GSCWrite(0, 1, 1, 0, 0x40, 2, two.data()); },
         {"&GBT", Isc(Newer, Lines(0, Cat(Entry(1, 0x38, 0x40, 0x5A), Wait()))),
          Isc(Newer, Lines(0, Cat(Entry(1, 0x38, 0x41, 0xA5), Wait()))),
          Isc(Newer, Lines(0, Cat(Entry(1, 0x30, 0x40, 0x00), ReadOut(16))))},
         0, [this] { EXPECT_EQ(CardIn().memory[0x41], 0xA5); }, Card(1, '1', 0, true, Verified)},
        {"type 2 security memory: the counter at 3FDh", Older, 215,
         [&] { return IC_GSCWrite(1, 3, 2, 0, 0, 1, Hex("7F").data()); },
         {"U", Isc(Older, Lines(1, Cat(Entry(2, 0x33, 0x3FD, 0x7F), Wait()))),
          Isc(Older, Lines(1, Cat(Entry(2, 0x0E, 0x3FD, 0x00), ReadOut(24))))},
         0, [this] { EXPECT_EQ(CardIn(1).Counter(), 0x7F); }, Card(2, '1', 1, true, Verified)},
        {"a card that is not verified keeps its bytes: 173", Newer, 407,
         [&] { return IC_GSCWrite(0, 1, 1, 0, 0x40, 2, two.data()); }, {"&GBT", Isc(Newer, Lines(0, Cat(Entry(1, 0x38, 0x40, 0x5A), Wait()))),
          Isc(Newer, Lines(0, Cat(Entry(1, 0x38, 0x41, 0xA5), Wait()))),
          Isc(Newer, Lines(0, Cat(Entry(1, 0x30, 0x40, 0x00), ReadOut(16))))},
         173, [this] { EXPECT_EQ(CardIn().memory[0x40], 0xFF); }, Card(1, '1')},
        {"a protected byte keeps its value: 173", Newer, 407, [&] { return IC_GSCWrite(0, 1, 2, 0, 0x10, 1, two.data()); },
         {"&GBT", Isc(Newer, Lines(0, Cat(Entry(2, 0x33, 0x10, 0x5A), Wait()))),
          Isc(Newer, Lines(0, Cat(Entry(2, 0x0E, 0x10, 0x00), ReadOut(8))))},
         173, {}, Card(2, '1', 0, true, [](MemoryCard& c) { c.verified = true; c.unprotected[0x10] = 0; })},
        {"a card that never ends programming: three waits, 173", Newer, 407,
         [&] { return IC_GSCWrite(0, 1, 1, 0, 0x40, 1, two.data()); },
         {"&GBT", Isc(Newer, Lines(0, Cat(Entry(1, 0x38, 0x40, 0x5A), Wait()))), Isc(Newer, Lines(0, Wait())),
          Isc(Newer, Lines(0, Wait()))},
         173, {}, Card(1, '1', 0, true, [](MemoryCard& c) { c.verified = true; c.processing_clocks = 1000; })},
        {"type 1 addresses end at 255: no wrap", Newer, 407, [&] { return IC_GSCWrite(0, 1, 1, 0, 0xFF, 2, two.data()); },
         {"&GBT"}, 21, {}, Card(1, '1', 0, true, Verified)},
        {"type 2 main memory ends before the counter", Newer, 407,
         [&] { return IC_GSCWrite(0, 1, 2, 0, 1020, 2, two.data()); }, {"&GBT"}, 21, {}, Card(2, '1', 0, true, Verified)},
        {"type 1 protection beyond the 32 bytes", Newer, 407, [&] { return IC_GSCWrite(0, 2, 1, 0, 31, 2, two.data()); },
         {"&GBT"}, 21, {}, Card(1, '1', 0, true, Verified)},
        {"type 1 security beyond its 4 bytes", Newer, 407, [&] { return IC_GSCWrite(0, 3, 1, 0, 3, 2, two.data()); },
         {"&GBT"}, 21, {}, Card(1, '1', 0, true, Verified)},
        {"nothing to write", Newer, 407, [&] { return IC_GSCWrite(0, 1, 1, 0, 0, 0, two.data()); }, {"&GBT"}, 21, {},
         Card(1, '1')},
    };
    RunContactTable(cases);
}

TEST_F(MemoryCardTest, PosProReads) {
    uint32_t length = 0;
    // 300 bytes leaves room for every read in this test.
    std::vector<unsigned char> out(300);
    // Each byte is its address times 7 modulo 256. Address 250 holds 1750 mod 256 = 214, D6h, the
    // first byte the last-6 read expects.
    auto filled = [](MemoryCard& card) {
        for (size_t i = 0; i < card.memory.size(); ++i) card.memory[i] = static_cast<uint8_t>(i * 7);
        // Byte 9 is bit 1 of protection byte 1, which reads FFh less 02h, FDh.
        card.unprotected[9] = 0;
    };
    // Type 1 reads use 30h for main memory, 34h for protection and 31h for security memory, whose
    // last three bytes read as zero. Type 2 protection uses 0Ch. A type 1 read may not run past
    // address 255, so 250 plus 7 is refused.
    const std::vector<Case> cases = {
        {"type 1, the last 6 bytes", Newer, 407, [&] { return IC_GSCRead(0, 1, 1, 0, 250, 6, out.data(), &length); },
         {"&GBT", Isc(Newer, Lines(0, Cat(Entry(1, 0x30, 250, 0), ReadOut(48))))}, 0,
         [&] { EXPECT_EQ(HexOf(out.data(), length), "D6 DD E4 EB F2 F9"); },
         Card(1, '1', 0, true, filled)},
        {"type 1 protection bits: 4 bytes cut to 1", Newer, 407, [&] { return IC_GSCRead(0, 2, 1, 0, 0, 1, out.data(), &length); },
         {"&GBT", Isc(Newer, Lines(0, Cat(Entry(1, 0x34, 0, 0), ReadOut(32))))}, 0,
         [&] { EXPECT_EQ(HexOf(out.data(), length), "FF"); }, Card(1, '1', 0, true, filled)},
        {"type 1 security memory hides the code", Newer, 407, [&] { return IC_GSCRead(0, 3, 1, 0, 0, 4, out.data(), &length); },
         {"&GBT", Isc(Newer, Lines(0, Cat(Entry(1, 0x31, 0, 0), ReadOut(32))))}, 0,
         [&] { EXPECT_EQ(HexOf(out.data(), length), "07 00 00 00"); }, Card(1, '1')},
        {"type 1 beyond 256 bytes", Newer, 407, [&] { return IC_GSCRead(0, 1, 1, 0, 250, 7, out.data(), &length); },
         {"&GBT"}, 21, {}, Card(1, '1')},
        {"type 2 protection bits: 32 bytes of the block", Newer, 407,
         [&] { return IC_GSCRead(0, 2, 2, 0, 5, 64, out.data(), &length); }, [] {
             // Builds the expected strings at once: eight type 2 protection entries at 0, 20h,
             // ..., E0h, each reading 288 bits. Only the 32 bytes of the asked block are returned.
             std::vector<std::string> sent = {"&GBT"};
             for (uint16_t at = 0; at < 256; at += 32)
                 sent.push_back(Isc(Newer, Lines(0, Cat(Entry(2, 0x0C, at, 0), ReadOut(32 * 9)))));
             return sent;
         }(),
         0, [&] { EXPECT_EQ(length, 32u); EXPECT_EQ(out[1], 0xFD); EXPECT_EQ(out[0], 0xFF); },
         Card(2, '1', 0, true, filled)},
    };
    RunContactTable(cases);
    // Chunks of 10 bytes on type 1.
    ForgetReader();
    Connect(Newer, 407, Card(1, '1', 0, true, filled));
    // 25 bytes go as reads of 10, 10 and 5 bytes.
    ASSERT_EQ(IC_GSCRead(0, 1, 1, 0, 0, 25, out.data(), &length), 0);
    EXPECT_EQ(length, 25u);
    // 24 times 7 is 168, which still fits a byte.
    EXPECT_EQ(out[24], static_cast<uint8_t>(24 * 7));
    const std::vector<std::string> sent = Sent();
    // The first string plus three chunk reads.
    ASSERT_EQ(sent.size(), 4u);
    // The last chunk starts at 20 and reads 5 bytes, 40 bits.
    EXPECT_EQ(sent[3], Isc(Newer, Lines(0, Cat(Entry(1, 0x30, 20, 0), ReadOut(40)))));
    Disconnect();
}

TEST_F(MemoryCardTest, PosProVerifyJudgesTheCounter) {
    // One verify scenario: counter before, code sent, expected status, counter after and verified
    // flag.
    struct Row {
        const char* name;
        int type;
        uint8_t counter;
        Bytes code;
        int status;
        uint8_t counterAfter;
        bool verified;
    };
    const Bytes right1 = Hex("11 22 33"), right2 = Hex("44 55");
    // Type 1 drops its highest set counter bit on each wrong code (7, 3, 1, 0), and a right code
    // restores 7. Type 2 clears the lowest set bit (FCh to F8h), and a right code gives FFh. A
    // zero counter refuses with 172 before any comparison.
    const std::vector<Row> rows = {
        {"type 1, right code", 1, 7, right1, 0, 7, true},
        {"type 1, right code on the last attempt", 1, 1, right1, 0, 7, true},
        {"type 1, wrong code from 7", 1, 7, Hex("11 22 34"), 174, 3, false},
        {"type 1, wrong code from 3", 1, 3, Hex("10 22 33"), 174, 1, false},
        {"type 1, wrong code on the last attempt locks the card", 1, 1, Hex("11 23 33"), 172, 0, false},
        {"type 1, locked card: nothing written", 1, 0, right1, 172, 0, false},
        {"type 2, right code", 2, 0xFE, right2, 0, 0xFF, true},
        {"type 2, wrong code", 2, 0xFC, Hex("44 56"), 174, 0xF8, false},
        {"type 2, locked card", 2, 0x00, right2, 172, 0x00, false},
    };
    // Each row connects a new card, so rows share no counter or verified state.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ForgetReader();
        // Both types get code 11 22 33. Type 2 also gets 44 55 at 3FEh and 3FFh, right after the
        // counter at 3FDh.
        Connect(Newer, 407, Card(row.type, '1', 0, true, [&row](MemoryCard& c) {
            c.SetCounter(row.counter);
            c.code = {0x11, 0x22, 0x33};
            if (row.type == 2) {
                c.memory[1022] = 0x44;
                c.memory[1023] = 0x55;
            }
        }));
        const int result = IC_GSCVerify(0, static_cast<unsigned char>(row.type), static_cast<uint32_t>(row.code.size()),
                                        row.code.data());
        EXPECT_EQ(Status(), row.status);
        // The export returns 0 or -1, while Status() carries the code.
        EXPECT_EQ(result, row.status == 0 ? 0 : -1);
        const MemoryCard card = CardIn();
        EXPECT_EQ(card.Counter(), row.counterAfter);
        EXPECT_EQ(card.verified, row.verified);
        const std::vector<std::string> sent = Sent();
        // A locked card costs only the first string and one security read.
        if (row.counter == 0) {
            // One security-memory read; no attempt is spent and no code is compared.
            EXPECT_EQ(sent.size(), 2u);
            EXPECT_EQ(card.writes_taken, 0);
            EXPECT_EQ(card.compares, 0);
        } else {
            // One comparison per code byte: three for type 1, two for type 2.
            EXPECT_EQ(card.compares, row.type == 1 ? 3 : 2);
        }
        Disconnect();
    }
}

TEST_F(MemoryCardTest, PosProVerifyFramesSpendTheHighestCounterBit) {
    // Counter 7 is written as 3 before the comparison, and 3 as 1.
    for (const auto& [counter, spent] : std::vector<std::pair<uint8_t, uint8_t>>{{7, 3}, {3, 1}}) {
        ForgetReader();
        // The call succeeds with code FF FF FF, so the result depends only on the counter value
        // set here.
        Connect(Older, 215, Card(1, '1', 0, true, [counter = counter](MemoryCard& c) { c.counter1 = counter; }));
        const Bytes code = Hex("FF FF FF");
        EXPECT_EQ(IC_GSCVerify(0, 1, 3, code.data()), 0);
        const std::vector<std::string> sent = Sent();
        // Eight strings: the first, the security read, the counter write, three comparisons, the
        // counter reset and a final security read.
        ASSERT_EQ(sent.size(), 8u);
        EXPECT_EQ(sent[1], Isc(Older, Lines(0, Cat(Entry(1, 0x31, 0, 0), ReadOut(32)))));
        // The reduced counter is written at address 0 with 39h before any code byte is compared.
        EXPECT_EQ(sent[2], Isc(Older, Lines(0, Cat(Entry(1, 0x39, 0, spent), Wait()))));
        for (uint8_t i = 0; i < 3; ++i)
            EXPECT_EQ(sent[3 + i], Isc(Older, Lines(0, Cat(Entry(1, 0x33, static_cast<uint16_t>(i + 1), 0xFF), ReadOut(8)))));
        // After the right code, the counter byte is written back as FFh.
        EXPECT_EQ(sent[6], Isc(Older, Lines(0, Cat(Entry(1, 0x39, 0, 0xFF), Wait()))));
        // A closing security read, the same frame as the first.
        EXPECT_EQ(sent[7], Isc(Older, Lines(0, Cat(Entry(1, 0x31, 0, 0), ReadOut(32)))));
        Disconnect();
    }
}

// ---- The bus engine on its own ------------------------------------------------------------

TEST(MemoryCardBus, ARepliedSampleCountOtherThanTheStatesIsABrokenAnswer) {
    // The carrier replies two fewer samples than the escape length, none for three bytes or less.
    // That never equals the states sent, so power-up and read both end in badAnswer.
    orvpw::cards::MemoryCardBus bus([](const std::vector<uint8_t>& escape, std::vector<uint8_t>* reply) {
        reply->assign(escape.size() > 3 ? escape.size() - 2 : 0, 0x08);
        return 0;
    });
    std::vector<uint8_t> atr;
    EXPECT_EQ(bus.PowerUp(1, &atr), orvpw::cards::BusResult::badAnswer);
    std::vector<uint8_t> data;
    EXPECT_EQ(bus.Read(2, orvpw::cards::MemoryArea::main, 0, 4, &data), orvpw::cards::BusResult::badAnswer);
}

TEST(MemoryCardBus, ACarrierFailureStopsAtOnceWithItsStatus) {
    int calls = 0;
    // Every carrier call fails with status 1003.
    orvpw::cards::MemoryCardBus bus([&calls](const std::vector<uint8_t>&, std::vector<uint8_t>*) {
        ++calls;
        return 1003;
    });
    const uint8_t code[3] = {1, 2, 3};
    // Verify maps the failure to exchangeFailed, keeps 1003 for ExchangeStatus, and makes no
    // second call.
    EXPECT_EQ(bus.Verify(1, code, 3), orvpw::cards::BusResult::exchangeFailed);
    EXPECT_EQ(bus.ExchangeStatus(), 1003);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace orvpw::test::contact
