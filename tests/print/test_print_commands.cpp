// Print commands against the simulated printer: buffer clears, panel skips, the newer
// printers' job steps, the job status wait of Image_PrintEx, varnish areas and file images.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>

#include "api/control_fixture.h"
#include "core/printer_services.h"
#include "platform/files.h"
#include "platform/module.h"
#include "print/canvas.h"
#include "print/color_management.h"
#include "print/print_job.h"
#include "print/print_state.h"
#include "print/varnish.h"

#include <filesystem>

namespace orvpw::test::control {
namespace {

// Fresh print state for every case: the canvases and side of a previous case must not leak.
void FreshPrintState(PrinterState&) {
    KD_ResetPrint();
}

// The printer's job status record as its answer bytes.
ScriptedAction JobStatusAnswer(std::vector<uint8_t> record, bool persistent = false) {
    ScriptedAction action = ScriptedAction::On("PJS").Data(std::move(record));
    if (persistent) action.Persistent();
    return action;
}

std::string Fixture(const char* name) { return std::string(ORVPW_PRINT_FIXTURES) + "/" + name; }

// Canvas rows are card lines from the top.
int Ink(const CxImage& canvas, int column, int line) { return canvas.GetBits(line)[3 * column]; }

TEST_F(ControlTest, BufferClearTable) {
    const std::vector<Case> cases = {
        {"all panels, front", Newer, 407, [] { return Image_Buffer_Clear(10); },
         {"$CCB 0F 00", "$CCB 10 00", "$CCB 40 00", "$CCB 20 00"}, 0, {}, FreshPrintState},
        {"all panels, front", Older, 215, [] { return LUM_Image_Buffer_Clear(10); }, {"$F", "vF", "FE", "F"}, 0, {},
         FreshPrintState},
        {"Y M C K on the back", Newer, 407, [] { return Image_Buffer_Clear(22); }, {"$CCB 8F 00"}, 0,
         [] { EXPECT_EQ(KD_Print().m_PrintBuffers.m_PrintSide, 1); }, FreshPrintState},
        {"mono on the back", Newer, 407, [] { return Image_Buffer_Clear(21); }, {"$CCB A0 00"}, 0, {}, FreshPrintState},
        {"mono on the back", Older, 215, [] { return Image_Buffer_Clear(21); }, {"F 1"}, 0, {}, FreshPrintState},
        {"overlay and colour", Older, 215, [] { return Image_Buffer_Clear(32); }, {"$F 1", "vF 1"}, 0, {},
         FreshPrintState},
        // An unlisted type is the mask itself: 5 is Y and C, one command each.
        {"unlisted type is the mask", Newer, 407, [] { return Image_Buffer_Clear(5); }, {"$CCB 01 00", "$CCB 04 00"},
         0, {}, FreshPrintState},
        {"unlisted type is the mask", Older, 215, [] { return Image_Buffer_Clear(5); }, {"$FP 0", "$FP 2"}, 0, {},
         FreshPrintState},
        {"back needs firmware above 1.30", Older, 130, [] { return Image_Buffer_Clear(21); }, {"F"}, 0,
         [] { EXPECT_EQ(KD_Print().m_PrintBuffers.m_PrintSide, 0); }, FreshPrintState},
        {"refused clear stops the sequence", Newer, 407, [] { return Image_Buffer_Clear(10); }, {"$CCB 0F 00"}, 12,
         {}, FreshPrintState, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("CCB").StatusWord(0x800C)); }},
    };
    RunTable(cases);
}

TEST_F(ControlTest, BufferClearEmptiesTheCanvases) {
    Connect(Newer, 407, FreshPrintState);
    ASSERT_EQ(Image_Send(0, 0, Fixture("picture24.bmp").c_str(), 'c', '0', 0, 0), 0) << Log();
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    EXPECT_EQ(b.m_ImgRgbFlag & KD_PANEL_YMC, KD_PANEL_YMC);
    ASSERT_EQ(Image_Buffer_Clear(2), 0);
    EXPECT_EQ(b.m_ImgRgbFlag & KD_PANEL_ALL, 0);
    EXPECT_EQ(b.m_WhitePanel & KD_PANEL_YMC, KD_PANEL_YMC);
}

TEST_F(ControlTest, PanelSkipTable) {
    const std::vector<Case> cases = {
        {"newer skips three panels", Newer, 407, [] { return Panel_Skip(9, 1); },
         {"$PCP 81 20 00 00 00", "$PCP 82 20 00 00 00", "$PCP 84 20 00 00 00"}, 0,
         [this] { EXPECT_EQ(State().print_job.panels_skipped, 3); }, FreshPrintState},
        {"older skip", Older, 215, [] { return Panel_Skip(0, 0); }, {"IPS 3"}, 0, {},
         [](PrinterState& s) {
             FreshPrintState(s);
             s.card_inserted = true;
         }},
        // Below 1.28 the panels are printed (empty) instead, on a card brought in first.
        {"older firmware prints instead", Older, 120, [] { return Panel_Skip(0, 0); },
         {"CF", "MI", "IS 0", "IS 1", "IS 2"}, 0, [this] { EXPECT_EQ(State().print_job.panels_printed, 3); },
         FreshPrintState},
        {"printer without the skip", Older, 215, [] { return Panel_Skip(0, 0); },
         {"IPS 3", "CF", "+SMP 40 30 30 100", "IS 0", "+SMP 40 30 30 100", "IS 1", "+SMP 40 30 30 100", "IS 2"}, 0,
         {}, [](PrinterState& s) {
             FreshPrintState(s);
             s.card_inserted = true;
         },
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("IPS").Nak(20)); }},
    };
    RunTable(cases);
}

