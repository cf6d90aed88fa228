/*
 * Builds, loads and sends the printer's heat on-time table: per panel an on-time row and a pattern
 * row, plus short overlay and mono rows. A built-in table is chosen from the printer's ontime_data
 * value and the firmware version. A tone-file section can then override it key by key.
 * HeatTableState keeps the installed table that the pulse-coding helpers read, and every send goes
 * through the caller's HeatExchange. KDN_StartOfPrinting takes a new ontime_data from the
 * printer's answer and resends a table only when that value calls for it.
 */
#include "print/heat_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "diag/log.h"
#include "platform/files.h"
#include "platform/profile_file.h"

namespace orvpw::print::heat {
namespace {

constexpr int kStatusCommandNotValid = 20;
constexpr int kStatusParameterNotValid = 21;

using Row32 = std::array<uint8_t, kSlotsPerRow>;
using ShortRow = std::array<uint8_t, kShortRowSize>;

// A row of 32 given as its first 16 values, repeated.
constexpr Row32 Twice(const std::array<uint8_t, 16>& half) {
    Row32 row{};
    for (int i = 0; i < 16; ++i) {
        row[i] = half[i];
        row[i + 16] = half[i];
    }
    return row;
}

constexpr Row32 Alternating(uint8_t even, uint8_t odd) {
    Row32 row{};
    for (int i = 0; i < kSlotsPerRow; ++i) row[i] = (i % 2 == 0) ? even : odd;
    return row;
}

constexpr Row32 kOnTimeColourA = {80, 80, 63, 63, 63, 63, 43, 43, 43, 32, 32, 32, 16, 8, 4, 2,
                                  2,  4,  8,  16, 32, 32, 32, 42, 42, 42, 64, 64, 64, 64, 80, 80};
// Pattern entries 0..7 name the dot-value bit that switches a slot on; ColourPulseWord shows how
// they are read.
constexpr Row32 kPatternColourA = {8, 8, 7, 7, 7, 7, 6, 6, 6, 5, 5, 4, 3, 2, 1, 0,
                                   0, 1, 2, 3, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 8, 8};
constexpr Row32 kPatternBlackA = Twice({8, 7, 7, 6, 6, 5, 4, 3, 7, 8, 7, 6, 5, 3, 3, 3});
constexpr Row32 kOnTimeColourB = Twice({18, 36, 36, 48, 48, 72, 72, 80, 80, 3, 5, 9, 36, 48, 72, 72});
constexpr Row32 kPatternColourB = Twice({3, 4, 5, 6, 6, 7, 7, 8, 8, 0, 1, 2, 5, 6, 7, 7});
constexpr Row32 kOnTimeBlack5067 = Alternating(50, 67);
constexpr Row32 kOnTimeBlack3648 = Alternating(36, 48);
constexpr ShortRow kOverlayRow = {60, 30, 10, 20, 30, 10, 10, 16, 4, 2, 2};
constexpr ShortRow kMonoRowA = {40, 40, 40, 40, 80, 80, 80, 80, 4, 2, 2};
constexpr ShortRow kMonoRowB = {80, 40, 80, 40, 80, 40, 80, 40, 4, 2, 2};

template <size_t N>
void PutRow(OnTimeTable& table, int offset, const std::array<uint8_t, N>& row) {
    // No bounds check is made: offset + N must lie within the table. Every caller passes fixed row
    // offsets.
    std::copy(row.begin(), row.end(), table.begin() + offset);
}

OnTimeTable AssembleTable(const Row32& colourOnTime, const Row32& blackOnTime,
                          const Row32& colourPattern, const Row32& blackPattern,
                          const ShortRow& monoRow) {
    OnTimeTable table{};
    // The three colour panels share one on-time row and one pattern row; only K gets its own.
    for (HeatPanel panel : {HeatPanel::Y, HeatPanel::M, HeatPanel::C}) {
        PutRow(table, OnTimeRowOffset(panel), colourOnTime);
        PutRow(table, PatternRowOffset(panel), colourPattern);
    }
    PutRow(table, OnTimeRowOffset(HeatPanel::K), blackOnTime);
    PutRow(table, PatternRowOffset(HeatPanel::K), blackPattern);
    // The overlay row is the same in every built-in set; only the mono row varies.
    PutRow(table, kOverlayRowOffset, kOverlayRow);
    PutRow(table, kMonoRowOffset, monoRow);
    return table;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decimal conversion of one piece like the C library's: leading blanks, an optional sign,
// then digits up to the first other character; no digits gives 0. Saturates instead of
// overflowing, then clamps to one byte.
uint8_t PieceToByte(const char* begin, const char* end) {
    const char* p = begin;
    while (p < end && IsBlank(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = (*p == '-');
        ++p;
    }
    long value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Capping at 256 keeps a long digit run from overflowing: "99999999999" stops at 256 and
        // still clamps to 255. " 300" gives 255, and "12x" gives 12.
        if (value > 255) value = 256;  // saturate: anything above 255 clamps to 255 anyway
    }
    // Any negative piece gives 0, so "-5" gives 0.
    if (negative || value == 0) return 0;
    return static_cast<uint8_t>(std::min<long>(value, 255));
}

// Keys and the table positions they fill.
struct ValueKey {
    const char* name;
    int offset;
    int count;
};

// v keys hold comma-separated decimal on-times. Yv1/Yv2 fill the first 32 bytes of each panel's
// 64-byte block, and Ov/Bv fill the on-time part of the short rows.
constexpr ValueKey kOnTimeKeys[] = {
    {"Yv1", 0, 16},   {"Yv2", 16, 16},  {"Mv1", 64, 16},  {"Mv2", 80, 16},
    {"Cv1", 128, 16}, {"Cv2", 144, 16}, {"Kv1", 192, 16}, {"Kv2", 208, 16},
    {"Ov", kOverlayRowOffset, kShortRowOnTimes}, {"Bv", kMonoRowOffset, kShortRowOnTimes},
};

// b keys hold one digit per character. They fill the pattern row that follows each panel's on-time
// row, or the three split digits after a short row's on-times.
constexpr ValueKey kDigitKeys[] = {
    {"Yb1", 32, 16},  {"Yb2", 48, 16},  {"Mb1", 96, 16},  {"Mb2", 112, 16},
    {"Cb1", 160, 16}, {"Cb2", 176, 16}, {"Kb1", 224, 16}, {"Kb2", 240, 16},
    {"Ob", kOverlayRowOffset + kShortRowOnTimes, 3}, {"Bb", kMonoRowOffset + kShortRowOnTimes, 3},
};

// A section counts as present only when it has this key. Without it, nothing else in the section
// is read.
constexpr const char* kTableMarkerKey = "Kb2";

// The three bytes after a short row's on-times are its pulse split e0, e1, e2.
PulseSplit SplitAt(const OnTimeTable& table, int rowOffset) {
    const int at = rowOffset + kShortRowOnTimes;
    return PulseSplit{table[at], table[at + 1], table[at + 2]};
}

// Loads `section` into a copy of `base`, installs the result and logs which source won.
// Returns the loader's size (278 found, 0 built-in).
int LoadSectionOrBuiltIn(HeatTableState& state, const HeatContext& context, int section,
                         const OnTimeTable& builtIn) {
    // When the section is missing, table stays an untouched copy of builtIn. The built-in is
    // therefore what gets installed.
    OnTimeTable table = builtIn;
    const int size = KD_GetOnTimeTable(context.toneFilePath, section, builtIn, table);
    state.Install(table);
    return size;
}

int SendInstalledTable(const HeatTableState& state, const HeatExchange& exchange) {
    // Always sends the whole installed table with the table timeout. The answer is discarded and
    // only the status is returned.
    HeatCommand command;
    command.commandId = KD_Cmd::SetOnTimeTable;
    command.data = state.installed.data();
    command.length = kOnTimeTableSize;
    command.timeoutUs = kOnTimeTableTimeoutUs;
    std::vector<uint8_t> answer;
    return exchange(command, answer);
}

int SendRatio(const OnTimeRatio& ratio, const HeatExchange& exchange) {
    HeatCommand command;
    command.commandId = KD_Cmd::SetOnTimeRatio;
    command.p1 = ratio.mono1;
    command.p2 = ratio.mono2;
    command.p3 = ratio.mono3;
    command.p4 = ratio.colour;
    command.timeoutUs = kOnTimeRatioTimeoutUs;
    std::vector<uint8_t> answer;
    return exchange(command, answer);
}

}  // namespace

// ---- Built-in tables -----------------------------------------------------------------------

OnTimeDefaultSet SelectDefaultOnTimeSet(int ontimeData, int firmwareVersion) {
    // ontime_data 1 always gets set A. Otherwise firmware below 234 gets B and 234 or above gets
    // C: firmware 233 gives B, 234 gives C.
    if (ontimeData == 1) return OnTimeDefaultSet::A;
    return firmwareVersion < 234 ? OnTimeDefaultSet::B : OnTimeDefaultSet::C;
}

OnTimeTable BuiltInOnTimeTable(OnTimeDefaultSet set) {
    switch (set) {
        case OnTimeDefaultSet::A:
            return AssembleTable(kOnTimeColourA, kOnTimeBlack5067, kPatternColourA, kPatternBlackA,
                                 kMonoRowA);
        case OnTimeDefaultSet::B:
            // Set B also uses the colour pattern row for K, and its mono row alternates 80 and 40.
            return AssembleTable(kOnTimeColourB, kOnTimeBlack3648, kPatternColourB, kPatternColourB,
                                 kMonoRowB);
        case OnTimeDefaultSet::C:
            return AssembleTable(kOnTimeColourB, kOnTimeBlack5067, kPatternColourB, kPatternColourB,
                                 kMonoRowA);
    }
    // Reached only for a value outside the three enumerators; it builds the same table as B.
    return AssembleTable(kOnTimeColourB, kOnTimeBlack3648, kPatternColourB, kPatternColourB,
                         kMonoRowB);
}

// ---- Tone-file sections ----------------------------------------------------------------------

int ParseOnTimeValues(const std::string& text, uint8_t* row, int count) {
    // Splits on commas and skips empty or blank-only pieces without using an entry, so "10,,20"
    // fills two entries. Parsing stops after count entries, and later pieces are ignored.
    int written = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && written < count) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', end - p));
        const char* pieceEnd = comma ? comma : end;
        const char* first = p;
        while (first < pieceEnd && IsBlank(*first)) ++first;
        if (first < pieceEnd) row[written++] = PieceToByte(first, pieceEnd);
        p = comma ? comma + 1 : end;
    }
    return written;
}

