// The ISO/IEC 14443-4 block engine against a scripted card: for each rule, the blocks the
// reader sends, what the card answers, and how the exchange ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/iso14443_4.h"
#include "support/hex_text.h"

namespace {

using orvpw::test::Hex;
using orvpw::test::HexOf;
using orvpw::test::HexOfRange;

using orvpw::cards::iso14443::Engine;
using orvpw::cards::iso14443::Parameters;

// "n x BB": n bytes of value BB, for long APDUs in the tables.
std::string Repeat(int count, const char* byte) {
    std::string text;
    // The space goes only before the second and later bytes, so Repeat(3, "11") gives "11 11 11"
    // in the single-space form that sent blocks are compared in. A count of 0 gives an empty
    // string.
    for (int i = 0; i < count; ++i) text += std::string(i ? " " : "") + byte;
    return text;
}

// Tells the engine which transport statuses mean a block was lost or damaged rather than a hard
// failure. Rows returning 84 or 81 expect an R(NAK) next, while status 4, outside this set, ends
// the exchange at once.
bool BlockLost(int status) { return status == 81 || status == 84; }

// One block the reader must send and what the card side does with it.
struct Step {
    // Hex of the whole block the engine must send, PCB, CID and NAD included, compared byte for
    // byte.
    std::string sent;
    std::string reply;  // the card's block
    int status = 0;     // nonzero: no block, this status instead
};

// One command passed to Transceive, the blocks it must cause in order, and the status and joined
// answer it must end with.
struct Apdu {
    std::string command;
    std::vector<Step> steps;
    int status;
    std::string answer;
};

struct Case {
    std::string name;
    Parameters parameters;
    std::vector<Apdu> apdus;
    // Value-initialised by default; only the rows that test a cap pass their own limits.
    orvpw::cards::iso14443::Limits limits = {};
};

// CID support with the CID left at its default, which the tables expect as the 00 byte after each
// PCB.
Parameters WithCid() {
    Parameters p;
    p.fsc = 256;
    p.cidSupported = true;
    return p;
}
// Neither CID nor NAD, so a block is just the PCB and INF; a smaller fsc shortens the blocks.
Parameters Plain(int fsc = 256) {
    Parameters p;
    p.fsc = fsc;
    return p;
}

// Each case gets a new engine activated once, and all its APDUs run on that engine, which is how
// the block number is carried from one APDU to the next.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine(c.limits);
        engine.Activate(c.parameters);
        for (size_t a = 0; a < c.apdus.size(); ++a) {
            const Apdu& apdu = c.apdus[a];
            SCOPED_TRACE("APDU " + std::to_string(a + 1));
            // Reset per APDU and captured by reference, so the card lambda walks only this APDU's
            // script.
            size_t step = 0;
            auto card = [&](const uint8_t* block, int length, ChipBytes* reply) {
                const std::string sent = HexOfRange(block, static_cast<size_t>(length));
                // A block beyond the script fails the test and returns 4, which ends the exchange
                // like the transport-failure row instead of letting the engine loop.
                if (step >= apdu.steps.size()) {
                    ADD_FAILURE() << "unexpected block " << sent;
                    return 4;
                }
                // step is advanced before the check, so the failure message numbers blocks from 1.
                const Step& s = apdu.steps[step++];
                EXPECT_EQ(sent, s.sent) << "block " << step;
                const std::vector<uint8_t> bytes = Hex(s.reply);
                // The reply is filled even for rows with a nonzero status; those rows leave it
                // empty.
                reply->assign(bytes.begin(), bytes.end());
                return s.status;
            };
            const std::vector<uint8_t> command = Hex(apdu.command);
            ChipBytes answer;
            const int status = engine.Transceive(card, BlockLost, command.data(),
                                                 static_cast<int>(command.size()), &answer);
            EXPECT_EQ(status, apdu.status);
            EXPECT_EQ(HexOf(answer), apdu.answer);
            // Catches an engine that stops early: every scripted block must have been asked for.
            EXPECT_EQ(step, apdu.steps.size()) << "blocks sent";
        }
    }
}

const std::string kSelect = "00 A4 04 00";

