// The simulator's command stream parser, fed byte runs directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/command_parser.h"

namespace orvpw::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies every char of the string, so embedded CR, ESC and bytes above 7F all reach the parser as
// they are.
Bytes B(const std::string& text) { return {text.begin(), text.end()}; }

// Cuts the stream into runs of `piece` bytes, with a shorter last run, and collects every command
// the parser completes. For example, 24 bytes in pieces of 5 are fed as 5, 5, 5, 5, 4.
std::vector<Command> FeedInPieces(CommandParser& parser, const Bytes& bytes, size_t piece) {
    std::vector<Command> out;
    for (size_t at = 0; at < bytes.size(); at += piece)
        parser.Feed(bytes.data() + at, std::min(piece, bytes.size() - at), out);
    return out;
}

// A newer frame is ESC, four name bytes, four length bytes, the parameters, then CR. Here 00 00 00
// 04 gives &MST four parameter bytes, and one of them is a CR.
TEST(SimCommandParser, NewerFramesSurviveAnySegmentation) {
    // Parameters that contain ESC and CR must not confuse the framing.
    const Bytes stream = {0x1B, '&', 'M', 'S', 'T', 0, 0, 0, 4, 0x01, 0x1B, 0x0D, 0x43, 0x0D,
                          0x1B, '!', 'R', 'I', 'P', 0, 0, 0, 0, 0x0D};
    // Tries every piece size from 1 to the full 24 bytes, so every split point, including ones
    // inside the length and the parameters, is exercised.
    for (size_t piece = 1; piece <= stream.size(); ++piece) {
        CommandParser parser(CommandForm::newer);
        const auto commands = FeedInPieces(parser, stream, piece);
        ASSERT_EQ(commands.size(), 2u) << "piece " << piece;
        EXPECT_EQ(commands[0].Name(), "&MST");
        EXPECT_EQ(commands[0].params, (Bytes{0x01, 0x1B, 0x0D, 0x43}));
        EXPECT_EQ(commands[1].Name(), "!RIP");
        EXPECT_TRUE(commands[1].params.empty());
        // Newer frames end by their length and CR, so nothing is left waiting for a quiet period.
        EXPECT_FALSE(parser.AwaitingQuiet());
    }
}

TEST(SimCommandParser, NewerBrokenInputIsReportedAndParsingRecovers) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<bool> malformed;  // per output entry
    };
    const Case cases[] = {
        {"no CR after the parameters",
         {0x1B, '!', 'C', 'S', 'S', 0, 0, 0, 0, 0x41, 0x1B, '!', 'C', 'S', 'S', 0, 0, 0, 0, 0x0D},
         {true, true, false}},
        {"length beyond the limit", {0x1B, '!', 'S', 'T', 'T', 0xFF, 0xFF, 0xFF, 0xFF, 0x1B, '!', 'C', 'S', 'S', 0, 0, 0, 0, 0x0D},
         {true, false}},
        {"stray bytes first", {0x0D, 0x0A, 0x1B, '!', 'C', 'S', 'S', 0, 0, 0, 0, 0x0D}, {true, false}},
    };
    for (const Case& c : cases) {
        // Limit of 1024, so the FF FF FF FF length in the second case is over it and is reported,
        // not waited for.
        CommandParser parser(CommandForm::newer, 1024);
        std::vector<Command> out;
        parser.Feed(c.stream.data(), c.stream.size(), out);
        // Flush hands over whatever is still pending, so trailing state can't hide a missing
        // entry.
        parser.Flush(out);
        ASSERT_EQ(out.size(), c.malformed.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].malformed, c.malformed[i]) << c.name << " #" << i;
        // In every case the parser gets back in step and the final well-formed !CSS comes out.
        EXPECT_EQ(out.back().Name(), "!CSS") << c.name;
    }
}

TEST(SimCommandParser, OlderTextCommandsEndAtTheFirstCr) {
    CommandParser parser(CommandForm::older);
    // Older text commands are ESC, text, CR. The byte C8 stays in the text, and no command keeps
    // its ESC or CR.
    const Bytes stream = B("\x1BV\r\x1BMI 2\r\x1B+RIB \xC8\r");
    const auto commands = FeedInPieces(parser, stream, 1);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].text, "V");
    EXPECT_EQ(commands[1].text, "MI 2");
    EXPECT_EQ(commands[2].text, "+RIB \xC8");
    EXPECT_FALSE(parser.AwaitingQuiet());
}

TEST(SimCommandParser, OlderDataCommandsKeepCarriageReturnsInTheirData) {
    struct Case {
        const char* name;
        Bytes stream;
        bool needs_quiet;
        std::string text;
        Bytes data;
    };
    const Case cases[] = {
        // The length in the text says where the data ends: no quiet period needed.
        {"print data with length", B("\x1BGN 1 32 0 0 1 1 3 \r\x1B\r\r"), false, "GN 1 32 0 0 1 1 3 ", B("\r\x1B\r")},
        {"user memory with length", B("\x1B&KW 10 2 \r\r\r"), false, "&KW 10 2 ", B("\r\r")},
        // No length: the last CR before the quiet period ends it.
        {"stripe data", B("\x1B&B 1 AB\rCD\r"), true, "&B 1 ", B("AB\rCD")},
        {"reader frame", {0x1B, '&', 'I', 'C', ' ', 0x00, 0x0D, 0x02, 0x0D}, true, "&IC ", {0x00, 0x0D, 0x02}},
        {"no data at all", B("\x1B&B 1\r"), true, "&B 1", Bytes{}},
    };
    for (const Case& c : cases) {
        CommandParser parser(CommandForm::older);
        // Fed in pieces of 3, so the data lengths in the text are read across chunk boundaries.
        std::vector<Command> out = FeedInPieces(parser, c.stream, 3);
        EXPECT_EQ(parser.AwaitingQuiet(), c.needs_quiet) << c.name;
        // The cases without a length stay open until Flush, which stands in for the quiet period
        // ending them.
        parser.Flush(out);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_FALSE(out[0].malformed) << c.name;
        EXPECT_EQ(out[0].text, c.text) << c.name;
        EXPECT_EQ(out[0].params, c.data) << c.name;
        // raw keeps the whole command as received, ESC and final CR included, while params holds
        // only the data.
        EXPECT_EQ(out[0].raw, c.stream) << c.name;
    }
}

