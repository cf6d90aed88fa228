// APDU round trips with the simulated printer's cards: short and extended length, 61xx and
// 6Cxx, through both reader kinds and both command sets, and EMV mode 1 with the host-side
// T=1 against a card side that misbehaves on request. Caller buffers are checked with guard
// bytes.
#include <algorithm>
#include <cstring>
#include <optional>

#include "contact_fixture.h"

namespace orvpw::test::contact {
namespace {

using orvpw::sim::ContactSocket;
using orvpw::sim::T1CardKnobs;

constexpr uint8_t kGuard = 0xCC;

class ChipSession : public ContactTest {
protected:
    void Start(Generation generation, uint8_t boards) {
        Connect(generation, generation == Newer ? 407 : 215, [boards](PrinterState& s) { s.contact.board_type = boards; });
    }

    int PowerOn(int cno = 0, std::optional<int> mode = std::nullopt) {
        uint32_t length = 0;
        unsigned char atr[ORVPW_IC_ATR_SIZE];
        return mode ? IC_PowerOnEx(cno, &length, atr, *mode) : IC_PowerOn(cno, &length, atr);
    }

    // IC_Input of the APDU: the status and the response in hex ("" on failure).
    std::pair<int, std::string> Apdu(const Bytes& apdu, int cno = 0) {
        uint32_t length = 0;
        std::vector<unsigned char> rx(ORVPW_IC_RESPONSE_SIZE + 16, kGuard);
        const int result = IC_Input(cno, static_cast<uint32_t>(apdu.size()), apdu.data(), &length, rx.data());
        EXPECT_EQ(result == 0, Status() == 0);
        for (size_t i = length; i < rx.size(); ++i)
            if (rx[i] != kGuard) {
                ADD_FAILURE() << "byte " << i << " written past the " << length << "-byte answer";
                break;
            }
        return {Status(), result == 0 ? HexOf(rx.data(), length) : std::string()};
    }
    std::pair<int, std::string> Apdu(const std::string& hex, int cno = 0) { return Apdu(Hex(hex), cno); }

