/*
 * Checks the heat-table code against fixed expectations: the built-in on-time tables and how one
 * is chosen from on-time data and firmware, and reading a numbered tone-file section over a base
 * table. It also covers parsing of value and digit rows, turning split and pattern values into
 * pulse bytes and words, clamping and sending the on-time ratio, and which table is sent when a
 * printer opens or starts printing. Tables are compared byte for byte against rows spelled out
 * here and assembled by MakeTable or ExpectedFullSection. Tone files are real files in a throwaway
 * folder made by ToneFile. Every printer command goes through FakeExchange, which copies what was
 * sent and replays scripted statuses and answers in call order.
 */
#include "print/heat_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace orvpw::print::heat;

namespace {

// ---- Expected tables, written out row by row ----------------------------------------------------

using Row = std::vector<uint8_t>;

// Concatenates times copies of part, and zero or fewer times gives an empty row; e.g. Repeat({50,
// 67}, 16) yields 32 bytes alternating 50, 67.
Row Repeat(const Row& part, int times) {
    Row row;
    for (int i = 0; i < times; ++i) row.insert(row.end(), part.begin(), part.end());
    return row;
}

// Builds a table in the layout the tests expect: three colour panels, each a 32-byte on-time row
// followed by its 32-byte pattern row (bytes 0..191), then the black on-time and pattern rows
// (192..255), then the 11-byte overlay row and the 11-byte mono row, 278 bytes in all when every
// row has its usual length.
OnTimeTable MakeTable(const Row& colourOnTime, const Row& blackOnTime, const Row& colourPattern,
                      const Row& blackPattern, const Row& overlay, const Row& mono) {
    Row bytes;
    for (int panel = 0; panel < 3; ++panel) {
        bytes.insert(bytes.end(), colourOnTime.begin(), colourOnTime.end());
        bytes.insert(bytes.end(), colourPattern.begin(), colourPattern.end());
    }
    bytes.insert(bytes.end(), blackOnTime.begin(), blackOnTime.end());
    bytes.insert(bytes.end(), blackPattern.begin(), blackPattern.end());
    bytes.insert(bytes.end(), overlay.begin(), overlay.end());
    bytes.insert(bytes.end(), mono.begin(), mono.end());
    OnTimeTable table{};
    // A wrong row length shows up here as a test failure; the min below keeps the copy inside the
    // table either way, leaving any shortfall as zeros.
    EXPECT_EQ(bytes.size(), table.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), table.size()), table.begin());
    return table;
}

// Eight on-time values followed by three split digits; the last three bytes of the overlay and
// mono rows are what the state exposes as OverlaySplit and MonoSplit.
const Row kOverlay = {60, 30, 10, 20, 30, 10, 10, 16, 4, 2, 2};
const Row kColourOnTimeA = {80, 80, 63, 63, 63, 63, 43, 43, 43, 32, 32, 32, 16, 8, 4, 2,
                            2,  4,  8,  16, 32, 32, 32, 42, 42, 42, 64, 64, 64, 64, 80, 80};
const Row kColourPatternA = {8, 8, 7, 7, 7, 7, 6, 6, 6, 5, 5, 4, 3, 2, 1, 0,
                             0, 1, 2, 3, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 8, 8};
const Row kColourOnTimeB = Repeat({18, 36, 36, 48, 48, 72, 72, 80, 80, 3, 5, 9, 36, 48, 72, 72}, 2);
const Row kColourPatternB = Repeat({3, 4, 5, 6, 6, 7, 7, 8, 8, 0, 1, 2, 5, 6, 7, 7}, 2);

// Set A uses kColourOnTimeA and kColourPatternA for all three colour panels; sets B and C share
// their colour rows and differ only in the black on-time row and the mono row.
OnTimeTable ExpectedSetA() {
    return MakeTable(kColourOnTimeA, Repeat({50, 67}, 16), kColourPatternA,
                     Repeat({8, 7, 7, 6, 6, 5, 4, 3, 7, 8, 7, 6, 5, 3, 3, 3}, 2), kOverlay,
                     {40, 40, 40, 40, 80, 80, 80, 80, 4, 2, 2});
}
OnTimeTable ExpectedSetB() {
    return MakeTable(kColourOnTimeB, Repeat({36, 48}, 16), kColourPatternB, kColourPatternB,
                     kOverlay, {80, 40, 80, 40, 80, 40, 80, 40, 4, 2, 2});
}
OnTimeTable ExpectedSetC() {
    return MakeTable(kColourOnTimeB, Repeat({50, 67}, 16), kColourPatternB, kColourPatternB,
                     kOverlay, {40, 40, 40, 40, 80, 80, 80, 80, 4, 2, 2});
}

// ---- A real tone file in a folder of its own ------------------------------------------------------

class ToneFile {
public:
    // Uses ORVPW_HOME when it is set, else the system temp folder, with a randomly numbered
    // subfolder so repeated or parallel runs do not share a file; the tone file inside is always
    // named orvprt.ini.
    ToneFile() {
        const char* home = std::getenv("ORVPW_HOME");
        std::filesystem::path base = home ? home : std::filesystem::temp_directory_path();
        std::random_device random;
        folder_ = base / ("heat_table_" + std::to_string(random()));
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "orvprt.ini").string();
    }
    // Removes the whole folder; the error_code overload keeps a failed cleanup from throwing out
    // of the destructor.
    ~ToneFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    void Write(const std::string& contents) const {
        // Binary mode writes the newlines exactly as given, and trunc lets the same ToneFile be
        // rewritten with new contents.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    const std::string& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::string path_;
};

