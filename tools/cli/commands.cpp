// The subcommands of orvpw: one table row per command, each a few calls of public exports.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvpw.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"

namespace orvpw::cli {
namespace {

constexpr uint32_t kUsbPrinters = 0x1100000;   // FTDI and device-interface printers
constexpr uint32_t kNetworkPrinters = 0x8000000;
constexpr uint32_t kSerialNumberText = 3;
constexpr int kNoDevice = 0x3931;             // form "91": status 1002, nothing found
constexpr int kSuccessForm = 0x3030;
// Items 10 to 255 are what the param get and param set ITEM argument accepts, through kItemCheck
// in Commands.
constexpr long long kLowestItem = 10;         // items below are no configuration items
constexpr long long kHighestItem = 255;       // the item travels as one byte

// Packs the two status characters into one int, first character in the high byte; characters '9'
// and '1' give 0x3931, which equals kNoDevice.
int LastStatusForm() {
    char st0 = 0, st1 = 0;
    Get_Status(&st0, &st1);
    return (static_cast<unsigned char>(st0) << 8) | static_cast<unsigned char>(st1);
}

// Lists one bus: serial numbers (or addresses) of the printers ListDevices finds there.
std::string UsbDetails(const std::string& serial);

// `found` runs across every bus listed, so key numbers go on from the previous bus: two USB
// printers take printer0 and printer1, and the first network printer becomes printer2.
int ListBus(const char* bus, uint32_t flags, Result& result, int* found) {
    uint32_t count = 0;
    // The first call only counts; a failure whose status is "nothing found" means zero printers
    // here, not a failed listing.
    if (ListDevices(&count, nullptr, flags) != 0) return LastStatusForm() == kNoDevice ? 0 : -1;
    for (uint32_t index = 0; index < count; ++index) {
        // The index goes in through a copy, because the call takes it by pointer and `index` must
        // stay intact for the loop.
        uint32_t which = index;
        char name[ORVPW_DEVICE_TEXT_SIZE] = {};
        // A printer whose name cannot be read is skipped rather than failing the whole listing.
        if (ListDevices(&which, name, flags | kSerialNumberText) != 0) continue;
        std::string text = std::string(bus) + " " + name;
        if (std::string(bus) == "usb") text += UsbDetails(name);
        result.Add("printer" + std::to_string((*found)++), text);
    }
    return 0;
}

// Where a USB printer with this listed serial number sits: " (printer-class, bus 1 port 3,
// location 13h)", or "" when the device tree does not show it.
std::string UsbDetails(const std::string& serial) {
    // The port serial is upper-cased and the listed serial searched for inside it, so a listed
    // name that is part of a longer port serial still matches; the first matching port wins.
    for (const UsbPort& port : UsbPrinterPorts()) {
        std::string upper = port.serial;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (serial.empty() || upper.find(serial) == std::string::npos) continue;
        char location[32];
        // The location is printed in hex with an "h" suffix; location 19 becomes "13h".
        std::snprintf(location, sizeof location, "%Xh", port.location);
        return " (" + port.kind + ", " + port.where + ", location " + location + ")";
    }
    return {};
}

// USB printers this user may not open: one line each saying what to do.
void AddAccessProblems(Result& result, Context& context) {
    int denied = 0;
    bool permission = false;
    // Each USB port the user cannot open becomes one result row, keyed no_access0, no_access1 and
    // so on.
    for (const UsbPort& port : UsbPrinterPorts()) {
        if (port.accessible) continue;
        // rfind at position 0 is a prefix test; the udev hint is given once, and only when at
        // least one problem starts with "no permission".
        permission = permission || port.problem.rfind("no permission", 0) == 0;
        const std::string text = port.kind + " printer " + (port.serial.empty() ? "" : port.serial + " ") + "at " +
                                 port.where + ": " + port.problem;
        result.Add("no_access" + std::to_string(denied++), text);
    }
    if (permission)
        context.Progress("Some USB printers cannot be opened by this user: install the udev rules "
                         "(70-orvpw.rules, see README 'USB printers'), then unplug and plug them in again.");
}

int RunList(Context& context, const Arguments&, Result& result) {
    int found = 0;
    // With --sim only the embedded printer is reported and no real bus is searched.
    if (context.simulated) {
        result.Add("printer" + std::to_string(found++), "network " + context.simAddress + " (simulated)");
    } else {
        if (ListBus("usb", kUsbPrinters, result, &found) != 0) return -1;
        // Its return value is ignored, so a failed FTDI listing does not fail the command; it can
        // still add rows through `found`.
        ListFtdiPrinters(result, &found);
        AddAccessProblems(result, context);
        context.Progress("Searching the network...");
        if (ListBus("network", kNetworkPrinters, result, &found) != 0) return -1;
        // The "searched" row is added only when nothing was found, so a script can see what was
        // tried.
        if (found == 0) result.Add("searched", "USB (FTDI and printer-class devices), network (UDP broadcast)");
        if (found == 0)
            context.Progress(
                "No printer found: looked for USB printers (FTDI and USB printer-class devices) and asked the "
                "local networks for printer boards by UDP broadcast" +
                std::string(std::getenv("ORVPW_LOOPBACK_ONLY") ? " (ORVPW_LOOPBACK_ONLY: loopback only)" : "") +
                ". A printer elsewhere can be given with --device ADDRESS; --sim starts a simulated one.");
    }
    // The count is always added, including 0, so a script can read it without checking for the
    // key.
    result.Add("count", found);
    return 0;
}

// The serial numbers of the USB printers the library lists now.
std::vector<std::string> UsbSerials() {
    std::vector<std::string> serials;
    uint32_t count = 0;
    // A failed listing gives an empty list.
    if (ListDevices(&count, nullptr, kUsbPrinters) != 0) return serials;
    for (uint32_t index = 0; index < count; ++index) {
        uint32_t which = index;
        char name[ORVPW_DEVICE_TEXT_SIZE] = {};
        if (ListDevices(&which, name, kUsbPrinters | kSerialNumberText) == 0) serials.push_back(name);
    }
    return serials;
}

// Prints USB printers as they arrive and leave, until Ctrl-C (or --for SECONDS).
int RunWatch(Context& context, const Arguments& arguments, Result& result) {
    // Set up before the loop, so Ctrl-C ends the watch through Interrupted() and the change count
    // below is still reported.
    CatchInterrupt();
    // A value of 0, meaning --for was not given, puts no time limit on the watch.
    const long long seconds = arguments.Number("--for", 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> known = UsbSerials();
    for (const std::string& serial : known) std::printf("present usb %s%s\n", serial.c_str(), UsbDetails(serial).c_str());
    // Flushed right away so each line reaches a pipe or a log while the watch is still running.
    std::fflush(stdout);
    context.Progress("Watching USB printers; Ctrl-C ends.");
    int changes = 0;
    while (!Interrupted()) {
        // The limit is tested before each half-second sleep, so the watch ends at most about 500
        // ms after it.
        if (seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Arrivals are serials in `now` but not in `known`; removals the opposite. Each counts as
        // one change, and `known` then becomes the new list.
        const std::vector<std::string> now = UsbSerials();
        for (const std::string& serial : now)
            if (std::find(known.begin(), known.end(), serial) == known.end()) {
                std::printf("arrived usb %s%s\n", serial.c_str(), UsbDetails(serial).c_str());
                ++changes;
            }
        for (const std::string& serial : known)
            if (std::find(now.begin(), now.end(), serial) == now.end()) {
                std::printf("removed usb %s\n", serial.c_str());
                ++changes;
            }
        std::fflush(stdout);
        known = now;
    }
    result.Add("changes", changes);
    return 0;
}

int RunInfo(Context&, const Arguments&, Result& result) {
    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    int type = 0, model = 0, generation = 0;
    if (Get_PrinterInfoEx(version, &type, &model) != 0) return -1;
    // Its return is not checked: a generation left at 0 reports the older command set.
    GetKdclType(&generation);
    result.Add("firmware", version);
    result.Add("type", type);
    result.Add("model", model);
    result.Add("command_set", generation ? "newer" : "older");
    return 0;
}

int RunStatus(Context&, const Arguments&, Result& result) {
    char st0 = 0, st1 = 0;
    Get_StatusEx(&st0, &st1);
    // Packs the two characters into one number in the same way as LastStatusForm.
    const int form = (static_cast<unsigned char>(st0) << 8) | static_cast<unsigned char>(st1);
    char code[8];
    // Four hex digits of the packed form; 0x3931 prints as "3931".
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(form));
    char text[ORVPW_STATUS_MESSAGE_SIZE] = {};
    Get_StatusMessage(form, 0, text);
    // 0 for a printer without error; else the numeric form, as GetStatusCode gives it.
    if (form == kSuccessForm) result.Add("status", 0, "0 (OK)");
    else result.Add("status", form, std::string(code) + "h (" + text + ")");
    result.Add("status_chars", code);
    result.Add("message", text);
    // The same buffer is reused: detail 1 overwrites the level-0 message, which has already been
    // copied into the result.
    Get_StatusMessage(form, 1, text);
    result.Add("detail", text);
    // A printer that reports an error is a failed status check for scripts.
    if (form == kSuccessForm) return 0;
    // Holds the level-1 detail text, because the buffer was overwritten above.
    result.reason = std::string("the printer reports: ") + text;
    return -1;
}

// A card movement with progress lines around the wait.
Command CardCommand(const char* word, const char* help, const char* doing, int (*move)()) {
    Command command;
    command.words = {"card", word};
    command.help = help;
    // `doing` and `move` are captured by value; every caller passes a string literal and a
    // captureless lambda that converts to a function pointer.
    command.run = [doing, move](Context& context, const Arguments&, Result& result) {
        context.Progress(doing);
        const int outcome = move();
        result.Add("card", outcome == 0 ? "done" : "failed");
        // The export's result is passed on as the command's result, so a failed movement fails the
        // command.
        return outcome;
    };
    return command;
}

// Ribbon codes GetRibbonInfoEx reports, with the ribbon type they stand for.
struct RibbonCode {
    char code;
    int type;
    const char* name;
};
// Searched by RunRibbon and printed by RibbonCodeList; a code added here appears in both.
constexpr RibbonCode kRibbonCodes[] = {
    {'1', 0, "YMCKO (colour, black, overlay)"},    {'2', 2, "YMCKOK (colour and a back black)"},
    {'3', 128, "YMCKO half panel"},                {'4', 1, "KO (black and overlay)"},
    {'5', 4, "K (black resin)"},                   {'6', 6, "mono (type 6)"},
    {';', 11, "mono (type 11)"},                   {'<', 12, "mono (type 12)"},
    {'>', 14, "mono (type 14)"},                   {'?', 15, "mono (type 15)"},
};

int RunRibbon(Context&, const Arguments&, Result& result) {
    int code = 0, count = 0;
    if (GetRibbonInfoEx(0, &code, &count) != 0) return -1;
    const RibbonCode* known = nullptr;
    // The search does not stop at the first match, so with a repeated code the last entry would
    // win.
    for (const RibbonCode& entry : kRibbonCodes)
        if (entry.code == code) known = &entry;
    // A code of 0 or below shows as "unknown"; any other is shown as the single character the
    // printer sent.
    result.Add("ribbon_code", code > 0 ? std::string(1, static_cast<char>(code)) : std::string("unknown"));
    result.Add("ribbon", known ? known->name : code > 0 ? "a ribbon this tool does not know" : "unknown");
    // ribbon_type is added only for a listed code, so scripts must allow for it to be absent.
    if (known) result.Add("ribbon_type", known->type);
    result.Add("remaining", count);
    return 0;
}

// The ribbon codes for 'orvpw ribbon --help'.
std::string RibbonCodeList() {
    std::string text = "Ribbon codes the printer reports, with the ribbon type number they stand for:";
    for (const RibbonCode& entry : kRibbonCodes)
        text += std::string("\n  ") + entry.code + "  type " + std::to_string(entry.type) + "  " + entry.name;
    return text + "\nA code the printer reports that is not listed shows as 'a ribbon this tool does not know'.";
}

// Configuration items: what they hold and where each command-set generation can use them.
struct Item {
    int first, last;         // item numbers
    const char* meaning;
    const char* newer;       // newer command set
    const char* older;       // older command set
};
constexpr Item kItems[] = {
    {10, 10, "print-head resistance", "read, write", "read, write"},
    {11, 14, "value of colours 0-3", "read, write", "read, write"},
    {15, 18, "intensity of colours 0-3", "read, write", "read, write"},
    {19, 19, "intensity of colour 5", "read, write", "read, write"},
    {20, 20, "intensity of colour 4", "read, write", "read, write"},
    {23, 23, "card input direction", "read, write", "read, write"},
    {24, 24, "ribbon type", "read, write", "read, write"},
    {25, 25, "print start X", "read, write", "read, write"},
    {26, 26, "print end X", "read, write", "read, write"},
    {27, 27, "print start Y", "read, write", "read, write"},
    {28, 28, "print position fine adjust", "read, write", "read, write"},
    {30, 30, "mono print mode", "read, write", "read, write (firmware 1.11+)"},
    {31, 31, "card input option", "read, write", "read, write (firmware 1.16+)"},
    {32, 32, "print count", "read, write", "read, write (firmware 1.17+)"},
    {33, 33, "ribbon sync option", "read, write", "read, write (firmware 1.20+)"},
    {34, 34, "card ready position", "read, write", "read, write (firmware 1.20+)"},
    {35, 35, "card insert time (tenths: value x 10)", "read, write", "-"},
    {36, 36, "(newer printers only)", "read, write", "-"},
    {37, 37, "(older printers only)", "-", "read, write (firmware 1.31+)"},
    {38, 38, "ribbon maker", "read, write", "read, write (firmware 1.42+)"},
    {39, 39, "eject option", "read, write", "read, write (firmware 1.42+)"},
    {40, 40, "card eject time (tenths: value x 10)", "read, write", "read"},
    {42, 42, "card insert option", "read, write", "read"},
    {44, 44, "eject mode", "read, write", "read"},
    {47, 47, "mono tag option", "read, write", "read"},
    {52, 55, "magnetic track positions", "read, write (firmware 4.17+)", "-"},
};

// A single item prints as "10", a span as "11-14"; the same text makes the JSON keys in
// RunParamList.
std::string ItemRange(const Item& item) {
    return item.first == item.last ? std::to_string(item.first)
                                   : std::to_string(item.first) + "-" + std::to_string(item.last);
}

int RunParamList(Context& context, const Arguments&, Result& result) {
    // The text form prints the table itself and leaves the result empty, so only the JSON form
    // carries the items as keys such as "item11-14".
    if (!context.json) {
        std::printf("%-6s %-40s %-30s %s\n", "ITEM", "MEANING", "NEWER PRINTERS", "OLDER PRINTERS");
        for (const Item& item : kItems)
            std::printf("%-6s %-40s %-30s %s\n", ItemRange(item).c_str(), item.meaning, item.newer, item.older);
        std::printf("Values are integers (newer printers: 32 bits; older: as the printer takes them).\n"
                    "Items 0-9 are no configuration items. 'orvpw info' shows the command set.\n");
        return 0;
    }
    for (const Item& item : kItems)
        result.Add("item" + ItemRange(item),
                   std::string(item.meaning) + "; newer: " + item.newer + "; older: " + item.older);
    return 0;
}

int RunParamGet(Context&, const Arguments& args, Result& result) {
    int value = 0;
    // The ITEM argument check keeps numbers[0] within 10 to 255, so the narrowing to int keeps the
    // value.
    if (GetParametersEx(static_cast<int>(args.numbers[0]), &value) != 0) return -1;
    result.Add("item", args.numbers[0]);
    result.Add("value", value);
    return 0;
}

int RunParamSet(Context&, const Arguments& args, Result& result) {
    // VALUE is an integer argument, which the command-line parser limits to 32 bits, so it fits in
    // int.
    if (SetParametersEx(static_cast<int>(args.numbers[0]), static_cast<int>(args.numbers[1])) != 0) return -1;
    result.Add("item", args.numbers[0]);
    result.Add("value", args.numbers[1]);
    return 0;
}

}  // namespace

const std::vector<Command>& Commands() {
    // Static, so the check is built once and shared by the get and set rows.
    static const Check kItemCheck = IntegerIn(kLowestItem, kHighestItem, " ('orvpw param list' shows the items)");
    // Rows use the Command field order: words, arguments, help, needsPrinter, run, options, then
    // check, needsSim and details where given.
    static const std::vector<Command> base = {
        {{"list"}, {}, "list the printers found on USB and the network", false, RunList, {}},
        {{"watch"}, {}, "print USB printers as they are plugged in and out (Ctrl-C ends)", false, RunWatch,
         {{"--for", "SECONDS", "stop after this many seconds", [](const std::string& v) {
               // --for takes 1 to 86400 seconds; 0 is refused here, leaving the "no limit" case to
               // when the option is absent.
               long long n = 0;
               return ParseInteger(v, &n) && n > 0 && n <= 86400;
           }, "a number of seconds from 1 to 86400"}}},
        {{"info"}, {}, "firmware version, printer type and model, command set", true, RunInfo, {}},
        {{"status"}, {}, "the printer's status code and its message", true, RunStatus, {}},
        CardCommand("insert", "feed a card from the hopper", "Inserting a card...",
                    [] { return Card_Insert(); }),
        CardCommand("eject", "eject the card", "Ejecting the card...", [] { return Card_Eject(0); }),
        CardCommand("flip", "turn the card over", "Turning the card over...", [] { return Card_Flip(); }),
        CardCommand("reject", "send the card to the reject exit", "Rejecting the card...",
                    [] { return Card_Reject(0); }),
        {{"ribbon"}, {}, "ribbon code, its name and type, and remaining prints", true, RunRibbon, {}, {}, false,
         RibbonCodeList()},
        {{"param", "get"}, {Argument("ITEM").Checked(kItemCheck)}, "read configuration item ITEM (see param list)",
         true, RunParamGet, {}},
        {{"param", "set"}, {Argument("ITEM").Checked(kItemCheck), Argument("VALUE")},
         "write VALUE to configuration item ITEM (see param list)", true, RunParamSet, {}},
        {{"param", "list"}, {}, "the configuration items: numbers, meanings, which printers have them", false,
         RunParamList, {}},
    };
    // The command families of their own files, one line each.
    static const std::vector<Command> commands = [] {
        // Built on the first call and kept: the base rows come first, then the families in this
        // order, which is the order in which commands are found and listed.
        std::vector<Command> all = base;
        const auto append = [&all](std::vector<Command> more) { all.insert(all.end(), more.begin(), more.end()); };
        append(DisplayMemoryCommands());
        append(StripeCommands());
        append(TextBarcodeCommands());
        append(ChipContactCommands());
        append(ChipMemoryCommands());
        append(ReaderListCommands());
        append(ServiceCommands());
        append(ChipContactlessCommands());
        append(ChipReaderCommands());
        append(PrintCommands());
        append(ScanCommands());
        return all;
    }();
    return commands;
}

std::string Synopsis(const Command& command) {
    std::string words;
    // Words and then argument names are joined with spaces, a rest argument gaining "...";
    // {"param","set"} with ITEM and VALUE gives "param set ITEM VALUE".
    for (const std::string& word : command.words) words += (words.empty() ? "" : " ") + word;
    for (const Argument& argument : command.arguments)
        words += " " + argument.name + (argument.kind == Argument::Kind::rest ? "..." : "");
    return words;
}

std::string HexText(const unsigned char* bytes, size_t count, const char* separator) {
    std::string text;
    // Two hex digits and the terminating NUL; bytes {0x00, 0xA4} with " " give "00 A4".
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += separator;
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

bool ParseHexText(const std::string& text, std::vector<unsigned char>* bytes) {
    // The output is cleared first, so bytes already in it never leak into the result; on failure
    // it may hold the pairs decoded so far.
    bytes->clear();
    int high = -1;
    for (const unsigned char c : text) {
        // Separators are skipped even between the two digits of one pair, so "0 0A4" also gives 00
        // A4.
        if (c == ' ' || c == ':' || c == '-') continue;
        if (!std::isxdigit(c)) return false;
        // A digit is subtracted from '0'; a letter of either case is upper-cased and mapped so
        // that 'a' and 'A' both give 10.
        const int value = std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10;
        // `high` holds a pending first digit, or -1 when none is pending; the second digit
        // completes the byte, e.g. 'A' then '4' gives 0xA4.
        if (high < 0) {
            high = value;
        } else {
            bytes->push_back(static_cast<unsigned char>(high << 4 | value));
            high = -1;
        }
    }
    // An odd number of digits leaves a digit pending, and text holding only separators gives no
    // bytes; both are refused.
    return high < 0 && !bytes->empty();
}

bool IsHexText(const std::string& text) {
    std::vector<unsigned char> bytes;
    return ParseHexText(text, &bytes);
}

void KeepFailure(Result& result) {
    char st0 = 0, st1 = 0;
    Get_Status(&st0, &st1);
    char form[8];
    // The two status characters as four hex digits; the characters '3' and '7' give "3337".
    std::snprintf(form, sizeof form, "%02X%02X", static_cast<unsigned char>(st0), static_cast<unsigned char>(st1));
    char message[ORVPW_STATUS_MESSAGE_SIZE] = {};
    Get_StatusMessage(0, 0, message);
    // Stored in the result rather than reported at once, so a later clean-up that changes the
    // library's status does not hide this one.
    result.failureStatus = form;
    result.failureMessage = message;
}

}  // namespace orvpw::cli