int ParseDigitEntries(const std::string& text, uint8_t* row, int count) {
    // Character i goes to entry i, and only the first count characters are looked at. A non-digit
    // leaves its entry at the base value instead of shifting later digits, so "3x5" sets entries 0
    // and 2 only.
    const int n = std::min<int>(count, static_cast<int>(text.size()));
    int written = 0;
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            row[i] = static_cast<uint8_t>(c - '0');
            ++written;
        }
    }
    return written;
}

int KD_GetOnTimeTable(const std::string& toneFilePath, int section, const OnTimeTable& base,
                      OnTimeTable& table) {
    std::string toneText;
    // An unreadable tone file becomes empty text, which has no section, so the result is 0.
    if (!orvpw::platform::ReadWholeFile(toneFilePath, toneText)) toneText.clear();
    return GetOnTimeTableFromText(toneText, section, base, table);
}

int GetOnTimeTableFromText(std::string_view toneText, int section, const OnTimeTable& base,
                           OnTimeTable& table) {
    const std::string sectionName = std::to_string(section);
    const std::string marker = orvpw::platform::ProfileTextGetString(toneText, sectionName, kTableMarkerKey, "");
    const int markerLength = static_cast<int>(marker.size());
    if (marker.empty()) {
        KD_Log2("rstSize = %d, k = %d, iLen = %d(%d)", 0, 0, markerLength, section);
        return 0;
    }

    // Keys start from base, so a section may give only some keys and the rest keep base values.
    // table is written only once every key has been read.
    OnTimeTable loaded = base;
    int keysFound = 0;
    for (const ValueKey& key : kOnTimeKeys) {
        const std::string value = orvpw::platform::ProfileTextGetString(toneText, sectionName, key.name, "");
        if (value.empty()) continue;
        ++keysFound;
        ParseOnTimeValues(value, loaded.data() + key.offset, key.count);
    }
    for (const ValueKey& key : kDigitKeys) {
        const std::string value = orvpw::platform::ProfileTextGetString(toneText, sectionName, key.name, "");
        if (value.empty()) continue;
        ++keysFound;
        ParseDigitEntries(value, loaded.data() + key.offset, key.count);
    }
    table = loaded;
    // Once the marker is found, the full table size is returned however few keys were read.
    KD_Log2("rstSize = %d, k = %d, iLen = %d(%d)", kOnTimeTableSize, keysFound, markerLength,
            section);
    return kOnTimeTableSize;
}