TEST_F(ControlTest, SaveModeAndOverlay) {
    const std::vector<Case> cases = {
        {"older firmware 1.10 is told", Older, 110, [] { return LUM_Image_SaveMode(1); }, {"$FO 1"}, 0,
         [this] {
             EXPECT_EQ(KD_Print().m_PrintBuffers.m_SaveMode, 1);
             EXPECT_EQ(State().print_job.save_mode, 1);
         }},
        {"older firmware below 1.10", Older, 109, [] { return Image_SaveMode(1); }, {}, 0},
        {"newer keeps it in the library", Newer, 407, [] { return Image_SaveMode(0); }, {}, 0,
         [] { EXPECT_EQ(KD_Print().m_PrintBuffers.m_SaveMode, 0); }},
        {"overlay export", Newer, 407, [] { return Image_Overlay(1); }, {}, 98,
         [this] { EXPECT_NE(Log().find("[E]Image_Overlay - NG, Not Support"), std::string::npos); }},
    };
    RunTable(cases);
}

TEST_F(ControlTest, JobStepTable) {
    int a = -1;
    int b = -1;
    int record[ORVPW_PRINT_JOB_STATUS_COUNT];
    // The back's Y panel, one line (H1, H2, H3), then tbl_color.
    const unsigned char history[6] = {0x81, 1, 2, 3, 0, 9};
    const unsigned char sixBytes[6] = {0x01, 0x02, 0x1B, 0x0D, 0x00, 0xFF};
    const std::vector<Case> cases = {
        {"print type", Newer, 407, [] { return N_SetPrintType(2, 0x0102, 3); }, {"$SPT 02 01 02 03"}, 0,
         [this] {
             EXPECT_EQ(KD_Print().m_PrintSettings.ribbonType, 2);
             EXPECT_EQ(State().print_job.print_type, 2);
         }},
        {"print type", Older, 215, [] { return N_SetPrintType(2, 0, 0); }, {"+RIB 2"}, 0,
         [] { EXPECT_EQ(KD_Print().m_PrintSettings.ribbonType, 2); }},
        {"half panel resets its window", Newer, 407, [] { return N_SetPrintType(128, 1, 0); }, {"$SPT 80 00 01 00"},
         0,
         [] {
             EXPECT_EQ(KD_Print().m_PrintSettings.halfStart[0], 0);
             EXPECT_EQ(KD_Print().m_PrintSettings.halfLength[0], 400);
         },
         [](PrinterState& s) {
             FreshPrintState(s);
             KD_Print().m_PrintSettings.halfStart[0] = 118;
         }},
        {"print type without a ribbon", Newer, 407, [] { return N_SetPrintType(0, 1, 0); }, {"$SPT 00 00 01 00"}, 36,
         {}, [](PrinterState& s) { s.ribbon_loaded = false; }},
        {"end of print", Newer, 407, [&] { return N_EndOfPrint(1, &a, &b); }, {"$EOP 01"}, 0,
         [&] {
             EXPECT_EQ(a, 0);
             EXPECT_EQ(b, 1);
             EXPECT_NE(Log().find("Job No      = [1]"), std::string::npos);
         }},
        {"end of print", Older, 215, [&] { return N_EndOfPrint(1, &a, &b); }, {}, 0,
         [&] { EXPECT_NE(Log().find("N_EndOfPrint - Not Support"), std::string::npos); }},
        {"cancel", Newer, 407, [] { return N_CancelPrintJob(7); }, {"$CPJ 07"}, 0},
        {"job status", Newer, 407, [&] { return N_PrintJobStatus(record); }, {"$PJS"}, 0,
         [&] {
             EXPECT_EQ(record[0], 1);
             EXPECT_EQ(record[1], 4);
             EXPECT_EQ(record[7], 8);
         },
         {}, [](SimPrinter& sim) { sim.Script(JobStatusAnswer({1, 4, 3, 4, 5, 6, 7, 8})); }},
        // The older set has no job status: the record is zeroed, not left as it was.
        {"job status record zeroed", Older, 215,
         [&] {
             std::fill(record, record + ORVPW_PRINT_JOB_STATUS_COUNT, 77);
             return N_PrintJobStatus(record);
         },
         {}, 0, [&] { EXPECT_EQ(std::count(record, record + ORVPW_PRINT_JOB_STATUS_COUNT, 0), 8); }},
        // 80CBh ("in use") on a PJS answer is a job still printing, not a failure.
        {"job status while in use", Newer, 407, [&] { return N_PrintJobStatus(record); }, {"$PJS"}, 0,
         [&] {
             EXPECT_EQ(Status(), 0);
             EXPECT_EQ(record[0], 1);
             EXPECT_EQ(record[1], 1);
         },
         [](PrinterState& s) {
             s.print_job.job_number = 1;
             s.print_job.in_use_polls = 1;
         }},
        {"job status null record", Newer, 407, [] { return N_PrintJobStatus(nullptr); }, {}, 21},
        {"reprint", Newer, 407, [] { return N_ReprintStartAferError(); }, {"$RPE"}, 20},
        // After a failed job the spoiled card goes out and the job's panels print on a new one.
        {"reprint after a failed job", Newer, 407, [] { return N_ReprintStartAferError(); }, {"$RPE"}, 0,
         [this] {
             const PrinterState state = State();
             EXPECT_EQ(state.print_job.reprints, 1);
             EXPECT_EQ(state.rejects, 1);
             EXPECT_EQ(state.print_job.state, 1);  // printing again
         },
         [](PrinterState& s) {
             s.card_inserted = true;
             s.print_job.state = 255;
             s.print_job.last_print_panels = 1;
         }},
        {"print data status", Newer, 407, [&] { return N_PrintDataStatus(&a); }, {"$PDS"}, 0,
         [&] { EXPECT_EQ(a, 0x11); }, {}, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("PDS").Data({0x11})); }},
        {"laminator", Newer, 407, [] { return N_PrintLaminator(1); }, {"$POL 01"}, 20},
        {"laminator", Older, 215, [] { return N_PrintLaminator(1); }, {}, 20},
        // The command carries exactly the caller's bytes; the colour is only logged.
        {"calibration data", Newer, 407, [&] { return N_CalibrateDataTransfer(0x81, 6, history); },
         {"$CDT 81 01 02 03 00 09"}, 0,
         [this] {
             EXPECT_NE(Log().find("nColorID = [81h]"), std::string::npos);
             EXPECT_EQ(State().print_data.history_commands, 1);
         }},
        // The colour never replaces or joins the data.
        {"colour apart from the data", Newer, 407, [&] { return N_CalibrateDataTransfer(4, 6, sixBytes); },
         {"$CDT 01 02 1B 0D 00 FF"}, 0},
        {"calibration without data", Newer, 407, [] { return N_CalibrateDataTransfer(1, 3, nullptr); }, {}, 21},
        {"clear", Newer, 407, [] { return N_ClearImageBuffer(0x8F, 0); }, {"$CCB 8F 00"}, 0},
        {"clear", Older, 215, [] { return N_ClearImageBuffer(0x90, 0); }, {"vF 1"}, 0},
        // Every panel: p1 0, waited for up to 50 s.
        {"print every panel", Newer, 407, [] { return N_PrintPanel(0, 1); }, {"$PCP 00 01 00 00 00"}, 0,
         [this] { EXPECT_EQ(State().inserts, 1); }, FreshPrintState},
        {"one-byte arguments", Newer, 407, [] { return N_PrintPanel(0x100, 1); }, {}, 21},
    };
    RunTable(cases);
}

