// Builders of both KDCL generations and the classifier of older-form commands.
#include "core/command_set.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "diag/log.h"

namespace {

using enum KDCL_Param;

// Every built command starts with ESC and ends with CR, followed by a zero that is not counted in
// the returned length.
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t CR = 0x0D;
constexpr size_t NEWER_HEADER_SIZE = 9;  // ESC, class, mnemonic, 4 length bytes
constexpr int MAX_OLDER_VALUES = 10;      // conversions in one older template

// Slots past the given kinds keep the value-initialized value of `list{}`.
constexpr KDCL_ParamList paramList(std::initializer_list<KDCL_Param> params) {
    KDCL_ParamList list{};
    size_t i = 0;
    for (KDCL_Param p : params) list[i++] = p;  // an overlong list fails constant evaluation
    return list;
}

// The code is the four-character mnemonic written after ESC; validCode accepts it only with a
// first character from "!&+$".
constexpr KDCL_NewerForm newer(const char* code, std::initializer_list<KDCL_Param> fields = {}) {
    return {code, paramList(fields)};
}

constexpr KDCL_OlderForm older(const char* text, std::initializer_list<KDCL_Param> args = {}) {
    return {text, nullptr, KDCL_OlderChoice::ONE_TEMPLATE, paramList(args)};
}

// The alternative template is chosen when P1 is 128 or more, and it must take the same number of
// values.
constexpr KDCL_OlderForm older_char_from_128(const char* text, const char* charText,
                                             std::initializer_list<KDCL_Param> args) {
    return {text, charText, KDCL_OlderChoice::CHAR_WHEN_P1_FROM_128, paramList(args)};
}

// The alternative template has no conversions and is chosen when P1 is 0.
constexpr KDCL_OlderForm older_short_when_zero(const char* text, const char* shortText,
                                               std::initializer_list<KDCL_Param> args) {
    return {text, shortText, KDCL_OlderChoice::SHORT_WHEN_P1_ZERO, paramList(args)};
}

// These mark a row that lacks one generation; rowIsValid refuses a row that lacks both.
constexpr KDCL_NewerForm NO_NEWER{nullptr, {}};
constexpr KDCL_OlderForm NO_OLDER{nullptr, nullptr, KDCL_OlderChoice::ONE_TEMPLATE, {}};

// The name column of the row macro is dropped; IDs must ascend, which tableIsValid enforces.
constexpr KDCL_CommandRow kCommandTable[] = {
#define KDCL_ROW(id, name, newerForm, olderForm) {id, newerForm, olderForm},
#include "core/command_table.inc"
#undef KDCL_ROW
};

// ---- Compile-time checks of the table's shape --------------------------------------------

constexpr bool isNewerField(KDCL_Param p) {
    // P5 to P7, P2_AS_4_CHARS and PLUS_DATA are older-only kinds; the newer form carries P5 only
    // as P5_2BYTES.
    return p != END && p != P5 && p != P6 && p != P7 && p != P2_AS_4_CHARS && p != PLUS_DATA;
}

// Relies on P1 to P7 being consecutive enumerators.
constexpr bool isOlderArg(KDCL_Param p) {
    return (p >= P1 && p <= P7) || p == P2_AS_4_CHARS || p == PLUS_DATA;
}

// A null code stands for a row without a newer form. Example: "!A1Z" passes, while "!a1Z" and
// "!A1" fail.
constexpr bool validCode(const char* code) {
    if (code == nullptr) return true;
    if (std::string_view(code).size() != 4) return false;
    if (std::string_view("!&+$").find(code[0]) == std::string_view::npos) return false;
    for (int i = 1; i < 4; ++i) {
        const char c = code[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Number of %d/%c conversions in a template, or -1 for anything else after '%'.
constexpr int conversionCount(const char* text) {
    // A trailing '%' reads the terminator as its kind and gives -1, so the scan never runs past
    // the end. Example: "%d,%c%%" gives 2.
    int count = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] != '%') continue;
        const char kind = text[++i];
        if (kind == 'd' || kind == 'c') ++count;
        else if (kind != '%') return -1;
    }
    return count;
}

// Checks a list: allowed kinds only, no gaps, the data element (if any) last.
template <typename Allowed>
constexpr int listLength(const KDCL_ParamList& list, Allowed allowed, KDCL_Param dataKind) {
    // Example: [P1, DATA, END, ...] gives 2; [DATA, P1] gives -1 because data must be last; [P1,
    // END, P2] gives -1 because of the gap.
    size_t n = 0;
    while (n < list.size() && list[n] != END) {
        if (!allowed(list[n])) return -1;
        if (list[n] == dataKind && n + 1 < list.size() && list[n + 1] != END) return -1;
        ++n;
    }
    for (size_t i = n; i < list.size(); ++i)
        if (list[i] != END) return -1;
    return static_cast<int>(n);
}

// P2_AS_4_CHARS counts four because it expands into four %c values. Example: [P1, P2_AS_4_CHARS,
// PLUS_DATA] gives 5.
constexpr int olderArgumentCount(const KDCL_ParamList& args) {
    int count = 0;
    for (KDCL_Param p : args) {
        if (p == P2_AS_4_CHARS) count += 4;
        else if (p != END && p != PLUS_DATA) ++count;
    }
    return count;
}

// Ties a row's argument lists to its templates, so the builders can index values without checking
// counts at run time.
constexpr bool rowIsValid(const KDCL_CommandRow& row) {
    const KDCL_NewerForm& n = row.newer;
    const KDCL_OlderForm& o = row.older;
    if (n.code == nullptr && o.text == nullptr) return false;
    if (!validCode(n.code)) return false;
    if (n.code == nullptr && listLength(n.fields, isNewerField, DATA) != 0) return false;
    if (listLength(n.fields, isNewerField, DATA) < 0) return false;
    if (listLength(o.args, isOlderArg, PLUS_DATA) < 0) return false;
    // A row without an older template may carry neither an alternative nor older arguments.
    if (o.text == nullptr)
        return o.alternative == nullptr && olderArgumentCount(o.args) == 0;
    const int args = olderArgumentCount(o.args);
    // The cap of ten keeps the values array in KDCL_MakeCommandOld in bounds.
    if (args > MAX_OLDER_VALUES || conversionCount(o.text) != args) return false;
    switch (o.choice) {
    case KDCL_OlderChoice::ONE_TEMPLATE:
        return o.alternative == nullptr;
    // Both template choices test p1, so P1 must be the first argument.
    case KDCL_OlderChoice::CHAR_WHEN_P1_FROM_128:
        return o.alternative != nullptr && conversionCount(o.alternative) == args &&
               o.args[0] == P1;
    case KDCL_OlderChoice::SHORT_WHEN_P1_ZERO:
        return o.alternative != nullptr && conversionCount(o.alternative) == 0 &&
               o.args[0] == P1;
    }
    return false;
}

// Starting `previous` at 0 forces IDs of 1 or more, and the strict order also rules out
// duplicates, so each kRowIndex slot names at most one row.
constexpr bool tableIsValid() {
    int previous = 0;
    for (const KDCL_CommandRow& row : kCommandTable) {
        if (row.id <= previous || row.id > KDCL_MAX_COMMAND_ID) return false;
        if (!rowIsValid(row)) return false;
        previous = row.id;
    }
    return true;
}
static_assert(tableIsValid(), "command table: IDs out of order or a malformed row");

// Row index by ID, built once at compile time.
constexpr std::array<int16_t, KDCL_MAX_COMMAND_ID + 1> kRowIndex = [] {
    std::array<int16_t, KDCL_MAX_COMMAND_ID + 1> index{};
    // -1 marks an ID with no row.
    index.fill(-1);
    for (size_t i = 0; i < std::size(kCommandTable); ++i)
        index[kCommandTable[i].id] = static_cast<int16_t>(i);
    return index;
}();

// ---- Building -----------------------------------------------------------------------------

bool dataArgumentsValid(const uint8_t* data, int dataLength) {
    // Null data is accepted only together with a length of 0.
    return dataLength >= 0 && (data != nullptr || dataLength == 0);
}

void clearOutput(uint8_t* out, size_t outSize) {
    // A refused build leaves an empty string when the buffer has room for one byte.
    if (out != nullptr && outSize > 0) out[0] = 0;
}

// The default of 1 covers the single-byte kinds P1 to P4 and ZERO_BYTE. These sizes must match
// what putNewerField writes, because the output buffer is sized from them.
size_t newerFieldSize(KDCL_Param field, int dataLength) {
    switch (field) {
    case P1_2BYTES: case P2_2BYTES: case P3_2BYTES: case P4_2BYTES: case P5_2BYTES:
        return 2;
    case P1_4BYTES: case P2_4BYTES: case P3_4BYTES: case FIRST_4_DATA_BYTES:
        return 4;
    case DATA:
        return static_cast<size_t>(dataLength);
    case END:
        return 0;
    default:
        return 1;
    }
}

// Writes the low `bytes` bytes of value, most significant first. Example: 0x0102 in 2 bytes gives
// 01 02; 300 in 1 byte gives 2Ch.
uint8_t* putBigEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) *at++ = static_cast<uint8_t>(value >> (8 * i));
    return at;
}

