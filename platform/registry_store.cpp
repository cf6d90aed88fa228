// The text form of a registry store file and the mapping of key paths to files.
#include "platform/registry_store.h"

#include <cstdio>
#include <utility>

namespace orvpw::platform {

namespace {

constexpr std::string_view kDwordMark = "=dword:";
// A value line needs exactly eight hex digits after the mark, so "dword:1e" is not read.
constexpr size_t kDwordDigits = 8;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '\r' is stripped only at the end, which lets CRLF files read like LF ones.
std::string_view TrimLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// One line "\"Name\"=dword:XXXXXXXX"; false for any other form.
bool ParseValueLine(std::string_view line, std::string* name, uint32_t* value) {
    if (line.size() < 2 || line.front() != '"') return false;
    const size_t close = line.find('"', 1);
    // "\"\"=dword:..." has an empty name and is skipped; the mark must follow the closing quote
    // directly, with no blanks allowed.
    if (close == std::string_view::npos || close == 1) return false;
    std::string_view rest = line.substr(close + 1);
    if (rest.substr(0, kDwordMark.size()) != kDwordMark) return false;
    rest.remove_prefix(kDwordMark.size());
    if (rest.size() != kDwordDigits) return false;
    uint32_t parsed = 0;
    for (char c : rest) {
        const int digit = HexDigit(c);
        if (digit < 0) return false;
        // Example: "0000001e" reads as 30; digits may be either case.
        parsed = (parsed << 4) | static_cast<uint32_t>(digit);
    }
    name->assign(line.substr(1, close - 1));
    *value = parsed;
    return true;
}

bool UsablePart(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

}  // namespace

RegistryValues ParseRegistryText(std::string_view text) {
    RegistryValues values;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = TrimLine(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string name;
        uint32_t value = 0;
        // insert_or_assign makes the last line of a repeated name win.
        if (ParseValueLine(line, &name, &value)) values.insert_or_assign(std::move(name), value);
    }
    return values;
}

std::string FormatRegistryText(const std::string& key, const RegistryValues& values) {
    // The header starts with ';', which ParseValueLine rejects, so it never reads back as a value.
    std::string text = "; ORVPW registry key " + key + "\n";
    for (const auto& [name, value] : values) {
        // A quote or line break in a name could not be read back: such names are not kept.
        if (name.empty() || name.find_first_of("\"\r\n") != std::string::npos) continue;
        char digits[16];
        // Lowercase and zero-padded, so 30 is written "0000001e"; map order writes the names
        // sorted.
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));
        text += '"';
        text += name;
        text += '"';
        text += kDwordMark;
        text += digits;
        text += '\n';
    }
    return text;
}

std::string RegistryKeyFile(const std::string& key) {
    const std::string folder = RegistryStoreFolder();
    if (folder.empty()) return {};
    std::string relative;
    std::string_view rest = key;
    while (!rest.empty()) {
        // Example: "Software\\LUMORA" gives "Software/LUMORA.reg" under the folder; a leading or
        // doubled separator yields an empty part, which UsablePart refuses.
        const size_t separator = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, separator);
        if (!UsablePart(part)) return {};
        if (!relative.empty()) relative += '/';
        relative += part;
        if (separator == std::string_view::npos) break;
        rest = rest.substr(separator + 1);
        if (rest.empty()) return {};  // a trailing separator leaves an empty part
    }
    // An empty key never enters the loop and gets no file.
    if (relative.empty()) return {};
    return folder + "/" + relative + ".reg";
}

}  // namespace orvpw::platform
