// User memory and logo exports against the simulated printer in both generations.
#include <cstring>
#include <fstream>

#include "control_fixture.h"
#include "print/image/cx_image.h"

namespace orvpw::test::control {
namespace {

// A user memory area as the round-trip test needs it: its type code, its size in bytes and the
// text appended to the older read and write commands.
struct Area {
    int type;
    int size;
    const char* olderStem;  // "&KR" + this, "&KW" + this
};
// The sizes set the last valid offsets the round trip uses: 125, 511997, 4093 and 65533. The older
// stems are "", "E", "ee" and "EE", so type 0x11 uses "&KRee".
constexpr Area kAreas[] = {{0x00, 128, ""}, {0x01, 512000, "E"}, {0x11, 4096, "ee"}, {0x12, 65536, "EE"}};

// The values wrap modulo 256, so any count is allowed. For example, Pattern(3, 1) gives 1, 14, 27.
std::vector<uint8_t> Pattern(int count, int seed) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

// The value is rendered as four big-endian hex bytes, each preceded by a space, in the newer
// command form. For example, 124 becomes " 00 00 00 7C". That is 12 characters plus the
// terminator, within the 16-byte buffer.
std::string Word(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, " %02X %02X %02X %02X", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                  value & 0xFF);
    return text;
}

// Every area keeps what is written at its first and last byte, read back by both reads.
TEST_F(ControlTest, EveryAreaRoundTripsAtItsEnds) {
    // A fresh connection for every generation and area keeps Sent() down to this area's four
    // commands.
    for (Generation generation : {Newer, Older}) {
        for (const Area& area : kAreas) {
            SCOPED_TRACE(std::string(generation == Newer ? "newer" : "older") + " type " + std::to_string(area.type));
            Connect(generation, generation == Newer ? 407 : 215);
            // The two offsets cover the area's first three bytes and its last three bytes.
            for (int offset : {0, area.size - 3}) {
                // Seeding with the offset makes the two writes differ, so a read from the wrong
                // end would not match.
                const std::vector<uint8_t> data = Pattern(3, offset + area.type);
                ASSERT_EQ(UserMemoryWriteEx(area.type, offset, 3, data.data()), 0) << Status();
                // The buffer is larger than the read and prefilled with 0xEE, so any byte written
                // past the three requested shows.
                std::vector<uint8_t> back(8, 0xEE);
                int received = -1;
                ASSERT_EQ(UserMemoryReadEx(area.type, offset, 3, back.data(), &received), 0) << Status();
                EXPECT_EQ(received, 3);
                EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 3), data);
                EXPECT_EQ(back[3], 0xEE);  // nothing past nLength
            }
            // The order is write at 0, read at 0, write at the end, read at the end. The newer
            // branch checks the first and last; the older branch checks the middle two.
            const std::vector<std::string> sent = Sent();
            ASSERT_EQ(sent.size(), 4u);
            if (generation == Newer) {
                char type[8];
                std::snprintf(type, sizeof type, " %02X", area.type);
                // At offset 0 the seed is area.type alone, so Pattern(3, area.type) rebuilds
                // exactly what was written first.
                EXPECT_EQ(sent[0], "+UMW" + std::string(type) + Word(0) + Word(3) + HexParams(Pattern(3, area.type)));
                EXPECT_EQ(sent[3], "+UMR" + std::string(type) + Word(area.size - 3) + Word(3));
            } else {
                EXPECT_EQ(sent[1], "&KR" + std::string(area.olderStem) + " 0 3");
                const std::string head = "&KW" + std::string(area.olderStem) + " " + std::to_string(area.size - 3) + " 3 ";
                // rfind with position 0 tests for a prefix. Only the head is compared because the
                // rendered data bytes follow it.
                EXPECT_EQ(sent[2].rfind(head, 0), 0u) << sent[2];
            }
            Disconnect();
        }
    }
}

// The full 512000-byte area is written and then read back in a single LUM_UserMemoryReadEx call,
// with no offset stepping.
TEST_F(ControlTest, WholeLargestAreaInOneRead) {
    Connect(Newer, 407);
    const std::vector<uint8_t> data = Pattern(512000, 1);
    ASSERT_EQ(UserMemoryWriteEx(1, 0, 512000, data.data()), 0) << Status();
    std::vector<uint8_t> back(512000);
    int received = 0;
    ASSERT_EQ(LUM_UserMemoryReadEx(1, 0, 512000, back.data(), &received), 0) << Status();
    EXPECT_EQ(received, 512000);
    // Comparing with EXPECT_TRUE keeps a failure from printing both 512000-byte vectors.
    EXPECT_TRUE(back == data);
}