TEST(Iso14443Engine, ExchangesAndBlockNumbers) {
    // I-blocks alternate 02 and 03 across APDUs; CID rows set bit 08 and add the CID byte; a block
    // naming CID 01 is answered with R(NAK) BA 00; an R(ACK) A2 in place of an answer ends with
    // status 0 and no data.
    RunCases({
        {"one I-block each way", Plain(), {{kSelect, {{"02 " + kSelect, "02 90 00"}}, 0, "90 00"}}},
        {"the block number is kept between APDUs",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "02 6A 82"}}, 0, "6A 82"},
          {kSelect, {{"03 " + kSelect, "03 90 00"}}, 0, "90 00"},
          {kSelect, {{"02 " + kSelect, "02 90 00"}}, 0, "90 00"}}},
        {"CID after the PCB of every block",
         WithCid(),
         {{kSelect, {{"0A 00 " + kSelect, "1A 00 AA"}, {"AB 00", "0B 00 90 00"}}, 0, "AA 90 00"}}},
        {"a block from another CID is invalid",
         WithCid(),
         {{kSelect, {{"0A 00 " + kSelect, "0A 01 90 00"}, {"BA 00", "0A 00 90 00"}}, 0, "90 00"}}},
        {"NAD after the CID of I-blocks",
         [] {
             // NAD support adds bit 04 to the I-block PCB, so 0A becomes 0E, and puts the NAD 21
             // after the CID.
             Parameters p = WithCid();
             p.nadSupported = true;
             p.nad = 0x21;
             return p;
         }(),
         {{kSelect, {{"0E 00 21 " + kSelect, "0E 00 21 90 00"}}, 0, "90 00"}}},
        {"the card acknowledges instead of answering",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "A2"}}, 0, ""}}},
    });
}

TEST(Iso14443Engine, ChainingBothWays) {
    // With FSC 256 the split still falls at 31 bytes, so the engine's own default limit sets the
    // I-block size here. 32 bytes go as 31 under chaining PCB 12, then the card's R(ACK) A2, then
    // 1 byte under the toggled number 03.
    const std::string apdu31 = Repeat(31, "11");
    // For FSC 16: 16 minus 1 PCB byte minus 2 CRC bytes leaves 13 of INF, so 14 bytes go as 13
    // chained and 1.
    const std::string apdu32 = Repeat(32, "11");
    // With the last limit at 8, the card's second 5-byte piece would make 10 answer bytes, so the
    // exchange ends with 70 keeping the first 5. With the fourth limit at 3, a third card block
    // that still chains ends it with 5 and the 3 bytes received.
    RunCases({
        {"31 bytes go in one I-block", Plain(), {{apdu31, {{"02 " + apdu31, "02 90 00"}}, 0, "90 00"}}},
        {"32 bytes go as 31 chained and 1",
         Plain(),
         {{apdu32, {{"12 " + apdu31, "A2"}, {"03 11", "03 90 00"}}, 0, "90 00"}}},
        {"a small FSC makes shorter blocks (16: PCB, 13 INF, CRC)",
         Plain(16),
         {{Repeat(14, "22"), {{"12 " + Repeat(13, "22"), "A2"}, {"03 22", "03 90 00"}}, 0, "90 00"}}},
        {"the card chains its answer (rule 2)",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "12 AA BB"}, {"A3", "13 CC"}, {"A2", "02 DD 90 00"}}, 0, "AA BB CC DD 90 00"}}},
        {"R(ACK) of an older block: the I-block again (rule 6)",
         Plain(),
         {{apdu32, {{"12 " + apdu31, "A3"}, {"12 " + apdu31, "A2"}, {"03 11", "03 90 00"}}, 0, "90 00"}}},
        {"the answer is capped",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "12 01 02 03 04 05"}, {"A3", "13 06 07 08 09 0A"}}, 70, "01 02 03 04 05"}},
         orvpw::cards::iso14443::Limits{31, 3, 60, 16384, 8}},
        {"the blocks of one APDU are capped",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "12 01"}, {"A3", "13 02"}, {"A2", "12 03"}}, 5, "01 02 03"}},
         orvpw::cards::iso14443::Limits{31, 3, 60, 3, 65538}},
    });
}

