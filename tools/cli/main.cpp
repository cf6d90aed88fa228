// orvpw: a command-line front end to the card printer library, over its public exports.
//
//   orvpw [options] COMMAND [ARGS] [COMMAND [ARGS] ...]
//
// Commands run in order on one open printer and stop at the first failure. Every argument,
// option value and file is checked before the printer is opened. Exit status: 0 success,
// 1 a command failed (status, message and reason on stderr), 2 a bad command line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orvpw.h"
#include "sim/orvpw_sim.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"

#ifndef ORVPW_TOOL_VERSION
// A build can set the text printed by --version with -DORVPW_TOOL_VERSION.
#define ORVPW_TOOL_VERSION "unknown"
#endif

namespace orvpw::cli {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kDefaultSimAddress = "127.0.0.2";
// The usage text writes 9200 literally, so the two must agree.
constexpr uint16_t kSimPort = 9200;
constexpr uint32_t kSimPanelMilliseconds = 300;  // one panel print of the embedded simulated printer
constexpr int kEnglish = 0x0409;
constexpr int kKorean = 0x0412;
// The status form of success: st0 0x30 and st1 0x30 combine as st0 * 256 + st1 = 0x3030.
constexpr int kSuccessForm = 0x3030;

// Holds the tool-wide options as Run reads them. deviceGiven tells an explicit --device apart from
// the simulated printer's address, which Run copies into device when --sim comes without --device.
struct Options {
    bool help = false;
    bool version = false;
    bool json = false;
    bool quiet = false;
    bool sim = false;
    std::string simAddress = kDefaultSimAddress;
    std::string device;
    bool deviceGiven = false;
    std::string language;
    std::string logFile;
};

// One command from the line: its table entry and the arguments ReadInvocation checked for it.
struct Invocation {
    const Command* command;
    Arguments arguments;
};

bool g_korean = false;  // the tool's own texts in Korean (--lang ko)

// Lists every command in table order, with its options indented under it, then the tool-wide
// options. The %-22s and %-18s widths keep the help texts in one column.
void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "Usage: orvpw [options] COMMAND [ARGS] [COMMAND [ARGS] ...]\n"
                 "\n"
                 "Drives a card printer. Commands run in order on one open printer; every argument\n"
                 "is checked before the printer is opened. 'orvpw COMMAND --help' shows one command.\n"
                 "\n"
                 "Commands:\n");
    for (const Command& command : Commands()) {
        std::fprintf(out, "  %-22s %s\n", Synopsis(command).c_str(), command.help.c_str());
        for (const Option& option : command.options) {
            const std::string text = option.name + (option.value.empty() ? "" : " " + option.value);
            std::fprintf(out, "      %-18s %s\n", text.c_str(), option.help.c_str());
        }
    }
    std::fprintf(out,
                 "\n"
                 "Options:\n"
                 "  --sim[=ADDRESS]        start a simulated printer on ADDRESS:9200 (loopback,\n"
                 "                         default %s) and use it\n"
                 "  --device NAME          printer to open: IP address, COMn, serial number, usb:SERIAL\n"
                 "                         (a USB printer-class printer) or ftdi:SERIAL (a printer\n"
                 "                         behind an FTDI USB chip); for scan also usbscan:N (the\n"
                 "                         card scanner on a printer's USB scanner interface N)\n"
                 "                         (default: the first printer found)\n"
                 "  --json                 print results as JSON (failures carry an \"error\" object)\n"
                 "  --lang LANGUAGE        language of messages: en, ko, or a language id such as\n"
                 "                         0x0412 or 1042 (default: the locale)\n"
                 "  --log FILE             write the library's log to FILE (its folder must exist)\n"
                 "  -q, --quiet            no progress lines\n"
                 "  -h, --help             show this help; after a command, that command's help\n"
                 "  --version              show the tool's version\n"
                 "\n"
                 "Exit status: 0 success, 1 a command failed, 2 a bad command line.\n"
                 "Example: orvpw --sim info status card insert card flip card eject\n",
                 kDefaultSimAddress);
}