// A section with every heat-table key, all values distinct from the built-in sets.
const char* kFullSection =
    "[7]\n"
    "Yv1=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n"
    "Yv2=17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32\n"
    "Yb1=0123456789012345\n"
    "Yb2=5432109876543210\n"
    "Mv1=101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116\n"
    "Mv2=117,118,119,120,121,122,123,124,125,126,127,128,129,130,131,132\n"
    "Mb1=1111111111111111\n"
    "Mb2=2222222222222222\n"
    "cv1=201,202,203,204,205,206,207,208,209,210,211,212,213,214,215,216\n"
    "CV2=217,218,219,220,221,222,223,224,225,226,227,228,229,230,231,232\n"
    "Cb1=3333333333333333\n"
    "Cb2=4444444444444444\n"
    "Kv1= 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9\n"
    "Kv2=8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,8\n"
    "Kb1=5555555555555555\n"
    "Kb2=6666666666666666\n"
    "Ov=11,12,13,14,15,16,17,18\n"
    "Ob=321\n"
    "Bv=21,22,23,24,25,26,27,28\n"
    "Bb=123\n";

// Consecutive byte values starting at first; e.g. Range(101, 32) gives 101..132, the Mv1 and Mv2
// values in order.
Row Range(int first, int count) {
    Row row;
    for (int i = 0; i < count; ++i) row.push_back(static_cast<uint8_t>(first + i));
    return row;
}
// One byte per character, its offset from '0'; only digit strings are passed here, so "321" gives
// 3, 2, 1.
Row Digits(const std::string& text) {
    Row row;
    for (char c : text) row.push_back(static_cast<uint8_t>(c - '0'));
    return row;
}
Row Concat(const Row& a, const Row& b) {
    Row row = a;
    row.insert(row.end(), b.begin(), b.end());
    return row;
}

// The exact table kFullSection must produce, whatever the base: each panel's v1 and v2 keys fill
// its 32-slot on-time row, and its b1 and b2 keys fill its pattern row. Ov and Ob fill the overlay
// row, and Bv and Bb the mono row. The mixed-case keys cv1 and CV2 are still expected at bytes
// 128..159, and the spaces in Kv1 still give 9s.
OnTimeTable ExpectedFullSection() {
    Row bytes;
    auto add = [&](const Row& r) { bytes.insert(bytes.end(), r.begin(), r.end()); };
    add(Range(1, 32));
    // Yb1's digits followed by Yb2's, one per Y pattern slot.
    add(Digits("01234567890123455432109876543210"));
    add(Range(101, 32));
    add(Concat(Row(16, 1), Row(16, 2)));
    add(Range(201, 32));
    add(Concat(Row(16, 3), Row(16, 4)));
    add(Concat(Row(16, 9), Row(16, 8)));
    add(Concat(Row(16, 5), Row(16, 6)));
    add({11, 12, 13, 14, 15, 16, 17, 18, 3, 2, 1});
    add({21, 22, 23, 24, 25, 26, 27, 28, 1, 2, 3});
    OnTimeTable table{};
    EXPECT_EQ(bytes.size(), table.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), table.size()), table.begin());
    return table;
}

// ---- A scripted exchange that records what it was given -----------------------------------------

struct SentCommand {
    // The command is stored with its data pointer cleared; data holds the payload bytes copied
    // during the call.
    HeatCommand command;
    Row data;
};

// Stands in for the printer link: each call's index is the number of earlier calls, and that index
// picks the call's scripted status and answer.
struct FakeExchange {
    std::vector<SentCommand> sent;
    std::vector<int> statuses;        // per call, 0 when the script runs out
    std::vector<Row> answers;         // per call, empty when the script runs out

    HeatExchange Callback() {
        // The lambda captures this, so the FakeExchange must outlive every use of the returned
        // callback.
        return [this](const HeatCommand& command, std::vector<uint8_t>& answer) {
            const size_t call = sent.size();
            SentCommand record{command, {}};
            // Copies the payload while the pointer is still valid; a null pointer or a
            // non-positive length records no data.
            if (command.data && command.length > 0)
                record.data.assign(command.data, command.data + command.length);
            record.command.data = nullptr;  // the pointer does not outlive the call
            sent.push_back(record);
            // answer is always overwritten, so a table send that follows a scripted start command
            // sees an empty answer.
            answer = call < answers.size() ? answers[call] : Row{};
            return call < statuses.size() ? statuses[call] : 0;
        };
    }
};

Row TableBytes(const OnTimeTable& table) { return Row(table.begin(), table.end()); }

// The default tone-file path does not exist, so callers that pass none get only built-in tables;
// newCommandSet is on because the KDN_ calls refuse or skip their work without it.
HeatContext NewPrinter(int firmware, const std::string& toneFile = "/nonexistent/orvprt.ini",
                       int toneSet = 0) {
    HeatContext context;
    context.newCommandSet = true;
    context.firmwareVersion = firmware;
    context.toneFilePath = toneFile;
    context.toneSetNumber = toneSet;
    return context;
}

}  // namespace

