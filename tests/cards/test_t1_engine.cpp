// The T=1 engine on its own against scripted card sides: one table per rule, each case the
// exact blocks the host must send and the card's replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cards/t1_engine.h"
#include "core/status_codes.h"
#include "support/hex_text.h"

namespace orvpw::cards::t1 {
namespace {

using Bytes = std::vector<uint8_t>;

using orvpw::test::Hex;
using orvpw::test::HexOf;

// A block written out by hand: NAD 0, PCB, LEN, INF, LRC.
Bytes Block(uint8_t pcb, const Bytes& inf = {}) {
    // Value-initialised, so the NAD byte at index 0 stays 0; INF must be at most 255 bytes to fit
    // the one-byte LEN.
    Bytes block(inf.size() + 3);
    block[1] = pcb;
    block[2] = static_cast<uint8_t>(inf.size());
    std::copy(inf.begin(), inf.end(), block.begin() + 3);
    // The LRC is the XOR of every byte before it, so it is taken before being appended:
    // Block(0x00, kOk) gives 00 00 02 90 00 92, since 02 ^ 90 = 92.
    uint8_t lrc = 0;
    for (uint8_t b : block) lrc ^= b;
    block.push_back(lrc);
    return block;
}
Bytes BadLrc(Bytes block) {
    // XOR with a nonzero mask always changes the byte, so the LRC never matches while NAD, PCB,
    // LEN and INF stay intact.
    block.back() ^= 0x5A;
    return block;
}
Bytes Range(size_t from, size_t count) {
    Bytes bytes;
    // Bytes from, from+1, and so on, wrapping modulo 256, so Range(0, 260) ends 00 01 02 03 and a
    // chunk cut from it can be compared by its offset.
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(from + i));
    return bytes;
}

// One step of the card's side: the block the host must send, what comes back, and the
// status of the carrying exchange.
struct Step {
    // A nonzero status with an empty reply stands for an exchange the reader itself reported as
    // failed; 0 means the reply arrived.
    Bytes expect;
    Bytes reply;
    int status = 0;
};

// Plays the steps in order; a block the script does not expect fails the test.
class ScriptedCard {
public:
    explicit ScriptedCard(std::vector<Step> steps) : steps_(std::move(steps)) {}
    // The returned callback holds this, so the card must outlive every Transmit that uses it;
    // RunCases keeps both in the same loop body.
    BlockExchange Exchange() {
        return [this](const uint8_t* block, size_t length, ChipBytes* reply) {
            // Running past the script records a failure and returns 134 without filling the reply,
            // so the engine stops reading the steps instead of going past their end.
            if (next_ >= steps_.size()) {
                ADD_FAILURE() << "unexpected block " << HexOf(block, length);
                return 134;
            }
            const Step& step = steps_[next_++];
            // next_ is already advanced here, so the message numbers blocks from 1.
            EXPECT_EQ(HexOf(block, length), HexOf(step.expect)) << "block " << next_;
            reply->assign(step.reply.begin(), step.reply.end());
            return step.status;
        };
    }
    // Used against Size shows whether the engine stopped early; BlocksSent against Used shows that
    // every block went through this callback.
    size_t Used() const { return next_; }
    size_t Size() const { return steps_.size(); }

private:
    std::vector<Step> steps_;
    size_t next_ = 0;
};

const Bytes kSelect = Hex("00 A4 00 0C 02 3F 00");
const Bytes kOk = Hex("90 00");

// One scenario: the APDU given to Transmit, the card's script, the expected status and answer, the
// IFSC passed to Reset, a hook that edits the sequence state after Reset and a hook that inspects
// the engine afterwards.
struct Case {
    std::string name;
    Bytes apdu;
    std::vector<Step> steps;
    int status;
    Bytes answer;
    uint8_t ifsc = 0xFE;
    std::function<void(Sequence&)> before = {};
    std::function<void(const T1Engine&)> after = {};
    T1Engine::Limits limits = {};
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCard card(c.steps);
        T1Engine engine(card.Exchange(), c.limits);
        // Reset comes before the before-hook, so the hook's edits to iBlockPcb, cardSequence or
        // ifsd are not cleared again.
        engine.Reset(c.ifsc);
        if (c.before) c.before(engine.MutableState());
        // Seeded with one byte so the comparison also proves that Transmit replaces the buffer;
        // every failing case expects it empty.
        ChipBytes answer{0xEE};
        EXPECT_EQ(engine.Transmit(c.apdu.data(), c.apdu.size(), &answer), c.status);
        EXPECT_EQ(HexOf(answer), HexOf(c.answer));
        EXPECT_EQ(card.Used(), card.Size()) << "steps left unplayed";
        EXPECT_EQ(engine.BlocksSent(), static_cast<int>(card.Used()));
        // The engine must end dead exactly when Transmit fails, and back in a live phase after
        // success.
        EXPECT_EQ(engine.CurrentPhase() == T1Engine::Phase::dead, c.status != 0);
        if (c.after) c.after(engine);
    }
}

