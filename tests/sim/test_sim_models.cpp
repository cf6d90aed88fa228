// The simulated printer's models and their shared helpers: every command has one owner in
// the merged tables, the older-argument reader, the triple-DES text and the PNG writer.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/orvpw_sim.h"
#include "sim/printer_state.h"
#include "sim/raw_client.h"
#include "support/test_support.h"

namespace orvpw::sim {
namespace {

// A handler that only reports success, so the tables in ClashesAreFound can be built where only
// the command names matter.
Reply Done(PrinterState&, const Command&) { return Reply::Done(); }

// Each clash the merged tables report becomes its own failure. Every row must have a handler and
// at least one of the two command forms, and a newer name must be four characters led by one of
// the class characters listed below.
TEST(SimModels, EveryCommandHasOneOwner) {
    const std::vector<std::string> clashes = CommandTableClashes(SimModels());
    for (const std::string& clash : clashes) ADD_FAILURE() << "claimed twice: " << clash;
    for (const SimModel& model : SimModels()) {
        for (const SimCommand& row : model.table()) {
            EXPECT_NE(row.handler, nullptr) << model.name << " " << row.newer;
            EXPECT_TRUE(!row.newer.empty() || !row.older.empty()) << model.name << ": a row without a command";
            // Rows known only by an older name have no newer name to check.
            if (row.newer.empty()) continue;
            // Class character and three-letter mnemonic.
            EXPECT_EQ(row.newer.size(), 4u) << model.name << " " << row.newer;
            EXPECT_NE(std::string_view("!&+$").find(row.newer[0]), std::string_view::npos) << model.name << " " << row.newer;
        }
    }
}

// "!ABC" is in the first and second tables and "QQ" is in the first and second, so both are
// clashes. "RR", "RS", "!ONE" and "!TWO" each appear once. The second table's empty newer name is
// not counted as a name. Newer clashes are expected before older ones, and the third table alone
// has none.
TEST(SimModels, ClashesAreFound) {
    static const SimCommandTable first = {{"!ABC", {"QQ"}, Done}, {"!ONE", {}, Done}};
    static const SimCommandTable second = {{"!ABC", {}, Done}, {"", {"QQ", "RR"}, Done}};
    static const SimCommandTable third = {{"!TWO", {"RS"}, Done}};
    const SimModel models[] = {
        {"first", []() -> const SimCommandTable& { return first; }},
        {"second", []() -> const SimCommandTable& { return second; }},
        {"third", []() -> const SimCommandTable& { return third; }},
    };
    EXPECT_EQ(CommandTableClashes(models),
              (std::vector<std::string>{"newer !ABC: first, second", "older QQ: first, second"}));
    EXPECT_TRUE(CommandTableClashes(std::span(models).subspan(2)).empty());
}

// Only the numbers after the mnemonic are read. Repeated or trailing spaces add nothing, a word
// that is not a number reads as 0 ("GN x 7" gives 0, 7), and values are clamped to plus or minus
// 1000000000, so two of them add to at most 2000000000 and still fit in an int.
TEST(SimModels, OlderNumbers) {
    struct Case {
        const char* text;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {"&KRE 10 20", {10, 20}},
        {"MI", {}},
        {"MI ", {}},
        {"+O  3   4 ", {3, 4}},
        {"MOX -2", {-2}},
        {"GN x 7", {0, 7}},
        // Beyond any range the printer takes: held so that two still add up.
        {"&KR 99999999999 -99999999999", {1000000000, -1000000000}},
    };
    for (const Case& c : cases) EXPECT_EQ(OlderNumbers(c.text), c.numbers) << c.text;
    // OlderNumber takes the zero-based index among those numbers: index 1 of "1 2" is 2. With no
    // number at the index, the fallback is returned, which is -1 when given and otherwise 0.
    EXPECT_EQ(OlderNumber("&EX 1 2", 1), 2);
    EXPECT_EQ(OlderNumber("&L*", 0, -1), -1);
    EXPECT_EQ(OlderNumber("ST 5", 3), 0);
}

// Five clear bytes pad to one 8-byte block, and each byte becomes two characters from 0x30 to
// 0x3F, so there are 16 characters. An odd length or a character outside that range ('A' is 0x41)
// makes decoding return no value.
TEST(SimModels, TripleDesText) {
    const TdesKey key = ProvisionedTdesKey();
    const Bytes clear = {0x00, 0x11, 0xA5, 0xFF, 0x42};
    const Bytes text = TdesToText(key, clear);
    ASSERT_EQ(text.size(), 16u * 1);  // one 8-byte block, two characters a byte
    for (uint8_t c : text) EXPECT_TRUE(c >= 0x30 && c <= 0x3F);
    EXPECT_EQ(TdesFromText(key, text), clear);
    Bytes odd = text;
    odd.pop_back();
    EXPECT_FALSE(TdesFromText(key, odd).has_value());
    Bytes foreign = text;
    foreign[0] = 'A';
    EXPECT_FALSE(TdesFromText(key, foreign).has_value());
}

// Reads a PNG back as RGB rows from the top.
std::vector<uint8_t> ReadRgb(const std::string& path, int* width, int* height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return pixels;
}

// Each 8-byte row holds 6 pixel bytes and 2 bytes of padding (9, 9) that must not reach the file.
// With stride -8 the buffer holds the bottom row first in BGR order, yet the same image must come
// out. In gray, each pixel is the row's next byte: the top row bytes 255, 0 give white and black,
// and the bottom row 255, 255 gives two whites.
TEST(SimModels, PngWriterFormatsAndRowOrder) {
    orvpw::test::TempFolder folder;
    // 2 x 2: top row red, blue; bottom row white, black; rows padded to 8 bytes.
    const std::vector<uint8_t> topDown = {255, 0, 0, 0, 0, 255, 9, 9, 255, 255, 255, 0, 0, 0, 9, 9};
    const std::vector<uint8_t> bgrBottomUp = {255, 255, 255, 0, 0, 0, 9, 9, 0, 0, 255, 255, 0, 0, 9, 9};
    const std::vector<uint8_t> expected = {255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0};
    struct Case {
        const char* name;
        PngPicture::Format format;
        const std::vector<uint8_t>* pixels;
        std::ptrdiff_t stride;
        std::vector<uint8_t> rgb;
    };
    const Case cases[] = {
        {"rgb", PngPicture::Format::rgb, &topDown, 8, expected},
        {"bgr-bottom-up", PngPicture::Format::bgr, &bgrBottomUp, -8, expected},
        {"gray", PngPicture::Format::gray, &topDown, 8, {255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        PngPicture picture;
        picture.width = 2;
        picture.height = 2;
        picture.format = c.format;
        picture.pixels = c.pixels->data();
        picture.stride = c.stride;
        picture.size = c.pixels->size();
        picture.dpi = 300;
        const std::string path = folder.Path() + "/" + c.name + ".png";
        std::string error;
        ASSERT_TRUE(WritePng(path, picture, &error)) << c.name << ": " << error;
        int width = 0, height = 0;
        EXPECT_EQ(ReadRgb(path, &width, &height), c.rgb) << c.name;
        EXPECT_EQ(width, 2);
        EXPECT_EQ(height, 2);
    }
}

// Two rows of 2 RGB pixels need 6 + 6 = 12 bytes, so 11 is refused and no file is left behind. A
// stride of 5 is below a row's 6 bytes, so rows would overlap. An unwritable path fails with a
// "cannot create" message.
TEST(SimModels, PngWriterRefusesWhatItCannotWrite) {
    orvpw::test::TempFolder folder;
    const std::vector<uint8_t> pixels(11, 0);
    PngPicture picture;
    picture.width = 2;
    picture.height = 2;
    picture.format = PngPicture::Format::rgb;
    picture.pixels = pixels.data();
    picture.stride = 6;
    picture.size = pixels.size();  // one byte short of two rows
    std::string error;
    EXPECT_FALSE(WritePng(folder.Path() + "/short.png", picture, &error));
    EXPECT_EQ(error, "too few pixels for " + folder.Path() + "/short.png");
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/short.png"));
    picture.size = 12;
    picture.stride = 5;  // rows overlap
    EXPECT_FALSE(WritePng(folder.Path() + "/overlap.png", picture, &error));
    const std::vector<uint8_t> enough(12, 0);
    picture.pixels = enough.data();
    picture.stride = 6;
    EXPECT_FALSE(WritePng(folder.Path() + "/no-such-folder/x.png", picture, &error));
    EXPECT_EQ(error, "cannot create " + folder.Path() + "/no-such-folder/x.png");
}

// The interface the tool embeds the printer through: start, knobs, read-outs, answers seen.
TEST(SimModels, EmbeddedPrinter) {
    // An address this machine cannot listen on makes Start fail and leave a message.
    EmbeddedPrinter outside({.address = "192.0.2.1", .port = 0});
    EXPECT_FALSE(outside.Start());
    EXPECT_FALSE(outside.LastError().empty());

    const std::string address = orvpw::test::LoopbackForThisTest();
    EmbeddedPrinter printer({.address = address, .port = 0});
    ASSERT_TRUE(printer.Start()) << printer.LastError();
    // A fault name the printer does not know is refused; "jam" is accepted.
    EXPECT_FALSE(printer.SetPrintFault("rainbow", 1, false));
    EXPECT_TRUE(printer.SetPrintFault("jam", 2, false));
    std::atomic<int> answers{0};
    // The callback counts each answer sent. The counter is atomic because the test reads it while
    // WaitFor polls.
    printer.OnAnswer([&] { ++answers; });

    // The card insert (newer !RIP) is refused while the cover is open.
    RawClient client;
    ASSERT_TRUE(client.Connect(address, printer.Port()));
    const std::vector<uint8_t> insert = {0x1B, '!', 'R', 'I', 'P', 0, 0, 0, 0, 0x0D};
    ASSERT_TRUE(client.Send(insert));
    // Each answer is 12 bytes, and the test reads bytes 5 and 6 as the big-endian status word. The
    // first insert is answered before the cover fault is raised, so only the second one is
    // refused.
    const std::vector<uint8_t> done = client.Receive(12, 2000);
    printer.Raise(EmbeddedPrinter::Fault::cover_open);
    ASSERT_TRUE(client.Send(insert));
    const std::vector<uint8_t> refused = client.Receive(12, 2000);
    ASSERT_EQ(done.size(), 12u);
    ASSERT_EQ(refused.size(), 12u);
    EXPECT_EQ(done[5] << 8 | done[6], 0x0000);
    EXPECT_EQ(refused[5] << 8 | refused[6], 0x800A);
    // Both answers must have reached the callback, and the refused insert must not have started a
    // job or written a card.
    EXPECT_TRUE(orvpw::test::WaitFor([&] { return answers >= 2; }, 2000));
    EXPECT_EQ(printer.JobProgress().jobState, 0);
    EXPECT_TRUE(printer.WrittenCards().written.empty());

    orvpw::test::TempFolder folder;
    std::string error;
    ASSERT_TRUE(printer.WritePanelPng(folder.Path() + "/panel.png", &error)) << error;
    int width = 0, height = 0;
    EXPECT_FALSE(ReadRgb(folder.Path() + "/panel.png", &width, &height).empty());
    // The panel is 132 dots wide, 128 plus a 2-dot border each side, times the PNG scale.
    EXPECT_EQ(width, 132 * kSimPanelPngScale);
    printer.Stop();
    // Once stopped, the printer no longer accepts connections, and the connect gives up within 500
    // ms.
    EXPECT_FALSE(client.Connect(address, printer.Port(), 500));
}

}  // namespace
}  // namespace orvpw::sim