// Shows one command's usage, help and details, the --sim requirement, then its options.
void PrintCommandHelp(const Command& command) {
    std::printf("Usage: orvpw [options] %s%s\n\n%s\n", Synopsis(command).c_str(),
                command.options.empty() ? "" : " [OPTIONS]", command.help.c_str());
    if (!command.details.empty()) std::printf("\n%s\n", command.details.c_str());
    if (command.needsSim) std::printf("\nOnly the embedded simulated printer can do this: give --sim.\n");
    if (!command.options.empty()) std::printf("\nOptions:\n");
    for (const Option& option : command.options) {
        const std::string text = option.name + (option.value.empty() ? "" : " " + option.value);
        std::printf("  %-20s %s\n", text.c_str(), option.help.c_str());
    }
    std::printf("\n'orvpw --help' lists every command and the tool's own options.\n");
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Joins the words with single spaces; {"card", "insert"} gives "card insert".
std::string CommandName(const Command& command) {
    std::string name;
    for (const std::string& word : command.words) name += (name.empty() ? "" : " ") + word;
    return name;
}

// A bad command line: one line naming the problem, one pointing to the help; with --json
// also an error record on stdout.
int UsageError(const Options& options, const std::string& problem, const Command* command = nullptr) {
    const std::string name = command ? CommandName(*command) : std::string();
    std::fprintf(stderr, "orvpw: %s%s\n", name.empty() ? "" : (name + ": ").c_str(), problem.c_str());
    const std::string help = name.empty() ? "orvpw --help" : "orvpw " + name + " --help";
    // The hint names the command's own help when a command is known, else the general help.
    std::fprintf(stderr, "%s\n", Say("Try '{1}' for more.", {help}).c_str());
    // With --json the record has the same shape as a failed command's, with a null status so it
    // cannot be read as a printer status.
    if (options.json)
        std::printf("{\"command\": %s, \"ok\": false, \"error\": {\"status\": null, \"message\": "
                    "\"bad command line\", \"reason\": %s}}\n",
                    name.empty() ? "null" : JsonString(name).c_str(), JsonString(problem).c_str());
    return kExitUsage;
}

// Matches the longest command whose words start at args[index].
const Command* FindCommand(const std::vector<std::string>& args, size_t index) {
    const Command* best = nullptr;
    for (const Command& command : Commands()) {
        // Skips commands that have more words than remain.
        if (index + command.words.size() > args.size()) continue;
        bool match = true;
        for (size_t k = 0; k < command.words.size() && match; ++k)
            match = args[index + k] == command.words[k];
        // Only a strictly longer match replaces the best, so the command with the most matching
        // words wins, and a tie keeps the first in table order.
        if (match && (!best || command.words.size() > best->words.size())) best = &command;
    }
    return best;
}

// The words that may follow `args[index..]` when they start some commands but end none
// ("card" -> insert, eject, flip, reject); empty when no command starts so.
std::vector<std::string> NextWords(const std::vector<std::string>& args, size_t index, size_t* matched) {
    std::vector<std::string> next;
    *matched = 0;
    for (const Command& command : Commands()) {
        // k counts matching words but stops one short of each command's length, so a full match
        // never counts and command.words[k] below always exists.
        size_t k = 0;
        while (k + 1 < command.words.size() && index + k < args.size() && args[index + k] == command.words[k]) ++k;
        // Only the longest partial match survives: a longer k clears what shorter ones collected,
        // and a shorter one is ignored. Commands of one word never add anything.
        if (k == 0 || k < *matched) continue;
        if (k > *matched) next.clear();
        *matched = k;
        bool known = false;
        // A word shared by several commands is listed once.
        for (const std::string& word : next) known = known || word == command.words[k];
        if (!known) next.push_back(command.words[k]);
    }
    return next;
}

// The commands whose words start with `words` (for 'orvpw chip --help').
std::vector<const Command*> CommandsStartingWith(const std::vector<std::string>& words) {
    std::vector<const Command*> found;
    for (const Command& command : Commands()) {
        // Empty words match every command.
        bool match = words.size() <= command.words.size();
        for (size_t k = 0; k < words.size() && match; ++k) match = command.words[k] == words[k];
        if (match) found.push_back(&command);
    }
    return found;
}

// The option `name` of any command (null when no command has it).
const Option* FindCommandOption(const std::string& name) {
    for (const Command& command : Commands())
        for (const Option& option : command.options)
            if (option.name == name) return &option;
    return nullptr;
}

const Option* FindOption(const Command& command, const std::string& name) {
    for (const Option& option : command.options)
        if (option.name == name) return &option;
    return nullptr;
}

// The last status: its numeric form (st0 * 256 + st1) and message.
int LastStatus(std::string* message) {
    char st0 = 0, st1 = 0;
    Get_Status(&st0, &st1);
    char text[ORVPW_STATUS_MESSAGE_SIZE] = {};
    Get_StatusMessage(0, 0, text);
    *message = text;
    // The bytes are widened as unsigned so a char above 0x7F does not sign-extend; st0 0x30 and
    // st1 0x31 give 0x3031.
    return (static_cast<unsigned char>(st0) << 8) | static_cast<unsigned char>(st1);
}

std::string FormText(int form) {
    char code[8];
    // Gives four upper-case hex digits, so 0x3030 becomes "3030"; the mask keeps a negative form
    // to its low 16 bits.
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(form) & 0xFFFFu);
    return code;
}