// Image_PrintEx waits for the job; whatever stops the wait cancels only the job of this
// print, and only when it has a number.
TEST_F(ControlTest, PrintJobWaitTable) {
    auto shortWait = [](PrinterState& s) {
        FreshPrintState(s);
        KDCtrl().m_Waits.printJobPollMs = 10;
        KDCtrl().m_Waits.printJobLimitMs = 200;
    };
    // No images: nothing to send between the print type and the print.
    const std::vector<std::string> printSide = {"$SOP 00", "$SPT 00 00 01 00", "$PCP 00 10 00 00 00", "$EOP 01"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> sent = {"!GCV 1B"};
        sent.insert(sent.end(), printSide.begin(), printSide.end());
        sent.insert(sent.end(), tail.begin(), tail.end());
        return sent;
    };
    const std::vector<Case> cases = {
        {"done at once", Newer, 407, [] { return Image_PrintEx(0, 1); }, with({"$PJS"}), 0, {}, shortWait},
        {"printing, then done", Newer, 407, [] { return LUM_Image_PrintEx(0, 1); }, with({"$PJS", "$PJS", "$PJS"}), 0,
         {}, shortWait,
         [](SimPrinter& sim) {
             sim.Script(JobStatusAnswer({1, 1, 0, 0, 0, 0, 0, 0}));
             sim.Script(JobStatusAnswer({1, 1, 0, 0, 0, 0, 0, 0}));
         }},
        // 255 with no printer error is still a failure, with a status.
        {"job error without a printer error", Newer, 407, [] { return Image_PrintEx(0, 1); },
         with({"$PJS", "!CSS", "$CPJ 01"}), 9, {}, shortWait,
         [](SimPrinter& sim) { sim.Script(JobStatusAnswer({255, 1, 0, 0, 0, 0, 0, 0})); }},
        {"job error with the printer's error", Newer, 407, [] { return Image_PrintEx(0, 1); },
         with({"$PJS", "!CSS", "$CPJ 01"}), 12, {}, shortWait,
         [](SimPrinter& sim) {
             sim.Script(JobStatusAnswer({255, 1, 12, 0, 0, 0, 0, 0}));
             sim.Script(ScriptedAction::On("CSS").StatusWord(0x800C));
         }},
        // A failure before the end of print: no job number yet, nothing to cancel.
        {"failure before the job has a number", Newer, 407, [] { return Image_PrintEx(0, 1); },
         {"!GCV 1B", "$SOP 00", "$SPT 00 00 01 00"}, 36, {}, shortWait,
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("SPT").StatusWord(0x8024)); }},
        // The printer answers "in use" while the job prints: keep polling, no cancel.
        {"in use, then done", Newer, 407, [] { return Image_PrintEx(0, 1); }, with({"$PJS", "$PJS"}), 0, {},
         [=](PrinterState& s) {
             shortWait(s);
             s.print_job.in_use_polls = 1;
         }},
        {"status read fails", Newer, 407, [] { return Image_PrintEx(0, 1); }, with({"$PJS", "$CPJ 01"}), 51, {},
         shortWait, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("PJS").StatusWord(0x8033)); }},
    };
    RunTable(cases);
}

// A job that never ends is cancelled after the limit: status 4, not a hang of every export.
TEST_F(ControlTest, PrintJobThatStaysPrintingIsCancelled) {
    Connect(Newer, 407, FreshPrintState);
    KDCtrl().m_Waits.printJobPollMs = 10;
    KDCtrl().m_Waits.printJobLimitMs = 200;
    sim_->Script(JobStatusAnswer({1, 1, 0, 0, 0, 0, 0, 0}, true));
    EXPECT_EQ(Image_PrintEx(0, 1), -1);
    EXPECT_EQ(Status(), 4);
    const std::vector<std::string> sent = Sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.back(), "$CPJ 01");
    EXPECT_EQ(sent[sent.size() - 2], "$PJS");
}

TEST_F(ControlTest, ImagePrintMapsColourModes) {
    struct Row {
        int colourMode;
        std::string printType;
    };
    const std::vector<Row> rows = {{1, "$SPT 04 00 01 00"}, {2, "$SPT 00 00 01 00"}, {9, "$SPT 00 00 01 00"},
                                   {11, "$SPT 0B 00 01 00"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.colourMode);
        Connect(Newer, 407, FreshPrintState);
        EXPECT_EQ(Image_Print(row.colourMode, 0), 0) << Log();
        const std::vector<std::string> sent = Sent();
        EXPECT_NE(std::find(sent.begin(), sent.end(), row.printType), sent.end());
        Disconnect();
    }
}

TEST_F(ControlTest, FileImagesIntoTheCanvases) {
    struct Row {
        std::string name;
        char letter;
        int expectBits;
    };
    const std::vector<Row> rows = {
        {"colour", 'c', KD_PANEL_YMC}, {"K", 'k', KD_PANEL_K},       {"black split", 'b', KD_PANEL_YMC | KD_PANEL_K},
        {"mono", 'm', KD_PANEL_MONO},  {"overlay", 'v', KD_PANEL_O}, {"full colour", 'x', KD_PANEL_YMC | KD_PANEL_K},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Connect(Newer, 407, FreshPrintState);
        ASSERT_EQ(Image_Send(10, 20, Fixture("picture24.bmp").c_str(), row.letter, '0', 0, 0), 0) << Log();
        EXPECT_EQ(KD_Print().m_PrintBuffers.m_ImgRgbFlag & KD_PANEL_ALL, row.expectBits);
        EXPECT_TRUE(Sent().empty());
        Disconnect();
    }
}