struct NewerValues {
    int p1, p2, p3, p4, p5;
    const uint8_t* data;
    int dataLength;
};

// Returns the position after the field. FIRST_4_DATA_BYTES relies on the caller having refused
// data shorter than four bytes.
uint8_t* putNewerField(uint8_t* at, KDCL_Param field, const NewerValues& v) {
    switch (field) {
    case P1: return putBigEndian(at, static_cast<uint32_t>(v.p1), 1);
    case P2: return putBigEndian(at, static_cast<uint32_t>(v.p2), 1);
    case P3: return putBigEndian(at, static_cast<uint32_t>(v.p3), 1);
    case P4: return putBigEndian(at, static_cast<uint32_t>(v.p4), 1);
    case P1_2BYTES: return putBigEndian(at, static_cast<uint32_t>(v.p1), 2);
    case P2_2BYTES: return putBigEndian(at, static_cast<uint32_t>(v.p2), 2);
    case P3_2BYTES: return putBigEndian(at, static_cast<uint32_t>(v.p3), 2);
    case P4_2BYTES: return putBigEndian(at, static_cast<uint32_t>(v.p4), 2);
    case P5_2BYTES: return putBigEndian(at, static_cast<uint32_t>(v.p5), 2);
    case P1_4BYTES: return putBigEndian(at, static_cast<uint32_t>(v.p1), 4);
    case P2_4BYTES: return putBigEndian(at, static_cast<uint32_t>(v.p2), 4);
    case P3_4BYTES: return putBigEndian(at, static_cast<uint32_t>(v.p3), 4);
    case ZERO_BYTE: *at = 0; return at + 1;
    case FIRST_4_DATA_BYTES: std::memcpy(at, v.data, 4); return at + 4;
    case DATA:
        if (v.dataLength > 0) std::memcpy(at, v.data, static_cast<size_t>(v.dataLength));
        return at + v.dataLength;
    default: return at;  // older-only kinds never appear in a newer row (checked above)
    }
}

