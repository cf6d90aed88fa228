// The configuration items: their ranges, the newer item read and write, the print count, the
// configuration save and load, and the older commands that each write one or two items.
#include "sim/items_model.h"

#include <map>
#include <string>

#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

// Answered for a missing or malformed parameter, a missing item or an out-of-range value;
// StoreItem returns the same number.
constexpr int kParameterNotValid = 21;

// Ranges of the configuration items; items missing here do not exist.
struct ItemRange {
    int32_t min;
    int32_t max;
};

// Built once on first use. Bounds are inclusive, and NGetItem, OGetItem and StoreItem all look
// items up here, so an item absent from this map can be neither read nor written through them.
const std::map<int, ItemRange>& ItemRanges() {
    static const std::map<int, ItemRange> ranges = {
        {10, {0, 255}}, {11, {0, 255}}, {12, {0, 255}}, {13, {0, 255}}, {14, {0, 255}},
        {15, {0, 255}}, {16, {0, 255}}, {17, {0, 255}}, {18, {0, 255}}, {19, {0, 255}},
        {20, {0, 255}}, {23, {0, 3}},   {24, {0, 255}}, {25, {0, 60}},  {26, {0, 60}},
        {27, {0, 64}},  {28, {0, 255}}, {30, {0, 255}}, {31, {0, 255}}, {32, {0, 0x7FFFFFFF}},
        {33, {0, 255}}, {34, {0, 255}}, {35, {0, 2550}}, {36, {0, 255}}, {37, {0, 255}},
        {38, {0, 3}},   {39, {0, 255}}, {40, {0, 600}}, {42, {0, 255}}, {44, {0, 255}},
        {47, {0, 255}}, {52, {0, 255}}, {53, {0, 255}}, {54, {0, 255}}, {55, {0, 255}},
    };
    return ranges;
}