    void Knobs(const std::function<void(T1CardKnobs&)>& change) {
        sim_->UpdateState([&](PrinterState& s) { change(s.contact.sockets[0].t1.knobs); });
    }
    ContactSocket Station() const { return State().contact.sockets[0]; }
};

std::string Counting(size_t from, size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(from + i));
    return HexOf(bytes);
}

const std::string kMfFci = "6F 07 82 01 38 83 02 3F 00 90 00";
const std::string kSelectCounting = "00 A4 08 0C 04 50 00 50 01";
const std::string kReadCountingExtended = "00 B0 00 00 00 01 90";

struct Reader {
    const char* name;
    Generation generation;
    uint8_t boards;
};
const Reader kReaders[] = {
    {"GemCore Serial, newer set", Newer, '0'},
    {"GemCore Serial, older set", Older, '0'},
    {"POS Pro, newer set", Newer, '1'},
    {"POS Pro, older set", Older, '1'},
};

TEST_F(ChipSession, ShortAndExtendedRoundTrips) {
    for (const Reader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        ForgetReader();
        Start(reader.generation, reader.boards);
        ASSERT_EQ(PowerOn(), 0) << Log();

        // 61xx: the FCI waits for GET RESPONSE.
        EXPECT_EQ(Apdu("00 A4 00 00 02 3F 00 00"), std::make_pair(0, std::string("61 09")));
        EXPECT_EQ(Apdu("00 C0 00 00 09"), std::make_pair(0, HexOf(Hex(kMfFci))));
        // 6Cxx: the right Le comes back and the read is sent again with it.
        EXPECT_EQ(Apdu("00 A4 08 0C 04 50 00 50 02"), std::make_pair(0, std::string("90 00")));
        EXPECT_EQ(Apdu("00 B0 00 10 20"), std::make_pair(0, std::string("6C 04")));
        EXPECT_EQ(Apdu("00 B0 00 10 04"), std::make_pair(0, std::string("43 41 52 44 90 00")));

        // Extended length: 300 bytes written, 400 read back in one APDU.
        EXPECT_EQ(Apdu(kSelectCounting).first, 0);
        Bytes update = Hex("00 D6 00 32 00 01 2C");
        update.insert(update.end(), 300, 0x5A);
        EXPECT_EQ(Apdu(update), std::make_pair(0, std::string("90 00")));
        const std::vector<uint8_t> file = Station().card.Find(0x5001)->data;
        EXPECT_EQ(file[49], 49);
        EXPECT_EQ(file[50], 0x5A);
        EXPECT_EQ(file[349], 0x5A);
        EXPECT_EQ(file[350], static_cast<uint8_t>(350));
        const auto [status, answer] = Apdu(kReadCountingExtended);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(answer, Counting(0, 50) + " " + HexOf(Bytes(300, 0x5A)) + " " + Counting(350, 50) + " 90 00");
        Disconnect();
    }
}

// GemCore Serial: a long APDU goes out tail first, a long answer comes in pieces.
TEST_F(ChipSession, GemCoreLongFramesOnTheWire) {
    Start(Newer, '0');
    ASSERT_EQ(PowerOn(), 0);
    ASSERT_EQ(Apdu(kSelectCounting).first, 0);
    sim_->UpdateState([](PrinterState& s) { s.contact.frames.clear(); });

    Bytes update = Hex("00 D6 00 00 00 01 2C");
    update.insert(update.end(), 300, 0x11);
    ASSERT_EQ(Apdu(update).first, 0);
    std::vector<Bytes> frames = State().contact.frames;
    ASSERT_EQ(frames.size(), 2u);
    // 307 bytes: FF FF FF FF 35 and the last 53, then the first 254.
    EXPECT_EQ(HexOf(Bytes(frames[0].begin() + 3, frames[0].begin() + 8)), "FF FF FF FF 35");
    EXPECT_EQ(frames[0].size(), 3u + 5 + 53 + 1);
    EXPECT_EQ(frames[1].size(), 3u + 254 + 1);

    sim_->UpdateState([](PrinterState& s) { s.contact.frames.clear(); });
    ASSERT_EQ(Apdu(kReadCountingExtended).first, 0);
    frames = State().contact.frames;
    ASSERT_EQ(frames.size(), 2u);  // the read and one request for the rest (402 = 252 + 150)
    EXPECT_EQ(HexOf(Bytes(frames[1].begin() + 3, frames[1].begin() + 7)), "FF FF FF FF");

    // Beyond what the one-byte count of the extension can carry: refused before sending.
    sim_->UpdateState([](PrinterState& s) { s.contact.frames.clear(); });
    Bytes tooLong = Hex("00 D6 00 00 00 01 FF");
    tooLong.insert(tooLong.end(), 0x1FF, 0x22);
    EXPECT_EQ(Apdu(tooLong).first, 21);
    EXPECT_TRUE(State().contact.frames.empty());
}

TEST_F(ChipSession, SamSocketsAndThePrintersOwnSam) {
    Start(Older, '2');
    ASSERT_EQ(PowerOn(3), 0);  // POS Pro SAM board, slot byte 2
    EXPECT_EQ(Apdu("00 A4 00 00 02 3F 00", 3), std::make_pair(0, std::string("61 09")));
    EXPECT_TRUE(State().contact.sockets[3].powered);
    EXPECT_FALSE(State().contact.sockets[0].powered);
    // Socket 7 on a POS Pro SAM board and socket 6 answer in the printer's own form.
    EXPECT_EQ(Apdu("00 A4 00 00 02 3F 00", 7), std::make_pair(0, std::string("02 00 61 09 68")));
    EXPECT_EQ(Apdu("00 B0 00 00", 6).first, 0);
}

// EMV mode 1: the host negotiates IFSD 254 once, then carries each APDU in T=1 blocks.
TEST_F(ChipSession, EmvModeOneRoundTrips) {
    for (const Reader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        ForgetReader();
        Start(reader.generation, reader.boards);
        ASSERT_EQ(PowerOn(0, 1), 0) << Log();
        EXPECT_EQ(State().contact.emv_mode, 0x01);

        EXPECT_EQ(Apdu("00 A4 00 00 02 3F 00 00"), std::make_pair(0, std::string("61 09")));
        EXPECT_EQ(Station().t1.host_ifsd, 254);  // negotiated before the first APDU
        EXPECT_EQ(KD_Contact().ifsPending, 0);
        EXPECT_EQ(Apdu("00 C0 00 00 09"), std::make_pair(0, HexOf(Hex(kMfFci))));

        // Chained both ways: 307 bytes out (250 + 57 on GemCore Serial, 254 + 53 on POS Pro),
        // 402 bytes back (254 + 148).
        EXPECT_EQ(Apdu(kSelectCounting).first, 0);
        Bytes update = Hex("00 D6 00 00 00 01 2C");
        update.insert(update.end(), 300, 0x77);
        EXPECT_EQ(Apdu(update), std::make_pair(0, std::string("90 00")));
        EXPECT_EQ(Station().t1.last_apdu, update);
        const auto [status, answer] = Apdu(kReadCountingExtended);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(answer, HexOf(Bytes(300, 0x77)) + " " + Counting(300, 100) + " 90 00");
        Disconnect();
    }
}

// The card side misbehaves; the host's recovery brings the exchange through, or reports
// the failure (never an empty success).
TEST_F(ChipSession, EmvRecoveryAgainstTheSimulatedCard) {
    struct Knob {
        const char* name;
        uint8_t boards;
        std::function<void(T1CardKnobs&)> set;
        int status;
        std::function<void(const ContactSocket&)> check = {};
    };
    const std::vector<Knob> knobs = {
        {"a corrupted block", '1', [](T1CardKnobs& k) { k.corrupt_blocks = 1; }, 0,
         [](const ContactSocket& s) { EXPECT_EQ(s.t1.repeats_sent, 1u); }},
        {"a lost block", '0', [](T1CardKnobs& k) { k.lose_blocks = 1; }, 0,
         [](const ContactSocket& s) { EXPECT_EQ(s.t1.repeats_sent, 1u); }},
        {"two WTX requests", '1', [](T1CardKnobs& k) { k.wtx_requests = 2; k.wtx_multiplier = 3; }, 0,
         [](const ContactSocket& s) { EXPECT_EQ(s.t1.wtx_answered, 2u); }},
        {"a chained answer", '0', [](T1CardKnobs& k) { k.chain_size = 1; }, 0},
        {"a wrong block number", '1', [](T1CardKnobs& k) { k.wrong_sequence = 1; }, 0,
         [](const ContactSocket& s) { EXPECT_EQ(s.t1.repeats_sent, 1u); }},
        {"the card asks for IFSC 40h", '0', [](T1CardKnobs& k) { k.ifs_request = 0x40; }, 0},
        {"the card asks for IFSC 0Fh and is refused", '1', [](T1CardKnobs& k) { k.ifs_request = 0x0F; }, 0},
        {"a card that stops answering (GemCore Serial: 134)", '0', [](T1CardKnobs& k) { k.mute = true; }, 134},
        {"a card that stops answering (POS Pro: 157)", '1', [](T1CardKnobs& k) { k.mute = true; }, 157},
        {"every block corrupted: attempts exhausted, 133", '1', [](T1CardKnobs& k) { k.corrupt_blocks = 100; }, 133},
    };
    for (const Knob& knob : knobs) {
        SCOPED_TRACE(knob.name);
        ForgetReader();
        Start(Newer, knob.boards);
        ASSERT_EQ(PowerOn(0, 1), 0);
        ASSERT_EQ(Apdu("00 A4 00 0C 02 3F 00").first, 0);  // IFSD negotiated
        Knobs(knob.set);
        const auto [status, answer] = Apdu("00 A4 00 00 02 3F 00 00");
        EXPECT_EQ(status, knob.status);
        EXPECT_EQ(answer, knob.status == 0 ? "61 09" : "");
        if (knob.check) knob.check(Station());
        if (knob.status != 0) {
            // The engine is dead: nothing is sent until the card is powered up again.
            Knobs([](T1CardKnobs& k) { k = T1CardKnobs{}; });
            const uint32_t blocks = Station().t1.blocks_received;
            EXPECT_EQ(Apdu("00 A4 00 0C 02 3F 00").first, 133);
            EXPECT_EQ(Station().t1.blocks_received, blocks);
            ASSERT_EQ(PowerOn(0, 1), 0);
            EXPECT_EQ(Apdu("00 A4 00 00 02 3F 00 00"), std::make_pair(0, std::string("61 09")));
        }
        Disconnect();
    }
}

// A card that never confirms the IFSD: 254 after three attempts, no APDU sent, and the next
// exchange negotiates again.
TEST_F(ChipSession, EmvIfsNegotiationFailure) {
    Start(Newer, '1');
    ASSERT_EQ(PowerOn(0, 1), 0);
    Knobs([](T1CardKnobs& k) { k.ifs_response = 0x20; });
    EXPECT_EQ(Apdu("00 A4 00 0C 02 3F 00").first, 254);
    EXPECT_EQ(Station().t1.blocks_received, 3u);
    EXPECT_EQ(Station().t1.apdus, 0u);
    EXPECT_EQ(KD_Contact().ifsPending, 1);
    Knobs([](T1CardKnobs& k) { k.ifs_response = -1; });
    EXPECT_EQ(Apdu("00 A4 00 0C 02 3F 00"), std::make_pair(0, std::string("90 00")));
    EXPECT_EQ(Station().t1.blocks_received, 5u);  // the S-block and the I-block
}

// A plain IC_PowerOn resets the card: the host's block numbering starts again at 0.
TEST_F(ChipSession, EmvSequenceRestartsAtEveryPowerUp) {
    Start(Newer, '0');
    ASSERT_EQ(PowerOn(0, 1), 0);
    ASSERT_EQ(Apdu("00 A4 00 0C 02 3F 00").first, 0);  // our N(S) is now 1
    ASSERT_EQ(PowerOn(0), 0);
    EXPECT_EQ(KD_Contact().atr.emvMode, 1);
    sim_->UpdateState([](PrinterState& s) { s.contact.frames.clear(); });
    EXPECT_EQ(Apdu("00 A4 00 0C 02 3F 00"), std::make_pair(0, std::string("90 00")));
    const std::vector<Bytes> frames = State().contact.frames;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][4], 0x00);  // 60 LN 15, then NAD 00 and PCB 00: N(S) 0
    EXPECT_EQ(Station().t1.repeats_sent, 0u);
}

