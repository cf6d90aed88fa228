// Heat history: the Pint line values, the dropping of lines they call for, the history
// lines of colour and K, the bit history of 1-bit panels, the Pint table of the add
// algorithm and the mono bit data.
#include <algorithm>
#include <string>

#include "core/controller.h"
#include "core/printer_services.h"
#include "diag/log.h"
#include "platform/profile_file.h"
#include "print/plane_simd.h"
#include "print/print_data_internal.h"
#include "print/print_state.h"

namespace {

constexpr int kCardDots = 643;
constexpr int kInkSumFull = 163965;  // 643 x 255
// Fixed entry count of the newer history tables; KD_MakeCalbData_New also sizes its tables to at
// least this.
constexpr int kNewerHistoryEntries = 1024;

// The lines and dots a routine looks at: the whole plane on the newer set, the data
// command's rectangle on the older set.
struct Range {
    // First line, line count, first dot and dot count, always inside the plane.
    int line0, lineCount, dot0, dotCount;
};
Range RangeOf(const KD_MakerJob& job) {
    if (job.newSet) return {0, job.lines, 0, job.dots};
    // Clamping keeps the rectangle inside the plane, e.g. y = 1000 on 600 lines gives line0 600
    // and a line count of 0.
    const int line0 = std::clamp(job.y, 0, job.lines);
    const int dot0 = std::clamp(job.x, 0, job.dots);
    return {line0, std::clamp(job.h, 0, job.lines - line0), dot0, std::clamp(job.w, 0, job.dots - dot0)};
}

const uint8_t* LineAt(const KD_MakerJob& job, int line) {
    // Lines lie job.dots bytes apart in the plane.
    return job.plane->data() + static_cast<size_t>(line) * job.dots;
}

int PinValue(KD_MakerJob& job) {
    int value = 0;
    // Parameter 28 is read through the job's readItem hook when one is set, else from the printer;
    // any failure gives the default 112.
    const int status = job.readItem ? job.readItem(*job.ctrl, 28, &value) : KD_GetParametersEx(*job.ctrl, 28, &value);
    return status == 0 ? value : 112;
}

int SettingOf(const CKDCtrl& ctrl, const char* key, int fallback) {
    // Reads an integer from the FW_ADJ section of the settings file, or returns fallback.
    return orvpw::platform::ProfileGetInt(ctrl.m_SettingsPath, "FW_ADJ", key, fallback);
}

// Moves print lines up over the dropped ones: output line o takes `source[o]`; lines past
// the end of the source are cleared.
void CompactLines(KD_MakerJob& job, const std::vector<int>& source) {
    uint8_t* plane = job.plane->data();
    const size_t dots = static_cast<size_t>(job.dots);
    for (int o = 0; o < job.lines; ++o) {
        // Entries past the end of source map to job.lines, which clears the line; since source is
        // ascending and source[o] is never below o, copying in order never overwrites a line still
        // to be read.
        const int from = o < static_cast<int>(source.size()) ? source[o] : job.lines;
        if (from == o) continue;
        if (from < job.lines) std::memmove(plane + o * dots, plane + static_cast<size_t>(from) * dots, dots);
        else std::memset(plane + o * dots, 0, dots);
    }
}

}  // namespace

