// Magnetic stripe: the track rules and the answer decoder on their own, then the stripe
// exports against the simulated printer: bytes on the wire, what the card holds afterwards,
// and reads back in both generations and all three encryption modes.
#include <cstring>

#include "api/crypto/crypt_data.h"
#include "cards/magnetic_stripe.h"
#include "cards/track_data.h"
#include "security_fixture.h"
#include "sim/stripe_model.h"

namespace orvpw::test::control {
namespace {

using orvpw::sim::CardPlace;
using orvpw::sim::StripeText;

// Used both as written stripe content and as expected reads; each stays inside its track's
// character set and length limit from the rules table.
const std::string kTrack1 = "B4111111111111111^CARDHOLDER/TEST^25121010000000000";
const std::string kTrack2 = "4111111111111111=25121010000000000";
const std::string kTrack3 = "0123456789:;<=>0123456789";

// Places an inserted card at the print position, the state the write and read rows need.
void CardInside(PrinterState& s) {
    s.card_inserted = true;
    s.card_place = CardPlace::print;
}
// mode is the printer's security mode; the rows use 0, 1 and 2, which their names call clear,
// triple DES and AES.
std::function<void(PrinterState&)> CardIn(int mode) {
    return [mode](PrinterState& s) {
        CardInside(s);
        s.security.mode = mode;
    };
}
// A card whose stripe already holds the three tracks.
std::function<void(PrinterState&)> WrittenCard(int mode) {
    return [mode](PrinterState& s) {
        CardIn(mode)(s);
        const std::string texts[3] = {kTrack1, kTrack2, kTrack3};
        // Fills stripe slots 0 to 2 only, leaving slot 3, the JIS-II area, as the setup found it.
        for (size_t i = 0; i < 3; ++i) s.stripe.card[i] = {TextBytes(texts[i]), true, false};
    };
}

// ---- Rules and decoding ------------------------------------------------------------------

TEST(TrackRules, LengthAndCharacterLimits) {
    // area 0 to 2 are tracks 1 to 3 and 3 is JIS-II, as the row names show; status is the expected
    // return of KD_CheckAreaText.
    struct Row {
        const char* name;
        int area;
        std::string text;
        int status;
    };
    // Bytes the JIS-II rows accept, against 80h, A0h, E0h and 1Fh, which are refused with 67.
    const std::string jisHigh{'\xA1', '\xDF', '\x7F', ' '};
    // Track 1 takes 76 characters, track 2 37, track 3 104 and JIS-II 69; one more gives 64, 65,
    // 66 or 68. Bad characters give 61, 62, 63 or 67, and the last row shows an overlong text
    // reports its length before its characters.
    const Row rows[] = {
        {"track 1 at 76", 0, std::string(76, 'A'), 0},
        {"track 1 at 77", 0, std::string(77, 'A'), 64},
        {"track 1 '?'", 0, "AB?C", 61},
        {"track 1 lower case", 0, "abc", 61},
        {"track 1 all its characters", 0, " !\"#$%&'()*+,-./0123456789:;<=>@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_", 0},
        {"track 2 at 37", 1, std::string(37, '5'), 0},
        {"track 2 at 38", 1, std::string(38, '5'), 65},
        {"track 2 ';' and ':'", 1, "12;34:56", 0},
        {"track 2 'A'", 1, "12A", 62},
        {"track 3 at 104", 2, std::string(104, '>'), 0},
        {"track 3 at 105", 2, std::string(105, '0'), 66},
        {"track 3 '?'", 2, "0?", 63},
        {"JIS-II at 69", 3, std::string(69, 'x'), 0},
        {"JIS-II at 70", 3, std::string(70, 'x'), 68},
        {"JIS-II 7Fh, A1h, DFh", 3, jisHigh, 0},
        {"JIS-II 80h", 3, "a\x80", 67},
        {"JIS-II A0h", 3, "a\xA0", 67},
        {"JIS-II E0h", 3, "a\xE0", 67},
        {"JIS-II 1Fh", 3, "\x1F", 67},
        {"length is checked before characters", 0, std::string(80, '?'), 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int bad = -1;
        EXPECT_EQ(KD_CheckAreaText(row.area, reinterpret_cast<const uint8_t*>(row.text.data()),
                                   static_cast<int>(row.text.size()), &bad),
                  row.status);
    }
    // bad receives the index of the first refused byte: for "ab" followed by E0h it is 2.
    int bad = -1;
    KD_CheckAreaText(3, reinterpret_cast<const uint8_t*>("ab\xE0"), 3, &bad);
    EXPECT_EQ(bad, 2);
}

// Start bytes 11h to 14h open areas 1 to 4 and 04h ends the answer. 7Dh ends tracks 1 to 3 but not
// JIS-II, which runs to 04h or the answer's end, and areas outside 1 to 4 fail with 21.
TEST(TrackDecoding, AnswersIntoAreas) {
    struct Row {
        const char* name;
        std::string answer;
        int area;
        std::string text;
        int status = 0;
    };
    const std::string answer = "\x11" "ABC" "\x12" "123" "\x04";
    const Row rows[] = {
        {"track 1 up to the next start byte", answer, 1, "ABC"},
        {"track 2 up to 04h", answer, 2, "123"},
        {"a missing area is empty", answer, 3, ""},
        {"tracks stop at 7Dh", "\x13" "12\x7D" "34", 3, "12"},
        {"JIS-II keeps 7Dh bytes: the answer's length counts", "\x14" "a\x7D" "b\x7D", 4, "a\x7D" "b\x7D"},
        {"JIS-II up to 04h", "\x14" "ab\x04" "cd", 4, "ab"},
        {"an area's start byte anywhere", "xx\x12" "9", 2, "9"},
        {"area 0", answer, 0, "", 21},
        {"area 5", answer, 5, "", 21},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Filled with Z so the terminator check proves a 0 is written straight after the text,
        // empty and failed areas included.
        char buffer[KD_TRACK_BUFFER_SIZE];
        std::memset(buffer, 'Z', sizeof buffer);
        // Starts at -1; std::max covers rows where the call leaves it there.
        int length = -1;
        EXPECT_EQ(KD_DecodeTrackData(reinterpret_cast<const uint8_t*>(row.answer.data()),
                                     static_cast<int>(row.answer.size()), row.area, buffer, sizeof buffer, &length),
                  row.status);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(length, 0))), row.text);
        EXPECT_EQ(buffer[std::max(length, 0)], '\0');
    }
    // A decoded area longer than the buffer is cut at its size.
    std::string longAnswer = "\x11" + std::string(300, 'Q');
    char small[16];
    int length = 0;
    // 300 bytes of track 1 into a 16-byte buffer keep 15 characters and the terminator, with
    // length 15.
    KD_DecodeTrackData(reinterpret_cast<const uint8_t*>(longAnswer.data()), static_cast<int>(longAnswer.size()), 1,
                       small, sizeof small, &length);
    EXPECT_EQ(length, 15);
    EXPECT_EQ(std::string(small), std::string(15, 'Q'));
}