// ---- Pulse coding ------------------------------------------------------------------------------

uint8_t PulseMask(int n) {
    // n is clamped to 0..8, so 3 gives 0x07, 8 gives 0xFF and -1 gives 0.
    n = std::clamp(n, 0, 8);
    return static_cast<uint8_t>((1u << n) - 1u);
}

uint8_t MonoPulseByteWithLeading(const PulseSplit& split, uint8_t leading) {
    // Shift counts are bounded like the masks, so a stray 9 in the tone file cannot push a
    // group past the byte or shift by more than the word holds.
    const unsigned e1 = std::min<unsigned>(split.e1, 8);
    const unsigned e2 = std::min<unsigned>(split.e2, 8);
    // The bottom e2 bits are set, then e1 more bits directly above them, ORed with leading. With
    // e1 2, e2 3 and leading 0 this gives 0b11111 = 0x1F.
    const unsigned value = static_cast<unsigned>(leading) | (unsigned{PulseMask(e1)} << e2) |
                           PulseMask(e2);
    return static_cast<uint8_t>(value & 0xFF);
}

uint8_t MonoPulseByte(const PulseSplit& split) {
    const unsigned e1 = std::min<unsigned>(split.e1, 8);
    const unsigned e2 = std::min<unsigned>(split.e2, 8);
    // The e0 leading ones sit above e1 + e2. With e0 1, e1 2, e2 3, that is 0x20, so the byte is
    // 0x3F. If e1 + e2 is 8 or more, the leading ones fall off the byte.
    const unsigned leading = unsigned{PulseMask(split.e0)} << (e1 + e2);
    return MonoPulseByteWithLeading(split, static_cast<uint8_t>(leading & 0xFF));
}