// The text of an older-form command, before the data. Long enough for the longest template
// with ten numbers of 11 characters each.
struct OlderText {
    char bytes[192];
    size_t size = 0;
};

// Formats `text` with the conversion values in order. A %c of 0 ends the text.
void formatOlder(const char* text, const int* values, int valueCount, OlderText& out) {
    // Each `room` failure returns early, so an overlong result is cut rather than overflowing. The
    // caller sizes the frame from out.size, so the cut text is what gets sent.
    int next = 0;
    auto room = [&out](size_t n) { return out.size + n <= sizeof(out.bytes); };
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] != '%') {
            if (!room(1)) return;
            out.bytes[out.size++] = text[i];
            continue;
        }
        const char kind = text[++i];
        if (kind == '%') {
            if (!room(1)) return;
            out.bytes[out.size++] = '%';
            continue;
        }
        // Values past valueCount read as 0, but rowIsValid makes the count match the template.
        const int value = next < valueCount ? values[next] : 0;
        ++next;
        if (kind == 'c') {
            const char byte = static_cast<char>(static_cast<unsigned char>(value));
            if (byte == '\0' || !room(1)) return;
            out.bytes[out.size++] = byte;
        } else {  // 'd'
            // Twelve bytes hold the longest int, "-2147483648" (11 characters), so to_chars cannot
            // run out of room.
            char digits[12];
            const auto result = std::to_chars(digits, digits + sizeof(digits), value);
            const size_t n = static_cast<size_t>(result.ptr - digits);
            if (!room(n)) return;
            std::memcpy(out.bytes + out.size, digits, n);
            out.size += n;
        }
    }
}

}  // namespace

