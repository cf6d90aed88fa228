// The data makers of both command sets, checked byte for byte on small planes: the heads
// of the data and history commands, pulse words, packing and rounding, white panels, heat
// history and Pint values, the PC-printing flag, mono thinning, and refusal of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "print/print_data_fixture.h"
#include "print/print_state.h"

namespace {

using namespace orvpw::test::print_data;
using Bytes = std::vector<uint8_t>;

constexpr int kHead = 17;  // TCB head

// ---- Newer command set ----------------------------------------------------------------------

TEST_F(DataMakerTest, TransferAndHistoryHeadsOfANewerPanel) {
    Printer(true, 300);
    Plane plane;
    plane.at(105, 642 - 7) = 0x01;  // mirrored across: dot 7, print line 105
    const Conversion c = Convert(0, plane, 100, 600);
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(c.count, 2);
    const int lineBytes = 608 * 4;  // 600 print lines rounded up to 32, 4 bytes a dot
    const int payload = 768 * lineBytes;
    const uint8_t* o = c.out.data();
    EXPECT_EQ(Text(c.out, 0, 5), "\x1B$TCB");
    EXPECT_EQ(Big32(o + 5), static_cast<uint32_t>(payload + 8));
    EXPECT_EQ((Bytes{o[9], o[10]}), (Bytes{0x01, 0x00}));  // ColorID Y, DataMode
    EXPECT_EQ(Big16(o + 11), 0);                             // GrayMode: data type 0
    EXPECT_EQ(Big16(o + 13), 100);                           // Start
    EXPECT_EQ(Big16(o + 15), 600);                           // Width
    EXPECT_EQ(o[kHead + payload], 0x0D);
    // Head line 32 + dot carries the dot's print lines; the dot above is 0x01 in the built-in
    // pattern row of these printers (always-on slots 7, 8, 23, 24; bit 0 at slots 9, 25).
    EXPECT_EQ(Big32(o + kHead + (32 + 7) * lineBytes + 4 * 5), 0x01C001C0u);
    EXPECT_EQ(Big32(o + kHead + (32 + 7) * lineBytes + 4 * 6), 0u);
    const uint8_t* cdt = o + kHead + payload + 1;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cdt), 5), "\x1B$CDT");
    EXPECT_EQ(Big32(cdt + 5), 3u * 1024 + 3);
    EXPECT_EQ(cdt[9], 0x01);
    EXPECT_EQ(cdt[10 + 3 * 1024 + 2], 0x0D);
    EXPECT_EQ(c.size, kHead + payload + 1 + 10 + 3 * 1024 + 3);
}

TEST_F(DataMakerTest, BackSideAndNetworkBlockInTheHeads) {
    struct Case {
        int firmware;
        int port;
        int side;
        char letter;
        uint8_t colorId;
    } cases[] = {{300, KD_PORT_NE2, 1, 'N', 0x82}, {229, KD_PORT_NET, 0, 'N', 0x02}, {228, KD_PORT_NE2, 0, 'T', 0x02},
                 {300, KD_PORT_US2, 0, 'T', 0x02}};
    Plane plane;
    plane.at(300, 300) = 200;
    for (const Case& k : cases) {
        Printer(true, k.firmware);
        ctrl.m_PortType = k.port;
        KD_Print().m_PrintBuffers.m_PrintSide = k.side;
        const Conversion c = Convert(1, plane, 0, 536);
        ASSERT_EQ(c.count, 2) << k.firmware;
        EXPECT_EQ(c.out[2], k.letter) << k.firmware;
        EXPECT_EQ(c.out[9], k.colorId) << k.firmware;
        const size_t cdt = static_cast<size_t>(c.size) - (10 + 3 * 1024 + 3);  // the history command ends the buffer
        EXPECT_EQ(Text(c.out, cdt, 5), "\x1B$CDT");
        EXPECT_EQ(c.out[cdt + 9], k.colorId);
    }
}

