// Printing cards end to end through the public exports of libORVPW.so on the simulated
// printer, in both command-set generations, and looking at what it printed: the card
// pictures it writes are compared with the source images.
//
// From firmware 4.00 the newer printers' print area ends before the card's right edge: the
// host moves each plane on by n print lines (n = item 25 + 2 x item 26 - 9 = 26 with the
// simulator's items) and leaves out its last n, so the last n - 11 columns stay white.
//
// Tolerances, by what the print data can carry: colour panels (Y, M, C) travel as 8-bit
// values in every data type the simulator takes (pulse words whose pattern rows hold every
// bit, raw bytes, bit slices), so the picture of a colour card matches its source within
// a mean absolute error of 1 per channel; the card may sit up to 2 dots off. K travels in
// steps of 8 ink values and mono as 1-bit dots: those are compared by where ink is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "orvpw.h"
#include "sim/sim_printer.h"
#include "support/test_support.h"

using orvpw::sim::PrinterState;
using orvpw::sim::PrintFault;
using orvpw::sim::SimConfig;
using orvpw::sim::SimPrinter;

namespace {

std::string Sample(const char* name) { return std::string(ORVPW_SAMPLES) + "/" + name; }

// A picture read through the library's own image object, as RGB rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    int At(int x, int y, int c) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
};

Picture Load(const std::string& path) {
    Picture picture;
    void* image = KD_Image_Init();
    if (image == nullptr) return picture;
    if (KD_Image_Load(image, path.c_str()) == -1 && KD_Image_DecreaseBpp(image, 24) != -3) {
        picture.width = KD_Image_GetWidth(image);
        picture.height = KD_Image_GetHeight(image);
        picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                uint32_t colour = 0;
                KD_Image_GetPixelColor(image, x, picture.height - 1 - y, &colour);
                for (int c = 0; c < 3; ++c)
                    picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3 + c] =
                        static_cast<uint8_t>(colour >> (16 - 8 * c));
            }
    }
    KD_Image_Clear(image);
    return picture;
}

// A packed DIB (BITMAPINFOHEADER, then rows bottom-up in B, G, R padded to 4 bytes).
std::vector<uint8_t> PackedDib(const Picture& picture) {
    const int stride = (picture.width * 3 + 3) & ~3;
    std::vector<uint8_t> dib(40 + static_cast<size_t>(stride) * picture.height, 0);
    auto put32 = [&dib](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(picture.width));
    put32(8, static_cast<uint32_t>(picture.height));
    dib[12] = 1;
    dib[14] = 24;
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = dib.data() + 40 + static_cast<size_t>(picture.height - 1 - y) * stride;
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uint8_t>(picture.At(x, y, 2 - c));
    }
    return dib;
}

struct Match {
    int dx = 0;
    int dy = 0;
    double mae[3] = {0, 0, 0};  // R, G, B
    double Worst() const { return std::max({mae[0], mae[1], mae[2]}); }
};

// The offset (printed = source moved by dx, dy) with the smallest error, searched within
// `reach` dots, and the mean absolute error per channel there (margins left out, and
// `rightCut` columns at the card's right edge).
Match BestMatch(const Picture& source, const Picture& printed, int rightCut = 0, int reach = 6) {
    Match best;
    double bestSum = 1e18;
    const int margin = reach + 2;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            double sum[3] = {0, 0, 0};
            long count = 0;
            for (int y = margin; y < source.height - margin; y += 2)
                for (int x = margin; x < source.width - margin - rightCut; x += 2, ++count)
                    for (int c = 0; c < 3; ++c) sum[c] += std::abs(source.At(x, y, c) - printed.At(x + dx, y + dy, c));
            const double total = sum[0] + sum[1] + sum[2];
            if (total < bestSum) {
                bestSum = total;
                best.dx = dx;
                best.dy = dy;
                for (int c = 0; c < 3; ++c) best.mae[c] = sum[c] / count;
            }
        }
    return best;
}

