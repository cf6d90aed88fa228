// Print data sent to the simulated printer over TCP: for every data type and command-set
// generation, what the printer decodes equals the plane each data maker encoded (K within
// its pulse steps), the heat history arrives as it was made, and the planes land on the
// card where the canvases had them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "api/control_fixture.h"
#include "print/heat_on_open.h"
#include "print/canvas.h"
#include "print/panel_conversion.h"
#include "print/print_data.h"
#include "print/print_delivery.h"
#include "print/print_state.h"
#include "sim/print_data_model.h"

namespace {

using namespace orvpw::test::control;
using orvpw::sim::DecodedPlane;

// A card picture with smooth ink, edges and empty stretches.
CxImage Picture(uint32_t seed) {
    CxImage image;
    image.Create(1013, 643, 24);
    uint32_t noise = seed;
    for (int y = 0; y < 643; ++y) {
        uint8_t* px = image.GetBits(642 - y);
        for (int x = 0; x < 1013; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const bool blank = (x / 97 + y / 61) % 5 == 0;
            const double wave = std::sin(x * 0.031 + seed) * std::cos(y * 0.047);
            px[3 * x] = blank ? 255 : static_cast<uint8_t>(120 + 100 * wave + (noise >> 28));
            px[3 * x + 1] = blank ? 255 : static_cast<uint8_t>((x * 255) / 1013);
            px[3 * x + 2] = blank ? 255 : static_cast<uint8_t>(y < 300 ? (y * 255) / 643 : (noise >> 24));
        }
    }
    return image;
}

// Sparse ink (at most 8 dots a print line), so no Pint step drops a line.
CxImage SparsePicture() {
    CxImage image;
    image.Create(1013, 643, 24);
    for (int y = 0; y < 643; ++y) std::fill_n(image.GetBits(y), 3 * 1013, uint8_t{255});
    for (int x = 0; x < 1013; ++x)
        for (int k = 0; k < 4; ++k) {
            const int y = (x * 7 + k * 151) % 643;
            uint8_t* px = image.GetBits(642 - y) + 3 * x;
            px[0] = static_cast<uint8_t>(x % 251);
            px[1] = static_cast<uint8_t>(255 - k * 60);
            px[2] = static_cast<uint8_t>((x * 3 + k) % 256);
        }
    return image;
}

// The ink a K pulse word stands for: steps of 8 from 32; steps 16 .. 19 are sent as 12 .. 15.
uint8_t BlackStep(uint8_t v) {
    if (v < 32) return 0;
    int step = (v - 31) / 8 + 1;
    if (step >= 16 && step <= 19) step -= 4;
    return static_cast<uint8_t>(step == 1 ? 32 : 31 + 8 * (step - 1));
}

class PrintDataSimTest : public ControlTest {
protected:
    // A newer printer sits on a newer network board, which takes big writes whole.
    void ConnectPrinter(Generation generation, int firmware, const std::function<void(PrinterState&)>& setup = {}) {
        Connect(generation, firmware, setup);
        KDCtrl().m_NetDevice.m_NewerBoard = generation == Newer ? 1 : 0;
    }

    void SetUp() override { KD_SetMakerCaptureHook([this](const KD_MakerCapture& c) { captures.push_back(c); }); }
    void TearDown() override {
        KD_SetMakerCaptureHook({});
        KD_Print().m_PrintBuffers = CKDPrintBuffers{};
        ControlTest::TearDown();
    }

    // Sends one card side of `ribbon` made from the canvases for `bits`.
    int PrintSide(int ribbon, int bits, const CxImage& picture, int side = 0) {
        CKDCtrl& ctrl = KDCtrl();
        KD_Print().m_PrintBuffers.m_PrintSide = side;
        captures.clear();
        if (bits & 0x0F) {
            EXPECT_EQ(KD_TransferData(ctrl, bits & 0x0F, 0, 0, picture), 0);
        }
        for (int bit : {0x10, 0x20, 0x40})
            if (bits & bit) {
                EXPECT_EQ(KD_TransferData(ctrl, bit, 0, 0, picture), 0);
            }
        return KD_TransferOuputBuffer(ctrl, ribbon, 1, 255, KD_PrintDataHooks());
    }