uint32_t ColourPulseWord(const uint8_t* pattern32, uint8_t dot) {
    // Dot 0 gives no pulses at all, even in always-on slots.
    if (dot == 0) return 0;
    uint32_t word = 0;
    for (int slot = 0; slot < kSlotsPerRow; ++slot) {
        const uint8_t entry = pattern32[slot];
        // Slot 0 maps to the word's top bit. Pattern entries other than kPatternAlwaysOn and 0..7
        // keep their slot off.
        const bool on = entry == kPatternAlwaysOn || (entry < 8 && (dot & (1u << entry)) != 0);
        if (on) word |= 1u << (31 - slot);
    }
    return word;
}

std::array<uint32_t, 256> ColourPulseWords(const uint8_t* pattern32) {
    // The slots each dot-value bit drives, and those always on; a dot's word is the OR of its
    // bits' slots with the always-on ones, built from the word of the dot without its lowest bit.
    uint32_t alwaysOn = 0;
    uint32_t slotsOfBit[8] = {};
    for (int slot = 0; slot < kSlotsPerRow; ++slot) {
        const uint8_t entry = pattern32[slot];
        const uint32_t bit = 1u << (31 - slot);
        if (entry == kPatternAlwaysOn) alwaysOn |= bit;
        else if (entry < 8) slotsOfBit[entry] |= bit;
    }
    std::array<uint32_t, 256> words{};
    // Starting at 1 leaves words[0] zero, matching ColourPulseWord. Each rest is below dot, so it
    // is already built. Dot 6 takes words[4] and adds slotsOfBit[1].
    for (unsigned dot = 1; dot < 256; ++dot) {
        const unsigned rest = dot & (dot - 1);
        words[dot] = (rest == 0 ? alwaysOn : words[rest]) | slotsOfBit[std::countr_zero(dot)];
    }
    return words;
}

// ---- State ---------------------------------------------------------------------------------------

const uint8_t* HeatTableState::OnTimeRow(HeatPanel panel) const {
    // Reads whatever Install last put into installed. A later Install changes what this pointer
    // sees.
    return installed.data() + OnTimeRowOffset(panel);
}

const uint8_t* HeatTableState::PatternRow(HeatPanel panel) const {
    return installed.data() + PatternRowOffset(panel);
}

