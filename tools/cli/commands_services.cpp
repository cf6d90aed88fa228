// Printer services of the orvpw tool: firmware downloads (printer and RF module) with
// progress, raw commands and production data.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orvpw.h"
#include "tools/cli/cli.h"
#include "tools/cli/terminal.h"

namespace orvpw::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Step number of the restart that follows verify (255). StepName and OverallPercent tell it apart
// from the flash steps 253 to 255.
constexpr int kResetStep = 256;
// Percentage that marks a step as done, both in DownloadStatus readings and in what Show draws.
constexpr int kComplete = 100;
// Both download loops sleep this long between DownloadStatus readings, which gives about five
// readings a second.
constexpr auto kPollInterval = std::chrono::milliseconds(200);
// The library ends a step the printer does not complete; this only guards the loop.
constexpr auto kLongestDownload = std::chrono::seconds(3 * ORVPW_FIRMWARE_STEP_LIMIT_S + 120);
// Bound on waiting for Get_PrinterInfo to answer after the reset completes. That loop polls once a
// second, so this allows about 60 tries.
constexpr auto kLongestRestart = std::chrono::seconds(60);
constexpr int kRawTimeoutSeconds = 5;
// Upper end of --timeout, enforced by IntegerIn in ServiceCommands, so the int cast in RunRaw
// cannot overflow.
constexpr long long kLongestRawTimeout = 3600;
// Matches the message in RawProblem: ESC, a code byte and CR.
constexpr size_t kShortestRaw = 3;
constexpr int kNoAnswer = 0x3034;  // form "04": status 4, no or late answer

// Gives names for the progress output and for the "step" result. Any other number comes out as
// "step N", so an unexpected step still shows.
std::string StepName(int step) {
    switch (step) {
    case 0: return "send";
    case 253: return "erase";
    case 254: return "load";
    case 255: return "verify";
    case kResetStep: return "reset";
    default: return "step " + std::to_string(step);
    }
}

// The whole download as one percentage: the transfer a tenth, erase, load and verify
// three tenths each.
int OverallPercent(int step, int percent) {
    // Example: erase (253) at 50% gives 10 + 0 + 15 = 25, load (254) at 50% gives 55, and verify
    // (255) at 100% gives 100.
    if (step >= 253 && step <= 255) return 10 + (step - 253) * 30 + percent * 30 / 100;
    // Reset holds at 99 until it reports 100, so the bar does not claim the download is done
    // before the printer has restarted.
    if (step == kResetStep) return percent == kComplete ? 100 : 99;
    // The send counts as 10 only once it is complete. A partial send, or any step not named above,
    // shows 0.
    return step == 0 && percent == kComplete ? 10 : 0;
}

// Hours are not split out: 125 s gives "2:05" and 3725 s gives "62:05".
std::string FormatElapsed(Clock::duration elapsed) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

// Shows the progress of a download: a redrawn bar on a terminal, plain lines elsewhere,
// JSON lines on stderr with --json, nothing with --quiet.
class ProgressView {
public:
    // `label`: one step only (the RF module's transfer), whose percentage is the whole.
    ProgressView(const Context& context, long long bytes, const char* label = nullptr, const char* what = "firmware")
        : bytes_(bytes), start_(Clock::now()), label_(label), what_(what),
          mode_(context.quiet ? Mode::silent
                : context.json ? Mode::json
                : StderrIsTerminal() ? Mode::bar
                                     : Mode::lines) {}

    // Computes the overall figure from the step and percent pair, then prints according to the
    // mode. The pair is stored after every call, in every mode, so the json and lines filters
    // compare against the previous call.
    void Show(int step, int percent) {
        const int overall = label_ ? percent : OverallPercent(step, percent);
        const std::string name = label_ ? label_ : StepName(step);
        const std::string elapsed = FormatElapsed(Clock::now() - start_);
        switch (mode_) {
        case Mode::silent:
            break;
        case Mode::json:
            // Json output skips only an exact repeat of both step and percent.
            if (step == lastStep_ && percent == lastPercent_) break;
            std::fprintf(stderr,
                         "{\"event\": \"progress\", \"step\": \"%s\", \"percent\": %d, \"overall\": %d, "
                         "\"bytes\": %lld, \"elapsed_ms\": %lld}\n",
                         name.c_str(), percent, overall, bytes_,
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    Clock::now() - start_).count()));
            break;
        case Mode::lines:
            // A line per step and per tenth of a step, so a log stays short.
            if (step == lastStep_ && percent / 10 == lastPercent_ / 10) break;
            // Example: load at 34% and then 37% share tenth 3, so only the first is printed. 40%
            // prints again, and so does a change of step.
            std::fprintf(stderr, "%s: %s %d%% (%d%% overall, %lld bytes, %s)\n", what_, name.c_str(), percent,
                         overall, bytes_, elapsed.c_str());
            break;
        case Mode::bar: {
            const int columns = TerminalColumns();
            char tail[96];
            std::snprintf(tail, sizeof tail, " %3d%%  %-6s %3d%%  %lld bytes  %s", overall, name.c_str(), percent,
                          bytes_, elapsed.c_str());
            // Example: 80 columns and a 45-character tail give 80 - 45 - 3 = 32 bar cells. The
            // clamps keep the bar between 10 and 40 cells even on very narrow or wide terminals.
            const int width = std::max(10, std::min(40, columns - static_cast<int>(std::string(tail).size()) - 3));
            // Example: overall 55 with width 32 gives 55 * 32 / 100 = 17 '#' and 15 '.'.
            const int filled = overall * width / 100;
            // The leading \r returns to the start of the line, so each call overwrites the
            // previous bar. ESC[K erases what is left of a longer earlier line.
            std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                               std::string(static_cast<size_t>(width - filled), '.') + "]" + tail + "\x1b[K";
            std::fputs(line.c_str(), stderr);
            // The flush is needed because the line has no newline and would otherwise stay
            // buffered.
            std::fflush(stderr);
            // Lets Finish end the line only when a bar is actually on screen. The other modes
            // never set it.
            drawn_ = true;
            break;
        }
        }
        lastStep_ = step;
        lastPercent_ = percent;
    }

    // Ends the bar's line.
    void Finish() {
        if (drawn_) std::fputs("\n", stderr);
        drawn_ = false;
    }

    void Note(const std::string& line) {
        // Ending the bar first keeps a note off the bar's line. In json and silent modes notes are
        // not printed.
        Finish();
        if (mode_ == Mode::bar || mode_ == Mode::lines) std::fprintf(stderr, "%s\n", line.c_str());
    }

    Clock::duration Elapsed() const { return Clock::now() - start_; }

