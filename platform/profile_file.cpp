/*
 * Reads and writes INI-style profile text, classifying one line at a time as blank, comment,
 * section header or key, with names compared ASCII case-insensitively. A read scans for the key
 * under a matching header and returns a view into the text, which the string and integer readers
 * unquote and convert. The writer replaces the key's line in the first matching section, or
 * inserts a key line or a whole new section, leaving every other line as it was. The file
 * functions wrap these with a whole-file read and, for writes, an in-process mutex and an atomic
 * whole-file write.
 */
#include "platform/profile_file.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace orvpw::platform {
namespace {

// One read-modify-write at a time inside the process, so two writers of the same file do
// not lose each other's keys.
std::mutex g_writeMutex;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// '\r' is trimmed too, so CRLF files parse the same as LF ones.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII-only folding: "Port" matches "PORT", while bytes outside A-Z must be equal.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// One physical line of the file: [begin, end) without its line break.
struct LineSpan {
    size_t begin;
    size_t end;
};

// A final line break adds no empty line: "a\nb\n" gives [0,1) and [2,3), and empty text gives no
// lines at all.
std::vector<LineSpan> SplitLines(std::string_view contents) {
    std::vector<LineSpan> lines;
    size_t pos = 0;
    while (pos < contents.size()) {
        size_t nl = contents.find('\n', pos);
        size_t end = nl == std::string_view::npos ? contents.size() : nl;
        lines.push_back({pos, end});
        pos = nl == std::string_view::npos ? contents.size() : nl + 1;
    }
    return lines;
}

enum class LineKind { Blank, Comment, Section, Key, Other };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // key value, trimmed
};

ParsedLine ParseLine(std::string_view raw) {
    ParsedLine parsed;
    std::string_view text = Trim(raw);
    if (text.empty()) {
        parsed.kind = LineKind::Blank;
    } else if (text.front() == ';') {
        parsed.kind = LineKind::Comment;
    } else if (text.front() == '[') {
        // The last ']' closes the header, so "[a]b]" names "a]b" and anything written after it is
        // ignored.
        size_t close = text.rfind(']');
        if (close == std::string_view::npos) return parsed;  // a broken header belongs to nothing
        parsed.kind = LineKind::Section;
        parsed.name = Trim(text.substr(1, close - 1));
    } else {
        parsed.kind = LineKind::Key;
        size_t eq = text.find('=');
        // A line with no '=' is still a key, with an empty value.
        if (eq == std::string_view::npos) {
            parsed.name = text;
        } else {
            parsed.name = Trim(text.substr(0, eq));
            parsed.value = Trim(text.substr(eq + 1));
        }
    }
    return parsed;
}

// Finds the value of the key in the first section of that name that holds it.
bool FindValue(std::string_view contents, std::string_view section, std::string_view key,
               std::string_view& value) {
    bool inSection = false;
    size_t pos = 0;
    while (pos < contents.size()) {
        const void* nl = std::memchr(contents.data() + pos, '\n', contents.size() - pos);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - contents.data()) : contents.size();
        const std::string_view raw = contents.substr(pos, end - pos);
        pos = nl ? end + 1 : contents.size();
        // Outside the section only a header can matter: other lines are not parsed.
        if (!inSection) {
            size_t first = 0;
            while (first < raw.size() && (IsBlank(raw[first]) || raw[first] == '\r')) ++first;
            if (first == raw.size() || raw[first] != '[') continue;
        }
        ParsedLine line = ParseLine(raw);
        if (line.kind == LineKind::Section) {
            inSection = SameName(line.name, section);
        } else if (inSection && line.kind == LineKind::Key && SameName(line.name, key)) {
            // The view points into contents and is valid only as long as that text is.
            value = line.value;
            return true;
        }
    }
    return false;
}

// Only a matching pair is removed: "'x'" gives x, while "'x\"" and a lone '"' stay as they are.
std::string_view StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The classic profile API's integer reading: blanks, one sign, "0x" for hex, then digits
// until the first other character. Accumulates in 32 unsigned bits, so overflow wraps.
int ParseProfileInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t base = 10;
    // Example: "  -0x1F" skips blanks, takes '-', switches to base 16 and reads 31, returning -31;
    // "12abc" reads 12, and "-" or "0x" alone read 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    uint32_t result = 0;
    for (; i < text.size(); ++i) {
        int digit = HexDigit(text[i]);
        if (digit < 0 || static_cast<uint32_t>(digit) >= base) break;
        result = result * base + static_cast<uint32_t>(digit);
    }
    // Negation in unsigned arithmetic is modular: "-2147483648" becomes 0x80000000, which the cast
    // turns into the lowest int.
    if (negative) result = 0u - result;
    return static_cast<int>(result);
}

bool ValidName(const std::string& name, bool isSection) {
    if (Trim(name).empty()) return false;
    for (char c : name) {
        if (c == '\n' || c == '\r' || c == '\0') return false;
        if (isSection && c == ']') return false;
        // A key holding '=' would read back split at it, and one starting with '[' or ';' would
        // read back as a header or a comment.
        if (!isSection && c == '=') return false;
    }
    if (!isSection && (name.front() == '[' || name.front() == ';')) return false;
    return true;
}

}  // namespace