// Rule 2 (I-blocks alternate), the plain exchange and the sequence numbers it leaves.
TEST(T1Engine, PlainExchange) {
    // N(S) is bit 40h of the PCB: after one block each way both the next host PCB and the expected
    // card number move from 00 to 40, and a second APDU starting at 40 moves them back to 00. An
    // empty APDU is sent as 00 00 00 00, with LEN 0.
    RunCases({
        {"one block each way", kSelect, {{Block(0x00, kSelect), Block(0x00, kOk)}}, 0, kOk, 0xFE, {},
         [](const T1Engine& e) {
             EXPECT_EQ(e.State().iBlockPcb, 0x40);
             EXPECT_EQ(e.State().cardSequence, 0x40);
             EXPECT_EQ(e.CurrentPhase(), T1Engine::Phase::idle);
         }},
        {"second APDU uses N(S) 1", kSelect, {{Block(0x40, kSelect), Block(0x40, Hex("6A 82"))}}, 0,
         Hex("6A 82"), 0xFE,
         [](Sequence& s) { s.iBlockPcb = 0x40; s.cardSequence = 0x40; },
         [](const T1Engine& e) {
             EXPECT_EQ(e.State().iBlockPcb, 0x00);
             EXPECT_EQ(e.State().cardSequence, 0x00);
         }},
        {"an empty APDU is still one I-block", {}, {{Block(0x00), Block(0x00, kOk)}}, 0, kOk},
    });
}

// Rule 7.1: invalid blocks (wrong LRC, lost, cut, wrong NAD, LEN above IFSD) are answered with
// R-blocks asking again; a card R-block asking again gets our I-block again.
TEST(T1Engine, InvalidBlocksAndRepeats) {
    // R-block PCBs here are 80h plus the error code, 1 for a bad LRC or a lost block and 2 for any
    // other fault; with the expected card number at 40h the same request becomes 91h. The NAD case
    // carries a valid LRC (21 ^ 02 ^ 90 = B3), so only its NAD makes it invalid. A card R-block
    // whose N(R) equals the number of the I-block just sent, with or without an error code, gets
    // that I-block again.
    RunCases({
        {"wrong LRC -> R-block error 1", kSelect,
         {{Block(0x00, kSelect), BadLrc(Block(0x00, kOk))}, {Block(0x81), Block(0x00, kOk)}}, 0, kOk},
        {"wrong LRC with card sequence 1 -> PCB 91", kSelect,
         {{Block(0x40, kSelect), BadLrc(Block(0x40, kOk))}, {Block(0x91), Block(0x40, kOk)}}, 0, kOk,
         0xFE, [](Sequence& s) { s.iBlockPcb = 0x40; s.cardSequence = 0x40; }},
        {"lost block (reader reports the card mute)", kSelect,
         {{Block(0x00, kSelect), {}, 134}, {Block(0x81), Block(0x00, kOk)}}, 0, kOk},
        {"short block is invalid, not read as zeros", kSelect,
         {{Block(0x00, kSelect), Hex("00 00")}, {Block(0x81), Block(0x00, kOk)}}, 0, kOk},
        {"block that ends before its INF", kSelect,
         {{Block(0x00, kSelect), Hex("00 00 05 90 00")}, {Block(0x81), Block(0x00, kOk)}}, 0, kOk},
        {"NAD not 0 -> error 2", kSelect,
         {{Block(0x00, kSelect), Hex("21 00 02 90 00 B3")}, {Block(0x82), Block(0x00, kOk)}}, 0, kOk},
        {"LEN above IFSD -> error 2", kSelect,
         {{Block(0x00, kSelect), Block(0x00, Range(0, 33))}, {Block(0x82), Block(0x00, kOk)}}, 0, kOk,
         0xFE, [](Sequence& s) { s.ifsd = 32; }},
        {"R-block with INF -> error 2", kSelect,
         {{Block(0x00, kSelect), Block(0x80, Hex("01"))}, {Block(0x82), Block(0x00, kOk)}}, 0, kOk},
        {"card asks again: R(N(R)=N(S), error 1)", kSelect,
         {{Block(0x00, kSelect), Block(0x81)}, {Block(0x00, kSelect), Block(0x00, kOk)}}, 0, kOk},
        {"card asks again: R(N(R)=N(S)) without error", kSelect,
         {{Block(0x00, kSelect), Block(0x80)}, {Block(0x00, kSelect), Block(0x00, kOk)}}, 0, kOk},
        {"R-block error code 3 -> error 2", kSelect,
         {{Block(0x00, kSelect), Block(0x83)}, {Block(0x82), Block(0x00, kOk)}}, 0, kOk},
        {"unknown S-block -> error 2", kSelect,
         {{Block(0x00, kSelect), Block(0xC2)}, {Block(0x82), Block(0x00, kOk)}}, 0, kOk},
    });
}