void KD_MakePintData(const KD_MakerJob& job, KD_History& history) {
    const Range r = RangeOf(job);
    KD_Log2("KD_MakePintData - nColorIndex = %d, sx = %d, sy = %d, wid = %d, hgt = %d, inc = %d", job.colourIndex,
            r.dot0, r.line0, r.dotCount, r.lineCount, job.dots);
    KD_Log2("KD_MakePintData - start, lines = %d", r.lineCount);
    // One value per line of the range, all starting at 0.
    history.pint.assign(static_cast<size_t>(r.lineCount), 0);
    const bool from139 = job.firmware >= 139;
    static constexpr uint8_t kThresholds[4] = {0, 10, 128, 255};
    for (int l = 0; l < r.lineCount; ++l) {
        const LineCounts counts = CountLine(LineAt(job, r.line0 + l) + r.dot0, r.dotCount, kThresholds);
        // From 1.39 a dot is on when it holds any ink (its ink sum is the line's); before,
        // above 10.
        const int on = from139 ? counts.above[0] : counts.above[1];
        const int sum = counts.sum;
        const int dense = counts.above[2];
        int value = 0;
        // Before 1.39 the value steps with the inked-dot count, e.g. 250 dots -> 2, and 450 dots
        // with 420 dense dots -> 5.
        if (!from139) {
            if (on <= 100) value = 0;
            else if (on <= 200) value = 1;
            else if (on <= 300) value = 2;
            else if (on <= 400) value = 3;
            else value = dense > 400 ? 5 : 4;
        } else if (on > 10) {
            // Example from 1.39: 300 dots with ink sum 38400 average 128, so a = (2560 - 1280) /
            // 256 = 5 and the value is 30 - 5 = 25; lines with 10 or fewer dots keep 0.
            const int a = (2560 - 10 * (sum / on)) / 256;
            if (on <= 240) value = 20 - a;
            else if (on <= 360) value = 30 - a;
            else if (on <= 480) value = 40 - a;
            else value = 50 - a;
        }
        history.pint[static_cast<size_t>(l)] = value;
    }
    history.pintLines = r.lineCount;
}

void KD_ApplyPintData(KD_MakerJob& job, KD_History& history) {
    // The older set keeps every line.
    if (!job.newSet) return;
    // Heat limit per run of kept lines: 2500 from firmware 1.39, else 400.
    const int limit = job.firmware >= 139 ? 2500 : 400;
    const int pin = PinValue(job);
    KD_Log2("pint_dot_cal = %d, pin_val = %d, PINT_DEFAULT = %d, X_SMART_CARD_START = %d", limit, pin, 112, 0);
    std::vector<int> source;
    source.reserve(static_cast<size_t>(job.lines));
    int sum = 0;
    int all = 0;
    int dropped = 0;
    for (int s = 0; s < job.lines; ++s) {
        const int value = s < static_cast<int>(history.pint.size()) ? history.pint[static_cast<size_t>(s)] : 0;
        sum += value;
        all += value;
        // When adding a line's value passes the limit, that line is dropped and the running sum
        // restarts at 0, e.g. limit 400 with values 150, 150, 150 drops the third line.
        if (sum > limit) {
            ++dropped;
            KD_Log2("pint - y = %d, c = %d, skip line = %d, pint_dot_cal = %d, pint_cal = %d", s, value, dropped, limit,
                    all);
            sum = 0;
            continue;
        }
        source.push_back(s);
    }
    // Lines are moved only when at least one was dropped.
    if (dropped > 0) CompactLines(job, source);
}

