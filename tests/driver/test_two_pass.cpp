// Two-pass streaming on the driver path: a newer printer on USB (a fake device tree whose
// printer node is the simulated printer's pty) with a job that asks for ribbon passes gets
// its panels one by one while the card prints, and the card comes out as the one-pass print
// makes it. Also the job polling's end states, and the older set's ribbon resynchronisation
// after a YMCKOK back page.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/controller.h"
#include "driver/job_stream.h"
#include "driver/page_plan.h"
#include "driver_document.h"
#include "job_stream_fixture.h"
#include "orvpw.h"
#include "orvpw_port.h"
#include "platform/event_loop.h"
#include "sim/sim_printer.h"
#include "support/sim_controller.h"
#include "support/test_support.h"
#include "support/usb_tree.h"

namespace orvpw::test {
namespace {

using driver::JobRecord;
namespace rec = driver::rec;

class TwoPass : public orvpw::test::UsbTreeTest, protected DriverDocument {
protected:
    void SetUp() override {
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run this test under umockdev-wrapper";
        ASSERT_NO_FATAL_FAILURE(StartPrinter(true, true));
        KDCtrl().KD_BeginMsgWindow();
        // The printer on USB: a printer-class interface whose usblp node is the pty that
        // carries the simulated printer's bytes.
        const std::string device = usb_.Add("usb", "1-3", {},
                                            {"idVendor", "066f", "idProduct", "5100", "serial", "12345678",
                                             "busnum", "1", "devnum", "7", "devpath", "3"},
                                            {"DEVTYPE", "usb_device"});
        const std::string printer =
            usb_.Add("usb", "1-3:1.0", device, {"bInterfaceClass", "07", "bInterfaceNumber", "00"},
                     {"DEVTYPE", "usb_interface", "PRODUCT", "066f/5100/100", "INTERFACE", "07/1/2"});
        usb_.Add("usbmisc", "lp0", printer, {}, {"DEVNAME", sim_->SerialPath().c_str()});
    }
    void TearDown() override {
        KDCtrl().KD_PrinterClose();  // before its device goes away
        usb_.RemoveAll();
        StopPrinter();
    }

    // One document on `port` (the printer on USB unless given): CPL_EndDocPort's result.
    int Print(const std::vector<uint8_t>& stream, const std::string& port = "orvpw://usb/12345678") {
        return PrintDocument(port, stream);
    }