TEST(Iso14443Engine, WaitingTimeExtensions) {
    // Lowers the allowed S(WTX) requests to 2, so the card's third request ends the exchange with
    // 84 and no answer.
    orvpw::cards::iso14443::Limits twoWtx;
    twoWtx.maxWtxRequests = 2;
    // The reader echoes the card's WTXM in its S(WTX) answer, except that 0 is raised to 1, 3F is
    // lowered to 59 (3B), and the top two bits of C5 are dropped to leave 05.
    RunCases({
        {"granted with the card's WTXM", Plain(), {{kSelect, {{"02 " + kSelect, "F2 05"}, {"F2 05", "02 90 00"}}, 0, "90 00"}}},
        {"WTXM 0 is answered 1, 3F with 59, the power bits dropped",
         Plain(),
         {{kSelect,
           {{"02 " + kSelect, "F2 00"}, {"F2 01", "F2 3F"}, {"F2 3B", "F2 C5"}, {"F2 05", "02 90 00"}},
           0,
           "90 00"}}},
        {"with CID", WithCid(), {{kSelect, {{"0A 00 " + kSelect, "FA 00 02"}, {"FA 00 02", "0A 00 90 00"}}, 0, "90 00"}}},
        {"a card that keeps asking is given up",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "F2 01"}, {"F2 01", "F2 01"}, {"F2 01", "F2 01"}}, 84, ""}},
         twoWtx},
    });
}

TEST(Iso14443Engine, RecoveryFromLostAndBadBlocks) {
    // A lost, damaged, empty or wrongly numbered block draws R(NAK) B2 with the current number. A
    // card R(ACK) A3 to that means the card missed the I-block, which is sent again. Inside the
    // card's chain the last R(ACK) is repeated. After three retries the lost status itself is
    // returned, and after three repeats for card R(NAK)s the exchange ends with 5.
    RunCases({
        {"a lost block is asked for with R(NAK) (rule 4)",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "", 84}, {"B2", "02 90 00"}}, 0, "90 00"}}},
        {"a corrupted block likewise", Plain(), {{kSelect, {{"02 " + kSelect, "", 81}, {"B2", "02 90 00"}}, 0, "90 00"}}},
        {"an empty block likewise", Plain(), {{kSelect, {{"02 " + kSelect, ""}, {"B2", "02 90 00"}}, 0, "90 00"}}},
        {"a wrong block number likewise",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "03 90 00"}, {"B2", "02 90 00"}}, 0, "90 00"}}},
        {"the card never got our block: R(ACK) of the old number, then the block again",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "", 84}, {"B2", "A3"}, {"02 " + kSelect, "02 90 00"}}, 0, "90 00"}}},
        {"during the card's chain a lost block is acknowledged again (rule 5)",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "12 AA"}, {"A3", "", 84}, {"A3", "03 BB 90 00"}}, 0, "AA BB 90 00"}}},
        {"three retransmissions, then the status",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "", 84}, {"B2", "", 84}, {"B2", "", 84}, {"B2", "", 84}}, 84, ""}}},
        {"a card NAK while sending repeats the I-block",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "B2"}, {"02 " + kSelect, "02 90 00"}}, 0, "90 00"}}},
        {"a card that only NAKs is given up",
         Plain(),
         {{kSelect, {{"02 " + kSelect, "B2"}, {"02 " + kSelect, "B2"}, {"02 " + kSelect, "B2"}, {"02 " + kSelect, "B2"}}, 5, ""}}},
        {"a transport failure ends the exchange at once", Plain(), {{kSelect, {{"02 " + kSelect, "", 4}}, 4, ""}}},
        {"an unknown block ends it with 5", Plain(), {{kSelect, {{"02 " + kSelect, "00 90 00"}}, 5, ""}}},
    });
}

TEST(Iso14443Engine, CardDeselectEndsTheActivation) {
    // Default limits, since no table row is used.
    Engine engine;
    engine.Activate(Plain());
    std::vector<std::string> sent;
    // The second entry is the card's reply to the reader's own C2, the single S(DESELECT) answer
    // the engine sends.
    std::vector<std::string> replies = {"C2", "C2"};
    auto card = [&](const uint8_t* block, int length, ChipBytes* reply) {
        sent.push_back(HexOfRange(block, static_cast<size_t>(length)));
        const std::vector<uint8_t> bytes = Hex(replies.at(sent.size() - 1));
        reply->assign(bytes.begin(), bytes.end());
        return 0;
    };
    const std::vector<uint8_t> apdu = Hex(kSelect);
    ChipBytes answer;
    // A card S(DESELECT) is answered once and ends the exchange with 5, leaving the engine Dead
    // until Activate is called again.
    EXPECT_EQ(engine.Transceive(card, BlockLost, apdu.data(), 4, &answer), 5);
    EXPECT_EQ(sent, (std::vector<std::string>{"02 " + kSelect, "C2"}));  // answered once
    EXPECT_EQ(engine.state(), Engine::State::Dead);
    // A Dead engine returns 5 without calling the card.
    EXPECT_EQ(engine.Transceive(card, BlockLost, apdu.data(), 4, &answer), 5);
    EXPECT_EQ(sent.size(), 2u) << "nothing is sent to a deselected card";
    engine.Activate(Plain());
    EXPECT_EQ(engine.state(), Engine::State::Idle);
}