    // Compares the printer's decode of each captured panel with what the maker encoded.
    void ExpectDecodedAsEncoded(int side = 0) {
        const PrinterState state = State();
        ASSERT_FALSE(captures.empty());
        for (const KD_MakerCapture& k : captures) {
            SCOPED_TRACE(k.maker + " panel " + std::to_string(k.colourIndex));
            const DecodedPlane& d = state.print_data.planes[side][k.colourIndex];
            ASSERT_TRUE(d.valid) << state.print_data.last_problem;
            auto expected = [&](uint8_t v) -> uint8_t {
                if (k.colourIndex == 3 && k.newSet && k.dataType != 1) return BlackStep(v);
                if (d.command == "GS") return static_cast<uint8_t>(v >> 3 << 3);
                return v;
            };
            long mismatches = 0;
            if (k.maker == "Default") {
                ASSERT_EQ(d.start, k.firstLine);
                ASSERT_EQ(d.width, k.lineCount);
                for (int head = 0; head < d.lines; ++head) {
                    const int s = head - k.headStart;
                    for (int p = 0; p < d.dots; ++p) {
                        uint8_t want = 0;
                        if (s >= 0 && s < k.dots && p < k.lines) want = expected(k.plane[static_cast<size_t>(p) * k.dots + s]);
                        const uint8_t got = d.values[static_cast<size_t>(head) * d.dots + p];
                        if (got != want && mismatches < 3)
                            ADD_FAILURE() << "head " << head << " p " << p << " got " << int{got} << " want " << int{want};
                        mismatches += got != want;
                    }
                }
            } else if (k.maker == "Optimized") {
                const int first = 768 - k.headStart - k.dots;
                for (int line = 0; line < k.lines; ++line)
                    for (int s = 0; s < k.dots; ++s) {
                        const int slot = k.subLineSlot + line;
                        const int position = first + s;
                        if (slot >= 1024 || position < 0 || position >= 768) continue;
                        mismatches += d.values[static_cast<size_t>(slot) * 768 + position] !=
                                      expected(k.plane[static_cast<size_t>(line) * k.dots + s]);
                    }
            } else {
                ASSERT_EQ(d.lines, k.lines);
                ASSERT_EQ(d.dots, k.dots);
                EXPECT_EQ(d.x, k.x);
                EXPECT_EQ(d.y, k.y);
                for (size_t i = 0; i < k.plane.size(); ++i) mismatches += d.values[i] != expected(k.plane[i]);
            }
            EXPECT_EQ(mismatches, 0);
            // The history as made.
            if (!k.h1.empty() || !k.pint.empty()) {
                EXPECT_TRUE(d.history);
                EXPECT_EQ(d.h1, k.h1);
                EXPECT_EQ(d.h2, k.h2);
                if (k.newSet) {
                    EXPECT_EQ(d.h3, k.h3);
                    EXPECT_EQ(d.tbl_color, k.tblColor);
                } else {
                    EXPECT_EQ(d.pint, k.pint);
                }
            }
        }
    }