// Rule 2: the card's I-block carries the wrong N(S).
TEST(T1Engine, WrongBlockNumber) {
    // With three attempts the card may repeat the wrong N(S) twice more; the third wrong block
    // ends Transmit with kProtocolFailure and an empty answer after three exchanges.
    RunCases({
        {"card N(S) 1 when 0 is due -> R-block error 2, then the right block", kSelect,
         {{Block(0x00, kSelect), Block(0x40, kOk)}, {Block(0x82), Block(0x00, kOk)}}, 0, kOk},
        {"card repeats the wrong number until the attempts run out", kSelect,
         {{Block(0x00, kSelect), Block(0x40, kOk)}, {Block(0x82), Block(0x40, kOk)},
          {Block(0x82), Block(0x40, kOk)}},
         kProtocolFailure, {}},
    });
}

// Rule 3: S(WTX request) is answered with S(WTX response) and restores the attempts.
TEST(T1Engine, WaitingTimeExtension) {
    // The handwritten response equals Block(0xE3, Hex("05")): E3 ^ 01 ^ 05 = E7. In the restore
    // case a WTX request follows two bad blocks; two more bad blocks follow it and the sixth
    // exchange succeeds, which needs the count reset. With the last limit at 3 the engine answers
    // three WTX requests and fails on the fourth without answering it.
    RunCases({
        {"WTX 05 -> 00 E3 01 05 E7", kSelect,
         {{Block(0x00, kSelect), Block(0xC3, Hex("05"))}, {Hex("00 E3 01 05 E7"), Block(0x00, kOk)}}, 0, kOk},
        {"WTX restores the attempts", kSelect,
         {{Block(0x00, kSelect), BadLrc(Block(0x00, kOk))}, {Block(0x81), BadLrc(Block(0x00, kOk))},
          {Block(0x81), Block(0xC3, Hex("02"))}, {Block(0xE3, Hex("02")), BadLrc(Block(0x00, kOk))},
          {Block(0x81), BadLrc(Block(0x00, kOk))}, {Block(0x81), Block(0x00, kOk)}},
         0, kOk},
        {"WTX with LEN 2 -> error 2", kSelect,
         {{Block(0x00, kSelect), Block(0xC3, Hex("01 02"))}, {Block(0x82), Block(0x00, kOk)}}, 0, kOk},
        {"endless WTX is capped", kSelect,
         {{Block(0x00, kSelect), Block(0xC3, Hex("01"))}, {Block(0xE3, Hex("01")), Block(0xC3, Hex("01"))},
          {Block(0xE3, Hex("01")), Block(0xC3, Hex("01"))}, {Block(0xE3, Hex("01")), Block(0xC3, Hex("01"))}},
         kProtocolFailure, {}, 0xFE, {}, {}, T1Engine::Limits{3, 254, 65538, 3}},
    });
}