TEST_F(DataMakerTest, BlackPulseWordsAndTheConfiguredBlackValue) {
    Printer(true, 300);
    const std::pair<uint8_t, uint32_t> words[] = {{0, 0x00000003}, {31, 0x00000003}, {32, 0xC000000F},
                                                  {38, 0xC000000F}, {39, 0xC000001F}, {119, 0xC0F0F13F},
                                                  {151, 0xC0F0F13F}, {255, 0xFFFFFF3F}};  // steps 12 and 16 alike
    Plane plane;
    for (size_t i = 0; i < std::size(words); ++i) plane.at(200 + static_cast<int>(i), 642) = words[i].first;
    KD_Print().m_PrintBuffers.m_Data.dancha = 0;
    Conversion c = Convert(3, plane, 200, 536);
    ASSERT_EQ(c.status, 0);
    const int lineBytes = 544 * 4;
    for (size_t i = 0; i < std::size(words); ++i)
        EXPECT_EQ(Big32(c.out.data() + kHead + 32 * lineBytes + 4 * i), words[i].second) << int{words[i].first};
    // Print lines of the window without ink still get the pre-heat pulse; the padding does not.
    EXPECT_EQ(Big32(c.out.data() + kHead + 32 * lineBytes + 4 * 100), 3u);
    EXPECT_EQ(Big32(c.out.data() + kHead + 32 * lineBytes + 4 * 540), 0u);
    // A full K dot takes the configured black value.
    KD_Print().m_PrintBuffers.m_Tone.blackVal = 39;
    c = Convert(3, plane, 200, 536);
    EXPECT_EQ(Big32(c.out.data() + kHead + 32 * lineBytes + 4 * 7), 0xC000001Fu);
}

TEST_F(DataMakerTest, NewerHistoryLinesFollowTheirFormulas) {
    Printer(true, 300);
    Plane plane;
    plane.Fill(10, 11, 0, 100, 200);   // n = 100, sum = 20000
    plane.Fill(11, 12, 0, 643, 255);   // a full line
    plane.Fill(12, 13, 0, 1, 1);       // one faint dot
    KD_Print().m_PrintBuffers.m_Data.dancha = 0;
    const Conversion c = Convert(3, plane, 0, 536);
    ASSERT_EQ(c.captures.size(), 1u);
    const KD_MakerCapture& k = c.captures[0];
    ASSERT_EQ(k.h1.size(), 1024u);
    // H1 = (100 n + 321) / 643, H2 = (200 sum + 81982) / 163965.
    EXPECT_EQ((Bytes{k.h1[10], k.h2[10], k.h1[11], k.h2[11], k.h1[12], k.h2[12], k.h1[13], k.h2[13]}),
              (Bytes{16, 24, 100, 200, 0, 0, 0, 0}));
    // With the step-difference switch on the triples are zero.
    KD_Print().m_PrintBuffers.m_Data.dancha = 1;
    EXPECT_EQ(Convert(3, plane, 0, 536).captures[0].h1[11], 0);
}

// Dense print lines: Y leaves out one line each time the running Pint sum passes 2500
// (bars of full lines are worth 50 a line), K is sent with every line it holds.
TEST_F(DataMakerTest, NewerSetDropsDenseColourLinesButKeepsEveryBlackLine) {
    Printer(true, 300);
    KD_Print().m_PrintBuffers.m_Data.dataType = 1;
    Plane plane;
    int inked = 0;
    for (int l = 0; l < 1013; ++l)
        if ((l / 3) % 2 == 0) {
            plane.Fill(l, l + 1, 0, 643, 255);
            ++inked;
        }
    for (int index : {0, 3}) {
        SCOPED_TRACE(index);
        const Conversion c = Convert(index, plane, 0, 1013);
        ASSERT_EQ(c.captures.size(), 1u);
        const KD_MakerCapture& k = c.captures[0];
        ASSERT_EQ(k.lines, 1013);
        int sentInked = 0;
        long moved = 0;
        for (int l = 0; l < k.lines; ++l) {
            const bool any = std::any_of(k.plane.begin() + static_cast<std::ptrdiff_t>(l) * k.dots,
                                         k.plane.begin() + static_cast<std::ptrdiff_t>(l + 1) * k.dots,
                                         [](uint8_t v) { return v != 0; });
            sentInked += any;
            moved += any != (plane.at(l, 0) != 0);
        }
        if (index == 0) {
            // 507 inked lines worth 50 each: the 51st, 102nd, ... 459th are left out.
            EXPECT_EQ(inked, 507);
            EXPECT_EQ(sentInked, inked - 9);
        } else {
            EXPECT_EQ(sentInked, inked);
            EXPECT_EQ(moved, 0);
        }
    }
}

