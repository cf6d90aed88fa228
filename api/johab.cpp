/*
 * Converts Korean text between two-byte KS X 1001 pairs and Johab codes, and between caller UTF-8
 * and the panel's EUC-KR. The forward lookup indexes kSyllableJohab by row and column and
 * kJamoJohab by column. The way back binary-searches a table built once from both and sorted by
 * Johab code. A panel line is converted to EUC-KR, cut to kPanelLineChars without splitting a
 * pair, padded with spaces, then turned into Johab. Bytes that do not convert become spaces.
 */
#include "api/johab.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/text_encoding.h"

namespace {

#include "api/johab_table.inc"

// Syllable leads 0xB0 to 0xC8 form 25 rows, each with 94 trails from 0xA1 to 0xFE. Jamo use lead
// 0xA4 with trails 0xA1 to 0xD3, which is 51 entries.
constexpr uint8_t kSyllableLeadFirst = 0xB0;
constexpr uint8_t kSyllableLeadLast = 0xC8;
constexpr uint8_t kJamoLead = 0xA4;
constexpr uint8_t kTrailFirst = 0xA1;
constexpr uint8_t kTrailLast = 0xFE;
constexpr uint8_t kJamoTrailLast = 0xD3;
constexpr int kTrailsPerRow = 94;

bool IsSyllableLead(uint8_t byte) { return byte >= kSyllableLeadFirst && byte <= kSyllableLeadLast; }
bool IsTrail(uint8_t byte) { return byte >= kTrailFirst && byte <= kTrailLast; }

// Johab code -> KS X 1001 pair, sorted by code for the way back.
struct ReverseEntry {
    uint16_t johab;
    uint8_t lead;
    uint8_t trail;
};

const std::vector<ReverseEntry>& ReverseTable() {
    // Built once, on first use. Index i maps back to row i / 94 and column i % 94. For example,
    // index 95 gives lead 0xB1 and trail 0xA2.
    static const std::vector<ReverseEntry> table = [] {
        std::vector<ReverseEntry> entries;
        entries.reserve(std::size(kSyllableJohab) + std::size(kJamoJohab));
        for (size_t i = 0; i < std::size(kSyllableJohab); ++i)
            entries.push_back({kSyllableJohab[i], static_cast<uint8_t>(kSyllableLeadFirst + i / kTrailsPerRow),
                               static_cast<uint8_t>(kTrailFirst + i % kTrailsPerRow)});
        for (size_t i = 0; i < std::size(kJamoJohab); ++i)
            entries.push_back({kJamoJohab[i], kJamoLead, static_cast<uint8_t>(kTrailFirst + i)});
        // Sorted by Johab code so that KD_JohabToKs can use lower_bound.
        std::sort(entries.begin(), entries.end(),
                  [](const ReverseEntry& a, const ReverseEntry& b) { return a.johab < b.johab; });
        return entries;
    }();
    return table;
}

// Drops a UTF-8 sequence that the end of the text cut short (a text cut to a byte count).
std::string_view WithoutCutSequence(std::string_view text) {
    // Looks at most three bytes back for the last lead byte. For example, a text ending in E3 81
    // finds the three-byte lead at back 2, and both bytes are dropped. A final ASCII byte leaves
    // the text unchanged.
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const uint8_t byte = static_cast<uint8_t>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        if (byte >= 0xC0) {
            const size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            if (needed > back) return text.substr(0, text.size() - back);
        }
        break;
    }
    return text;
}

}  // namespace

// Returns 0 for a pair outside both tables; the converters turn 0 into spaces.
uint16_t KD_KsToJohab(uint8_t lead, uint8_t trail) {
    if (IsSyllableLead(lead) && IsTrail(trail))
        return kSyllableJohab[(lead - kSyllableLeadFirst) * kTrailsPerRow + (trail - kTrailFirst)];
    if (lead == kJamoLead && trail >= kTrailFirst && trail <= kJamoTrailLast)
        return kJamoJohab[trail - kTrailFirst];
    return 0;
}