// Writes command and ok, then the text entries, then the numbers, then the error record if there
// is one. Keys are not merged, so a key added twice appears twice.
std::string JsonObject(const std::string& name, const Result& result, bool ok, const std::string& error) {
    std::string line = "{\"command\": " + JsonString(name) + ", \"ok\": " + (ok ? "true" : "false");
    for (const auto& [key, value] : result.text) line += ", " + JsonString(key) + ": " + JsonString(value);
    for (const auto& [key, value] : result.numbers)
        line += ", " + JsonString(key) + ": " + std::to_string(value);
    if (!error.empty()) line += ", \"error\": " + error;
    return line + "}";
}

void PrintText(const std::string& name, const Result& result, bool several) {
    if (several) std::printf("[%s]\n", name.c_str());
    // In the order the command added them; a key added twice is shown once per addition.
    size_t nextText = 0, nextNumber = 0;
    // Text and number entries are consumed in step with order. A key equal to the next text entry
    // prints that text; otherwise the next number prints, using its display text from result.shown
    // when it has one.
    for (const std::string& key : result.order) {
        if (nextText < result.text.size() && result.text[nextText].first == key) {
            std::printf("%s: %s\n", key.c_str(), result.text[nextText++].second.c_str());
            continue;
        }
        if (nextNumber >= result.numbers.size()) continue;
        const long long value = result.numbers[nextNumber++].second;
        const auto shown = result.shown.find(key);
        if (shown != result.shown.end()) std::printf("%s: %s\n", key.c_str(), shown->second.c_str());
        else std::printf("%s: %lld\n", key.c_str(), value);
    }
}

