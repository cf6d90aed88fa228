// The simulated printer's panel display, panel memory, user memory and logos, driven with
// parsed commands: what it keeps, what it refuses, what it draws, what survives a restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/printer_state.h"

namespace orvpw::sim {
namespace {

using Bytes = std::vector<uint8_t>;

Command Parse(CommandForm form, const Bytes& raw) {
    CommandParser parser(form);
    std::vector<Command> commands;
    parser.Feed(raw.data(), raw.size(), commands);
    parser.Flush(commands);
    EXPECT_EQ(commands.size(), 1u);
    return commands.empty() ? Command{} : commands[0];
}

Reply Newer(PrinterState& state, const std::string& code, const Bytes& params) {
    Bytes raw{0x1B};
    raw.insert(raw.end(), code.begin(), code.end());
    const uint32_t length = static_cast<uint32_t>(params.size());
    for (int shift : {24, 16, 8, 0}) raw.push_back(static_cast<uint8_t>(length >> shift));
    raw.insert(raw.end(), params.begin(), params.end());
    raw.push_back(0x0D);
    return ExecuteCommand(state, Parse(CommandForm::newer, raw));
}

Reply Older(PrinterState& state, const std::string& text, const Bytes& data = {}) {
    Bytes raw{0x1B};
    raw.insert(raw.end(), text.begin(), text.end());
    raw.insert(raw.end(), data.begin(), data.end());
    raw.push_back(0x0D);
    return ExecuteCommand(state, Parse(CommandForm::older, raw));
}

Bytes Text16(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(16, ' ');
    return bytes;
}

bool Dark(const Bytes& dots, int x, int y) { return dots[static_cast<size_t>(y * 16 + x / 8)] & (0x80 >> (x % 8)); }

class TempFolder {
public:
    TempFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("orvpw-sim-panel-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

TEST(SimPanel, TextAndBitmapLinesAsDots) {
    PrinterState state;
    Bytes params{1, 0};
    const Bytes text = Text16("H\x88\x61");  // 'H', then a Hangul syllable in Johab
    params.insert(params.end(), text.begin(), text.end());
    ASSERT_EQ(Newer(state, "+LDD", params).status_word, 0);
    Bytes bitmap(256, 0);
    bitmap[0] = 0x80;  // the top left dot
    ASSERT_EQ(Older(state, "+LCD1 3 2 ", bitmap).nak_number, 0);
    ASSERT_EQ(Older(state, "+LCD1 4 1 ", Text16("")).nak_number, 0);  // second style: light on dark

    const Bytes dots = PanelDots(state.display_memory);
    ASSERT_EQ(dots.size(), 1024u);
    // 'H': both columns of the 5 x 7 glyph drawn twice as tall from row 1, and its bar.
    EXPECT_TRUE(Dark(dots, 1, 1) && Dark(dots, 1, 14) && Dark(dots, 5, 1) && Dark(dots, 3, 7));
    EXPECT_FALSE(Dark(dots, 3, 1) || Dark(dots, 0, 0) || Dark(dots, 7, 7));
    // The Hangul pair: a box over cells 1 and 2.
    EXPECT_TRUE(Dark(dots, 9, 1) && Dark(dots, 22, 14) && Dark(dots, 9, 14));
    EXPECT_FALSE(Dark(dots, 15, 7));
    // Line 2 was never written; line 3 is the bitmap; line 4 all dark.
    for (int y = 16; y < 32; ++y)
        for (int x = 0; x < 128; ++x) ASSERT_FALSE(Dark(dots, x, y));
    EXPECT_TRUE(Dark(dots, 0, 32));
    EXPECT_FALSE(Dark(dots, 1, 32));
    EXPECT_TRUE(Dark(dots, 64, 56) && Dark(dots, 127, 63));

    TempFolder folder;
    const std::string png = folder.Path() + "/panel.png";
    std::string error;
    ASSERT_TRUE(WritePanelPng(state.display_memory, png, 3, &error)) << error;
    std::ifstream in(png, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 24u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // IHDR: (128 + 4) x (64 + 4) dots at 3 pixels a dot.
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 24), (Bytes{0, 0, 0x01, 0x8C, 0, 0, 0, 0xCC}));
    EXPECT_FALSE(WritePanelPng(state.display_memory, folder.Path() + "/no/such/folder/p.png", 3, &error));
    EXPECT_FALSE(error.empty());
}

TEST(SimPanel, RefusesWhatDoesNotFit) {
    PrinterState state;
    EXPECT_EQ(Newer(state, "+LDD", {5, 0}).nak_number, 21);               // line 5
    EXPECT_EQ(Newer(state, "+LDD", {1, 2, 0xFF}).nak_number, 21);         // a bitmap of 1 byte
    EXPECT_EQ(Newer(state, "+LUW", {0x11, '1', '0', 'A'}).nak_number, 21); // a text of 1 byte
    EXPECT_EQ(Newer(state, "+LUW", {0x13, '1', 'A'}).nak_number, 21);      // type 13h
    EXPECT_EQ(Newer(state, "+LMS", {3, 1}).nak_number, 21);                // last below first
    EXPECT_EQ(Newer(state, "+UMR", {0, 0, 0, 0, 127, 0, 0, 0, 2}).nak_number, 21);  // past type 0
    EXPECT_EQ(Older(state, "DL 1 0 0").nak_number, 21);                    // no logo 1
    EXPECT_EQ(Older(state, "DS 1 ABCD 8 2 ", {0xFF}).nak_number, 21);      // 1 byte for 2 rows
    // A panel memory line never written reads as empty.
    EXPECT_EQ(Newer(state, "+LUR", {0x12, '2'}).data, Bytes{'A'});
}

TEST(SimPanel, MemoryAndLogosSurviveARestartWithAStateFolder) {
    TempFolder folder;
    {
        PrinterState state;
        state.display_memory.state_folder = folder.Path();
        ASSERT_EQ(Older(state, "&KWE 511998 2 ", {0xAB, 0xCD}).nak_number, 0);
        Bytes write{0x12, 0, 0, 0, 0, 0, 0, 0, 1, 0x42};
        ASSERT_EQ(Newer(state, "+UMW", write).status_word, 0);
        ASSERT_EQ(Older(state, "DS 9 LOGO 9 1 ", {0xFF, 0x80}).nak_number, 0);
    }
    PrinterState restarted;
    restarted.display_memory.state_folder = folder.Path();
    EXPECT_EQ(Older(restarted, "&KRE 511998 2").data, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(Newer(restarted, "+UMR", {0x12, 0, 0, 0, 0, 0, 0, 0, 1}).data, Bytes{0x42});
    const Reply logo = Older(restarted, "DG 9");
    EXPECT_EQ(std::string(logo.data.begin(), logo.data.end()), "9 LOGO 9 1");
    // Without the folder nothing is there.
    PrinterState fresh;
    EXPECT_EQ(Older(fresh, "&KRE 511998 2").data, (Bytes{0, 0}));
    EXPECT_EQ(Older(fresh, "DG 9").nak_number, 21);
    // Erasing is kept too.
    ASSERT_EQ(Older(restarted, "&KrE").nak_number, 0);
    ASSERT_EQ(Older(restarted, "DD 9").nak_number, 0);
    PrinterState again;
    again.display_memory.state_folder = folder.Path();
    EXPECT_EQ(Older(again, "&KRE 511998 2").data, (Bytes{0, 0}));
    EXPECT_EQ(Older(again, "DG 9").nak_number, 21);
}

}  // namespace
}  // namespace orvpw::sim
