// The page builder of the job engine: one page (and its copies) from the job record and the
// page bitmaps to the printer. The newer command set transfers a whole side and prints it
// with one panel print whose after-print code tells the printer whether the card comes back
// for its other side; the print is ended once both sides are done. In two passes it sends Y
// with the print and streams the further panels while the card prints, as the printer's
// print data status asks for them. The older set prints panel by panel, the last panel of
// a side carrying the card movement (turn or eject).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "api/panel_display.h"
#include "core/controller.h"
#include "core/printer_services.h"
#include "core/status_codes.h"
#include "core/status_request.h"
#include "diag/log.h"
#include "driver/job_engine.h"
#include "orvpw.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "print/canvas.h"
#include "print/panel_conversion.h"
#include "print/print_data.h"
#include "print/print_job.h"
#include "print/print_state.h"

namespace orvpw::driver {
namespace {

constexpr int kBackBit = 0x80;
constexpr int kSkipPrint = 1792;         // bPrint of a panel skip
constexpr int kKeepCard = 32;            // card position: the card stays
constexpr int kTurnCard = 48;            // card position: the card is turned for its other side
constexpr int kPrintStartWaitMs = 1500;  // newer set: the printer takes the job before it is polled
constexpr int kJobPollMs = 500;
constexpr int kStreamPollMs = 100;       // two-pass streaming polls faster: a panel per poll
constexpr int kCancelCheckMs = 100;      // waits look at the cancel flag this often
constexpr int kJobLimitPerCopyMs = 300000;
constexpr int kJobStatusTimeout = 22;
constexpr int kUnfinishedJob = 99;

constexpr int kLastFirmwareWithoutSides = 130;  // newer printers up to 1.30 have one set of buffers

bool IsSuccess(int status) { return status == 0 || status == 35 || status == 181 || status == 233 || status == 1000; }

// The status of a print export that failed (its last status) or 0.
int Result(CKDCtrl& ctrl, int returned) { return returned == 0 ? 0 : ctrl.LastStatus() != 0 ? ctrl.LastStatus() : returned; }

bool IsMono(int ribbon) { return IsMonoJobRibbon(ribbon); }

// Panel display texts (16 characters each).
const char* const kPanelNames[] = {"    YELLOW      ", "    MAGENTA     ", "    CYAN        ", "    BLACK       ",
                                   "    OVERLAY     ", "    MONO        ", "    MONO (EXT.) "};

const char* ErrorText(int status) {
    struct Entry {
        int status;
        const char* text;
    };
    static const Entry kTexts[] = {
        {10, "TPH COVER OPEN"},   {11, "TPH UP/DOWN FAIL"}, {12, "CARD FEEDING JAM"}, {13, "TPH TEMP. ERROR"},
        {14, "RIBBON ERROR"},     {15, "INVALID MEDIA"},    {16, "EEPROM FAIL"},      {17, "IC UP/DOWN FAIL"},
        {18, "HOPPER CAM ERROR"}, {19, "I2C TIMEOUT ERR"},  {20, "INVALID COMMAND"},  {21, "INVALID PARAM."},
        {22, "COMMAND ERROR"},    {23, "IC CONTACT ERROR"}, {24, "MS ENCODER ERROR"}, {25, "MS READ ERROR"},
        {26, "MS READ STX ERR"},  {27, "MS READ PARITY"},   {28, "MS READ ETX ERR"},  {29, "MS READ LRC ERR"},
        {30, "IC I/F TIMEOUT"},   {31, "RF I/F TIMEOUT"},   {32, "SAM I/F TIMEOUT"},  {33, "CARD EJECT ERROR"},
        {34, "CARD INPUT ERROR"}, {35, "RIBBON LOW"},       {36, "RIBBON FINISHED"},  {37, "NO MS DATA"},
        {38, "RF-TAG RIBBON ER"}, {39, "USER MEMORY ERR"},  {40, "MS JITTER ERROR"},  {41, "RF-TAG I/F ERR"},
        {42, "INCORRECT RIBBON"}, {43, "PRINTER LOCKED"},   {44, "TRIPLE-DES ERROR"}, {45, "PASSWORD ERROR"},
        {46, "PRINT JOB FULL"},   {47, "LM I/F TIMEOUT"},   {48, "LM I/F NOT READY"}, {49, "CARD OUT TIMEOUT"},
        {50, "FLIPPER I/F ERR"},  {51, "FLIPPER ACK ERR"},  {52, "FLIPPER POSITION"}, {53, "FLIPPER TRUN UP"},
        {54, "FL. CARD INPUT"},   {55, "FL. CARD IN JAM"},  {56, "FL. CARD OUT JAM"}, {57, "FL. CARD EXIST"},
        {60, "INVALID TRACK NO"}, {61, "INVALID DATA T 1"}, {62, "INVALID DATA T 2"}, {63, "INVALID DATA T 3"},
        {64, "INVALID LEN. T 1"}, {65, "INVALID LEN. T 2"}, {66, "INVALID LEN. T 3"}, {67, "INVALID DATA JIS"},
        {68, "INVALID LEN. JIS"}, {69, "INVALID MS DATA"},  {70, "INVALID IMAGE"},    {71, "INVALID IMAGE"},
        {72, "PRINTER NOT LOCK"}, {73, "RFTAG LEN ERROR"},  {74, "RFTAG INVALID ER"}, {75, "RFTAG BCC ERROR"},
        {76, "RFTAG NO CMD ERR"}, {77, "RFTAG UID ERROR"},  {78, "RFTAG READ ERROR"}, {210, "DISPENSER I/F ER"},
    };
    for (const Entry& entry : kTexts)
        if (entry.status == status) return entry.text;
    return "";
}

int PanelIndex(int panel) {
    for (int index = 0; index < 7; ++index)
        if (panel == (1 << index)) return index;
    return -1;
}

}  // namespace

// ---- Panel display ----

// Progress on the printer's panel display: older command set from firmware 108, when the
// job asks for it. Two 16-character lines (display lines 3 and 4).
void JobEngine::Display(int type, int status) {
    const int lcd = std::max(lcdDisplay_, haveRecord_ ? record_.Get(rec::kLcdDisplay) : 0);
    KD_Log2("KDCL_UpdateLCDMessage(%d, %d) - iType = %d, iStatusCode = %d, iLcdDisplay = %d, kdcl_FwVersion = %d", type,
            status, type, status, lcd, ctrl_.m_bFwVersion.load());
    if (Newer() || ctrl_.m_bFwVersion < 108 || lcd < 1 || type > 23) return;
    if (type == 22 && (status == 0 || status == 35)) return;
    if (type == 23) {
        KD_LcdDisplayMode(ctrl_, 5);
        return;
    }
    const char* blank = "                ";
    std::string first = blank;
    std::string second = blank;
    if (type == 0) {
        first = "     Ready      ";
    } else if (type == 1) {
        second = "  CARD INSERT   ";
    } else if (type >= 2 && type <= 9) {
        first = "SENDING...      ";
        if (type >= 3) second = kPanelNames[type - 3];
    } else if (type >= 10 && type <= 18) {
        first = "PRINTING...     ";
        if (type == 10) second = "    SKIP PANEL  ";
        else if (type >= 12) second = kPanelNames[type - 12];
    } else if (type >= 19 && type <= 21) {
        first = "PROCESSING...   ";
        second = type == 19 ? "      M S       " : type == 20 ? "      I C       " : "      R F       ";
    } else if (type == 22) {
        char line[32];
        std::snprintf(line, sizeof line, "ERROR: %3d      ", status);
        first = std::string(line).substr(0, 16);
        second = ErrorText(status);
        second.resize(16, ' ');
    }
    // The display is a courtesy: a printer that refuses a line still prints.
    const int saved = ctrl_.LastStatus();
    KD_LcdWriteLine(ctrl_, 3, KD_LCD_TEXT, first);
    KD_LcdWriteLine(ctrl_, 4, KD_LCD_TEXT, second);
    ctrl_.SetStatus(saved);
}

// ---- Start of a page ----

int JobEngine::RibbonPass() const {
    const int duplex = record_.Get(rec::kDuplex);
    int pass = record_.Get(rec::kRibbonPass) != 0 && (duplex == 0 || duplex == 1) ? 3 : 1;
    // The newer set streams the panels of YMCKO, YMCKOK and half-panel ribbons only; any
    // other ribbon in two passes would send its first panel and never the rest.
    const int ribbon = record_.Get(rec::kRibbonType);
    if (Newer() && ribbon != kJobYMCKO && ribbon != kJobYMCKOK && ribbon != kJobHalfPanel) pass = 1;
    // The cards of a streamed print are polled after the last copy: further copies of a
    // two-sided card would start before the first had its panels, so they print in one pass.
    if (Newer() && duplex != 0 && record_.Get(rec::kCopies) > 1) pass = 1;
    if (ctrl_.m_PortType == KD_PORT_NET || ctrl_.m_PortType == KD_PORT_NE2) {
        if (pass != 1) KD_Log2("NET m_RibbonPass 1");
        pass = 1;
    }
    return pass;
}

int JobEngine::StartPage(const PagePlan& plan) {
    if (Cancelled()) return 0;
    const int ribbon = record_.Get(rec::kRibbonType);
    const int duplex = record_.Get(rec::kDuplex);
    KD_Log2("KDCL_StartPage - iCopies = %d, IsDuplex = %d", record_.Get(rec::kCopies), duplex != 0);
    KD_Log2(plan.back ? "HalfStart = %d, HalfWidth = %d (BACK)" : "HalfStart = %d, HalfWidth = %d",
            record_.Side(plan.back, rec::kHalfStart), record_.Side(plan.back, rec::kHalfWidth));
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    b.m_PrintSide = plan.back ? 1 : 0;
    int status = 0;
    if (Newer() && !plan.back) {
        const int type = ribbon == kJobMono ? 4 : plan.pipelineRibbon;
        // The printer repeats a simplex job by itself; a duplex job is repeated by the
        // engine side by side.
        const int copies = duplex == 0 ? std::clamp(record_.Get(rec::kCopies), 1, 999) : 1;
        status = KDN_SetPrintType(ctrl_, type, copies, record_.Get(rec::kLaminating) != 0 ? 1 : 0);
        KD_Log2("KDN_SetPrintType = %d -> %d", ribbon, type);
        if (!IsSuccess(status)) return status;
    } else if (!Newer()) {
        status = KD_SetRibbonOlder(ctrl_, plan.pipelineRibbon);
        if (!IsSuccess(status) && status != 20) return status;
        status = 0;
    }
    if (ribbon == kJobYMCKOK && duplex == 1 && plan.back) {
        KD_Log2("YMCKOK KDCL_IsBackPage");
        return 0;
    }
    // Up to firmware 1.30 the back side does not count for the print buffers: clearing them
    // for the back page would empty the front waiting in them, so that front prints first
    // (the card then comes back for its other side).
    if (Newer() && plan.back && frontPending_ && pdsMode_ == 0 && ctrl_.m_bFwVersion <= kLastFirmwareWithoutSides) {
        const bool ymckok = ribbon == kJobYMCKOK;
        status = PrintPending(duplex == 2 ? (ymckok ? '0' : '4') : duplex == 3 ? '2' : '0');
        if (!IsSuccess(status)) return status;
    }
    if (ribbon == kJobYMCKOK && duplex != 0 && !plan.back) {
        KD_Log2("YMCKOK KDCL_IsFrontPage");
        status = KD_ClearPrintBuffers(ctrl_, 0x3F, false);
        if (IsSuccess(status)) status = KD_ClearPrintBuffers(ctrl_, 0x3F, true);
        b.m_PrintSide = 0;
        return status;
    }
    return KD_ClearPrintBuffers(ctrl_, plan.clearMask, plan.back);
}

// ---- The page builder: bitmaps into the canvases, the page's panel mask ----

int JobEngine::BuildPage(PageRun& run) {
    const PagePlan& plan = run.plan;
    const int ribbon = run.ribbon;
    const int duplex = run.duplex;
    const bool newer = Newer();
    const bool ymckokBack = ribbon == kJobYMCKOK && duplex == 1 && plan.back;
    const std::string colourFile = PageFile(run.page, true);
    const std::string kFile = PageFile(run.page, false);
    const bool colourExists = orvpw::platform::FileExists(colourFile);
    const bool kExists = orvpw::platform::FileExists(kFile);
    run.mask = SettleMask(plan, ribbon, duplex, colourExists, kExists, run.haveStripe, &run.varnish);
    KD_Log2("cBlackPanel = %d, nPrintPanel = %Xh (first)", plan.blackPanel, plan.mask);
    KD_Log2("nRibbonC = %c, nRibbonK = %c", plan.letterC, plan.letterK);
    if (ymckokBack && pdsMode_ == 0) KD_Print().m_PrintBuffers.m_PrintSide = 0;
    ApplyPictureSettings(plan);
    const int gray = record_.Get(rec::kGray) == 0 ? 31 : 255;
    KD_Print().m_PrintBuffers.m_Data.dataType = 0;

    // Newer set, back page of a duplex job: the front waits in the printer; it is printed
    // (the card then comes back for this side) before this side's data is loaded.
    auto printPendingFront = [&](const char* which) {
        if (newer && plan.back && pdsMode_ != 0) {
            // Streaming: the front is printing already.
            KD_Log2("PDS Check mode %s %d", which, pdsMode_);
            return 0;
        }
        if (!newer || !plan.back || !frontPending_) return 0;
        if (ribbon == kJobYMCKOK && duplex == 2) {
            // The front prints whole and the card comes back for its other side ('0'): the
            // printer takes 32 as "skip the colour panels", which would leave the front blank.
            KD_Log2(" ymcko_ymcko %s ", which);
            const int status = PrintPending('0');
            if (IsSuccess(status)) KD_Print().m_PrintBuffers.m_PrintSide = 1;
            return status;
        }
        if (ribbon == kJobYMCKOK && duplex != 3) return 0;
        KD_Log2("KDCL_IsBackPage nPrintPanel %s %Xh", which, run.mask);
        const int status = PrintPending(duplex == 2 ? '4' : duplex == 3 ? '2' : '0');
        if (IsSuccess(status)) KD_Print().m_PrintBuffers.m_PrintSide = 1;
        return status;
    };

    int status = 0;
    const bool wantColour = colourExists && ((run.mask & 0x07) || plan.letterC == 'm' || plan.letterC == 'e');
    if (colourExists) {
        status = printPendingFront("c");
        if (IsSuccess(status) && wantColour) {
            const bool black = plan.letterC == 'B' || plan.letterC == 'b' || plan.letterC == 'k';
            status = PrintFileImage(ctrl_, colourFile.c_str(), plan.direction, plan.letterC, black ? 1 : 0, 0, 0, gray);
            run.colourLoaded = IsSuccess(status);
            if (run.colourLoaded && pdsMode_ != 0) pdsMode_ |= 0x10;
        }
        run.haveBitmap = true;
    }
    KD_Log2("cBlackPanel = %d, nPrintPanel = %Xh (1st)", plan.blackPanel, run.mask);
    if (IsSuccess(status) && kExists) {
        if (!colourExists) status = printPendingFront("k");
        if (IsSuccess(status) && (run.mask & 0x08) && !(wantColour && plan.letterK == 'c')) {
            status = PrintFileImage(ctrl_, kFile.c_str(), plan.direction, plan.letterK, plan.letterK == 'k' ? 1 : 0,
                                    0, 0, gray);
            run.kLoaded = IsSuccess(status);
            if (run.kLoaded && pdsMode_ != 0) pdsMode_ |= 0x20;
        }
        run.haveBitmap = true;
    }
    KD_Log2("cBlackPanel = %d, nPrintPanel = %Xh (2nd)", plan.blackPanel, run.mask);
    if (!IsSuccess(status)) return status;

    // Overlay and varnish.
    if (newer && record_.Get(rec::kLaminating) == 1) {
        run.mask &= ~0x10;
        run.varnish = 2;
    }
    if ((run.mask & 0x10) && run.varnish != 2) {
        KD_Log2("--> Varnsih - Type = %d", run.varnish);
        int result = 0;
        if (run.varnish == 5) {
            const std::string name = record_.SideVarnishFile(plan.back);
            if (name.empty()) run.varnish = 2;
            else result = Image_VarnishSend(0, 0, name.c_str(), 255, 0);
        } else if (run.varnish == 1) {
            if (newer) result = Image_VarnishSendEx(0, nullptr, nullptr);
        } else {
            result = Image_VarnishSendEx(run.varnish == 6 ? 3 : run.varnish == 8 ? 2 : 0, nullptr, nullptr);
        }
        if (result != 0) return Result(ctrl_, result);
    }

    // Older set in one pass: the colour panels go ahead; all white, they are not printed.
    if (!newer && RibbonPass() == 1 && (ribbon == kJobYMCKO || ribbon == kJobYMCKOK || ribbon == kJobHalfPanel) &&
        (run.mask & 0x07)) {
        for (int panel = 0x01; panel <= 0x04 && IsSuccess(status); panel <<= 1)
            status = SendPrint(run, 1, 0, panel, plan.back ? 1 : 0, kKeepCard);
        if (!IsSuccess(status)) return status;
        const CKDPrintBuffers& buffers = KD_Print().m_PrintBuffers;
        const int white = buffers.m_SentWhitePanel;
        KD_Log2("KD_TransferOuputBuffer - nRibbon = %d, nSelectPanel = %Xh, m_WhitePanel = %Xh (1 PASS)",
                plan.pipelineRibbon, run.mask, white);
        if ((white & 0x07) == 0x07 && (buffers.m_SentValidPanel & 0x07) == 0) run.mask &= ~0x07;
    }
    if (run.varnish == 2) {
        KD_Log2("nPrintPanel = %Xh", run.mask);
        if (run.mask == 0x10) run.mask = 0;
    }
    if (plan.back) {
        printBack_ = run.mask;
        KD_Log2("m_Print_Back = %Xh, iCopies = %d", printBack_, record_.Get(rec::kCopies));
    } else {
        printFront_ = run.mask;
        KD_Log2("m_Print_Front = %Xh, iCopies = %d", printFront_, record_.Get(rec::kCopies));
    }
    if (ymckokBack && !run.haveBitmap && printFront_ == 0) run.mask = 0;
    return 0;
}

// ---- Newer command set ----

// Prints the front that waits in the printer: every panel of the front buffers with the
// after-print code `code`.
int JobEngine::PrintPending(int code) {
    if (record_.Get(rec::kLaminating) != 0 && code == 0) code = 64;
    Display(11);
    const int status = Result(ctrl_, N_PrintPanel(0, code));
    if (IsSuccess(status)) frontPending_ = false;
    return status;
}

int JobEngine::EndOfPrint(int panels) {
    int count = 0;
    int job = 0;
    const int status = Result(ctrl_, N_EndOfPrint(panels, &count, &job));
    KD_Log2("ssKDN_EndOfPrint - iStatus = %d, panelcount = %d, jobno = %d", status, count, job);
    if (IsSuccess(status)) {
        jobNumbers_[static_cast<size_t>(jobPos_)] = job;
        KD_Log2("m_JobNo[m_JobPos] %d (%d)", job, jobPos_);
        jobPos_ = (jobPos_ + 1) % static_cast<int>(jobNumbers_.size());
        jobNumber_ = job;
    } else {
        const int number = KD_Print().m_PrintBuffers.m_PrintJobNumber;
        if (number >= 0) {
            KD_Log2("KDN_CancelPrintJob - iStatus = %d, jobno = %d", KDN_CancelPrintJob(ctrl_, number), number);
            ctrl_.SetStatus(status);
        }
    }
    return status;
}

// Start of print of a side: its half-panel start in dots.
int JobEngine::HalfStartDots(const PagePlan& plan) const {
    int halfStart = record_.Side(plan.back, rec::kHalfStart);
    KD_Log2(plan.back ? "pdev->iBack.HalfStart %d" : "pdev->iFront.HalfStart %d", halfStart);
    if (record_.Get(rec::kRibbonType) == kJobHalfPanel && plan.back && record_.Get(rec::kOrientation) == 1 &&
        plan.rotate180)
        halfStart = 50 - std::min(halfStart, 50);
    return std::max(0, halfStart) * 3000 / 254;
}

int JobEngine::PrintNewer(PageRun& run) {
    const PagePlan& plan = run.plan;
    const int ribbon = run.ribbon;
    const int duplex = run.duplex;
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    const bool laminating = record_.Get(rec::kLaminating) != 0;
    int side = plan.back ? 1 : 0;
    if (ribbon == kJobYMCKOK && duplex == 1) side = 0;
    const int sideBit = side ? kBackBit : 0;
    if (ribbon == kJobYMCKOK && duplex == 1 && !plan.back) {
        frontPending_ = true;  // the back page prints both sides
        return 0;
    }
    const int start = HalfStartDots(plan);
    KD_Log2("   NEW ORV PRINTING - m_PrintSide = %d, iLaminating = %d", b.m_PrintSide, laminating ? 1 : 0);
    KD_Log2("iHalfStart %d", start);
    int status = Result(ctrl_, N_TransferImageData(sideBit, 0, 0, start, 413, nullptr));
    if (!IsSuccess(status) || Cancelled()) return status;

    bool printSideSet = plan.back;  // both sides are done after this page's print
    if (duplex != 0) {
        Display(11);
        const int c = !plan.back ? 48 : laminating ? 64 : 0;
        // YMCKOK in duplex mode 3 goes as YMCKO does: the front waits for the back page (the
        // printer would otherwise get no print command for the card at all).
        if ((ribbon == kJobYMCKO || ribbon == kJobHalfPanel || (ribbon == kJobYMCKOK && duplex == 3)) &&
            !plan.back) {
            KD_Log2("DM_RIBBON_YMCKO (%d) KDCL_IsFrontPage", ribbon);
            frontPending_ = true;
            printSideSet = false;
        } else if ((IsMono(ribbon) || ribbon == kJobKO) && !plan.back) {
            KD_Log2(ribbon == kJobKO ? "DM_RIBBON_KO (%d) KDCL_IsFrontPage (%d)" : "DM_RIBBON_K (%d) KDCL_IsFrontPage (%d)",
                    ribbon, run.page);
            frontPending_ = true;
            printSideSet = false;
        } else if (ribbon == kJobYMCKOK && duplex == 1) {
            status = Result(ctrl_, N_PrintPanel(0, 0));
            frontPending_ = false;
            KD_Log2("KDN m_PrintSide %d", 1);
        } else if (ribbon == kJobYMCKOK && duplex == 2) {
            KD_Log2("DMDUPLEX_ON_YMCKO_YMCKO %d", b.m_PrintSide);
            if (!plan.back) {
                frontPending_ = true;
                printSideSet = false;
            } else {
                status = Result(ctrl_, N_PrintPanel(run.haveBitmap ? sideBit : 0, c));
                frontPending_ = false;
            }
        } else if (!plan.back || run.haveBitmap) {
            KD_Log2("KDCL_IsDuplexPrint KDCL_IsBackPage %d", plan.back ? 1 : 0);
            status = Result(ctrl_, N_PrintPanel(sideBit, duplex == 2 ? c + 4 : duplex == 3 ? c + 2 : c));
            frontPending_ = !plan.back;
            printSideSet = plan.back;
        } else {
            status = Result(ctrl_, N_PrintPanel(0, 0));
            frontPending_ = false;
        }
    } else {
        Display(11);
        status = Result(ctrl_, N_PrintPanel(sideBit, laminating ? 64 : 0));
    }
    if (!IsSuccess(status)) return status;
    // End of print once both sides are done.
    if (duplex != 0 && !printSideSet) return 0;
    const int panels = duplex == 0 || (plan.back && !run.haveBitmap) || (ribbon == kJobYMCKOK && duplex == 1) ? 1 : 2;
    status = EndOfPrint(panels);
    run.printEnded = IsSuccess(status);
    return status;
}

// Polls the printer job until it no longer prints: every 500 ms after a 1.5 s start, at
// most 300 s per copy. A two-pass print streams its panels from the first poll that finds
// the job printing, polling every 100 ms. A cancelled job stops the wait at once.
int JobEngine::WaitForPrinterJob(int copies) {
    const uint32_t limit = static_cast<uint32_t>(std::max(1, copies)) * kJobLimitPerCopyMs;
    const uint32_t start = orvpw::platform::TickCount();
    auto pause = [&](int ms) {
        for (int waited = 0; waited < ms && !Cancelled(); waited += kCancelCheckMs)
            orvpw::platform::SleepMs(kCancelCheckMs);
    };
    // The streaming ends with the polling of the page, whatever ends it.
    struct StreamEnd {
        int& mode;
        ~StreamEnd() { mode = 0; }
    } streamEnd{pdsMode_};
    const bool streams = Streams();
    bool first = true;
    pause(kPrintStartWaitMs);
    for (;;) {
        if (Cancelled()) return 0;
        int record[8] = {};
        int status = KDN_PrintJobStatus(ctrl_, record);
        KD_Log2("KDN_PrintJobStatus - iStatus = [%d], Job Status = [%d, %d, %d, %d / %d]", status, record[0],
                record[1], record[2], record[3], copies);
        if (!IsSuccess(status)) return status;
        if (record[0] != kJobStatePrinting) {
            KD_Log2("   Check Printing \tpdev->iRemain(%d) = pJob[4](%d)", record_.Get(rec::kRemain), record[4]);
            record_.Set(rec::kRemain, record[4]);
            if (record[0] == 0) {
                jobNumber_ = -1;
                return 0;
            }
            // The job ended unfinished (255 or a state this engine does not know): the
            // printer's error when it reports one, else 99.
            const int printerError = KD_Get_Status(ctrl_);
            KD_Log2("(%d)SendPage - bResend == CANCEL", record[0]);
            return printerError != 0 ? printerError : kUnfinishedJob;
        }
        const uint32_t elapsed = orvpw::platform::TickCount() - start;
        KD_Log2("   Check Printing Status - iStatus = [%d], nTimeout = [%u sec]", status, elapsed / 1000);
        if (elapsed >= limit) return kJobStatusTimeout;
        if (streams) {
            KD_Log2("3Pass iStatus %d iRibbonType %d", status, record_.Get(rec::kRibbonType));
            if (first) {
                // The printer has taken the print: the streaming starts with the front.
                KD_Print().m_PrintBuffers.m_PrintSide = 0;
                KD_Log2("nOne 1");
            }
            if (pdsMode_ == 0) pdsMode_ = 1;
            int dataStatus = 0;
            status = Result(ctrl_, N_PrintDataStatus(&dataStatus));
            KD_Log2("KDCL 3Pass iStatus %d iRibbonType %d nDStatus %d", status, record_.Get(rec::kRibbonType),
                    dataStatus);
            if (IsSuccess(status)) status = StreamStep(dataStatus);
            if (!IsSuccess(status)) return status;
            if (Cancelled()) return 0;
        }
        first = false;
        pause(streams ? kStreamPollMs : kJobPollMs);
    }
}

// Two-pass streaming applies to newer-set prints of YMCKO, YMCKOK and half-panel ribbons
// started in two passes.
bool JobEngine::Streams() const {
    const int ribbon = record_.Get(rec::kRibbonType);
    return Newer() && KD_Print().m_PrintBuffers.m_RibbonPass == 3 &&
           (ribbon == kJobYMCKO || ribbon == kJobYMCKOK || ribbon == kJobHalfPanel);
}

// Loads a side of the card being streamed into the empty canvases: the page builder runs
// for the page of that side and only loads.
int JobEngine::StreamLoad(bool back) {
    KD_Log2("m_PDSmode nPrintSide = m_PrintSide %d", back ? 1 : 0);
    int page = pageNumber_;
    // The page of the side: odd pages are fronts.
    if (record_.Get(rec::kDuplex) == 1 && (page % 2 == 1) == back) page += back ? 1 : -1;
    KD_ClearOuputBuffer(ctrl_, 0x7F);
    PageRun run;
    run.page = page;
    run.plan = PlanPage(record_, page);
    run.ribbon = record_.Get(rec::kRibbonType);
    run.duplex = record_.Get(rec::kDuplex);
    streamPlan_ = run.plan;
    return BuildPage(run);
}

// One step of the streaming: from the panel sent last and the printer's print data status
// (the panel it prints or waits for: Y 0 .. O 4 on the front, 6 .. on the back), the next
// panel goes out. A panel the printer is not ready for yet is not sent again.
int JobEngine::StreamStep(int dataStatus) {
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    const int ribbon = record_.Get(rec::kRibbonType);
    const int duplex = record_.Get(rec::kDuplex);
    const int last = b.m_PassPanel & 0x7F;
    const int s = dataStatus;
    KD_Log2("before m_PassPanel %d nPassPanel %d(%d) m_PrintSide %d", last, last, s, b.m_PrintSide);
    int status = 0;
    int next = 0;
    const bool back = b.m_PrintSide == 1;
    switch (last) {
    case 0x00:
        if (!back) {
            status = StreamLoad(false);
            if (!IsSuccess(status)) return status;
            // Y went with the print. Without a colour bitmap the K bitmap is next (the table
            // this follows jumps to the overlay and would leave a K page unprinted).
            next = (pdsMode_ & 0x10) ? 0x02 : (pdsMode_ & 0x20) ? 0x08 : 0x10;
        } else {
            next = 0x01;
        }
        break;
    case 0x01: next = s == 4 && (pdsMode_ & 0x10) ? 0x01 : 0x02; break;
    case 0x02: next = (s == 0 || s == 6) && (pdsMode_ & 0x10) ? 0x02 : 0x04; break;
    case 0x04: next = (s == 1 || s == 7) && (pdsMode_ & 0x10) ? 0x04 : 0x08; break;
    case 0x08:
        next = ((s == 2 || s == 8) && (pdsMode_ & 0x10)) || (s <= 8 && !(pdsMode_ & 0x10) && back) ? 0x08 : 0x10;
        break;
    case 0x10: next = s <= 3 || s == 9 ? 0x10 : 0x20; break;
    case 0x20:
        if (back || duplex == 0) return 0;  // the card is streamed whole
        b.m_PrintSide = 1;
        pdsMode_ = (pdsMode_ & ~0x30) | 0x02;
        status = StreamLoad(true);
        if (!IsSuccess(status)) return status;
        b.m_PrintSide = 1;
        next = ribbon == kJobYMCKOK ? 0x20 : 0x01;
        break;
    default: next = 0x01; break;
    }
    KD_Log2("m_PassPanel %d nPassPanel(%d) (%d) ", last, next, s);
    if (next == last && last != 0x20) return 0;  // the printer is not ready for the next one
    const bool backSide = b.m_PrintSide == 1;
    int p1 = next;
    if (backSide && ribbon != kJobYMCKOK) p1 |= kBackBit;
    const int start = HalfStartDots(streamPlan_);
    KD_Log2("   NEW ORV PRINTING - m_PrintSide = %d, iLaminating = %d", b.m_PrintSide,
            record_.Get(rec::kLaminating) != 0 ? 1 : 0);
    KD_Log2("iHalfStart %d", start);
    KD_Log2("p1 0x%X (%d) (0x%X)", static_cast<unsigned>(p1), p1, static_cast<unsigned>(next));
    status = Result(ctrl_, N_TransferImageData(p1, 0, b.m_Data.dataType, start, 413, nullptr));
    // The YMCKOK back goes on the front buffers' resin panel; the streaming is on the back.
    if (ribbon == kJobYMCKOK && next == 0x20 && (pdsMode_ & 0x02)) {
        b.m_PrintSide = 1;
        KD_Log2("DM_RIBBON_YMCKOK m_PrintSide -> 1");
    }
    return status;
}

// Ends the card being printed when the job is cancelled or fails: the printer job is
// cancelled (newer set), the card is ejected (older set).
void JobEngine::CancelOnPrinter() {
    const int saved = ctrl_.LastStatus();
    if (Newer()) {
        int number = jobNumber_ >= 0 ? jobNumber_ : KD_Print().m_PrintBuffers.m_PrintJobNumber;
        if (number < 0) number = 0;  // the job not yet ended: the printer cancels its current job
        KD_Log2("KDN_CancelPrintJob - iStatus = [%d], nJobNo = [%d]", KDN_CancelPrintJob(ctrl_, number), number);
        jobNumber_ = -1;
    } else {
        MoveCardOlder(0);
    }
    frontPending_ = false;
    ctrl_.SetStatus(saved);
}

// ---- Older command set ----

// The card after the last panel of a side: 48 turns it, 0 and 64 eject it unless no card is
// in the way, others leave it.
int JobEngine::MoveCardOlder(int cardPosition) {
    if (cardPosition == kTurnCard) return KD_TurnCard(ctrl_);
    if (cardPosition != 0 && cardPosition != 64) return 0;
    int position = 0;
    const int status = orvpw::core::ReadFeeder(ctrl_, &position);
    if (status != 0) return status;
    if (position == 0 || position == 1 || position == 5) return 0;
    return Result(ctrl_, Card_Eject(0));
}

int JobEngine::SendPrint(const PageRun& run, int bSend, int bPrint, int panel, int side, int cardPosition) {
    if (Cancelled()) return 0;
    KD_Log2("KDCL_SendPrint - bSend = [%d], bPrint = [%d], nPanel = [%Xh], nPrintSide = [%Xh], nCardPosition = [%Xh]",
            bSend, bPrint, panel, side, cardPosition);
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    if (ctrl_.m_bFwVersion > 130) b.m_PrintSide = side;
    const int ribbon = run.plan.pipelineRibbon;
    int varnish = run.varnish;
    if (run.plan.back && run.duplex == 2 && side == 0 && (run.ribbon == kJobYMCKO || run.ribbon == kJobHalfPanel))
        varnish = record_.Side(false, rec::kVarnish);
    const int index = PanelIndex(panel);
    int status = 0;
    if (bSend && !(panel == 0x10 && (varnish == 1 || varnish == 2))) {
        Display(index >= 0 ? 3 + index : 2);
        status = KD_TransferOuputBuffer(ctrl_, ribbon, 1, panel != 0 ? panel : 255, KD_PrintDataHooks());
        if (!IsSuccess(status)) return status;
    }
    if (bPrint == kSkipPrint) {
        Display(10);
        status = KD_PanelSkip(ctrl_, side);
        if (IsSuccess(status)) printedPanels_ |= panel;
        return status;
    }
    if (bPrint != 0) {
        Display(index >= 0 ? 12 + index : 11);
        const int printed = panel == 0x10 && varnish == 1 ? 0x1010 : panel;
        // A turn is the engine's: the panel print itself keeps the card.
        status = KD_Print_PanelEx(ctrl_, printed, ribbon, side, cardPosition == kTurnCard ? kKeepCard : cardPosition);
        if (IsSuccess(status)) printedPanels_ |= panel;
        if (IsSuccess(status) && cardPosition == kTurnCard) status = KD_TurnCard(ctrl_);
        return status;
    }
    return MoveCardOlder(cardPosition);
}

int JobEngine::PrintOlder(PageRun& run, int copies) {
    const PagePlan& plan = run.plan;
    const int ribbon = run.ribbon;
    const int duplex = run.duplex;
    const int side = plan.back ? 1 : 0;
    const int position = duplex != 0 && !plan.back ? kTurnCard : 0;
    int status = 0;
    for (int copy = printedPage_ + 1; copy <= copies && IsSuccess(status); ++copy) {
        const int bSend = copy == 1 ? 1 : 0;
        KD_Log2("    PRINTING - %d / %d (bSend = %d, bPrint = %d)", copy, copies, bSend, 1);
        if (copy > 1) {
            if (run.haveStripe) status = Encode();
            if (IsSuccess(status)) {
                Display(1);
                status = KD_FeedCardForPrint(ctrl_, true, false);
            }
            if (!IsSuccess(status)) return status;
        }
        int mask = run.mask;
        // The panels of a side in order; the last one listed carries the card movement.
        // A panel outside the mask is not printed; the movement then follows on its own.
        auto panels = [&](std::initializer_list<int> order, bool skip, int lastPosition, int lastSend = -1) {
            int result = 0;
            if (skip && !(mask & 0x07)) result = SendPrint(run, bSend, kSkipPrint, 0x07, side, kKeepCard);
            const int last = *(order.end() - 1);
            for (const int panel : order) {
                if (!IsSuccess(result) || Cancelled()) return result;
                const bool isLast = panel == last;
                if (!(mask & panel)) {
                    if (isLast && lastPosition != kKeepCard) result = SendPrint(run, 0, 0, 0, side, lastPosition);
                    continue;
                }
                result = SendPrint(run, isLast && lastSend >= 0 ? lastSend : bSend, 1, panel, side,
                                   isLast ? lastPosition : kKeepCard);
            }
            return result;
        };
        auto onlyMovement = [&] { return SendPrint(run, 0, 0, 0, side, position); };
        if (IsMono(ribbon)) {
            const int panel = record_.Get(rec::kCardSize) == 1 ? 0x40 : 0x20;
            status = (mask & panel) ? SendPrint(run, bSend, 1, panel, side, position) : onlyMovement();
        } else if (ribbon == kJobKO) {
            status = (mask & 0x30) ? panels({0x20, 0x10}, false, position) : onlyMovement();
        } else if (ribbon == kJobYMCKOK && duplex == 1 && !plan.back) {
            status = panels({0x01, 0x02, 0x04, 0x08, 0x10}, true, position);
        } else if (ribbon == kJobYMCKOK && duplex == 1) {
            KD_Log2("DM_RIBBON_YMCKOK back");
            if (printFront_ == 0) {
                if (run.haveBitmap) {
                    status = KD_TurnCard(ctrl_);
                    KD_Log2("Panel_Skip nPrintSide = %d", side);
                    if (IsSuccess(status)) status = KD_PanelSkip(ctrl_, side);
                } else {
                    mask = 0;
                }
            }
            mask |= 0x20;
            if (IsSuccess(status)) {
                if (run.haveBitmap) {
                    status = SendPrint(run, bSend, 1, 0x20, side, 0);
                } else {
                    KD_Log2("Eject (p3 %d)", 0);
                    status = SendPrint(run, 0, 0, 0, side, 0);
                }
            }
        } else if (ribbon == kJobYMCKOK) {
            status = (mask & 0x3F) ? panels({0x01, 0x02, 0x04, 0x08, 0x10, 0x20}, true, position, 0) : onlyMovement();
        } else if (duplex == 2 && !plan.back) {
            status = panels({0x01, 0x02, 0x04}, true, kKeepCard);
            // The overlay waits in the printer until the back is printed; the card turns.
            if (IsSuccess(status)) status = SendPrint(run, bSend, 0, 0x10, side, kTurnCard);
        } else if (duplex == 2) {
            const int back = position == 0 && (printFront_ & 0x10) ? kTurnCard : position;
            status = (mask & 0x08) ? SendPrint(run, bSend, 1, 0x08, side, back) : SendPrint(run, 0, 0, 0, side, back);
            if (IsSuccess(status) && (printFront_ & 0x10)) status = SendPrint(run, 0, 1, 0x10, 0, position);
            mask = printBack_;
        } else if (duplex == 3 && !plan.back) {
            status = panels({0x01, 0x02, 0x04}, true, position);
        } else if (duplex == 3) {
            status = panels({0x08, 0x10}, false, position);
        } else {
            status = (mask & 0x1F) ? panels({0x01, 0x02, 0x04, 0x08, 0x10}, true, position) : onlyMovement();
        }
        if (Cancelled()) return 0;
        if (IsSuccess(status)) printedPage_ = copy;
        if (IsSuccess(status) && ribbon == kJobYMCKOK && plan.back) status = ResyncAfterBack(run);
    }
    return status;
}

// After a copy of a YMCKOK back page the ribbon is brought back to the start of a panel set
// when the card used part of one: a back printed without its front (the colour panels were
// skipped), or a front whose back had nothing to print.
int JobEngine::ResyncAfterBack(PageRun& run) {
    bool sync = false;
    if (printFront_ == 0) {
        KD_Log2("nImgPanel check %d", run.haveBitmap ? 1 : 0);
        if (run.haveBitmap) sync = true;
        else run.mask = 0;
    } else if (!run.haveBitmap) {
        Display(0);
        sync = true;
    }
    if (!sync) return 0;
    const int status = Result(ctrl_, SetRibbonSync());
    // Printers without the resynchronisation print on.
    return status == ERR_KD_COMMAND_ERROR ? 0 : status;
}

}  // namespace orvpw::driver