TEST_F(ControlTest, FileImageFailures) {
    Connect(Newer, 407, FreshPrintState);
    // An extension the library does not read, a missing file, a position off the card.
    EXPECT_EQ(Image_Send(0, 0, Fixture("picture24.txt").c_str(), 'c', '0', 0, 0), -1);
    EXPECT_EQ(Status(), 71);
    EXPECT_NE(Log().find("Load failed: "), std::string::npos);
    EXPECT_EQ(Image_SendEx(0, 0, "/nonexistent/card.png", 'c', '0', 0, 0, 31), -1);
    EXPECT_EQ(Status(), 71);
    EXPECT_EQ(Image_Send(1013, 0, Fixture("picture24.bmp").c_str(), 'c', '0', 0, 0), -1);
    EXPECT_EQ(Status(), 21);
    EXPECT_EQ(KD_Print().m_PrintBuffers.m_ImgRgbFlag & KD_PANEL_ALL, 0);
    EXPECT_EQ(Image_Send(0, 0, nullptr, 'c', '0', 0, 0), -1);
    EXPECT_EQ(Status(), 21);
}

TEST_F(ControlTest, FileImageRotationAndGrayLevel) {
    Connect(Newer, 407, FreshPrintState);
    // The fixture is wider than high; turned 90 degrees it lands on the canvas upright.
    CxImage picture;
    ASSERT_TRUE(picture.Load(Fixture("picture24.bmp"), KD_IMAGE_TYPE_BMP));
    ASSERT_NE(picture.GetWidth(), picture.GetHeight());
    ASSERT_EQ(Image_SendEx(0, 0, Fixture("picture24.bmp").c_str(), 'm', '1', 0, 0, 0x1F5), 0) << Log();
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    EXPECT_EQ(b.m_GrayLevel, 0);  // stored only for panels that touch Y, M, C or K
    EXPECT_NE(Log().find("Rotate - 90"), std::string::npos);
    // The picture's top-left pixel turned right sits at the top-right of the turned picture.
    const CxRgbQuad topLeft = picture.GetPixelColor(0, picture.GetHeight() - 1);
    const int ink = 255 - ((306 * topLeft.red + 601 * topLeft.green + 117 * topLeft.blue) >> 10);
    EXPECT_EQ(Ink(b.MonoBuffer, picture.GetHeight() - 1, 0), ink);
    ASSERT_EQ(Image_SendEx(0, 0, Fixture("picture24.bmp").c_str(), 'c', '0', 0, 0, 0x1F5), 0);
    EXPECT_EQ(b.m_GrayLevel, 0xF5);
}

TEST_F(ControlTest, MonoRewriteTurnsEveryLetterMono) {
    Connect(Newer, 407, FreshPrintState);
    KD_Print().m_PrintBuffers.m_Data.rewriteOption = 2;
    ASSERT_EQ(Image_Send(0, 0, Fixture("picture24.bmp").c_str(), 'c', '0', 0, 0), 0);
    EXPECT_EQ(KD_Print().m_PrintBuffers.m_ImgRgbFlag & KD_PANEL_ALL, KD_PANEL_MONO);
    EXPECT_NE(Log().find("nRibbon = [c] -> m"), std::string::npos);
}

// ---- Varnish areas ----

TEST_F(ControlTest, VarnishAreaTypes) {
    struct Row {
        std::string name;
        int type;
        std::vector<int> black, white;
        int status;
        std::vector<std::array<int, 3>> dots;  // column, line, ink
    };
    const std::vector<Row> rows = {
        {"whole card", 0, {}, {}, 0, {{0, 0, 255}, {1012, 642, 255}}},
        {"all but the stripe band", 2, {}, {}, 0, {{500, 65, 255}, {0, 66, 0}, {1012, 213, 0}, {500, 214, 255}}},
        {"all but the chip", 3, {}, {}, 0, {{105, 300, 255}, {106, 212, 0}, {260, 353, 0}, {261, 300, 255}}},
        // Columns left..right, lines top..bottom - 1; placed at (left / 30, top / 30).
        {"rectangles", 1, {60, 90, 200, 150}, {100, 100, 120, 120}, 0,
         {{62, 93, 255}, {202, 152, 255}, {203, 152, 0}, {202, 153, 0}, {102, 103, 0}, {122, 122, 0}, {123, 122, 255}}},
        {"rectangle up to the card's right edge", 1, {0, 0, 1013, 643}, {}, 0, {{1012, 642, 255}}},
        {"right edge beyond the card", 1, {0, 0, 1014, 643}, {}, 21, {}},
        {"negative top", 1, {0, -1, 100, 100}, {}, 21, {}},
        {"white rectangle checked too", 1, {0, 0, 100, 100}, {0, 0, 100, 644}, 21, {}},
        {"unknown type", 4, {}, {}, 21, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Connect(Newer, 407, FreshPrintState);
        const int result = LUM_Image_VarnishSendEx(row.type, row.black.empty() ? nullptr : row.black.data(),
                                                   row.white.empty() ? nullptr : row.white.data());
        EXPECT_EQ(result, row.status == 0 ? 0 : -1);
        EXPECT_EQ(Status(), row.status);
        const CxImage& overlay = KD_Print().m_PrintBuffers.OverlayBuffer;
        for (const auto& [column, line, ink] : row.dots) {
            ASSERT_TRUE(overlay.IsValid());
            EXPECT_EQ(Ink(overlay, column, line), ink) << column << ", " << line;
        }
        Disconnect();
    }
}

TEST_F(ControlTest, VarnishImageGoesToTheOverlay) {
    Connect(Newer, 407, FreshPrintState);
    ASSERT_EQ(Image_VarnishSend(5, 6, Fixture("picture24.bmp").c_str(), 0, 0), 0) << Log();
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    EXPECT_EQ(b.m_ImgRgbFlag & KD_PANEL_ALL, KD_PANEL_O);
    EXPECT_EQ(b.m_ErrorDiffusion, 1);
}

}  // namespace
}  // namespace orvpw::test::control