private:
    enum class Mode { silent, json, lines, bar };
    // Printed as given in each line or event. It plays no part in the percentages.
    long long bytes_;
    Clock::time_point start_;
    const char* label_;
    const char* what_;
    Mode mode_;
    // Starts at -1 so the first Show prints in the json and lines modes.
    int lastStep_ = -1;
    int lastPercent_ = -1;
    bool drawn_ = false;
};

// Returns -1 on any filesystem error. Callers clamp it to 0 for the view but still report -1 in
// the result.
long long FileBytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

// Starts the download, polls DownloadStatus until the reset completes, an error appears or the
// deadline passes, then waits for the printer to answer again. Any failure returns -1, with step
// and percent in the result showing where it stopped.
int RunFirmware(Context& context, const Arguments& args, Result& result) {
    const std::string& file = args.texts[0];  // a readable file, checked on the command line
    const long long bytes = FileBytes(file);
    result.Add("file", file);
    result.Add("bytes", bytes);
    ProgressView view(context, bytes < 0 ? 0 : bytes);
    view.Note("Sending " + file + "...");
    // Drawing 0% first puts a bar on screen while DownloadFirmware sends the file.
    view.Show(0, 0);
    if (DownloadFirmware(file.c_str()) != 0) {
        view.Finish();
        return -1;
    }
    view.Show(0, kComplete);
    int step = 0;
    int percent = 0;
    const auto deadline = Clock::now() + kLongestDownload;
    int outcome = 0;
    // If the deadline passes, step and percent keep their last readings, and the check after the
    // loop returns -1.
    while (Clock::now() < deadline) {
        outcome = DownloadStatus(&step, &percent);
        // Step 0 until the worker begins its first step: the transfer is done by then.
        view.Show(step, step == 0 ? kComplete : percent);
        if (outcome != 0 || (step == kResetStep && percent == kComplete)) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    view.Finish();
    result.Add("step", StepName(step));
    result.Add("percent", percent);
    // Also catches the deadline exit, where outcome is 0 but the reset was never seen completing.
    if (outcome != 0 || step != kResetStep || percent != kComplete) return -1;

    // The printer restarts into the new firmware: wait until it answers again.
    view.Note("Waiting for the printer to restart...");
    const auto back = Clock::now() + kLongestRestart;
    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    // A nonzero return counts as the printer not answering yet. Once the call returns 0, version
    // holds the text reported as "firmware".
    while (Get_PrinterInfo(version) != 0) {
        if (Clock::now() >= back) return -1;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    result.Add("firmware", version);
    result.Add("elapsed", FormatElapsed(view.Elapsed()));
    return 0;
}

// The RF module's firmware. The older module takes it during the call; the newer one in
// the library's worker, followed here through DownloadStatus (bytes sent, percent).
int RunRfFirmware(Context& context, const Arguments& args, Result& result) {
    const std::string& file = args.texts[0];
    const long long bytes = FileBytes(file);
    result.Add("file", file);
    result.Add("bytes", bytes);
    // The "send" label makes Show treat the percentage as the whole, with no step weighting.
    ProgressView view(context, bytes < 0 ? 0 : bytes, "send", "rf-firmware");
    view.Note("Sending " + file + " to the RF module...");
    view.Show(0, 0);
    if (RF_Download(file.c_str()) != 0) {
        view.Finish();
        return -1;
    }
    int sent = 0;
    int percent = 0;
    int outcome = 0;
    const auto deadline = Clock::now() + kLongestDownload;
    while (Clock::now() < deadline) {
        // Here the first value read is the number of bytes sent, not a step number. It is reported
        // as "sent".
        outcome = DownloadStatus(&sent, &percent);
        view.Show(0, percent);
        if (outcome != 0 || percent == kComplete) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    view.Finish();
    result.Add("sent", sent);
    result.Add("percent", percent);
    // This covers both a library error and a deadline exit short of 100%.
    if (outcome != 0 || percent != kComplete) return -1;
    result.Add("elapsed", FormatElapsed(view.Elapsed()));
    return 0;
}

// Each word is followed by a space, the last one included: the words "1B" and "21" give "1B 21 ".
// RawProblem cuts that final space off before quoting the text.
std::string RawWords(const Arguments& args) {
    std::string words;
    for (const std::string& word : args.texts) words += word + " ";
    return words;
}

// Serves as the raw command's check in ServiceCommands. An empty string means the command is
// accepted, so RunRaw only ever sees text that parses into at least three bytes.
std::string RawProblem(const Arguments& args) {
    std::vector<unsigned char> command;
    if (!ParseHexText(RawWords(args), &command))
        return "HEX must be the command as pairs of hex digits, e.g. 1B 21 47 56 54 00 00 00 00 0D, not '" +
               RawWords(args).substr(0, RawWords(args).size() - 1) + "'";
    if (command.size() < kShortestRaw)
        return "a printer command has at least " + std::to_string(kShortestRaw) +
               " bytes (ESC, its code, CR), not " + std::to_string(command.size());
    return {};
}

int RunRaw(Context&, const Arguments& args, Result& result) {
    std::vector<unsigned char> command;
    ParseHexText(RawWords(args), &command);  // checked on the command line
    const long long timeout = args.Number("--timeout", kRawTimeoutSeconds);
    DeviceDirectSend2(command.data(), static_cast<int>(command.size()), static_cast<int>(timeout), 0);
    // The answer is reported using the length the library returns, even when the call fails.
    std::vector<unsigned char> answer(ORVPW_ANSWER_SIZE);
    int length = 0;
    const int outcome = DeviceDirectGet2(answer.data(), &length);
    result.Add("answer", HexText(answer.data(), static_cast<size_t>(length), " "));
    result.Add("length", length);
    // On failure the status pair is read so that "no answer" can get its own explanation. Any
    // other failure keeps the library's outcome without an added reason.
    if (outcome != 0) {
        char st0 = 0, st1 = 0;
        Get_Status(&st0, &st1);
        // Both bytes are cast to unsigned first, so a negative char cannot spread sign bits into
        // the high byte.
        if (((static_cast<unsigned char>(st0) << 8) | static_cast<unsigned char>(st1)) == kNoAnswer)
            result.reason = "no answer within the time-out (" + std::to_string(timeout) +
                            " s a try; the library waits at least 3 s): is the command one the printer answers?";
    }
    // The library's own result becomes the command's result.
    return outcome;
}

// Fields are added as they are read. A failing GetMACAddress returns -1 after the three production
// texts are already in the result.
int RunProduction(Context&, const Arguments&, Result& result) {
    char manufacturer[ORVPW_PRODUCTION_TEXT_SIZE] = {};
    char description[ORVPW_PRODUCTION_TEXT_SIZE] = {};
    char serial[ORVPW_PRODUCTION_TEXT_SIZE] = {};
    if (GetProduction(manufacturer, description, serial) != 0) return -1;
    result.Add("manufacturer", manufacturer);
    result.Add("description", description);
    result.Add("serial_number", serial);
    unsigned char mac[ORVPW_MAC_ADDRESS_SIZE] = {};
    if (GetMACAddress(mac) != 0) return -1;
    char text[24];
    // Six bytes make 17 characters, which fit in text[24] with the terminator.
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    result.Add("mac_address", text);
    return 0;
}

}  // namespace

// Lists the service commands. Only raw has a whole-command check (RawProblem) and an option; the
// firmware commands check only that FILE is readable.
std::vector<Command> ServiceCommands() {
    return {
        {{"firmware"}, {Argument("FILE", Argument::Kind::text).Checked(ReadableFile())},
         "download firmware FILE to the printer (newer printers; it restarts afterwards)", true, RunFirmware, {}},
        {{"rf-firmware"}, {Argument("FILE", Argument::Kind::text).Checked(ReadableFile())},
         "download firmware FILE to the printer's RF module", true, RunRfFirmware, {}},
        {{"raw"}, {{"HEX", Argument::Kind::rest}},
         "send a raw printer command given in hex and print the answer in hex", true, RunRaw,
         {Option{"--timeout", "SECONDS", "answer time-out of each try, 0-3600 (default 5)"}.Checked(
             IntegerIn(0, kLongestRawTimeout))},
         RawProblem, false,
         "--timeout is the time-out the library takes for the answer. It waits at least 3 s, longer where\n"
         "the command needs it (a reset 30 s). On a network printer a second try and a status request\n"
         "follow an unanswered command, so it ends after about three times the time-out (1: 12 s, 8: 32 s)."},
        {{"production"}, {}, "manufacturer, description, serial number and MAC address", true, RunProduction, {}},
    };
}

}  // namespace orvpw::cli