TEST_F(DataMakerTest, MonoPulseBytesRawDataAndRewritePairs) {
    Printer(true, 300);
    Plane plane;
    plane.Fill(100, 102, 0, 643, 255);
    plane.at(100, 642 - 3) = 0;  // dot 3 of print line 100 is off
    // Print lines 99 (empty), 100 (dot 3 off) and 101 of dot 3's head line.
    struct Case {
        int dataType;
        int rewrite;
        int index;
        int lineBytes;
        Bytes head;  // first bytes of head line 32 + 3
    } cases[] = {
        {0, 0, 4, 768, {0x00, 0x00, 0xFF, 0x00}},                  // overlay pulse bytes
        {1, 0, 4, 96, {0x20, 0x00}},                               // 1 bit a dot, first print line in bit 80h
        {0, 2, 4, 1536, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF}},     // 0xFF + pulse byte
        {0, 3, 4, 1536, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},     // 0xFF + 0xFF
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dataType * 10 + k.rewrite);
        KD_Print().m_PrintBuffers.m_Data.dataType = k.dataType;
        KD_Print().m_PrintBuffers.m_Data.rewriteOption = k.rewrite;
        const Conversion c = Convert(k.index, plane, 99, 536);
        ASSERT_EQ(c.count, 1);  // the overlay has no history command
        EXPECT_EQ(c.size, kHead + 768 * k.lineBytes + 1);
        const uint8_t* line = c.out.data() + kHead + (32 + 3) * k.lineBytes;
        EXPECT_EQ(Bytes(line, line + k.head.size()), k.head);
        if (k.rewrite) {
            // Past the print width, every missing dot is a pair as well.
            EXPECT_EQ(line[k.lineBytes - 1], k.rewrite == 2 ? 0x00 : 0xFF);
            EXPECT_EQ(line[k.lineBytes - 2], 0xFF);
        }
    }
}

// Thinning steps through whole output lines (padded to 256 dots), not print-width strides.
TEST_F(DataMakerTest, MonoThinningLightensEveryThirdDotOfDenseLines) {
    Printer(true, 230);  // before mono bit data
    KD_Print().m_PrintBuffers.m_ActiveCorrection = 0x2000;
    Plane plane;
    plane.Fill(200, 800, 0, 643, 255);
    const Conversion c = Convert(5, plane, 200, 600, kPrintCommandBufferSize, 0, 1);
    ASSERT_EQ(c.status, 0);
    const int lineBytes = 768;
    for (int head : {32, 100, 674}) {
        const uint8_t* line = c.out.data() + kHead + head * lineBytes;
        Bytes expected(static_cast<size_t>(lineBytes), 0);
        for (int i = 0; i < 600; ++i) expected[static_cast<size_t>(i)] = (i % 3 == 0 && i > 0) ? 153 : 0xFF;
        EXPECT_EQ(Bytes(line, line + lineBytes), expected) << "head line " << head;
    }
    KD_Print().m_PrintBuffers.m_ActiveCorrection = 0;
    const Conversion plain = Convert(5, plane, 200, 600, kPrintCommandBufferSize, 0, 1);
    EXPECT_EQ(plain.out[kHead + 32 * lineBytes + 3], 0xFF);
}