namespace orvpw::test::control {
namespace {

// Faults raised while the printer prints, at the first, a middle and the last panel of a
// job. Each print ends either in the whole card reported printed, or in a failure with the
// printer's or the transport's status, the card holding exactly the panels the printer
// printed and no job left running; once the fault is mended and the spoiled card taken out,
// the next print gives the whole card. A print command whose answer was lost is never sent
// again: the printer's job status tells what it did.
class FaultMatrixTest : public ControlTest {
protected:
    using Kind = orvpw::sim::PrintFault::Kind;
    // What a faulted print leaves on the card.
    enum class Card { whole, beforeFault, throughFault };
    struct Row {
        const char* name;
        Kind kind;
        int status;  // 0: printed
        Card card;
    };

    static int PrintSide() {
        if (Image_Send(0, 0, Fixture("picture24.bmp").c_str(), 'c', '0', 0, 0) != 0) return -2;
        return Image_PrintEx(0, 1);
    }

    // The operator mends the printer and takes the spoiled card out.
    static void Mend(PrinterState& s) {
        s.cover_open = false;
        s.ribbon_loaded = true;
        s.ribbon_remaining = 100;
        s.error_number = 0;
        s.card_inserted = false;
        s.print_job.card.Clear();
        s.print_job.printed.clear();
        s.print_job.data_in_job = 0;
        s.print_job.fault = {};
    }

    void Run(Generation generation, const std::vector<Row>& rows) {
        Connect(generation, generation == Newer ? 407 : 215, [](PrinterState& s) {
            FreshPrintState(s);
            s.print_job.ms_per_panel = 20;  // a job prints long enough to be polled
        });
        KDCtrl().m_Waits.printJobPollMs = 10;
        KDCtrl().m_Waits.printJobLimitMs = 300;
        KDCtrl().m_BigDataPauseMs = 0;
        // A newer board takes each panel's print data in one write.
        KDCtrl().m_NetDevice.m_NewerBoard = generation == Newer ? 1 : 0;
        ASSERT_EQ(PrintSide(), 0) << Log();
        const std::vector<std::string> whole = State().print_job.printed;
        ASSERT_GE(whole.size(), 3u);
        const int last = static_cast<int>(whole.size());
        sim_->UpdateState(Mend);

        for (const Row& row : rows) {
            for (const int at : {1, 2, last}) {
                // One end of print per job: its drop is tried once.
                if (row.kind == Kind::drop_end && at != 1) continue;
                SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(at));
                sim_->UpdateState([&](PrinterState& s) {
                    s.print_job.fault.kind = row.kind;
                    s.print_job.fault.at_panel = at;
                });
                sim_->ClearFrames();
                KDCtrl().SetStatus(0);
                EXPECT_EQ(PrintSide(), row.status == 0 ? 0 : -1) << Log();
                EXPECT_EQ(Status(), row.status);
                const PrinterState faulted = State();
                std::vector<std::string> expected = whole;
                if (row.card == Card::beforeFault) expected.resize(static_cast<size_t>(at - 1));
                if (row.card == Card::throughFault) expected.resize(static_cast<size_t>(at));
                EXPECT_EQ(faulted.print_job.printed, expected);
                EXPECT_NE(faulted.print_job.state, 1) << "a job is still running";
                const std::vector<std::string> sent = Sent();
                EXPECT_LE(std::count_if(sent.begin(), sent.end(),
                                        [](const std::string& c) { return c.rfind("$PCP", 0) == 0; }),
                          1)
                    << "a print command sent twice";
                if (generation == Newer && row.status != 0) {
                    ASSERT_FALSE(sent.empty());
                    EXPECT_EQ(sent.back().rfind("$CPJ", 0), 0u) << "the failed job is not cancelled";
                }
                sim_->UpdateState(Mend);
                if (at != last) continue;
                // Mended, the printer prints the next card whole.
                DeviceErrorClear();
                KDCtrl().SetStatus(0);
                EXPECT_EQ(PrintSide(), 0) << Log();
                EXPECT_EQ(State().print_job.printed, whole);
                EXPECT_EQ(State().print_job.state, 0);
                sim_->UpdateState(Mend);
            }
        }
        KDCtrl().m_BigDataPauseMs = 200;
    }
};

TEST_F(FaultMatrixTest, Newer) {
    Run(Newer, {
                   {"jam", Kind::card_jam, 12, Card::beforeFault},
                   {"ribbon out", Kind::ribbon_out, 36, Card::beforeFault},
                   {"cover open", Kind::cover_open, 10, Card::beforeFault},
                   {"job error", Kind::job_error, 9, Card::whole},
                   {"stays printing", Kind::stuck, 4, Card::beforeFault},
                   // The printer goes on with a job it has taken; the host follows it.
                   {"drop at the panel print", Kind::drop_connection, 0, Card::whole},
                   {"drop in the panel's data", Kind::drop_data, 0, Card::whole},
                   {"drop at the end of print", Kind::drop_end, 0, Card::whole},
                   {"drop during job polling", Kind::drop_poll, 0, Card::whole},
               });
}

TEST_F(FaultMatrixTest, Older) {
    Run(Older, {
                   {"jam", Kind::card_jam, 12, Card::beforeFault},
                   {"ribbon out", Kind::ribbon_out, 36, Card::beforeFault},
                   {"cover open", Kind::cover_open, 10, Card::beforeFault},
                   // No job status to ask: the panel went out but the host cannot know it.
                   {"drop at the panel print", Kind::drop_connection, 4, Card::throughFault},
                   {"drop in the panel's data", Kind::drop_data, 0, Card::whole},
               });
}

}  // namespace
}  // namespace orvpw::test::control