TEST(Iso14443Engine, ActivationAnswers) {
    Parameters p;
    orvpw::cards::iso14443::AtsBytes bytes;
    // TL 05; T0 78 announces TA, TB and TC with FSCI 8 (256); TB 70 carries FWI 7; TC 02 sets CID
    // support and not NAD.
    const std::vector<uint8_t> ats = Hex("05 78 80 70 02");
    ASSERT_TRUE(orvpw::cards::iso14443::ReadAts(ats.data(), 5, &p, &bytes));
    EXPECT_EQ(p.fsc, 256);
    EXPECT_EQ(p.fwi, 7);
    EXPECT_FALSE(p.nadSupported);
    EXPECT_TRUE(p.cidSupported);

    // T0 announces TA, TB, TC but TL says only T0 and TA follow: nothing past TL is read.
    const std::vector<uint8_t> shortTl = Hex("03 75 80 70 03");
    // Only FSCI 5 (64) from T0 75 is taken, since TL 3 stops before TB and TC, leaving tb at 0 and
    // CID off.
    Parameters q;
    ASSERT_TRUE(orvpw::cards::iso14443::ReadAts(shortTl.data(), 5, &q, &bytes));
    EXPECT_EQ(q.fsc, 64);
    EXPECT_EQ(bytes.tb, 0);
    EXPECT_FALSE(q.cidSupported);
    // A length of 0 is refused; this call passes no AtsBytes.
    EXPECT_FALSE(orvpw::cards::iso14443::ReadAts(shortTl.data(), 0, &q));
    const uint8_t tlOnly[] = {0x01};
    // With only TL present, FSCI falls back to 2, which is 32.
    ASSERT_TRUE(orvpw::cards::iso14443::ReadAts(tlOnly, 1, &q, &bytes));
    EXPECT_EQ(q.fsc, 32) << "the default FSCI without T0";

    // 12 bytes are required, as the same bytes with 11 are refused below; the last three give fsc
    // 64, FWI 7 and both NAD and CID support.
    const std::vector<uint8_t> atqb = Hex("50 11 22 33 44 00 00 00 00 80 51 73");
    Parameters b;
    ASSERT_TRUE(orvpw::cards::iso14443::ReadAtqb(atqb.data(), 12, &b));
    EXPECT_EQ(b.fsc, 64);
    EXPECT_EQ(b.fwi, 7);
    EXPECT_TRUE(b.nadSupported);
    EXPECT_TRUE(b.cidSupported);
    EXPECT_FALSE(orvpw::cards::iso14443::ReadAtqb(atqb.data(), 11, &b));

    const uint8_t attrib[] = {0x23};
    // 23h: the low nibble is CID 3; the high nibble MBLI 2 gives fsc times 2 to the power MBLI
    // minus 1, so 64 x 2 = 128.
    ASSERT_TRUE(orvpw::cards::iso14443::ReadAttribAnswer(attrib, 1, &b));
    EXPECT_EQ(b.cid, 3);
    EXPECT_EQ(b.maxBufferLength, 128);

    // FSCI 0 to 8 map to 16 up to 256; 9 and 15 come back as 16.
    const int sizes[][2] = {{0, 16}, {1, 24}, {2, 32}, {3, 40}, {4, 48}, {5, 64}, {6, 96}, {7, 128}, {8, 256}, {9, 16}, {15, 16}};
    for (const auto& [index, size] : sizes) EXPECT_EQ(orvpw::cards::iso14443::FrameSizeFromIndex(index), size) << index;
}

}  // namespace