// 1-bit mono data is thinned whatever the correction word: its bytes of eight dots as the
// pulse bytes above.
TEST_F(DataMakerTest, MonoThinningOfBitDataWorksOnItsBytes) {
    Printer(true, 300);
    KD_Print().m_PrintBuffers.m_Data.dataType = 1;
    KD_Print().m_PrintBuffers.m_ActiveCorrection = 0;
    Plane plane;
    plane.Fill(200, 800, 0, 643, 255);
    const Conversion c = Convert(5, plane, 200, 600, kPrintCommandBufferSize, 0, 1);
    ASSERT_EQ(c.status, 0);
    const int lineBytes = 96;  // 600 dots rounded up to 768, 8 a byte
    for (int head : {32, 100, 674}) {
        const uint8_t* line = c.out.data() + kHead + head * lineBytes;
        Bytes expected(static_cast<size_t>(lineBytes), 0);
        for (int i = 0; i < 75; ++i) expected[static_cast<size_t>(i)] = (i % 3 == 0 && i > 0) ? 153 : 0xFF;
        EXPECT_EQ(Bytes(line, line + lineBytes), expected) << "head line " << head;
    }
    // The capture holds the dots the printer gets: 153 = 10011001b leaves dots 25, 26, 29, 30 out.
    ASSERT_EQ(c.captures.size(), 1u);
    const KD_MakerCapture& k = c.captures[0];
    for (int p : {24, 25, 26, 27, 28, 29, 30, 31})
        EXPECT_EQ(k.plane[static_cast<size_t>(p) * k.dots + 68] != 0, ((153 >> (7 - (p - 24))) & 1) == 1) << p;
}

TEST_F(DataMakerTest, BitSlicedDataGoesAtOnceUnlessThePcKeepsIt) {
    Printer(true, 300);
    KD_Print().m_PrintBuffers.m_Data.dataType = 2;
    Plane plane;
    plane.Fill(0, 600, 0, 643, 90);
    struct Case {
        int index;
        bool pc;
        int sends;
        int count;
        bool bufferHoldsTransfer;
    } cases[] = {{0, false, 1, 1, false}, {3, false, 1, 1, false}, {5, false, 1, 0, false}, {4, false, 0, 1, true},
                 {0, true, 0, 2, true},   {5, true, 0, 1, true},   {4, true, 0, 1, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.index) + (k.pc ? " pc" : ""));
        KD_Print().m_PrintBuffers.m_Data.printControl = k.pc ? KD_PRINT_CONTROL_PC_PRINTING : 0;
        const Conversion c = Convert(k.index, plane, 0, 600);
        ASSERT_EQ(c.status, 0);
        EXPECT_EQ(static_cast<int>(c.sent.size()), k.sends);
        EXPECT_EQ(c.count, k.count);
        const int payload = (k.index >= 4 ? 8192 : 32768) * 96;
        if (k.sends) {
            EXPECT_EQ(static_cast<int>(c.sent[0].size()), kHead + payload + 1);
            EXPECT_EQ(Big16(c.sent[0].data() + 11), 2);
            EXPECT_EQ(Big16(c.sent[0].data() + 15), 1024);
        }
        if (k.bufferHoldsTransfer) EXPECT_EQ(Text(c.out, 0, 5), "\x1B$TCB");
        else if (k.count) EXPECT_EQ(Text(c.out, 0, 5), "\x1B$CDT");
        else EXPECT_EQ(c.size, 0);
    }
}

// ---- Older command set ----------------------------------------------------------------------

