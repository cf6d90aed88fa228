// orvpw print: one card, front and optionally back, from image files, with progress on the
// terminal. On the embedded simulated printer the card's pictures are written as PNG files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "orvpw.h"
#include "sim/orvpw_sim.h"
#include "tools/cli/cli.h"

namespace orvcli {
namespace {

struct RibbonChoice {
    const char* name;
    int ribbonType;       // Image_PrintEx
    int blackMode;        // its nBlackMode
    char frontLetter;     // ribbon letter of the front image
    bool overlay;         // the ribbon carries an overlay panel
    bool backInSameJob;   // the back is the ribbon's resin black, printed in the front's job
    const char* panels;   // for the progress lines
};

constexpr RibbonChoice kRibbons[] = {
    {"ymcko", 0, 1, 'b', true, false, "Y M C K O"},
    {"ymckok", 2, 1, 'b', true, true, "Y M C K O, back K"},
    {"ymcko-half", 128, 1, 'b', true, false, "Y M C (half) K O"},
    {"ymc", 5, 0, 'c', false, false, "Y M C"},
    {"ko", 1, 0, 'm', true, false, "K O"},
    {"k", 4, 0, 'm', false, false, "K"},
};

const RibbonChoice* FindRibbon(const std::string& name) {
    for (const RibbonChoice& ribbon : kRibbons)
        if (name == ribbon.name) return &ribbon;
    return nullptr;
}

std::string RibbonNames() {
    std::string names;
    for (const RibbonChoice& ribbon : kRibbons) names += std::string(names.empty() ? "" : "|") + ribbon.name;
    return names;
}

// Direction character of a rotation in degrees ('1' = 90 degrees right).
bool DirectionOf(const std::string& rotate, char* direction) {
    if (rotate == "0") *direction = '0';
    else if (rotate == "90") *direction = '1';
    else if (rotate == "180") *direction = '2';
    else if (rotate == "270") *direction = '3';
    else return false;
    return true;
}

bool Readable(const std::string& path, std::string* why) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *why = "it is a folder";
        return false;
    }
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
        return true;
    }
    *why = std::strerror(errno);
    return false;
}

// The overlay of one side: full, no-stripe, no-chip, none, or an image file.
int SendOverlay(const std::string& overlay) {
    if (overlay == "none") return 0;
    if (overlay == "full") return Image_VarnishSendEx(0, nullptr, nullptr);
    if (overlay == "no-stripe") return Image_VarnishSendEx(2, nullptr, nullptr);
    if (overlay == "no-chip") return Image_VarnishSendEx(3, nullptr, nullptr);
    return Image_VarnishSend(0, 0, overlay.c_str(), 0, 0);
}

// Shows, panel by panel, what the embedded simulated printer receives and prints.
class PrinterProgress {
public:
    PrinterProgress(const Context& context) : context_(context) {
        if (!context.simPrinter || context.json || context.quiet) return;
        printer_ = context.simPrinter;
        printer_->OnAnswer([this] { OnAnswer(); });
    }
    ~PrinterProgress() {
        if (printer_) printer_->OnAnswer({});
    }
    PrinterProgress(const PrinterProgress&) = delete;
    PrinterProgress& operator=(const PrinterProgress&) = delete;

private:
    void OnAnswer() {
        const orvpw::sim::EmbeddedPrinter::Progress progress = printer_->JobProgress();
        const std::vector<std::string>& printed = progress.printed;
        const int jobState = progress.jobState;
        const int jobNumber = progress.jobNumber;
        std::lock_guard<std::mutex> guard(lock_);
        if (printed.size() < shown_) shown_ = 0;  // a new card
        for (; shown_ < printed.size(); ++shown_) context_.Progress("  printed " + printed[shown_] + " panel");
        if (jobState != lastJobState_) {
            if (jobState == 1) context_.Progress("  job " + std::to_string(jobNumber + 1) + ": printing");
            if (jobState == 255) context_.Progress("  job failed");
            lastJobState_ = jobState;
        }
    }

    const Context& context_;
    orvpw::sim::EmbeddedPrinter* printer_ = nullptr;
    std::mutex lock_;
    size_t shown_ = 0;
    int lastJobState_ = 0;
};

// One side's images into the canvases: the picture, and the overlay where the ribbon has one.
int SendSide(Context& context, const std::string& file, char letter, char direction, const RibbonChoice& ribbon,
             const std::string& overlay, const char* side) {
    context.Progress(std::string("Sending the ") + side + " image " + file + "...");
    if (Image_Send(0, 0, file.c_str(), letter, direction, 0, 0) != 0) return -1;
    if (ribbon.overlay && SendOverlay(overlay) != 0) return -1;
    return 0;
}

// A failed print: the status to report (a job that failed without a printer error says so)
// and where the card is.
void ReportFailedPrint(Context& context, Result& result) {
    char st0 = 0, st1 = 0;
    Get_Status(&st0, &st1);
    char form[8];
    std::snprintf(form, sizeof form, "%02X%02X", static_cast<unsigned char>(st0), static_cast<unsigned char>(st1));
    char message[ORVPW_STATUS_MESSAGE_SIZE] = {};
    Get_StatusMessage(0, 0, message);
    result.failureStatus = form;
    result.failureMessage = std::strcmp(form, "3039") == 0 ? "the printer reported the print job failed" : message;
    // No answer (status 4) or a lost connection: what the printer did is not known.
    const bool unknown = std::strcmp(form, "3034") == 0 || st0 == '9';
    context.Progress(unknown ? "The card's state is unknown: it may be in the printer, printed in part; do not hand it out."
                             : "The card stays in the printer, not printed whole: take it out before the next print.");
}

