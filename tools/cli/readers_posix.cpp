// "orvpw readers": the PC's smart-card readers (pcsc-lite) and which of them the library
// takes for the printer's: the reader named by [PCSC] ReaderName of the ORVPW.INI beside
// the library, else the first whose name holds one of the internal-reader fragments (its
// slot 00 is socket 0, slot 01 socket 1); "DE-ABCM" readers serve RF device 4.
#include <PCSC/winscard.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "orvpw.h"
#include "tools/cli/cli.h"

namespace orvpw::cli {
namespace {

// The library's fragments (cards/pcsc_manager.cpp), any letter case.
const char* const kInternalFragments[] = {"GemCore POS Pro", "BRAKMOOR Smart Card", "LUMORA Smart Card",
                                          "GemPosPro Smart Card", "Gemalto", "Gemplus"};

// Works on a copy, byte by byte. Going through unsigned char keeps bytes above 127 from reaching
// tolower as negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
// Case-insensitive substring test. An empty fragment never matches, so when no ReaderName is set
// the setting pass finds nothing.
bool Holds(const std::string& name, const std::string& fragment) {
    return !fragment.empty() && Lower(name).find(Lower(fragment)) != std::string::npos;
}
// Strips spaces, tabs, carriage returns and double quotes from both ends, so quoted INI values and
// CRLF lines read as plain text. A line made only of those characters gives an empty string.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\"");
    const size_t last = text.find_last_not_of(" \t\r\"");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// [PCSC] ReaderName of the settings file beside the loaded library.
std::string ReaderNameSetting() {
    // dladdr on one of the library's own exports gives the file the library was loaded from. A
    // path with no slash points to the current folder. A missing or unreadable file simply yields
    // an empty setting.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&IC_PowerOn), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/ORVPW.INI";
    std::ifstream in(path);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            // Any section header switches sections, and only "[pcsc]" (in any case) turns reading
            // on. The first readername key inside that section wins.
            inSection = Lower(trimmed) == "[pcsc]";
        } else if (inSection) {
            const size_t equals = trimmed.find('=');
            if (equals != std::string::npos && Lower(Trim(trimmed.substr(0, equals))) == "readername")
                return Trim(trimmed.substr(equals + 1));
        }
    }
    return {};
}

int RunReaders(Context&, const Arguments&, Result& result) {
    SCARDCONTEXT context = 0;
    LONG code = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    std::vector<std::string> names;
    if (code == SCARD_S_SUCCESS) {
        LPSTR list = nullptr;
        DWORD size = SCARD_AUTOALLOCATE;
        // With SCARD_AUTOALLOCATE, pcsc-lite allocates the list and writes its pointer into
        // `list`; it must be freed with SCardFreeMemory. The names are NUL-separated and end with
        // an empty string.
        code = SCardListReaders(context, nullptr, reinterpret_cast<LPSTR>(&list), &size);
        for (const char* name = list; code == SCARD_S_SUCCESS && name && *name; name += std::strlen(name) + 1)
            names.emplace_back(name);
        if (list != nullptr) SCardFreeMemory(context, list);
        SCardReleaseContext(context);
    }
    // Having no readers counts as success with an empty list; only other errors end the command
    // with -1 and a reason.
    if (code != SCARD_S_SUCCESS && code != static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
        result.reason = std::string("the smart-card service answers: ") + pcsc_stringify_error(code) +
                        " (is pcscd running?)";
        return -1;
    }
    const std::string setting = ReaderNameSetting();
    // The printer's reader: the setting first, then the fragments; its slot 00.
    std::string printers;
    // Pass 0 tries the setting and pass 1 the fragments, and the first hit stops both. Only a name
    // ending in "00" is taken (socket 0): "Gemalto X 01" is skipped and "Gemalto X 00" is chosen.
    for (int pass = 0; pass < 2 && printers.empty(); ++pass)
        for (const std::string& name : names) {
            const bool match = pass == 0 ? Holds(name, setting)
                                         : std::any_of(std::begin(kInternalFragments), std::end(kInternalFragments),
                                                       [&name](const char* f) { return Holds(name, f); });
            if (match && (name.size() < 2 || name.compare(name.size() - 2, 2, "00") == 0)) {
                printers = name;
                break;
            }
        }
    // Dropping the last two characters lets base + "01" name socket 1, e.g. "Gemalto X 00" becomes
    // "Gemalto X " and then "Gemalto X 01".
    const std::string base = printers.size() > 2 ? printers.substr(0, printers.size() - 2) : printers;
    result.Add("readers", static_cast<long long>(names.size()));
    if (!setting.empty()) result.Add("setting", setting);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string role = "other";
        if (!printers.empty() && names[i] == printers) role = "printer, socket 0";
        else if (!printers.empty() && names[i] == base + "01") role = "printer, socket 1";
        else if (Holds(names[i], "DE-ABCM")) role = "RF device 4";
        // The keys follow the service's list order: reader0, reader1, and so on.
        result.Add("reader" + std::to_string(i), names[i] + " (" + role + ")");
    }
    if (printers.empty()) result.Add("printer", "none: sockets 0 and 1 go through the printer");
    return 0;
}

}  // namespace

// needsPrinter is false, so the command runs without opening the printer.
std::vector<Command> ReaderListCommands() {
    Command readers;
    readers.words = {"readers"};
    readers.help = "the PC/SC readers the PC sees and which one is the printer's (sockets 0 and 1, RF device 4)";
    readers.needsPrinter = false;
    readers.run = RunReaders;
    return {readers};
}

}  // namespace orvpw::cli