// Rule 4: the card changes the IFSC; values outside 10h..FEh are refused.
TEST(T1Engine, CardIfsRequest) {
    // Reset(0x20) sets the starting IFSC, so after a refusal it still reads 20h. The FFh case
    // shows the refusal R-block carrying the expected card number, 92h with cardSequence 40h,
    // after which the card's I-block uses PCB 40h.
    RunCases({
        {"S(IFS request 40) -> S(IFS response 40), IFSC 40", kSelect,
         {{Block(0x00, kSelect), Block(0xC1, Hex("40"))}, {Block(0xE1, Hex("40")), Block(0x00, kOk)}}, 0, kOk,
         0x20, {}, [](const T1Engine& e) { EXPECT_EQ(e.State().ifsc, 0x40); }},
        {"S(IFS request 0F) -> R-block error 2", kSelect,
         {{Block(0x00, kSelect), Block(0xC1, Hex("0F"))}, {Block(0x82), Block(0x00, kOk)}}, 0, kOk,
         0x20, {}, [](const T1Engine& e) { EXPECT_EQ(e.State().ifsc, 0x20); }},
        {"S(IFS request FF) with card sequence 1 -> PCB 92", kSelect,
         {{Block(0x00, kSelect), Block(0xC1, Hex("FF"))}, {Block(0x92), Block(0x40, kOk)}}, 0, kOk,
         0x20, [](Sequence& s) { s.cardSequence = 0x40; }},
    });
}

// Rule 5: chaining both ways.
TEST(T1Engine, Chaining) {
    // At IFSC 20h, 70 bytes split into 32 + 32 + 6: the more-data bit 20h is set on all but the
    // last block, N(S) alternates 00, 40, 00, and the card acknowledges with R(90h) then R(80h),
    // naming the next number. When an exchange returns status 4 with no reply, the host asks with
    // R(81h); the card's R(80h) names block 0 again, so the chain restarts at its first block.
    const Bytes apdu70 = Range(0, 70);
    // 260 bytes, more than fits one block; Range wraps past FFh. IFSC 0 is cut in chunks of 32
    // like 20h, and with IFSC FEh and a second limit of 250 blocks carry at most 250 bytes: 260 =
    // 250 + 10, the second block PCB 40h without the more bit.
    const Bytes apdu260 = Range(0, 260);
    // An I-block from the card in the middle of our chain gets R(82h), after which the card's
    // acknowledgement continues the chain; with only one attempt left it ends Transmit at once. An
    // answer of 5 bytes against a third limit of 4 gives ERR_KD_BUFFER, and with the last limit at
    // 2 the third empty chained block from the card fails.
    RunCases({
        {"70 bytes at IFSC 20h: 32 + 32 + 6, each acknowledged", apdu70,
         {{Block(0x20, Range(0, 32)), Block(0x90)},
          {Block(0x60, Range(32, 32)), Block(0x80)},
          {Block(0x00, Range(64, 6)), Block(0x00, kOk)}},
         0, kOk, 0x20, {}, [](const T1Engine& e) { EXPECT_EQ(e.State().iBlockPcb, 0x40); }},
        {"a lost acknowledgement: the chained block is sent again", apdu70,
         {{Block(0x20, Range(0, 32)), {}, 4},
          {Block(0x81), Block(0x80)},
          {Block(0x20, Range(0, 32)), Block(0x90)},
          {Block(0x60, Range(32, 32)), Block(0x80)},
          {Block(0x00, Range(64, 6)), Block(0x00, kOk)}},
         0, kOk, 0x20},
        {"no TA3 (IFSC 0): chunks of 32, never empty blocks", apdu70,
         {{Block(0x20, Range(0, 32)), Block(0x90)},
          {Block(0x60, Range(32, 32)), Block(0x80)},
          {Block(0x00, Range(64, 6)), Block(0x00, kOk)}},
         0, kOk, 0x00},
        {"IFSC FEh over a one-byte reader length: 250 + 10", apdu260,
         {{Block(0x20, Range(0, 250)), Block(0x90)}, {Block(0x40, Range(250, 10)), Block(0x00, kOk)}},
         0, kOk, 0xFE, {}, {}, T1Engine::Limits{3, 250, 65538, 32}},
        {"card chains its answer; we acknowledge with R(N(R))", kSelect,
         {{Block(0x00, kSelect), Block(0x20, Hex("61 62"))},
          {Block(0x90), Block(0x60, Hex("63"))},
          {Block(0x80), Block(0x00, kOk)}},
         0, Hex("61 62 63 90 00"), 0xFE, {},
         [](const T1Engine& e) {
             // The card's chained answer is joined in order, 61 62, then 63, then 90 00, each
             // chained block acknowledged with R(90h) then R(80h).
             EXPECT_EQ(e.State().iBlockPcb, 0x40);
             EXPECT_EQ(e.State().cardSequence, 0x40);  // three card blocks: 0, 1, 0
         }},
        {"card answers inside our chain -> error 2", apdu70,
         {{Block(0x20, Range(0, 32)), Block(0x00, kOk)}, {Block(0x82), Block(0x90)},
          {Block(0x60, Range(32, 32)), Block(0x80)},
          {Block(0x00, Range(64, 6)), Block(0x00, kOk)}},
         0, kOk, 0x20},
        {"card answers inside our chain with one attempt left: no R-block, failure", apdu70,
         {{Block(0x20, Range(0, 32)), BadLrc(Block(0x90))}, {Block(0x81), BadLrc(Block(0x90))},
          {Block(0x81), Block(0x00, kOk)}},
         kProtocolFailure, {}, 0x20},
        {"answer above the buffer size -> 70", kSelect,
         {{Block(0x00, kSelect), Block(0x20, Hex("61 62 63"))}, {Block(0x90), Block(0x60, Hex("64 65"))}},
         ERR_KD_BUFFER, {}, 0xFE, {}, {}, T1Engine::Limits{3, 254, 4, 32}},
        {"endless empty chained blocks are capped", kSelect,
         {{Block(0x00, kSelect), Block(0x20)}, {Block(0x90), Block(0x60)}, {Block(0x80), Block(0x20)}},
         kProtocolFailure, {}, 0xFE, {}, {}, T1Engine::Limits{3, 254, 65538, 2}},
    });
}