void KD_MakeHistoryData(const KD_MakerJob& job, KD_History& history, const uint8_t* packed, int inc) {
    const Range r = RangeOf(job);
    KD_Log2("KD_MakeHistoryData - nColorIndex = %d, sx = %d, sy = %d, wid = %d, hgt = %d, inc = %d", job.colourIndex,
            r.dot0, r.line0, r.dotCount, r.lineCount, packed ? inc : job.dots);
    KD_Log2("new_pint_flag = %d (1 = V139 ~)", job.firmware >= 139 ? 1 : 0);
    if (packed != nullptr) {
        // Bit history of a packed 1-bit plane (first dot in bit 0x01): 81-byte lines.
        const int lines = r.lineCount;
        // Byte offset of the first dot within each bit-history line.
        const int offset = r.dot0 / 8;
        history.h1.assign(static_cast<size_t>(lines) * kBitHistoryLineBytes, 0);
        history.h2.assign(static_cast<size_t>(lines) * kBitHistoryLineBytes, 0);
        // Bytes that fit after the offset and exist in the source line, e.g. dot0 = 16 gives
        // offset 2 and 79 bytes when inc is at least 79.
        const int usable = std::clamp(kBitHistoryLineBytes - offset, 0, inc);
        auto src = [&](int line, int k) -> uint8_t {
            // Reads outside the plane give 0, so line -1 and bytes past inc count as empty.
            return line >= 0 && k < inc ? packed[static_cast<size_t>(line) * inc + k] : 0;
        };
        for (int i = 0; i < lines; ++i) {
            uint8_t* h1 = history.h1.data() + static_cast<size_t>(i) * kBitHistoryLineBytes + offset;
            uint8_t* h2 = history.h2.data() + static_cast<size_t>(i) * kBitHistoryLineBytes + offset;
            for (int k = 0; k < usable; ++k) {
                const uint8_t e = src(i, k);
                // h1 marks dots newly inked against the previous line; h2 marks them against two
                // lines back and is empty for the first two lines.
                h1[k] = i == 0 ? e : static_cast<uint8_t>(e & ~src(i - 1, k));
                h2[k] = i >= 2 ? static_cast<uint8_t>(e & ~src(i - 2, k)) : 0;
            }
            // Neighbour rule: a dot between two empty neighbours keeps its second-line
            // history, one between two inked neighbours loses it.
            auto rule = [](uint8_t& target, int bit, bool sourceBit, bool left, bool right) {
                if (!left && !right) {
                    if (sourceBit) target = static_cast<uint8_t>(target | (1u << bit));
                } else if (left && right) {
                    target = static_cast<uint8_t>(target & ~(1u << bit));
                }
            };
            for (int k = 0; k < usable; ++k) {
                const uint8_t e = src(i, k);
                const uint8_t f = src(i, k + 1);
                for (int bit = 1; bit <= 6; ++bit)
                    rule(h2[k], bit, e >> bit & 1, e >> (bit - 1) & 1, e >> (bit + 1) & 1);
                rule(h2[k], 7, e >> 7 & 1, e >> 6 & 1, f & 1);
                if (k + 1 < usable) rule(h2[k + 1], 0, f & 1, e >> 7 & 1, f >> 1 & 1);
            }
            // For each inked dot not already in h1, its second-line mark moves from h2 into h1.
            for (int k = 0; k < usable; ++k) {
                const uint8_t d = src(i, k);
                if (d == 0) continue;
                const uint8_t moving = static_cast<uint8_t>(d & ~h1[k]);
                h1[k] = static_cast<uint8_t>(h1[k] | (h2[k] & moving));
                h2[k] = static_cast<uint8_t>(h2[k] & ~moving);
            }
        }
        history.historyLines = lines;
        history.bitHistory = true;
        return;
    }
    if (job.newSet) {
        history.h1.assign(kNewerHistoryEntries, 0);
        history.h2.assign(kNewerHistoryEntries, 0);
        history.h3.assign(kNewerHistoryEntries, 0);
        const int lines = std::min(r.lineCount, kNewerHistoryEntries);
        static constexpr uint8_t kInked[4] = {0, 255, 255, 255};
        for (int l = 0; l < lines; ++l) {
            const LineCounts counts = CountLine(LineAt(job, r.line0 + l) + r.dot0, r.dotCount, kInked);
            const int n = counts.above[0];
            const int sum = counts.sum;
            // h1 is the inked share of 643 dots in rounded percent, e.g. 322 dots -> 50; h2 is the
            // share of full ink on a 0 to 200 scale, e.g. a fully inked line -> 200.
            history.h1[static_cast<size_t>(l)] = static_cast<uint8_t>((100 * n + 321) / 643);
            history.h2[static_cast<size_t>(l)] = static_cast<uint8_t>((200 * sum + 81982) / kInkSumFull);
        }
        // The newer tables always report 1024 lines, the entries past the plane staying 0, h3
        // included.
        history.historyLines = kNewerHistoryEntries;
        return;
    }
    // Older colour: weighted history lines; K gets none here.
    if (job.colourIndex > 2) {
        history.historyLines = 0;
        return;
    }
    // Both FW_ADJ settings are read on every call, with defaults 45 and 40.
    const int weight = SettingOf(*job.ctrl, "COLOR_WEIGHT", 45);
    const int remove = SettingOf(*job.ctrl, "LINE_REMOVE", 40);
    KD_Log2("   [FW_ADJ] COLOR_WEIGHT = %d, LINE_REMOVE = %d", weight, remove);
    history.h1.assign(static_cast<size_t>(r.lineCount), 0);
    history.h2.assign(static_cast<size_t>(r.lineCount), 0);
    int uniformLines = 0;
    for (int l = 0; l < r.lineCount; ++l) {
        const uint8_t* line = LineAt(job, r.line0 + l) + r.dot0;
        int n = 0;
        int sum = 0;
        for (int i = 0; i < r.dotCount; ++i) {
            n += line[i] != 0;
            sum += line[i];
        }
        bool uniform = true;
        for (int i = 1; i < n && uniform; ++i) uniform = line[i] == line[0];
        // uniformLines is never reset, so from the third uniform line on every later inked line
        // uses the dot-count formulas.
        if (uniform) ++uniformLines;
        int h1 = 0;
        int h2 = 0;
        if (sum != 0) {
            if (uniformLines > 2) {
                // Example with weight 45 and remove 40: a line of 643 inked dots gives h1 = 0 and
                // h2 = 40.
                h1 = weight - weight * n / kCardDots;
                h2 = remove * n / kCardDots;
            } else {
                // The 64-bit product keeps large settings from overflowing before the division by
                // full ink.
                h1 = weight - static_cast<int>(static_cast<long long>(weight) * sum / kInkSumFull);
                h2 = static_cast<int>(static_cast<long long>(remove) * sum / kInkSumFull);
            }
        }
        history.h1[static_cast<size_t>(l)] = static_cast<uint8_t>(h1);
        history.h2[static_cast<size_t>(l)] = static_cast<uint8_t>(h2);
    }
    history.historyLines = r.lineCount;
}