// ---- Exports on the simulated printer -------------------------------------------------------

using StripeTest = SecurityTest;

TEST_F(StripeTest, WriteThenReadInEveryMode) {
    struct Row {
        const char* name;
        Generation generation;
        int firmware;
        std::function<void(PrinterState&)> setup;
    };
    // 32 bytes of 5Ah, handed to the printer wrapped by AesEnciphered for the row that takes its
    // AES key from the printer.
    const WireBytes dataKey(32, 0x5A);
    const Row rows[] = {
        {"newer, clear", Newer, 407, CardIn(0)},
        {"newer, triple DES", Newer, 407, CardIn(1)},
        {"newer, AES under the key-encryption key", Newer, 407, CardIn(2)},
        {"newer, AES under the printer's data key", Newer, 407,
         [&](PrinterState& s) {
             CardIn(2)(s);
             // The printer holds dataKey in enciphered form, so the AES track bytes are under that
             // key.
             s.security.wrapped_aes_key = AesEnciphered(dataKey);
         }},
        {"newer 3.50, AES from the AES query", Newer, 350, CardIn(2)},
        {"older, clear", Older, 215, CardIn(0)},
        {"older, triple DES", Older, 215, CardIn(1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the encryption state kept between calls, so a key or mode from one row cannot
        // carry into the next.
        KD_ResetEncryption();
        Connect(row.generation, row.firmware, row.setup);
        // Track code 4 writes all three tracks; the write table shows it ending in a write mask of
        // 07.
        ASSERT_EQ(MS_Write(4, kTrack1.c_str(), kTrack2.c_str(), kTrack3.c_str()), 0) << Log();
        const PrinterState state = State();
        EXPECT_EQ(StripeText(state, 0), kTrack1);
        EXPECT_EQ(StripeText(state, 1), kTrack2);
        EXPECT_EQ(StripeText(state, 2), kTrack3);
        // MS_Write without a coercivity argument leaves the card at 2.
        EXPECT_EQ(state.stripe.card_coercivity, 2);

        char out[3][ORVPW_TRACK_TEXT_SIZE] = {};
        // Track code 4 reads all three back; each output buffer holds ORVPW_TRACK_TEXT_SIZE bytes.
        ASSERT_EQ(MS_Read(4, out[0], out[1], out[2]), 0) << Log();
        EXPECT_EQ(std::string(out[0]), kTrack1);
        EXPECT_EQ(std::string(out[1]), kTrack2);
        EXPECT_EQ(std::string(out[2]), kTrack3);

        char single[ORVPW_TRACK_TEXT_SIZE] = {};
        // Code 2 reads track 2 alone; null pointers stand for the tracks not asked for.
        ASSERT_EQ(LUM_MS_Read(2, nullptr, single, nullptr), 0);
        EXPECT_EQ(std::string(single), kTrack2);

        char newer[3][ORVPW_TRACK_TEXT_SIZE] = {};
        // N_MS_Read takes a bit mask instead of a track code: 7 is tracks 1, 2 and 3, with no
        // JIS-II buffer or length.
        ASSERT_EQ(N_MS_Read(7, newer[0], newer[1], newer[2], nullptr, nullptr), 0) << Log();
        EXPECT_EQ(std::string(newer[0]), kTrack1);
        EXPECT_EQ(std::string(newer[2]), kTrack3);
        Disconnect();
    }
}

// Each row gives a name, printer generation and firmware, the call, the frames it must send, its
// status, an optional check, the card setup and an optional printer script. Newer printers take
// &MEC for coercivity, !GTM, one &MST per track in hex and &MWT with the mask. Older ones take &C,
// PDE 2, &B per track in text and &E with the mask.
TEST_F(StripeTest, ClassicWriteTable) {
    // 76 characters is the track 1 limit, so t76 is accepted and t76 plus one character is refused
    // with 64.
    const std::string t76(76, 'A');
    // Triple DES adds PDE 3 and the ?B form on older printers and !GTK on newer ones, while AES
    // adds !AMK 32 30. An empty text drops its track from the mask (5 instead of 7). Track code 7
    // and all-empty texts fail with 60 after the coercivity frame. Length and character failures
    // stop before &MWT, so tracks already loaded are never written.
    const std::vector<Case> cases = {
        {"three tracks", Newer, 407, Fresh([] { return MS_Write(4, "AB", "12", "3"); }),
         {"&MEC 02", "!GTM", "&MST 01 41 42", "&MST 02 31 32", "&MST 04 33", "&MWT 07"}, 0, {}, CardIn(0)},
        {"three tracks", Older, 215, Fresh([] { return MS_Write(4, "AB", "12", "3"); }),
         {"&C 2", "PDE 2", "&B 1 AB", "&B 2 12", "&B 3 3", "&E 7"}, 0, {}, CardIn(0)},
        {"triple DES: nibble text in the question-mark form", Older, 215, Fresh([] { return MS_Write(2, nullptr, "12", nullptr); }),
         {"&C 2", "PDE 2", "PDE 3", OlderWith("?B 2 ", Enciphered(TextBytes("12"))), "&E 2"}, 0,
         [this] { EXPECT_EQ(StripeText(State(), 1), "12"); }, CardIn(1)},
        {"triple DES", Newer, 407, Fresh([] { return MS_Write(1, "AB", nullptr, nullptr); }),
         {"&MEC 02", "!GTM", "!GTK", NewerWith("&MST 01", Enciphered(TextBytes("AB"))), "&MWT 01"}, 0, {}, CardIn(1)},
        {"AES: the track as AES bytes", Newer, 407, Fresh([] { return MS_Write(3, nullptr, nullptr, "3"); }),
         {"&MEC 02", "!GTM", "!AMK 32 30", NewerWith("&MST 04", AesEnciphered(TextBytes("3"))), "&MWT 04"}, 0, {},
         CardIn(2)},
        {"76 characters on track 1", Newer, 407, Fresh([=] { return MS_Write(1, t76.c_str(), nullptr, nullptr); }),
         {"&MEC 02", "!GTM", NewerWith("&MST 01", TextBytes(t76)), "&MWT 01"}, 0, {}, CardIn(0)},
        {"77 characters: 64, nothing loaded or written", Newer, 407,
         Fresh([=] { return MS_Write(1, (t76 + "A").c_str(), nullptr, nullptr); }), {"&MEC 02", "!GTM"}, 64,
         [this] { EXPECT_EQ(State().stripe.writes, 0); }, CardIn(0)},
        {"a bad track 3 after good ones: loaded but never written", Newer, 407,
         Fresh([] { return MS_Write(4, "AB", "12", "3A"); }), {"&MEC 02", "!GTM", "&MST 01 41 42", "&MST 02 31 32"}, 63,
         [this] { EXPECT_EQ(State().stripe.writes, 0); }, CardIn(0)},
        {"'?' on track 1", Older, 215, Fresh([] { return MS_Write(1, "A?", nullptr, nullptr); }), {"&C 2", "PDE 2"}, 61,
         {}, CardIn(0)},
        {"an empty track 2 leaves it out: mask 5", Newer, 407, Fresh([] { return MS_Write(4, "AB", "", "3"); }),
         {"&MEC 02", "!GTM", "&MST 01 41 42", "&MST 04 33", "&MWT 05"}, 0, {}, CardIn(0)},
        {"track code 7 selects nothing", Newer, 407, Fresh([] { return MS_Write(7, "AB", "12", "3"); }), {"&MEC 02"}, 60,
         [this] { EXPECT_NE(Log().find("[E]MS_Write - NG, KD_MS_Encoding : KD_GetLastStatusCd = [60]"), std::string::npos); },
         CardIn(0)},
        {"every text empty", Newer, 407, Fresh([] { return MS_Write(4, "", "", ""); }), {"&MEC 02"}, 60, {}, CardIn(0)},
        {"coercivity and its failure step", Newer, 407, Fresh([] { return MS_WriteEx(1, "AB", nullptr, nullptr, 300); }),
         {}, 21,
         [this] { EXPECT_NE(Log().find("[E]MS_WriteEx - NG, KD_SetCoercivity : KD_GetLastStatusCd = [21]"), std::string::npos); }},
        {"coercivity 1", Older, 215, Fresh([] { return LUM_MS_WriteEx(2, nullptr, "55", nullptr, 1); }),
         {"&C 1", "PDE 2", "&B 2 55", "&E 2"}, 0, [this] { EXPECT_EQ(State().stripe.card_coercivity, 1); }, CardIn(0)},
        {"no card in the printer", Newer, 407, Fresh([] { return LUM_MS_Write(1, "AB", nullptr, nullptr); }),
         {"&MEC 02", "!GTM", "&MST 01 41 42", "&MWT 01"}, 24},
        {"printer refuses the load", Older, 215, Fresh([] { return MS_Write(1, "AB", nullptr, nullptr); }),
         {"&C 2", "PDE 2", "&B 1 AB"}, 24, [this] { EXPECT_NE(Log().find("Fail KD_PortWriteRead, LastStatus = [24], TRACK1"), std::string::npos); },
         CardIn(0), [](SimPrinter& sim) { sim.Script(ScriptedAction::On("&B").Nak(24)); }},
        {"encoder refusing everything (NAK knob)", Newer, 407, Fresh([] { return MS_Write(1, "AB", nullptr, nullptr); }),
         {"&MEC 02"}, 29, [this] { EXPECT_NE(Log().find("[E]MS_Write - NG, KD_SetCoercivity"), std::string::npos); },
         [](PrinterState& s) {
             // refuse_with makes the encoder refuse its first frame, so only &MEC 02 is sent and
             // MS_Write fails with 29 at its coercivity step.
             CardIn(0)(s);
             s.stripe.refuse_with = 29;
         }},
        {"a text far beyond any buffer is refused by its length", Newer, 407,
         Fresh([] { return MS_Write(4, std::string(300, 'A').c_str(), "12", "3"); }), {"&MEC 02", "!GTM"}, 64, {},
         CardIn(0)},
        {"JIS-II data far beyond the buffer", Older, 215,
         Fresh([] { return MS_WriteAll(5, 2, nullptr, nullptr, nullptr, reinterpret_cast<const unsigned char*>(std::string(300, 'x').c_str()), 300); }),
         {"&C 2", "PDE 2"}, 68, {}, CardIn(0)},
        {"JIS-II data with a negative length", Older, 215,
         Fresh([] { return MS_WriteAll(5, 2, nullptr, nullptr, nullptr, reinterpret_cast<const unsigned char*>("x"), -1); }),
         {}, 21, {}, CardIn(0)},
        {"a failed key read sends no track", Newer, 407, Fresh([] { return MS_Write(1, "AB", nullptr, nullptr); }),
         {"&MEC 02", "!GTM", "!GTK"}, 16, {},
         [](PrinterState& s) {
             // key_read_error fails the !GTK key read with 16, so no track is loaded.
             CardIn(1)(s);
             s.security.key_read_error = 16;
         }},
    };
    RunTable(cases);
}

TEST_F(StripeTest, NullTextWritesWhatTheBufferHolds) {
    Connect(Newer, 407, WrittenCard(0));
    char out[ORVPW_TRACK_TEXT_SIZE];
    // The read leaves track 2's text in the library's buffer.
    ASSERT_EQ(MS_Read(2, nullptr, out, nullptr), 0);
    sim_->ClearFrames();
    // Empties the card's stripe, so the check after the write can only pass if the text came from
    // the buffer and not from the card.
    sim_->UpdateState([](PrinterState& s) { s.stripe.card = {}; });
    ASSERT_EQ(MS_Write(2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(StripeText(State(), 1), kTrack2);
}

TEST_F(StripeTest, JisTwoWithA7DByte) {
    // The newer printer runs in triple DES (mode 1) and the older one in clear (mode 0).
    for (Generation generation : {Newer, Older}) {
        SCOPED_TRACE(generation == Newer ? "newer" : "older");
        KD_ResetEncryption();
        Connect(generation, generation == Newer ? 407 : 215, CardIn(generation == Newer ? 1 : 0));
        // 7Dh ends a track 1 to 3 text in a decoded answer but is kept in JIS-II, so these bytes
        // show the full length survives the write and the read.
        const unsigned char jis[] = {'J', 0x7D, 0xA1, 'S', 0x7D, 0xDF, '2'};
        ASSERT_EQ(MS_WriteAll(6, 2, "AB", "12", "3", jis, sizeof jis), 0) << Log();
        EXPECT_EQ(StripeText(State(), 3), std::string(reinterpret_cast<const char*>(jis), sizeof jis));

        char tracks[3][ORVPW_TRACK_TEXT_SIZE] = {};
        unsigned char jisOut[ORVPW_TRACK_TEXT_SIZE] = {};
        int jisLength = -1;
        // Clears the logged frames so Sent() holds only the read's frames.
        sim_->ClearFrames();
        ASSERT_EQ(MS_ReadAll(6, tracks[0], tracks[1], tracks[2], jisOut, &jisLength), 0) << Log();
        // The read-all of tracks 1-3, then JIS-II on its own.
        const std::vector<std::string> expected = generation == Newer
                                                      ? std::vector<std::string>{"&MRT 07", "&MRT 08"}
                                                      : std::vector<std::string>{"&L*", "&L 4"};
        EXPECT_EQ(Sent(), expected);
        // The length counts all 7 bytes, both 7Dh bytes included.
        EXPECT_EQ(jisLength, static_cast<int>(sizeof jis));
        EXPECT_EQ(std::memcmp(jisOut, jis, sizeof jis), 0);
        EXPECT_EQ(std::string(tracks[2]), "3");
        Disconnect();
    }
}

TEST_F(StripeTest, ReadTable) {
    // Static so the capture-less row lambdas can write into it and the checks can read it
    // afterwards.
    static char out[3][ORVPW_TRACK_TEXT_SIZE];
    // Scripts an MRT answer of the plain text 12345678, which fails to decrypt and gives 44.
    const auto garbageRead = [](SimPrinter& sim) { sim.Script(ScriptedAction::On("MRT").Data(TextBytes("12345678"))); };
    // A single track reads with &MRT and its mask on newer printers and through ?L under older
    // triple DES. The scripted status word 8019h makes the read-all fail with 25, a blank stripe
    // gives 37, and track code 0 sends nothing and gives 60.
    const std::vector<Case> cases = {
        {"one track", Newer, 407, Fresh([] { return MS_Read(3, nullptr, nullptr, out[2]); }), {"!GTM", "&MRT 04"}, 0,
         [] { EXPECT_EQ(std::string(out[2]), kTrack3); }, WrittenCard(0)},
        {"one track under triple DES: question-mark form", Older, 215,
         Fresh([] { return MS_Read(1, out[0], nullptr, nullptr); }), {"PDE 2", "PDE 3", "?L 1"}, 0,
         [] { EXPECT_EQ(std::string(out[0]), kTrack1); }, WrittenCard(1)},
        {"a failed read-all ends the read with its status", Newer, 407,
         Fresh([] { return MS_Read(6, out[0], out[1], out[2]); }), {"!GTM", "&MRT 07"}, 25,
         [this] { EXPECT_NE(Log().find("[E]MS_Read - NG, KD_MSDecoding : KD_GetLastStatusCd = [25]"), std::string::npos); },
         WrittenCard(0), [](SimPrinter& sim) { sim.Script(ScriptedAction::On("MRT").StatusWord(0x8019)); }},
        {"a blank stripe", Older, 215, Fresh([] { return MS_Read(4, out[0], out[1], out[2]); }), {"PDE 2", "&L*"}, 37, {},
         CardIn(0)},
        {"blank-stripe knob", Newer, 407, Fresh([] { return MS_Read(1, out[0], nullptr, nullptr); }), {"!GTM", "&MRT 01"}, 37,
         {}, [](PrinterState& s) {
             WrittenCard(0)(s);
             s.stripe.blank = true;
         }},
        {"an answer that does not decrypt is a failure", Newer, 407,
         Fresh([] {
             // Filled with Z before the call, so the check shows a failed read leaves the output
             // untouched.
             std::memset(out, 'Z', sizeof out);
             return MS_Read(1, out[0], nullptr, nullptr);
         }),
         {"!GTM", "!GTK", "&MRT 01"}, 44, [] { EXPECT_EQ(out[0][0], 'Z'); }, WrittenCard(1), garbageRead},
        {"AES answer that does not decrypt", Newer, 407, Fresh([] { return N_MS_Read(1, out[0], nullptr, nullptr, nullptr, nullptr); }),
         {"!GTM", "&MRT 01", "!AMK 32 30"}, 44, {}, WrittenCard(2), garbageRead},
        {"track code 0", Newer, 407, Fresh([] { return MS_Read(0, out[0], out[1], out[2]); }), {}, 60},
    };
    RunTable(cases);
}

TEST_F(StripeTest, JobPathAndOptions) {
    // MS_SendEncodeData only loads, ending without &MWT. A bad track 2 stops the loads after track
    // 1, the log naming data index 1 as 41h. Firmware 133, and InputMSReady on the older printer,
    // give 20 without frames, and an empty mask gives 24 after &MEC.
    const std::vector<Case> cases = {
        {"load without writing", Newer, 407, Fresh([] { return MS_SendEncodeData("AB", nullptr, "3"); }),
         {"!GTM", "&MST 01 41 42", "&MST 04 33"}, 0,
         [this] {
             // Loading sets the loaded slot while the stripe's write counter stays at 0.
             EXPECT_TRUE(State().stripe.loaded[0].written);
             EXPECT_EQ(State().stripe.writes, 0);
         },
         CardIn(0)},
        {"load under triple DES names areas by mask bit", Newer, 407, Fresh([] { return MS_SendEncodeData(nullptr, "12", "3"); }),
         {"!GTM", "!GTK", NewerWith("&MST 02", Enciphered(TextBytes("12"))), NewerWith("&MST 04", Enciphered(TextBytes("3")))},
         0, [this] { EXPECT_EQ(State().stripe.loaded[2].data, TextBytes("3")); }, CardIn(1)},
        {"load under triple DES", Older, 215, Fresh([] { return MS_SendEncodeData(nullptr, "12", nullptr); }),
         {"PDE 2", "PDE 3", OlderWith("?B 2 ", Enciphered(TextBytes("12")))}, 0, {}, CardIn(1)},
        {"a bad track stops the loads", Older, 215, Fresh([] { return MS_SendEncodeData("AB", "1A", "3"); }),
         {"PDE 2", "&B 1 AB"}, 62, [this] { EXPECT_NE(Log().find("ERR_KD_INVALID_DATA_TRACK2, DATA[1] = 41h"), std::string::npos); },
         CardIn(0)},
        {"start the loaded write", Newer, 407, Fresh([] {
             // Loads track 1 first, so MS_EncodeOption(1, 0, 3) finds it: it sets coercivity 3
             // with &MEC 03 and starts the write with &MWT 01.
             EXPECT_EQ(MS_SendEncodeData("AB", nullptr, nullptr), 0);
             return MS_EncodeOption(1, 0, 3);
         }),
         {"!GTM", "&MST 01 41 42", "&MEC 03", "&MWT 01"}, 0,
         [this] {
             // The loaded AB reaches the card only through the option call.
             EXPECT_EQ(StripeText(State(), 0), "AB");
             EXPECT_EQ(State().stripe.card_coercivity, 3);
         },
         CardIn(0)},
        {"encode options", Older, 215, Fresh([] { return MS_EncodeOption(3, 5, 2); }), {"&C 2", "&EX 3 1", "&EX 3 3"}, 0,
         [this] { EXPECT_EQ(State().stripe.last_write_option, 3); }, CardIn(0)},
        {"option with JIS-II uses the plain start", Older, 215, Fresh([] { return MS_EncodeOption(9, 2, 2); }),
         {"&C 2", "&E 9"}, 0, {}, CardIn(0)},
        {"an empty mask", Newer, 407, Fresh([] { return MS_EncodeOption(0, 0, 2); }), {"&MEC 02"}, 24},
        {"encode option below 1.34", Older, 133, Fresh([] { return MS_EncodeOption(1, 0, 2); }), {}, 20},
        {"coercivity", Newer, 407, [] { return MS_Coercivity(3); }, {"&MEC 03"}, 0,
         [this] { EXPECT_EQ(State().stripe.coercivity, 3); }},
        {"ready for input", Newer, 407, [] { return InputMSReady(); }, {"!RIM"}, 0,
         [this] { EXPECT_EQ(State().stripe.ready_requests, 1); }},
        {"ready for input has no older form", Older, 215, [] { return InputMSReady(); }, {}, 20},
    };
    RunTable(cases);
}

TEST_F(StripeTest, GetCoercivity) {
    Connect(Older, 215);
    int coercivity = 0;
    // On the older printer the coercivity comes back as 2 without any frame sent, and the call
    // logs its status and value.
    EXPECT_EQ(MS_GetCoercivity(1, &coercivity), 0);
    EXPECT_EQ(coercivity, 2);
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(Log().find("[E]MS_GetCoercivity - OK, KD_GetCoercivity : LastStatus = [0], Coercivity = [2]"),
              std::string::npos);
    // A null output returns -1, and Status() then reads 21.
    EXPECT_EQ(MS_GetCoercivity(1, nullptr), -1);
    EXPECT_EQ(Status(), 21);
}

TEST_F(StripeTest, NewerPathTable) {
    // Static for the same reason as in the read table: the row lambdas capture nothing.
    static char out[3][ORVPW_TRACK_TEXT_SIZE];
    static unsigned char jis[ORVPW_TRACK_TEXT_SIZE];
    static int jisLength = 0;
    // 128 bytes is more than the N_ calls accept for a text or for JIS-II data, so both rows fail
    // with 21 before any frame, unlike MS_Write's 64 after frames.
    static const std::string tooLong(128, '1');
    // Mask bits 01, 02 and 04 are tracks 1 to 3 and 08 is JIS-II, so 0Bh loads tracks 1, 2 and
    // JIS-II and skips the track 3 text. Mask 0 sends one empty &MST 00 and fails with 24. Older
    // triple DES loads use &B with enciphered bytes, not the ?B form MS_Write uses.
    const std::vector<Case> cases = {
        {"mask 0: one empty load, then 24", Newer, 407, Fresh([] { return N_MS_Write(0, "AB", nullptr, nullptr, nullptr, 0); }),
         {"!GTM", "&MST 00"}, 24, {}, CardIn(0)},
        {"tracks and JIS-II", Newer, 407,
         Fresh([] { return N_MS_Write(0x0B, "AB", "12", "ignored", reinterpret_cast<const unsigned char*>("jis"), 3); }),
         {"!GTM", "&MST 01 41 42", "&MST 02 31 32", "&MST 08 6A 69 73", "&MWT 0B"}, 0,
         [this] { EXPECT_EQ(StripeText(State(), 3), "jis"); }, CardIn(0)},
        {"the newer path in the older form", Older, 215, Fresh([] { return N_MS_Write(3, "AB", "12", nullptr, nullptr, 0); }),
         {"PDE 2", "&B 1 AB", "&B 2 12", "&E 3"}, 0, {}, CardIn(0)},
        {"under triple DES", Older, 215, Fresh([] { return N_MS_Write(2, nullptr, "12", nullptr, nullptr, 0); }),
         {"PDE 2", "PDE 3", OlderWith("&B 2 ", Enciphered(TextBytes("12"))), "&E 2"}, 0,
         [this] { EXPECT_EQ(StripeText(State(), 1), "12"); }, CardIn(1)},
        {"a text that cannot fit: nothing sent", Newer, 407,
         Fresh([] { return N_MS_Write(1, tooLong.c_str(), nullptr, nullptr, nullptr, 0); }), {}, 21, {}, CardIn(0)},
        {"JIS-II that cannot fit", Newer, 407,
         Fresh([] { return N_MS_Write(8, nullptr, nullptr, nullptr, reinterpret_cast<const unsigned char*>(tooLong.data()), 128); }),
         {}, 21, {}, CardIn(0)},
        {"read with JIS-II", Newer, 407, Fresh([] { return N_MS_Read(0x0A, out[0], out[1], out[2], jis, &jisLength); }),
         {"!GTM", "&MRT 0A"}, 0,
         [] {
             // Mask 0Ah asks for track 2 and JIS-II, so track 1 comes back empty.
             EXPECT_EQ(std::string(out[1]), kTrack2);
             EXPECT_EQ(std::string(out[0]), "");
             EXPECT_EQ(jisLength, 2);
             // JIS-II keeps its 7Dh byte, and the length is 2.
             EXPECT_EQ(std::memcmp(jis, "\xB1\x7D", 2), 0);
         },
         [](PrinterState& s) {
             WrittenCard(0)(s);
             // Puts two JIS-II bytes, one of them 7Dh, next to the three written tracks.
             s.stripe.card[3] = {WireBytes{0xB1, 0x7D}, true, false};
         }},
        {"read in the older form", Older, 215, Fresh([] { return N_MS_Read(4, out[0], out[1], out[2], nullptr, nullptr); }),
         {"PDE 2", "&L*"}, 0, [] { EXPECT_EQ(std::string(out[2]), kTrack3); }, WrittenCard(0)},
    };
    RunTable(cases);
}

TEST_F(StripeTest, BinaryTracks) {
    static int lengths[3];
    static char hex[3][ORVPW_BINARY_TRACK_HEX_SIZE];
    static const std::string longHex(500, 'A');
    // Binary areas use the high nibble: track 1 is 10h, track 2 20h and track 3 40h, so code 3
    // writes with &MWT 30, code 5 reads with &MRT 50, and older printers send 40h as decimal 64.
    // Lengths count hex digits, and lower-case digits go out upper-case. An odd count sends the
    // area with no data, while a bad digit or 500 digits fails with 21 before any frame. When the
    // first load fails with 24 from status word 8018h, the track 3 load is never sent.
    const std::vector<Case> cases = {
        {"write raw bytes", Newer, 407, Fresh([] { return WriteBinaryToMS(3, 4, "0A1b", 6, "FF0011", 0, nullptr); }),
         {"!GTM", "&MST 10 0A 1B", "&MST 20 FF 00 11", "&MWT 30"}, 0,
         [this] { EXPECT_EQ(State().stripe.card[1].data, (WireBytes{0xFF, 0x00, 0x11})); }, CardIn(0)},
        {"an odd digit count sends no data", Newer, 407, Fresh([] { return WriteBinaryToMS(1, 3, "0A1", 0, nullptr, 0, nullptr); }),
         {"!GTM", "&MST 10", "&MWT 10"}, 0, {}, CardIn(0)},
        {"a bad digit: nothing sent", Newer, 407, Fresh([] { return WriteBinaryToMS(3, 2, "0A", 2, "G1", 0, nullptr); }), {}, 21},
        {"too many digits: nothing sent", Newer, 407,
         Fresh([] { return WriteBinaryToMS(1, 500, longHex.c_str(), 0, nullptr, 0, nullptr); }), {}, 21},
        {"the first error stands", Newer, 407, Fresh([] { return WriteBinaryToMS(5, 2, "0A", 0, nullptr, 2, "0B"); }),
         {"!GTM", "&MST 10 0A"}, 24, {}, CardIn(0),
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("MST").StatusWord(0x8018)); }},
        {"read raw bytes as hex", Newer, 407,
         Fresh([] {
             // Fills the hex buffers with Z, so EXPECT_STREQ proves each one is terminated.
             std::memset(hex, 'Z', sizeof hex);
             return ReadBinaryFromMS(5, &lengths[0], hex[0], &lengths[1], hex[1], &lengths[2], hex[2]);
         }),
         {"!GTM", "&MRT 50"}, 0,
         [] {
             // 2 bytes give 4 hex digits and 3 bytes give 6; track 2, outside mask 5, gets 0.
             EXPECT_EQ(lengths[0], 4);
             EXPECT_STREQ(hex[0], "0A1B");
             EXPECT_EQ(lengths[1], 0);
             EXPECT_EQ(lengths[2], 6);
             EXPECT_STREQ(hex[2], "FF0011");
         },
         [](PrinterState& s) {
             CardIn(0)(s);
             s.stripe.card[0] = {WireBytes{0x0A, 0x1B}, true, true};
             s.stripe.card[2] = {WireBytes{0xFF, 0x00, 0x11}, true, true};
         }},
        {"raw bytes under triple DES", Older, 215, Fresh([] { return WriteBinaryToMS(4, 0, nullptr, 0, nullptr, 2, "7e"); }),
         {"PDE 2", "PDE 3", OlderWith("&B 64 ", Enciphered(WireBytes{0x7E})), "&E 64"}, 0,
         [this] { EXPECT_EQ(State().stripe.card[2].data, WireBytes{0x7E}); }, CardIn(1)},
    };
    RunTable(cases);
}

TEST_F(StripeTest, JitterRead) {
    // 64 spare bytes past ORVPW_JITTER_DATA_SIZE let the cut row see that nothing is written
    // beyond it.
    static unsigned char data[ORVPW_JITTER_DATA_SIZE + 64];
    static int length = 0;
    // The second argument is the track: 1 is sent as &MRJ 01 and 3 as &MRJ 04, and the older
    // printer sends # 2. Tracks outside 0 to 4 and a null buffer fail with 21 before any frame.
    const std::vector<Case> cases = {
        {"after a read", Newer, 407, [] { return N_MS_JitterRead(0, 3, data, &length); }, {"&MRJ 04"}, 0,
         [] {
             // A default stripe gives 1024 bytes of jitter data with a nonzero first byte.
             EXPECT_EQ(length, 1024);
             EXPECT_NE(data[0], 0);
         },
         CardIn(0)},
        {"after a write", Older, 215, [] { return N_MS_JitterRead(1, 2, data, &length); }, {"# 2"}, 0,
         [] { EXPECT_EQ(length, 1024); }, CardIn(0)},
        {"a block beyond the documented size is cut to it", Newer, 407,
         [] {
             // Filled with EEh, so the byte just past ORVPW_JITTER_DATA_SIZE can be checked as
             // untouched.
             std::memset(data, 0xEE, sizeof data);
             return N_MS_JitterRead(0, 1, data, &length);
         },
         {"&MRJ 01"}, 0,
         [] {
             EXPECT_EQ(length, ORVPW_JITTER_DATA_SIZE);
             EXPECT_EQ(data[ORVPW_JITTER_DATA_SIZE], 0xEE);
         },
         [](PrinterState& s) {
             CardIn(0)(s);
             // A block 16 bytes short of 8300, which the read cuts to ORVPW_JITTER_DATA_SIZE.
             s.stripe.jitter_bytes = 8300 - 16;
         }},
        {"four zero bytes: no data", Newer, 407, [] { return N_MS_JitterRead(0, 1, data, &length); }, {"&MRJ 01"}, 69,
         [] { EXPECT_EQ(length, 0); },
         [](PrinterState& s) {
             CardIn(0)(s);
             // Makes the jitter answer four zero bytes, read as no data: 69 with length 0.
             s.stripe.jitter_zero = true;
         }},
        {"no block", Newer, 407, [] { return N_MS_JitterRead(0, 1, data, &length); }, {"&MRJ 01"}, 69, {}, CardIn(0),
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("MRJ").Data({})); }},
        {"track outside 0-4", Newer, 407, [] { return N_MS_JitterRead(0, 5, data, &length); }, {}, 21},
        {"no output buffer", Newer, 407, [] { return N_MS_JitterRead(0, 1, nullptr, &length); }, {}, 21},
    };
    RunTable(cases);
}

