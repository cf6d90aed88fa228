// orvpw print: one card, front and optionally back, from image files, with progress on the
// terminal. On the embedded simulated printer the card's pictures are written as PNG files.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orvpw.h"
#include "sim/orvpw_sim.h"
#include "tools/cli/cli.h"

namespace orvpw::cli {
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

std::vector<std::string> RibbonList() {
    std::vector<std::string> names;
    for (const RibbonChoice& ribbon : kRibbons) names.push_back(ribbon.name);
    return names;
}

const char* const kOverlayAreas[] = {"full", "no-stripe", "no-chip", "none"};

// --overlay: an area name, or a picture file of the overlay.
std::string OverlayProblem(const std::string& name, const std::string& word) {
    for (const char* area : kOverlayAreas)
        if (word == area) return {};
    const std::string problem = ImageProblem(word);
    if (problem.empty()) return {};
    return name + " must be full, no-stripe, no-chip, none or a picture file, not '" + word + "' (as a file: " +
           problem + ")";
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

constexpr int kCardDotsLong = 1013;
constexpr int kCardDotsShort = 643;

// A picture fitted to the card (--fit) by the library's resampling and cropping: the file to
// send and where its top-left corner goes on the card. Temporary files are removed with it.
class FittedPicture {
public:
    FittedPicture(const FittedPicture&) = delete;
    FittedPicture& operator=(const FittedPicture&) = delete;
    FittedPicture() = default;
    ~FittedPicture() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // Fits `file` for `fit` (cover, contain, none); `direction` is Image_Send's ('1' and '3'
    // turn it a quarter, so it is fitted to the card standing). False with *why on failure.
    bool Make(Context& context, const std::string& file, const std::string& fit, char direction, std::string* why) {
        path_ = file;
        if (fit == "none") return true;
        void* image = KD_Image_Init();
        if (image == nullptr || KD_Image_Load(image, file.c_str()) != -1) {
            if (image) KD_Image_Clear(image);
            *why = "cannot read " + file + " to fit it to the card";
            return false;
        }
        const int width = KD_Image_GetWidth(image);
        const int height = KD_Image_GetHeight(image);
        KD_Image_Clear(image);
        const bool quarter = direction == '1' || direction == '3';
        const int boxWidth = quarter ? kCardDotsShort : kCardDotsLong;
        const int boxHeight = quarter ? kCardDotsLong : kCardDotsShort;
        const double across = static_cast<double>(boxWidth) / width;
        const double down = static_cast<double>(boxHeight) / height;
        const bool cover = fit == "cover";
        const double scale = cover ? std::max(across, down) : std::min(across, down);
        // Cover fills the box (one side exact, the other cut in the middle); contain fits
        // inside it (one side exact, the other centred on the card).
        int newWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
        int newHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
        if (cover) {
            newWidth = std::max(newWidth, boxWidth);
            newHeight = std::max(newHeight, boxHeight);
        } else {
            newWidth = std::min(newWidth, boxWidth);
            newHeight = std::min(newHeight, boxHeight);
        }
        if (scale > 2.0 || scale < 0.5) {
            char factor[32];
            std::snprintf(factor, sizeof factor, "%.2f", scale);
            context.Progress("Scaling " + file + " (" + std::to_string(width) + " x " + std::to_string(height) +
                             ") by " + factor + " to fit the card (--fit " + fit + ")");
        }
        if (newWidth != width || newHeight != height) {
            if (!MakeFolder(why)) return false;
            const std::string resampled = folder_ + "/resampled.bmp";
            const int size[4] = {0, 0, newWidth, newHeight};
            if (Image_Adjust(file.c_str(), nullptr, resampled.c_str(), size, 0, 0, 0) != 0) {
                *why = "cannot scale " + file + " to " + std::to_string(newWidth) + " x " + std::to_string(newHeight);
                return false;
            }
            path_ = resampled;
        }
        if (cover && (newWidth > boxWidth || newHeight > boxHeight)) {
            if (!MakeFolder(why)) return false;
            const std::string cropped = folder_ + "/cropped.bmp";
            const int left = (newWidth - boxWidth) / 2;
            const int top = (newHeight - boxHeight) / 2;
            const int area[4] = {left, top, left + boxWidth, top + boxHeight};
            if (Image_Adjust(path_.c_str(), area, cropped.c_str(), nullptr, 0, 0, 1) != 0) {
                *why = "cannot cut " + file + " to the card";
                return false;
            }
            path_ = cropped;
            newWidth = boxWidth;
            newHeight = boxHeight;
        }
        // On the card the picture lies turned: centre what is left over.
        const int onCardWidth = quarter ? newHeight : newWidth;
        const int onCardHeight = quarter ? newWidth : newHeight;
        x_ = std::max(0, (kCardDotsLong - onCardWidth) / 2);
        y_ = std::max(0, (kCardDotsShort - onCardHeight) / 2);
        if (newWidth == width && newHeight == height && x_ == 0 && y_ == 0) return true;  // fits as it is
        char text[160];
        std::snprintf(text, sizeof text, "%s: %d x %d scaled by %.3f, %d x %d at (%d, %d)", fit.c_str(), width, height,
                      scale, onCardWidth, onCardHeight, x_, y_);
        description_ = text;
        return true;
    }

    // "cover: 8 x 5 scaled by 128.600, 1013 x 643 at (0, 0)"; empty with --fit none or
    // when the picture fits the card as it is.
    const std::string& Description() const { return description_; }

    const std::string& Path() const { return path_; }
    int X() const { return x_; }
    int Y() const { return y_; }

private:
    bool MakeFolder(std::string* why) {
        if (!folder_.empty()) return true;
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
            const std::filesystem::path candidate = base / ("orvpw-fit-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error)) folder_ = candidate.string();
        }
        if (folder_.empty()) *why = "cannot make a temporary folder to fit the picture";
        return !folder_.empty();
    }

    std::string folder_;
    std::string path_;
    std::string description_;
    int x_ = 0;
    int y_ = 0;
};

// One side's images into the canvases: the picture, and the overlay where the ribbon has one.
int SendSide(Context& context, const std::string& file, char letter, char direction, const RibbonChoice& ribbon,
             const std::string& overlay, const char* side, const std::string& fit, Result& result) {
    context.Progress(std::string("Sending the ") + side + " image " + file + "...");
    FittedPicture picture;
    std::string why;
    if (!picture.Make(context, file, fit, direction, &why)) {
        result.reason = why;
        return -1;
    }
    if (!picture.Description().empty()) result.Add(std::string(side) + "_fit", picture.Description());
    if (Image_Send(picture.X(), picture.Y(), picture.Path().c_str(), letter, direction, 0, 0) != 0) return -1;
    if (ribbon.overlay && SendOverlay(overlay) != 0) return -1;
    return 0;
}

// A failed print: the status to report. A job that failed without a printer error (status 9,
// "NACK") says so in words a user understands.
void ReportFailedPrint(Result& result) {
    KeepFailure(result);
    if (result.failureStatus == "3039") result.failureMessage = "the printer reported the print job failed";
}

// No answer (status 4) or a lost connection (transport statuses): what the printer did with
// the card is not known.
bool CardStateUnknown() {
    char st0 = 0, st1 = 0;
    Get_Status(&st0, &st1);
    return (st0 == '0' && st1 == '4') || st0 == '9';
}

int PrintJob(Context& context, const RibbonChoice& ribbon, const char* what, Result& result, const char* key) {
    context.Progress(std::string("Printing the ") + what + " (" + ribbon.panels + ")...");
    if (Image_PrintEx(ribbon.ribbonType, ribbon.blackMode) != 0) {
        ReportFailedPrint(result);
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

// The printer's firmware as a number (136 for 1.36): the last three digits of its version
// text, as the library reads them; -1 when it cannot be read.
int FirmwareNumber() {
    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    if (Get_PrinterInfo(version) != 0) return -1;
    const size_t length = strnlen(version, sizeof version);
    return std::atoi(version + (length > 3 ? length - 3 : 0));
}

// Whether the printer prints the back only on a card the host has turned: older printers,
// and newer ones up to firmware 1.30, where the library's back side does not count and a
// print goes on the side facing the head.
bool HostTurnsTheCard(int generation) {
    if (generation == 0) return true;
    const int firmware = FirmwareNumber();
    return firmware >= 0 && firmware <= 130;
}

int RunPrint(Context& context, const Arguments& args, Result& result) {
    const std::string front = args.texts[0];
    const std::string back = args.Get("--back");
    const RibbonChoice* ribbon = FindRibbon(args.Get("--ribbon", "ymcko"));
    char direction = '0';
    if (!ribbon || !DirectionOf(args.Get("--rotate", "0"), &direction)) return -1;  // checked already
    const std::string overlay = args.Get("--overlay", "full");
    const std::string fit = args.Get("--fit", "cover");
    std::string outFolder;
    std::set<std::string> earlier;
    if (context.simPrinter) {
        outFolder = std::filesystem::absolute(args.Get("--out", ".")).lexically_normal().string();
        if (outFolder.size() > 1 && outFolder.back() == '/') outFolder.pop_back();
        // Only the last folder of the path is made (its parent was checked to exist).
        std::error_code made;
        std::filesystem::create_directory(outFolder, made);
        for (const auto& entry : std::filesystem::directory_iterator(outFolder, made))
            earlier.insert(entry.path().filename().string());
        context.simPrinter->SetCardFolder(outFolder);
    }

    int generation = 1;
    GetKdclType(&generation);
    PrinterProgress progress(context);
    const char backLetter = ribbon->backInSameJob ? 'm' : ribbon->frontLetter;
    // Where the card is when a step fails, and how to get it out.
    const auto stuck = [&result](const char* done) {
        if (CardStateUnknown()) {
            result.reason = "the printer's answer was lost, so the card's state is unknown (it may be in the "
                            "printer, printed in part): do not hand it out; 'orvpw card eject' takes it out";
            return -1;
        }
        const std::string what = done;
        const bool named = what.size() > 3 && what.compare(what.size() - 3, 3, " it") == 0;
        result.reason = what + (named ? " stays" : "; the card stays") +
                        " in the printer: 'orvpw card eject' takes it out";
        return -1;
    };
    if (Image_Buffer_Clear(10) != 0) return -1;
    if (SendSide(context, front, ribbon->frontLetter, direction, *ribbon, overlay, "front", fit, result) != 0)
        return -1;
    if (!back.empty() && ribbon->backInSameJob) {
        context.Progress("Sending the back image " + back + "...");
        FittedPicture picture;
        std::string why;
        if (!picture.Make(context, back, fit, direction, &why)) {
            result.reason = why;
            return -1;
        }
        if (!picture.Description().empty()) result.Add("back_fit", picture.Description());
        if (Image_Send(picture.X(), picture.Y(), picture.Path().c_str(), backLetter, direction, 0, 0) != 0) return -1;
    }
    if (PrintJob(context, *ribbon, ribbon->backInSameJob && !back.empty() ? "card" : "front", result, "front") != 0)
        return stuck("printing the front failed; if a card was fed for it, it");
    if (!back.empty() && !ribbon->backInSameJob) {
        if (HostTurnsTheCard(generation)) {
            context.Progress("Turning the card...");
            if (Card_Flip() != 0) return stuck("the front is printed, turning the card failed");
        }
        if (Image_Buffer_Clear(30) != 0) return stuck("the front is printed");
        if (SendSide(context, back, backLetter, direction, *ribbon, overlay, "back", fit, result) != 0)
            return stuck("the front is printed, sending the back failed");
        if (PrintJob(context, *ribbon, "back", result, "back") != 0)
            return stuck("the front is printed, printing the back failed");
    }
    if (!back.empty() && ribbon->backInSameJob) result.Add("back", "printed");
    context.Progress("Ejecting the card...");
    if (Card_Eject(0) != 0) return stuck("the card is printed, ejecting it failed");
    // The next print starts on the front again.
    Image_Buffer_Clear(10);
    result.Add("ribbon", ribbon->name);

    if (context.simPrinter) {
        const orvpw::sim::EmbeddedPrinter::CardFiles cards = context.simPrinter->WrittenCards();
        if (!cards.error.empty()) {
            result.reason = "the card is printed and ejected, but its pictures were not written: " + cards.error;
            return -1;
        }
        std::string replaced;
        for (const std::string& file : cards.written) {
            const std::string name = std::filesystem::path(file).filename().string();
            if (earlier.count(name)) replaced += (replaced.empty() ? "" : ", ") + name;
            // "card-1-front.png" -> key "front_png", "card-1-front-overlay.png" -> "front_overlay_png".
            std::string key = name.substr(name.find('-', 5) + 1);
            key = key.substr(0, key.size() - 4);
            for (char& c : key)
                if (c == '-') c = '_';
            result.Add(key + "_png", file);
        }
        if (!replaced.empty()) {
            // The simulated printer numbers the cards of its own run from 1.
            result.Add("replaced", replaced);
            context.Progress("Replaced the earlier " + replaced + " (another --out keeps both)");
        }
        context.Progress("The printed card is in " + outFolder);
    }
    return 0;
}

}  // namespace

std::vector<Command> PrintCommands() {
    Command print;
    print.words = {"print"};
    print.arguments = {Argument("FRONT", Argument::Kind::text).Checked(ImageFile())};
    print.help = "print one card from image files (bmp, jpg, png, tif, gif)";
    print.run = RunPrint;
    print.details =
        "FRONT and BACK are picture files (bmp, gif, jpg, jpeg, png, tif, tiff). Every file and option is\n"
        "checked before the printer is opened. If a print stops half-way the card stays in the printer;\n"
        "'orvpw card eject' takes it out. With --sim the printed card is written as card-N-front.png,\n"
        "card-N-back.png (and -overlay pictures) into --out; N counts the cards of one run from 1.";
    print.options = {
        Option{"--back", "BACK", "image of the card's back"}.Checked(ImageFile()),
        Option{"--ribbon", "RIBBON", "ribbon: " + RibbonNames() + " (default ymcko)"}.Checked(OneOf(RibbonList())),
        Option{"--overlay", "AREA", "overlay: full|no-stripe|no-chip|none|IMAGE (default full)"}.Checked(
            OverlayProblem),
        Option{"--rotate", "DEGREES", "turn the images: 0|90|180|270 (default 0)"}.Checked(
            OneOf({"0", "90", "180", "270"})),
        Option{"--fit", "FIT", "fit the images to the card: cover (fill it, cut the overflow in the middle), "
                               "contain (all of it, centred) or none (as it is, from the top-left corner); "
                               "default cover"}.Checked(OneOf({"cover", "contain", "none"})),
        Option{"--out", "DIR", "with --sim: folder of the card pictures (default .; only its last part is "
                               "created)"}.Checked(NewFolder()),
    };
    return {print};
}

}  // namespace orvpw::cli
