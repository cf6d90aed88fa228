// The port-monitor exports on the simulated printer of both generations: whole documents
// written as a print system writes them, and what the printer printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/controller.h"
#include "driver/job_stream.h"
#include "driver/page_plan.h"
#include "driver/port_monitor.h"
#include "driver_document.h"
#include "job_stream_fixture.h"
#include "orvpw.h"
#include "orvpw_port.h"
#include "platform/module.h"
#include "platform/prompt.h"
#include "sim/sim_printer.h"
#include "support/sim_controller.h"
#include "support/test_support.h"

namespace orvpw::test {
namespace {

using driver::JobRecord;
namespace rec = driver::rec;

class PortExports : public BothGenerations {
protected:
    // One document on port_ in writes of `chunk` bytes: CPL_EndDocPort's result.
    int Print(const std::vector<uint8_t>& stream, size_t chunk = 65536, const std::string& printer = "",
              uint32_t* written = nullptr, const std::function<void(void*)>& between = {}) {
        return PrintDocument(port_, stream, chunk, printer, written, between);
    }

    std::vector<std::string> Printed() const { return sim_->State().print_job.printed; }
    bool PrintedPanel(const std::string& panel) const {
        const auto printed = Printed();
        return std::find(printed.begin(), printed.end(), panel) != printed.end();
    }
};

TEST_P(PortExports, SimplexCardPage) {
    JobRecord record;
    const std::vector<uint8_t> stream = BuildJob(record, {PageSpec{}});
    ASSERT_EQ(Print(stream), 1) << Log();
    EXPECT_TRUE(PrintedPanel("front Y")) << testing::PrintToString(Printed());
    EXPECT_TRUE(PrintedPanel("front K")) << testing::PrintToString(Printed());
    EXPECT_TRUE(PrintedPanel("front O")) << testing::PrintToString(Printed());
    EXPECT_EQ(sim_->State().print_job.cards_finished, 1);
    // The page files are gone after the job (no dump asked for).
    EXPECT_FALSE(std::filesystem::exists(orvpw::platform::TempFolder() + "/orvprt_1_c.bmp"));
}

TEST_P(PortExports, CopiesOfASimplexPageAreCardsOfTheirOwn) {
    JobRecord record;
    record.Set(rec::kCopies, 2);
    ASSERT_EQ(Print(BuildJob(record, {PageSpec{true, false, {}}})), 1) << Log();
    EXPECT_EQ(sim_->State().print_job.cards_finished, 2);
}

TEST_P(PortExports, OneByteWritesPrintTheSameCard) {
    const std::vector<uint8_t> stream = BuildJob(JobRecord(), {PageSpec{true, false, {}}});
    // Byte by byte through the bitmap blocks would take long: split the stream around them.
    ASSERT_EQ(Print(stream, 1 + stream.size() / 3000), 1) << Log();
    EXPECT_TRUE(PrintedPanel("front C"));
    EXPECT_FALSE(PrintedPanel("front K")) << "a missing K page prints only the colour panels";
}

TEST_P(PortExports, DuplexPrintsBothSides) {
    JobRecord record;
    record.Set(rec::kDuplex, 1);
    ASSERT_EQ(Print(BuildJob(record, {PageSpec{}, PageSpec{}})), 1) << Log();
    EXPECT_TRUE(PrintedPanel("front Y")) << testing::PrintToString(Printed());
    EXPECT_TRUE(PrintedPanel("back K")) << testing::PrintToString(Printed());
    EXPECT_EQ(sim_->State().print_job.cards_finished, 1);
}

// Firmware with one set of print buffers (newer up to 1.30, where the back side does not
// count) and with two: the front printed before the back page clears the buffers, one card
// with both sides.
TEST_P(PortExports, DuplexOnEveryFirmware) {
    for (const int firmware : Newer() ? std::vector<int>{130, 131, 407} : std::vector<int>{107, 215}) {
        SCOPED_TRACE(firmware);
        sim_->UpdateState([&](orvpw::sim::PrinterState& s) { orvpw::sim::SetFirmwareNumber(s, firmware); });
        KDCtrl().KD_PrinterClose();
        const int before = sim_->State().print_job.cards_finished;
        JobRecord record;
        record.Set(rec::kDuplex, 1);
        ASSERT_EQ(Print(BuildJob(record, {PageSpec{}, PageSpec{}})), 1) << Log();
        const std::vector<std::string> printed = Printed();  // this job's panels
        auto has = [&](const char* panel) { return std::find(printed.begin(), printed.end(), panel) != printed.end(); };
        EXPECT_TRUE(has("front Y") && has("front K") && has("back Y") && has("back K"))
            << testing::PrintToString(printed);
        EXPECT_EQ(sim_->State().print_job.cards_finished, before + 1);
    }
}

// Duplex plans by ribbon and duplex mode: one card, the panels on the side the plan puts them.
TEST_P(PortExports, DuplexPlansPrintOneCard) {
    struct Case {
        const char* name;
        int ribbon, duplex, pages;
        std::vector<std::string> printed, notPrinted;
    };
    const std::vector<Case> cases = {
        {"YMCKO, both sides in full", 1, 1, 2, {"front Y", "front O", "back Y", "back K"}, {}},
        {"YMCKO, K and O split", 1, 2, 2, {"front Y", "back K"}, {"back Y", "front K"}},
        {"YMCKO, colour front, K O back", 1, 3, 2, {"front C", "back K"}, {"front K", "back Y"}},
        {"YMCKOK, back in the front's job", 4, 1, 2, {"front Y"}, {}},
        {"mono both sides", 2, 1, 2, {"front mono", "back mono"}, {"front Y"}},
        {"half panel simplex", 5, 0, 1, {"front Y"}, {}},
        {"duplex job ending on a front page", 1, 1, 1, {"front Y"}, {"back Y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = sim_->State().print_job.cards_finished;
        JobRecord record;
        record.Set(rec::kRibbonType, c.ribbon);
        record.Set(rec::kDuplex, c.duplex);
        sim_->UpdateState([&](orvpw::sim::PrinterState& s) {
            s.items[24] = orvpw::driver::PipelineRibbon(c.ribbon, 0);  // the matching ribbon is loaded
        });
        std::vector<PageSpec> pages(static_cast<size_t>(c.pages));
        ASSERT_EQ(Print(BuildJob(record, pages)), 1) << Log();
        EXPECT_EQ(sim_->State().print_job.cards_finished, before + 1);
        for (const std::string& panel : c.printed) EXPECT_TRUE(PrintedPanel(panel)) << panel << ": " << testing::PrintToString(Printed());
        for (const std::string& panel : c.notPrinted) EXPECT_FALSE(PrintedPanel(panel)) << panel << ": " << testing::PrintToString(Printed());
    }
}

// The stripe commands of a page, in the printer's generation: feed the card, load track 2,
// write it.
std::vector<std::vector<uint8_t>> StripeCommands(bool newer, const std::string& track2) {
    if (newer) {
        std::vector<uint8_t> load{2};
        load.insert(load.end(), track2.begin(), track2.end());
        return {NewerCommand("!RIP", {}), NewerCommand("&MST", load), NewerCommand("&MWT", {2})};
    }
    auto older = [](const std::string& text) {
        std::vector<uint8_t> bytes{0x1B};
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0x0D);
        return bytes;
    };
    return {older("MI"), older("&B 2 " + track2), older("&E 2")};
}

// The print commands the printer received, as text: newer "$PCP p1 p2" and "$EOP n" (hex
// bytes), older panel prints, skips, card feeds, turns and ejects as sent.
std::vector<std::string> PrintSequence(const orvpw::sim::SimPrinter& sim) {
    std::vector<std::string> out;
    for (const orvpw::sim::Frame& frame : sim.ReceivedFrames()) {
        const std::string& c = frame.command;
        // Newer frames: ESC, the name, a 4-byte length, then the parameters.
        if (c == "$PCP") out.push_back(c + " " + HexByte(frame, 9) + " " + HexByte(frame, 10));
        else if (c == "$EOP") out.push_back(c + " " + HexByte(frame, 9));
        else if (c == "$CPJ") out.push_back(c);
        else if (c.rfind("IS ", 0) == 0 || c.rfind("IV ", 0) == 0 || c.rfind("I ", 0) == 0 ||
                 c.rfind("IE ", 0) == 0 || c.rfind("IPS", 0) == 0 || c == "!T" || c == "MO" || c == "MI")
            out.push_back(c);
    }
    return out;
}

// Mean RGB of a box of a card side picture.
std::array<int, 3> MeanRgb(const std::vector<uint8_t>& rgb, int x0, int y0, int x1, int y1) {
    std::array<long, 3> sum{};
    long count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++count)
            for (int c = 0; c < 3; ++c) sum[static_cast<size_t>(c)] += rgb[(static_cast<size_t>(y) * kCardWidth + x) * 3 + c];
    return {static_cast<int>(sum[0] / count), static_cast<int>(sum[1] / count), static_cast<int>(sum[2] / count)};
}

// The panel plan's commands per duplex mode and ribbon, for both generations; the card
// that comes out still shows the source picture (red left, blue right, black bar on top,
// the K page's black block in the middle).
TEST_P(PortExports, PanelPlanCommandSequences) {
    struct Case {
        const char* name;
        int ribbon, duplex, pages;
        bool stripe;  // pages without bitmaps whose front carries a stripe
        std::vector<std::string> older, newer;
        bool picture;  // the front shows the source picture
        const char* last = nullptr;  // the panel printed last, when it matters
    };
    const std::vector<Case> cases = {
        {"YMCKO simplex", 1, 0, 1, false,
         {"MI", "IS 0", "IS 1", "IS 2", "IS 3", "IV 30", "MO"}, {"$PCP 00 00", "$EOP 01"}, true},
        {"YMCKO duplex 1", 1, 1, 2, false,
         {"MI", "IS 0", "IS 1", "IS 2", "IS 3", "IV 30", "!T", "IS 10", "IS 11", "IS 12", "IS 13", "IV 40", "MO"},
         {"$PCP 00 30", "$PCP 80 00", "$EOP 02"}, true},
        {"YMCKO duplex 2: the front's overlay after the back", 1, 2, 2, false,
         {"MI", "IS 0", "IS 1", "IS 2", "!T", "IS 13", "!T", "IV 30", "MO"},
         {"$PCP 00 34", "$PCP 80 04", "$EOP 02"}, false, "front O"},
        {"YMCKO duplex 3", 1, 3, 2, false,
         {"MI", "IS 0", "IS 1", "IS 2", "!T", "IS 13", "IV 40", "MO"}, {"$PCP 00 32", "$PCP 80 02", "$EOP 02"}, false},
        {"YMCKOK duplex 1: the back page prints both sides", 4, 1, 2, false,
         {"MI", "IS 0", "IS 1", "IS 2", "IS 3", "IV 30", "!T", "I 40", "MO"}, {"$PCP 00 00", "$EOP 01"}, true},
        {"YMCKOK duplex 2: the front whole, then the back", 4, 2, 2, false,
         {"MI", "IS 0", "IS 1", "IS 2", "IS 3", "IV 30", "I 30", "!T", "IS 10", "IS 11", "IS 12", "IS 13", "IV 40",
          "I 40", "MO"},
         {"$PCP 00 30", "$PCP 80 00", "$EOP 02"}, true},
        {"YMCKOK duplex 3", 4, 3, 2, false,
         {"MI", "IS 0", "IS 1", "IS 2", "IS 3", "IV 30", "I 30", "!T", "IPS 3", "I 40", "MO"},
         {"$PCP 00 32", "$PCP 80 02", "$EOP 02"}, true},
        {"mono simplex", 2, 0, 1, false, {"MI", "I 30", "MO"}, {"$PCP 00 00", "$EOP 01"}, false},
        {"mono duplex 1", 2, 1, 2, false, {"MI", "I 30", "!T", "I 40", "MO"}, {"$PCP 00 30", "$PCP 80 00", "$EOP 02"}, false},
        {"half panel simplex", 5, 0, 1, false, {"MI", "IS 0", "IS 1", "IS 2", "IS 3", "IV 30", "MO"}, {"$PCP 00 00", "$EOP 01"}, false},
        {"duplex job ending on its front", 1, 1, 1, false,
         {"MI", "IS 0", "IS 1", "IS 2", "IS 3", "IV 30", "!T", "MO"}, {"$PCP 00 00", "$EOP 01"}, true},
        // The older stripe commands feed the card themselves ("MI"); it is ejected after.
        {"overlay page with a stripe only encodes", 1, 0, 1, true, {"MI", "MO"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRecord record;
        record.Set(rec::kRibbonType, c.ribbon);
        record.Set(rec::kDuplex, c.duplex);
        sim_->UpdateState([&](orvpw::sim::PrinterState& s) { s.items[24] = orvpw::driver::PipelineRibbon(c.ribbon, 0); });
        std::vector<PageSpec> pages(static_cast<size_t>(c.pages));
        if (c.stripe) pages[0] = PageSpec{false, false, StripeCommands(Newer(), "55")};
        const int writesBefore = sim_->State().stripe.writes;
        sim_->ClearFrames();
        ASSERT_EQ(Print(BuildJob(record, pages)), 1) << Log();
        EXPECT_EQ(PrintSequence(*sim_), Newer() ? c.newer : c.older);
        if (c.stripe) {
            EXPECT_EQ(sim_->State().stripe.writes, writesBefore + 1);
        }
        if (c.last) {
            ASSERT_FALSE(Printed().empty());
            EXPECT_EQ(Printed().back(), c.last) << testing::PrintToString(Printed());
        }
        if (c.picture) {
            const std::vector<uint8_t> front = sim_->State().print_job.last_card.Rgb(0);
            ASSERT_EQ(front.size(), static_cast<size_t>(kCardWidth) * kCardHeight * 3);
            const auto bar = MeanRgb(front, 100, 10, 900, 60);
            const auto red = MeanRgb(front, 50, 150, 250, 600);
            const auto blue = MeanRgb(front, 760, 150, 960, 600);
            const auto block = MeanRgb(front, 400, 250, 600, 400);
            EXPECT_LT(bar[0] + bar[1] + bar[2], 150) << "the black bar";
            EXPECT_GT(red[0], red[2] + 100) << "red left half";
            EXPECT_GT(blue[2], blue[0] + 100) << "blue right half";
            EXPECT_LT(block[0] + block[1] + block[2], 150) << "the K page's block";
        }
    }
}

// Copies of a two-sided card: each copy prints both sides on a card of its own.
TEST_P(PortExports, DuplexCopiesPrintBothSidesPerCopy) {
    JobRecord record;
    record.Set(rec::kDuplex, 1);
    record.Set(rec::kCopies, 2);
    const int before = sim_->State().print_job.cards_finished;
    ASSERT_EQ(Print(BuildJob(record, {PageSpec{}, PageSpec{}})), 1) << Log();
    EXPECT_EQ(sim_->State().print_job.cards_finished, before + 2) << Log();
    const orvpw::sim::CardPicture last = sim_->State().print_job.last_card;
    EXPECT_TRUE(last.sides[0].Any() && last.sides[1].Any()) << "the last copy has both sides";
    EXPECT_TRUE(PrintedPanel("front Y") && PrintedPanel("back K")) << testing::PrintToString(Printed());
}

// Progress on the panel display (older set, when the job asks for it): the panel being sent
// and printed, the card feed, Ready at the end, the error of a failed start.
TEST_P(PortExports, PanelDisplayFollowsTheJob) {
    JobRecord record;
    record.Set(rec::kLcdDisplay, 1);
    sim_->ClearFrames();
    ASSERT_EQ(Print(BuildJob(record, {PageSpec{}})), 1) << Log();
    std::string lines = DisplayLines();
    if (Newer()) {
        EXPECT_EQ(lines, "") << "the newer printers show their own progress";
        return;
    }
    for (const char* text : {"     Ready      ", "  CARD INSERT   ", "SENDING...      ", "PRINTING...     ",
                             "    YELLOW      ", "    OVERLAY     "})
        EXPECT_NE(lines.find(text), std::string::npos) << text << "\n" << lines;

    record.Set(rec::kLcdDisplay, 0);
    sim_->ClearFrames();
    ASSERT_EQ(Print(BuildJob(record, {PageSpec{}})), 1) << Log();
    EXPECT_EQ(DisplayLines(), "") << "not asked for";

    record.Set(rec::kLcdDisplay, 1);
    record.Set(rec::kRibbonType, 2);  // mono; the printer holds YMCKO
    sim_->ClearFrames();
    EXPECT_EQ(Print(BuildJob(record, {PageSpec{}})), 0);
    EXPECT_EQ(endStatus_, 42);
    lines = DisplayLines();
    EXPECT_NE(lines.find("ERROR:  42"), std::string::npos) << lines;
    EXPECT_NE(lines.find("INCORRECT RIBBON"), std::string::npos) << lines;
}

// A ribbon whose RF tag names another ribbon fails the job at its start with 38 when the
// job says its ribbon carries a tag.
TEST_P(PortExports, RfTagRibbonMustFitTheJob) {
    if (!Newer()) GTEST_SKIP() << "the older printers read the tag's ribbon as the ribbon itself";
    sim_->UpdateState([](orvpw::sim::PrinterState& s) { s.rf_tag_ribbon_type = 4; });  // a mono tag
    JobRecord record;  // YMCKO, the loaded ribbon
    ASSERT_EQ(Print(BuildJob(record, {PageSpec{true, false, {}}})), 1) << "no tag asked for: " << Log();
    record.Set(rec::kRibbonInfo, 1);
    const int before = sim_->State().print_job.cards_finished;
    EXPECT_EQ(Print(BuildJob(record, {PageSpec{true, false, {}}})), 0) << Log();
    EXPECT_EQ(endStatus_, 38);
    EXPECT_EQ(sim_->State().print_job.cards_finished, before);
}

TEST_P(PortExports, StripeInsideAPageIsEncodedBeforeThePrint) {
    PageSpec page;
    // Track 2 of 12 characters: on the newer set its length field holds a CR byte (0000000Dh).
    page.stripe = StripeCommands(Newer(), "123456789012");
    ASSERT_EQ(Print(BuildJob(JobRecord(), {page})), 1) << Log();
    EXPECT_EQ(sim_->State().stripe.writes, 1) << Log();
    EXPECT_TRUE(PrintedPanel("front Y"));
}

// Tracks carried in the job record (no stripe commands in the page) are written on the
// front of each card, duplex copies included.
TEST_P(PortExports, StripeTracksOfTheRecordAreEncoded) {
    JobRecord record;
    record.SetStripeText(2, "1234567890");
    record.Set(rec::kStripeSend, 1);
    const int before = sim_->State().stripe.writes;
    ASSERT_EQ(Print(BuildJob(record, {PageSpec{true, false, {}}})), 1) << Log();
    EXPECT_EQ(sim_->State().stripe.writes, before + 1) << Log();
    EXPECT_TRUE(PrintedPanel("front Y"));

    record.Set(rec::kDuplex, 1);
    record.Set(rec::kCopies, 2);
    ASSERT_EQ(Print(BuildJob(record, {PageSpec{}, PageSpec{}})), 1) << Log();
    EXPECT_EQ(sim_->State().stripe.writes, before + 3) << "each copy's front";

    record = JobRecord();
    record.SetStripeText(2, "1234567890");  // the send switch is off
    ASSERT_EQ(Print(BuildJob(record, {PageSpec{true, false, {}}})), 1) << Log();
    EXPECT_EQ(sim_->State().stripe.writes, before + 3);
}

TEST_P(PortExports, StripeBeforeThePageIsSentAtOnce) {
    const auto stripe = StripeCommands(Newer(), "1234");
    ASSERT_EQ(Print(BuildJob(JobRecord(), {PageSpec{true, false, {}}}, stripe)), 1) << Log();
    EXPECT_EQ(sim_->State().stripe.writes, 1) << Log();
    EXPECT_TRUE(PrintedPanel("front Y"));
}

TEST_P(PortExports, OverlayOnlyPageWithStripeOnlyEncodes) {
    PageSpec page{false, false, StripeCommands(Newer(), "55")};
    ASSERT_EQ(Print(BuildJob(JobRecord(), {page})), 1) << Log();
    EXPECT_EQ(sim_->State().stripe.writes, 1);
    EXPECT_TRUE(Printed().empty()) << testing::PrintToString(Printed());
}

TEST_P(PortExports, WrongRibbonFailsTheDocumentWithItsStatus) {
    JobRecord record;
    record.Set(rec::kRibbonType, 3);  // KO; the printer holds YMCKO
    uint32_t written = 0;
    const std::vector<uint8_t> stream = BuildJob(record, {PageSpec{}});
    EXPECT_EQ(Print(stream, 65536, "", &written), 0) << Log();
    EXPECT_EQ(written, stream.size()) << "after a failure every byte is taken";
    EXPECT_EQ(endStatus_, 42);
    char st[2] = {};
    Get_Status(&st[0], &st[1]);
    EXPECT_EQ(std::string(st, 2), "42") << "the status stays readable after the document";
    EXPECT_TRUE(Printed().empty());
}

TEST_P(PortExports, PrinterErrorDuringThePageFailsTheDocument) {
    sim_->UpdateState([](orvpw::sim::PrinterState& s) { s.print_job.fault.kind = orvpw::sim::PrintFault::Kind::ribbon_out; });
    EXPECT_EQ(Print(BuildJob(JobRecord(), {PageSpec{}})), 0) << Log();
    EXPECT_EQ(endStatus_, 36) << Log();
    EXPECT_NE(Log().find("User Selection - Cancel, Error Code = [36]"), std::string::npos);
}

TEST_P(PortExports, SigtermCancelsTheJobWithoutPrinting) {
    const std::vector<uint8_t> stream = BuildJob(JobRecord(), {PageSpec{}});
    bool raised = false;
    const int result = Print(stream, 4096, "", nullptr, [&](void*) {
        if (!raised) {
            raised = true;
            ::raise(SIGTERM);  // the handler only sets a flag
            orvpw::test::WaitFor([] { return false; }, 1200);  // the watch turns it into the cancel
        }
    });
    EXPECT_EQ(result, 1) << "cancelled by its owner is no failure";
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the document's end restores SIGTERM";
    EXPECT_TRUE(Printed().empty());
    EXPECT_NE(Log().find("STEP_ERROR_IGNORE"), std::string::npos);
}

// A cancel while a card prints (3-second panels) stops between panels: the document ends
// within a few seconds, not after the card, and the card being printed goes out (older set:
// ejected; newer set: the printer job is cancelled and its card rejected).
TEST_P(PortExports, CancelDuringTheCardStopsBetweenPanels) {
    sim_->UpdateState([](orvpw::sim::PrinterState& s) { s.print_job.ms_per_panel = 3000; });
    const int rejectsBefore = sim_->State().rejects;
    const int ejectsBefore = sim_->State().ejects;
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point raisedAt{};
    std::atomic<bool> raised{false};
    std::thread canceller([&] {
        // Once the first panel is under way the print system cancels the job.
        for (int i = 0; i < 600 && !stop && sim_->State().print_job.printed.empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (stop) return;
        raisedAt = std::chrono::steady_clock::now();
        raised = true;
        ::raise(SIGTERM);
    });
    const int result = Print(BuildJob(JobRecord(), {PageSpec{}}));
    const auto endedAt = std::chrono::steady_clock::now();
    stop = true;
    canceller.join();
    ASSERT_TRUE(raised.load()) << Log();
    EXPECT_EQ(result, 1) << "cancelled by its owner is no failure";
    const auto seconds = std::chrono::duration<double>(endedAt - raisedAt).count();
    RecordProperty("seconds_after_cancel", std::to_string(seconds));
    EXPECT_LT(seconds, 5.0) << "a card of five 3-second panels is not waited for";
    if (Newer()) {
        // The printer takes the whole side at once: its card is rejected unfinished.
        EXPECT_EQ(sim_->State().rejects, rejectsBefore + 1) << Log();
        EXPECT_NE(Log().find("KDN_CancelPrintJob - iStatus = [0]"), std::string::npos);
    } else {
        EXPECT_LT(Printed().size(), 5u) << testing::PrintToString(Printed());
        EXPECT_EQ(sim_->State().ejects, ejectsBefore + 1) << Log();
    }
    EXPECT_FALSE(sim_->State().card_inserted);
}

TEST_P(PortExports, ReadPortCopiesAtMostTheBuffer) {
    void* handle = nullptr;
    const std::u16string port = U16(port_);
    ASSERT_EQ(CPL_OpenPort(nullptr, port.c_str(), &handle), 1);
    // A query through CPL_GetPrinterDataFromPort leaves the printer's answer.
    const std::vector<uint8_t> query = Newer() ? NewerCommand("!GVT", {}) : std::vector<uint8_t>{0x1B, 'V', 0x0D};
    std::u16string in(query.begin(), query.end());
    char16_t out[8] = {};
    std::fill(std::begin(out), std::end(out), u'#');
    uint32_t returned = 0;
    ASSERT_EQ(CPL_GetPrinterDataFromPort(handle, 0, nullptr, in.c_str(), static_cast<uint32_t>(in.size() * 2), out,
                                         8, &returned),
              1)
        << Log();
    EXPECT_EQ(returned, 8u) << "3 characters and the NUL fill 8 bytes";
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], u'#') << "nothing written past cbOutBuffer";

    uint8_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    uint32_t read = 0;
    ASSERT_EQ(CPL_ReadPort(handle, buffer, 2, &read), 1);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(buffer[2], 0xEE);
    EXPECT_EQ(CPL_ClosePort(handle), 1);
}

TEST_P(PortExports, FilePortKeepsTheStreamUnchanged) {
    port_ = "FILE:";
    const std::vector<uint8_t> stream = BuildJob(JobRecord(), {PageSpec{true, false, {}}});
    ASSERT_EQ(Print(stream, 10000), 1) << Log();
    const std::string file = orvpw::platform::TempFolder() + "/orvprt42.tmp";
    EXPECT_EQ(orvpw::test::ReadFile(file), std::string(stream.begin(), stream.end()));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(sim_->ReceivedFrames().empty() || !Printed().size());
    std::filesystem::remove(file);
}

TEST_P(PortExports, PrinterThatCannotBeOpenedFailsWithoutAFile) {
    port_ = "127.0.0.1:1";  // nothing listens there
    const std::vector<uint8_t> stream = BuildJob(JobRecord(), {PageSpec{false, false, {}}});
    uint32_t written = 0;
    EXPECT_EQ(Print(stream, 65536, "", &written), 0) << Log();
    EXPECT_EQ(written, stream.size());
    EXPECT_FALSE(std::filesystem::exists(orvpw::platform::TempFolder() + "/orvprt42.tmp")) << "no silent file mode";
    EXPECT_NE(Log().find("KDCL_DisplayMessage - User Selection - Cancel!!!"), std::string::npos);
}

// Page bits whose surface header asks for more than the block holds are refused (71), never
// read past; a bottom-up surface (negative lDelta) is taken in its own row order.
TEST_P(PortExports, SurfaceHeadersMustFitTheirBits) {
    if (!Newer()) GTEST_SKIP() << "one generation is enough for the geometry";
    const auto job = [](int32_t cx, int32_t cy, int32_t delta, size_t bits) {
        driver::JobStreamBuffer out;
        driver::JobStreamWriter& w = out.Writer();
        w.StartJob();
        w.StartPage();
        w.Record(JobRecord());
        uint8_t surface[driver::kSurfaceHeaderSize] = {};
        for (int i = 0; i < 4; ++i) {
            surface[16 + i] = static_cast<uint8_t>(static_cast<uint32_t>(cx) >> (8 * i));
            surface[20 + i] = static_cast<uint8_t>(static_cast<uint32_t>(cy) >> (8 * i));
            surface[36 + i] = static_cast<uint8_t>(static_cast<uint32_t>(delta) >> (8 * i));
        }
        w.Block("SCP", surface, sizeof surface);
        std::vector<uint8_t> data(bits, 0x80);
        w.Block("SCB", data.data(), data.size());
        w.EndPage();
        w.EndJob();
        return out.Bytes();
    };
    struct Case {
        const char* name;
        int32_t cx, cy, delta;
        size_t bits;
        int result;
    };
    const Case cases[] = {
        {"fits", 100, 50, 300, 15000, 1},
        {"bottom-up fits", 100, 50, -300, 15000, 1},
        {"block shorter than lDelta x cy", 100, 50, 300, 14999, 0},
        {"lDelta shorter than a row", 100, 50, 200, 15000, 0},
        {"negative width", -100, 50, 300, 15000, 0},
        {"huge height", 100, 0x7FFFFFFF, 300, 15000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Print(job(c.cx, c.cy, c.delta, c.bits)), c.result) << Log();
        if (c.result == 0) {
            EXPECT_EQ(endStatus_, 71);
        }
    }
}

// With the dump switch on, the job's bytes and its page bitmaps stay, readable by the owner only.
TEST_P(PortExports, DumpAndKeptPagesAreOwnerOnly) {
    KDCtrl().m_bLogRaw = 1;
    const std::vector<uint8_t> stream = BuildJob(JobRecord(), {PageSpec{true, false, {}}});
    const int result = Print(stream);
    KDCtrl().m_bLogRaw = 0;
    ASSERT_EQ(result, 1) << Log();
    const std::string temp = orvpw::platform::TempFolder();
    struct stat info {};
    ASSERT_EQ(::stat(temp.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const std::string name : {"orvjob_42.tmp", "orvprt_1_c.bmp"}) {
        const std::string file = temp + "/" + name;
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
        if (name == std::string("orvjob_42.tmp")) {
            EXPECT_EQ(static_cast<size_t>(info.st_size), stream.size());
        }
        std::filesystem::remove(file);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, PortExports, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Newer" : "Older"; });

// A network port name is connected to directly: no board search has to answer first.
TEST(OpenPortName, ConnectsToTheAddressDirectly) {
    orvpw::sim::SimConfig config;
    config.address = orvpw::test::LoopbackForThisTest();
    config.port = 9200;
    config.newer = true;
    orvpw::sim::SimPrinter sim(config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    KDCtrl().KD_PrinterClose();
    KDCtrl().m_NetDevice.ForgetBoards();
    const std::string name = "IP_" + config.address;
    std::wstring wide(name.begin(), name.end());
    EXPECT_EQ(OpenPortName(wide.data()), 0);
    EXPECT_TRUE(KDCtrl().CP_IsOpen());
    KDCtrl().KD_PrinterClose();
    sim.Stop();
}

TEST(PortNames, UrisAndNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"orvpw://10.1.2.3", "10.1.2.3"},      {"orvpw://10.1.2.3:9300", "10.1.2.3:9300"},
        {"orvpw:/dev/ttyUSB0", "/dev/ttyUSB0"}, {"orvpw:/COM3", "COM3"},
        {"orvpw://usb", "ORVUSB"},             {"orvpw://usb/AB123", "USB:AB123"},
        {"orvpw:/file", "FILE:"},              {"orvpw://10.1.2.300", ""},
        {"ipp://10.1.2.3", ""},
    };
    for (const auto& [uri, port] : cases) EXPECT_EQ(driver::PortNameOfUri(uri), port) << uri;
    // A port name given as printer name needs no print system; a queue name falls back to
    // the port name given at open when no scheduler answers.
    setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
    EXPECT_EQ(driver::ResolvePortName("COM2", "", nullptr), "COM2");
    EXPECT_EQ(driver::ResolvePortName("orvpw://127.0.0.5", "", nullptr), "127.0.0.5");
    EXPECT_EQ(driver::ResolvePortName("Card-Queue", "orvpw:/file", nullptr), "FILE:");
    unsetenv("CUPS_SERVER");
}

TEST(Prompts, HeadlessAnswers) {
    orvpw::platform::PromptRequest request;
    request.kind = orvpw::platform::PromptKind::OkOnly;
    EXPECT_EQ(orvpw::platform::AskUser(request), orvpw::platform::kPromptOk);
    request.kind = orvpw::platform::PromptKind::RetryCancel;
    EXPECT_EQ(orvpw::platform::AskUser(request), orvpw::platform::kPromptCancel) << "unattended Retry would repeat a failing card";
}

}  // namespace
}  // namespace orvpw::test