struct Printer {
    bool newer;
    int firmware;
};

class PrintCardTest : public ::testing::TestWithParam<Printer>, protected orvpw::test::FolderWithLog {
protected:
    void SetUp() override {
        address_ = orvpw::test::LoopbackForThisTest();
        SimConfig config;
        config.address = address_;
        config.port = 9200;
        config.newer = GetParam().newer;
        orvpw::sim::SetFirmwareNumber(config.initial_state, GetParam().firmware);
        config.initial_state.print_job.output_folder = folder_.Path();
        // Older printers are reached on a serial line, newer ones on the network.
        config.serial_pty = Older();
        sim_ = std::make_unique<SimPrinter>(config);
        ASSERT_TRUE(sim_->Start()) << sim_->LastError();
        ASSERT_EQ(SetLogPathFile(logFile_.c_str()), 0);
        // The generation and port type of an earlier test must not choose this one's.
        SetKdclType(Older() ? 0 : 1);
        SetConnectPort(0);
        std::string name = Older() ? sim_->SerialPath() : address_;
        // Newer boards on the network by their flag: the open must not guess from earlier tests.
        ASSERT_EQ(Older() ? OpenDevice(name.data(), 0) : OpenDeviceEx(name.data(), 0x800000), 0) << Log();
        // Colour management and the ribbon gamma would change the colours on purpose.
        SetColorAdjust(0);
        sim_->ClearFrames();
    }
    void TearDown() override {
        // ORVPW_KEEP_CARDS=DIR keeps the card pictures of each test for a person to look at.
        if (const char* keep = std::getenv("ORVPW_KEEP_CARDS")) {
            const std::string stem = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (const std::string& file : State().print_job.written_files) {
                std::string name = stem + "-" + std::filesystem::path(file).filename().string();
                std::replace(name.begin(), name.end(), '/', '_');
                std::error_code ignored;
                std::filesystem::copy_file(file, std::filesystem::path(keep) / name,
                                           std::filesystem::copy_options::overwrite_existing, ignored);
            }
        }
        Image_Buffer_Clear(10);
        SetRibbonType(0, 0, 0);
        CloseDevice(0);
        SetLogPathFile(nullptr);
        sim_->Stop();
    }

    PrinterState State() const { return sim_->State(); }
    std::string Written(const std::string& name) const { return folder_.File(name); }
    bool Older() const { return !GetParam().newer; }
    int RightCut() const { return GetParam().newer && GetParam().firmware >= 400 ? 26 - 11 : 0; }
    std::vector<std::string> Sent() const {
        std::vector<std::string> names;
        for (const auto& frame : sim_->ReceivedFrames()) names.push_back(frame.command.substr(0, frame.command.find(' ')));
        return names;
    }

    // One side: clear it, send its images, print it.
    void PrintSide(int side, const std::string& image, char letter, int ribbon, int black, bool overlay) {
        ASSERT_EQ(Image_Buffer_Clear(side ? 30 : 10), 0) << Log();
        ASSERT_EQ(Image_Send(0, 0, image.c_str(), letter, '0', 0, 0), 0) << Log();
        if (overlay) {
            ASSERT_EQ(Image_VarnishSendEx(0, nullptr, nullptr), 0);
        }
        ASSERT_EQ(Image_PrintEx(ribbon, black), 0) << Log();
    }
    double ColourTolerance() const { return Older() ? 4.0 : 1.0; }

    void ExpectLooksLike(const Picture& source, const Picture& printed, double tolerance) const {
        ASSERT_EQ(printed.width, source.width);
        ASSERT_EQ(printed.height, source.height);
        const Match match = BestMatch(source, printed, RightCut());
        EXPECT_LE(std::abs(match.dx), 2);
        EXPECT_LE(std::abs(match.dy), 2);
        EXPECT_LE(match.Worst(), tolerance) << "R " << match.mae[0] << " G " << match.mae[1] << " B " << match.mae[2]
                                            << " at " << match.dx << ", " << match.dy;
    }

