// The per-user registry store: its text form, where its files live, atomic replacement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/registry_store.h"
#include "support/test_support.h"

namespace {

// Only lines of the form "name"=dword: followed by exactly eight hex digits are taken; 0000001e
// gives 30. Blanks, CRLF, ';' comments and empty lines are skipped, and malformed lines are
// dropped without error. A repeated name keeps its last value.
TEST(RegistryText, ParseTable) {
    struct Row {
        std::string text;
        orvpw::platform::RegistryValues values;
    };
    const Row rows[] = {
        {"\"A\"=dword:0000001e\n", {{"A", 30}}},
        {"\"A\"=dword:FFFFFFFF\r\n\"B\"=dword:00000001", {{"A", 0xFFFFFFFF}, {"B", 1}}},
        {"  \"A\"=dword:00000002  \n; comment\n\n", {{"A", 2}}},
        {"\"A\"=dword:00000001\n\"A\"=dword:00000002\n", {{"A", 2}}},  // the last one counts
        {"\"A\"=dword:1\n", {}},               // not eight digits
        {"\"A\"=dword:0000000g\n", {}},        // not hexadecimal
        {"\"A\"=dword:000000001\n", {}},       // nine digits
        {"\"\"=dword:00000001\n", {}},         // no name
        {"A=dword:00000001\n", {}},            // no quotes
        {"\"A=dword:00000001\n", {}},          // unclosed quote
        {"\"A\"=string:00000001\n", {}},
        {"", {}},
    };
    for (const Row& row : rows) EXPECT_EQ(orvpw::platform::ParseRegistryText(row.text), row.values) << row.text;
}

// Formatting gives eight zero-padded digits. A name holding a quote does not come back from the
// parse, so only two values round-trip.
TEST(RegistryText, FormatReadsBack) {
    const orvpw::platform::RegistryValues values{{"PrtStatus", 0x1234}, {"PrtProcess", 0}, {"bad\"name", 1}};
    const std::string text = orvpw::platform::FormatRegistryText("Software\\LUMORA", values);
    EXPECT_NE(text.find("\"PrtStatus\"=dword:00001234\n"), std::string::npos);
    EXPECT_EQ(orvpw::platform::ParseRegistryText(text), (orvpw::platform::RegistryValues{{"PrtStatus", 0x1234}, {"PrtProcess", 0}}));
}

// The members, including savedHome_, are built before SetUp changes HOME. XDG_CONFIG_HOME and HOME
// point into temporary folders for each test.
class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
        ::setenv("HOME", home_.Path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
    }
    orvpw::test::TempFolder folder_;
    orvpw::test::TempFolder home_;
    std::unique_ptr<std::string> savedHome_ =
        std::getenv("HOME") ? std::make_unique<std::string>(std::getenv("HOME")) : nullptr;
};

TEST_F(RegistryStoreTest, KeyFilesAndFolders) {
    // Backslash and slash both separate key parts, and each part becomes a folder under
    // <config>/orvpw/registry, with ".reg" added to the last.
    EXPECT_EQ(orvpw::platform::RegistryKeyFile("Software\\LUMORA"), folder_.Path() + "/orvpw/registry/Software/LUMORA.reg");
    EXPECT_EQ(orvpw::platform::RegistryKeyFile("Software/LUMORA"), folder_.Path() + "/orvpw/registry/Software/LUMORA.reg");
    // An empty key, an empty part, a "." or ".." part, or a line break gives an empty path.
    for (const char* bad : {"", "\\", "Software\\", "Software\\\\X", "..\\X", "Software\\..", ".", "A\nB"})
        EXPECT_EQ(orvpw::platform::RegistryKeyFile(bad), "") << bad;
    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // With a relative or unset XDG_CONFIG_HOME, the folder falls back to HOME/.config.
    EXPECT_EQ(orvpw::platform::RegistryStoreFolder(), home_.Path() + "/.config/orvpw/registry");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(orvpw::platform::RegistryStoreFolder(), home_.Path() + "/.config/orvpw/registry");
}

// Reading a key with no file fails. A second write merges with the stored values instead of
// replacing them, so A survives while B changes.
TEST_F(RegistryStoreTest, WritesMergeAndFilesArePrivate) {
    orvpw::platform::RegistryValues values;
    EXPECT_FALSE(orvpw::platform::RegistryReadKey("Software\\LUMORA", &values));
    ASSERT_TRUE(orvpw::platform::RegistryWriteValues("Software\\LUMORA", {{"A", 1}, {"B", 2}}));
    ASSERT_TRUE(orvpw::platform::RegistryWriteValues("Software\\LUMORA", {{"B", 3}}));
    ASSERT_TRUE(orvpw::platform::RegistryReadKey("Software\\LUMORA", &values));
    EXPECT_EQ(values, (orvpw::platform::RegistryValues{{"A", 1}, {"B", 3}}));
    struct stat info {};
    ASSERT_EQ(::stat(orvpw::platform::RegistryKeyFile("Software\\LUMORA").c_str(), &info), 0);
    // Key files get mode 0600 and the folders created for them get mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder_.Path() + "/orvpw/registry/Software").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A key that would climb out of the store is refused.
    EXPECT_FALSE(orvpw::platform::RegistryWriteValues("..\\Escape", {{"A", 1}}));
}

// Writers on several threads each set their own value: every one survives the merges.
TEST_F(RegistryStoreTest, ConcurrentWritersLoseNothing) {
    // 4 threads × 10 distinct names give 40 values, which survive only if each read-merge-replace
    // is not interleaved with another.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
                orvpw::platform::RegistryWriteValues("Software\\LUMORA", {{"W" + std::to_string(t) + "_" + std::to_string(i),
                                                                static_cast<uint32_t>(i)}});
        });
    for (std::thread& writer : writers) writer.join();
    orvpw::platform::RegistryValues values;
    ASSERT_TRUE(orvpw::platform::RegistryReadKey("Software\\LUMORA", &values));
    EXPECT_EQ(values.size(), 40u);
}

}  // namespace