// The cast to unsigned sends any negative value to the 4-byte form; for example 300 gives 01 2C
// and 0x12345 gives 00 01 23 45.
std::vector<uint8_t> ValueBytes(int32_t value) {
    // The shortest big-endian form of the value: 1, 2 or 4 bytes.
    const uint32_t v = static_cast<uint32_t>(value);
    if (v <= 0xFF) return {static_cast<uint8_t>(v)};
    if (v <= 0xFFFF) return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// The reply is the item number byte followed by ValueBytes, so its length depends on the value:
// item 40 holding 150 answers 28 96. Item 37 has a range but is refused here.
Reply NGetItem(PrinterState& s, const Command& c) {
    if (c.params.empty()) return Reply::Refused(kParameterNotValid);
    const int item = c.params[0];
    if (ItemRanges().find(item) == ItemRanges().end() || item == 37) return Reply::Refused(kParameterNotValid);
    std::vector<uint8_t> data{static_cast<uint8_t>(item)};
    std::vector<uint8_t> value = ValueBytes(ItemValue(s, item));
    data.insert(data.end(), value.begin(), value.end());
    return Reply::WithData(std::move(data));
}

Reply NSetItem(PrinterState& s, const Command& c) {
    // Exactly five parameter bytes: the item, then a 4-byte big-endian value in params 1 to 4; the
    // range check is left to StoreItem.
    if (c.params.size() != 5) return Reply::Refused(kParameterNotValid);
    const int item = c.params[0];
    if (item == 37) return Reply::Refused(kParameterNotValid);
    return StoreItemReply(s, item, static_cast<int32_t>(ParamBigEndian(c, 1, 4)));
}

Reply NGetPrintCount(PrinterState& s, const Command&) {
    // Always four bytes, unlike NGetItem, so a count of 5 answers 00 00 00 05.
    const uint32_t v = static_cast<uint32_t>(ItemValue(s, 32));
    return Reply::WithData({static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

Reply NSetPrintCount(PrinterState& s, const Command& c) {
    // A value with the top bit set becomes negative after the cast and is refused by StoreItem,
    // whose range for item 32 starts at 0.
    return StoreItemReply(s, 32, static_cast<int32_t>(ParamBigEndian(c, 0, 4)));
}

Reply NSaveConfiguration(PrinterState& s, const Command&) {
    // Copies the whole item map; NLoadConfiguration restores this copy.
    s.saved_items = s.items;
    ++s.configuration_saves;
    return Reply::Done();
}

Reply NLoadConfiguration(PrinterState& s, const Command&) {
    // With no snapshot taken the items stay as they are, but the load is still counted.
    if (!s.saved_items.empty()) s.items = s.saved_items;
    ++s.configuration_loads;
    return Reply::Done();
}

Reply OGetItem(PrinterState& s, const Command& c) {
    const int item = OlderNumber(c.text, 0, -1);
    if (item == 42) return TextReply(std::to_string(s.sensor_position));  // sensor position
    // Items 35 and 36 exist in the range table yet cannot be read with this command, while item
    // 37, refused by NGetItem, can.
    if (ItemRanges().find(item) == ItemRanges().end() || item == 35 || item == 36)
        return Reply::Refused(kParameterNotValid);
    return TextReply(std::to_string(ItemValue(s, item)));
}

// One older command per item: "+ID 2" writes item 23, and so on.
Reply OItemWrite(PrinterState& s, const Command& c) {
    // The keyword is the text up to the first space, or the whole text when there is no space.
    const std::string keyword = c.text.substr(0, c.text.find(' '));
    static const std::map<std::string, int> kSingle = {
        {"!R", 10}, {"+C", 19}, {"+CV", 20}, {"+ID", 23}, {"+OY", 27}, {"+OS", 28}, {"+CD", 30},
        {"!I", 31}, {"!SPC", 32}, {"+RS", 33}, {"+CRP", 34}, {"+MVS", 37}, {"+RMS", 38}, {"+EO", 39},
    };
    // The first number picks one of four consecutive items and the second is the value: "+$C 2 40"
    // writes 40 to item 13, "+$L 2 40" writes it to item 17.
    if (keyword == "+$C" || keyword == "+$L") {
        const int colour = OlderNumber(c.text, 0, -1);
        if (colour < 0 || colour > 3) return Reply::Refused(kParameterNotValid);
        return StoreItemReply(s, (keyword == "+$C" ? 11 : 15) + colour, OlderNumber(c.text, 1));
    }
    if (keyword == "+O") {
        // Item 25 is stored first; if it is refused, item 26 is left untouched, but if only 26 is
        // refused, 25 keeps its new value.
        if (int error = StoreItem(s, 25, OlderNumber(c.text, 0)); error != 0) return Reply::Refused(error);
        return StoreItemReply(s, 26, OlderNumber(c.text, 1));
    }
    auto found = kSingle.find(keyword);
    // Item 37 is writable through "+MVS" here although NSetItem refuses it.
    if (found == kSingle.end()) return Reply::Unknown();
    return StoreItemReply(s, found->second, OlderNumber(c.text, 0));
}

Reply OControlTimeRead(PrinterState& s, const Command&) {
    // Items 40 and 35 are held in tenths and shown with integer division: the factory values 150
    // and 100 answer "15 10".
    return TextReply(std::to_string(ItemValue(s, 40) / 10) + " " + std::to_string(ItemValue(s, 35) / 10));
}

Reply OControlTimeWrite(PrinterState& s, const Command& c) {
    std::vector<int> args = OlderNumbers(c.text);
    if (args.empty()) return Reply::Refused(kParameterNotValid);
    // Arguments are scaled by ten before storing, so "MW 15 10" stores 150 and 100, and item 40's
    // range of 0 to 600 admits 0 to 60. A refused second value leaves the first one written.
    if (int error = StoreItem(s, 40, args[0] * 10); error != 0) return Reply::Refused(error);
    if (args.size() > 1) return StoreItemReply(s, 35, args[1] * 10);
    return Reply::Done();
}

}  // namespace

int32_t ItemValue(const PrinterState& state, int item) {
    // Item 38 is read from ribbon_maker rather than the map; StoreItem writes both so they stay in
    // step.
    if (item == 38) return state.ribbon_maker;
    auto found = state.items.find(item);
    // An item missing from the map reads as 0.
    return found == state.items.end() ? 0 : found->second;
}

// Stores an item; 21 when the item does not exist or the value is out of its range.
int StoreItem(PrinterState& state, int item, int32_t value) {
    auto range = ItemRanges().find(item);
    if (range == ItemRanges().end() || value < range->second.min || value > range->second.max)
        return kParameterNotValid;
    // The range of item 38 (0 to 3) fits the byte.
    if (item == 38) state.ribbon_maker = static_cast<uint8_t>(value);
    state.items[item] = value;
    return 0;
}

Reply StoreItemReply(PrinterState& state, int item, int32_t value) {
    int error = StoreItem(state, item, value);
    return error != 0 ? Reply::Refused(error) : Reply::Done();
}

// Items as a printer leaves the factory. Print start and end X (25, 26) are calibrated: the
// later firmware's line shift they give (sim/print_data_model.cpp) is 11, so print line 0
// lies on the card's last column and no column of the card is lost.
std::map<int, int32_t> FactoryItems() {
    // Item 38 has no factory entry here; ItemValue answers it from ribbon_maker.
    return {{10, 30}, {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 10}, {16, 10}, {17, 10}, {18, 10},
            {19, 10}, {20, 10}, {23, 0}, {24, 0}, {25, 4}, {26, 12}, {27, 16}, {28, 0}, {30, 0},
            {31, 0}, {32, 0}, {33, 0}, {34, 0}, {35, 100}, {36, 0}, {37, 0}, {39, 0}, {40, 150},
            {42, 0}, {44, 0}, {47, 0}, {52, 0}, {53, 0}, {54, 0}, {55, 0}};
}

const SimCommandTable& ItemCommands() {
    // Newer commands are keyed by their first field; older ones leave it empty and list their
    // keywords, and OItemWrite tells its many keywords apart itself. "!SPC" appears in both forms.
    static const SimCommandTable table = {
        {"!GCV", {}, NGetItem},
        {"!SCV", {}, NSetItem},
        {"!GPC", {}, NGetPrintCount},
        {"!SPC", {}, NSetPrintCount},
        {"!SCF", {}, NSaveConfiguration},
        {"!LCF", {}, NLoadConfiguration},
        {"", {"!V"}, OGetItem},
        {"", {"!R", "+$C", "+$L", "+C", "+CV", "+ID", "+O", "+OY", "+OS", "+CD", "!I", "!SPC", "+RS", "+CRP", "+MVS", "+RMS", "+EO"}, OItemWrite},
        {"", {"MR"}, OControlTimeRead},
        {"", {"MW"}, OControlTimeWrite},
    };
    return table;
}

}  // namespace orvpw::sim