// ---- Built-in tables --------------------------------------------------------------------------------

TEST(HeatBuiltInTables, EachSetIsByteExact) {
    // Each built-in set must match its spelled-out table byte for byte.
    EXPECT_EQ(BuiltInOnTimeTable(OnTimeDefaultSet::A), ExpectedSetA());
    EXPECT_EQ(BuiltInOnTimeTable(OnTimeDefaultSet::B), ExpectedSetB());
    EXPECT_EQ(BuiltInOnTimeTable(OnTimeDefaultSet::C), ExpectedSetC());
    // Set B's mono row, the row that sets it apart besides K.
    const OnTimeTable b = BuiltInOnTimeTable(OnTimeDefaultSet::B);
    // Bytes from kMonoRowOffset to the end form the 11-byte mono row.
    EXPECT_EQ(Row(b.begin() + kMonoRowOffset, b.end()),
              (Row{80, 40, 80, 40, 80, 40, 80, 40, 4, 2, 2}));
}

TEST(HeatBuiltInTables, SelectionByOntimeDataAndFirmware) {
    struct Case {
        int ontimeData;
        int firmware;
        OnTimeDefaultSet expected;
    };
    // On-time data 1 picks set A at any firmware shown. Otherwise, firmware up to 233 gives B and
    // 234 or above gives C, so data 0 at 234 and data 2 at 407 both give C, while negative data at
    // 120 gives B.
    const Case cases[] = {
        {1, 100, OnTimeDefaultSet::A}, {1, 400, OnTimeDefaultSet::A},
        {0, -1, OnTimeDefaultSet::B},  {0, 233, OnTimeDefaultSet::B},
        {0, 234, OnTimeDefaultSet::C}, {2, 407, OnTimeDefaultSet::C},
        {-3, 120, OnTimeDefaultSet::B},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectDefaultOnTimeSet(c.ontimeData, c.firmware), c.expected)
            << "ontimeData " << c.ontimeData << " firmware " << c.firmware;
}

// ---- Tone-file sections ----------------------------------------------------------------------------

TEST(HeatToneSection, FullSectionGivesByteExactTable) {
    // Sections 6 and 8 around section 7 hold keys that would change the table if read, so an exact
    // match proves only section 7 is used.
    ToneFile file;
    file.Write(std::string("[6]\nKb2=0000000000000000\n") + kFullSection + "[8]\nYv1=0\n");
    // Both the starting table and the base are set B, but the full section overwrites every byte,
    // so the result depends on neither.
    OnTimeTable table = BuiltInOnTimeTable(OnTimeDefaultSet::B);
    // A found section returns kOnTimeTableSize, the number of bytes filled.
    EXPECT_EQ(KD_GetOnTimeTable(file.path(), 7, BuiltInOnTimeTable(OnTimeDefaultSet::B), table),
              kOnTimeTableSize);
    EXPECT_EQ(table, ExpectedFullSection());
}

TEST(HeatToneSection, WithoutKb2TheSectionIsIgnored) {
    // Kb2 marks a section as a heat table; each case keeps the section's other keys but removes,
    // empties or moves the marker.
    std::string withoutMarker = kFullSection;
    // 21 is the length of the removed line: "Kb2=", sixteen digits and the newline.
    withoutMarker.replace(withoutMarker.find("Kb2=6666666666666666\n"), 21, "");
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"no Kb2 key", withoutMarker},
        {"empty Kb2", withoutMarker + "Kb2=\n"},
        {"Kb2 in another section", withoutMarker + "[9]\nKb2=1111111111111111\n"},
        {"no such section", "[70]\nKb2=1111111111111111\n"},
    };
    for (const auto& c : cases) {
        ToneFile file;
        file.Write(c.contents);
        // The output starts as set C while the base is set A, so an unchanged C shows that a
        // rejected section writes nothing to the output, not even the base.
        const OnTimeTable untouched = BuiltInOnTimeTable(OnTimeDefaultSet::C);
        OnTimeTable table = untouched;
        EXPECT_EQ(KD_GetOnTimeTable(file.path(), 7, BuiltInOnTimeTable(OnTimeDefaultSet::A), table), 0)
            << c.name;
        EXPECT_EQ(table, untouched) << c.name;
    }
    OnTimeTable table = ExpectedSetB();
    // A file that cannot be opened is treated the same way: result 0 and the table untouched.
    EXPECT_EQ(KD_GetOnTimeTable("/nonexistent/folder/orvprt.ini", 7, ExpectedSetA(), table), 0);
    EXPECT_EQ(table, ExpectedSetB());
}