// Under the printer's triple-DES mode every reader frame and its answer travel as nibble
// text ("?IC " in the older set); the EMV-mode switch stays in clear.
TEST_F(ChipSession, EncryptedReaderFrames) {
    for (const Reader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        ForgetReader();
        KD_Encryption().mode = KD_ENCRYPTION_UNKNOWN;  // the library asks the printer
        Connect(reader.generation, reader.generation == Newer ? 407 : 215, [&reader](PrinterState& s) {
            s.contact.board_type = reader.boards;
            s.security.mode = 1;
        });
        ASSERT_EQ(PowerOn(), 0) << Log();
        EXPECT_EQ(Apdu("00 A4 00 00 02 3F 00"), std::make_pair(0, std::string("61 09")));
        EXPECT_EQ(Apdu("00 A4 00 00 02 3F 00", 6), std::make_pair(0, std::string("02 00 61 09 68")));
        ASSERT_EQ(PowerOn(0, 1), 0);
        EXPECT_EQ(Apdu("00 A4 00 00 02 3F 00"), std::make_pair(0, std::string("61 09")));
        EXPECT_EQ(Apdu("00 C0 00 00 09"), std::make_pair(0, HexOf(Hex(kMfFci))));
        EXPECT_EQ(State().contact.emv_mode, 0x01);

        const std::string frameCommand = reader.generation == Newer ? "&ISC" : "?IC ";
        int encryptedFrames = 0;
        for (const auto& frame : sim_->ReceivedFrames()) {
            const std::string text(frame.bytes.begin(), frame.bytes.end());
            if (text.compare(1, frameCommand.size(), frameCommand) != 0) continue;
            const size_t payload = reader.generation == Newer ? 9 : 5;
            const bool escape = frame.bytes[payload] == 0x03;  // the clear EMV-mode switch
            for (size_t i = payload; !escape && i + 1 < frame.bytes.size(); ++i)
                ASSERT_TRUE(frame.bytes[i] >= 0x30 && frame.bytes[i] <= 0x3F) << frame.FormatLine();
            if (!escape) ++encryptedFrames;
        }
        EXPECT_GE(encryptedFrames, 6);
        EXPECT_EQ(Log().find("&IC "), std::string::npos);
        Disconnect();
    }
}

