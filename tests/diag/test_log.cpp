/*
 * Tests the diagnostic log through its C-style entry points. Each test sets one KD_LogState: the
 * level, file naming, folder and file name, dump limits, raw dump switches and scrambling. The
 * fixture saves the process-wide state first and puts it back afterwards. KD_LogSetClock swaps in
 * a fixed clock, so timestamps in files and file names can be compared exactly; a null clock
 * brings the real one back. The tests cover line and dump layout, file naming, rollover and
 * permissions, scrambled records, the path-setting calls and their checks, deletion of old months,
 * raw and secret dumps, and writers running side by side.
 */
#include "diag/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "diag/log_record.h"

namespace fs = std::filesystem;

namespace {

// Read by FakeNow, which the fixture installs as the log's clock. The fields are year, month, day,
// hour, minute, second and millisecond, as the expected "[2026-04-15]-[10:20:30.456]" prefixes
// show.
orvpw::platform::LocalTime g_fakeNow;
orvpw::platform::LocalTime FakeNow() { return g_fakeNow; }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Splits on CRLF, the log's line end. Text after the last CRLF becomes a final line, and a
// trailing CRLF adds no empty line, so an empty file gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Keeps only the nine rwx bits, so set-id or sticky bits cannot spoil the comparison.
fs::perms OwnerOnlyBits(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A random number in the folder name keeps repeated or parallel runs apart. The folder is
        // removed first in case an old run left one behind.
        folder_ = fs::temp_directory_path() / (std::string("orvpw_log_") + info->name() + "_" +
                                               std::to_string(std::random_device{}()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        saved_ = KD_GetLogState();
        // Starts each test from a default-constructed state, so no setting leaks in from the
        // process or from an earlier test.
        KD_SetLogState(KD_LogState{});
        g_fakeNow = {2026, 4, 15, 10, 20, 30, 456};
        KD_LogSetClock(&FakeNow);
    }
    void TearDown() override {
        // The saved state is put back and the real clock restored before the folder is deleted, so
        // nothing writes into the folder after it is gone.
        KD_SetLogState(saved_);
        KD_LogSetClock(nullptr);
        fs::remove_all(folder_);
    }

    // Plain single-file log in the test folder.
    void UseSingleFile(int level, int commandLimit = 16, int answerLimit = 16) {
        KD_LogState state;
        state.level = level;
        state.naming = LOG_NAMING_SINGLE;
        state.logPath = folder_.string();
        state.logFile = "t.log";
        state.commandDumpLimit = commandLimit;
        state.answerDumpLimit = answerLimit;
        KD_SetLogState(state);
    }
    std::string LogText() const { return ReadFile(folder_ / "t.log"); }
    std::vector<std::string> LogLines() const { return SplitLines(LogText()); }

    fs::path folder_;
    KD_LogState saved_;
};

// At level 0, every entry point (plain lines, dumps, secret dumps and raw dumps) writes nothing
// and creates no file.
TEST_F(LogTest, LevelZeroCreatesNoFile) {
    UseSingleFile(0);
    const unsigned char bytes[4] = {1, 2, 3, 4};
    KD_Log1("one");
    KD_Log1i("two");
    KD_Log2("three");
    KD_Log3("four");
    KD_LogDump(bytes, 4, DUMP_DLL_FW, "caption");
    KD_LogDumpSecret(4, DUMP_DLL_FW, "caption");
    KD_LogRawTx(bytes, 4);
    KD_LogRawRx(bytes, 4);
    EXPECT_TRUE(fs::is_empty(folder_));
    EXPECT_FALSE(KD_LogEnabled(1));
}

// At level 2, KD_Log1i and KD_Log2 indent with three extra blanks, KD_Log3 is dropped, and an
// empty message writes no line at all.
TEST_F(LogTest, LinesCarryTimeStampAndClassSeparatorUpToTheLevel) {
    UseSingleFile(2);
    KD_Log1("class %d", 1);
    KD_Log1i("indented");
    KD_Log2("class two");
    KD_Log3("class three");
    KD_Log1("%s", "");  // empty message: nothing
    EXPECT_EQ(LogText(),
              "[2026-04-15]-[10:20:30.456] : class 1\r\n"
              "[2026-04-15]-[10:20:30.456] :    indented\r\n"
              "[2026-04-15]-[10:20:30.456] :    class two\r\n");

    KD_LogSetClock(nullptr);  // the real clock
    // Only the level is raised; the file, folder and naming stay as UseSingleFile set them, so the
    // new line lands in the same t.log.
    KD_SetLogState([&] {
        KD_LogState s = KD_GetLogState();
        s.level = 3;
        return s;
    }());
    KD_Log3("now");
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex(R"(\[\d{4}-\d{2}-\d{2}\]-\[\d{2}:\d{2}:\d{2}\.\d{3}\] :    now)")))
        << lines[3];
}