// Constant-time lookup through kRowIndex; returns null for an ID outside 1..KDCL_MAX_COMMAND_ID or
// one without a row.
const KDCL_CommandRow* KDCL_FindCommand(int commandId) noexcept {
    if (commandId < 1 || commandId > KDCL_MAX_COMMAND_ID) return nullptr;
    const int index = kRowIndex[static_cast<size_t>(commandId)];
    return index < 0 ? nullptr : &kCommandTable[index];
}

// True only for the listed command IDs; every other ID, including unknown ones, gives false.
bool KD_ChangesPrinter(KD_Cmd id) noexcept {
    switch (id) {
    // Card moves.
    case KD_Cmd::CardInsert: case KD_Cmd::CardInsertOption: case KD_Cmd::CardInsertStart:
    case KD_Cmd::CardEject: case KD_Cmd::CardEjectExternal: case KD_Cmd::CardEjectOption:
    case KD_Cmd::CardEjectTurned: case KD_Cmd::CardFlip: case KD_Cmd::FlipperToPrinter:
    case KD_Cmd::CardReject: case KD_Cmd::EjectToBox:
    // Printing.
    case KD_Cmd::PrintPanelsZero: case KD_Cmd::PrintPanels: case KD_Cmd::PrintOverlay:
    case KD_Cmd::PrintMono: case KD_Cmd::PrintMonoExt: case KD_Cmd::SkipPanel:
    case KD_Cmd::Laminate: case KD_Cmd::EndOfPrint: case KD_Cmd::Reprint:
    // Stripe writes.
    case KD_Cmd::StripeWriteStart: case KD_Cmd::StripeWriteOption: case KD_Cmd::StripeWriteJitter:
    // Configuration writes.
    case KD_Cmd::SetConfigValue: case KD_Cmd::SetPrintCount: case KD_Cmd::SaveConfig:
    case KD_Cmd::LoadConfig: case KD_Cmd::EepromInit: case KD_Cmd::SetMacAddress:
    case KD_Cmd::SetAddress: case KD_Cmd::SetOptionInfo: case KD_Cmd::SetSystemInfo:
    case KD_Cmd::WriteSerialNumber: case KD_Cmd::SetProductSerial: case KD_Cmd::SetCardCounter:
        return true;
    default:
        return false;
    }
}

// Builds ESC, the 4-character code, a 4-byte big-endian count of parameter bytes, the fields, then
// CR and a zero. Example: fields {P1, P2_2BYTES} with p1 5 and p2 0102h give 3 parameter bytes and
// a length of 9 + 3 + 1 = 13, needing outSize of at least 14. Returns 0 on any refusal.
int KDCL_MakeCommand(KD_Cmd command, int* lastCommandId, int p1, uint8_t* out, size_t outSize,
                     int p2, int p3, int p4, int p5, const uint8_t* data,
                     int dataLength) noexcept {
    const int commandId = static_cast<int>(command);
    // The ID is reported even when the build is refused.
    if (lastCommandId != nullptr) *lastCommandId = commandId;
    const KDCL_CommandRow* row = KDCL_FindCommand(commandId);
    if (row == nullptr || row->newer.code == nullptr || out == nullptr ||
        !dataArgumentsValid(data, dataLength)) {
        clearOutput(out, outSize);
        return 0;
    }

    size_t parameterBytes = 0;
    for (KDCL_Param field : row->newer.fields) {
        // The four data bytes must exist before any size is added up.
        if (field == FIRST_4_DATA_BYTES && dataLength < 4) {
            clearOutput(out, outSize);
            return 0;
        }
        parameterBytes += newerFieldSize(field, dataLength);
    }
    const size_t length = NEWER_HEADER_SIZE + parameterBytes + 1;  // + CR
    // outSize must also hold the trailing zero.
    if (length > static_cast<size_t>(INT_MAX) || outSize < length + 1) {  // + zero
        clearOutput(out, outSize);
        return 0;
    }

    out[0] = ESC;
    std::memcpy(out + 1, row->newer.code, 4);
    // The length field counts only the parameter bytes, not the header or the CR.
    uint8_t* at = putBigEndian(out + 5, static_cast<uint32_t>(parameterBytes), 4);
    const NewerValues values{p1, p2, p3, p4, p5, data, dataLength};
    for (KDCL_Param field : row->newer.fields) at = putNewerField(at, field, values);
    *at++ = CR;
    *at = 0;
    return static_cast<int>(length);
}