// Caller buffers: an ATR longer than the documented size is refused without a byte written.
TEST_F(ChipSession, CallerBuffersAreBounded) {
    Connect(Newer, 407, [](PrinterState& s) { s.contact.sockets[0].atr = Bytes(40, 0x3B); });
    std::vector<unsigned char> atr(ORVPW_IC_ATR_SIZE + 16, kGuard);
    uint32_t length = 7;
    EXPECT_EQ(IC_PowerOn(0, &length, atr.data()), -1);
    EXPECT_EQ(Status(), 70);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(std::count(atr.begin(), atr.end(), kGuard), static_cast<long>(atr.size()));

    int newerLength = 7;
    EXPECT_EQ(N_IC_PowerOn(0, &newerLength, atr.data()), -1);
    EXPECT_EQ(Status(), 70);
    EXPECT_EQ(newerLength, 0);
    EXPECT_EQ(std::count(atr.begin(), atr.end(), kGuard), static_cast<long>(atr.size()));

    // The largest ATR there is fits exactly.
    sim_->UpdateState([](PrinterState& s) { s.contact.sockets[0].atr = Bytes(ORVPW_IC_ATR_SIZE, 0x3B); });
    EXPECT_EQ(IC_PowerOn(0, &length, atr.data()), 0);
    EXPECT_EQ(length, static_cast<uint32_t>(ORVPW_IC_ATR_SIZE));
    EXPECT_EQ(std::count(atr.begin() + ORVPW_IC_ATR_SIZE, atr.end(), kGuard), 16);
}

}  // namespace
}  // namespace orvpw::test::contact