namespace orvpw::test::control {
namespace {

// True when a print-data command reached the printer (configuration reads may).
bool SentPrintData(const std::vector<std::string>& sent) {
    return std::any_of(sent.begin(), sent.end(), [](const std::string& c) {
        return c.rfind("$TCB", 0) == 0 || c.rfind("$NCB", 0) == 0 || c.rfind("$CDT", 0) == 0;
    });
}

// Print data made for the caller: returned, not sent, and the PC-printing flag is put back,
// so a later print sends its data again.
TEST_F(ControlTest, ConvertForTheCallerSendsNothingAndRestoresTheFlag) {
    Connect(Newer, 407, FreshPrintState);
    std::vector<uint8_t> plane(643 * 1024, 0);
    for (int line = 100; line < 700; ++line) std::fill_n(plane.begin() + line * 643 + 50, 500, 200);
    std::vector<uint8_t> out(4 << 20);
    int size = static_cast<int>(out.size());
    ASSERT_EQ(ImageFile_Convert(0, 0x10060, 0, 0, 643, 1024, 643, 1024, plane.data(), out.data(), &size), 0) << Log();
    EXPECT_GT(size, 1000);
    EXPECT_FALSE(SentPrintData(Sent()));
    EXPECT_EQ(KD_Print().m_PrintBuffers.m_Data.printControl & 0x20, 0);
    EXPECT_EQ(plane[300 * 643 + 100], 200);  // the caller's plane as it was

    int small = 100;
    EXPECT_EQ(ImageFile_Convert(0, 0x10060, 0, 0, 643, 1024, 643, 1024, plane.data(), out.data(), &small), -1);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(Status(), 70);
    EXPECT_EQ(ImageFile_Convert(0, 0x10060, 0, 0, 643, 1024, 643, 1024, nullptr, out.data(), &size), -1);
    EXPECT_EQ(Status(), 21);

    // A print after it sends its panel data.
    ASSERT_EQ(Image_Send(0, 0, Fixture("picture24.bmp").c_str(), 'c', '0', 0, 0), 0);
    ASSERT_EQ(Image_PrintEx(0, 1), 0) << Log();
    const std::vector<std::string> sent = Sent();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("$NCB", 0) == 0; }));
}

TEST_F(ControlTest, VarnishPrintDataForTheCaller) {
    Connect(Newer, 407, FreshPrintState);
    std::vector<uint8_t> out(4 << 20);
    struct Row {
        std::string name;
        int type;
        std::vector<int> black;
        const char* file;
        bool made;
        int status;
    };
    const std::string image = Fixture("picture24.bmp");
    const std::vector<Row> rows = {
        {"whole card", 1, {}, nullptr, true, 0},
        {"rectangles", 3, {10, 10, 500, 300}, nullptr, true, 0},
        {"image", 5, {}, image.c_str(), true, 0},
        {"all but the chip", 6, {}, nullptr, true, 0},
        {"all but the stripe", 8, {}, nullptr, true, 0},
        {"unknown type", 9, {}, nullptr, false, 21},
        {"rectangle past the edge", 3, {0, 0, 1014, 643}, nullptr, false, 21},
        {"missing image", 5, {}, "/nonexistent/varnish.png", false, 71},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int size = static_cast<int>(out.size());
        const int count = ImageFile_Varnish(row.type, row.black.empty() ? nullptr : row.black.data(), nullptr,
                                            row.file, 0x10, 0x10060, out.data(), &size);
        EXPECT_EQ(count > 0, row.made);
        EXPECT_EQ(size > 0, row.made);
        if (!row.made) {
            EXPECT_EQ(Status(), row.status);
        }
        EXPECT_EQ(KD_Print().m_PrintBuffers.m_Data.printControl & 0x20, 0);
    }
    EXPECT_FALSE(SentPrintData(Sent()));
    EXPECT_NE(Log().find("KD_ConvertVarnishBuffer - nType(9) NOT support"), std::string::npos);
}