    std::vector<KD_MakerCapture> captures;
};

TEST_F(PrintDataSimTest, NewerDataTypesDecodeAsEncoded) {
    const CxImage picture = Picture(1);
    struct Case {
        int firmware;
        int dataType;
        int ribbon;
        int bits;
        int side;
        int correction;
    } cases[] = {
        {300, 0, 0, 0x1F, 0, 0},      {300, 1, 0, 0x1F, 1, 0},      {300, 2, 0, 0x1F, 0, 0},
        {407, 0, 0, 0x1F, 0, 0x1000}, {409, 1, 0, 0x1F, 0, 0x1000}, {407, 2, 0, 0x1F, 1, 0},
        {300, 0, 1, 0x30, 0, 0},      {407, 1, 1, 0x30, 0, 0},      {300, 2, 1, 0x30, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("firmware " + std::to_string(c.firmware) + ", data type " + std::to_string(c.dataType) +
                     ", ribbon " + std::to_string(c.ribbon));
        ConnectPrinter(Newer, c.firmware);
        CKDCtrl& ctrl = KDCtrl();
        ASSERT_EQ(KD_SendHeatTableOnOpen(ctrl), 0);
        KD_Print().m_PrintBuffers.m_Data.dataType = c.dataType;
        KD_Print().m_PrintBuffers.m_Tone.correction = c.correction;
        KD_Print().m_PrintBuffers.m_Data.dancha = 0;
        ASSERT_EQ(PrintSide(c.ribbon, c.bits, picture, c.side), 0) << Log();
        ExpectDecodedAsEncoded(c.side);
        Disconnect();
    }
}

TEST_F(PrintDataSimTest, OlderDataCommandsDecodeAsEncoded) {
    const CxImage picture = Picture(2);
    struct Case {
        int firmware;
        int ribbon;
        int bits;
        const char* colourCommand;  // what Y goes as
    } cases[] = {
        {136, 0, 0x1F, "GN"},  // bit planes and history; K, O as 1-bit GN
        {120, 0, 0x1F, "GT"},  // raw lines; O as vG + vZ
        {100, 0, 0x0F, "GS"},  // compressed colour
        {136, 1, 0x30, nullptr},  // mono through GN with bit history
        {120, 1, 0x30, nullptr},  // mono as G + Z, overlay as vG + vZ
        {120, 8, 0x40, nullptr},  // mono extended: GE + EZ
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("firmware " + std::to_string(c.firmware) + ", ribbon " + std::to_string(c.ribbon));
        ConnectPrinter(Older, c.firmware);
        KD_Print().m_PrintBuffers.m_TPH_model = -1;
        ASSERT_EQ(PrintSide(c.ribbon, c.bits, picture), 0) << Log();
        ExpectDecodedAsEncoded();
        if (c.colourCommand) {
            EXPECT_EQ(State().print_data.planes[0][0].command, c.colourCommand);
        }
        if (c.firmware == 120 && c.ribbon == 0) {
            // The printer's planes as pictures a person can look at (K held no pure black,
            // so it went as a clear command and has no plane).
            EXPECT_EQ(orvpw::sim::WriteCardPlanePngs(State().print_data, folder_.Path()), 4);
            CxImage image;
            ASSERT_TRUE(image.Load(folder_.File("front_O.png"), KD_IMAGE_TYPE_PNG));
            EXPECT_EQ(image.GetWidth(), orvpw::sim::kCardColumns);
            EXPECT_EQ(image.GetHeight(), orvpw::sim::kCardRows);
        }
        Disconnect();
    }
}

// A logo plane becomes a logo store ("DS") under the pending number and name, kept by
// the printer's logo memory as the picture the plane held.
TEST_F(PrintDataSimTest, LogoPlaneIsStoredAsItsPicture) {
    ConnectPrinter(Older, 120);
    CKDCtrl& ctrl = KDCtrl();
    KD_Print().m_PrintBuffers.m_PendingLogo = KD_PendingLogo{3, {'S', 'E', 'A', 'L'}};
    // The logo plane: 752 print lines of 640 dots; ink at (line 10, dot 20) and a band.
    std::vector<uint8_t> plane(640 * 752, 0);
    plane[10 * 640 + 20] = 255;
    for (int l = 100; l < 400; ++l) plane[static_cast<size_t>(l) * 640 + 300] = 200;
    std::vector<uint8_t> out(kPrintCommandBufferSize);
    int size = kPrintCommandBufferSize;
    const int count = KD_ConvertPrinterBuffer(ctrl, out.data(), &size, 9 + 7 * 256, 0x16000, 0, 0, 640, 752, 640, 752,
                                              plane.data());
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 19), "\x1B" "DS 3 SEAL 752 640 ");
    ASSERT_EQ(Send2PrintFunctionEx(ctrl, out.data(), size, 7, count), 0) << Log();
    const auto& logos = State().display_memory.logos;
    ASSERT_EQ(logos.count(3), 1u);
    const orvpw::sim::SimLogo& logo = logos.at(3);
    EXPECT_EQ(logo.name, "SEAL");
    ASSERT_EQ(logo.width, 752);
    ASSERT_EQ(logo.height, 640);
    // Picture row y, column x is plane line x, dot y (first dot of a row in bit 80h).
    auto dot = [&](int x, int y) { return logo.rows[static_cast<size_t>(y) * 94 + x / 8] >> (7 - x % 8) & 1; };
    int ink = 0;
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 752; ++x) ink += dot(x, y);
    EXPECT_EQ(ink, 301);
    EXPECT_EQ(dot(10, 20), 1);
    EXPECT_EQ(dot(100, 300), 1);
    EXPECT_EQ(dot(399, 300), 1);
}

