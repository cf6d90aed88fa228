/*
 * These tests cover the INI-style profile functions, reading and writing files in a fresh
 * temporary folder for each test. The fixture writes raw bytes with Write and reads exact bytes
 * back with Read, so layout and line endings can be compared. Reads are checked for integer
 * parsing, defaults, case-blind names, trimming, truncation to a caller's buffer size and
 * first-match order. Writes are checked for in-place edits, appends, line endings, file mode and
 * refused names, and the in-memory ProfileText functions follow the same rules.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class ProfileFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  (std::string("orvpw_profile_") + info->name() + "_" + std::to_string(std::random_device{}()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path_ = (folder_ / "test.ini").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Binary mode writes "\r\n" and a missing final break exactly as given.
    void Write(const std::string& contents) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    fs::path folder_;
    std::string path_;
};

// Parsing skips leading blanks and quotes, takes a sign directly before the digits and stops at
// the first non-digit. The result wraps modulo 2^32: 2147483648 gives INT_MIN and 4294967297 =
// 2^32 + 1 gives 1. A present non-number such as "abc" gives 0, not the default -99.
TEST_F(ProfileFileTest, IntegersParseLikeTheClassicProfileApi) {
    struct Case {
        const char* text;
        int expected;
    };
    // "0x" starts hexadecimal, but a leading zero does not start octal: "007" is 7. A sign
    // separated from its digits, as in "- 3", gives 0.
    const Case cases[] = {
        {"42", 42},           {"  42  ", 42},       {"-7", -7},
        {"+5", 5},            {"12abc", 12},        {"abc", 0},
        {"3.9", 3},           {"- 3", 0},           {"--3", 0},
        {"0x1F", 31},         {"0X10", 16},         {"0x", 0},
        {"0xZZ", 0},          {"\"17\"", 17},       {"'8'", 8},
        {"2147483647", INT_MAX}, {"2147483648", INT_MIN}, {"4294967297", 1},
        {"-2147483648", INT_MIN}, {"007", 7},
    };
    for (const Case& c : cases) {
        Write(std::string("[S]\nK=") + c.text + "\n");
        EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "S", "K", -99), c.expected) << "value " << c.text;
    }
}

// Before any write the file is absent. The first "K=1" stands before any section, so it does not
// count as [S]. An empty value gives the integer default but reads as an empty string.
TEST_F(ProfileFileTest, MissingFileSectionKeyOrEmptyValueGiveTheDefault) {
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "S", "K", 3), 3);
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "S", "K", "dflt"), "dflt");
    EXPECT_FALSE(fs::exists(path_));  // reading never creates the file

    Write("K=1\n[S]\nK=\nOther=5\n[T]\nK=9\n");
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "S", "K", 3), 3);     // empty value
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "S", "Nope", 4), 4);  // missing key
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "U", "K", 6), 6);     // missing section
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "S", "K", "dflt"), "");  // present, empty
}

// Names match without case, and only the first '=' splits a line. A line without '=' reads as an
// empty value. A ';' line is a comment, not a key. An unclosed quote is kept as text.
TEST_F(ProfileFileTest, NamesAreCaseInsensitiveAndBlanksAndQuotesAreTrimmed) {
    Write("; comment = 1\r\n"
          "[ Orvpw ]\r\n"
          "  Log  =   2   \r\n"
          "Name = \"  quoted text  \"\r\n"
          "Eq=a=b=c\r\n"
          "Bare\r\n"
          ";Hidden=1\r\n"
          "Half=\"open\r\n");
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "ORVPW", "LOG", 0), 2);
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "orvpw", "log", 0), 2);
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "ORVPW", "name", ""), "  quoted text  ");
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "ORVPW", "Eq", ""), "a=b=c");
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "ORVPW", "Bare", "x"), "");
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "ORVPW", ";Hidden", "x"), "x");
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "ORVPW", "Half", ""), "\"open");
}

// The size acts like a C buffer that keeps one byte for the terminator. Size 5 yields 4
// characters, sizes 1 and 0 yield nothing, and the default is cut the same way: "0123456789" at 4
// gives "012".
TEST_F(ProfileFileTest, StringsAreCutAsACallerBufferWouldHoldThem) {
    Write("[S]\nK=abcdefghij\n");
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "S", "K", "", 5), "abcd");
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "S", "K", "", 1), "");
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "S", "K", "", 0), "");
    EXPECT_EQ(orvpw::platform::ProfileGetString(path_, "S", "Missing", "0123456789", 4), "012");
}

// The first K in [S] wins. A later section named [s] is still searched, which is where L is found.
TEST_F(ProfileFileTest, FirstMatchingEntryWins) {
    Write("[S]\nK=1\nK=2\n[s]\nK=3\nL=4\n");
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "S", "K", 0), 1);
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "S", "L", 0), 4);  // found in the repeated section
}

// Each call reads the file afresh; after removal the default 0 comes back.
TEST_F(ProfileFileTest, EveryReadSeesTheFileAsItIsNow) {
    Write("[S]\nK=1\n");
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "S", "K", 0), 1);
    Write("[S]\nK=2\n");
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "S", "K", 0), 2);
    fs::remove(path_);
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "S", "K", 0), 0);
}

// An existing key's line is rewritten in place as "Alpha=10", without the old blanks. A new key
// goes after the section's last entry and before the blank line. A new section is appended after a
// blank separator.
TEST_F(ProfileFileTest, WritesChangeOnlyTheirKeyAndKeepEverythingElse) {
    Write("; header comment\n"
          "[First]\n"
          "Alpha = 1   \n"
          "; inner comment\n"
          "Beta=2\n"
          "\n"
          "[Second]\n"
          "Gamma=3\n");
    ASSERT_TRUE(orvpw::platform::ProfileWriteString(path_, "first", "ALPHA", "10"));
    ASSERT_TRUE(orvpw::platform::ProfileWriteString(path_, "First", "Delta", "4"));
    ASSERT_TRUE(orvpw::platform::ProfileWriteString(path_, "Third", "Eps", "5"));
    EXPECT_EQ(Read(),
              "; header comment\n"
              "[First]\n"
              "Alpha=10\n"
              "; inner comment\n"
              "Beta=2\n"
              "Delta=4\n"
              "\n"
              "[Second]\n"
              "Gamma=3\n"
              "\n"
              "[Third]\n"
              "Eps=5\n");
    EXPECT_EQ(orvpw::platform::ProfileGetInt(path_, "FIRST", "alpha", 0), 10);
}

// New lines take the file's CRLF style, and the unterminated last line gets a break before C is
// added.
TEST_F(ProfileFileTest, WritesKeepWindowsLineEndingsAndAddToALastLineWithoutBreak) {
    Write("[S]\r\nA=1\r\nB=2");
    ASSERT_TRUE(orvpw::platform::ProfileWriteString(path_, "S", "A", "9"));
    ASSERT_TRUE(orvpw::platform::ProfileWriteString(path_, "S", "C", "3"));
    EXPECT_EQ(Read(), "[S]\r\nA=9\r\nB=2\r\nC=3\r\n");
}

// A created file has no group or other permission bits.
TEST_F(ProfileFileTest, WriteCreatesAMissingFileOwnerOnly) {
    ASSERT_TRUE(orvpw::platform::ProfileWriteString(path_, "S", "K", "v"));
    EXPECT_EQ(Read(), "[S]\nK=v\n");
    const auto perms = fs::status(path_).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// A value is cut at its first line break, so "2\n[Evil]\nX=1" stores "2". Names that are empty or
// hold ']', '=' or a line break are refused, and the file stays unchanged.
TEST_F(ProfileFileTest, WritesRefuseNamesAndValuesThatWouldForgeOtherEntries) {
    Write("[S]\nK=1\n");
    ASSERT_TRUE(orvpw::platform::ProfileWriteString(path_, "S", "K", "2\n[Evil]\nX=1"));
    EXPECT_EQ(Read(), "[S]\nK=2\n");
    EXPECT_FALSE(orvpw::platform::ProfileWriteString(path_, "S]x", "K", "1"));
    EXPECT_FALSE(orvpw::platform::ProfileWriteString(path_, "S", "K=J", "1"));
    EXPECT_FALSE(orvpw::platform::ProfileWriteString(path_, "S", "", "1"));
    EXPECT_FALSE(orvpw::platform::ProfileWriteString(path_, "", "K", "1"));
    EXPECT_FALSE(orvpw::platform::ProfileWriteString(path_, "S", "A\nB", "1"));
    EXPECT_EQ(Read(), "[S]\nK=2\n");
}

// The in-memory entries the file functions are built on: the same reads and edit, and a
// refused name leaves the text as it was.
TEST(ProfileText, ReadsAndWritesWorkOnContentsInMemory) {
    std::string text = "[S]\r\nK = \"0x1F\"\r\n[T]\r\nK=x\r\n";
    // Lower-case names match, the quotes are stripped and "0x1F" parses as 31.
    EXPECT_EQ(orvpw::platform::ProfileTextGetInt(text, "s", "k", 7), 31);
    EXPECT_EQ(orvpw::platform::ProfileTextGetString(text, "T", "K", "d"), "x");
    EXPECT_EQ(orvpw::platform::ProfileTextGetString(text, "U", "K", "d"), "d");
    // The new key lands at the end of [S], just before the [T] header, in the text's CRLF style.
    ASSERT_TRUE(orvpw::platform::ProfileTextWriteString(text, "S", "New", "v"));
    EXPECT_EQ(text, "[S]\r\nK = \"0x1F\"\r\nNew=v\r\n[T]\r\nK=x\r\n");
    EXPECT_FALSE(orvpw::platform::ProfileTextWriteString(text, "S]x", "K", "1"));
    EXPECT_EQ(text, "[S]\r\nK = \"0x1F\"\r\nNew=v\r\n[T]\r\nK=x\r\n");
}

// Writing does not create missing parent folders.
TEST_F(ProfileFileTest, WriteIntoAFolderThatDoesNotExistFails) {
    EXPECT_FALSE(orvpw::platform::ProfileWriteString((folder_ / "no" / "such.ini").string(), "S", "K", "v"));
}

}  // namespace