// Builds ESC, the formatted template, the data (only when the row lists PLUS_DATA), then CR and a
// zero; returns the length without the zero, or 0 on refusal.
int KDCL_MakeCommandOld(int p2, KD_Cmd command, int p1, uint8_t* out, size_t outSize, int p3,
                        int p4, int p5, int p6, int p7, const uint8_t* data,
                        int dataLength) noexcept {
    const KDCL_CommandRow* row = KDCL_FindCommand(static_cast<int>(command));
    if (row == nullptr || row->older.text == nullptr || out == nullptr ||
        !dataArgumentsValid(data, dataLength)) {
        clearOutput(out, outSize);
        return 0;
    }
    const KDCL_OlderForm& form = row->older;

    const char* text = form.text;
    // Example: a CHAR_WHEN_P1_FROM_128 row called with p1 200 uses the alternative template.
    if (form.choice == KDCL_OlderChoice::CHAR_WHEN_P1_FROM_128 && p1 >= 128)
        text = form.alternative;
    else if (form.choice == KDCL_OlderChoice::SHORT_WHEN_P1_ZERO && p1 == 0)
        text = form.alternative;

    // The printer reads p4 and p5 as 16-bit numbers.
    const int parameters[] = {p1, p2, p3, static_cast<int16_t>(p4), static_cast<int16_t>(p5),
                              p6, p7};
    // At most ten entries, the bound rowIsValid places on every row's arguments.
    int values[MAX_OLDER_VALUES];
    int valueCount = 0;
    bool withData = false;
    for (KDCL_Param arg : form.args) {
        // Argument order gives the conversion order. p4 and p5 arrive already cut to 16 bits:
        // 70000 becomes 4464.
        if (arg >= P1 && arg <= P7) {
            values[valueCount++] = parameters[static_cast<int>(arg) - static_cast<int>(P1)];
        } else if (arg == P2_AS_4_CHARS) {
            // Splits p2 into bytes, most significant first: 41424344h gives 41h, 42h, 43h, 44h. A
            // zero byte ends the text when formatOlder prints it as %c.
            for (int shift = 24; shift >= 0; shift -= 8)
                values[valueCount++] = static_cast<int>((static_cast<uint32_t>(p2) >> shift) & 0xFF);
        } else if (arg == PLUS_DATA) {
            withData = true;
        }
    }

    OlderText formatted;
    formatOlder(text, values, valueCount, formatted);

    // Without PLUS_DATA the data and its length are ignored.
    const size_t appended = withData ? static_cast<size_t>(dataLength) : 0;
    const size_t length = 1 + formatted.size + appended + 1;  // ESC, text, data, CR
    // outSize must also hold the trailing zero.
    if (length > static_cast<size_t>(INT_MAX) || outSize < length + 1) {  // + zero
        clearOutput(out, outSize);
        return 0;
    }

    uint8_t* at = out;
    *at++ = ESC;
    std::memcpy(at, formatted.bytes, formatted.size);
    at += formatted.size;
    if (appended > 0) {
        std::memcpy(at, data, appended);
        at += appended;
    }
    *at++ = CR;
    *at = 0;
    return static_cast<int>(length);
}

// ---- Classifying older-form commands --------------------------------------------------------

