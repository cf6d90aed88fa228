#include "sim/print_data_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sim/orvpw_sim.h"
#include "sim/print_codecs.h"
#include "sim/printer_state.h"

namespace orvpw::sim {

// ---- What the printer assumes about the host's data ------------------------------------------
//
// The commands carry the dots, not always where they lie on the card. The printer takes
// the host library's layout (the head of 768 dots across the card's short side, the card's
// 643 rows on it, up to 1024 print lines along the card):
//
// 1. Every plane was mirrored across the card before its data was made. On the newer set
//    from firmware 4.00 on it was also turned half round and moved down by n print lines
//    (n = 21 above firmware 4.08; else the host's item 25 + 2 x its item 26 - 9, and hosts
//    of firmware 4.00 .. 4.08 read the printer's items 25 and 26 crosswise, so n = item 26
//    + 2 x item 25 - 9 here): its print lines run backwards from card column 1023 - n and
//    its dots are not mirrored; the last n print lines of the host's plane are not sent.
//    The plane has 1024 lines and the card 1013 columns, so n above 11 leaves the card's
//    last n - 11 columns blank (the factory items give 11; firmware above 4.08 loses 10).
// 2. Newer data types 0 and 1: head line h carries card row h - 32 (firmware below 4.00;
//    22 for mono panels of mono ribbons from firmware 3.08) or h (4.00 and later); the
//    dots of a head line are the print lines Start .. Start + Width - 1 of the TCB head.
// 3. Newer data type 2 (bit slices): 32 sub-lines a print line (8 for overlay and mono),
//    starting with print line 0; even head dots 2n are head positions n, odd ones 2n + 1
//    positions 384 + n; card row r sits at head position 768 - y - 643 + r, y being the
//    TCB Start. 643-dot lines are assumed (the head of the data does not say).
// 4. Older data: a data command's line y + l is card column y + l (GN lines are sent with
//    the printer's item 27 added, which comes off again), dot x + i is card row 642 - x - i.
//    The fields of the heads are the host library's: GT/GH "index 8 y x height width
//    bytes", GS "index 30 y x height width", vG/G/GE "12 x y height width index" (the
//    logo store "DS" belongs to the printer's logo memory). The rows of vZ/Z/EZ are
//    read from their right end, first dot in bit 80h; those of GN first dot in bit 01h.
// 5. K pulse words map back to the lowest ink of their step (8 ink values a step from 32;
//    steps 16 to 19 repeat 12 to 15, so those come back as the lower step); the colour
//    pulse words map back through the pattern rows of the last heat table received (the
//    host's table for printers below firmware 2.34 until one arrives).
// 6. Mono and overlay pulse bytes: any nonzero byte is a dot; with rewrite option 3 every
//    dot is sent as on.

namespace {

constexpr int kHeadDots = 768;
constexpr int kHeadHalf = 384;
constexpr int kHeadBytes = 96;
constexpr int kSlots = 1024;
constexpr int kCardLastRow = kCardRows - 1;
constexpr int kParameterNotValid = 21;
constexpr int kClearNotNeeded = 22;
constexpr int kHistoryLineBytes = 81;
constexpr size_t kTcbFields = 8;   // ColorID, DataMode, GrayMode (2), Start (2), Width (2)

constexpr uint32_t kBlackPulses[30] = {
    0x00000003, 0xC000000F, 0xC000001F, 0xC000003F, 0xC000103F, 0xC000303F, 0xC000703F, 0xC000F03F,
    0xC010F03F, 0xC030F03F, 0xC070F03F, 0xC0F0F03F, 0xC0F0F13F, 0xC0F0F33F, 0xC0F0F73F, 0xC0F0FF3F,
    0xC0F0F13F, 0xC0F0F33F, 0xC0F0F73F, 0xC0F0FF3F, 0xC1F0FF3F, 0xC3F0FF3F, 0xC7F0FF3F, 0xCFF0FF3F,
    0xCFF1FF3F, 0xCFF3FF3F, 0xCFF7FF3F, 0xCFFFFF3F, 0xEFFFFF3F, 0xFFFFFF3F,
};
// The pattern row of printers below firmware 2.34 (used until a heat table arrives).
constexpr uint8_t kDefaultPattern[16] = {3, 4, 5, 6, 6, 7, 7, 8, 8, 0, 1, 2, 5, 6, 7, 7};

int Firmware(const PrinterState& state, bool newer) { return FirmwareNumber(state, newer); }

int Item(const PrinterState& state, int item, int fallback) {
    auto found = state.items.find(item);
    return found == state.items.end() ? fallback : found->second;
}

uint32_t Big(const std::vector<uint8_t>& p, size_t at, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) v = (v << 8) | (at + i < p.size() ? p[at + i] : 0);
    return v;
}

Reply Refuse(PrinterState& state, const std::string& why, int error = kParameterNotValid) {
    state.print_data.last_problem = why;
    return Reply::Refused(error);
}

// Ink of a colour pulse word: each dot bit is read from the first slot the pattern row
// gives it.
struct ColourDecoder {
    int slotOfBit[8];
    explicit ColourDecoder(const uint8_t* pattern) {
        for (int b = 0; b < 8; ++b) {
            slotOfBit[b] = -1;
            for (int s = 0; s < 32; ++s)
                if (pattern[s] == b) {
                    slotOfBit[b] = s;
                    break;
                }
        }
    }
    uint8_t operator()(uint32_t word) const {
        if (word == 0) return 0;
        int v = 0;
        for (int b = 0; b < 8; ++b)
            if (slotOfBit[b] >= 0 && (word >> (31 - slotOfBit[b]) & 1)) v |= 1 << b;
        return static_cast<uint8_t>(v);
    }
};

uint8_t BlackInk(uint32_t word) {
    for (int e = 1; e < 30; ++e)
        if (kBlackPulses[e] == word) return static_cast<uint8_t>(e == 1 ? 32 : 31 + 8 * (e - 1));
    return 0;
}

std::vector<uint8_t> PatternRow(const PrinterState& state, int panel) {
    std::vector<uint8_t> row(32);
    const size_t at = static_cast<size_t>(panel) * 64 + 32;
    if (state.heat_table.size() >= at + 32) {
        std::copy_n(state.heat_table.begin() + static_cast<std::ptrdiff_t>(at), 32, row.begin());
    } else {
        for (int s = 0; s < 32; ++s) row[static_cast<size_t>(s)] = kDefaultPattern[s % 16];
    }
    return row;
}

// Lines the newer set from firmware 4.00 on moves the picture by.
int LaterShift(const PrinterState& state, int firmware) {
    if (firmware > 408) return 21;
    return std::max(0, Item(state, 26, 12) + 2 * Item(state, 25, 4) - 9);
}

void Place(DecodedPlane& plane, int column, int row, uint8_t value) {
    if (column < 0 || column >= kCardColumns || row < 0 || row >= kCardRows) return;
    plane.card[static_cast<size_t>(row) * kCardColumns + column] = plane.one_bit ? (value ? 255 : 0) : value;
}

// A newer plane's print line (as sent) and dot across the card, onto the card. `shift` is
// the later firmware's line shift, or -1 for earlier firmware.
void PlaceNewer(DecodedPlane& plane, int shift, int printLine, int dot, uint8_t value) {
    if (shift >= 0) Place(plane, kCardColumns - 1 - shift - printLine, dot, value);
    else Place(plane, printLine, kCardLastRow - dot, value);
}

void Compose(DecodedPlane& plane, const PrinterState& state, int panel, bool newer) {
    plane.card.assign(static_cast<size_t>(kCardColumns) * kCardRows, 0);
    const int fw = Firmware(state, newer);
    if (!newer) {
        const int offset = plane.command == "GN" ? Item(state, 27, 16) : 0;
        for (int l = 0; l < plane.lines; ++l)
            for (int i = 0; i < plane.dots; ++i) {
                const uint8_t v = plane.values[static_cast<size_t>(l) * plane.dots + i];
                Place(plane, plane.y - offset + l, kCardLastRow - (plane.x + i), v);
            }
        return;
    }
    const int shift = fw >= 400 ? LaterShift(state, fw) : -1;
    if (plane.data_type == 2) {
        const int first = kHeadDots - plane.start - kCardRows;
        for (int slot = 0; slot < plane.lines; ++slot)
            for (int position = 0; position < plane.dots; ++position) {
                const uint8_t v = plane.values[static_cast<size_t>(slot) * plane.dots + position];
                if (v) PlaceNewer(plane, shift, slot, position - first, v);
            }
        return;
    }
    int headStart = fw < 400 ? 32 : 0;
    const int ribbon = state.print_data.print_ribbon_type;
    const bool monoRibbon = ribbon == 4 || ribbon == 6 || ribbon == 11 || ribbon == 12 || ribbon == 14 || ribbon == 15;
    if (panel >= kPanelO && fw >= 308 && monoRibbon && headStart >= 11) headStart -= 10;
    for (int h = 0; h < plane.lines; ++h)
        for (int p = 0; p < plane.dots; ++p) {
            const uint8_t v = plane.values[static_cast<size_t>(h) * plane.dots + p];
            if (v) PlaceNewer(plane, shift, plane.start + p, h - headStart, v);
        }
}

void Keep(PrinterState& state, DecodedPlane plane, int side, int panel, bool newer) {
    PrintDataState& d = state.print_data;
    plane.valid = true;
    plane.sequence = ++d.sequence;
    Compose(plane, state, panel, newer);
    ++d.data_commands;
    DecodedPlane& slot = d.planes[side][panel];
    // History that came before the data (older GU after GN) stays with the panel.
    if (slot.history && !plane.history && slot.sequence + 1 >= plane.sequence) {
        plane.history = true;
        plane.pint = slot.pint;
        plane.h1 = slot.h1;
        plane.h2 = slot.h2;
        plane.h3 = slot.h3;
        plane.tbl_color = slot.tbl_color;
    }
    slot = std::move(plane);
    if (!d.plane_folder.empty()) {
        const std::string name = std::string(side ? "back_" : "front_") + PanelName(panel) + ".png";
        WriteCardPlanePng(slot, d.plane_folder + "/" + name);
    }
}

int PanelOfBit(int bits) {
    for (int p = 0; p < kPanelCount; ++p)
        if (bits == (1 << p)) return p;
    return -1;
}

// ---- Newer data ----------------------------------------------------------------------------

bool DecodeNewer(const PrinterState& state, const std::vector<uint8_t>& params, int panel, DecodedPlane& plane,
                 std::string& problem) {
    const int type = static_cast<int>(Big(params, 2, 2));
    plane.data_type = type;
    plane.start = static_cast<int>(Big(params, 4, 2));
    plane.width = static_cast<int>(Big(params, 6, 2));
    const uint8_t* payload = params.data() + kTcbFields;
    const size_t size = params.size() - kTcbFields;
    const bool oneBit = panel >= kPanelO;
    plane.one_bit = oneBit;
    const ColourDecoder colour(PatternRow(state, std::min(panel, 2)).data());
    auto ink = [&](uint32_t word) { return panel == kPanelK ? BlackInk(word) : colour(word); };
    if (type == 0 || type == 1) {
        if (size % kHeadDots != 0) {
            problem = "payload is not 768 head lines";
            return false;
        }
        const size_t lineBytes = size / kHeadDots;
        const bool pairs = oneBit && type == 0 && (state.print_data.rewrite_option == 2 || state.print_data.rewrite_option == 3);
        size_t dots = lineBytes;
        if (!oneBit && type == 0) dots = lineBytes / 4;
        if (oneBit && type == 1) dots = lineBytes * 8;
        if (pairs) dots = lineBytes / 2;
        plane.lines = kHeadDots;
        plane.dots = static_cast<int>(dots);
        plane.values.assign(static_cast<size_t>(kHeadDots) * dots, 0);
        for (size_t h = 0; h < kHeadDots; ++h) {
            const uint8_t* line = payload + h * lineBytes;
            uint8_t* out = plane.values.data() + h * dots;
            for (size_t p = 0; p < dots; ++p) {
                if (!oneBit && type == 0) {
                    const uint32_t word = (uint32_t{line[4 * p]} << 24) | (uint32_t{line[4 * p + 1]} << 16) |
                                          (uint32_t{line[4 * p + 2]} << 8) | line[4 * p + 3];
                    out[p] = ink(word);
                } else if (!oneBit) {
                    out[p] = line[p];
                } else if (type == 1) {
                    out[p] = line[p / 8] >> (7 - p % 8) & 1;
                } else {
                    out[p] = (pairs ? line[2 * p + 1] : line[p]) != 0;
                }
            }
        }
        return true;
    }
    if (type == 2) {
        const int perLine = oneBit ? 8 : 32;
        if (size != static_cast<size_t>(kSlots) * perLine * kHeadBytes) {
            problem = "bit-sliced payload of the wrong size";
            return false;
        }
        plane.lines = kSlots;
        plane.dots = kHeadDots;
        plane.values.assign(static_cast<size_t>(kSlots) * kHeadDots, 0);
        for (int slot = 0; slot < kSlots; ++slot) {
            const uint8_t* sub = payload + static_cast<size_t>(slot) * perLine * kHeadBytes;
            for (int d = 0; d < kHeadDots; ++d) {
                uint32_t word = 0;
                for (int t = 0; t < perLine; ++t)
                    if (sub[static_cast<size_t>(t) * kHeadBytes + d / 8] >> (d % 8) & 1) word |= 1u << (perLine - 1 - t);
                const int position = d % 2 == 0 ? d / 2 : kHeadHalf + d / 2;
                plane.values[static_cast<size_t>(slot) * kHeadDots + position] = oneBit ? (word != 0) : ink(word);
            }
        }
        return true;
    }
    problem = "unknown data type";
    return false;
}

// ---- Older data ----------------------------------------------------------------------------

bool SaneSize(int height, int width) { return height >= 0 && width >= 0 && height <= 1192 && width <= 1024; }

}  // namespace