TEST_F(ControlTest, UserMemoryTable) {
    unsigned char data[200] = {};
    int received = -1;
    const std::vector<uint8_t> four = {1, 2, 3, 4};
    // The check copies State() and slices the named area. at() throws if the simulated printer has
    // no area of that type.
    auto areaIs = [this](int type, int offset, std::vector<uint8_t> bytes) {
        return [=, this] {
            const PrinterState state = State();
            const std::vector<uint8_t>& area = state.display_memory.user_memory.at(type);
            EXPECT_EQ(std::vector<uint8_t>(area.begin() + offset, area.begin() + offset + static_cast<long>(bytes.size())),
                      bytes);
        };
    };
    // The setup replaces the whole area with one value, sized by the simulator's own size for that
    // type.
    auto fill = [](int type, uint8_t value) {
        return [=](PrinterState& s) {
            s.display_memory.user_memory[type] = std::vector<uint8_t>(static_cast<size_t>(orvpw::sim::SimUserMemorySize(type)), value);
        };
    };
    // On the older set, init sends "&Kr" plus the area's stem. Below 1.16, only type 0 can be
    // initialised; typed areas fail with 20. A range is valid only when the offset is at least 0,
    // the length is at least 1, and offset plus length is at most the area size. For type 0,
    // offset 100 with length 28 reaches exactly 128, and 29 fails with 21, zeroes received and
    // sends nothing. An offset plus length that overflows int, null pointers and unknown types
    // also fail with 21 before sending. A read refused with 0x801E returns 30 with received at 0.
    const std::vector<Case> cases = {
        {"init type 0", Newer, 407, [] { return UserMemoryInit(); }, {"+UMC 00"}, 0, areaIs(0, 0, std::vector<uint8_t>(128, 0)),
         fill(0, 0x5A)},
        {"init type 0", Older, 215, [] { return LUM_UserMemoryInit(); }, {"&Kr"}, 0},
        {"init", Newer, 407, [] { return UserMemoryInitEx(0x12); }, {"+UMC 12"}, 0},
        {"init", Older, 215, [] { return LUM_UserMemoryInitEx(1); }, {"&KrE"}, 0},
        {"init", Older, 215, [] { return UserMemoryInitEx(0x11); }, {"&Kree"}, 0},
        {"init", Older, 215, [] { return UserMemoryInitEx(0x12); }, {"&KrEE"}, 0},
        {"init of type 2", Newer, 407, [] { return UserMemoryInitEx(2); }, {}, 21},
        {"typed areas below 1.16", Older, 115, [] { return UserMemoryInitEx(1); }, {}, 20},
        {"type 0 below 1.16", Older, 115, [] { return UserMemoryInit(); }, {"&Kr"}, 0},
        {"plain write", Newer, 407, [&] { return UserMemoryWrite(124, 4, four.data()); },
         {"+UMW 00" + Word(124) + Word(4) + " 01 02 03 04"}, 0, areaIs(0, 124, four)},
        {"plain write", Older, 215, [&] { return LUM_UserMemoryWrite(0, 4, four.data()); },
         {"&KW 0 4 \\x01\\x02\\x03\\x04"}, 0, areaIs(0, 0, four)},
        {"plain read", Newer, 407, [&] { return UserMemoryRead(100, 28, data); }, {"+UMR 00" + Word(100) + Word(28)}, 0,
         [&] { EXPECT_EQ(data[27], 0x77); }, fill(0, 0x77)},
        {"plain read", Older, 215, [&] { return LUM_UserMemoryRead(0, 2, data); }, {"&KR 0 2"}, 0,
         [&] { EXPECT_EQ(data[1], 0x66); }, fill(0, 0x66)},
        {"plain read, short answer", Newer, 407, [&] { return UserMemoryRead(0, 4, data); }, {"+UMR 00" + Word(0) + Word(4)},
         5, {}, {}, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("UMR").Data({1, 2})); }},
        {"plain read, longer answer stays in the buffer's bound", Newer, 407, [&] {
             // Filling before the call makes data[4] show whether the eight-byte answer spilled
             // past the four bytes asked for.
             std::memset(data, 0xEE, sizeof data);
             return UserMemoryRead(0, 4, data);
         },
         {"+UMR 00" + Word(0) + Word(4)}, 0, [&] { EXPECT_EQ(data[4], 0xEE); }, {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("UMR").Data({1, 2, 3, 4, 5, 6, 7, 8})); }},
        // The range of each area: nothing is sent outside it.
        {"last 28 bytes of type 0", Newer, 407, [&] { return UserMemoryReadEx(0, 100, 28, data, &received); },
         {"+UMR 00" + Word(100) + Word(28)}, 0, [&] { EXPECT_EQ(received, 28); }},
        {"one byte too many", Newer, 407, [&] { return UserMemoryReadEx(0, 100, 29, data, &received); }, {}, 21,
         [&] { EXPECT_EQ(received, 0); }},
        {"plain read past type 0", Older, 215, [&] { return UserMemoryRead(120, 9, data); }, {}, 21},
        {"plain write past type 0", Newer, 407, [&] { return UserMemoryWrite(128, 1, four.data()); }, {}, 21},
        {"last byte of type 1", Newer, 407, [&] { return UserMemoryWriteEx(1, 511999, 1, four.data()); },
         {"+UMW 01" + Word(511999) + Word(1) + " 01"}, 0},
        {"offset 512000", Newer, 407, [&] { return UserMemoryWriteEx(1, 512000, 1, four.data()); }, {}, 21},
        {"negative offset", Older, 215, [&] { return UserMemoryWriteEx(0x11, -1, 1, four.data()); }, {}, 21},
        {"zero length", Newer, 407, [&] { return UserMemoryReadEx(0x12, 0, 0, data, &received); }, {}, 21},
        {"length beyond the area", Newer, 407, [&] { return UserMemoryWriteEx(0x11, 0, 4097, four.data()); }, {}, 21},
        {"offset + length overflows", Newer, 407, [&] { return UserMemoryWriteEx(0x12, 65535, 0x7FFFFFFF, four.data()); },
         {}, 21},
        {"no data", Newer, 407, [&] { return UserMemoryWriteEx(0x12, 0, 4, nullptr); }, {}, 21},
        {"no output", Newer, 407, [&] { return UserMemoryReadEx(0x12, 0, 4, nullptr, &received); }, {}, 21},
        {"unknown type", Older, 215, [&] { return UserMemoryReadEx(3, 0, 4, data, &received); }, {}, 21},
        {"a refused read leaves what came", Newer, 407, [&] { return UserMemoryReadEx(0x11, 0, 4, data, &received); },
         {"+UMR 11" + Word(0) + Word(4)}, 30, [&] { EXPECT_EQ(received, 0); }, {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("UMR").StatusWord(0x801E)); }},
    };
    // Only cases that pass a check or setup touch the simulated areas. The other cases check the
    // commands sent and the status.
    RunTable(cases);
}