TEST_F(StripeTest, WideTexts) {
    Connect(Newer, 407, CardIn(0));
    const char16_t track1[] = u"WIDE TRACK";
    const char16_t track2[] = u"1234=5678";
    // The UTF-16 texts are converted before the track rules apply, so plain ASCII is written
    // unchanged.
    ASSERT_EQ(MS_WriteExW(4, track1, track2, nullptr, 2), 0) << Log();
    EXPECT_EQ(StripeText(State(), 0), "WIDE TRACK");
    EXPECT_EQ(StripeText(State(), 1), "1234=5678");
    // A character outside the track's set arrives as its UTF-8 bytes and is refused.
    const char16_t accented[] = u"CAF\u00C9";
    // É becomes two UTF-8 bytes outside the track 1 set, giving 61.
    EXPECT_EQ(MS_WriteExW(1, accented, nullptr, nullptr, 2), -1);
    EXPECT_EQ(Status(), 61);
    const char16_t loneSurrogate[] = {u'1', 0xD800, u'2', 0};
    // A lone surrogate in track 2 is refused with 62, the track 2 character status.
    EXPECT_EQ(MS_WriteExW(2, nullptr, loneSurrogate, nullptr, 2), -1);
    EXPECT_EQ(Status(), 62);
    std::u16string tooLong(200, u'5');
    // 200 characters pass track 2's 37-character limit, giving 65.
    EXPECT_EQ(MS_WriteExW(2, nullptr, tooLong.c_str(), nullptr, 2), -1);
    EXPECT_EQ(Status(), 65);
}

}  // namespace
}  // namespace orvpw::test::control