const char* PanelName(int panel) {
    static constexpr const char* kNames[kPanelCount] = {"Y", "M", "C", "K", "O", "mono", "monoext"};
    return panel >= 0 && panel < kPanelCount ? kNames[panel] : "?";
}

Reply PrintDataTransfer(PrinterState& state, const Command& command) {
    if (DropsPrintData(state)) return DroppedConnection();
    PrintDataState& d = state.print_data;
    if (command.mnemonic == "NCB" && d.refuse_network_blocks > 0) {
        --d.refuse_network_blocks;
        return Refuse(state, "network block refused (knob)", kClearNotNeeded);
    }
    if (command.params.size() < kTcbFields) return Refuse(state, "data transfer head too short");
    const int colorId = command.params[0];
    const int panel = PanelOfBit(colorId & 0x7F);
    if (panel < 0) return Refuse(state, "data transfer names no single panel");
    DecodedPlane plane;
    plane.command = "$" + command.mnemonic;
    std::string problem;
    if (!DecodeNewer(state, command.params, panel, plane, problem)) return Refuse(state, problem);
    Keep(state, std::move(plane), colorId >> 7, panel, true);
    StreamDataArrived(state);
    return Reply::Done();
}

Reply PrintDataHistory(PrinterState& state, const Command& command) {
    PrintDataState& d = state.print_data;
    const std::vector<uint8_t>& p = command.params;
    if (p.size() < 3 || (p.size() - 3) % 3 != 0) return Refuse(state, "history of the wrong length");
    const int panel = PanelOfBit(p[0] & 0x7F);
    if (panel < 0) return Refuse(state, "history names no single panel");
    DecodedPlane& plane = d.planes[p[0] >> 7][panel];
    const size_t lines = (p.size() - 3) / 3;
    plane.history = true;
    plane.h1.resize(lines);
    plane.h2.resize(lines);
    plane.h3.resize(lines);
    for (size_t i = 0; i < lines; ++i) {
        plane.h1[i] = p[1 + 3 * i];
        plane.h2[i] = p[2 + 3 * i];
        plane.h3[i] = p[3 + 3 * i];
    }
    plane.tbl_color = static_cast<int>(Big(p, p.size() - 2, 2));
    ++d.history_commands;
    return Reply::Done();
}