// Print data without a byte count ends where its head says: the printer decodes the items
// (compressed data) or adds up the sizes (history, logo), so CR ESC inside the data never
// ends it and no quiet period is needed.
TEST(SimCommandParser, OlderPrintDataEndsWhereItsHeadSays) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<std::string> texts;  // commands as parsed
        Bytes last_data;                 // data of the last command
    };
    const Case cases[] = {
        // 2 x 2 values: 13 and 27 as literals (the bytes CR and ESC), then a run of two 5s.
        {"compressed colour", B("\x1BGS 0 30 0 0 2 2 \x0D\x1B\x82\x05\r\x1BV\r"), {"GS 0 30 0 0 2 2 ", "V"},
         Bytes{}},
        {"compressed 1-bit rows after their head",
         B("\x1BvG 12 0 0 1 24 4\r\x1BvZ\x02\x5B\x0D\x5B\x1B\x01\x0D\r\x1BV\r"),
         {"vG 12 0 0 1 24 4", "vZ", "V"}, Bytes{}},
        {"history: Pint, space, H1, space, H2", B("\x1BGU 0 5 2 1 \x0D\x1B \x0D \x1B\r\x1BV\r"),
         {"GU 0 5 2 1 ", "V"}, Bytes{}},
        {"1-bit history lines of 81 bytes", [] {
             // The head's sizes make room for 81 CR bytes and 81 ESC bytes, each line led by a
             // space. Any one of those bytes would end an ordinary command.
             Bytes b = B("\x1BGU 5 0 0 1 ");
             b.push_back(' ');
             b.insert(b.end(), 81, 0x0D);
             b.push_back(' ');
             b.insert(b.end(), 81, 0x1B);
             b.push_back('\r');
             return b;
         }(),
         {"GU 5 0 0 1 "}, [] {
             // The expected data is everything after the text, separating spaces included, up to
             // but not including the closing CR.
             Bytes b{' '};
             b.insert(b.end(), 81, 0x0D);
             b.push_back(' ');
             b.insert(b.end(), 81, 0x1B);
             return b;
         }()},
        {"logo rows", B("\x1B" "DS 3 LOGO 9 2 \x0D\x1B\x0D\x1B\r\x1BV\r"), {"DS 3 LOGO 9 2 ", "V"}, Bytes{}},
        {"raw lines with a byte count", B("\x1BGT 0 8 0 0 1 3 3 \x0D\x1B\x0D\r"), {"GT 0 8 0 0 1 3 3 "},
         B("\x0D\x1B\x0D")},
    };
    for (const Case& c : cases) {
        // Three feeds: byte by byte, pieces of 4, and the whole stream at once. The end has to
        // come from the head's sizes whichever way the bytes arrive.
        for (size_t piece : {size_t{1}, size_t{4}, c.stream.size()}) {
            CommandParser parser(CommandForm::older);
            const std::vector<Command> out = FeedInPieces(parser, c.stream, piece);
            EXPECT_FALSE(parser.AwaitingQuiet()) << c.name;
            ASSERT_EQ(out.size(), c.texts.size()) << c.name << ", pieces of " << piece;
            for (size_t i = 0; i < out.size(); ++i) {
                EXPECT_FALSE(out[i].malformed) << c.name;
                EXPECT_EQ(out[i].text, c.texts[i]) << c.name;
            }
            // An empty last_data means the case checks only where the commands end, not their
            // data.
            if (!c.last_data.empty()) {
                EXPECT_EQ(out.back().params, c.last_data) << c.name;
            }
        }
    }
}

// +MAC carries no length. The data command ends because a new ESC command begins, so no Flush is
// needed, and the CR before it is not part of the data.
TEST(SimCommandParser, OlderDataCommandEndsWhenTheNextCommandStarts) {
    CommandParser parser(CommandForm::older);
    const Bytes stream = B("\x1B+MAC 001122\r\x1BV\r");
    std::vector<Command> out;
    parser.Feed(stream.data(), stream.size(), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].params, B("001122"));
    EXPECT_EQ(out[1].text, "V");
}

TEST(SimCommandParser, OlderOverlongTextIsDroppedWithinTheLimit) {
    // Limit of 64 bytes, far below the 200-byte text that follows.
    CommandParser parser(CommandForm::older, 64);
    Bytes stream{0x1B};
    stream.insert(stream.end(), 200, 'A');
    stream.push_back(0x0D);
    const Bytes next = B("\x1BS\r");
    stream.insert(stream.end(), next.begin(), next.end());
    std::vector<Command> out;
    parser.Feed(stream.data(), stream.size(), out);
    parser.Flush(out);
    // The overlong text may come out as more than one malformed entry, so only a lower bound on
    // the count is checked.
    ASSERT_GE(out.size(), 2u);
    EXPECT_TRUE(out.front().malformed);
    // No entry, malformed or not, holds more raw bytes than the limit.
    for (const Command& command : out) EXPECT_LE(command.raw.size(), 64u);
    EXPECT_EQ(out.back().text, "S");
    // The command after the dropped text comes through whole and well formed.
    EXPECT_FALSE(out.back().malformed);
}

}  // namespace
}  // namespace orvpw::sim