TEST_F(LogTest, OverLongMessagesAreCutToTheFormattingBuffer) {
    UseSingleFile(1);
    // A 10000-character message keeps only its first kLogMessageMax characters, on a single line.
    KD_Log1("%s", std::string(10000, 'x').c_str());
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "[2026-04-15]-[10:20:30.456] : ";
    EXPECT_EQ(lines[0], prefix + std::string(kLogMessageMax, 'x'));
}

TEST_F(LogTest, EachDumpTypeHasItsTag) {
    struct Case {
        int type;
        const char* tag;
    };
    const Case cases[] = {
        {0, "        "}, {1, "DLL->FW "}, {2, "FW->DLL "}, {3, "AP->DLL "},
        {4, "DLL->AP "}, {5, "RESPONS "}, {6, "IC CMD  "}, {7, "RF CMD  "},
        {8, "PRINT   "}, {9, "RAWDATA "}, {42, "        "}, {-1, "        "},
    };
    // 176 bytes make 11 rows of 16, and the 1024-byte limits do not cut them. With no caption
    // given, the file holds only the 11 rows.
    std::vector<unsigned char> bytes(176);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>('0' + i % 10);
    for (const Case& c : cases) {
        UseSingleFile(1, 1024, 1024);
        // The file is removed before each case so the lines counted are that case's own.
        fs::remove(folder_ / "t.log");
        KD_LogDump(bytes.data(), static_cast<int>(bytes.size()), c.type);
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 11u) << "type " << c.type;
        // A dump row starts with "[hh:mm:ss] " (11 characters), the 8-character tag and the
        // 11-character offset field, 30 characters in all. Unknown types such as 42 and -1 get the
        // blank tag.
        EXPECT_EQ(lines[0].substr(0, 30), std::string("[10:20:30] ") + c.tag + "00000000h: ")
            << "type " << c.type;
        // The offset is lower-case hex only without a tag.
        const bool plain = std::string(c.tag) == "        ";
        // Row 10 starts at offset 10 * 16 = 160, which is a0 in hex.
        EXPECT_EQ(lines[10].substr(11 + 8, 11), plain ? "000000a0h: " : "000000A0h: ")
            << "type " << c.type;
    }
}

TEST_F(LogTest, DumpsStopAtTheLimitAndPadTheLastRow) {
    std::vector<unsigned char> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0x41 + i);

    UseSingleFile(1, 16, 16);
    // The caption reports all 40 bytes, but the command limit of 16 lets only one row through. The
    // 5-byte answer row is padded with 11 empty three-character cells so its text column lines up.
    KD_LogDump(bytes.data(), 40, DUMP_DLL_FW, "cmd");
    KD_LogDump(bytes.data(), 5, DUMP_FW_DLL);
    EXPECT_EQ(LogText(),
              "[2026-04-15]-[10:20:30.456] : DUMP cmd = 40 bytes\r\n"
              "[10:20:30] DLL->FW 00000000h: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 "
              "; ABCDEFGHIJKLMNOP\r\n"
              "[10:20:30] FW->DLL 00000000h: 41 42 43 44 45 " +
                  std::string(11 * 3, ' ') + "; ABCDE\r\n");
}