TEST_F(DataMakerTest, GnRoundsXDownAndWidthUpToWholeBytes) {
    Printer(false, 136);
    Plane plane(643, 1013);
    plane.Fill(200, 736, 642 - 14, 642 - 4, 77);  // mirrored across: dots 5 .. 14
    const Conversion c = Convert(0, plane, 200, 536);
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(c.sent.size(), 1u);  // history follows: the GN data goes at once
    const std::string head = "\x1BGN 0 32 216 0 536 16 8576 ";  // y + item 27 (16 when unread)
    EXPECT_EQ(Text(c.sent[0], 0, head.size()), head);
    EXPECT_EQ(c.sent[0].size(), head.size() + 8576 + 1);
    const std::string gu = "\x1BGU 0 216 536 536 ";
    EXPECT_EQ(Text(c.out, 0, gu.size()), gu);
    EXPECT_EQ(c.size, static_cast<int>(gu.size()) + 536 + 1 + 536 + 1 + 536 + 1);
    EXPECT_EQ(c.count, 1);
    ASSERT_EQ(c.captures.size(), 1u);
    EXPECT_EQ(c.captures[0].x, 0);
    EXPECT_EQ(c.captures[0].width, 16);
    // Bit planes: 77 = 0100 1101b, dots 5 .. 14 of a 16-dot row, first dot in bit 01h.
    const size_t data = head.size();
    const size_t planeBytes = 536 * 2;
    EXPECT_EQ((Bytes{c.sent[0][data], c.sent[0][data + 1]}), (Bytes{0xE0, 0x7F}));      // bit 0
    EXPECT_EQ((Bytes{c.sent[0][data + planeBytes], c.sent[0][data + planeBytes + 1]}), (Bytes{0, 0}));  // bit 1
    // With the PC-printing flag the GN data stays in the buffer before the GU command.
    KD_Print().m_PrintBuffers.m_Data.printControl = KD_PRINT_CONTROL_PC_PRINTING;
    const Conversion kept = Convert(0, plane, 200, 536);
    EXPECT_TRUE(kept.sent.empty());
    EXPECT_EQ(kept.count, 2);
    EXPECT_EQ(Text(kept.out, 0, head.size()), head);
    EXPECT_EQ(Text(kept.out, head.size() + 8576 + 1, gu.size()), gu);
}

TEST_F(DataMakerTest, OlderHistoryWeightsAndPintClasses) {
    Printer(false, 136);
    Plane plane(643, 1013);
    auto line = [&](int at, int first, int count, uint8_t v) { plane.Fill(at, at + 1, 642 - first - count + 1, 643 - first, v); };
    line(100, 0, 100, 200);          // uniform (1st)
    line(101, 0, 50, 200);           // not uniform: 50 x 200 then 50 x 100
    line(101, 50, 50, 100);
    line(102, 0, 100, 200);          // uniform (2nd)
    line(103, 0, 100, 200);          // uniform (3rd): from here the dot count rules
    line(104, 0, 50, 200);
    line(104, 50, 50, 100);
    const Conversion c = Convert(0, plane, 100, 536);
    ASSERT_EQ(c.captures.size(), 1u);
    const KD_MakerCapture& k = c.captures[0];
    // Sum rule: H1 = 45 - 45 sum / 163965, H2 = 40 sum / 163965; count rule: 45 - 45 n / 643, 40 n / 643.
    EXPECT_EQ((Bytes(k.h1.begin(), k.h1.begin() + 6)), (Bytes{40, 41, 40, 39, 39, 0}));
    EXPECT_EQ((Bytes(k.h2.begin(), k.h2.begin() + 6)), (Bytes{4, 3, 4, 6, 6, 0}));

    // Pint classes before firmware 1.39 (dots above 10) and values from 1.39 (dots not 0).
    struct Case {
        int firmware;
        int dots;
        uint8_t value;
        uint8_t pint;
    } cases[] = {{138, 100, 50, 0},  {138, 101, 50, 1},  {138, 350, 20, 3},  {138, 450, 100, 4},
                 {138, 450, 200, 5}, {138, 300, 10, 0},  {139, 10, 255, 0},  {139, 200, 255, 20},
                 {139, 300, 128, 25}, {139, 400, 1, 31}, {139, 500, 10, 41}};
    for (const Case& p : cases) {
        Printer(false, p.firmware);
        Plane lines(643, 1013);
        lines.Fill(300, 301, 0, p.dots, p.value);
        lines.Fill(301, 302, 0, 643, 1);  // keeps the crop at full width
        const Conversion pc = Convert(0, lines, 300, 536);
        ASSERT_EQ(pc.captures.size(), 1u);
        ASSERT_GE(pc.captures[0].pint.size(), 1u);
        EXPECT_EQ(pc.captures[0].pint[0], p.pint) << p.firmware << ": " << p.dots << " x " << int{p.value};
    }
}