    // Resin black and 1-bit dots: where the source is dark the card has ink, where it is
    // white it has none (8 x 8 blocks, edges of shapes left out).
    void ExpectSameInk(const Picture& source, const Picture& printed) const {
        ASSERT_EQ(printed.width, source.width);
        long agree = 0;
        long blocks = 0;
        for (int by = 8; by + 8 < source.height; by += 8)
            for (int bx = 8; bx + 8 < source.width - RightCut(); bx += 8) {
                int dark = 0;
                int inked = 0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        dark += source.At(x, y, 1) < 128;
                        inked += printed.At(x, y, 1) < 128;
                    }
                if (dark != 0 && dark != 64) continue;  // an edge
                ++blocks;
                agree += (dark == 64) == (inked > 32);
            }
        EXPECT_GT(blocks, 1000);
        EXPECT_GE(agree, blocks * 99 / 100) << agree << " of " << blocks;
    }

    void TurnForTheBack() {
        if (Older()) {
            ASSERT_EQ(Card_Flip(), 0);
        }
    }

    std::string address_;
    std::unique_ptr<SimPrinter> sim_;
};

TEST_P(PrintCardTest, ColourCardFrontAndBackLooksLikeItsSource) {
    const int ribbonBefore = State().ribbon_remaining;
    PrintSide(0, Sample("card_front.png"), 'c', 0, 1, true);
    TurnForTheBack();
    PrintSide(1, Sample("card_back.png"), 'c', 0, 1, true);
    ASSERT_EQ(Card_Eject(0), 0);

    const PrinterState state = State();
    EXPECT_EQ(state.print_job.cards_finished, 1);
    EXPECT_EQ(state.ejects, 1);
    EXPECT_EQ(state.inserts, 1);
    EXPECT_EQ(state.print_job.written_files.size(), 4u);
    EXPECT_EQ(state.ribbon_remaining, ribbonBefore - 2);  // one YMCKO panel set a side
    for (const char* side : {"front", "back"}) {
        SCOPED_TRACE(side);
        const Picture source = Load(Sample((std::string("card_") + side + ".png").c_str()));
        const Picture printed = Load(Written(std::string("card-1-") + side + ".png"));
        ExpectLooksLike(source, printed, ColourTolerance());
    }
}

// Older printers take colour in 8 bit planes ("GN") when the gray level is not 31: exact.
TEST_P(PrintCardTest, ColourWithGrayLevelZero) {
    ASSERT_EQ(Image_Buffer_Clear(10), 0);
    ASSERT_EQ(Image_SendEx(0, 0, Sample("card_front.png").c_str(), 'c', '0', 0, 0, 0), 0) << Log();
    ASSERT_EQ(Image_PrintEx(0, 1), 0) << Log();
    ASSERT_EQ(Card_Eject(0), 0);
    ExpectLooksLike(Load(Sample("card_front.png")), Load(Written("card-1-front.png")), 1.0);
}

// Memory images (packed DIBs), front and back, print as the files they came from.
TEST_P(PrintCardTest, ColourCardFromMemoryImages) {
    const Picture front = Load(Sample("card_front.png"));
    const Picture back = Load(Sample("card_back.png"));
    for (const Picture* side : {&front, &back}) {
        const std::vector<uint8_t> dib = PackedDib(*side);
        const ORVPW_MEMORY_BLOCK block{dib.data(), dib.size()};
        if (side == &back) TurnForTheBack();
        ASSERT_EQ(Image_Buffer_Clear(side == &back ? 30 : 10), 0);
        ASSERT_EQ(Image_Send_Memory(0, &block, 0, 0, 0, 0), 0) << Log();
        ASSERT_EQ(Image_PrintEx(0, 1), 0) << Log();
    }
    ASSERT_EQ(Card_Eject(0), 0);
    ExpectLooksLike(front, Load(Written("card-1-front.png")), ColourTolerance());
    ExpectLooksLike(back, Load(Written("card-1-back.png")), ColourTolerance());
}