TEST_F(LogTest, EachTypeUsesItsOwnLimitAndNothingIsWrittenBelowOne) {
    const unsigned char bytes[32] = {};
    // DUMP_PLAIN and DUMP_AP_DLL fall under the command limit together with DUMP_DLL_FW, so a
    // command limit of 0 writes not even a caption or a file.
    UseSingleFile(1, 0, 32);  // command limit 0, answer limit 32
    for (int type : {DUMP_PLAIN, DUMP_DLL_FW, DUMP_AP_DLL}) KD_LogDump(bytes, 32, type, "none");
    EXPECT_FALSE(fs::exists(folder_ / "t.log"));
    KD_LogDump(bytes, 32, DUMP_FW_DLL, "answer");
    // 32 answer bytes under a limit of 32 give the caption and two rows of 16.
    EXPECT_EQ(LogLines().size(), 3u);  // caption + 2 rows

    // UseSingleFile keeps the file, so the count stays at 3 only if the response dump under an
    // answer limit of 0, the zero-length dump and the null-data dump all write nothing.
    UseSingleFile(1, 32, 0);
    KD_LogDump(bytes, 32, DUMP_RESPONSE);
    KD_LogDump(bytes, 0, DUMP_DLL_FW);
    KD_LogDump(nullptr, 32, DUMP_DLL_FW);
    EXPECT_EQ(LogLines().size(), 3u);

    fs::remove(folder_ / "t.log");
    std::vector<unsigned char> big(5000);
    UseSingleFile(1, 100000, 100000);
    KD_LogDump(big.data(), static_cast<int>(big.size()), DUMP_PRINT);
    // Even with huge limits, a dump stops at kLogDumpMaxBytes, shown as rows of 16 with no caption
    // line.
    EXPECT_EQ(LogLines().size(), static_cast<size_t>(kLogDumpMaxBytes / 16));
}

TEST_F(LogTest, TextColumnClearsTheTopBitAndBlanksControlCharacters) {
    // In the text column the top bit is cleared, and anything below a blank then shows as a blank.
    // 0xC1 becomes 'A', 0xA0 becomes a blank, and 0x9F becomes 0x1F and so a blank, which gives "A
    // A~    ".
    const unsigned char bytes[] = {0xC1, 0x0A, 0x41, 0x7E, 0x1F, 0x20, 0xA0, 0x9F};
    UseSingleFile(1);
    KD_LogDump(bytes, sizeof bytes, DUMP_PLAIN);
    EXPECT_EQ(LogLines().at(0), "[10:20:30]         00000000h: C1 0A 41 7E 1F 20 A0 9F " +
                                    std::string(8 * 3, ' ') + "; A A~    ");
}

TEST_F(LogTest, NamingModesPlaceTheFileByDate) {
    struct Case {
        int naming;
        const char* file;
        const char* expected;  // relative to the test folder
    };
    const Case cases[] = {
        {LOG_NAMING_MONTHLY, "ORVPW", "logs/202604/ORVPW_05.log"},
        {LOG_NAMING_SINGLE, "app.log", "logs/app.log"},
        {LOG_NAMING_DAILY, "prn", "logs/prn_20260405.log"},
    };
    // On 5 April 2026, monthly naming puts the file in a YYYYMM folder as name_DD.log, daily
    // naming uses name_YYYYMMDD.log, and single naming keeps the name as given. The missing logs
    // folder is created on the first write.
    g_fakeNow = {2026, 4, 5, 1, 2, 3, 4};
    for (const Case& c : cases) {
        KD_LogState state;
        state.level = 1;
        state.naming = c.naming;
        state.logPath = (folder_ / "logs").string();
        state.logFile = c.file;
        KD_SetLogState(state);
        EXPECT_EQ(KD_LogFilePath(), (folder_ / c.expected).string());
        KD_Log1("x");
        EXPECT_TRUE(fs::is_regular_file(folder_ / c.expected)) << c.expected;
    }
}