TEST_F(DataMakerTest, MonoBitDataKeepsTopEdgesAndThinsTheRest) {
    Printer(false, 136);
    KD_Print().m_PrintBuffers.m_ActiveCorrection = 0x020;
    Plane plane(643, 1013);
    plane.Fill(300, 303, 320, 323, 255);
    const Conversion c = Convert(5, plane, 300, 536);
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(c.captures.size(), 1u);
    const KD_MakerCapture& k = c.captures[0];
    // A 3 x 3 block: the top line stays (its edge faces up); of the others only the centre.
    auto dot = [&](int l, int d) { return k.plane[static_cast<size_t>(l - k.y + 16) * k.dots + (d - k.x)]; };
    const int left = 642 - 322;
    EXPECT_EQ((Bytes{dot(300, left), dot(300, left + 1), dot(300, left + 2)}), (Bytes{1, 1, 1}));
    EXPECT_EQ((Bytes{dot(301, left), dot(301, left + 1), dot(301, left + 2)}), (Bytes{0, 1, 0}));
    EXPECT_EQ((Bytes{dot(302, left), dot(302, left + 1), dot(302, left + 2)}), (Bytes{0, 0, 0}));
}

TEST_F(DataMakerTest, WhitePanelsBecomeClearCommands) {
    struct Case {
        bool newSet;
        int firmware;
        int index;
        int side;
        std::string command;
        int count;
    } cases[] = {
        {false, 120, 0, 0, "\x1B$FP 0\r", 1},  {false, 120, 3, 0, "\x1B$FP 3\r", 1},
        {false, 120, 2, 1, "\x1B$FP 12\r", 1}, {false, 120, 4, 0, "\x1BvF 16\r", 1},
        {false, 120, 5, 0, "\x1B" "F 32\r", 1}, {false, 120, 6, 0, "\x1B" "FE 64\r", 1},
        {false, 136, 0, 0, "\x1BGN 0 32 116 0 0 0 0 \r", 1},
        {true, 300, 3, 0, std::string("\x1B$CCB\0\0\0\x02\x08\0\r", 12), 0},
        {true, 300, 1, 1, std::string("\x1B$CCB\0\0\0\x02\x82\0\r", 12), 0},
    };
    const Plane white(643, 1024);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.firmware) + " panel " + std::to_string(k.index));
        Printer(k.newSet, k.firmware);
        KD_Print().m_PrintBuffers.m_PrintSide = k.side;
        KD_Print().m_PrintBuffers.m_WhitePanel = 0;
        const Conversion c = Convert(k.index, white, 100, 536);
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.count, k.count);
        EXPECT_EQ(Text(c.out, 0, static_cast<size_t>(c.size)), k.command);
        EXPECT_EQ(KD_Print().m_PrintBuffers.m_WhitePanel, 1 << k.index);
    }
}

// ---- Bad input --------------------------------------------------------------------------------