int KD_MakeCalbData_New(KD_MakerJob& job, KD_History& history) {
    CKDCtrl& ctrl = *job.ctrl;
    KD_PrintDataState& d = KD_Print().m_PrintBuffers.m_Data;
    const int idx = job.colourIndex;
    KD_Log2("KD_MakeCalbData_New sx %d, sy %d, wid %d, hgt %d, inc %d", 0, 0, job.dots, job.lines, kCardDots);
    if (job.newSet) {
        KD_Log2("m_tbl_color (%d) check tbl.tbl_color(%d) nColorIndex (%d)", d.tblColor, d.tblColorSaved, idx);
        // On the newer set, colour index 2 and above mark the colour table for reset and indices
        // above 3 are left untouched; on the older set K is also left alone from firmware 1.35.
        if (idx >= 2) d.colourTableReset = true;
        if (idx > 3) return 1;
    } else if (idx > 3 || (idx == 3 && job.firmware >= 135)) {
        return 1;
    }
    // The edge range is computed only for the log.
    int edgeStart = -1;
    int edgeEnd = -1;
    for (int i = 0; i < static_cast<int>(history.edgeColumns.size()); ++i)
        if (history.edgeColumns[static_cast<size_t>(i)]) {
            if (edgeStart < 0) edgeStart = i;
            edgeEnd = i;
        }
    KD_Log2("line_cnt nEdgeStart(%d) nEdgeEnd (%d) ", edgeStart, edgeEnd);
    if (KD_LogEnabled(2))  // two reads of the settings file, for the log only
        KD_Log2("   [FW_ADJ] COLOR_WEIGHT = %d, LINE_REMOVE = %d", SettingOf(ctrl, "COLOR_WEIGHT", 45),
                SettingOf(ctrl, "LINE_REMOVE", 40));

    const int maker = KD_Print().m_RibbonMaker;
    const bool adjust = KD_Print().m_PrintBuffers.m_ColorAdjust.type >= 1;
    // Base heat limit by ribbon maker, firmware and colour adjust; makers other than 1, 2 and 3
    // keep 9000.
    int f = 9000;
    if (job.firmware < 399) {
        if (maker == 2 || maker == 3) f = adjust ? 11000 : 9000;
        else if (maker == 1) f = adjust ? 7200 : 6800;
    } else {
        if (maker == 2 || maker == 3) f = adjust ? (d.colourAdjustFlag == 1 ? 12100 : 9000) : 12100;
        else if (maker == 1) f = adjust ? (d.colourAdjustFlag == 1 ? 7000 : 5000) : 8000;
    }
    if (maker == 1) KD_Log2("m_CA_Type %d", KD_Print().m_PrintBuffers.m_ColorAdjust.type);
    const int pin = PinValue(job);
    // At the default pin 112 the limit equals f, e.g. firmware 400, maker 1, adjust with flag 1:
    // 7000 + 4480 - 4480 = 7000.
    const int limit = f + 40 * pin - 4480;
    KD_Log2("KD_MakePintData - start, lines = %d pint_default %d(%d)(%d)(%d)[%d]", job.lines, f, limit, maker,
            KD_Print().m_PrintBuffers.m_ColorAdjust.type, KD_Print().m_HeatTable.ontimeData);

    // Tables hold at least 1024 entries even for shorter planes.
    const int entries = std::max(job.lines, kNewerHistoryEntries);
    history.pint.assign(static_cast<size_t>(entries), 0);
    history.h1.assign(static_cast<size_t>(entries), 0);
    history.h2.assign(static_cast<size_t>(entries), 0);
    history.average.assign(static_cast<size_t>(entries), 0);
    const bool colour = idx <= 2;
    const bool withHistory = colour || (idx == 3 && job.newSet);
    const int width = std::min(job.dots, kCardDots);
    uint8_t* plane = job.plane->data();
    const size_t dots = static_cast<size_t>(job.dots);
    int running = 0;
    int total = 0;
    int dense = 0;
    int dropped = 0;
    for (int o = 0; o < job.lines; ++o) {
        // Output line o reads the source line shifted down by the number of lines dropped so far.
        int src = o + dropped;
        if (src >= job.lines) {
            std::memset(plane + o * dots, 0, dots);
            continue;
        }
        static constexpr uint8_t kThresholds[4] = {10, 30, 96, 255};
        const LineCounts counts = CountLine(plane + static_cast<size_t>(src) * dots, width, kThresholds);
        const int sum = counts.sum;
        const int j = counts.above[0];
        const int c31 = counts.above[1];
        const int c97 = counts.above[2];
        const int B = j ? sum / j : 0;
        // Colour planes add each line's ink share in tenths to tblColor, e.g. a fully inked line
        // adds 10.
        if (colour && j) d.tblColor += static_cast<int>(static_cast<long long>(sum) * 10 / kInkSumFull);
        history.average[static_cast<size_t>(o)] = static_cast<uint8_t>(B);
        if (withHistory) {
            // Example: 643 inked dots give E = 50, so h1 = 0 and h2 = 50.
            const int E = j * 50 / kCardDots;
            history.h1[static_cast<size_t>(o)] = static_cast<uint8_t>(50 - E);
            history.h2[static_cast<size_t>(o)] = static_cast<uint8_t>(E);
        }
        // Example: average 255 with 643 dots above 30 gives 33 + 20 = 53; lines with average 10 or
        // less and at most 20 such dots give 0.
        const int G = (B > 10 || c31 > 20) ? static_cast<int>(B / 510.0 * 66 + c31 / 643.0 * 20) : 0;
        history.pint[static_cast<size_t>(o)] = G;
        running += G;
        total += G;
        // dense rises by one for each line with more than 384 strong dots and falls by one, never
        // below 0, otherwise.
        dense = c97 > 384 ? dense + 1 : std::max(0, dense - 1);
        if (running > limit && dense > 100 && o < 700) {
            ++dropped;
            KD_Log2("y + 1 line y[%d] c(%d)[%d](%d) line_cnt(%d)(%d)[%d]", o, G, running, limit, dense, dropped, total);
            running = 0;
            dense = 0;
            ++src;
        }
        if (dropped > 0) {
            if (src < job.lines) std::memmove(plane + o * dots, plane + static_cast<size_t>(src) * dots, dots);
            else std::memset(plane + o * dots, 0, dots);
        }
    }
    KD_Log2("tlb_color [%d] pint_cal(%d) pint_all %d[%d][%d]", d.tblColor, running, total, dropped, idx);
    // The flag set after colour 0 with adjust changes f on later calls from firmware 399.
    if (idx == 0 && adjust) d.colourAdjustFlag = 1;
    history.pintLines = job.lines;
    history.historyLines = kNewerHistoryEntries;
    // Every path returns 1.
    return 1;
}

