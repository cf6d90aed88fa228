// Raw command pass-through against the simulated printer: the caller's bytes go out
// unchanged, and DeviceDirectGet2 hands back the answer (or a lone ACK).
#include <cstring>

#include "control_fixture.h"

namespace orvpw::test::control {
namespace {

// Each case's fetch writes into answer_ and length_, and the case's checks read them afterwards,
// so both stay alive between the send and the fetch of a case.
class DirectTest : public ControlTest {
protected:
    unsigned char answer_[ORVPW_ANSWER_SIZE] = {};
    // Starting at -1 means that the failing cases' expectations of 0 prove the fetch itself wrote
    // the length rather than leaving it untouched.
    int length_ = -1;
    // A negative length is clamped to zero, so before any fetch (length_ still -1) the text is
    // empty instead of a string built from a huge size.
    std::string AnswerText() const { return std::string(reinterpret_cast<const char*>(answer_), size_t(length_ > 0 ? length_ : 0)); }
};

TEST_F(DirectTest, SendThenFetchTable) {
    // These frames hold zero bytes, so they go through DeviceDirectSend2 with an explicit length;
    // a C-string send would stop at the first zero.
    const unsigned char newerVersion[] = {0x1B, '!', 'G', 'V', 'T', 0, 0, 0, 0, 0x0D};
    const unsigned char newerInsert[] = {0x1B, '!', 'R', 'I', 'P', 0, 0, 0, 0, 0x0D};
    // Two bytes are too short to be a command, so its case expects nothing sent and status 20.
    const unsigned char twoBytes[] = {0x1B, 0x0D};
    // The wrapped action sends, discards the send's result and returns the fetch's result, so each
    // case's expected status and checks are about DeviceDirectGet2.
    const auto sendAndGet = [this](const std::function<int()>& send) {
        return [this, send] {
            send();
            return DeviceDirectGet2(answer_, &length_);
        };
    };
    const std::vector<Case> cases = {
        {"acknowledged only", Older, 215, sendAndGet([] { return DeviceDirectSend("\x1BMI\r"); }), {"MI"}, 0, [&] {
             EXPECT_EQ(length_, 1);
             EXPECT_EQ(answer_[0], 0x06);
             // The zero after the ACK shows the fetch wrote exactly one byte into the zeroed
             // buffer.
             EXPECT_EQ(answer_[1], 0x00);
             // The insert counter shows the passed-through command reached the printer and was
             // carried out, not just acknowledged.
             EXPECT_EQ(State().inserts, 1);
         }},
        {"answer with data", Older, 215, sendAndGet([] { return DeviceDirectSend("\x1BV\r"); }), {"V"}, 0,
         [&] { EXPECT_EQ(AnswerText(), "V1.0.215"); }},
        {"newer answer with data", Newer, 407,
         sendAndGet([&] { return DeviceDirectSend2(newerVersion, sizeof newerVersion, 5, 0); }), {"!GVT"}, 0, [&] {
             ASSERT_EQ(length_, 8);
             EXPECT_EQ(answer_[3], 0x07);
         }},
        {"newer acknowledged only", Newer, 407,
         sendAndGet([&] { return DeviceDirectSend2(newerInsert, sizeof newerInsert, 5, 0); }), {"!RIP"}, 0,
         [&] { EXPECT_EQ(length_, 1); EXPECT_EQ(answer_[0], 0x06); }},
        {"command too short", Older, 215, sendAndGet([] { return DeviceDirectSend("\x1B\r"); }), {}, 20,
         [&] { EXPECT_EQ(length_, 0); }},
        {"two bytes of the second form", Newer, 407, [&] { return DeviceDirectSend2(twoBytes, 2, 5, 0); }, {}, 20},
        {"null command", Newer, 407, [] { return DeviceDirectSend(nullptr); }, {}, 20},
        // A refused command: the fetch hands over the refusal's number and reports the refusal.
        {"refusal survives the fetch", Older, 215, sendAndGet([] { return DeviceDirectSend("\x1BZZ\r"); }),
         {"ZZ"}, 20, [&] { EXPECT_EQ(AnswerText(), "20"); }},
        {"refusal with a status word", Newer, 407,
         sendAndGet([&] { return DeviceDirectSend2(newerInsert, sizeof newerInsert, 5, 0); }), {"!RIP"}, 12,
         [&] { EXPECT_EQ(length_, 0); }, [](PrinterState& s) { s.error_number = 12; }},
    };
    RunTable(cases);
}

// A time-out leaves no answer: the fetch must not turn the failed send into a success.
TEST_F(DirectTest, TimedOutSendIsNotFetchedAsSuccess) {
    Connect(Older, 215);
    // Both V and S are silenced on every occurrence, so neither the command nor S gets any answer
    // and the send can only time out.
    sim_->Script(ScriptedAction::On("V").Exact().Silent().Persistent());
    sim_->Script(ScriptedAction::On("S").Exact().Silent().Persistent());
    EXPECT_EQ(DeviceDirectSend("\x1BV\r"), -1);
    // The failing send's status is kept so the fetch can be shown to leave it exactly as it was.
    const int sendStatus = Status();
    EXPECT_NE(sendStatus, 0);
    EXPECT_EQ(DeviceDirectGet2(answer_, &length_), -1);
    EXPECT_EQ(Status(), sendStatus);
    EXPECT_EQ(length_, 0);
}

TEST_F(DirectTest, LogShowsCommandBytesAndResultAndTwins) {
    Connect(Older, 215);
    const unsigned char insert[] = {0x1B, 'M', 'I', 0x0D};
    // The LUM_ twins are driven here, so the log lines checked below come from them, and Sent
    // shows both commands in order without their leading escape and trailing CR.
    EXPECT_EQ(LUM_DeviceDirectSend2(insert, sizeof insert, 3000, 1), 0);
    EXPECT_EQ(LUM_DeviceDirectGet2(answer_, &length_), 0);
    EXPECT_EQ(LUM_DeviceDirectSend("\x1BMO\r"), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"MI", "MO"}));
    const std::string log = Log();
    EXPECT_NE(log.find("[S]DeviceDirectSend2 - nLen = [4], nTimeOut = [3000], nRcv = [1], cmdbuf ="), std::string::npos);
    EXPECT_NE(log.find("Get Result - Length = [1]"), std::string::npos);
    EXPECT_NE(log.find("[E]DeviceDirectGet2 - OK, KD_DeviceDirectGet2 : KD_GetLastStatusCd = [0]"), std::string::npos);
    // A null answer buffer is refused with status 21.
    EXPECT_EQ(DeviceDirectGet2(nullptr, &length_), -1);
    EXPECT_EQ(Status(), 21);
}

}  // namespace
}  // namespace orvpw::test::control