TEST_F(DataMakerTest, BadInputIsRefusedAndNothingIsWrittenPastTheBuffer) {
    Plane plane;
    plane.Random(3, 0, 1024);
    struct Case {
        const char* name;
        bool newSet;
        int firmware;
        int dataType;
        int index;
        int outSize;
        int status;
    } cases[] = {
        {"newer pulse words, small buffer", true, 300, 0, 0, 100000, 70},
        {"newer raw, one byte short", true, 300, 1, 0, 17 + 768 * 544 + 1 + 3085 - 1, 70},
        {"newer bit slices, small buffer", true, 300, 2, 3, 4096, 70},
        {"newer overlay, small buffer", true, 300, 0, 4, 1000, 70},
        {"older GN, small buffer", false, 136, 0, 0, 2000, 70},
        {"older GS, small buffer", false, 100, 0, 1, 3000, 70},
        {"older GT, small buffer", false, 120, 0, 2, 3000, 70},
        {"older vZ, small buffer", false, 120, 0, 4, 30, 70},
        {"zero size", true, 300, 0, 0, 0, 70},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Printer(k.newSet, k.firmware);
        KD_Print().m_PrintBuffers.m_Data.dataType = k.dataType;
        KD_Print().m_PrintBuffers.m_Data.printControl = KD_PRINT_CONTROL_PC_PRINTING;  // keep early sends in the buffer
        const Plane input = plane;
        const Conversion c = Convert(k.index, plane, 0, 1013, k.outSize);
        EXPECT_EQ(c.count, 0);
        EXPECT_EQ(c.status, k.status);
        EXPECT_EQ(c.size, 0);
        EXPECT_TRUE(CanaryIntact(c, k.outSize));
        EXPECT_EQ(plane.bytes, input.bytes);
    }

    Printer(true, 300);
    int size = 1000;
    Bytes out(1000);
    auto call = [&](uint8_t* o, int* s, const uint8_t* p, int w, int h, int x, int y, int pw, int ph, int index) {
        if (s) *s = 1000;
        const int count = KD_ConvertPrinterBuffer(ctrl, o, s, index * 256, 0x10060, x, y, pw, ph, w, h, p);
        return std::make_pair(count, ctrl.LastStatus());
    };
    EXPECT_EQ(call(nullptr, &size, plane.bytes.data(), 643, 1024, 0, 0, 643, 536, 0), std::make_pair(0, 70));
    EXPECT_EQ(call(out.data(), nullptr, plane.bytes.data(), 643, 1024, 0, 0, 643, 536, 0), std::make_pair(0, 70));
    EXPECT_EQ(call(out.data(), &size, nullptr, 643, 1024, 0, 0, 643, 536, 0), std::make_pair(0, 70));
    EXPECT_EQ(call(out.data(), &size, plane.bytes.data(), 0, 1024, 0, 0, 643, 536, 0), std::make_pair(0, 70));
    EXPECT_EQ(call(out.data(), &size, plane.bytes.data(), 769, 100, 0, 0, 643, 536, 0), std::make_pair(0, 21));
    EXPECT_EQ(call(out.data(), &size, plane.bytes.data(), 643, 1193, 0, 0, 643, 536, 0), std::make_pair(0, 21));
    EXPECT_EQ(call(out.data(), &size, plane.bytes.data(), 643, 1024, -1, 0, 643, 536, 0), std::make_pair(0, 21));
    EXPECT_EQ(call(out.data(), &size, plane.bytes.data(), 643, 1024, 0, 1024, 643, 536, 0), std::make_pair(0, 21));
    EXPECT_EQ(call(out.data(), &size, plane.bytes.data(), 643, 1024, 0, 0, 643, 536, 8), std::make_pair(0, 21));
    EXPECT_EQ(size, 0);
}

TEST_F(DataMakerTest, DataTypeTwoNeverReachesThePulseWordMaker) {
    Printer(true, 300);
    KD_Print().m_PrintBuffers.m_Data.dataType = 2;
    Plane plane;
    plane.Fill(0, 600, 0, 643, 30);
    const Conversion c = Convert(0, plane, 0, 600);
    ASSERT_EQ(c.captures.size(), 1u);
    EXPECT_EQ(c.captures[0].maker, "Optimized");
}

TEST_F(DataMakerTest, BlackCleanUpLeavesSolidDots) {
    Printer(true, 300);
    KD_Print().m_PrintBuffers.m_ActiveCorrection = 0x100;
    Plane plane;
    plane.at(300, 100) = 100;  // below 181: gone
    plane.at(301, 100) = 200;  // above: a solid dot
    KD_Print().m_PrintBuffers.m_Data.dataType = 1;
    const Conversion c = Convert(3, plane, 300, 536);
    ASSERT_EQ(c.captures.size(), 1u);
    const KD_MakerCapture& k = c.captures[0];
    int inked = 0;
    for (uint8_t v : k.plane) inked += v != 0;
    EXPECT_EQ(inked, 1);
    EXPECT_EQ(k.plane[static_cast<size_t>(1) * k.dots + (642 - 100)], 255);
}

}  // namespace
