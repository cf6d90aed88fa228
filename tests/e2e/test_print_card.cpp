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
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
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

class PrintCardTest : public ::testing::TestWithParam<Printer> {
protected:
    void SetUp() override {
        address_ = testsupport::LoopbackForThisTest();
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
        std::string name = Older() ? sim_->SerialPath() : address_;
        ASSERT_EQ(OpenDevice(name.data(), 0), 0) << Log();
        // Colour management and the ribbon gamma would change the colours on purpose.
        SetColorAdjust(0);
        sim_->ClearFrames();
    }
    void TearDown() override {
        Image_Buffer_Clear(10);
        CloseDevice(0);
        SetLogPathFile(nullptr);
        sim_->Stop();
    }

    std::string Log() const { return testsupport::ReadFile(logFile_); }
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
    void TurnForTheBack() {
        if (Older()) {
            ASSERT_EQ(Card_Flip(), 0);
        }
    }

    std::string address_;
    testsupport::TempFolder folder_;
    std::string logFile_ = folder_.File("print.log");
    std::unique_ptr<SimPrinter> sim_;
};

TEST_P(PrintCardTest, ColourCardFrontAndBackLooksLikeItsSource) {
    PrintSide(0, Sample("card_front.png"), 'c', 0, 1, true);
    TurnForTheBack();
    PrintSide(1, Sample("card_back.png"), 'c', 0, 1, true);
    ASSERT_EQ(Card_Eject(0), 0);

    const PrinterState state = State();
    EXPECT_EQ(state.print_job.cards_finished, 1);
    EXPECT_EQ(state.ejects, 1);
    EXPECT_EQ(state.inserts, 1);
    EXPECT_EQ(state.print_job.written_files.size(), 4u);
    for (const char* side : {"front", "back"}) {
        SCOPED_TRACE(side);
        const Picture source = Load(Sample((std::string("card_") + side + ".png").c_str()));
        const Picture printed = Load(Written(std::string("card-1-") + side + ".png"));
        ASSERT_EQ(printed.width, 1013);
        ASSERT_EQ(printed.height, 643);
        const Match match = BestMatch(source, printed, RightCut());
        EXPECT_LE(std::abs(match.dx), 2);
        EXPECT_LE(std::abs(match.dy), 2);
        EXPECT_LE(match.Worst(), 1.0) << "R " << match.mae[0] << " G " << match.mae[1] << " B " << match.mae[2]
                                      << " at " << match.dx << ", " << match.dy;
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, PrintCardTest,
                         ::testing::Values(Printer{true, 407}, Printer{true, 300}, Printer{false, 215}),
                         [](const ::testing::TestParamInfo<Printer>& info) {
                             return std::string(info.param.newer ? "Newer" : "Older") + std::to_string(info.param.firmware);
                         });

}  // namespace