Reply PrintDataClear(PrinterState& state, const Command& command) {
    if (command.params.empty()) return Refuse(state, "clear without panels");
    const int bits = command.params[0];
    const int side = bits >> 7;
    for (int p = 0; p < kPanelO + 3; ++p)
        if (bits & (1 << p) & 0x7F) state.print_data.planes[side][p] = DecodedPlane{};
    ++state.print_data.clears;
    return Reply::Done();
}

Reply PrintDataStart(PrinterState& state, const Command& command) {
    PrintDataState& d = state.print_data;
    d.rewrite_option = command.params.empty() ? 0 : command.params[0];
    ++d.starts_of_printing;
    if (d.ontime_answer.empty()) return Reply::Done();
    return Reply::WithData(d.ontime_answer);
}

Reply PrintDataOlder(PrinterState& state, const Command& command) {
    PrintDataState& d = state.print_data;
    const std::string keyword = command.text.substr(0, command.text.find(' '));
    const std::vector<int> n = OlderNumbers(command.text);
    const std::vector<uint8_t>& data = command.params;
    auto sideOf = [](int index) { return index >= 10 ? 1 : 0; };
    auto panelOf = [](int index) { return index % 10; };

    if (keyword != "vG" && keyword != "G" && keyword != "GE" && DropsPrintData(state)) return DroppedConnection();
    if (keyword == "vG" || keyword == "G" || keyword == "GE") {
        if (n.size() < 6 || !SaneSize(n[3], n[4])) return Refuse(state, "bad 1-bit head");
        d.mono_head = {true, n[1], n[2], n[3], n[4], n[5]};
        return Reply::Done();
    }
    if (keyword == "vZ" || keyword == "Z" || keyword == "EZ") {
        const PrintDataState::MonoHead head = d.mono_head;
        d.mono_head.valid = false;
        // Without its head the printer cannot read the data (and "Z..." may be any text).
        if (!head.valid) return Reply::Unknown();
        const int inc = (head.width + 7) / 8;
        std::vector<uint8_t> packed;
        if (!DecodeMonoItems(data.data(), data.size(), static_cast<size_t>(inc) * head.height, packed))
            return Refuse(state, "bad compressed 1-bit data");
        DecodedPlane plane;
        plane.command = keyword;
        plane.one_bit = true;
        plane.lines = head.height;
        plane.dots = head.width;
        plane.x = head.x;
        plane.y = head.y;
        plane.values.assign(static_cast<size_t>(head.height) * head.width, 0);
        for (int l = 0; l < head.height; ++l)
            for (int k = 0; k < head.width; ++k)
                if (packed[static_cast<size_t>(l) * inc + k / 8] & (0x80 >> (k % 8)))
                    plane.values[static_cast<size_t>(l) * head.width + (head.width - 1 - k)] = 1;
        const int panel = keyword == "vZ" ? kPanelO : (keyword == "Z" ? kPanelMono : kPanelMonoExt);
        Keep(state, std::move(plane), sideOf(head.index), panel, false);
        return Reply::Done();
    }
    if (keyword == "GN" || keyword == "GT" || keyword == "GH" || keyword == "GS") {
        const size_t fields = keyword == "GS" ? 6 : 7;
        if (n.size() < fields || !SaneSize(n[4], n[5]) || n[0] < 0 || panelOf(n[0]) > kPanelMonoExt)
            return Refuse(state, "bad data head");
        DecodedPlane plane;
        plane.command = keyword;
        const int height = n[4];
        const int width = n[5];
        plane.lines = height;
        plane.dots = width;
        plane.y = n[2];
        plane.x = n[3];
        const size_t dots = static_cast<size_t>(height) * width;
        plane.values.assign(dots, 0);
        if (keyword == "GS") {
            std::vector<uint8_t> values;
            if (!DecodeColourItems(data.data(), data.size(), dots, values)) return Refuse(state, "bad compressed colour data");
            for (size_t i = 0; i < dots; ++i) plane.values[i] = static_cast<uint8_t>(values[i] << 3);
        } else if (keyword == "GN") {
            const int inc = (width + 7) / 8;
            const size_t planeBytes = static_cast<size_t>(inc) * height;
            const bool eight = n[1] == 32 && data.size() == planeBytes * 8;
            if (!eight && data.size() != planeBytes) return Refuse(state, "GN data of the wrong size");
            plane.one_bit = !eight;
            for (int l = 0; l < height; ++l)
                for (int i = 0; i < width; ++i) {
                    const size_t at = static_cast<size_t>(l) * inc + i / 8;
                    const int bit = i % 8;
                    uint8_t v = 0;
                    if (eight) {
                        for (int k = 0; k < 8; ++k) v |= static_cast<uint8_t>((data[planeBytes * k + at] >> bit & 1) << k);
                    } else {
                        v = data[at] >> bit & 1;
                    }
                    plane.values[static_cast<size_t>(l) * width + i] = v;
                }
        } else {
            if (data.size() != dots) return Refuse(state, "raw data of the wrong size");
            std::copy(data.begin(), data.end(), plane.values.begin());
        }
        Keep(state, std::move(plane), sideOf(n[0]), panelOf(n[0]), false);
        return Reply::Done();
    }
    if (keyword == "GU") {
        if (n.size() < 4 || n[0] < 0 || n[2] < 0 || n[3] < 0) return Refuse(state, "bad history head");
        const int panel = panelOf(n[0]);
        if (panel > kPanelMonoExt) return Refuse(state, "bad history panel");
        const size_t history = panel <= kPanelC ? static_cast<size_t>(n[3]) : static_cast<size_t>(n[3]) * kHistoryLineBytes;
        const size_t expected = static_cast<size_t>(n[2]) + (n[3] > 0 ? 2 + 2 * history : 0);
        if (data.size() != expected) return Refuse(state, "history of the wrong length");
        DecodedPlane& plane = d.planes[sideOf(n[0])][panel];
        plane.history = true;
        plane.pint.assign(data.begin(), data.begin() + n[2]);
        plane.h1.clear();
        plane.h2.clear();
        plane.h3.clear();
        if (n[3] > 0) {
            const auto h1 = data.begin() + n[2] + 1;
            plane.h1.assign(h1, h1 + static_cast<std::ptrdiff_t>(history));
            plane.h2.assign(h1 + static_cast<std::ptrdiff_t>(history) + 1, h1 + static_cast<std::ptrdiff_t>(2 * history) + 1);
        }
        ++d.history_commands;
        return Reply::Done();
    }
    return Reply::Unknown();
}

