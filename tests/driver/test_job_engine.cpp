// The job engine's start and end of a job and its page retries, through the port-monitor
// exports on the simulated printer of both generations.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "platform/module.h"
#include "platform/profile_file.h"
#include "platform/prompt.h"
#include "sim/sim_printer.h"
#include "support/sim_controller.h"
#include "support/test_support.h"

namespace orvpw::test {
namespace {

using driver::JobRecord;
namespace rec = driver::rec;
using orvpw::sim::PrinterState;
using orvpw::sim::ScriptedAction;

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Answers every question with `answer` while it lives (the headless answers come back after).
class PromptAnswer {
public:
    explicit PromptAnswer(std::function<int(const orvpw::platform::PromptRequest&)> answer)
        : previous_(orvpw::platform::SetPromptHandler(std::move(answer))) {}
    ~PromptAnswer() { orvpw::platform::SetPromptHandler(previous_); }

private:
    orvpw::platform::PromptHandler previous_;
};

class JobEngineExports : public BothGenerations {
protected:
    // One document on port_ in one write, all of it taken: CPL_EndDocPort's result.
    int Print(const std::vector<uint8_t>& stream) {
        uint32_t taken = 0;
        const int result = PrintDocument(port_, stream, kOneWrite, "", &taken);
        EXPECT_EQ(taken, stream.size());
        return result;
    }