    UsbTree usb_{testbed_, 25};
};

// The print commands in order, as text: "$TCB <panel bits>", "$PCP <p1> <p2>", "$EOP <n>",
// and "$PDS" for a run of print data status requests (hex bytes), up to the last panel sent.
std::vector<std::string> Sequence(const orvpw::sim::SimPrinter& sim) {
    std::vector<std::string> out;
    for (const orvpw::sim::Frame& frame : sim.ReceivedFrames()) {
        // ESC, the name, a 4-byte length, then the parameters.
        const std::string& c = frame.command;
        if (c == "$TCB") out.push_back(c + " " + HexByte(frame, 9));
        else if (c == "$PCP") out.push_back(c + " " + HexByte(frame, 9) + " " + HexByte(frame, 10));
        else if (c == "$EOP") out.push_back(c + " " + HexByte(frame, 9));
        else if (c == "$PDS" && (out.empty() || out.back() != "$PDS")) out.push_back(c);
    }
    // Whether a last poll finds the card still printing is a matter of timing.
    if (!out.empty() && out.back() == "$PDS") out.pop_back();
    return out;
}

// The same job printed in one pass (network: never streamed) and in two passes over USB:
// the panels after the first go out one by one while the card prints, each after the
// printer's print data status, and the card is the one-pass card.
TEST_F(TwoPass, StreamedCardIsTheOnePassCard) {
    struct Case {
        const char* name;
        int ribbon, duplex, pages;
        std::vector<std::string> sequence;
        PageSpec page = {};
        uint32_t msPerPanel = 0;  // the printer's time per panel: the stream waits for it
    };
    const std::vector<std::string> frontStream = {"$PDS", "$TCB 02", "$PDS", "$TCB 04", "$PDS", "$TCB 08", "$PDS",
                                                  "$TCB 10"};
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"YMCKO simplex", 1, 0, 1, join({"$TCB 01", "$PCP 00 00", "$EOP 01"}, frontStream)},
        {"half panel simplex", 5, 0, 1, join({"$TCB 01", "$PCP 00 00", "$EOP 01"}, frontStream)},
        // The resin panel has no data: the printer passes it over.
        {"YMCKOK simplex", 4, 0, 1, join({"$TCB 01", "$PCP 00 00", "$EOP 01"}, frontStream)},
        // The back's Y waits for the stream: the front is printing when the back is loaded.
        {"YMCKO duplex", 1, 1, 2,
         join(join({"$TCB 01", "$PCP 00 30", "$PCP 80 00", "$EOP 02"}, frontStream),
              {"$PDS", "$TCB 81", "$PDS", "$TCB 82", "$PDS", "$TCB 84", "$PDS", "$TCB 88", "$PDS", "$TCB 90"})},
        // The back page's black goes on the resin panel of the front's ribbon set.
        {"YMCKOK duplex", 4, 1, 2, join(join({"$TCB 01", "$PCP 00 00", "$EOP 01"}, frontStream), {"$PDS", "$TCB 20"})},
        // Without a colour bitmap the K bitmap follows (and nothing goes with the print).
        {"K page only", 1, 0, 1, {"$PCP 00 00", "$EOP 01", "$PDS", "$TCB 08", "$PDS", "$TCB 10"}, {false, true, {}}},
        // Without a K bitmap the overlay follows C; the printer passes K over.
        {"colour page only", 1, 0, 1,
         {"$TCB 01", "$PCP 00 00", "$EOP 01", "$PDS", "$TCB 02", "$PDS", "$TCB 04", "$PDS", "$TCB 10"},
         {true, false, {}}},
        // A panel takes longer than a poll: each panel waits until the one before it prints.
        {"YMCKO simplex, slow panels", 1, 0, 1, join({"$TCB 01", "$PCP 00 00", "$EOP 01"}, frontStream), {}, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRecord record;
        record.Set(rec::kRibbonType, c.ribbon);
        record.Set(rec::kDuplex, c.duplex);
        record.Set(rec::kRibbonPass, 1);
        sim_->UpdateState([&](orvpw::sim::PrinterState& s) { s.items[24] = driver::PipelineRibbon(c.ribbon, 0); });
        sim_->UpdateState([&](orvpw::sim::PrinterState& s) { s.print_job.ms_per_panel = c.msPerPanel; });
        const std::vector<uint8_t> job = BuildJob(record, std::vector<PageSpec>(static_cast<size_t>(c.pages), c.page));
        // Network ports print in one pass whatever the job asks.
        const int streamed = sim_->State().print_job.streamed_panels;
        ASSERT_EQ(Print(job, NetworkPort()), 1) << Log();
        EXPECT_EQ(sim_->State().print_job.streamed_panels, streamed);
        const orvpw::sim::CardPicture onePass = sim_->State().print_job.last_card;
        ASSERT_TRUE(onePass.sides[0].Any());
        const int cards = sim_->State().print_job.cards_finished;

        sim_->ClearFrames();
        ASSERT_EQ(Print(job), 1) << Log();
        EXPECT_EQ(Sequence(*sim_), c.sequence);
        EXPECT_EQ(sim_->State().print_job.cards_finished, cards + 1);
        const orvpw::sim::CardPicture twoPass = sim_->State().print_job.last_card;
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side ? "back" : "front");
            EXPECT_EQ(twoPass.sides[side].Any(), onePass.sides[side].Any());
            EXPECT_TRUE(twoPass.Rgb(side) == onePass.Rgb(side)) << "the card differs from the one-pass card";
        }
        EXPECT_NE(Log().find("nOne 1"), std::string::npos);
    }
}

// Copies of a two-sided card print in one pass: the stream is polled after the last copy.
TEST_F(TwoPass, DuplexCopiesPrintInOnePass) {
    JobRecord record;
    record.Set(rec::kDuplex, 1);
    record.Set(rec::kCopies, 2);
    record.Set(rec::kRibbonPass, 1);
    ASSERT_EQ(Print(BuildJob(record, {PageSpec{}, PageSpec{}})), 1) << Log();
    EXPECT_EQ(sim_->State().print_job.cards_finished, 2);
    EXPECT_EQ(sim_->State().print_job.streamed_panels, 0);
    const orvpw::sim::CardPicture last = sim_->State().print_job.last_card;
    EXPECT_TRUE(last.sides[0].Any() && last.sides[1].Any());
}

