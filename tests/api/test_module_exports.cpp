// The laminator and the card dispenser against the simulated printer, and the dispenser's
// frames and answers on their own.
#include <climits>
#include <cstring>

#include "api/dispenser_protocol.h"
#include "control_fixture.h"
#include "core/printer_services.h"

namespace orvpw::test::control {
namespace {

// An older relay command as Render() shows it: "!DP " and the dispenser bytes.
std::string Relay(std::initializer_list<int> bytes) {
    // Bytes 20h through 7Eh are kept as characters and every other byte becomes an uppercase \xNN
    // escape. For example, Relay({2, 0x31, 3, 0x30}) gives "!DP \x021\x030", so the expected
    // strings must match that rendering byte for byte.
    std::string text = "!DP ";
    char hex[8];
    for (int b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            // The buffer holds the four characters of one escape plus its terminator.
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            text += hex;
        }
    }
    return text;
}

TEST(DispenserFrames, CommandsEnquiryAndRelay) {
    // A command frame is STX, the command, ETX and a last byte equal to the XOR of those three:
    // 02h ^ 77h ^ 03h = 76h, and 02h ^ 31h ^ 03h = 30h.
    EXPECT_EQ(orvpw::api::dispenser::CommandBytes(0x77), Bytes({0x02, 0x77, 0x03, 0x76}));
    EXPECT_EQ(orvpw::api::dispenser::CommandBytes(0x31), Bytes({0x02, 0x31, 0x03, 0x30}));
    EXPECT_EQ(orvpw::api::dispenser::EnquiryBytes(), Bytes({0x05, 0x05, 0x05}));
    // Relaying wraps the dispenser's bytes between ESC "!DP " and a carriage return, and the
    // answer-again frame relays the single byte 15h the same way.
    EXPECT_EQ(orvpw::api::dispenser::RelayFrame(orvpw::api::dispenser::CommandBytes(0x60)), Bytes({0x1B, '!', 'D', 'P', ' ', 0x02, 0x60, 0x03, 0x61, 0x0D}));
    EXPECT_EQ(orvpw::api::dispenser::AnswerAgainFrame(), Bytes({0x1B, '!', 'D', 'P', ' ', 0x15, 0x0D}));
    // The four checks bound the long band: 70h and 8Fh wait 32 s, while 90h just past it and 31h
    // below it wait 3 s.
    EXPECT_EQ(orvpw::api::dispenser::CommandTimeoutUs(0x70), 32000000);
    EXPECT_EQ(orvpw::api::dispenser::CommandTimeoutUs(0x8F), 32000000);
    EXPECT_EQ(orvpw::api::dispenser::CommandTimeoutUs(0x90), 3000000);
    EXPECT_EQ(orvpw::api::dispenser::CommandTimeoutUs(0x31), 3000000);
}

TEST(DispenserFrames, AnswersTable) {
    struct Row {
        std::vector<uint8_t> answer;
        orvpw::api::dispenser::AnswerKind kind;
        std::vector<uint8_t> result;
    };
    // Accepted answers are a lone 06h or 05h, which lands in the first result byte, or a framed
    // answer (STX, five bytes, ETX, then the XOR of all seven before it). A lone 15h is refused. A
    // wrong check byte, a wrong first byte, two bytes or no bytes at all count as broken.
    const Row rows[] = {
        {{0x06}, orvpw::api::dispenser::AnswerKind::accepted, {0x06, 0, 0, 0, 0}},
        {{0x05}, orvpw::api::dispenser::AnswerKind::accepted, {0x05, 0, 0, 0, 0}},
        {{0x15}, orvpw::api::dispenser::AnswerKind::refused, {0, 0, 0, 0, 0}},
        {{0x02, '1', '2', '3', '4', '5', 0x03, 0x02 ^ '1' ^ '2' ^ '3' ^ '4' ^ '5' ^ 0x03}, orvpw::api::dispenser::AnswerKind::accepted,
         {'1', '2', '3', '4', '5'}},
        {{0x02, '1', '2', '3', '4', '5', 0x03, 0x00}, orvpw::api::dispenser::AnswerKind::broken, {0, 0, 0, 0, 0}},  // BCC
        {{0x01, '1', '2', '3', '4', '5', 0x03, 0x01 ^ '1' ^ '2' ^ '3' ^ '4' ^ '5' ^ 0x03}, orvpw::api::dispenser::AnswerKind::broken,
         {0, 0, 0, 0, 0}},  // no STX
        {{0x06, 0x06}, orvpw::api::dispenser::AnswerKind::broken, {0, 0, 0, 0, 0}},
        {{}, orvpw::api::dispenser::AnswerKind::broken, {0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        // The result starts zeroed for each row, so the rows that expect five zeros show that a
        // refused or broken answer writes nothing.
        uint8_t result[orvpw::api::dispenser::kResultSize] = {};
        EXPECT_EQ(orvpw::api::dispenser::ReadAnswer(row.answer.data(), static_cast<int>(row.answer.size()), result), row.kind)
            << orvpw::sim::HexText(row.answer);
        EXPECT_EQ(std::vector<uint8_t>(result, result + 5), row.result) << orvpw::sim::HexText(row.answer);
    }
}

TEST(DispenserFrames, EngineRetriesThenGivesUp) {
    // Two attempts at most: a refusal resends the frame, a broken answer asks for it again.
    std::vector<orvpw::api::dispenser::Bytes> sent;
    // The fake link hands out answers by position: the first frame sent gets answers[0] and the
    // second gets answers[1]. at() throws if the engine sends a third frame, which fails the test.
    std::vector<orvpw::api::dispenser::Bytes> answers;
    int purges = 0;
    orvpw::api::dispenser::Link link;
    link.exchange = [&](const orvpw::api::dispenser::Bytes& frame, orvpw::api::dispenser::Bytes* answer) {
        sent.push_back(frame);
        *answer = answers.at(sent.size() - 1);
        return 0;
    };
    // The purge count is never reset, so the check after the second run covers both runs together.
    link.discardInput = [&] { ++purges; };
    const orvpw::api::dispenser::Bytes frame = orvpw::api::dispenser::RelayFrame(orvpw::api::dispenser::CommandBytes(0x31));
    // The result buffer is shared by the three runs and not cleared between them.
    uint8_t result[5] = {};

    // After two refusals, the same frame has gone out twice and the engine gives up with 9.
    answers = {{0x15}, {0x15}};
    EXPECT_EQ(orvpw::api::dispenser::RunFramed(link, frame, result), 9);
    EXPECT_EQ(sent, (std::vector<orvpw::api::dispenser::Bytes>{frame, frame}));

    sent.clear();
    // After two broken answers, the retry is the answer-again frame rather than the command, and
    // the engine gives up with 5.
    answers = {{1, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(orvpw::api::dispenser::RunFramed(link, frame, result), 5);
    EXPECT_EQ(sent, (std::vector<orvpw::api::dispenser::Bytes>{frame, orvpw::api::dispenser::AnswerAgainFrame()}));
    EXPECT_EQ(purges, 2);

    sent.clear();
    // A broken answer followed by an acknowledgement ends with 0, and the 06h sits in the first
    // result byte.
    answers = {{1, 2, 3}, {0x06}};
    EXPECT_EQ(orvpw::api::dispenser::RunFramed(link, frame, result), 0);
    EXPECT_EQ(result[0], 0x06);
}

TEST(ModuleTimeouts, ComputedInSixtyFourBitsAndClamped) {
    // 100 s is 100,000,000 µs. 2148 s would be 2,148,000,000 µs, just above INT_MAX
    // (2,147,483,647), so it comes back clamped, as does any count above INT_MAX seconds. A
    // negative count gives 0.
    EXPECT_EQ(orvpw::core::SecondsToTimeoutUs(100), 100000000);
    EXPECT_EQ(orvpw::core::SecondsToTimeoutUs(static_cast<long long>(INT_MAX) + 1), INT_MAX);
    EXPECT_EQ(orvpw::core::SecondsToTimeoutUs(2148), INT_MAX);
    EXPECT_EQ(orvpw::core::SecondsToTimeoutUs(-5), 0);
}

TEST_F(ControlTest, LaminatorTable) {
    // The buffers and outputs are shared by every case, so a call lambda that depends on a
    // starting value, such as size, sets that value itself.
    unsigned char data[ORVPW_ANSWER_SIZE];
    // size carries the caller's buffer size in and the byte count out.
    int size = 0;
    // a and b start at -1 so a check can tell a written 0 from an untouched value. In the
    // laminator-error case the eject still goes out, the laminator's 190 comes back as the status,
    // and a reads 0.
    int a = -1, b = -1;
    short value = 0;
    // block is the data of the set and write modes and appears on the wire as "01 02 03". Mode 3
    // has no command and is refused with 21 before anything is sent.
    const unsigned char block[3] = {1, 2, 3};
    // Each case gives a name, the printer set and its firmware number, the call, the commands
    // expected on the wire in order, and the expected status. It may also give a check, a change
    // to the printer's state before the call, and a script for the simulated printer.
    const std::vector<Case> cases = {
        {"read parameters", Newer, 407, [&] { size = 0; return LaminatorParameter(0, data, &size); }, {"&LRP"}, 0, [&] {
             // A full parameter read returns twelve bytes from the simulated laminator.
             EXPECT_EQ(size, 12);
             EXPECT_EQ(data[11], 0x11);
         }},
        {"read parameters into a small buffer", Newer, 407, [&] {
             // With size 4, the 0xEE sentinel at data[4] survives and size stays 4 instead of the
             // 12 a full read reports.
             size = 4;
             data[4] = 0xEE;
             return LaminatorParameter(0, data, &size);
         }, {"&LRP"}, 0, [&] { EXPECT_EQ(size, 4); EXPECT_EQ(data[4], 0xEE); }},
        {"set parameters", Newer, 407, [&] { size = 3; return LaminatorParameter(1, const_cast<unsigned char*>(block), &size); },
         {"&LSP 01 02 03"}, 0, [this] { EXPECT_EQ(State().services.laminator.last_written, Bytes({1, 2, 3})); }},
        {"write parameters", Newer, 407, [&] { size = 3; return LaminatorParameter(2, const_cast<unsigned char*>(block), &size); },
         {"&LWP 01 02 03"}, 0},
        {"parameter mode 3", Newer, 407, [&] { return LaminatorParameter(3, data, &size); }, {}, 21},
        {"working mode", Newer, 407, [] { return LaminatorWorkingMode(1, 2, 3, 4); }, {"&LMW 01 02 03 04"}, 0,
         [this] { EXPECT_EQ(State().services.laminator.working_mode[3], 4); }},
        {"working mode byte too large", Newer, 407, [] { return LaminatorWorkingMode(1, 2, 3, 256); }, {}, 21},
        {"status", Newer, 407, [&] { return LaminatorGetStatus(&a, &b, &value); }, {"&LCR"}, 0, [&] {
             // a follows the path sensor, which this case sets to 2 in the printer's state before
             // the call; b and value come from the simulated laminator.
             EXPECT_EQ(a, 2);
             EXPECT_EQ(b, 1);
             EXPECT_EQ(value, 0x1234);
             // The log gets a start line naming the export even when the call succeeds.
             EXPECT_NE(Log().find("[S]LaminatorGetStatus \r\n"), std::string::npos);
         }, [](PrinterState& s) { s.services.laminator.path_sensor = 2; }},
        {"initialize", Newer, 407, [&] { return LaminatorInitialize(1, 0, &a, &b); }, {"&LCI 01 00"}, 0,
         [&] { EXPECT_EQ(a, 1); EXPECT_EQ(b, 0); }},
        {"warm up", Newer, 407, [&] { return LaminatorWarmingUp(60, 0, &a, &b); }, {"&LCW 3C 00"}, 0, [&] {
             // 60 goes out as the single byte 3Ch, which is why the 256-second case is refused
             // with 21 before sending.
             EXPECT_EQ(a, 1);
             EXPECT_EQ(State().services.laminator.last_wait, 60);
         }},
        // The wait travels as one byte.
        {"warm-up wait above a byte", Newer, 407, [&] { return LaminatorWarmingUp(256, 0, &a, &b); }, {}, 21},
        {"process 1", Newer, 407, [] { return LaminatorProceess(1); }, {"&LCE"}, 0, [this] {
             // Mode 1 sends &LCE, mode 2 sends &LCS and mode 0 sends &LCL, while mode 3 is refused
             // with 21. The end line names the export, its engine function and the last status.
             EXPECT_NE(Log().find("[E]LaminatorProceess - OK, KD_LaminatorProceess : LastStatus = [0]"), std::string::npos);
         }},
        {"process 2", Newer, 407, [] { return LaminatorProceess(2); }, {"&LCS"}, 0},
        {"process 3", Newer, 407, [] { return LaminatorProceess(3); }, {}, 21},
        {"eject", Newer, 407, [&] { return LaminatorCardEject(1, &a); }, {"&LCJ 01"}, 0, [&] { EXPECT_EQ(a, 1); }},
        {"ribbon sync", Newer, 407, [&] { return LaminatorRibbonSync(1, &a); }, {"&LCY 01"}, 0, [&] { EXPECT_EQ(a, 1); }},
        {"information", Newer, 407, [&] { return LaminatorGetInfo(0, data, &size); }, {"&LGI 00"}, 0, [&] {
             // The information answer is the five characters "LM100", and size is set to five.
             EXPECT_EQ(size, 5);
             EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "LM100");
         }},
        {"older set", Older, 215, [] { return LaminatorProceess(0); }, {}, 20, [this] {
             // On the older set nothing is sent; the export logs that the call is not supported
             // and returns 20.
             EXPECT_NE(Log().find("LaminatorProceess - Not Support"), std::string::npos);
             EXPECT_NE(Log().find("[E]LaminatorProceess - NG, KD_LaminatorProceess : LastStatus = [20]"), std::string::npos);
         }},
        {"older information", Older, 215, [&] { return LaminatorGetInfo(0, data, &size); }, {}, 20,
         [this] { EXPECT_NE(Log().find("KD_LaminatorGetInfo - Not Support"), std::string::npos); }},
        {"laminator error", Newer, 407, [&] { return LaminatorCardEject(1, &a); }, {"&LCJ 01"}, 190, [&] { EXPECT_EQ(a, 0); },
         [](PrinterState& s) { s.services.laminator.error = 190; }},
        {"no laminator", Newer, 407, [] { return LaminatorProceess(0); }, {"&LCL"}, 48, {},
         [](PrinterState& s) { s.services.laminator.attached = false; }},
    };
    RunTable(cases);
}

TEST_F(ControlTest, DispenserTable) {
    // result receives the five bytes an answer yields; answer and length receive a raw frame's
    // whole answer.
    unsigned char result[ORVPW_DP_RESULT_SIZE];
    unsigned char answer[ORVPW_ANSWER_SIZE];
    // length starts at -1 so the raw cases show that it was written.
    int length = -1;
    // status is a complete STX 31h ETX 30h frame as the raw export takes it; single is one bare
    // byte with no frame around it.
    const unsigned char status[] = {0x02, 0x31, 0x03, 0x30};
    const unsigned char single[] = {0x31};
    // The inner lambda keeps result by reference because the check runs only after the call has
    // filled it.
    const auto resultIs = [&](std::vector<uint8_t> expected) {
        return [&result, expected] { EXPECT_EQ(std::vector<uint8_t>(result, result + 5), expected); };
    };
    // Each relayed call first sends "ST" with a wait in seconds, then the relayed frame. The wait
    // is 3 for most commands and 32 for the dispensing and move commands, whose bytes 71h, 77h and
    // 80h lie in the 70h to 8Fh band that CommandTimeoutUs gives 32 s.
    const std::string enquiry = Relay({5, 5, 5});
    const std::string statusFrame = Relay({2, 0x31, 3, 0x30});
    // One refusal resends the enquiry and still ends with 0, while two end with 9 and a zeroed
    // result. A bad check byte is answered with the relayed 15h, and two of them end with 5, as in
    // RunFramed. With no dispenser attached, the commands still go out and 210 comes back.
    const std::vector<Case> cases = {
        {"enquiry", Older, 215, [&] { return DP_Enquiry(result); }, {"ST 3", enquiry}, 0, [&, this] {
             // The enquiry is accepted with a lone 06h, which becomes the first result byte.
             EXPECT_EQ(std::vector<uint8_t>(result, result + 5), Bytes({6, 0, 0, 0, 0}));
             EXPECT_NE(Log().find("[S] DP_Enquiry\r\n"), std::string::npos);
             // The end line quotes the engine function and its last status in brackets.
             EXPECT_NE(Log().find("[E] DP_Enquiry - OK, KD_DP_Enquiry : KD_GetLastStatusCd = [0]"), std::string::npos);
         }},
        {"dispense log line", Older, 215, [&] { return DP_Dispensing(1, 0, result); }, {"ST 32", Relay({2, 0x71, 3, 0x70})}, 0,
         [this] { EXPECT_NE(Log().find("[S] DP_Dispensing - nStacker = [1], nStacker = [0]"), std::string::npos); }},
        {"refused once", Older, 215, [&] { return DP_Enquiry(result); }, {"ST 3", enquiry, enquiry}, 0,
         resultIs({6, 0, 0, 0, 0}), [](PrinterState& s) { s.services.dispenser.nak_answers = 1; }},
        {"refused twice", Older, 215, [&] { return DP_Enquiry(result); }, {"ST 3", enquiry, enquiry}, 9,
         resultIs({0, 0, 0, 0, 0}), [](PrinterState& s) { s.services.dispenser.nak_answers = 2; }},
        {"status", Older, 215, [&] { return DP_GetStatusRequest(result); }, {"ST 3", statusFrame}, 0,
         resultIs({'0', '0', '0', '0', '1'})},
        {"bad BCC, answer asked again", Older, 215, [&] { return DP_GetFirmwareVersion(result); },
         {"ST 3", Relay({2, 0x60, 3, 0x61}), Relay({0x15})}, 0, resultIs({'V', '1', '.', '2', '0'}),
         [](PrinterState& s) { s.services.dispenser.bad_bcc_answers = 1; }},
        {"bad BCC twice", Older, 215, [&] { return DP_GetFirmwareVersion(result); },
         {"ST 3", Relay({2, 0x60, 3, 0x61}), Relay({0x15})}, 5, {},
         [](PrinterState& s) { s.services.dispenser.bad_bcc_answers = 2; }},
        {"error clear", Older, 215, [&] { return DP_ErrorClear(result); }, {"ST 3", Relay({2, 0x30, 3, 0x31})}, 0},
        {"baud 9600", Older, 215, [&] { return DP_SetBaudRate(9600, result); }, {"ST 3", Relay({2, 0x50, 3, 0x51})}, 0,
         resultIs({6, 0, 0, 0, 0})},
        {"baud 19200", Older, 215, [&] { return DP_SetBaudRate(19200, result); }, {"ST 3", Relay({2, 0x51, 3, 0x50})}, 0,
         [this] { EXPECT_EQ(State().services.dispenser.baud, 19200); }},
        {"dispense with option", Older, 215, [&] { return DP_Dispensing(2, 1, result); },
         {"ST 32", Relay({2, 0x77, 3, 0x76})}, 0, [this] { EXPECT_EQ(State().services.dispenser.dispensed, 1); }},
        {"move option", Older, 215, [&] { return DP_MoveOption(0x100, result); }, {"ST 32", Relay({2, 0x80, 3, 0x81})}, 0},
        {"move option below 128", Older, 215, [&] { return DP_MoveOption(5, result); }, {}, 21},
        {"move option far out of range", Older, 215, [&] { return DP_MoveOption(INT_MIN, result); }, {}, 21},
        {"no result buffer", Older, 215, [] { return DP_Enquiry(nullptr); }, {}, 21},
        {"no dispenser", Older, 215, [&] { return DP_Enquiry(result); }, {"ST 3", enquiry}, 210, {},
         [](PrinterState& s) { s.services.dispenser.attached = false; }},
        {"newer set cannot relay", Newer, 407, [&] { return DP_Enquiry(result); }, {}, 20},
        {"raw frame", Older, 215, [&] { return DP_DirectCommand(0, status, sizeof status, answer, &length); },
         {"ST 3", statusFrame}, 0, [&] {
             // The raw answer keeps the whole frame: STX, five bytes, ETX and the check byte make
             // eight, starting with 02h.
             ASSERT_EQ(length, 8);
             EXPECT_EQ(answer[0], 0x02);
         }},
        // One byte: the command byte that sets the time-out is not there to read.
        {"raw single byte", Older, 215, [&] { return DP_DirectCommand(0, single, 1, answer, &length); },
         {"ST 3", Relay({0x31})}, 0, [&] { EXPECT_EQ(length, 1); EXPECT_EQ(answer[0], 0x15); }},
        // A huge wait neither overflows nor passes 60 s in the printer's setting.
        {"raw with a huge wait", Older, 215, [&] { return DP_DirectCommand(INT_MAX, status, sizeof status, answer, &length); },
         {"ST 60", statusFrame}, 0, [this] { EXPECT_EQ(State().services.dispenser.wait_seconds, 60); }},
        {"raw empty", Older, 215, [&] { return DP_DirectCommand(0, status, 0, answer, &length); }, {}, 21},
        {"eject to the box", Newer, 407, [] { return DP_CardEjectEx(1); }, {"!EBC 31"}, 0},
        {"eject to the box, older", Older, 215, [] { return DP_CardEjectEx(1); }, {}, 20},
        {"eject option beyond a character", Newer, 407, [] { return DP_CardEjectEx(INT_MAX); }, {}, 21},
    };
    // DP_SetBaudRate picks command 50h for 9600 and 51h for 19200. The eject-to-box export is the
    // only call here sent directly on the newer set: its option goes out as an ASCII character (1
    // as 31h), so INT_MAX is refused with 21.
    RunTable(cases);
}

}  // namespace
}  // namespace orvpw::test::control