TEST_F(ControlTest, LogoTable) {
    // The picture is written into the fixture's folder and read back by LogoSave through its path.
    const std::string picture = folder_.File("logo.bmp");
    {
        // 10 x 3: a dark diagonal on white.
        CxImage image;
        // The dark pixels are at (0,2), (1,1) and (2,0). In the expected rows, the one at y = 2
        // comes first: one bit per pixel, most significant bit first, two bytes per 10-pixel row.
        // That gives 0x80, 0x40 and 0x20 in the rows' first bytes.
        image.Create(10, 3, 24);
        image.Clear(0xFF);
        for (int i = 0; i < 3; ++i) image.SetPixelColor(i, 2 - i, CxRgbQuad{});
        // The stream closes at the end of this block, so the file is complete before any LogoSave
        // reads it.
        std::ofstream out(picture, std::ios::binary);
        const std::vector<uint8_t> bytes = image.EncodeBmp();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The four extra bytes let the long-answer case check that nothing lands at index
    // ORVPW_LOGO_DATA_SIZE.
    unsigned char data[ORVPW_LOGO_DATA_SIZE + 4];
    int length = -1;
    // A held logo makes LogoGet answer with its number, name and the two numbers 8 and 1, as in "7
    // STAR 8 1".
    auto holdLogo = [](int number, std::string name) {
        return [=](PrinterState& s) { s.display_memory.logos[number] = {name, 8, 1, {0xFF}}; };
    };
    // The name is cut or padded to four characters, and a null name becomes four spaces. In the
    // rendered commands, the data byte 0x40 appears as '@' and 0x20 as a space. A picture that
    // fails to load gives 71 and a "Load failed: " log line, with nothing sent. A logo that is
    // missing from the printer gives 21 with length 0. The newer set has no logo commands, and
    // firmware below 1.14 refuses them with 20.
    const std::vector<Case> cases = {
        {"save", Older, 215, [&] { return LogoSave(3, "BRAND", picture.c_str()); },
         {"DS 3 BRAN 10 3 \\x80\\x00@\\x00 \\x00"}, 0,
         [this] {
             const PrinterState state = State();
             const orvpw::sim::SimLogo& logo = state.display_memory.logos.at(3);
             EXPECT_EQ(logo.name, "BRAN");
             EXPECT_EQ(logo.width, 10);
             EXPECT_EQ(logo.rows, (std::vector<uint8_t>{0x80, 0x00, 0x40, 0x00, 0x20, 0x00}));
         }},
        {"short name padded with spaces", Older, 215, [&] { return LogoSave(4, "AB", picture.c_str()); },
         {"DS 4 AB   10 3 \\x80\\x00@\\x00 \\x00"}, 0,
         [this] { EXPECT_EQ(State().display_memory.logos.at(4).name, "AB  "); }},
        {"no name", Older, 215, [&] { return LogoSave(5, nullptr, picture.c_str()); },
         {"DS 5      10 3 \\x80\\x00@\\x00 \\x00"}, 0},
        {"picture that does not load", Older, 215, [&] { return LogoSave(3, "LOGO", folder_.File("none.png").c_str()); },
         {}, 71, [this] { EXPECT_NE(Log().find("Load failed: "), std::string::npos); }},
        {"get", Older, 215, [&] { return LogoGet(7, data, &length); }, {"DG 7"}, 0,
         [&] {
             EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), "7 STAR 8 1");
         },
         holdLogo(7, "STAR")},
        {"get of a missing logo", Older, 215, [&] { return LogoGet(8, data, &length); }, {"DG 8"}, 21,
         [&] { EXPECT_EQ(length, 0); }},
        {"a long answer is cut at the documented size", Older, 215, [&] {
             // Prefilling with 0xEE shows whether the 9000-byte answer was written past
             // ORVPW_LOGO_DATA_SIZE.
             std::memset(data, 0xEE, sizeof data);
             return LogoGet(7, data, &length);
         },
         {"DG 7"}, 0,
         [&] {
             EXPECT_EQ(length, ORVPW_LOGO_DATA_SIZE);
             EXPECT_EQ(data[ORVPW_LOGO_DATA_SIZE], 0xEE);
         },
         {}, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("DG").Execute(false).Data(std::vector<uint8_t>(9000, 'x'))); }},
        {"load", Older, 215, [] { return LogoLoad(7, 100, 200); }, {"DL 7 100 200"}, 0,
         [this] {
             const PrinterState state = State();
             EXPECT_EQ(state.display_memory.last_logo_loaded, 7);
             EXPECT_EQ(state.display_memory.last_logo_x, 100);
             EXPECT_EQ(state.display_memory.last_logo_y, 200);
         },
         holdLogo(7, "STAR")},
        {"delete", Older, 215, [] { return LogoDelete(7); }, {"DD 7"}, 0,
         [this] { EXPECT_EQ(State().display_memory.logos.count(7), 0u); }, holdLogo(7, "STAR")},
        {"delete of a missing logo", Older, 215, [] { return LogoDelete(9); }, {"DD 9"}, 21},
        {"newer printers have no logos", Newer, 407, [&] { return LogoGet(1, data, &length); }, {}, 20},
        {"newer printers have no logos", Newer, 407, [&] { return LogoSave(1, "A", picture.c_str()); }, {}, 20},
        {"logos need firmware 1.14", Older, 113, [] { return LogoLoad(1, 0, 0); }, {}, 20},
        {"logos need firmware 1.14", Older, 113, [] { return LogoDelete(1); }, {}, 20},
        {"logos from firmware 1.14", Older, 114, [] { return LogoDelete(1); }, {"DD 1"}, 0, {}, holdLogo(1, "ONE ")},
    };
    // The logo cases share data and length, so each check reads only what its own call wrote.
    RunTable(cases);
}

