// The simulated card's file system, APDU by APDU: each case is a short conversation on a
// fresh card (command in hex -> the exact response).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/apdu_card.h"
#include "support/hex_text.h"

namespace orvpw::sim {
namespace {

using orvpw::test::Hex;
using orvpw::test::HexOf;

// One APDU sent to the card and the response expected for it, both as hex text that Hex turns into
// bytes.
struct Step {
    std::string command;
    std::string response;
};
// A named run of steps; the name goes into SCOPED_TRACE, so a failure says which conversation it
// was in.
struct Conversation {
    const char* name;
    std::vector<Step> steps;
};

// The FCI of the application DF and of EF 5001.
const char* kApplicationFci = "6F 10 82 01 38 83 02 50 00 84 07 F0 4F 52 56 50 57 01";
const char* kCountingFci = "6F 0B 82 01 01 83 02 50 01 80 02 01 90";

// Each conversation gets its own ApduCard, so no selection or waiting response carries over from
// one conversation to the next.
TEST(ApduCard, Conversations) {
    const std::vector<Conversation> conversations = {
        {"select the MF by identifier, the FCI waits for GET RESPONSE",
         {{"00 A4 00 00 02 3F 00", "61 09"},
          {"00 C0 00 00 09", "6F 07 82 01 38 83 02 3F 00 90 00"}}},
        {"select the application by name, data in one go with Le",
         {{"00 A4 04 00 07 F0 4F 52 56 50 57 01 00", std::string(kApplicationFci) + " 90 00"}}},
        {"select by a partial name",
         {{"00 A4 04 0C 03 F0 4F 52", "90 00"}}},
        {"select without an answer, then read with the exact Le",
         {{"00 A4 00 0C 02 50 00", "90 00"},
          {"00 A4 02 0C 02 50 02", "90 00"},
          {"00 B0 00 00 14", "4F 52 56 50 57 20 53 49 4D 55 4C 41 54 45 44 20 43 41 52 44 90 00"}}},
        {"a short Le beyond the file gets 6Cxx and the re-sent read succeeds",
         {{"00 A4 08 0C 04 50 00 50 02", "90 00"},
          {"00 B0 00 10 20", "6C 04"},
          {"00 B0 00 10 04", "43 41 52 44 90 00"}}},
        {"Le 00 reads what there is",
         {{"00 A4 08 0C 04 50 00 50 02", "90 00"},
          {"00 B0 00 10 00", "43 41 52 44 90 00"}}},
        {"GET RESPONSE with a short Le leaves the rest waiting (61xx)",
         {{"00 A4 04 00 07 F0 4F 52 56 50 57 01", "61 12"},
          {"00 C0 00 00 10", "6F 10 82 01 38 83 02 50 00 84 07 F0 4F 52 56 50 61 02"},
          {"00 C0 00 00 00", "57 01 90 00"},
          {"00 C0 00 00 00", "69 85"}}},
        {"GET RESPONSE with too large an Le gets 6Cxx and keeps the data",
         {{"00 A4 00 00 02 3F 00", "61 09"},
          {"00 C0 00 00 20", "6C 09"},
          {"00 C0 00 00 09", "6F 07 82 01 38 83 02 3F 00 90 00"}}},
        {"another command drops the waiting response",
         {{"00 A4 00 00 02 3F 00", "61 09"},
          {"00 A4 00 0C 02 3F 00", "90 00"},
          {"00 C0 00 00 00", "69 85"}}},
        {"update then read back, short",
         {{"00 A4 00 0C 02 00 01", "90 00"},
          {"00 D6 00 04 03 AA BB CC", "90 00"},
          {"00 B0 00 02 06", "00 00 AA BB CC 00 90 00"}}},
        {"read-only file and offsets outside the file",
         {{"00 A4 00 0C 02 2F 00", "90 00"},
          {"00 D6 00 00 01 55", "69 82"},
          {"00 B0 00 11 01", "6B 00"},
          {"00 B0 00 10 01", "62 82"}}},
        {"update across the end of the file",
         {{"00 A4 00 0C 02 00 01", "90 00"},
          {"00 D6 00 1F 02 01 02", "6B 00"}}},
        {"select by path from the current DF and the parent",
         {{"00 A4 04 0C 07 F0 4F 52 56 50 57 01", "90 00"},
          {"00 A4 09 00 02 50 01 00", std::string(kCountingFci) + " 90 00"},
          {"00 A4 03 0C", "90 00"},
          {"00 A4 00 0C 02 2F 00", "90 00"}}},
        {"errors: unknown file, P1, INS, CLA, lengths, no EF",
         {{"00 A4 00 0C 02 12 34", "6A 82"},
          {"00 A4 07 00 02 3F 00", "6A 86"},
          {"00 A4 00 01 02 3F 00", "6A 86"},
          {"00 CA 00 00 00", "6D 00"},
          {"80 A4 00 0C 02 3F 00", "6E 00"},
          {"00 A4 00 0C 03 3F 00", "67 00"},
          {"00 A4", "67 00"},
          {"00 A4 00 0C 00 3F", "67 00"},
          {"00 B0 00 00 01", "69 86"},
          {"00 C0 00 00 00", "69 85"}}},
        {"a file beside the current DF and the MF's parent is the MF",
         {{"00 A4 08 0C 02 50 00", "90 00"},
          {"00 A4 00 0C 02 00 01", "90 00"},
          {"00 A4 03 0C", "90 00"},
          {"00 A4 03 0C", "90 00"}}},
    };
    // The two nested traces make a failing step report both the conversation name and the exact
    // command that went wrong.
    for (const Conversation& conversation : conversations) {
        SCOPED_TRACE(conversation.name);
        ApduCard card;
        for (const Step& step : conversation.steps) {
            SCOPED_TRACE(step.command);
            // Both sides go through Hex then HexOf, so spacing in the written response doesn't
            // matter and a mismatch prints as readable bytes.
            EXPECT_EQ(HexOf(card.Process(Hex(step.command))), HexOf(Hex(step.response)));
        }
    }
}

// Extended length: 400 bytes of EF 5001 in one read, and a 300-byte update.
TEST(ApduCard, ExtendedLength) {
    ApduCard card;
    // Select by path from the MF (P1 08) with P2 0C, so only the status word comes back and EF
    // 5001 becomes the current EF.
    ASSERT_EQ(HexOf(card.Process(Hex("00 A4 08 0C 04 50 00 50 01"))), "90 00");

    // Extended Le: a zero byte, then 01 90, which is 400. The answer is 400 data bytes plus the
    // two status bytes, 402 in all.
    std::vector<uint8_t> answer = card.Process(Hex("00 B0 00 00 00 01 90"));
    ASSERT_EQ(answer.size(), 402u);
    // Byte i of EF 5001 holds i cut to eight bits, so byte 256 reads back as 00.
    for (size_t i = 0; i < 400; ++i) ASSERT_EQ(answer[i], static_cast<uint8_t>(i)) << i;
    EXPECT_EQ(answer[400], 0x90);
    EXPECT_EQ(answer[401], 0x00);

    // Le 0000: as many as there are; an extended Le beyond them: the bytes and 6282.
    EXPECT_EQ(card.Process(Hex("00 B0 00 00 00 00 00")).size(), 402u);
    // Offset 0x0180 is 384 and the extended Le is 0x0100, which is 256. Only bytes 384 to 399
    // exist, so 16 bytes come back, 80 through 8F (384 mod 256 is 0x80), and then 6282.
    answer = card.Process(Hex("00 B0 01 80 00 01 00"));
    EXPECT_EQ(HexOf(answer), HexOf(Hex("80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F 62 82")));

    // Offset 0x0032 is 50 and the extended Lc 0x012C is 300, so bytes 50 to 349 become A5. The
    // checks below look at both edges and the bytes just outside them.
    std::vector<uint8_t> update = Hex("00 D6 00 32 00 01 2C");
    for (int i = 0; i < 300; ++i) update.push_back(0xA5);
    EXPECT_EQ(HexOf(card.Process(update)), "90 00");
    EXPECT_EQ(card.Find(0x5001)->data[49], 49);
    EXPECT_EQ(card.Find(0x5001)->data[50], 0xA5);
    EXPECT_EQ(card.Find(0x5001)->data[349], 0xA5);
    EXPECT_EQ(card.Find(0x5001)->data[350], static_cast<uint8_t>(350));

    // A case-4 extended select: data in one go.
    EXPECT_EQ(HexOf(card.Process(Hex("00 A4 00 00 00 00 02 50 01 00 00"))),
              HexOf(Hex(std::string(kCountingFci) + " 90 00")));
    // Lc that disagrees with the length: wrong length.
    EXPECT_EQ(HexOf(card.Process(Hex("00 D6 00 00 00 00 05 01 02"))), "67 00");
    // An extended Lc of zero with one data byte after it is refused as a wrong length.
    EXPECT_EQ(HexOf(card.Process(Hex("00 D6 00 00 00 00 00 01"))), "67 00");
}

// An answer longer than Le: the first Le bytes, 61xx, the rest by GET RESPONSE; a reset
// forgets the selection and what was waiting.
TEST(ApduCard, AnswerSplitByLe) {
    // Adds an entry under the MF whose name is sixteen D0 bytes, so the select by name below finds
    // it.
    std::vector<ApduFile> files = DefaultApduFiles();
    files.push_back({0x6000, kMasterFileId, true, std::vector<uint8_t>(16, 0xD0), {}, false});
    ApduCard card(files);
    // Le 05 on a 27-byte FCI (6F 19 is two bytes of header plus 25): five bytes come back, and 61
    // 16 says 22 are left, which Waiting confirms.
    EXPECT_EQ(HexOf(card.Process(Hex("00 A4 04 00 10 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 05"))),
              "6F 19 82 01 38 61 16");
    EXPECT_EQ(card.Waiting(), 22u);
    // GET RESPONSE with Le 00 returns all 22 waiting bytes, and they begin where the first five
    // stopped.
    EXPECT_EQ(HexOf(card.Process(Hex("00 C0 00 00 00"))).substr(0, 8), "83 02 60");
    EXPECT_EQ(card.Waiting(), 0u);

    // A partial name of one D0 byte matches the new entry. With no Le, all 27 bytes wait (61 1B).
    // Reset must then drop them along with the selection.
    EXPECT_EQ(HexOf(card.Process(Hex("00 A4 04 00 01 D0"))), "61 1B");
    card.Reset();
    EXPECT_EQ(card.Waiting(), 0u);
    EXPECT_EQ(card.CurrentDf(), kMasterFileId);
    EXPECT_EQ(card.CurrentEf(), 0);
}

TEST(ApduCard, FileSystemEdits) {
    // The list holds only EF 0101. The constructor supplies the MF itself, as the next line shows.
    ApduCard card(std::vector<ApduFile>{{0x0101, kMasterFileId, false, {}, {1, 2, 3}, false}});
    ASSERT_NE(card.Find(kMasterFileId), nullptr);  // added when missing
    // Adding an id that already exists replaces the old entry instead of adding one: the count
    // stays at two, MF and 0101, and the data becomes {9}.
    card.AddFile({0x0101, kMasterFileId, false, {}, {9}, true});
    EXPECT_EQ(card.Files().size(), 2u);
    EXPECT_EQ(card.Find(0x0101)->data, std::vector<uint8_t>{9});
    // With the hint off, a read past the one-byte file does not get 6Cxx as in the conversations
    // above. It returns the byte it has, then 6282.
    card.wrong_length_hint = false;
    ASSERT_EQ(HexOf(card.Process(Hex("00 A4 00 0C 02 01 01"))), "90 00");
    EXPECT_EQ(HexOf(card.Process(Hex("00 B0 00 00 05"))), "09 62 82");
    // Both Process calls above count, the select and the read.
    EXPECT_EQ(card.commands, 2u);
    EXPECT_EQ(HexOf(card.Process(nullptr, 0)), "67 00");
}

}  // namespace
}  // namespace orvpw::sim