// Reports a failure on stderr: the reason the tool knows and the library's status (none
// when the library reports success: the tool itself stopped). Returns the JSON error record.
std::string Fail(const std::string& what, const Result& result) {
    std::string message = result.failureMessage;
    int form = 0;
    // A status the command recorded as hex text, for example "3031", is used together with its
    // failureMessage. Otherwise both come from the library's last status.
    if (!result.failureStatus.empty()) form = static_cast<int>(std::strtol(result.failureStatus.c_str(), nullptr, 16));
    else form = LastStatus(&message);
    // The success form means the library saw no error and the tool stopped on its own. Then only
    // the reason is printed, and the JSON status and form are null and the message is empty.
    const bool status = form != kSuccessForm;
    const std::string failedText = Say("failed");
    const char* failed = failedText.c_str();
    if (!result.reason.empty() && status)
        std::fprintf(stderr, "orvpw: %s %s: %s (status %sh: %s)\n", what.c_str(), failed, result.reason.c_str(),
                     FormText(form).c_str(), message.c_str());
    else if (!result.reason.empty())
        std::fprintf(stderr, "orvpw: %s %s: %s\n", what.c_str(), failed, result.reason.c_str());
    else if (status)
        std::fprintf(stderr, "orvpw: %s %s: status %sh: %s\n", what.c_str(), failed, FormText(form).c_str(),
                     message.c_str());
    else
        std::fprintf(stderr, "orvpw: %s %s\n", what.c_str(), failed);
    return "{\"status\": " + (status ? std::to_string(form) : std::string("null")) +
           ", \"form\": " + (status ? JsonString(FormText(form)) : std::string("null")) +
           ", \"message\": " + JsonString(status ? message : std::string()) +
           ", \"reason\": " + JsonString(result.reason) + "}";
}

// en, ko or a language id (decimal or 0x hex, 1 to FFFFh); 0 when not one of them.
int LanguageId(const std::string& language) {
    if (language == "en") return kEnglish;
    if (language == "ko") return kKorean;
    long long id = 0;
    // "0x0412" and "1042" both give 1042, which is Korean; 0, negatives and anything above 0xFFFF
    // give 0.
    if (!ParseInteger(language, &id) || id < 1 || id > 0xFFFF) return 0;
    return static_cast<int>(id);
}

// The locale names Korean (as the library's default language does).
bool KoreanLocale() {
    // The first non-empty variable decides, in POSIX precedence, so LC_ALL=C with LANG=ko_KR is
    // not Korean.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return std::strncmp(value, "ko", 2) == 0;
    }
    return false;
}

// Where to look when no printer answers.
void OpenHint(const Options& options) {
    // With --sim no hint is printed.
    if (options.sim) return;
    if (g_korean)
        std::fprintf(stderr,
                     "orvpw: 프린터를 찾지 못했습니다. 'orvpw list'로 찾거나,\n"
                     "       --device 주소로 지정하거나, --sim으로 시뮬레이터를 사용하십시오.\n");
    else
        std::fprintf(stderr,
                     "orvpw: 'orvpw list' shows the printers found; give one with --device ADDRESS (an IP\n"
                     "       address, COMn or a serial number), or try the tool on the built-in simulated\n"
                     "       printer with --sim.\n");
}