bool KD_JohabToKs(uint16_t code, uint8_t* lead, uint8_t* trail) {
    const std::vector<ReverseEntry>& table = ReverseTable();
    auto found = std::lower_bound(table.begin(), table.end(), code,
                                  [](const ReverseEntry& e, uint16_t value) { return e.johab < value; });
    // When the code is not found, lead and trail are left untouched.
    if (found == table.end() || found->johab != code) return false;
    *lead = found->lead;
    *trail = found->trail;
    return true;
}

void KD_ConvertToJohab(const uint8_t* in, uint8_t* out, size_t count) {
    size_t i = 0;
    while (i < count) {
        const uint8_t byte = in[i];
        // Only a syllable lead or 0xA4 starts a pair. Any other byte is copied alone.
        if (!IsSyllableLead(byte) && byte != kJamoLead) {
            out[i++] = byte;
            continue;
        }
        // A lead in the last position has no trail inside the field, so it becomes a space.
        if (i + 1 == count) {  // its partner would lie past the field
            out[i++] = ' ';
            continue;
        }
        // A pair starting with 0xA4 gets code 0 here, so it becomes two spaces, just like an
        // unknown syllable.
        const uint16_t code = byte == kJamoLead ? 0 : KD_KsToJohab(byte, in[i + 1]);
        out[i] = code ? static_cast<uint8_t>(code >> 8) : ' ';
        out[i + 1] = code ? static_cast<uint8_t>(code) : ' ';
        i += 2;
    }
}

void KD_ConvertFromJohab(const uint8_t* in, uint8_t* out, size_t count) {
    size_t i = 0;
    while (i < count) {
        const uint8_t byte = in[i];
        // Any byte of 0x80 or above starts a two-byte Johab code. A code missing from the table
        // becomes two spaces.
        if (byte < 0x80) {
            out[i++] = byte;
            continue;
        }
        if (i + 1 == count) {
            out[i++] = ' ';
            continue;
        }
        uint8_t lead = ' ', trail = ' ';
        if (!KD_JohabToKs(static_cast<uint16_t>(byte << 8 | in[i + 1]), &lead, &trail)) lead = trail = ' ';
        out[i] = lead;
        out[i + 1] = trail;
        i += 2;
    }
}

std::string KD_PanelCodePage(std::string_view callerText) {
    std::string converted;
    // When the conversion fails, the caller's text is returned as given, without the cut.
    if (orvpw::platform::Utf8ToEucKr(WithoutCutSequence(callerText), converted)) return converted;
    return std::string(callerText);
}

std::string KD_CallerText(std::string_view panelText) { return orvpw::platform::EucKrToUtf8(panelText); }

std::string KD_PanelLineCodePage(std::string_view callerText) {
    // The text stops at its first NUL. After the cut, the loop steps one character at a time and
    // blanks a lead byte whose trail the cut removed.
    std::string line = KD_PanelCodePage(callerText.substr(0, callerText.find('\0')));
    if (line.size() > kPanelLineChars) line.resize(kPanelLineChars);
    for (size_t i = 0; i < line.size(); i += static_cast<uint8_t>(line[i]) >= 0x80 ? 2 : 1)
        if (static_cast<uint8_t>(line[i]) >= 0x80 && i + 1 == line.size()) line[i] = ' ';
    return line;
}

KD_PanelLineText KD_MakePanelLineText(std::string_view callerText) {
    const std::string codePage = KD_PanelLineCodePage(callerText);
    uint8_t padded[kPanelLineChars];
    // Spaces fill any part of the field that a short line leaves empty, before the Johab
    // conversion.
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, codePage.data(), codePage.size());
    KD_PanelLineText line{};
    KD_ConvertToJohab(padded, line.data(), line.size());
    return line;
}