void KD_MakeMonoData(CKDCtrl& ctrl, std::vector<uint8_t>& plane, int lines, int dots, int ribbonType,
                     KD_History& history) {
    const int fw = ctrl.m_bFwVersion;
    KD_Log2("KD_MakeMonoData - wid = %d, hgt = %d, inc = %d (KD_OPTION_MONO_BIT) (%d)", dots, lines, dots, fw);
    // A copy, so neighbour tests see the original dots while the plane is rewritten.
    const std::vector<uint8_t> source = plane;
    auto dot = [&](int line, int column) {
        // Positions outside the plane count as dots, so the left and right borders never make an
        // edge.
        if (line < 0 || line >= lines || column < 0 || column >= dots) return true;  // outside: a dot
        return source[static_cast<size_t>(line) * dots + column] >= 128;
    };
    const int stride = kMonoHistoryStride;
    history.monoEdge1.assign(static_cast<size_t>(lines) * stride, 0);
    history.monoEdge2.assign(static_cast<size_t>(lines) * stride, 0);
    const bool errorDiffusion = KD_Print().m_PrintBuffers.m_ErrorDiffusion != 0;
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < dots; ++j) {
            uint8_t& out = plane[static_cast<size_t>(i) * dots + j];
            if (!dot(i, j)) {
                out = 0;
                continue;
            }
            // The first and last lines take themselves as their outer neighbour.
            const bool A = !dot(i == 0 ? i : i - 1, j);
            const bool B = !dot(i == lines - 1 ? i : i + 1, j);
            const bool L = !dot(i, j - 1);
            const bool R = !dot(i, j + 1);
            const bool edge = A || B || L || R;
            bool keep = A;
            // From firmware 400 error diffusion keeps no edge dots, ribbon type 1 keeps those open
            // above, and others keep those open above and below; a dot open left and right is
            // always kept.
            if (fw >= 400) keep = errorDiffusion ? false : (ribbonType == 1 ? A : (A && B));
            keep = keep || (L && R);
            // Interior dots become 0xFF, edge dots only when kept, and empty positions 0.
            out = (!edge || keep) ? 0xFF : 0;
            // The history planes hold card dots only (643 a line); wider planes keep their
            // extra columns as they are.
            if (j < stride && edge) {
                history.monoEdge1[static_cast<size_t>(i) * stride + j] = 0xFF;
                history.monoEdge2[static_cast<size_t>(i) * stride + j] = 0xFF;
            }
        }
    history.monoHistory = true;
}