TEST(HeatToneSection, MissingKeysKeepTheBaseValues) {
    ToneFile file;
    // Section 202 sets only three Mv1 values, the second half of the K pattern and the first mono
    // split digit; every other byte must come from base set A, even though the output starts as
    // zeros.
    file.Write("[202]\nKb2=9999999999999999\nMv1=1,2,3\nBb=0\n");
    OnTimeTable table{};
    ASSERT_EQ(KD_GetOnTimeTable(file.path(), 202, ExpectedSetA(), table), kOnTimeTableSize);
    OnTimeTable expected = ExpectedSetA();
    // Mv1 starts the M on-time row at byte 64.
    expected[64] = 1;
    expected[65] = 2;
    expected[66] = 3;
    // Kb2 covers the second half of the K pattern row, bytes 240..255.
    std::fill(expected.begin() + 240, expected.begin() + 256, 9);
    // Bb's first digit goes to the first of the three split digits that follow the eight mono
    // on-time values.
    expected[kMonoRowOffset + 8] = 0;
    EXPECT_EQ(table, expected);
    // The same text in memory reads the same table.
    OnTimeTable fromText{};
    // GetOnTimeTableFromText parses the same text without a file and must give the same bytes.
    ASSERT_EQ(GetOnTimeTableFromText("[202]\nKb2=9999999999999999\nMv1=1,2,3\nBb=0\n", 202, ExpectedSetA(), fromText),
              kOnTimeTableSize);
    EXPECT_EQ(fromText, expected);
}

TEST(HeatToneSection, OverlongValuesNeverSpillIntoTheNextRow) {
    // Each value key fills at most its own 16 slots and each split key at most its three digits;
    // extra entries are dropped rather than carried into the next key's bytes.
    ToneFile file;
    file.Write(
        "[3]\n"
        "Yv1=200,200,200,200,200,200,200,200,200,200,200,200,200,200,200,200,201,202,203\n"
        "Yb2=77777777777777777777777\n"
        "Kb2=11111111111111112222\n"
        "Ov=1,2,3,4,5,6,7,8,9,10,11\n"
        "Bb=87654321\n");
    const OnTimeTable base = ExpectedSetC();
    OnTimeTable table{};
    ASSERT_EQ(KD_GetOnTimeTable(file.path(), 3, base, table), kOnTimeTableSize);
    OnTimeTable expected = base;
    // Yv1 has 19 values: the first 16 give 200 and the rest are dropped, so bytes 16..31 keep set
    // C's values.
    std::fill(expected.begin(), expected.begin() + 16, 200);       // Yv2 positions untouched
    // Yb2's 23 digits are cut to 16 sevens at bytes 48..63, and byte 64 onward keeps set C.
    std::fill(expected.begin() + 48, expected.begin() + 64, 7);    // Mv1 untouched
    // Kb2's 20 digits give 16 ones at 240..255, leaving the overlay row from byte 256 as it was.
    std::fill(expected.begin() + 240, expected.begin() + 256, 1);  // overlay row untouched
    // Ov's 11 values fill only the eight overlay on-time slots; the overlay's split digits stay as
    // in set C.
    for (int i = 0; i < 8; ++i) expected[kOverlayRowOffset + i] = static_cast<uint8_t>(i + 1);
    // Bb's eight digits fill only the three mono split digits, giving 8, 7, 6.
    expected[kMonoRowOffset + 8] = 8;
    expected[kMonoRowOffset + 9] = 7;
    expected[kMonoRowOffset + 10] = 6;
    EXPECT_EQ(table, expected);
}

