// The job and page engine of the driver path: takes the parser's elements, keeps the job
// record and the page bitmaps (BMP files in the data folder's Temp/), checks the printer and
// the ribbon at the start of the job (and records the printer's facts in orvprt.ini), prints
// each page through the print pipeline, encodes collected stripe commands and ends the job.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/job_parser.h"
#include "driver/job_record.h"
#include "driver/page_plan.h"

class CKDCtrl;

namespace orvpw::driver {

inline constexpr size_t kStripeBufferSize = 350;

class JobEngine : public JobParserSink {
public:
    // `jobId` names the page files; `cancel` is read between steps.
    JobEngine(CKDCtrl& ctrl, int jobId, const std::atomic<int>& cancel);
    ~JobEngine() override;

    int Command(const uint8_t* bytes, size_t length) override;
    int JobCommand(const std::string& name, const std::string& parameter) override;
    int Block(BlockKind kind, const uint8_t* data, size_t length) override;
    int StripeCommand(const uint8_t* bytes, size_t length, bool inPage) override;
    int PanelSkip() override;
    int InvalidCommand(const uint8_t* bytes, size_t length) override;

    // The end of the job (EOJ step at the end of the document): a pending front page of a
    // duplex job is finished.
    int EndOfJob();
    // Page files of the job ("orvprt_<job>_<page>_c.bmp").
    std::string PageFile(int page, bool colour) const;
    // Removes the job's page files unless they are kept for the dump.
    void RemovePageFiles();
    // After a failed step on the older set: the card goes out unless no card is in the way
    // (card position 0, 1 or 5). The last status stays as it was.
    int EjectAfterError();
    // The close of the job, after its end or its failure: the older set ejects a card left
    // in the printer, clears the printer's error and gives the display back.
    void CloseJob();

    int PagesPrinted() const { return pagesPrinted_; }
    int LcdDisplay() const { return lcdDisplay_; }
    int PrintedPanels() const { return printedPanels_; }
    bool HasRecord() const { return haveRecord_; }
    const JobRecord& Record() const { return record_; }
    int PageNumber() const { return pageNumber_; }
    bool Newer() const;

    // Panel masks recorded by the last front and back page (m_Print_Front, m_Print_Back).
    int PrintFront() const { return printFront_; }
    int PrintBack() const { return printBack_; }

private:
    // What one run of the page builder knows about its page.
    struct PageRun {
        int page = 0;
        PagePlan plan;
        int ribbon = 0;
        int duplex = 0;
        int mask = 0;          // nPrintPanel
        int varnish = 0;
        bool colourLoaded = false;
        bool kLoaded = false;
        bool haveBitmap = false;
        bool haveStripe = false;
        bool printEnded = false;  // newer set: this run ended a print (N_EndOfPrint)
    };

    int StartOfJob();
    int PrintPage();
    int PrintPageRun(int page, int copies, const char* tag, bool* printEnded);
    int StartPage(const PagePlan& plan);
    int BuildPage(PageRun& run);
    int PrintNewer(PageRun& run);
    int PrintOlder(PageRun& run, int copies);
    int SendPrint(const PageRun& run, int bSend, int bPrint, int panel, int side, int cardPosition);
    int MoveCardOlder(int cardPosition);
    int PrintPending(int code);
    int EndOfPrint(int panels);
    int WaitForPrinterJob(int copies);
    void CancelOnPrinter();
    void Display(int type, int status = 0);
    bool HasStripeData() const;
    int RibbonPass() const;
    int Encode();
    int WriteBitmap(bool colour, const uint8_t* data, size_t length);
    bool Cancelled() const { return cancel_.load() != 0; }
    int Finish(int status);
    int Prompted(int status);
    void ApplyPictureSettings(const PagePlan& plan);
    int StartJobWithRetries();
    int CheckPrinterJob();
    int RecordPrinterFacts(const std::string& ini);
    int CheckRibbon(const std::string& ini);
    bool NetworkRepeat(int status, bool back);

    CKDCtrl& ctrl_;
    int jobId_;
    const std::atomic<int>& cancel_;
    JobRecord record_;
    bool haveRecord_ = false;
    bool started_ = false;
    bool firstCommand_ = false;
    int pageNumber_ = 0;
    int pagesPrinted_ = 0;
    int lcdDisplay_ = 0;
    int printedPanels_ = 0;
    bool frontPending_ = false;  // a duplex front printed, its card not yet out
    int printFront_ = 0;         // m_Print_Front
    int printBack_ = 0;          // m_Print_Back
    int printedPage_ = 0;        // copies of the current page already printed (older set)
    int jobNumber_ = -1;         // newer set: the printer job of the print in flight
    std::array<int, 32> jobNumbers_{};  // the ring of printer job numbers
    int jobPos_ = 0;
    uint8_t surface_[2][kSurfaceHeaderSize] = {};
    bool haveSurface_[2] = {false, false};
    std::vector<std::vector<uint8_t>> stripe_;
    size_t stripeBytes_ = 0;
    std::vector<std::string> files_;

    // Two-pass streaming (newer set): while the printer prints the card, its panels are sent
    // one by one as the printer's print data status asks for them.
    bool Streams() const;
    int StreamLoad(bool back);
    int StreamStep(int dataStatus);
    int HalfStartDots(const PagePlan& plan) const;
    int ResyncAfterBack(PageRun& run);
    int pdsMode_ = 0;            // m_PDSmode: 0x01 on, 0x02 back started, 0x10/0x20 bitmaps loaded
    PagePlan streamPlan_;        // the side being streamed
    int printerEjectTime_ = -1;  // the printer's eject time read at the start (-1: none)
    bool networkRepeated_ = false;  // the page in hand was repeated after network status 22
};

}  // namespace orvpw::driver