// Black bars on white, pure enough that nothing is halftoned: every card column prints as
// designed. Dense lines of resin black once went astray by whole columns (a bar edge moved
// by one column every 126 columns).
TEST_P(PrintCardTest, BlackBarsPrintInEveryColumnAsDesigned) {
    struct Bars {
        int width, period, phase;
    } patterns[] = {{3, 6, 0}, {2, 4, 1}, {5, 10, 3}};
    int card = 0;
    for (const Bars& b : patterns) {
        SCOPED_TRACE("bars " + std::to_string(b.width) + " of " + std::to_string(b.period) + " from " +
                     std::to_string(b.phase));
        Picture design;
        design.width = 1013;
        design.height = 643;
        design.rgb.assign(static_cast<size_t>(design.width) * design.height * 3, 255);
        for (int y = 100; y < 500; ++y)
            for (int x = 0; x < design.width; ++x)
                if ((x + b.phase) % b.period < b.width)
                    std::fill_n(design.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * design.width + x) * 3, 3, 0);
        // A BMP file: the file head, then the packed DIB.
        const std::vector<uint8_t> dib = PackedDib(design);
        std::vector<uint8_t> file = {'B', 'M'};
        for (uint32_t v : {static_cast<uint32_t>(14 + dib.size()), 0u, 54u})
            for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
        file.insert(file.end(), dib.begin(), dib.end());
        ++card;
        const std::string path = Written("bars-" + std::to_string(card) + ".bmp");
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
        std::fclose(out);
        // Black split ('b'), as the orvpw tool sends pictures: the bars go to resin black.
        PrintSide(0, path, 'b', 0, 1, false);
        ASSERT_EQ(Card_Eject(0), 0);
        const Picture printed = Load(Written("card-" + std::to_string(card) + "-front.png"));
        ASSERT_EQ(printed.width, design.width);
        ASSERT_EQ(printed.height, design.height);
        std::vector<int> wrong;
        for (int x = 0; x < design.width - RightCut(); ++x)
            for (int y = 0; y < design.height; ++y)
                if (std::abs(printed.At(x, y, 1) - design.At(x, y, 1)) > 100) {
                    wrong.push_back(x);
                    break;
                }
        std::string columns;
        for (size_t i = 0; i < wrong.size() && i < 12; ++i) columns += " " + std::to_string(wrong[i]);
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " columns differ:" << columns;
    }
}

// A mono ribbon: the picture becomes dots of resin black where it is dark.
TEST_P(PrintCardTest, MonoCard) {
    ASSERT_EQ(SetRibbonType(4, 0, 0), 0);
    PrintSide(0, Sample("card_back.png"), 'm', 4, 0, false);
    ASSERT_EQ(Card_Eject(0), 0);
    ExpectSameInk(Load(Sample("card_back.png")), Load(Written("card-1-front.png")));
}

// Only K on a colour ribbon: the colour panels are not printed (skipped on older printers).
TEST_P(PrintCardTest, KOnlyCard) {
    PrintSide(0, Sample("card_back.png"), 'k', 0, 1, false);
    const PrinterState state = State();
    EXPECT_EQ(std::count(state.print_job.printed.begin(), state.print_job.printed.end(), "front K"), 1);
    EXPECT_EQ(std::count(state.print_job.printed.begin(), state.print_job.printed.end(), "front Y"), 0);
    if (Older()) {
        EXPECT_EQ(state.print_job.panels_skipped, 3);
    }
    ASSERT_EQ(Card_Eject(0), 0);
    ExpectSameInk(Load(Sample("card_back.png")), Load(Written("card-1-front.png")));
}