// Reads one command and its arguments from words[index]; 0, or the exit status of a bad line.
int ReadInvocation(const Options& options, const std::vector<std::string>& words, size_t* position,
                   Invocation* invocation) {
    // Works on a copy of the position and writes it back only at the end, so on any error
    // *position is left unchanged.
    size_t index = *position;
    const Command* command = FindCommand(words, index);
    if (!command) {
        size_t matched = 0;
        const std::vector<std::string> next = NextWords(words, index, &matched);
        // No command starts with this word.
        if (next.empty()) return UsageError(options, Say("unknown command '{1}'", {words[index]}));
        std::string start;
        // Rebuilds the matched words, then joins the possible next words with commas and a final
        // "or".
        for (size_t k = 0; k < matched; ++k) start += (k ? " " : "") + words[index + k];
        std::string choices;
        for (size_t k = 0; k < next.size(); ++k)
            choices += (k == 0 ? "" : k + 1 == next.size() ? " or " : ", ") + next[k];
        // A word follows the partial match but fits no command, so the message names it.
        if (index + matched < words.size())
            return UsageError(options, Say("'{1}' takes {2}, not '{3}'", {start, choices, words[index + matched]}));
        return UsageError(options, Say("'{1}' takes {2}", {start, choices}));
    }
    index += command->words.size();
    *invocation = Invocation{command, {}};
    auto refuse = [&](const std::string& problem) { return UsageError(options, problem, command); };
    // A word's own test, then its check: the problem, or empty.
    auto problemOf = [](const std::string& name, const std::string& word,
                        const std::function<bool(const std::string&)>& valid, const std::string& what,
                        const Check& check) -> std::string {
        // The shape test runs first and its failure names the expected form; only a word that
        // passes reaches the check.
        if (valid && !valid(word)) return Say("{1} must be {2}, not {3}", {name, what, "'" + word + "'"});
        return check ? check(name, word) : std::string();
    };
    for (const Argument& argument : command->arguments) {
        // An option word where an argument is due counts as a missing argument, so options cannot
        // stand between arguments.
        if (index >= words.size() || FindOption(*command, words[index]))
            return refuse(Say("needs {1} ({2})", {argument.name, Synopsis(*command)}));
        // A rest argument takes every word up to this command's first option or the end of the
        // line.
        if (argument.kind == Argument::Kind::rest) {
            for (; index < words.size() && !FindOption(*command, words[index]); ++index) {
                const std::string problem =
                    problemOf(argument.name, words[index], argument.valid, argument.what, argument.check);
                if (!problem.empty()) return refuse(problem);
                invocation->arguments.texts.push_back(words[index]);
            }
            continue;
        }
        if (argument.kind == Argument::Kind::text) {
            const std::string problem =
                problemOf(argument.name, words[index], argument.valid, argument.what, argument.check);
            if (!problem.empty()) return refuse(problem);
            invocation->arguments.texts.push_back(words[index++]);
            continue;
        }
        // Number arguments get no shape test: ParseInteger decides, and the check then sees the
        // original text.
        long long number = 0;
        if (!ParseInteger(words[index], &number))
            return refuse(Say("{1} must be an integer, not '{2}'", {argument.name, words[index]}));
        if (argument.check) {
            const std::string problem = argument.check(argument.name, words[index]);
            if (!problem.empty()) return refuse(problem);
        }
        invocation->arguments.numbers.push_back(number);
        ++index;
    }
    // Options follow the arguments. The first word not starting with -- ends them and begins the
    // next command.
    while (index < words.size() && words[index].rfind("--", 0) == 0) {
        const Option* option = FindOption(*command, words[index]);
        if (!option) {
            std::string names;
            for (const Option& known : command->options) names += (names.empty() ? "" : ", ") + known.name;
            return refuse(names.empty() ? Say("has no option '{1}' (it takes none)", {words[index]})
                                        : Say("has no option '{1}' (it takes {2})", {words[index], names}));
        }
        ++index;
        std::string value;
        if (!option->value.empty()) value = words[index++];  // present: checked when read
        const std::string problem = problemOf(option->name, value, option->valid, option->what, option->check);
        if (!problem.empty()) return refuse(problem);
        // A repeated option keeps its last value.
        invocation->arguments.options[option->name] = value;
    }
    // The --sim requirement and the command's whole-line check come last, after every word has
    // passed.
    if (command->needsSim && !options.sim)
        return refuse("only the simulated printer can do this: give --sim");
    if (command->check) {
        const std::string problem = command->check(invocation->arguments);
        if (!problem.empty()) return refuse(problem);
    }
    *position = index;
    return 0;
}