// Raw data of sparse ink (no line is dropped): the printer's card planes hold the ink of
// the canvases at the same card dots, up to the card's right edge on every generation and
// firmware band. Print-area items that shift the plane past its end, and the fixed shift
// of firmware above 4.08, leave out the last columns, and the library says so once.
TEST_F(PrintDataSimTest, PlanesLandOnTheCardWhereTheCanvasHadThem) {
    const CxImage picture = SparsePicture();
    struct Case {
        bool newer;
        int firmware;
        int dataType;
        int item25 = -1;  // the printer's items 25 and 26; -1: as it left the factory
        int item26 = -1;
        int lastColumn = 1012;
    } cases[] = {
        {true, 300, 1},
        {true, 407, 1},
        {true, 400, 0},
        {true, 405, 1, 11, 12, 998},  // shift 25: 14 columns past the plane's end
        {true, 408, 1, 5, 10, 1012},  // other items that also give shift 11
        {true, 409, 0, -1, -1, 1002},  // shift 21 whatever the items say
        {false, 120, 0},
        {false, 136, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.firmware) + " type " + std::to_string(c.dataType) + " items " +
                     std::to_string(c.item25) + "/" + std::to_string(c.item26));
        ConnectPrinter(c.newer ? Newer : Older, c.firmware, [&](PrinterState& s) {
            if (c.item25 >= 0) s.items[25] = c.item25;
            if (c.item26 >= 0) s.items[26] = c.item26;
        });
        CKDCtrl& ctrl = KDCtrl();
        if (c.newer) {
            ASSERT_EQ(KD_SendHeatTableOnOpen(ctrl), 0);
        }
        KD_Print().m_PrintBuffers.m_Data.dataType = c.dataType;
        const size_t logBefore = Log().size();
        ASSERT_EQ(KD_TransferData(ctrl, 0x0F, 0, 0, picture), 0);
        CxImage canvas = KD_Print().m_PrintBuffers.ColorBuffer;
        ASSERT_EQ(KD_TransferOuputBuffer(ctrl, 0, 1, 0x07, KD_PrintDataHooks()), 0) << Log();
        const PrinterState state = State();
        for (int panel = 0; panel < 3; ++panel) {
            const DecodedPlane& d = state.print_data.planes[0][panel];
            ASSERT_TRUE(d.valid) << panel;
            long wrong = 0;
            for (int row = 0; row < 643; ++row)
                for (int column = 0; column < 1013; ++column) {
                    const uint8_t want = column <= c.lastColumn ? canvas.GetBits(row)[3 * column + panel] : 0;
                    const uint8_t got = d.card[static_cast<size_t>(row) * orvpw::sim::kCardColumns + column];
                    if (got != want && wrong < 4)
                        ADD_FAILURE() << "row " << row << " column " << column << " got " << int{got} << " want " << int{want};
                    wrong += got != want;
                }
            EXPECT_EQ(wrong, 0) << "panel " << panel;
        }
        const std::string log = Log().substr(logBefore);
        size_t said = 0;
        for (size_t at = log.find("leaves out card columns"); at != std::string::npos;
             at = log.find("leaves out card columns", at + 1))
            ++said;
        EXPECT_EQ(said, c.lastColumn < 1012 ? 1u : 0u) << "log of the case:\n" << log;
        if (c.lastColumn < 1012) {
            EXPECT_NE(log.find("leaves out card columns " + std::to_string(c.lastColumn + 1) + "..1012"), std::string::npos);
        }
        Disconnect();
    }
}

}  // namespace