// Logos saved, listed, loaded and deleted one after another on one printer.
TEST_F(ControlTest, LogoLifeCycle) {
    // Save, list, load and delete run in sequence on one older printer, each depending on the
    // state left by the previous step.
    const std::string picture = folder_.File("logo.bmp");
    CxImage image;
    image.Create(752 + 40, 640 + 40, 24);  // larger than a logo: cut to 752 x 640
    const std::vector<uint8_t> bytes = image.EncodeBmp();
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // LogoSave opens it.
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    Connect(Older, 215);
    ASSERT_EQ(LogoSave(1, "ONE", picture.c_str()), 0) << Status();
    ASSERT_EQ(LogoSave(2, "TWO", picture.c_str()), 0) << Status();
    unsigned char data[ORVPW_LOGO_DATA_SIZE];
    int length = 0;
    ASSERT_EQ(LogoGet(1, data, &length), 0);
    // "ONE" is padded to "ONE " and followed by the separating space, hence the two spaces before
    // the size.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), "1 ONE  752 640");
    ASSERT_EQ(LogoGet(2, data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), "2 TWO  752 640");
    EXPECT_EQ(LogoLoad(2, 10, 20), 0);
    EXPECT_EQ(LogoDelete(1), 0);
    // On a missing logo, LogoGet returns -1, and the cause is read afterwards through Status().
    EXPECT_EQ(LogoGet(1, data, &length), -1);
    EXPECT_EQ(Status(), 21);
    // Logo 2 survives the deletion of logo 1, and loading it removed nothing.
    EXPECT_EQ(State().display_memory.logos.size(), 1u);
}

}  // namespace
}  // namespace orvpw::test::control
