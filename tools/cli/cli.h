// The orvpw command-line tool: shared types of the command table and the output writer.
// The tool uses only the public exports of the library (orvpw.h) and the embedded simulated
// printer's public interface (sim/orvpw_sim.h).
#pragma once
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvpw::sim {
class EmbeddedPrinter;
}

namespace orvpw::cli {

// Key/value results of one command, printed as "key: value" lines or as one JSON object.
struct Result {
    std::vector<std::pair<std::string, std::string>> text;    // quoted in JSON
    std::vector<std::pair<std::string, long long>> numbers;   // bare in JSON
    std::map<std::string, std::string> shown;                 // text form of a number ("0 (OK)")
    std::vector<std::string> order;                           // keys as added, for the text form
    void Add(std::string key, std::string value) {
        order.push_back(key);
        text.emplace_back(std::move(key), std::move(value));
    }
    void Add(std::string key, long long value) {
        order.push_back(key);
        numbers.emplace_back(std::move(key), value);
    }
    // A number shown to a person as `display`, kept bare in JSON.
    void Add(std::string key, long long value, std::string display) {
        shown[key] = std::move(display);
        Add(std::move(key), value);
    }
    // Why a failed command failed, in words, with what to do: the library's status says
    // what the printer or the library refused, this says what the tool knows of the cause.
    std::string reason;
    // A failed command whose clean-up (e.g. ejecting the card) changed the last status keeps
    // its own status here (form "3337", message) for the failure report.
    std::string failureStatus;
    std::string failureMessage;
};

struct Context {
    bool json = false;
    bool quiet = false;            // no progress lines
    bool simulated = false;        // an embedded simulated printer was started
    std::string simAddress;        // its address
    orvpw::sim::EmbeddedPrinter* simPrinter = nullptr;  // that printer (null without --sim)
    std::string device;            // --device as given (empty when not given)
    // Prints a progress line on stderr (not in JSON mode or with --quiet).
    void Progress(const std::string& line) const;
};

// A check of one command-line word: empty when the word is good, else the problem in one
// line that names `name` ("--rotate must be one of 0, 90, 180, 270, not '45'"). Checks run
// before the printer is opened; a problem is a bad command line (exit 2).
using Check = std::function<std::string(const std::string& name, const std::string& word)>;

// Ready-made checks, for any command file.
Check IntegerIn(long long low, long long high, std::string hint = {});  // 32-bit, in [low, high]
Check OneOf(std::vector<std::string> words);
Check HexBytes(size_t least, size_t most, std::string what);            // "an APDU"
Check ReadableFile();   // a file (not a folder) that can be opened for reading and is not empty
Check ImageFile();      // a readable picture the library can load
Check NewFile();        // a file to write: its folder exists, the name is not a folder
Check NewFolder();      // a folder to write into: it exists or only its last part is missing

// Decimal, 0x hex or 0 octal, within 32 bits.
bool ParseInteger(const std::string& text, long long* value);
// Why a file cannot be read as a picture ("it is empty", "it is not a picture ..."); empty
// when it loads.
std::string ImageProblem(const std::string& path);

// A positional argument of a subcommand.
struct Argument {
    enum class Kind {
        integer,  // a 32-bit integer (decimal, 0x hex or 0 octal)
        text,     // one word as given
        rest,     // every remaining word (at least one); ends the command line
    };
    Argument(const char* argumentName, Kind argumentKind = Kind::integer,
             std::function<bool(const std::string&)> check = {}, std::string expected = {})
        : name(argumentName), kind(argumentKind), valid(std::move(check)), what(std::move(expected)) {}
    std::string name;
    Kind kind;
    // Optional check of each text or rest word: a word it refuses is a bad command line
    // ("NAME must be <what>").
    std::function<bool(const std::string&)> valid;
    std::string what;
    Check check;  // optional, after `valid`
    Argument Checked(Check wordCheck) const {
        Argument copy = *this;
        copy.check = std::move(wordCheck);
        return copy;
    }
};

// An option of one subcommand, given after it: "--track1 TEXT" or a flag "--keep".
struct Option {
    std::string name;   // "--track1"
    std::string value;  // name of its value in the help ("TEXT"); empty: a flag
    std::string help;
    std::function<bool(const std::string&)> valid = {};  // optional check of the value
    std::string what = {};                               // "must be <what>" when it fails
    Check check = {};                                    // optional, after `valid`
    Option Checked(Check valueCheck) const {
        Option copy = *this;
        copy.check = std::move(valueCheck);
        return copy;
    }
};

// What the command line gave one subcommand.
struct Arguments {
    std::vector<long long> numbers;             // integer arguments, in order
    std::vector<std::string> texts;             // text and rest arguments, in order
    std::map<std::string, std::string> options; // options given ("" for a flag)
    bool Has(const std::string& option) const { return options.count(option) != 0; }
    std::string Get(const std::string& option, const std::string& fallback = {}) const {
        auto found = options.find(option);
        return found == options.end() ? fallback : found->second;
    }
    // An integer option (checked on the command line), or `fallback` when not given.
    long long Number(const std::string& option, long long fallback) const {
        long long value = fallback;
        return Has(option) && ParseInteger(Get(option), &value) ? value : fallback;
    }
};

// One subcommand. `words` are the command words ("card", "insert"); `arguments` the
// positional arguments that follow, then any of `options`. `run` returns the export's
// result: 0 or -1.
struct Command {
    std::vector<std::string> words;
    std::vector<Argument> arguments;
    std::string help;
    bool needsPrinter = true;      // opens the printer first
    std::function<int(Context&, const Arguments& args, Result& result)> run;
    std::vector<Option> options;
    // Optional check of the whole command line of this command (options that go together,
    // texts that must not be empty): empty when good, else the problem. Runs before the
    // printer is opened.
    std::function<std::string(const Arguments&)> check = {};
    bool needsSim = false;  // only the embedded simulated printer can do it (--sim)
    std::string details = {};  // more lines for 'orvpw COMMAND --help'
};

const std::vector<Command>& Commands();

// Bytes as pairs of hex digits with `separator` between them ("00A4" or "00 A4").
std::string HexText(const unsigned char* bytes, size_t count, const char* separator = "");
// Pairs of hex digits, spaces, ':' and '-' between them ignored ("00A4", "00 A4", "00:A4");
// false for any other character, an odd number of digits or none.
bool ParseHexText(const std::string& text, std::vector<unsigned char>* bytes);
// The same check as an argument or option test.
bool IsHexText(const std::string& text);

// Keeps the library's last status (its two characters and message) in the result, as the
// failure to report after a command's clean-up.
void KeepFailure(Result& result);

// Command families in their own files, appended to the table by Commands().
std::vector<Command> DisplayMemoryCommands();  // commands_display_memory.cpp
std::vector<Command> StripeCommands();         // commands_stripe.cpp
std::vector<Command> TextBarcodeCommands();    // commands_text_barcode.cpp
std::vector<Command> ChipContactCommands();    // commands_chip_contact.cpp
std::vector<Command> ChipMemoryCommands();     // commands_chip_memory.cpp
std::vector<Command> ReaderListCommands();     // readers_posix.cpp
std::vector<Command> ServiceCommands();        // commands_services.cpp
std::vector<Command> ChipContactlessCommands();  // commands_chip_contactless.cpp
std::vector<Command> ChipReaderCommands();       // commands_chip_readers.cpp
std::vector<Command> PrintCommands();          // commands_print.cpp
std::vector<Command> ScanCommands();           // commands_scan.cpp

// FTDI-attached printers (ftdi_devices.cpp): opens "ftdi:SERIAL" as that FTDI printer and
// any other name as OpenDevice does; adds a row per FTDI printer to a listing.
int OpenNamedDevice(std::string device);
int ListFtdiPrinters(Result& result, int* found);
// The scanner on a printer's USB scanner interface as a --device word (commands_scan.cpp):
// "usbscan" or "usbscan:N" gives N (1 to 10, "usbscan" alone 1); another name 0; a usbscan
// word with another number -1.
int UsbScannerNumber(const std::string& device);

// The command words and arguments as shown in the help ("param set ITEM VALUE").
std::string Synopsis(const Command& command);
// The tool's own texts are Korean (--lang ko, or a Korean locale without --lang).
bool Korean();
// A message of the tool's own in the chosen language: `text` is the English message with
// numbered slots {1} to {9} for the arguments (messages.cpp holds the translations).
std::string Say(std::string_view text, std::initializer_list<std::string> arguments = {});

}  // namespace orvpw::cli