int PrintJob(Context& context, const RibbonChoice& ribbon, const char* what, Result& result, const char* key) {
    context.Progress(std::string("Printing the ") + what + " (" + ribbon.panels + ")...");
    if (Image_PrintEx(ribbon.ribbonType, ribbon.blackMode) != 0) {
        ReportFailedPrint(context, result);
        return -1;
    }
    int status[ORVPW_PRINT_JOB_STATUS_COUNT] = {};
    if (N_PrintJobStatus(status) == 0 && status[1] != 0) {
        result.Add(std::string(key) + "_job", status[1]);
        context.Progress("  job " + std::to_string(status[1]) + ": done");
    }
    result.Add(key, "printed");
    return 0;
}

int RunPrint(Context& context, const Arguments& args, Result& result) {
    const std::string front = args.texts[0];
    const std::string back = args.Get("--back");
    const RibbonChoice* ribbon = FindRibbon(args.Get("--ribbon", "ymcko"));
    if (!ribbon) {
        std::fprintf(stderr, "orvpw: print: unknown ribbon '%s' (one of %s)\n", args.Get("--ribbon").c_str(),
                     RibbonNames().c_str());
        return -1;
    }
    char direction = '0';
    if (!DirectionOf(args.Get("--rotate", "0"), &direction)) {
        std::fprintf(stderr, "orvpw: print: --rotate takes 0, 90, 180 or 270, not '%s'\n", args.Get("--rotate").c_str());
        return -1;
    }
    const std::string overlay = args.Get("--overlay", "full");
    for (const std::string* file : {&front, &back}) {
        std::string why;
        if (!file->empty() && !Readable(*file, &why)) {
            std::fprintf(stderr, "orvpw: print: cannot read '%s': %s\n", file->c_str(), why.c_str());
            // The library's own answer to the file: status 71 for the failure line.
            DLL_KD_PrintImageFile('0', 'c', 0, 0, file->c_str());
            return -1;
        }
    }
    std::string outFolder;
    if (context.simPrinter) {
        outFolder = std::filesystem::absolute(args.Get("--out", ".")).lexically_normal().string();
        if (outFolder.size() > 1 && outFolder.back() == '/') outFolder.pop_back();
        std::error_code made;
        std::filesystem::create_directories(outFolder, made);
        context.simPrinter->SetCardFolder(outFolder);
    }

    int generation = 1;
    GetKdclType(&generation);
    PrinterProgress progress(context);
    const char backLetter = ribbon->backInSameJob ? 'm' : ribbon->frontLetter;
    if (Image_Buffer_Clear(10) != 0) return -1;
    if (SendSide(context, front, ribbon->frontLetter, direction, *ribbon, overlay, "front") != 0) return -1;
    if (!back.empty() && ribbon->backInSameJob) {
        context.Progress("Sending the back image " + back + "...");
        if (Image_Send(0, 0, back.c_str(), backLetter, direction, 0, 0) != 0) return -1;
    }
    if (PrintJob(context, *ribbon, ribbon->backInSameJob && !back.empty() ? "card" : "front", result, "front") != 0)
        return -1;
    if (!back.empty() && !ribbon->backInSameJob) {
        if (generation == 0) {
            // Older printers print on the side facing the head: the host turns the card.
            context.Progress("Turning the card...");
            if (Card_Flip() != 0) return -1;
        }
        if (Image_Buffer_Clear(30) != 0) return -1;
        if (SendSide(context, back, backLetter, direction, *ribbon, overlay, "back") != 0) return -1;
        if (PrintJob(context, *ribbon, "back", result, "back") != 0) return -1;
    }
    if (!back.empty() && ribbon->backInSameJob) result.Add("back", "printed");
    context.Progress("Ejecting the card...");
    if (Card_Eject(0) != 0) return -1;
    // The next print starts on the front again.
    Image_Buffer_Clear(10);
    result.Add("ribbon", ribbon->name);

    if (context.simPrinter) {
        const orvpw::sim::EmbeddedPrinter::CardFiles cards = context.simPrinter->WrittenCards();
        if (!cards.error.empty()) {
            std::fprintf(stderr, "orvpw: print: the card pictures were not written: %s\n", cards.error.c_str());
            return -1;
        }
        for (const std::string& file : cards.written) {
            const std::string name = std::filesystem::path(file).filename().string();
            // "card-1-front.png" -> key "front_png", "card-1-front-overlay.png" -> "front_overlay_png".
            std::string key = name.substr(name.find('-', 5) + 1);
            key = key.substr(0, key.size() - 4);
            for (char& c : key)
                if (c == '-') c = '_';
            result.Add(key + "_png", file);
        }
        context.Progress("The printed card is in " + outFolder);
    }
    return 0;
}

}  // namespace

std::vector<Command> PrintCommands() {
    Command print;
    print.words = {"print"};
    print.arguments = {Argument("FRONT", Argument::Kind::text)};
    print.help = "print one card from image files (bmp, jpg, png, tif, gif)";
    print.run = RunPrint;
    print.options = {
        {"--back", "BACK", "image of the card's back"},
        {"--ribbon", "RIBBON", "ribbon: " + RibbonNames() + " (default ymcko)"},
        {"--overlay", "AREA", "overlay: full|no-stripe|no-chip|none|IMAGE (default full)"},
        {"--rotate", "DEGREES", "turn the images: 0|90|180|270 (default 0)"},
        {"--out", "DIR", "with --sim: folder of the card pictures (default .)"},
    };
    return {print};
}

}  // namespace orvcli