Reply PrintDataOlderClear(PrinterState& state, const Command& command) {
    PrintDataState& d = state.print_data;
    const std::string keyword = command.text.substr(0, command.text.find(' '));
    const std::vector<int> n = OlderNumbers(command.text);
    if (keyword == "$FP") {
        if (n.empty() || n[0] < 0) return Refuse(state, "clear without a panel");
        d.planes[n[0] >= 10][std::min(n[0] % 10, int{kPanelK})] = DecodedPlane{};
    } else {
        const int panel = keyword == "vF" ? kPanelO : (keyword == "F" ? kPanelMono : kPanelMonoExt);
        d.planes[!n.empty() && n[0] == 1][panel] = DecodedPlane{};
    }
    ++d.clears;
    return Reply::Done();
}

Reply PrintDataOnTimeRatio(PrinterState& state, const Command& command) {
    const std::vector<int> n = OlderNumbers(command.text);
    if (n.size() < 4) return Refuse(state, "on-time ratio needs four values");
    for (size_t i = 0; i < 4; ++i) state.print_data.ontime_ratio[i] = n[i];
    return Reply::Done();
}

bool WriteCardPlanePng(const DecodedPlane& plane, const std::string& path) {
    if (!plane.valid || plane.card.size() != static_cast<size_t>(kCardColumns) * kCardRows) return false;
    // Ink dark on white.
    std::vector<uint8_t> gray(plane.card.size());
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(255 - plane.card[i]);
    PngPicture picture;
    picture.width = kCardColumns;
    picture.height = kCardRows;
    picture.format = PngPicture::Format::gray;
    picture.pixels = gray.data();
    picture.stride = kCardColumns;
    picture.size = gray.size();
    return WritePng(path, picture, nullptr);
}

int WriteCardPlanePngs(const PrintDataState& state, const std::string& folder) {
    int written = 0;
    for (int side = 0; side < 2; ++side)
        for (int p = 0; p < kPanelCount; ++p) {
            const DecodedPlane& plane = state.planes[side][p];
            if (!plane.valid) continue;
            const std::string name = std::string(side ? "back_" : "front_") + PanelName(p) + ".png";
            written += WriteCardPlanePng(plane, folder + "/" + name) ? 1 : 0;
        }
    return written;
}

const SimCommandTable& PrintDataCommands() {
    static const SimCommandTable table = {
        {"$TCB", {}, PrintDataTransfer},
        {"$NCB", {}, PrintDataTransfer},
        {"$CDT", {}, PrintDataHistory},
        {"", {"GN", "GU", "GT", "GH", "GS", "vG", "G", "GE", "vZ", "Z", "EZ"}, PrintDataOlder},
        {"", {"+SMP"}, PrintDataOnTimeRatio},
    };
    return table;
}

}  // namespace orvpw::sim