// Half panel: colour only within the ribbon's 400 lines from the half start.
TEST_P(PrintCardTest, HalfPanelCard) {
    ASSERT_EQ(SetRibbonType(128, 10, 35), 0);  // start 118 dots
    PrintSide(0, Sample("card_front.png"), 'c', 128, 1, false);
    ASSERT_EQ(Card_Eject(0), 0);
    const Picture printed = Load(Written("card-1-front.png"));
    ASSERT_EQ(printed.width, 1013);
    // The coloured dots lie within one band of the ribbon's 400 lines.
    int left = printed.width, right = -1, top = printed.height, bottom = -1;
    long coloured = 0;
    for (int y = 0; y < printed.height; ++y)
        for (int x = 0; x < printed.width; ++x)
            if (printed.At(x, y, 0) != printed.At(x, y, 1) || printed.At(x, y, 1) != printed.At(x, y, 2)) {
                ++coloured;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_GT(coloured, 10000);
    // (The newer printers' line spacing may widen the band by a few lines.)
    EXPECT_LE(std::min(right - left, bottom - top), 410) << left << ".." << right << " x " << top << ".." << bottom;
}

// The overlay mask of each varnish area: dark = varnish.
TEST_P(PrintCardTest, VarnishAreas) {
    struct Row {
        std::string name;
        std::function<int()> send;
        std::vector<std::array<int, 3>> dots;  // column, line, varnish (1) or not (0)
    };
    const int black[4] = {100, 100, 400, 300};
    const int white[4] = {150, 150, 200, 200};
    const std::vector<Row> rows = {
        {"full", [] { return Image_VarnishSendEx(0, nullptr, nullptr); }, {{20, 20, 1}, {990, 620, 1}}},
        {"stripe band", [] { return Image_VarnishSendEx(2, nullptr, nullptr); }, {{500, 30, 1}, {500, 140, 0}, {500, 300, 1}}},
        {"chip", [] { return Image_VarnishSendEx(3, nullptr, nullptr); }, {{180, 280, 0}, {300, 280, 1}}},
        {"rectangles", [&] { return Image_VarnishSendEx(1, black, white); },
         {{50, 50, 0}, {250, 250, 1}, {180, 180, 0}, {600, 250, 0}}},
        {"image", [] { return Image_VarnishSend(0, 0, Sample("card_back.png").c_str(), 0, 0); },
         {{500, 140, 1}, {500, 30, 0}}},
    };
    int card = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Image_Buffer_Clear(10), 0);
        ASSERT_EQ(Image_Send(0, 0, Sample("card_front.png").c_str(), 'c', '0', 0, 0), 0);
        ASSERT_EQ(row.send(), 0) << Log();
        ASSERT_EQ(Image_PrintEx(0, 1), 0) << Log();
        ASSERT_EQ(Card_Eject(0), 0);
        ++card;
        const Picture mask = Load(Written("card-" + std::to_string(card) + "-front-overlay.png"));
        ASSERT_EQ(mask.width, 1013) << "card " << card;
        for (const auto& [x, y, varnish] : row.dots)
            EXPECT_EQ(mask.At(x, y, 0) < 128, varnish == 1) << x << ", " << y;
    }
}