PulseSplit HeatTableState::OverlaySplit() const { return SplitAt(installed, kOverlayRowOffset); }

PulseSplit HeatTableState::MonoSplit() const { return SplitAt(installed, kMonoRowOffset); }

// Colour index 4 gets the overlay split; every other index gets the mono split.
PulseSplit HeatTableState::SplitForColourIndex(int colourIndex) const {
    return colourIndex == 4 ? OverlaySplit() : MonoSplit();
}

// ---- On-time ratio -------------------------------------------------------------------------------

OnTimeRatio ClampOnTimeRatio(int mono1, int mono2, int mono3, int colour) {
    // Each value is clamped on its own: a mono of 5 becomes 10, and a colour of 250 becomes 200.
    return OnTimeRatio{std::clamp(mono1, 10, 100), std::clamp(mono2, 10, 100),
                       std::clamp(mono3, 10, 100), std::clamp(colour, 40, 200)};
}

OnTimeRatio AutoOnTimeRatio(int ribbonType, int panelBit) {
    switch (ribbonType) {
        // These ribbon types get the same ratio whatever panelBit is.
        case 4: case 6: case 8: case 11: case 12: case 14: case 15:
            return OnTimeRatio{40, 30, 30, 100};
        default:
            break;
    }
    // panelBit is compared for equality, so a value with more than one bit set falls to the
    // default ratio.
    if (panelBit == 0x08) return OnTimeRatio{38, 32, 30, 100};
    if (panelBit == 0x20) return OnTimeRatio{30, 35, 35, 100};
    return OnTimeRatio{40, 30, 30, 100};
}

// ---- Printer operations --------------------------------------------------------------------------

int KD_SendOnTimeTable(HeatTableState& state, const HeatContext& context,
                       const HeatExchange& exchange) {
    // Always installs and sends a built-in table and ignores any tone file; the log line only
    // names the set.
    const OnTimeDefaultSet set = SelectDefaultOnTimeSet(state.ontimeData, context.firmwareVersion);
    switch (set) {
        case OnTimeDefaultSet::A: KD_Log2("m_ontime_data new"); break;
        case OnTimeDefaultSet::B: KD_Log2("before ver 234  Bv= 80,40,80,40,80,40,80,40"); break;
        case OnTimeDefaultSet::C: KD_Log2("after ver 234"); break;
    }
    state.Install(BuiltInOnTimeTable(set));
    KD_Log2("SendOnTimeTable - len = %d", kOnTimeTableSize);
    return SendInstalledTable(state, exchange);
}

int KDN_SetOnTimeTable(HeatTableState& state, const HeatContext& context, int section,
                       const uint8_t* data, int size, const HeatExchange& exchange) {
    // Older-form printers get status 20 before anything is sent or installed.
    if (!context.newCommandSet) {
        KD_Log1i("N_SetOnTimeTable - Not Support");
        return kStatusCommandNotValid;
    }
    if (size > 0) {
        // A table is 278 bytes: never read more than that from the caller.
        if (data == nullptr || size > kOnTimeTableSize) return kStatusParameterNotValid;
        KD_Log2("KDN_SetOnTimeTable - Size = %d", size);
        HeatCommand command;
        command.commandId = KD_Cmd::SetOnTimeTable;
        command.data = data;
        command.length = size;
        command.timeoutUs = kOnTimeTableTimeoutUs;
        std::vector<uint8_t> answer;
        return exchange(command, answer);
    }
    // For a size of 0 or below, section `section` is loaded over the built-in chosen for the
    // current ontime_data and firmware.
    const OnTimeTable builtIn =
        BuiltInOnTimeTable(SelectDefaultOnTimeSet(state.ontimeData, context.firmwareVersion));
    const int loaded = LoadSectionOrBuiltIn(state, context, section, builtIn);
    KD_Log2("KDN_SetOnTimeTable - GetOnTimeTable Return Size = %d", loaded);
    if (loaded == 0) {
        KD_Log2("NO KD5X_DATA");
        // With no section found, the same built-in is installed and sent again.
        return KD_SendOnTimeTable(state, context, exchange);
    }
    return SendInstalledTable(state, exchange);
}