// Rule 7.4: the attempts run out; the failure is reported and the engine needs a reset.
TEST(T1Engine, AttemptsExhausted) {
    // Three bad LRCs use all three attempts. When every exchange itself fails, the reader's status
    // 157 is returned instead of kProtocolFailure. Stray R(90h) outside a chain each restore the
    // attempts, but with the last limit at 2 the third ends Transmit. Card R(80h) repeat requests
    // count as attempts, so three of them fail.
    RunCases({
        {"three bad replies", kSelect,
         {{Block(0x00, kSelect), BadLrc(Block(0x00, kOk))}, {Block(0x81), BadLrc(Block(0x00, kOk))},
          {Block(0x81), BadLrc(Block(0x00, kOk))}},
         kProtocolFailure, {}},
        {"a card that stops answering: the reader's status is reported", kSelect,
         {{Block(0x00, kSelect), {}, 157}, {Block(0x81), {}, 157}, {Block(0x81), {}, 157}}, 157, {}},
        {"acknowledgements outside a chain restore the attempts but are capped", kSelect,
         {{Block(0x00, kSelect), Block(0x90)}, {Block(0x81), Block(0x90)}, {Block(0x81), Block(0x90)}},
         kProtocolFailure, {}, 0xFE, {}, {}, T1Engine::Limits{3, 254, 65538, 2}},
        {"repeat requests use up the attempts", kSelect,
         {{Block(0x00, kSelect), Block(0x80)}, {Block(0x00, kSelect), Block(0x80)},
          {Block(0x00, kSelect), Block(0x80)}},
         kProtocolFailure, {}},
    });

    // Dead until reset: nothing is sent.
    ScriptedCard silent({});
    // The silent card has no steps, so any block sent to it would fail the test.
    T1Engine engine(silent.Exchange());
    engine.Reset(0xFE);
    ScriptedCard failing({{Block(0x00, kSelect), {}, 157}, {Block(0x81), {}, 157}, {Block(0x81), {}, 157}});
    // SetExchange swaps the card under the same engine without a Reset, so the dead phase left by
    // this failure carries into the next Transmit.
    engine.SetExchange(failing.Exchange());
    ChipBytes answer;
    EXPECT_EQ(engine.Transmit(kSelect.data(), kSelect.size(), &answer), 157);
    engine.SetExchange(silent.Exchange());
    // Dead, the engine returns kProtocolFailure without sending; BlocksSent reads 0 after the
    // earlier three blocks, so it counts only the latest Transmit.
    EXPECT_EQ(engine.Transmit(kSelect.data(), kSelect.size(), &answer), kProtocolFailure);
    EXPECT_EQ(engine.BlocksSent(), 0);
    // Reset leaves the dead phase and restarts N(S) at 00.
    engine.Reset(0xFE);
    EXPECT_EQ(engine.CurrentPhase(), T1Engine::Phase::idle);
    EXPECT_EQ(engine.State().iBlockPcb, 0x00);
}