// The order of a whole print, command by command (configuration reads left out: which
// items are read, and whether again, depends on the firmware and on earlier prints).
TEST_P(PrintCardTest, CommandOrderOfAWholePrint) {
    PrintSide(0, Sample("card_front.png"), 'c', 0, 1, true);
    ASSERT_EQ(Card_Eject(0), 0);
    std::vector<std::string> sent = Sent();
    sent.erase(std::remove_if(sent.begin(), sent.end(), [](const std::string& c) { return c == "!GCV" || c == "!V"; }),
               sent.end());
    const std::vector<std::string> newer = {
        "$CCB", "$CCB", "$CCB", "$CCB",      // Image_Buffer_Clear(10)
        "$SOP", "$SPT",                      // start of printing, print type
        "$NCB", "$CDT", "$NCB", "$CDT", "$NCB", "$CDT",  // Y, M, C: data and heat history
        "$NCB",                              // O
        "$PCP", "$EOP", "$PJS",              // print the side, end of print, job status
        "!REH"};                             // eject
    const std::vector<std::string> older = {
        "$F", "vF", "FE", "F",               // Image_Buffer_Clear(10)
        "+RIB",                              // ribbon type
        "GS", "GS", "GS",                    // Y, M, C: 5-bit colour data (gray level 31)
        "GN",                                // O: 1-bit data
        "CF", "MI",                          // card to the print position
        "+SMP", "IS", "+SMP", "IS", "+SMP", "IS", "+SMP", "IV",  // on-time ratio and print, per panel
        "MO"};                               // eject
    EXPECT_EQ(sent, Older() ? older : newer) << Log();
}

// N_ job steps one by one on a newer printer.
TEST_P(PrintCardTest, JobStepsOneByOne) {
    if (Older()) GTEST_SKIP() << "newer printers only";
    ASSERT_EQ(N_StartOfPrinting(0), 0);
    ASSERT_EQ(N_SetPrintType(0, 1, 0), 0);
    ASSERT_EQ(N_ClearImageBuffer(0x7F, 0), 0);
    ASSERT_EQ(N_SetImageBuffer(0, 0, 'c', '0', 31, 0, Sample("card_front.png").c_str()), 0);
    ASSERT_EQ(N_TransferImageData(0x07, 0, 0, 0, 1013, nullptr), 0) << Log();
    int data = -1;
    ASSERT_EQ(N_PrintDataStatus(&data), 0);
    ASSERT_EQ(N_PrintPanel(0x07, 16), 0);
    int panels = -1;
    int job = -1;
    ASSERT_EQ(N_EndOfPrint(1, &panels, &job), 0);
    EXPECT_EQ(panels, 3);
    EXPECT_EQ(job, 1);
    int status[ORVPW_PRINT_JOB_STATUS_COUNT] = {};
    ASSERT_EQ(N_PrintJobStatus(status), 0);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 1);
    ASSERT_EQ(Card_Eject(0), 0);
    ExpectLooksLike(Load(Sample("card_front.png")), Load(Written("card-1-front.png")), 1.0);
}

// Two-sided cards through the orvpw tool, on printers of both generations whose firmware
// does and does not know the card's back side. Up to firmware 1.30 the library's image
// prints have no back side: the tool turns the card, and the printer prints on the side
// facing the head. Older printers below 1.08 once had their card put out by the turn, so
// the back came out as the front of a second card.
class TwoSidedToolPrintTest : public ::testing::TestWithParam<Printer>,
                              protected orvpw::test::FolderWithLog {
protected:
    void SetUp() override {
        SimConfig config;
        config.address = orvpw::test::LoopbackForThisTest();
        config.port = 9200;
        config.newer = GetParam().newer;
        orvpw::sim::SetFirmwareNumber(config.initial_state, GetParam().firmware);
        config.initial_state.print_job.output_folder = folder_.Path();
        config.serial_pty = !GetParam().newer;
        sim_ = std::make_unique<SimPrinter>(config);
        ASSERT_TRUE(sim_->Start()) << sim_->LastError();
        device_ = GetParam().newer ? config.address : sim_->SerialPath();
    }
    void TearDown() override { sim_->Stop(); }

    // Runs the tool (at most 120 s); its exit status, -1 when it did not end normally.
    int RunTool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {ORVPW_CLI_PROGRAM, "--device", device_, "-q", "--log", logFile_});
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string output = folder_.File("tool.txt");
        ::setenv("ORVPW_LOOPBACK_ONLY", "1", 1);
        // The simulator's threads run on: the child only redirects and executes.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out);
        if (pid < 0) return -1;
        int status = 0;
        for (int waited = 0; waited < 120 * 20; ++waited) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                toolOutput_ = orvpw::test::ReadFile(output);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        toolOutput_ = orvpw::test::ReadFile(output);
        return -1;
    }

    std::unique_ptr<SimPrinter> sim_;
    std::string device_;
    std::string toolOutput_;
};