// A printer job that stops printing in any state but done fails the page: with the
// printer's error when it reports one, else 99 (unfinished job). The remaining copies the
// printer reports go into the job record.
TEST_F(TwoPass, PrinterJobEndingUnfinishedFailsThePage) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int status;
    };
    const std::vector<Case> cases = {
        {"error state without a printer error", [this] {
             sim_->UpdateState([](orvpw::sim::PrinterState& s) { s.print_job.fault.kind = orvpw::sim::PrintFault::Kind::job_error; });
         }, 99},
        {"a state the engine does not know", [this] {
             // The first job status is the start of the job's check: the printer is idle.
             sim_->Script(orvpw::sim::ScriptedAction::On("PJS").Data({0, 0, 0, 0, 0, 0, 0, 0}));
             sim_->Script(orvpw::sim::ScriptedAction::On("PJS").Data({2, 1, 0, 5, 0, 0, 9, 0}));
         }, 99},
        {"error state with the printer's error", [this] {
             sim_->UpdateState([](orvpw::sim::PrinterState& s) { s.print_job.fault.kind = orvpw::sim::PrintFault::Kind::card_jam; });
         }, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(Print(BuildJob(JobRecord(), {PageSpec{}}), NetworkPort()), 0) << Log();
        EXPECT_EQ(endStatus_, c.status) << Log();
        sim_->UpdateState([](orvpw::sim::PrinterState& s) {
            s.print_job.fault.kind = orvpw::sim::PrintFault::Kind::none;
            s.error_number = 0;
            s.card_inserted = false;
        });
    }
    // Done: the printer's remaining copies (none) go into the record.
    EXPECT_EQ(Print(BuildJob(JobRecord(), {PageSpec{}}), NetworkPort()), 1) << Log();
    EXPECT_NE(Log().find("pdev->iRemain(0) = pJob[4](0)"), std::string::npos);
}

// The older printer on its serial line, for the ribbon resynchronisation after a YMCKOK
// back page.
class YmckokBack : public ::testing::Test, protected DriverDocument {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartPrinter(false, true));
        sim_->UpdateState([](orvpw::sim::PrinterState& s) { s.items[24] = driver::PipelineRibbon(4, 0); });
    }
    void TearDown() override { StopPrinter(); }
    int Print(const std::vector<uint8_t>& stream) { return PrintDocument(sim_->SerialPath(), stream); }
    // Panel prints, skips, card turns, ejects and ribbon resynchronisations, as sent.
    std::vector<std::string> Sequence() const {
        std::vector<std::string> out;
        for (const std::string& c : Received()) {
            if (StartsWith(c, "IS ") || StartsWith(c, "IV ") || StartsWith(c, "I ") || StartsWith(c, "IPS") || c == "!T" ||
                c == "MO" || c == "SYNC")
                out.push_back(c);
        }
        return out;
    }
};

// A YMCKOK back page that used part of a ribbon set leaves the ribbon at the start of the
// next set: a back printed without its front, or a front whose back page is empty.
TEST_F(YmckokBack, RibbonIsResynchronisedAfterAPartlyUsedSet) {
    struct Case {
        const char* name;
        PageSpec front, back;
        std::vector<std::string> sequence, printed;
    };
    const PageSpec full;
    const PageSpec empty{false, false, {}};
    const std::vector<Case> cases = {
        {"both sides: no resynchronisation", full, full,
         {"IS 0", "IS 1", "IS 2", "IS 3", "IV 30", "!T", "I 40", "MO"},
         {"front Y", "front M", "front C", "front K", "front O", "back mono"}},
        {"a front without its back", full, empty, {"IS 0", "IS 1", "IS 2", "IS 3", "IV 30", "!T", "MO", "SYNC"},
         {"front Y", "front M", "front C", "front K", "front O"}},
        // The empty front leaves the card as it is: the back's turn brings the back up.
        {"a back without its front", empty, full, {"!T", "IPS 3", "I 40", "MO", "SYNC"}, {"back mono"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRecord record;
        record.Set(rec::kRibbonType, 4);
        record.Set(rec::kDuplex, 1);
        const int syncs = sim_->State().ribbon_syncs;
        sim_->ClearFrames();
        ASSERT_EQ(Print(BuildJob(record, {c.front, c.back})), 1) << Log();
        EXPECT_EQ(Sequence(), c.sequence);
        EXPECT_EQ(sim_->State().print_job.printed, c.printed);
        const bool synced = c.sequence.back() == "SYNC";
        EXPECT_EQ(sim_->State().ribbon_syncs, syncs + (synced ? 1 : 0));
    }
}

}  // namespace
}  // namespace orvpw::test