TEST(HeatToneSection, OnTimeValueParsing) {
    struct Case {
        const char* text;
        int count;
        Row expected;  // entries written, in order
    };
    // Each entry is read as a decimal number clamped to 0..255, with surrounding spaces ignored:
    // "300" gives 255, "-5" gives 0, "abc" gives 0 and "12x4" gives 12 from its leading digits.
    // Empty fields are skipped and not counted, and at most count entries are written, so ten
    // values into 8 slots keep 1..8.
    const Case cases[] = {
        {"1,2,3", 16, {1, 2, 3}},
        {" 7 , 8 ,9 ", 16, {7, 8, 9}},
        {"300,-5,abc,12x4,255,256", 16, {255, 0, 0, 12, 255, 255}},
        {"99999999999999999999999,1", 16, {255, 1}},
        {",,4,,5,", 16, {4, 5}},
        {"1,2,3,4,5,6,7,8,9,10", 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"", 16, {}},
        {",,,", 16, {}},
    };
    for (const Case& c : cases) {
        // Four 0xEE guard bytes after the row catch any write past count or past the returned
        // number of entries.
        Row buffer(c.count + 4, 0xEE);  // guard bytes after the row
        // The return value is the number of entries written, checked against the length of the
        // expected row.
        const int written = ParseOnTimeValues(c.text, buffer.data(), c.count);
        ASSERT_EQ(written, static_cast<int>(c.expected.size())) << c.text;
        EXPECT_EQ(Row(buffer.begin(), buffer.begin() + written), c.expected) << c.text;
        for (size_t i = written; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << c.text;
    }
}

TEST(HeatToneSection, DigitEntryParsing) {
    struct Case {
        const char* text;
        int count;
        Row expected;  // the whole row after parsing, 0xEE where nothing was written
    };
    // Each character stands for one slot in order: a digit writes its value, and any other
    // character leaves its slot as it was but still uses it up. Characters beyond count are
    // ignored, and a short string leaves the remaining slots unwritten.
    const Case cases[] = {
        {"0123", 4, {0, 1, 2, 3}},
        {"98765", 3, {9, 8, 7}},
        {"4a-6", 4, {4, 0xEE, 0xEE, 6}},
        {"12", 4, {1, 2, 0xEE, 0xEE}},
        {"", 3, {0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        Row buffer(c.count + 4, 0xEE);
        ParseDigitEntries(c.text, buffer.data(), c.count);
        EXPECT_EQ(Row(buffer.begin(), buffer.begin() + c.count), c.expected) << c.text;
        for (size_t i = c.count; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << c.text;
    }
}

// ---- Pulse coding ------------------------------------------------------------------------------------

TEST(HeatPulseCoding, MonoPulseByteFromSplitValues) {
    struct Case {
        PulseSplit split;
        uint8_t expected;
    };
    // The byte sets as many low bits as e0 + e1 + e2, up to eight: {1, 1, 1} gives 0x07, {3, 0, 1}
    // gives 0x0F, {0, 0, 5} gives 0x1F, and any sum of 8 or more gives 0xFF.
    const Case cases[] = {
        {{4, 2, 2}, 0xFF}, {{0, 0, 0}, 0x00}, {{1, 1, 1}, 0x07}, {{3, 0, 1}, 0x0F},
        {{2, 3, 3}, 0xFF}, {{8, 0, 0}, 0xFF}, {{0, 0, 5}, 0x1F}, {{2, 1, 0}, 0x07},
        // Out-of-range digits from a tone file are bounded, never shifted past the byte.
        {{9, 9, 9}, 0xFF}, {{9, 0, 0}, 0xFF}, {{0, 9, 0}, 0xFF}, {{200, 200, 200}, 0xFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MonoPulseByte(c.split), c.expected)
            << int(c.split.e0) << "," << int(c.split.e1) << "," << int(c.split.e2);
    // With a leading byte of 0xD0, the full split {4, 2, 2} is expected to give 0xDF.
    EXPECT_EQ(MonoPulseByteWithLeading({4, 2, 2}, 0xD0), 0xDF);
    // PulseMask(n) sets the low n bits, giving 0 for zero or negative n and 0xFF from 8 upward.
    EXPECT_EQ(PulseMask(0), 0x00);
    EXPECT_EQ(PulseMask(3), 0x07);
    EXPECT_EQ(PulseMask(8), 0xFF);
    EXPECT_EQ(PulseMask(12), 0xFF);
    EXPECT_EQ(PulseMask(-1), 0x00);
}

TEST(HeatPulseCoding, ColourPulseWordFollowsThePatternRow) {
    const OnTimeTable a = ExpectedSetA();
    // Set A's Y pattern row is kColourPatternA, which runs from 8, 8 at slots 0 and 1 down to 0 at
    // slots 15 and 16 and back up to 8, 8 at slots 30 and 31.
    const uint8_t* pattern = a.data() + PatternRowOffset(HeatPanel::Y);
    // Slot i gives bit i of the word. A slot with pattern value p from 0 to 7 is on when dot has
    // bit 1 << p, a value of 8 is on for any nonzero dot, and 9 or more is never on.
    EXPECT_EQ(ColourPulseWord(pattern, 0x00), 0u);           // 0 stays 0 despite "always on"
    // 0xFF has all of bits 0..7 set, so every slot valued 0..8 turns on.
    EXPECT_EQ(ColourPulseWord(pattern, 0xFF), 0xFFFFFFFFu);
    // Bit 0x01: slots 15 and 16 plus the always-on slots 0, 1, 30, 31.
    EXPECT_EQ(ColourPulseWord(pattern, 0x01), 0xC0018003u);
    // Bit 0x80: slots 2..5 and 26..29, plus the always-on slots.
    EXPECT_EQ(ColourPulseWord(pattern, 0x80), 0xFC00003Fu);

    // A row of 9s with one 200 checks that values above 8 never set a bit, even for dot 0xFF.
    uint8_t never[kSlotsPerRow];
    std::fill(std::begin(never), std::end(never), 9);
    never[31] = 200;
    EXPECT_EQ(ColourPulseWord(never, 0xFF), 0u);

    // mixed scatters every pattern value from 0 to 9, plus 200 and 255, over the slots.
    const uint8_t mixed[kSlotsPerRow] = {8, 0, 1, 2, 3, 4, 5, 6, 7, 9, 200, 7, 7, 0, 8, 3,
                                         3, 2, 255, 1, 0, 6, 5, 4, 8, 8, 9, 1, 2, 6, 4, 0};
    for (const uint8_t* row : {pattern, static_cast<const uint8_t*>(never), mixed}) {
        // For each of the 256 dot values, ColourPulseWords must give the same word as
        // ColourPulseWord, so a table built once from a row can replace the per-dot call.
        const auto words = ColourPulseWords(row);
        for (int dot = 0; dot < 256; ++dot)
            ASSERT_EQ(words[dot], ColourPulseWord(row, static_cast<uint8_t>(dot))) << dot;
    }
}

TEST(HeatPulseCoding, StateExposesTheInstalledRows) {
    HeatTableState state;
    // A freshly made state starts with set B installed.
    EXPECT_EQ(state.installed, ExpectedSetB());
    state.Install(ExpectedFullSection());
    EXPECT_EQ(state.OnTimeRow(HeatPanel::M)[0], 101);
    // Slot 31 of the Y pattern is the last digit of Yb2, which is 0.
    EXPECT_EQ(state.PatternRow(HeatPanel::Y)[31], 0);
    // Slot 16 of the K pattern is the first digit of Kb2, which is 6.
    EXPECT_EQ(state.PatternRow(HeatPanel::K)[16], 6);
    // The overlay split comes from Ob=321 and the mono split from Bb=123, the last three bytes of
    // each row.
    const PulseSplit overlay = state.OverlaySplit();
    const PulseSplit mono = state.MonoSplit();
    EXPECT_EQ((Row{overlay.e0, overlay.e1, overlay.e2}), (Row{3, 2, 1}));
    EXPECT_EQ((Row{mono.e0, mono.e1, mono.e2}), (Row{1, 2, 3}));
    // Colour index 4 reads the overlay split (3 from Ob); indexes 5 and 6 read the mono split (1
    // from Bb).
    EXPECT_EQ(state.SplitForColourIndex(4).e0, 3);
    EXPECT_EQ(state.SplitForColourIndex(5).e0, 1);
    EXPECT_EQ(state.SplitForColourIndex(6).e0, 1);
}

// ---- On-time ratio ------------------------------------------------------------------------------------

TEST(HeatOnTimeRatio, ClampsAndFirmwareGate) {
    // In the shown cases p1 is raised to 10, p2 lowered to 100, p3 raised to 10 and p4 kept within
    // 40..200; e.g. (5, 150, 50, 20) becomes (10, 100, 50, 40).
    EXPECT_EQ(ClampOnTimeRatio(5, 150, 50, 20), (OnTimeRatio{10, 100, 50, 40}));
    EXPECT_EQ(ClampOnTimeRatio(10, 100, -7, 999), (OnTimeRatio{10, 100, 10, 200}));

    HeatContext old;
    old.firmwareVersion = 136;
    FakeExchange below;
    // Below firmware 137 the call returns 20 and sends nothing.
    EXPECT_EQ(KD_SetOntimeRatio(old, 5, 150, 50, 20, below.Callback()), 20);
    EXPECT_TRUE(below.sent.empty());

    old.firmwareVersion = 137;
    FakeExchange at;
    at.statuses = {0};
    // From firmware 137 a single SetOnTimeRatio command carries the clamped values as p1..p4, with
    // a timeout of 3000000 and no payload.
    EXPECT_EQ(KD_SetOntimeRatio(old, 5, 150, 50, 20, at.Callback()), 0);
    ASSERT_EQ(at.sent.size(), 1u);
    const HeatCommand& sent = at.sent[0].command;
    EXPECT_EQ(sent.commandId, KD_Cmd::SetOnTimeRatio);
    EXPECT_EQ((std::vector<int>{sent.p1, sent.p2, sent.p3, sent.p4}), (std::vector<int>{10, 100, 50, 40}));
    EXPECT_EQ(sent.timeoutUs, 3000000);
    EXPECT_EQ(sent.length, 0);

    FakeExchange failing;
    failing.statuses = {4};
    // A nonzero status from the printer is returned unchanged.
    EXPECT_EQ(KD_SetOntimeRatio(old, 50, 50, 50, 100, failing.Callback()), 4);
}

TEST(HeatOnTimeRatio, AutomaticRatioBeforeEachPanel) {
    struct Case {
        int ribbon;
        int panel;
        OnTimeRatio expected;
    };
    // Ribbon 0 shifts panel 0x08 to 38, 32, 30, 100 and panel 0x20 to 30, 35, 35, 100, and ribbons
    // 2 and 1 do the same for the panel each is tested with; every other ribbon and panel shown
    // keeps the standard ratio.
    const OnTimeRatio standard{40, 30, 30, 100};
    const Case cases[] = {
        {0, 0x01, standard}, {0, 0x10, standard}, {0, 0x08, {38, 32, 30, 100}},
        {0, 0x20, {30, 35, 35, 100}}, {2, 0x08, {38, 32, 30, 100}}, {1, 0x20, {30, 35, 35, 100}},
        {4, 0x20, standard}, {6, 0x08, standard}, {8, 0x40, standard}, {11, 0x20, standard},
        {12, 0x20, standard}, {14, 0x08, standard}, {15, 0x20, standard},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoOnTimeRatio(c.ribbon, c.panel), c.expected)
            << "ribbon " << c.ribbon << " panel " << c.panel;

    HeatContext context;
    context.firmwareVersion = 136;
    FakeExchange none;
    // Below firmware 137 nothing is sent and the result is success.
    EXPECT_EQ(KD_SetAutoOnTimeRatio(context, 0, 0x08, none.Callback()), 0);
    context.firmwareVersion = 300;
    context.newCommandSet = true;
    // The new command set skips the automatic ratio even on newer firmware.
    EXPECT_EQ(KD_SetAutoOnTimeRatio(context, 0, 0x08, none.Callback()), 0);
    EXPECT_TRUE(none.sent.empty());

    context.newCommandSet = false;
    context.firmwareVersion = 137;
    FakeExchange sends;
    // Only the older command set at firmware 137 or above sends; with no scripted status the call
    // returns 0.
    EXPECT_EQ(KD_SetAutoOnTimeRatio(context, 0, 0x08, sends.Callback()), 0);
    ASSERT_EQ(sends.sent.size(), 1u);
    EXPECT_EQ(sends.sent[0].command.commandId, KD_Cmd::SetOnTimeRatio);
    EXPECT_EQ((std::vector<int>{sends.sent[0].command.p1, sends.sent[0].command.p2,
                                sends.sent[0].command.p3, sends.sent[0].command.p4}),
              (std::vector<int>{38, 32, 30, 100}));
}

// ---- Sending tables ----------------------------------------------------------------------------------

TEST(HeatSendTable, BuiltInTableAtOpenFollowsFirmware) {
    const struct {
        int firmware;
        int ontimeData;
        OnTimeTable expected;
    } cases[] = {{233, 0, ExpectedSetB()}, {407, 0, ExpectedSetC()}, {407, 1, ExpectedSetA()}};
    for (const auto& c : cases) {
        HeatTableState state;
        state.ontimeData = c.ontimeData;
        FakeExchange exchange;
        // NewPrinter's tone-file path does not exist, so only a built-in set can be sent.
        EXPECT_EQ(KD_SendOnTimeTable(state, NewPrinter(c.firmware), exchange.Callback()), 0);
        ASSERT_EQ(exchange.sent.size(), 1u);
        EXPECT_EQ(exchange.sent[0].command.commandId, KD_Cmd::SetOnTimeTable);
        EXPECT_EQ(exchange.sent[0].command.timeoutUs, 3000000);
        EXPECT_EQ(exchange.sent[0].data, TableBytes(c.expected));
        EXPECT_EQ(state.installed, c.expected);
    }
}

TEST(HeatSendTable, SetOnTimeTableSources) {
    ToneFile file;
    // The file holds only section 7, so asking for section 8 falls back to the built-in table.
    file.Write(kFullSection);

    {  // older command set: refused, nothing sent
        HeatContext context = NewPrinter(300, file.path());
        context.newCommandSet = false;
        HeatTableState state;
        FakeExchange exchange;
        // Without the new command set the call returns 20 and sends nothing.
        EXPECT_EQ(KDN_SetOnTimeTable(state, context, 7, nullptr, 0, exchange.Callback()), 20);
        EXPECT_TRUE(exchange.sent.empty());
    }
    {  // caller's bytes are sent as given and do not replace the installed rows
        HeatTableState state;
        const uint8_t bytes[] = {1, 2, 3, 4, 5};
        FakeExchange exchange;
        // The caller's bytes are sent unchanged at their own length, and the installed table stays
        // the default set B.
        EXPECT_EQ(KDN_SetOnTimeTable(state, NewPrinter(300, file.path()), 7, bytes, 5,
                                     exchange.Callback()),
                  0);
        ASSERT_EQ(exchange.sent.size(), 1u);
        EXPECT_EQ(exchange.sent[0].command.commandId, KD_Cmd::SetOnTimeTable);
        EXPECT_EQ(exchange.sent[0].data, (Row{1, 2, 3, 4, 5}));
        EXPECT_EQ(state.installed, ExpectedSetB());
    }
    {  // a size without data is refused rather than read through a null pointer
        HeatTableState state;
        FakeExchange exchange;
        // A null pointer with a positive size returns 21 before any command is sent.
        EXPECT_EQ(KDN_SetOnTimeTable(state, NewPrinter(300, file.path()), 7, nullptr, 278,
                                     exchange.Callback()),
                  21);
        EXPECT_TRUE(exchange.sent.empty());
    }
    {  // section found: installed and sent
        HeatTableState state;
        FakeExchange exchange;
        // A null pointer with size 0 reads tone set 7 from the file, installs the result and sends
        // it.
        EXPECT_EQ(KDN_SetOnTimeTable(state, NewPrinter(300, file.path()), 7, nullptr, 0,
                                     exchange.Callback()),
                  0);
        ASSERT_EQ(exchange.sent.size(), 1u);
        EXPECT_EQ(exchange.sent[0].data, TableBytes(ExpectedFullSection()));
        EXPECT_EQ(state.installed, ExpectedFullSection());
    }
    {  // section missing: the built-in table of the firmware, failure status passed on
        HeatTableState state;
        state.Install(ExpectedFullSection());
        FakeExchange exchange;
        exchange.statuses = {1003};
        // With size -1 and no section 8, the built-in set for firmware 300 (set C) is installed
        // and sent; the install stands even though the send reports 1003, which is returned.
        EXPECT_EQ(KDN_SetOnTimeTable(state, NewPrinter(300, file.path()), 8, nullptr, -1,
                                     exchange.Callback()),
                  1003);
        ASSERT_EQ(exchange.sent.size(), 1u);
        EXPECT_EQ(exchange.sent[0].data, TableBytes(ExpectedSetC()));
        EXPECT_EQ(state.installed, ExpectedSetC());
    }
}

TEST(HeatStartOfPrinting, OntimeDataDecidesWhichTableIsSent) {
    ToneFile file;
    // Section 7 is the full section and section 202 holds only a zero Kb2, so reading 202 over set
    // A changes just bytes 240..255.
    file.Write(std::string(kFullSection) + "[202]\nKb2=0000000000000000\n");
    OnTimeTable section202 = ExpectedSetA();
    std::fill(section202.begin() + 240, section202.begin() + 256, 0);

    struct Case {
        const char* name;
        int previousOntimeData;
        Row sopAnswer;
        bool withToneFile;
        int expectedOntimeData;
        bool tableSent;
        OnTimeTable expectedTable;
    };
    // The first byte of the start command's answer becomes the new on-time data, and an empty
    // answer counts as 0. A 1 sends section 202 over set A, or plain set A without a tone file,
    // even when the data was already 1. A change from nonzero to 0 sends the tone set's section,
    // or the firmware's built-in set. A 0 that was already 0, or a 2, sends nothing and leaves set
    // B installed.
    const Case cases[] = {
        {"type 1, section 202 in the file", 0, {'1'}, true, 1, true, section202},
        {"type 1, no tone file: set A", 0, {'1', 'x'}, false, 1, true, ExpectedSetA()},
        {"type 1 again: sent again", 1, {'1'}, true, 1, true, section202},
        {"back to 0: the tone set's section", 1, {'0'}, true, 0, true, ExpectedFullSection()},
        {"no data after nonzero: reset, built-in", 2, {}, false, 0, true, ExpectedSetC()},
        {"stays 0: nothing sent", 0, {'0'}, true, 0, false, ExpectedSetB()},
        {"no data and 0: nothing sent", 0, {}, true, 0, false, ExpectedSetB()},
        {"type 2: nothing sent", 0, {'2'}, true, 2, false, ExpectedSetB()},
    };
    for (const Case& c : cases) {
        HeatTableState state;
        state.ontimeData = c.previousOntimeData;
        FakeExchange exchange;
        // Only the start command gets a scripted answer; a table send that follows gets an empty
        // one.
        exchange.answers = {c.sopAnswer};
        int rewrite = -1;
        int pass = -1;
        const HeatContext context =
            NewPrinter(300, c.withToneFile ? file.path() : "/nonexistent/orvprt.ini", 7);
        EXPECT_EQ(KDN_StartOfPrinting(state, context, 0, rewrite, pass, exchange.Callback()), 0)
            << c.name;
        EXPECT_EQ(state.ontimeData, c.expectedOntimeData) << c.name;
        ASSERT_EQ(exchange.sent.size(), c.tableSent ? 2u : 1u) << c.name;
        EXPECT_EQ(exchange.sent[0].command.commandId, KD_Cmd::StartOfPrinting) << c.name;
        // The start command is given a timeout of 13000000, against 3000000 for the table send.
        EXPECT_EQ(exchange.sent[0].command.timeoutUs, 13000000) << c.name;
        if (c.tableSent) {
            EXPECT_EQ(exchange.sent[1].command.commandId, KD_Cmd::SetOnTimeTable) << c.name;
            EXPECT_EQ(exchange.sent[1].data, TableBytes(c.expectedTable)) << c.name;
        }
        EXPECT_EQ(state.installed, c.expectedTable) << c.name;
    }
}

TEST(HeatStartOfPrinting, RewriteOptionPassModeAndFailures) {
    const struct {
        int p1;
        int expectedPass;
    } modes[] = {{0, 1}, {1, 3}, {2, 7}, {3, 7}};
    for (const auto& m : modes) {
        HeatTableState state;
        FakeExchange exchange;
        int rewrite = -1;
        int pass = 7;
        EXPECT_EQ(KDN_StartOfPrinting(state, NewPrinter(300), m.p1, rewrite, pass,
                                      exchange.Callback()),
                  0);
        EXPECT_EQ(rewrite, m.p1);
        EXPECT_EQ(pass, m.expectedPass) << m.p1;
        ASSERT_EQ(exchange.sent.size(), 1u);
        EXPECT_EQ(exchange.sent[0].command.p1, m.p1);
    }
    {  // older command set: success, nothing sent or changed
        HeatTableState state;
        HeatContext context = NewPrinter(300);
        context.newCommandSet = false;
        FakeExchange exchange;
        int rewrite = -1;
        int pass = -1;
        // Without the new command set the call succeeds, sends nothing and leaves rewrite and pass
        // as they were.
        EXPECT_EQ(KDN_StartOfPrinting(state, context, 1, rewrite, pass, exchange.Callback()), 0);
        EXPECT_TRUE(exchange.sent.empty());
        EXPECT_EQ(rewrite, -1);
        EXPECT_EQ(pass, -1);
    }
    {  // start command fails: its status, no table, on-time data kept
        HeatTableState state;
        state.ontimeData = 1;
        FakeExchange exchange;
        exchange.statuses = {4};
        int rewrite = 0;
        int pass = 0;
        // A failing start command returns its status at once, and the earlier on-time data of 1 is
        // kept.
        EXPECT_EQ(KDN_StartOfPrinting(state, NewPrinter(300), 0, rewrite, pass,
                                      exchange.Callback()),
                  4);
        EXPECT_EQ(exchange.sent.size(), 1u);
        EXPECT_EQ(state.ontimeData, 1);
    }
    {  // table send fails: that status is returned
        HeatTableState state;
        FakeExchange exchange;
        // Answer '1' makes a table send follow the start command, and that send's scripted status
        // 5 is what the call returns.
        exchange.answers = {{'1'}};
        exchange.statuses = {0, 5};
        int rewrite = 0;
        int pass = 0;
        EXPECT_EQ(KDN_StartOfPrinting(state, NewPrinter(300), 0, rewrite, pass,
                                      exchange.Callback()),
                  5);
        EXPECT_EQ(exchange.sent.size(), 2u);
    }
}