TEST_P(TwoSidedToolPrintTest, OneCardWithTheFrontAndTheBackOnTheirSides) {
    const Printer printer = GetParam();
    ASSERT_EQ(RunTool({"print", Sample("card_front.png"), "--back", Sample("card_back.png")}), 0)
        << toolOutput_ << Log();

    const PrinterState state = sim_->State();
    // One card fed, and put out once, at the end.
    EXPECT_EQ(state.inserts, 1);
    EXPECT_EQ(state.ejects, 1);
    EXPECT_EQ(state.print_job.cards_finished, 1);
    std::vector<std::string> files;
    for (const std::string& file : state.print_job.written_files)
        files.push_back(std::filesystem::path(file).filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"card-1-back-overlay.png", "card-1-back.png",
                                               "card-1-front-overlay.png", "card-1-front.png"}));
    // The host turns the card exactly where the printer has no back side of its own.
    int turns = 0;
    for (const auto& frame : sim_->ReceivedFrames()) {
        const std::string name = frame.command.substr(0, frame.command.find(' '));
        turns += name == "!RTC" || name == "!T";
    }
    EXPECT_EQ(turns, !printer.newer || printer.firmware <= 130 ? 1 : 0);

    // Each side carries its own design. The tool prints with the printer's colour
    // management and puts black on the resin panel, so colours shift by up to about 30 on
    // average; a side printed with the other design is off by 90 and more.
    const int rightCut = printer.newer && printer.firmware >= 400 ? 26 - 11 : 0;
    const Picture front = Load(Sample("card_front.png"));
    const Picture back = Load(Sample("card_back.png"));
    for (const char* side : {"front", "back"}) {
        SCOPED_TRACE(side);
        const bool isFront = side[0] == 'f';
        const Picture& design = isFront ? front : back;
        const Picture printed = Load(folder_.File(std::string("card-1-") + side + ".png"));
        ASSERT_EQ(printed.width, design.width);
        ASSERT_EQ(printed.height, design.height);
        const Match match = BestMatch(design, printed, rightCut);
        const Match other = BestMatch(isFront ? back : front, printed, rightCut, 2);
        EXPECT_LE(std::abs(match.dx), 2);
        EXPECT_LE(std::abs(match.dy), 2);
        EXPECT_LE(match.Worst(), 40.0) << "R " << match.mae[0] << " G " << match.mae[1] << " B " << match.mae[2];
        EXPECT_LE(match.Worst() * 2, other.Worst()) << "looks like the other side's design: " << match.Worst()
                                                    << " against " << other.Worst();
    }
}

INSTANTIATE_TEST_SUITE_P(FirmwareWithAndWithoutSides, TwoSidedToolPrintTest,
                         ::testing::Values(Printer{true, 130}, Printer{true, 131}, Printer{true, 407},
                                           Printer{false, 100}, Printer{false, 107}, Printer{false, 215}),
                         [](const ::testing::TestParamInfo<Printer>& info) {
                             return std::string(info.param.newer ? "Newer" : "Older") + std::to_string(info.param.firmware);
                         });

INSTANTIATE_TEST_SUITE_P(BothGenerations, PrintCardTest,
                         ::testing::Values(Printer{true, 407}, Printer{true, 300}, Printer{false, 215}),
                         [](const ::testing::TestParamInfo<Printer>& info) {
                             return std::string(info.param.newer ? "Newer" : "Older") + std::to_string(info.param.firmware);
                         });

}  // namespace