int ProfileTextGetInt(std::string_view contents, const std::string& section,
                      const std::string& key, int defaultValue) {
    std::string_view value;
    if (!FindValue(contents, section, key, value)) return defaultValue;
    value = StripQuotes(value);
    // "Key=" and "Key=\"\"" both give the default, not 0.
    if (value.empty()) return defaultValue;
    return ParseProfileInt(value);
}

std::string ProfileTextGetString(std::string_view contents, const std::string& section,
                                 const std::string& key, const std::string& defaultValue,
                                 size_t maxLength) {
    // A zero-size buffer holds nothing, not even the default; maxLength 5 keeps at most 4
    // characters of the value or the default.
    if (maxLength == 0) return {};
    std::string result = defaultValue;
    std::string_view value;
    if (FindValue(contents, section, key, value)) result = std::string(StripQuotes(value));
    if (result.size() > maxLength - 1) result.resize(maxLength - 1);
    return result;
}

bool ProfileTextWriteString(std::string& contents, const std::string& section,
                            const std::string& key, const std::string& value) {
    if (!ValidName(section, true) || !ValidName(key, false)) return false;
    // A line break in the value would smuggle further keys into the file.
    std::string safeValue = value.substr(0, value.find_first_of("\r\n"));
    // A NUL ends the value too: "a\0b" is written as "a".
    safeValue = safeValue.substr(0, safeValue.find('\0'));
    std::string_view sectionName = Trim(section);
    std::string_view keyName = Trim(key);

    // A single "\r\n" anywhere in the text makes every line this call adds use CRLF.
    const bool crlf = contents.find("\r\n") != std::string::npos;
    const std::string newline = crlf ? "\r\n" : "\n";

    std::vector<LineSpan> lines = SplitLines(contents);
    bool inSection = false;
    bool sectionFound = false;
    size_t insertAt = std::string::npos;  // end of the last non-blank line of the section
    for (const LineSpan& span : lines) {
        std::string_view raw = std::string_view(contents).substr(span.begin, span.end - span.begin);
        ParsedLine line = ParseLine(raw);
        if (line.kind == LineKind::Section) {
            // Only the first section of that name is searched and extended; the next header after
            // it ends the search.
            if (sectionFound && inSection) break;  // left the first matching section
            inSection = SameName(line.name, sectionName);
            if (inSection) {
                sectionFound = true;
                // A section with no non-blank lines gets the new key right after its header.
                insertAt = span.end;
            }
            continue;
        }
        if (!inSection) continue;
        if (line.kind == LineKind::Key && SameName(line.name, keyName)) {
            // The key keeps its existing spelling and loses the blanks around '='; a trailing '\r'
            // keeps the line's CRLF ending.
            std::string replacement = std::string(line.name) + "=" + safeValue;
            if (!raw.empty() && raw.back() == '\r') replacement += '\r';
            contents.replace(span.begin, span.end - span.begin, replacement);
            return true;
        }
        // Blank lines do not move the insertion point, so a new key goes before the blank lines
        // that separate the next section.
        if (line.kind != LineKind::Blank) insertAt = span.end;
    }

    std::string keyLine = std::string(keyName) + "=" + safeValue;
    if (sectionFound) {
        // insertAt is just before the line break of that line (or the end of the file).
        if (insertAt >= contents.size()) {
            // The section's last line ends the file without a break: a break is added first, then
            // the key line.
            contents += newline + keyLine + newline;
        } else {
            size_t afterBreak = contents.find('\n', insertAt);
            afterBreak = afterBreak == std::string::npos ? contents.size() : afterBreak + 1;
            // Example: "[A]\nx=1\n\n[B]\n" with y=2 has insertAt 7, the break there gives 8, and
            // the text becomes "[A]\nx=1\ny=2\n\n[B]\n".
            contents.insert(afterBreak, keyLine + newline);
        }
    } else {
        // An unterminated last line gets a break, then a blank line separates the new section;
        // empty contents become just "[S]\nK=V\n".
        if (!contents.empty() && contents.back() != '\n') contents += newline;
        if (!contents.empty()) contents += newline;
        contents += "[" + std::string(sectionName) + "]" + newline + keyLine + newline;
    }
    return true;
}

int ProfileGetInt(const std::string& file, const std::string& section, const std::string& key,
                  int defaultValue) {
    std::string contents;
    if (!ReadWholeFile(file, contents)) return defaultValue;
    return ProfileTextGetInt(contents, section, key, defaultValue);
}

std::string ProfileGetString(const std::string& file, const std::string& section,
                             const std::string& key, const std::string& defaultValue,
                             size_t maxLength) {
    std::string contents;
    // A failed read leaves the default, which is still cut to maxLength - 1 characters.
    if (!ReadWholeFile(file, contents)) contents.clear();
    return ProfileTextGetString(contents, section, key, defaultValue, maxLength);
}

bool ProfileWriteString(const std::string& file, const std::string& section,
                        const std::string& key, const std::string& value) {
    // Bad names are rejected before taking the lock or reading the file.
    if (!ValidName(section, true) || !ValidName(key, false)) return false;
    // The mutex orders only the threads of this process; other processes are not ordered here.
    std::lock_guard<std::mutex> lock(g_writeMutex);
    std::string contents;
    // When ReadWholeFile fails, the write starts from empty contents, so the result holds only
    // this key.
    if (!ReadWholeFile(file, contents)) contents.clear();
    if (!ProfileTextWriteString(contents, section, key, value)) return false;
    return WriteWholeFileAtomic(file, contents);
}

}  // namespace orvpw::platform