namespace {

// Texts (after ESC) whose answer is a data block.
constexpr std::string_view kDataBlockPrefixes[] = {
    "!DP", "!MAC", "!RMD", "!V ", "# ", "%rfta",
    "&KR\r",
    "&KRE\r", "&KREE", "&KRee", "&RIB\r", "&L ", "&L*", "&IC ", "&SAM", "&PSA", "&psa",
    "&RF ", "&RF2",
    // the same twelve with '?' in place of '&'
    "?KRE\r", "?KREE", "?KRee", "?RIB\r", "?L ", "?L*", "?IC ", "?SAM", "?PSA", "?psa",
    "?RF ", "?RF2",
    "+LCDR", "+LCDr", "@ ", "CR", "CF", "CSA", "CSI", "DG", "GSI", "MR", "PDE 2", "PDE 3",
    "RTI", "SGL", "SGR", "SG\r", "S\r", "U\r", "V\r",
};

// Maps a command-text prefix to the wait it needs, in the same unit as the caller's *timeoutUs.
struct TimeoutRule {
    std::string_view prefix;
    int timeoutUs;
};

// Applied in order; a later match replaces an earlier one.
constexpr TimeoutRule kTimeoutRules[] = {
    {"MI", 22000000},   {"!MFP", 22000000}, {"MS", 22000000},   {"MCL", 22000000},
    {"MO", 32000000},   {"!TE", 22000000},  {"!T\r", 10000000}, {"MC\r", 10000000},
    {"CR\r", 5000000},  {"RTI", 5000000},   {"SYNC", 13000000}, {"&RIB", 13000000},
    {"BAR ", 13000000}, {"IPS ", 13000000}, {"IS ", 13000000},  {"IV ", 13000000},
    {"I ", 13000000},   {"IE", 13000000},   {"&rft", 15000000}, {"SN ", 6000000},
    {"SRC", 30000000},  {"CLEA", 40000000}, {"A ", 40000000},   {"BZ ", 30000000},
    {"&KR", 30000000},  {"&C ", 5000000},   {"&L ", 24000000},  {"&L*", 24000000},
    {"?L ", 24000000},  {"?L*", 24000000},  {"@ ", 24000000},   {"# ", 24000000},
    {"&E", 24000000},   {"&IC", 6000000},   {"?IC", 6000000},   {"&SA", 6000000},
    {"?SA", 6000000},   {"&PS", 6000000},   {"?PS", 6000000},   {"&ps", 6000000},
    {"?ps", 6000000},   {"&RF", 4000000},   {"?RF", 4000000},
};

constexpr int kDefaultTimeoutUs = 3000000;
// Used for a text starting with "R\r"; a later matching rule would replace it.
constexpr int kResetTimeoutUs = 30000000;

}  // namespace

// Returns 1 when the text after ESC starts with a data-block prefix, else 0. The wait comes from
// the last matching timeout rule, else the default. Example: ESC "&KRE\r" with *timeoutUs at
// 5000000 returns 1, and only "&KR" matches, so the value is raised to 30000000.
int KDCL_OLD_Response(const uint8_t* command, int length, int* timeoutUs) {
    int response = 0;
    int tableTimeout = kDefaultTimeoutUs;
    // An empty command or one not starting with ESC gets response 0 and the default wait, which is
    // still applied below.
    if (command != nullptr && length > 0 && command[0] == ESC) {
        const std::string_view text(reinterpret_cast<const char*>(command) + 1,
                                    static_cast<size_t>(length - 1));
        // The first match is enough, since the result is only yes or no.
        for (std::string_view prefix : kDataBlockPrefixes) {
            if (text.starts_with(prefix)) {
                response = 1;
                break;
            }
        }
        if (text.starts_with("R\r")) tableTimeout = kResetTimeoutUs;
        // Because the last match wins, a longer prefix has to come after any shorter prefix it
        // extends in order to take effect.
        for (const TimeoutRule& rule : kTimeoutRules)
            if (text.starts_with(rule.prefix)) tableTimeout = rule.timeoutUs;
    }
    // The wait is only ever raised, never lowered, and a null pointer is allowed.
    if (timeoutUs != nullptr && *timeoutUs < tableTimeout) *timeoutUs = tableTimeout;
    // Logs the table value, which may be lower than what *timeoutUs holds.
    KD_Log1("   KDCL_OLD_Response - response = %d, timeout = %d", response, tableTimeout);
    return response;
}