int Run(int argc, char** argv) {
    Options options;
    std::vector<std::string> words;
    // The language first, so every message about the command line is in it.
    g_korean = KoreanLocale();
    // --lang is looked at before parsing, so messages about any word come out in that language. i
    // + 1 < argc skips a trailing --lang with no value, and a bad value is refused later.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--lang") == 0) g_korean = LanguageId(argv[i + 1]) == kKorean;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") options.help = true;
        else if (arg == "--version") options.version = true;
        else if (arg == "--json") options.json = true;
        else if (arg == "-q" || arg == "--quiet") options.quiet = true;
        else if (arg == "--sim") options.sim = true;
        else if (arg.rfind("--sim=", 0) == 0) {
            // The address after --sim= is not checked here; the port test below is its first use.
            options.sim = true;
            options.simAddress = arg.substr(6);
        } else if (arg == "--device") {
            if (!value(&options.device)) return UsageError(options, "--device needs a printer name");
            options.deviceGiven = true;
            // A negative UsbScannerNumber marks a usbscan:N whose N is out of range, so it is
            // refused before any command is read.
            if (UsbScannerNumber(options.device) < 0)
                return UsageError(options, "--device usbscan:N needs N from 1 to 10, not '" + options.device + "'");
        } else if (arg == "--lang") {
            if (!value(&options.language)) return UsageError(options, "--lang needs a language");
        } else if (arg == "--log") {
            if (!value(&options.logFile)) return UsageError(options, "--log needs a file name");
        } else if (const Option* option = FindCommandOption(arg)) {
            // A subcommand's option: kept in place (with its value) for that subcommand.
            words.push_back(arg);
            // An option that takes a value brings the next word along, even one starting with a
            // dash.
            if (!option->value.empty()) {
                if (i + 1 >= argc) return UsageError(options, Say("{1} needs {2}", {arg, option->value}));
                words.push_back(argv[++i]);
            }
        } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            return UsageError(options, Say("unknown option '{1}'", {arg}));
        } else {
            words.push_back(arg);
        }
    }
    // 'orvpw help [COMMAND]' is 'orvpw [COMMAND] --help'.
    if (!words.empty() && words[0] == "help") {
        // After the "help" word is removed, the remaining words pick the help shown below.
        words.erase(words.begin());
        options.help = true;
    }
    // Checked after the loop, so an invalid --lang is refused even though the look-ahead above
    // only tested it for Korean.
    if (!options.language.empty()) {
        const int id = LanguageId(options.language);
        if (id == 0)
            return UsageError(options, "--lang must be en, ko or a language id such as 0x0412 or 1042, not '" +
                                           options.language + "'");
        g_korean = id == kKorean;
    }
    // --version comes before --help, and both come before any command; neither opens a printer.
    if (options.version) {
        std::printf("orvpw %s\n", ORVPW_TOOL_VERSION);
        return 0;
    }
    if (options.help) {
        // 'orvpw COMMAND --help' (or the first words of several commands) shows just those.
        const Command* command = words.empty() ? nullptr : FindCommand(words, 0);
        if (command) {
            PrintCommandHelp(*command);
            return 0;
        }
        // For example, 'orvpw chip --help' lists every command whose words start with chip. Words
        // that match nothing fall back to the full usage.
        const std::vector<const Command*> family = CommandsStartingWith(words);
        if (words.empty() || family.empty()) {
            PrintUsage(stdout);
            return 0;
        }
        for (const Command* member : family)
            std::printf("  %-22s %s\n", Synopsis(*member).c_str(), member->help.c_str());
        std::printf("\n'orvpw COMMAND --help' shows one of them.\n");
        return 0;
    }
    if (words.empty()) return UsageError(options, "no command given (e.g. 'orvpw --sim status')");
    // NewFile() yields a check that gives the problem as text, empty when the file may be made;
    // the log file meets it before any printer is touched.
    if (!options.logFile.empty()) {
        const std::string problem = NewFile()("--log", options.logFile);
        if (!problem.empty()) return UsageError(options, problem);
    }
    // Testing the port here turns a busy address into a command-line error with exit 2, before any
    // command is parsed or the simulator is started.
    if (options.sim) {
        std::string why;
        if (!LoopbackPortFree(options.simAddress, kSimPort, &why))
            return UsageError(options, "--sim=" + options.simAddress + ": cannot listen on " + options.simAddress +
                                           ":" + std::to_string(kSimPort) + " (" + why +
                                           "); another simulated printer may be running there: give another "
                                           "loopback address, e.g. --sim=127.0.0.3");
    }

    // Every command is read and checked before anything is opened, and the first bad one ends the
    // run with exit 2.
    std::vector<Invocation> invocations;
    for (size_t index = 0; index < words.size();) {
        Invocation invocation{nullptr, {}};
        if (const int bad = ReadInvocation(options, words, &index, &invocation); bad != 0) return bad;
        invocations.push_back(std::move(invocation));
    }

    Context context;
    context.json = options.json;
    if (options.deviceGiven) context.device = options.device;
    context.quiet = options.quiet;
    // The log path and the language are set before the simulated printer starts and before any
    // open.
    if (!options.logFile.empty()) SetLogPathFile(options.logFile.c_str());
    if (!options.language.empty()) Set_LanguageID(LanguageId(options.language));

    std::unique_ptr<orvpw::sim::EmbeddedPrinter> simulated;
    if (options.sim) {
        orvpw::sim::EmbeddedPrinter::Options simOptions;
        simOptions.address = options.simAddress;
        simOptions.port = kSimPort;
        simulated = std::make_unique<orvpw::sim::EmbeddedPrinter>(simOptions);
        if (!simulated->Start()) {
            std::fprintf(stderr, "orvpw: cannot start the simulated printer: %s\n",
                         simulated->LastError().c_str());
            return kExitFailure;
        }
        // Panels take a moment to print, so the progress shows them as they are printed.
        simulated->SetPanelMilliseconds(kSimPanelMilliseconds);
        context.simulated = true;
        context.simAddress = options.simAddress;
        context.simPrinter = simulated.get();
        // Without --device the open goes to the simulated printer's address instead of taking the
        // first printer found.
        if (!options.deviceGiven) options.device = options.simAddress;
    }

    bool opened = false;
    int exitCode = 0;
    const bool several = invocations.size() > 1;
    size_t printed = 0;
    // Text mode prints each result as it comes. JSON prints one object, or, with several commands,
    // a list whose bracket goes out before the first object and a comma before each later one.
    auto emit = [&](const std::string& name, const Result& result, bool ok, const std::string& error) {
        if (!context.json) {
            PrintText(name, result, several);
        } else {
            if (several) std::fputs(printed == 0 ? "[\n" : ",\n", stdout);
            std::fputs(JsonObject(name, result, ok, error).c_str(), stdout);
            if (!several) std::fputs("\n", stdout);
        }
        ++printed;
    };
    for (const Invocation& invocation : invocations) {
        // The printer is opened once, by the first command that needs it; commands before it that
        // need no printer run without an open.
        if (invocation.command->needsPrinter && !opened) {
            context.Progress("Opening " + (options.device.empty() ? std::string("the first printer found")
                                                                  : options.device) + "...");
            // An open failure is reported like a failed command named open; with --json it gets a
            // record of its own.
            if (OpenNamedDevice(options.device) != 0) {
                Result result;
                result.reason = options.device.empty() ? "no printer found"
                                                       : "no printer answered at " + options.device;
                const std::string error = Fail("open", result);
                OpenHint(options);
                if (context.json) emit("open", result, false, error);
                exitCode = kExitFailure;
                break;
            }
            opened = true;
        }
        Result result;
        // run returns 0 on success. A failure still prints its result, then stops the loop.
        const bool ok = invocation.command->run(context, invocation.arguments, result) == 0;
        std::string error;
        if (!ok) {
            error = Fail(CommandName(*invocation.command), result);
            exitCode = kExitFailure;
        }
        emit(CommandName(*invocation.command), result, ok, error);
        if (!ok) break;
    }
    // Closes the JSON list only when it was opened, that is, when something was printed.
    if (context.json && several && printed > 0) std::fputs("\n]\n", stdout);
    // The printer is closed before the simulated printer stops.
    if (opened) CloseDevice(0);
    if (simulated) simulated->Stop();
    std::fflush(stdout);
    return exitCode;
}

}  // namespace

// Progress goes to stderr and is silent with --json or --quiet, so stdout carries only results.
void Context::Progress(const std::string& line) const {
    if (json || quiet) return;
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Returns g_korean as Run left it: from --lang when given, else from the locale.
bool Korean() { return g_korean; }

}  // namespace orvpw::cli

int main(int argc, char** argv) { return orvpw::cli::Run(argc, argv); }