int KDN_StartOfPrinting(HeatTableState& state, const HeatContext& context, int p1,
                        int& rewriteOption, int& ribbonPass, const HeatExchange& exchange) {
    if (!context.newCommandSet) {
        KD_Log1i("N_StartOfPrinting - Not Support");
        // Returns 0 rather than 20, so start of printing succeeds on older printers without
        // sending a command. The rewrite option and ribbon pass stay as they were.
        return 0;
    }
    rewriteOption = p1;
    // Only p1 values 0 and 1 change the ribbon pass (1 gives 3, 0 gives 1). Both are set before
    // the exchange, so a failed exchange still leaves them changed.
    if (p1 == 1) ribbonPass = 3;
    else if (p1 == 0) ribbonPass = 1;

    HeatCommand command;
    command.commandId = KD_Cmd::StartOfPrinting;
    command.p1 = p1;
    command.flag = 1;
    command.timeoutUs = kStartOfPrintingTimeoutUs;
    std::vector<uint8_t> answer;
    const int status = exchange(command, answer);
    if (status != 0) return status;

    const int previous = state.ontimeData;
    if (!answer.empty()) {
        // The first answer byte is read as an ASCII digit, so '1' gives 1.
        state.ontimeData = answer[0] - '0';
        KD_Log2("m_ontime_data = [%d](%02X)(nLen %d)pCmd[%02X][%02X];\t", state.ontimeData,
                answer[0], static_cast<int>(answer.size()), answer[0],
                answer.size() > 1 ? answer[1] : 0);
    } else if (state.ontimeData != 0) {
        // An empty answer resets a nonzero ontime_data to 0, which then triggers the switch-back
        // below.
        KD_Log2("m_ontime_data = [%d](%02X) -> 0", state.ontimeData, state.ontimeData & 0xFF);
        state.ontimeData = 0;
    }

    // With ontime_data 1, a table is sent at every start of printing, from the fixed section over
    // set A.
    if (state.ontimeData == 1) {
        const int loaded = LoadSectionOrBuiltIn(state, context, kOntimeDataSection,
                                                BuiltInOnTimeTable(OnTimeDefaultSet::A));
        if (loaded != 0) KD_Log2("send m_ontime_data %d", state.ontimeData);
        else KD_Log2("send NO KD5X_DATA %d", state.ontimeData);
        return SendInstalledTable(state, exchange);
    }
    // A change to 0 from another value sends the tone-set section over the firmware default. A 0
    // that stays 0 sends nothing.
    if (state.ontimeData == 0 && previous != 0) {
        const OnTimeTable builtIn =
            BuiltInOnTimeTable(SelectDefaultOnTimeSet(0, context.firmwareVersion));
        const int loaded = LoadSectionOrBuiltIn(state, context, context.toneSetNumber, builtIn);
        if (loaded == 0) {
            KD_Log2("NO KD5X_DATA");
            return KD_SendOnTimeTable(state, context, exchange);
        }
        return SendInstalledTable(state, exchange);
    }
    // Any other case sends no table and returns success.
    KD_Log2("old m_ontime_data (%d)(%d)", state.ontimeData, previous);
    return 0;
}

int KD_SetOntimeRatio(const HeatContext& context, int mono1, int mono2, int mono3, int colour,
                      const HeatExchange& exchange) {
    // Old firmware gets status 20 and no command is sent.
    if (context.firmwareVersion < kMinFirmwareOnTimeRatio) return kStatusCommandNotValid;
    return SendRatio(ClampOnTimeRatio(mono1, mono2, mono3, colour), exchange);
}

int KD_SetAutoOnTimeRatio(const HeatContext& context, int ribbonType, int panelBit,
                          const HeatExchange& exchange) {
    // Skipped with success on newer-command-set printers and on old firmware. The auto ratio is
    // not clamped, since its fixed values already lie inside the ranges ClampOnTimeRatio enforces.
    if (context.newCommandSet || context.firmwareVersion < kMinFirmwareOnTimeRatio) return 0;
    const OnTimeRatio ratio = AutoOnTimeRatio(ribbonType, panelBit);
    KD_Log2("Set Ontime Ratio - mono(%d, %d, %d), color(%d)", ratio.mono1, ratio.mono2,
            ratio.mono3, ratio.colour);
    return SendRatio(ratio, exchange);
}

}  // namespace orvpw::print::heat