    int Cards() const { return sim_->State().print_job.cards_finished; }
};

// The start of the job by printer condition: what fails the document and what the start
// leaves on the printer and in the data folder.
TEST_P(JobEngineExports, StartOfJobCases) {
    struct Case {
        const char* name;
        int only;  // 0 both generations, 1 older only, 2 newer only
        std::function<void(PrinterState&, JobRecord&)> setup;
        std::function<void()> arrange;  // how the printer answers, before the job
        int result;
        std::function<void(bool failed)> check;
    };
    const std::string ini = orvpw::platform::TempFolder() + "/orvprt.ini";
    const std::vector<Case> cases = {
        {"the printer's facts are kept in orvprt.ini", 0, {}, {}, 1,
         [&](bool) {
             auto fact = [&](const char* key) { return orvpw::platform::ProfileGetString(ini, "FW.INFO", key, "?", 80); };
             EXPECT_EQ(fact("Version"), Newer() ? "407" : "215");
             EXPECT_EQ(fact("Serial"), Newer() ? "SIM0000001" : "") << "the older set has no product serial";
             EXPECT_EQ(fact("ModelType"), "1");
             EXPECT_EQ(fact("OemType"), "0");
             for (const char* key : {"Ribbon", "Description", "TagRibbon", "TagCount", "EjectTime", "InsertTime"})
                 EXPECT_NE(fact(key), "?") << key;
             struct stat info {};
             ASSERT_EQ(::stat(ini.c_str(), &info), 0);
             EXPECT_EQ(info.st_mode & 0777, 0600u);
             EXPECT_NE(Log().find("[CPL.SOJ] m_OffsetY = "), std::string::npos);
         }},
        {"a wrong ribbon fails with 42 and says so on the display", 0,
         [](PrinterState&, JobRecord& record) {
             record.Set(rec::kRibbonType, 3);  // KO; the printer holds YMCKO
             record.Set(rec::kLcdDisplay, 1);
         },
         {}, 0,
         [&](bool) {
             EXPECT_EQ(endStatus_, 42);
             if (!Newer()) {
                 const std::string lines = DisplayLines();
                 EXPECT_NE(lines.find("ERROR:  42"), std::string::npos) << lines;
                 EXPECT_NE(lines.find("INCORRECT RIBBON"), std::string::npos) << lines;
             }
         }},
        {"a job the printer still holds is cancelled first", 2,
         [](PrinterState& s, JobRecord&) {
             s.print_job.state = 255;  // an earlier job failed and waits
             s.print_job.job_number = 7;
         },
         {}, 1,
         [&](bool) {
             const auto commands = Received();
             EXPECT_LT(Position(commands, "$CPJ"), Position(commands, "$SOP")) << testing::PrintToString(commands);
             EXPECT_EQ(sim_->State().print_job.cancelled_jobs, 1);
             EXPECT_NE(Log().find("PJS Check - Not Ready Print (-1)"), std::string::npos);
             EXPECT_NE(Log().find("nJobNo = [7]"), std::string::npos);
         }},
        {"an idle printer has no job cancelled", 2, {}, {}, 1,
         [&](bool) { EXPECT_EQ(CountOf(Received(), "$CPJ"), 0u); }},
        {"configuration item 23 comes from the record", 1,
         [](PrinterState&, JobRecord& record) { record.Set(rec::kItem23, 1); }, {}, 1,
         [&](bool) { EXPECT_EQ(CountOf(Received(), "+ID 1"), 1u) << testing::PrintToString(Received()); }},
        {"item 23 refused as an unknown command still prints", 1, {},
         [&] { sim_->Script(ScriptedAction::On("+ID").Execute(false).Nak(20)); }, 1, {}},
        {"item 23 refused otherwise fails the start", 1, {},
         [&] { sim_->Script(ScriptedAction::On("+ID").Execute(false).Nak(21).Persistent()); }, 0,
         [&](bool) { EXPECT_EQ(endStatus_, 21); }},
        // The connection is lost at the job status query (newer); the serial line goes
        // away at the item 23 write (older). Last: the printer is gone after it.
        {"a printer that stops answering fails the document", 0, {},
         [&] {
             if (Newer()) {
                 sim_->Script(ScriptedAction::On("PJS").Execute(false).Drop().Persistent());
                 return;
             }
             sim_->Script(ScriptedAction::On("+ID").Execute(false).Silent().Persistent());
             sim_->SetFrameObserver([this](const orvpw::sim::Frame& frame) {
                 if (frame.direction == orvpw::sim::Frame::Direction::received && frame.command.rfind("+ID", 0) == 0)
                     sim_->UnplugSerial();
             });
         },
         0,
         [&](bool) {
             // Newer: the time-out (4) once reconnecting fails; older: the status request
             // after the time-out finds no line (5).
             EXPECT_TRUE(endStatus_ == 4 || endStatus_ == 5 || (endStatus_ >= 1001 && endStatus_ <= 1040))
                 << endStatus_;
             EXPECT_NE(Log().find("[CPL.SOJ] KDCL_StartJob - nInit = " + std::to_string(endStatus_)), std::string::npos);
         }},
    };
    for (const Case& c : cases) {
        if ((c.only == 1 && Newer()) || (c.only == 2 && !Newer())) continue;
        SCOPED_TRACE(c.name);
        JobRecord record;
        sim_->ClearScript();
        sim_->UpdateState([&](PrinterState& s) {
            s.print_job.cancelled_jobs = 0;
            if (c.setup) c.setup(s, record);
        });
        if (c.arrange) c.arrange();
        sim_->ClearFrames();
        const int cards = Cards();
        const int result = Print(BuildJob(record, {PageSpec{}}));
        EXPECT_EQ(result, c.result) << Log();
        EXPECT_EQ(Cards(), cards + c.result) << "a failed start prints nothing";
        if (c.check) c.check(result == 0);
        sim_->ClearScript();
        if (!sim_->Running() || sim_->Restarting()) break;
    }
}

// Retry at the start: the user who loads the right ribbon and answers Retry gets the card;
// a start that keeps failing is given up after 5 tries even when Retry is always answered.
TEST_P(JobEngineExports, StartOfJobRetries) {
    JobRecord record;
    record.Set(rec::kRibbonType, 3);  // KO; the printer holds YMCKO
    int asked = 0;
    {
        PromptAnswer retry([&](const orvpw::platform::PromptRequest&) {
            ++asked;
            sim_->UpdateState([](PrinterState& s) { s.items[24] = driver::PipelineRibbon(3, 0); });
            return orvpw::platform::kPromptRetry;
        });
        const int cards = Cards();
        EXPECT_EQ(Print(BuildJob(record, {PageSpec{}})), 1) << Log();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(Cards(), cards + 1);
        EXPECT_NE(Log().find("IDReCount 1"), std::string::npos);
    }
    sim_->UpdateState([](PrinterState& s) { s.items[24] = driver::PipelineRibbon(1, 0); });
    asked = 0;
    PromptAnswer alwaysRetry([&](const orvpw::platform::PromptRequest&) {
        ++asked;
        return orvpw::platform::kPromptRetry;
    });
    const size_t before = Count(Log(), "[CPL.SOJ] KDCL_StartJob - nInit");
    EXPECT_EQ(Print(BuildJob(record, {PageSpec{}})), 0);
    EXPECT_EQ(endStatus_, 42);
    EXPECT_EQ(asked, 4) << "the fifth failure is not asked about";
    EXPECT_EQ(Count(Log(), "[CPL.SOJ] KDCL_StartJob - nInit") - before, 1u);
    EXPECT_NE(Log().find("Retry 5 count"), std::string::npos);
}

// Newer printers on the network answer 22 to a command that came damaged: the page is sent
// again once; a 22 that stays, or one from older firmware, fails the document.
TEST_P(JobEngineExports, NetworkStatus22RepeatsThePageOnce) {
    if (!Newer()) GTEST_SKIP() << "the older set has no network repeat";
    struct Case {
        const char* name;
        int firmware;
        bool persistent;
        int result;
        size_t repeats;
    };
    const Case cases[] = {
        {"once", 407, false, 1, 1},
        {"every time", 407, true, 0, 1},
        {"firmware before 2.29", 228, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KDCtrl().KD_PrinterClose();  // the firmware number is read at the open
        sim_->UpdateState([&](PrinterState& s) { orvpw::sim::SetFirmwareNumber(s, c.firmware); });
        ScriptedAction refuse = ScriptedAction::On("PCP").Execute(false).StatusWord(0x8016);
        if (c.persistent) refuse.Persistent();
        sim_->ClearScript();
        sim_->Script(refuse);
        const size_t before = Count(Log(), "====22 ==== retry front");
        const int cards = Cards();
        EXPECT_EQ(Print(BuildJob(JobRecord(), {PageSpec{}})), c.result) << Log();
        EXPECT_EQ(Cards(), cards + c.result);
        EXPECT_EQ(Count(Log(), "====22 ==== retry front") - before, c.repeats);
        if (c.result == 0) {
            EXPECT_EQ(endStatus_, 22);
        }
    }
    sim_->ClearScript();
}

// The older set after a failure: a card in the printer goes out, no eject is sent when no
// card was fed, and the job's close gives the display back.
TEST_P(JobEngineExports, OlderSetEjectsAFailedCardOnly) {
    if (Newer()) GTEST_SKIP() << "the newer printers cancel their job instead";
    struct Case {
        const char* name;
        std::function<void(PrinterState&, JobRecord&)> setup;
        size_t ejects;
    };
    const Case cases[] = {
        {"ribbon out at the second panel: the card goes out",
         [](PrinterState& s, JobRecord&) {
             s.print_job.fault.kind = orvpw::sim::PrintFault::Kind::ribbon_out;
             s.print_job.fault.at_panel = 2;
         },
         1},
        {"wrong ribbon at the start: no card, no eject",
         [](PrinterState&, JobRecord& record) { record.Set(rec::kRibbonType, 3); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRecord record;
        record.Set(rec::kLcdDisplay, 1);
        sim_->UpdateState([&](PrinterState& s) { c.setup(s, record); });
        sim_->ClearFrames();
        const int ejects = sim_->State().ejects;
        EXPECT_EQ(Print(BuildJob(record, {PageSpec{}})), 0) << Log();
        const auto commands = Received();
        if (c.ejects == 0) {
            EXPECT_EQ(CountOf(commands, "MO"), 0u) << testing::PrintToString(commands);
        }
        EXPECT_EQ(sim_->State().ejects, ejects + static_cast<int>(c.ejects));
        EXPECT_FALSE(sim_->State().card_inserted);
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(CountOf(commands, "+LCD2 5"), 1u) << "the display goes back to the printer";
        EXPECT_NE(Log().find("[CPL.EOJ] iPageNumber"), std::string::npos);
        sim_->UpdateState([](PrinterState& s) {
            s.print_job.fault = {};
            s.error_number = 0;
            s.ribbon_loaded = true;
            s.ribbon_remaining = 250;
        });
    }
}

// Later pages keep the first page's ribbon: a second page naming another ribbon prints as
// the first.
TEST_P(JobEngineExports, LaterPagesKeepTheFirstPagesRibbon) {
    driver::JobStreamBuffer out;
    driver::JobStreamWriter& w = out.Writer();
    const std::vector<uint8_t> colour = CardPicture();
    w.StartJob();
    for (int page = 1; page <= 2; ++page) {
        JobRecord record;
        record.Set(rec::kPageNumber, page);
        if (page == 2) record.Set(rec::kRibbonType, 2);  // mono: would print on the mono panel
        w.StartPage();
        w.Record(record);
        w.ColourPage(kCardWidth, kCardHeight, colour.data(), kCardWidth * 3);
        w.EndPage();
    }
    w.EndJob();
    const int cards = Cards();
    ASSERT_EQ(Print(out.Bytes()), 1) << Log();
    EXPECT_EQ(Cards(), cards + 2);
    const auto printed = sim_->State().print_job.printed;
    EXPECT_TRUE(std::find(printed.begin(), printed.end(), "front Y") != printed.end())
        << testing::PrintToString(printed);
    EXPECT_TRUE(std::find(printed.begin(), printed.end(), "front mono") == printed.end());
}

INSTANTIATE_TEST_SUITE_P(Generations, JobEngineExports, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Newer" : "Older"; });

}  // namespace
}  // namespace orvpw::test