// Every folder the log creates is owner-only (rwx), and the log file and the raw transmit dump are
// owner read and write only.
TEST_F(LogTest, LogFilesAreOwnerOnlyInOwnerOnlyFolders) {
    KD_LogState state;
    state.level = 1;
    state.naming = LOG_NAMING_MONTHLY;
    state.logPath = (folder_ / "a" / "b").string();
    state.logFile = "ORVPW";
    state.rawTx = 1;
    state.txDumpFile = (folder_ / "tx.dmp").string();
    KD_SetLogState(state);
    KD_Log1("x");
    const unsigned char byte = 1;
    KD_LogRawTx(&byte, 1);
    EXPECT_EQ(OwnerOnlyBits(folder_ / "a/b/202604/ORVPW_15.log"),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(OwnerOnlyBits(folder_ / "tx.dmp"), fs::perms::owner_read | fs::perms::owner_write);
    for (const char* sub : {"a", "a/b", "a/b/202604"})
        EXPECT_EQ(OwnerOnlyBits(folder_ / sub), fs::perms::owner_all) << sub;
}

TEST_F(LogTest, ReadOnlyLogIsMadeWritable) {
    UseSingleFile(1);
    KD_Log1("first");
    // A log made read-only is made writable again on the next write, so the second line still
    // arrives.
    fs::permissions(folder_ / "t.log", fs::perms::owner_read);
    KD_Log1("second");
    EXPECT_EQ(LogLines().size(), 2u);
}

TEST_F(LogTest, FullLogRollsOverToTheFirstFreeNumber) {
    KD_LogState state;
    state.level = 1;
    state.naming = LOG_NAMING_SINGLE;
    state.logPath = folder_.string();
    state.logFile = "app.log";
    KD_SetLogState(state);
    const fs::path log = folder_ / "app.log";
    // One byte more than kLogRolloverSize is the smallest size that forces a rollover.
    const std::string full(static_cast<size_t>(kLogRolloverSize) + 1, 'z');

    // A file of exactly kLogRolloverSize bytes is not full yet, so the line is appended and no
    // numbered copy appears.
    std::ofstream(log, std::ios::binary) << std::string(static_cast<size_t>(kLogRolloverSize), 'z');
    KD_Log1("at the limit");  // not above it: appended
    EXPECT_FALSE(fs::exists(folder_ / "app.000"));

    std::ofstream(log, std::ios::binary | std::ios::trunc) << full;
    // A full log is renamed to the first free number, app.000, and the new line starts a fresh
    // app.log.
    KD_Log1("after first");
    EXPECT_EQ(fs::file_size(folder_ / "app.000"), full.size());
    EXPECT_EQ(ReadFile(log), "[2026-04-15]-[10:20:30.456] : after first\r\n");

    std::ofstream(log, std::ios::binary | std::ios::trunc) << full;
    // With app.000 taken, the next rollover goes to app.001 and leaves app.000 as it was.
    KD_Log1("after second");
    EXPECT_EQ(fs::file_size(folder_ / "app.001"), full.size());
    EXPECT_EQ(fs::file_size(folder_ / "app.000"), full.size());
    EXPECT_EQ(SplitLines(ReadFile(log)).size(), 1u);
}

TEST_F(LogTest, FullLogWithoutExtensionKeepsGrowing) {
    // The '.' of the folder name must not be taken for the file's extension.
    const fs::path dotted = folder_ / "dir.d";
    fs::create_directories(dotted);
    KD_LogState state;
    state.level = 1;
    state.naming = LOG_NAMING_SINGLE;
    state.logPath = dotted.string();
    state.logFile = "applog";
    KD_SetLogState(state);
    // Without an extension there is nowhere to put the number, so the file just grows. The
    // directory count of 1 shows that no numbered file appeared next to dir.d.
    std::ofstream(dotted / "applog", std::ios::binary)
        << std::string(static_cast<size_t>(kLogRolloverSize) + 1, 'z');
    KD_Log1("line");
    EXPECT_GT(fs::file_size(dotted / "applog"), static_cast<uintmax_t>(kLogRolloverSize) + 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// With scramble on, each line is stored as a record that KD_UnscrambleRecord turns back into the
// line with its CRLF. It returns the bytes used, so records can be walked in turn; a return of 0
// would stop the loop through the ASSERT.
TEST_F(LogTest, ScrambledRecordsRestoreTheLines) {
    UseSingleFile(1);
    KD_LogState state = KD_GetLogState();
    state.scramble = 1;
    KD_SetLogState(state);
    KD_Log1("abc");
    const unsigned char bytes[3] = {0xC1, 0x0A, 0x41};
    KD_LogDump(bytes, 3, DUMP_DLL_FW);

    const std::string raw = LogText();
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < raw.size()) {
        std::string line;
        const size_t used = KD_UnscrambleRecord(raw.data() + pos, raw.size() - pos, line);
        ASSERT_GT(used, 0u);
        lines.push_back(line);
        pos += used;
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[2026-04-15]-[10:20:30.456] : abc\r\n");
    EXPECT_EQ(lines[1], "[10:20:30] DLL->FW 00000000h: C1 0A 41 " + std::string(13 * 3, ' ') +
                            "; A A\r\n");
    // The plain text must not appear anywhere in the raw file.
    EXPECT_EQ(raw.find("abc"), std::string::npos);
}

TEST_F(LogTest, ScrambledRecordLayout) {
    const KD_ScrambleKey key{{1, 2, 3, 4, 5, 6, 7}, 0x55, 0xAA};
    // The header is kScrambleHeaderSize bytes: the 7 key bytes first, then the bytes checked
    // below. The text follows it, with each character XORed with key.k[i % 7] + i.
    const std::string record = KD_ScrambleRecord("abc", key);
    ASSERT_EQ(record.size(), kScrambleHeaderSize + 3);
    auto at = [&](size_t i) { return static_cast<uint8_t>(record[i]); };
    EXPECT_EQ(at(0), 1);
    EXPECT_EQ(at(6), 7);
    EXPECT_EQ(at(7), (7 + 5) ^ 0);     // L3
    // Only this byte takes the record length: (6 + 4) ^ 3 = 9, where 3 is the length of "abc". The
    // other length bytes are XORed with 0.
    EXPECT_EQ(at(8), (6 + 4) ^ 3);     // L0
    EXPECT_EQ(at(9), (5 + 3) ^ 0);     // L2
    EXPECT_EQ(at(10), (4 + 2) ^ 0x55); // r1
    EXPECT_EQ(at(11), (3 + 1) ^ 0);    // L1
    EXPECT_EQ(at(12), (6 + 2) ^ 0xAA); // r2
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(at(13 + i) ^ static_cast<uint8_t>(key.k[i % 7] + i), static_cast<uint8_t>("abc"[i]));

    std::string line;
    // A buffer one byte short of the record gives 0 and uses nothing.
    EXPECT_EQ(KD_UnscrambleRecord(record.data(), record.size() - 1, line), 0u);  // cut short

    // Successive keys differ: later records are seeded from a rising counter.
    const KD_ScrambleKey first = KD_NextScrambleKey();
    const KD_ScrambleKey second = KD_NextScrambleKey();
    EXPECT_NE(std::string(first.k, first.k + 7), std::string(second.k, second.k + 7));
}

TEST_F(LogTest, SetLogPathFileCreatesTheFolderAndStartsWithTheVersionLine) {
    const fs::path target = folder_ / "logs" / "app.log";
    // The folder in the path is created. The new file starts with one version line written at the
    // indented level, and the call returns 0.
    EXPECT_EQ(KD_SetLogPathFile(target.string().c_str()), 0);
    EXPECT_TRUE(fs::is_directory(folder_ / "logs"));
    const std::vector<std::string> lines = SplitLines(ReadFile(target));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(\[2026-04-15\]-\[10:20:30\.456\] :    DLL VERSION \d+\.\d+\.\d+\.\d+ \d+-\d+-\d+ \[.+\])")))
        << lines[0];

    // The call also sets level 1, single naming, 16-byte dump limits and two months to keep. The
    // path is split into folder and file name.
    const KD_LogState state = KD_GetLogState();
    EXPECT_EQ(state.level, 1);
    EXPECT_EQ(state.naming, LOG_NAMING_SINGLE);
    EXPECT_EQ(state.commandDumpLimit, 16);
    EXPECT_EQ(state.answerDumpLimit, 16);
    EXPECT_EQ(state.keepMonths, 2);
    EXPECT_EQ(state.logPath, (folder_ / "logs").string());
    EXPECT_EQ(state.logFile, "app.log");
}

TEST_F(LogTest, SetLogPathFileWhileOnWritesTheBannerToTheOldLog) {
    UseSingleFile(1);
    const fs::path target = folder_ / "new.log";
    // With logging already on, the change is reported in the old log: a separator line, the start
    // and end lines of the call, and the new folder and file name. The new log gets only its
    // version line.
    ASSERT_EQ(KD_SetLogPathFile(target.string().c_str()), 0);
    const std::vector<std::string> old = SplitLines(LogText());
    ASSERT_EQ(old.size(), 6u);
    EXPECT_NE(old[0].find(" : *---------*---------*---------*---------*---------*"), std::string::npos);
    EXPECT_NE(old[1].find(" : [S]KD_SetLogPathFile - pLogFile = [" + folder_.string() + "][new.log]"),
              std::string::npos);
    EXPECT_NE(old[2].find(" : [E]KD_SetLogPathFile - LOG : ON"), std::string::npos);
    EXPECT_NE(old[4].find(" :    m_pLogPath = [" + folder_.string() + "]"), std::string::npos);
    EXPECT_NE(old[5].find(" :    m_pLogFile = [new.log]"), std::string::npos);
    EXPECT_EQ(SplitLines(ReadFile(target)).size(), 1u);
}

TEST_F(LogTest, SetLogPathFileAcceptsBackslashesAndRejectsOverlongOrEmptyNames) {
    const std::string windowsStyle = folder_.string() + "\\win\\app.log";
    // Backslashes are taken as folder separators, so the Windows-style path creates folder win.
    EXPECT_EQ(KD_SetLogPathFile(windowsStyle.c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(folder_ / "win" / "app.log"));

    const KD_LogState before = KD_GetLogState();
    // The folder exceeds kLogPathMax, the file name exceeds kLogFileMax, and the third path has no
    // file name at all. Each is refused with 21 and leaves the folder and file name as they were.
    const std::string longFolder = "/" + std::string(kLogPathMax, 'd') + "/a.log";
    const std::string longFile = folder_.string() + "/" + std::string(kLogFileMax + 1, 'f');
    const std::string noFile = folder_.string() + "/";
    for (const std::string& bad : {longFolder, longFile, noFile}) {
        EXPECT_EQ(KD_SetLogPathFile(bad.c_str()), 21) << bad.size();
        EXPECT_EQ(KD_GetLogState().logPath, before.logPath);
        EXPECT_EQ(KD_GetLogState().logFile, before.logFile);
    }
}

TEST_F(LogTest, SetLogPathFileNullSwitchesOff) {
    UseSingleFile(3);
    KD_LogState withScramble = KD_GetLogState();
    withScramble.scramble = 1;
    KD_SetLogState(withScramble);
    // A null path switches logging off and goes back to monthly files named ORVPW under a folder
    // ending in ORVPW/LOG. The scramble flag and dump limits are left alone.
    EXPECT_EQ(KD_SetLogPathFile(nullptr), 0);
    const KD_LogState state = KD_GetLogState();
    EXPECT_EQ(state.level, 0);
    EXPECT_EQ(state.naming, LOG_NAMING_MONTHLY);
    EXPECT_EQ(state.logFile, "ORVPW");
    EXPECT_TRUE(state.logPath.size() >= 9 &&
                state.logPath.compare(state.logPath.size() - 9, 9, "ORVPW/LOG") == 0)
        << state.logPath;
    EXPECT_EQ(state.scramble, 1);  // only the settings change it
    EXPECT_EQ(state.commandDumpLimit, 16);
}

TEST_F(LogTest, SetLogPathFileMonthValidatesTheMonth) {
    UseSingleFile(2);
    const KD_LogState before = KD_GetLogState();
    // Months outside 0 to 12 are refused with 21 and leave the naming and file unchanged. The
    // refusal is written to the current log, which is still on at level 2.
    for (int month : {13, -1, 100}) {
        EXPECT_EQ(KD_SetLogPathFileMonth(folder_.string().c_str(), "prn", month), 21);
        EXPECT_EQ(KD_GetLogState().naming, before.naming);
        EXPECT_EQ(KD_GetLogState().logFile, before.logFile);
    }
    EXPECT_NE(LogText().find("Invalid Month = 13 (0 ~ 12)"), std::string::npos);
    // A missing file name, a file name with a '/' in it, and an over-long folder are refused with
    // 21 too.
    EXPECT_EQ(KD_SetLogPathFileMonth(folder_.string().c_str(), nullptr, 2), 21);
    EXPECT_EQ(KD_SetLogPathFileMonth(folder_.string().c_str(), "a/b", 2), 21);
    EXPECT_EQ(KD_SetLogPathFileMonth(std::string(kLogPathMax + 1, 'p').c_str(), "prn", 2), 21);

    // Null folder, null file and month 0 switch logging off. The OFF line is still written to the
    // log that was in use.
    EXPECT_EQ(KD_SetLogPathFileMonth(nullptr, nullptr, 0), 0);
    EXPECT_EQ(KD_GetLogState().level, 0);
    EXPECT_EQ(KD_GetLogState().naming, LOG_NAMING_MONTHLY);
    EXPECT_NE(LogText().find(":    KD_SetLogPathFileMonth - LOG : OFF"), std::string::npos);
}

TEST_F(LogTest, SetLogPathFileMonthUsesDailyFilesAndDeletesOnlyTheTargetMonth) {
    const fs::path logs = folder_ / "logs";
    fs::create_directories(logs);
    // With the clock at 15 April 2026, month 2 deletes every prn_202602*.* file, whatever its
    // extension or date length. Other months and other name prefixes stay.
    for (const char* name : {"prn_20260201.log", "prn_20260228.000", "prn_20260115.log",
                             "prn_20260301.log", "other_20260201.log", "prn_2026021.log"})
        std::ofstream(logs / name) << "old";

    // On success the log goes to level 2 with daily files, so today's file is prn_20260415.log.
    ASSERT_EQ(KD_SetLogPathFileMonth(logs.string().c_str(), "prn", 2), 0);
    const KD_LogState state = KD_GetLogState();
    EXPECT_EQ(state.level, 2);
    EXPECT_EQ(state.naming, LOG_NAMING_DAILY);
    EXPECT_EQ(state.keepMonths, 2);

    EXPECT_FALSE(fs::exists(logs / "prn_20260201.log"));
    EXPECT_FALSE(fs::exists(logs / "prn_20260228.000"));
    EXPECT_FALSE(fs::exists(logs / "prn_2026021.log"));  // matches the month pattern too
    EXPECT_TRUE(fs::exists(logs / "prn_20260115.log"));
    EXPECT_TRUE(fs::exists(logs / "prn_20260301.log"));
    EXPECT_TRUE(fs::exists(logs / "other_20260201.log"));

    // The deletion is logged in the new daily file, followed by the version line.
    const std::string text = ReadFile(logs / "prn_20260415.log");
    EXPECT_NE(text.find(":    DeleteLogFile - nMonth = 2\r\n"), std::string::npos);
    EXPECT_NE(text.find(":    DeleteLogFile - Path = " + logs.string() + "/prn_202602*.*\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("DeleteLogFile - [FOUND] " + (logs / "prn_20260201.log").string()),
              std::string::npos);
    EXPECT_NE(text.find(" :    DLL VERSION "), std::string::npos);
}

TEST_F(LogTest, DeleteLogFileInMonthlyModeRemovesTheMonthFolderAcrossTheYear) {
    // With keepMonths 2 in January 2026, only the folder two months back, 202511, is removed;
    // older and newer folders stay.
    g_fakeNow = {2026, 1, 10, 0, 0, 0, 0};  // two months back is November of the year before
    const fs::path logs = folder_ / "LOG";
    for (const char* sub : {"202511", "202510", "202512"}) {
        fs::create_directories(logs / sub);
        std::ofstream(logs / sub / "ORVPW_01.log") << "old";
    }
    KD_LogState state;
    state.level = 1;
    state.naming = LOG_NAMING_MONTHLY;
    state.logPath = logs.string();
    state.logFile = "ORVPW";
    state.keepMonths = 2;
    KD_SetLogState(state);
    KD_DeleteLogFile();
    EXPECT_FALSE(fs::exists(logs / "202511"));
    EXPECT_TRUE(fs::exists(logs / "202510" / "ORVPW_01.log"));
    EXPECT_TRUE(fs::exists(logs / "202512" / "ORVPW_01.log"));

    // The second run finds no 202511 folder and logs NOT FOUND into this month's file,
    // 202601/ORVPW_10.log.
    KD_DeleteLogFile();  // the folder is gone now
    const std::string text = ReadFile(logs / "202601" / "ORVPW_10.log");
    EXPECT_NE(text.find("DeleteLogFile - " + (logs / "202511").string() + " NOT FOUND"),
              std::string::npos);
}

TEST_F(LogTest, DeleteLogFileDoesNothingForASingleFile) {
    UseSingleFile(1);
    // In single-file mode there is nothing to delete, and no line or file is written.
    KD_DeleteLogFile();
    EXPECT_FALSE(fs::exists(folder_ / "t.log"));
}

// Raw dumps append the bytes as they are, with no timestamp or row layout, to their own files.
// Only the transmit switch is on, so the receive dump writes nothing and creates no file.
TEST_F(LogTest, RawDumpsAppendWhileTheirSwitchIsOn) {
    KD_LogState state;
    state.rawTx = 1;
    state.rawRx = 0;
    state.txDumpFile = (folder_ / "TX.DMP").string();
    state.rxDumpFile = (folder_ / "RX.DMP").string();
    KD_SetLogState(state);
    EXPECT_TRUE(KD_LogRawTxOn());
    EXPECT_FALSE(KD_LogRawRxOn());
    KD_LogRawTx("ab", 2);
    KD_LogRawTx("cd", 2);
    KD_LogRawRx("xy", 2);
    EXPECT_EQ(ReadFile(folder_ / "TX.DMP"), "abcd");
    EXPECT_FALSE(fs::exists(folder_ / "RX.DMP"));
}

TEST_F(LogTest, SecretsShowOnlyTheirLength) {
    // KD_LogSecret gives only a placeholder with the length.
    EXPECT_EQ(KD_LogSecret("0123456789abcdef", 16), "<secret, 16 bytes>");

    UseSingleFile(1);
    KD_LogState state = KD_GetLogState();
    state.rawTx = 1;
    state.txDumpFile = (folder_ / "TX.DMP").string();
    KD_SetLogState(state);
    const char key[] = "TOPSECRETKEY";
    // KD_LogDumpSecret takes no data: it writes the caption and a placeholder row.
    KD_LogDumpSecret(12, DUMP_DLL_FW, "key");
    {
        // While the scope object lives, normal dumps show only the placeholder and raw transmit
        // dumps write nothing. The scope ends with the block.
        KD_LogSecretScope scope;
        EXPECT_TRUE(KD_LogInSecretScope());
        KD_LogDump(key, 12, DUMP_FW_DLL);
        KD_LogRawTx(key, 12);
    }
    EXPECT_FALSE(KD_LogInSecretScope());
    EXPECT_EQ(LogText(),
              "[2026-04-15]-[10:20:30.456] : DUMP key = 12 bytes\r\n"
              "[10:20:30] DLL->FW 00000000h: <secret, 12 bytes>\r\n"
              "[10:20:30] FW->DLL 00000000h: <secret, 12 bytes>\r\n");
    EXPECT_FALSE(fs::exists(folder_ / "TX.DMP"));
}

TEST_F(LogTest, ConcurrentWritersAndReconfigurationKeepLinesWhole) {
    // Three threads each write 100 lines and 100 dumps while the main thread resets the state 50
    // times, switching rawTx on and off. Each reset copies the single-file state, so only the raw
    // switch changes.
    UseSingleFile(3);
    const KD_LogState single = KD_GetLogState();
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([t] {
            const unsigned char bytes[20] = {};
            for (int i = 0; i < 100; ++i) {
                KD_Log2("thread %d line %d", t, i);
                // 20 bytes under the 16-byte command limit give one row and no caption, so each
                // pass adds exactly two lines.
                KD_LogDump(bytes, 20, DUMP_DLL_FW);
                KD_LogRawTx(bytes, 1);
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        KD_LogState state = single;
        state.rawTx = i % 2;
        state.txDumpFile = (folder_ / "TX.DMP").string();
        KD_SetLogState(state);
    }
    for (std::thread& w : writers) w.join();
    // Each line must be a whole message line or a whole dump row. Torn or mixed writes would break
    // the prefixes or the count of 600.
    for (const std::string& line : LogLines())
        EXPECT_TRUE(line.rfind("[2026-04-15]-[10:20:30.456] :    thread ", 0) == 0 ||
                    line.rfind("[10:20:30] DLL->FW 000000", 0) == 0)
            << line;
    EXPECT_EQ(LogLines().size(), 3u * 100u * 2u);  // a line and a one-row dump each
}

}  // namespace