// NegotiateIfsd sends S(IFS request FEh), 00 C1 01 FE 3E since C1 ^ 01 ^ FE = 3E, up to three
// times whatever IFSC Reset was given. Only a valid response naming FEh gives 0, even after a
// failed exchange; after three failures the result is the fault of the last reply: another size
// gives kIfsNegotiationFailed, a wrong LRC kBlockBadLrc, no bytes kBlockShort.
TEST(T1Engine, IfsNegotiation) {
    struct Negotiation {
        const char* name;
        std::vector<Step> steps;
        int result;
    };
    const Bytes request = Hex("00 C1 01 FE 3E");
    const std::vector<Negotiation> cases = {
        {"accepted at once", {{request, Hex("00 E1 01 FE 1E")}}, 0},
        {"accepted at the second attempt", {{request, {}, 157}, {request, Hex("00 E1 01 FE 1E")}}, 0},
        {"well-formed but another size three times: a failure, not 0",
         {{request, Hex("00 E1 01 20 C0")}, {request, Hex("00 E1 01 20 C0")}, {request, Hex("00 E1 01 20 C0")}},
         kIfsNegotiationFailed},
        {"bad LRC three times", {{request, Hex("00 E1 01 FE 1F")}, {request, Hex("00 E1 01 FE 1F")},
                                 {request, Hex("00 E1 01 FE 1F")}}, kBlockBadLrc},
        {"nothing comes back", {{request, {}, 4}, {request, {}, 4}, {request, {}, 4}}, kBlockShort},
    };
    for (const Negotiation& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCard card(c.steps);
        T1Engine engine(card.Exchange());
        engine.Reset(0x20);
        EXPECT_EQ(engine.NegotiateIfsd(), c.result);
        EXPECT_EQ(card.Used(), card.Size());
    }
}

// CheckBlock needs NAD, PCB, LEN, LEN bytes of INF and the LRC: fewer than 4 + LEN bytes is
// kBlockShort (00 00 FF 00 claims 255 INF bytes), and anything after the LRC is ignored.
TEST(T1Engine, BlockCheck) {
    struct Check {
        Bytes block;
        int result;
    };
    const std::vector<Check> checks = {
        {Block(0x00, kOk), kBlockGood},
        {Hex("00 E1 01 FE 1E 99"), kBlockGood},  // bytes after the LRC are not looked at
        {BadLrc(Block(0x00, kOk)), kBlockBadLrc},
        {{}, kBlockShort},
        {Hex("00 00 00"), kBlockShort},
        {Hex("00 00 FF 00"), kBlockShort},
    };
    for (const Check& c : checks) EXPECT_EQ(CheckBlock(c.block.data(), c.block.size()), c.result) << HexOf(c.block);
    // MakeBlock builds the same layout as Block: E3 ^ 01 ^ 05 = E7.
    EXPECT_EQ(HexOf(MakeBlock(0xE3, Hex("05").data(), 1)), "00 E3 01 05 E7");
}

}  // namespace
}  // namespace orvpw::cards::t1