TEST_F(ControlTest, MakeCardWritesTheJobAndReportsTheMissingSpooler) {
    Connect(Newer, 407, FreshPrintState);
    EXPECT_EQ(makeCard("Card Printer", "%B1234^SAMPLE/ALEX^2512?", "", "", "P-42/../x", "Alex Sample", "1977-05-04", "M"),
              -1);
    EXPECT_EQ(Status(), 98);
    const std::string path = orvpw::platform::JoinPath(orvpw::platform::TempFolder(), "orvspP-42xM.tmp");
    const std::string job = orvpw::test::ReadFile(path);
    EXPECT_EQ(job.rfind("\033SOJ=1,Card Printer - Alex Sample\r", 0), 0u);
    EXPECT_NE(job.find("\033MAG=1,1,%B1234^SAMPLE/ALEX^2512?\r"), std::string::npos);
    EXPECT_NE(job.find("\033EOJ=1,1\r"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(Sent().empty());
}

// A grey ramp on a mono panel prints as dots whose density follows the grey: eight bands
// from black to light grey, on a mono ribbon and on the back of a YMCKO-K ribbon, on every
// generation and firmware band. Each band's share of dots lies within 10 % of its ink and
// falls as the grey gets lighter.
TEST_F(ControlTest, MonoGreyRampPrintsAsDotsOfItsDensity) {
    constexpr int kLevels[8] = {0, 34, 68, 102, 136, 170, 204, 238};
    CxImage ramp;
    ASSERT_TRUE(ramp.Create(1013, 643, 24));
    for (int y = 0; y < 643; ++y)
        for (int x = 0; x < 1013; ++x) {
            uint8_t* px = ramp.GetBits(y) + 3 * x;
            px[0] = px[1] = px[2] = static_cast<uint8_t>(kLevels[x * 8 / 1013]);
        }
    const std::string rampFile = folder_.File("ramp.bmp");
    ASSERT_TRUE(ramp.SaveBmp(rampFile));
    CxImage white;
    ASSERT_TRUE(white.Create(1013, 643, 24));
    white.Clear(255);
    const std::string whiteFile = folder_.File("white.bmp");
    ASSERT_TRUE(white.SaveBmp(whiteFile));

    struct Case {
        Generation generation;
        int firmware;
        bool backOfYmckoK;  // else ribbon 4, mono, on the front
    } cases[] = {
        {Newer, 407, false}, {Newer, 300, false}, {Newer, 409, false}, {Newer, 407, true},
        {Older, 136, false}, {Older, 120, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.generation == Newer ? "newer " : "older ") + std::to_string(c.firmware) +
                     (c.backOfYmckoK ? " YMCKO-K back" : " mono"));
        Connect(c.generation, c.firmware, FreshPrintState);
        if (c.backOfYmckoK) {
            ASSERT_EQ(Image_Send(0, 0, whiteFile.c_str(), 'b', '0', 0, 0), 0) << Log();
            ASSERT_EQ(Image_Send(0, 0, rampFile.c_str(), 'm', '0', 0, 0), 0) << Log();
            ASSERT_EQ(Image_PrintEx(2, 1), 0) << Log();
        } else {
            ASSERT_EQ(Image_Send(0, 0, rampFile.c_str(), 'm', '0', 0, 0), 0) << Log();
            ASSERT_EQ(Image_PrintEx(4, 0), 0) << Log();
        }
        const orvpw::sim::CardSide& side = State().print_job.card.sides[c.backOfYmckoK ? 1 : 0];
        ASSERT_TRUE(side.Printed(orvpw::sim::CardPanel::mono));
        const std::vector<uint8_t>& mono = side.ink[static_cast<size_t>(orvpw::sim::CardPanel::mono)];
        double previous = 2.0;
        for (int band = 0; band < 8; ++band) {
            // The band without its edges (8 columns each side, 8 rows top and bottom).
            const int from = band * 1013 / 8 + 8;
            const int to = (band + 1) * 1013 / 8 - 8;
            long dots = 0;
            long all = 0;
            for (int row = 8; row < 635; ++row)
                for (int column = from; column < to; ++column) {
                    dots += mono[static_cast<size_t>(row) * 1013 + column] != 0;
                    ++all;
                }
            const double density = static_cast<double>(dots) / static_cast<double>(all);
            const double ink = (255.0 - kLevels[band]) / 255.0;
            EXPECT_NEAR(density, ink, 0.10) << "band " << band << " (grey " << kLevels[band] << ")";
            EXPECT_LT(density, previous) << "band " << band;
            previous = density;
        }
        Disconnect();
    }
}

// Ink of a card plane summed along rows (per column) or along columns (per row), over the
// columns before `columnEnd`.
std::vector<long> InkProfile(const std::function<int(int, int)>& ink, bool perColumn, int columnEnd) {
    std::vector<long> profile(perColumn ? 1013 : 643, 0);
    for (int row = 0; row < 643; ++row)
        for (int column = 0; column < columnEnd; ++column) profile[perColumn ? column : row] += ink(column, row);
    return profile;
}

// The shift (within 20 dots) that best lays `printed` over `design`.
int BestShift(const std::vector<long>& printed, const std::vector<long>& design) {
    int best = 0;
    long long bestDifference = -1;
    const int n = static_cast<int>(design.size());
    for (int shift = -20; shift <= 20; ++shift) {
        long long difference = 0;
        for (int i = 20; i < n - 20; ++i) difference += std::llabs(printed[static_cast<size_t>(i + shift)] - design[static_cast<size_t>(i)]);
        if (bestDifference < 0 || difference < bestDifference) {
            bestDifference = difference;
            best = shift;
        }
    }
    return best;
}

// Every panel of every ribbon lands where the design has it: a design of coloured, grey and
// black blocks and bars at irregular places, printed with each ribbon the tool offers; each
// printed panel's ink, summed per column and per row, matches the ink the canvas held for
// it within 1 dot across and along the card (the half panel: over its 400 columns).
TEST_F(ControlTest, EveryPanelRegistersWithTheDesign) {
    CxImage design;
    ASSERT_TRUE(design.Create(1013, 643, 24));
    design.Clear(255);
    struct Block {
        int x, y, w, h;
        uint8_t r, g, b;
    } blocks[] = {
        {37, 41, 90, 53, 230, 20, 30},   {150, 300, 7, 260, 20, 40, 220},  {205, 77, 140, 31, 0, 0, 0},
        {333, 150, 41, 210, 30, 200, 60}, {421, 20, 3, 600, 0, 0, 0},      {460, 480, 300, 45, 120, 120, 120},
        {601, 90, 61, 61, 250, 220, 10},  {700, 230, 200, 12, 10, 10, 10}, {880, 400, 100, 190, 200, 30, 200},
        {12, 600, 380, 20, 0, 0, 0},      {260, 200, 60, 70, 60, 60, 60},  {960, 30, 40, 350, 20, 180, 230},
    };
    for (const Block& k : blocks)
        for (int y = k.y; y < k.y + k.h; ++y)
            for (int x = k.x; x < k.x + k.w; ++x) {
                uint8_t* px = design.GetBits(642 - y) + 3 * x;
                px[0] = k.b;
                px[1] = k.g;
                px[2] = k.r;
            }
    const std::string designFile = folder_.File("design.bmp");
    ASSERT_TRUE(design.SaveBmp(designFile));

    using orvpw::sim::CardPanel;
    struct Ribbon {
        const char* name;
        int type, blackMode;
        char letter;
        bool overlay;
    } ribbons[] = {
        {"ymcko", 0, 1, 'b', true}, {"ymcko-half", 128, 1, 'b', true}, {"ymc", 5, 0, 'c', false},
        {"ko", 1, 0, 'm', true},    {"k", 4, 0, 'm', false},
    };
    struct Printer {
        Generation generation;
        int firmware;
    } printers[] = {{Newer, 407}, {Newer, 300}, {Newer, 409}, {Older, 136}, {Older, 120}};
    for (const Printer& printer : printers)
        for (const Ribbon& ribbon : ribbons) {
            SCOPED_TRACE(std::string(ribbon.name) + (printer.generation == Newer ? " newer " : " older ") +
                         std::to_string(printer.firmware));
            Connect(printer.generation, printer.firmware, FreshPrintState);
            ASSERT_EQ(Image_Send(0, 0, designFile.c_str(), ribbon.letter, '0', 0, 0), 0) << Log();
            if (ribbon.overlay) {
                ASSERT_EQ(Image_VarnishSend(0, 0, designFile.c_str(), 0, 0), 0) << Log();
            }
            // What the canvases hold for each panel.
            const CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
            struct Expected {
                CardPanel panel;
                CxImage canvas;
                int byte;
            };
            std::vector<Expected> expected;
            if (b.ColorBuffer.IsValid())
                for (int c = 0; c < 3; ++c) expected.push_back({static_cast<CardPanel>(c), b.ColorBuffer, c});
            if (b.BlackBuffer.IsValid()) expected.push_back({CardPanel::black, b.BlackBuffer, 0});
            if (b.OverlayBuffer.IsValid()) expected.push_back({CardPanel::overlay, b.OverlayBuffer, 0});
            if (b.MonoBuffer.IsValid()) expected.push_back({CardPanel::mono, b.MonoBuffer, 0});
            ASSERT_EQ(Image_PrintEx(ribbon.type, ribbon.blackMode), 0) << Log();
            const orvpw::sim::CardSide& side = State().print_job.card.sides[0];
            for (const Expected& e : expected) {
                SCOPED_TRACE(orvpw::sim::CardPanelName(e.panel));
                const bool halfColour = ribbon.type == 128 && e.panel <= CardPanel::cyan;
                const int columnEnd = halfColour ? 400 : 1013;
                const CxImage& canvas = e.canvas;
                auto designInk = [&](int column, int row) { return int{canvas.GetBits(row)[3 * column + e.byte]}; };
                bool any = false;
                for (int row = 0; row < 643 && !any; ++row)
                    for (int column = 0; column < columnEnd && !any; ++column) any = designInk(column, row) > 0;
                if (!any) continue;  // a white panel is not printed
                ASSERT_TRUE(side.Printed(e.panel));
                const std::vector<uint8_t>& plane = side.ink[static_cast<size_t>(e.panel)];
                auto printedInk = [&](int column, int row) { return int{plane[static_cast<size_t>(row) * 1013 + column]}; };
                const int across = BestShift(InkProfile(printedInk, true, columnEnd), InkProfile(designInk, true, columnEnd));
                const int along = BestShift(InkProfile(printedInk, false, columnEnd), InkProfile(designInk, false, columnEnd));
                EXPECT_LE(std::abs(across), 1) << "columns moved by " << across;
                EXPECT_LE(std::abs(along), 1) << "rows moved by " << along;
            }
            Disconnect();
        }
}

// The card picture is a soft proof: the sample card's front, printed on the default
// simulated printer with colour management on, looks like its design. Reduced to 32 x 20
// block means, the two differ by at most 8 of 255 on average (plain complements of the ink
// gave about 25: lighter and more cyan, with posterised shadows), and the back's dark grey
// band keeps its grey.
TEST_F(ControlTest, PrintedSampleCardLooksLikeItsDesign) {
    KD_CmsLibraryName() = ORVPW_CMS_LIBRARY;
    struct Side {
        const char* file;
        int side;
    } sides[] = {{"card_front.png", 0}, {"card_back.png", 1}};
    Connect(Newer, 407, [](PrinterState& s) {
        FreshPrintState(s);
        s.print_job.soft_proof = true;
    });
    // As the open reads it: the ribbon maker chooses the ribbon's tone.
    KD_Print().m_RibbonMaker = State().ribbon_maker;
    const std::string folder = ORVPW_PROFILE_FOLDER;
    ASSERT_EQ(SetPrinterProfile(0, 0, 0, (folder + "/ORVMNTR01.ICC").c_str(), (folder + "/ORV_DNP_140701.icm").c_str()),
              0);
    std::vector<CxImage> designs;
    for (const Side& s : sides) {
        SCOPED_TRACE(s.file);
        const std::string file = std::string(ORVPW_SAMPLES) + "/" + s.file;
        if (s.side == 1) {
            ASSERT_EQ(Image_Buffer_Clear(30), 0) << Log();
        }
        ASSERT_EQ(Image_Send(0, 0, file.c_str(), 'b', '0', 0, 0), 0) << Log();
        ASSERT_EQ(Image_PrintEx(0, 1), 0) << Log();
        CxImage design;
        ASSERT_TRUE(design.Load(file, KD_IMAGE_TYPE_PNG));
        ASSERT_TRUE(design.IncreaseBpp(24));
        designs.push_back(design);
    }
    const orvpw::sim::CardPicture card = State().print_job.card;
    for (const Side& s : sides) {
        SCOPED_TRACE(s.file);
        const CxImage& design = designs[static_cast<size_t>(s.side)];
        ASSERT_EQ(design.GetWidth(), 1013);
        ASSERT_EQ(design.GetHeight(), 643);
        const std::vector<uint8_t> printed = card.Rgb(s.side);
        double difference = 0;
        for (int by = 0; by < 20; ++by)
            for (int bx = 0; bx < 32; ++bx) {
                double sum[2][3] = {};
                int n = 0;
                for (int y = by * 643 / 20; y < (by + 1) * 643 / 20; ++y)
                    for (int x = bx * 1013 / 32; x < (bx + 1) * 1013 / 32; ++x, ++n) {
                        const uint8_t* d = design.GetBits(642 - y) + 3 * x;  // B, G, R, rows bottom-up
                        const uint8_t* p = printed.data() + 3 * (static_cast<size_t>(y) * 1013 + x);
                        for (int c = 0; c < 3; ++c) {
                            sum[0][c] += d[2 - c];
                            sum[1][c] += p[c];
                        }
                    }
                for (int c = 0; c < 3; ++c) difference += std::fabs(sum[0][c] - sum[1][c]) / n;
            }
        difference /= 32 * 20 * 3;
        EXPECT_LE(difference, 8.0);
        std::printf("%s: block mean difference %.2f of 255\n", s.file, difference);
    }
    // The back's band (#2B2B2B) in its middle.
    const std::vector<uint8_t> back = card.Rgb(1);
    const uint8_t* band = back.data() + 3 * (static_cast<size_t>(140) * 1013 + 500);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(band[c], 0x2B, 4) << "channel " << c;
    KD_CmsLibraryName() = kCmsLibraryFile;
}

}  // namespace
}  // namespace orvpw::test::control
