// The K line clean-up (correction bit 0x100): K becomes solid dots; long runs of ink keep
// their body and get marked edges, and every run is shaded along its length so resin
// lines and text print with clean edges.
#include <algorithm>
#include <string>
#include <vector>

#include "core/controller.h"
#include "diag/log.h"
#include "print/canvas.h"
#include "print/print_data_internal.h"
#include "print/print_state.h"

namespace {

constexpr int kLongRun = 42;

// A plane seen through its strides.
struct View {
    uint8_t* data;
    int lines;
    int columns;
    int lineStride;
    int columnStride;
    uint8_t& operator()(int line, int column) const {
        return data[static_cast<size_t>(line) * lineStride + static_cast<size_t>(column) * columnStride];
    }
};

void SaveStep(CKDCtrl&, const View& v, const char* name) {
    if (!KD_Print().m_PrintBuffers.m_bLogImage) return;
    std::vector<uint8_t> copy(static_cast<size_t>(v.lines) * v.columns);
    for (int l = 0; l < v.lines; ++l)
        for (int c = 0; c < v.columns; ++c) copy[static_cast<size_t>(l) * v.columns + c] = v(l, c);
    std::vector<const uint8_t*> rows(static_cast<size_t>(v.lines));
    for (int l = 0; l < v.lines; ++l) rows[static_cast<size_t>(l)] = copy.data() + static_cast<size_t>(l) * v.columns;
    SaveBitmapFile(8, KD_ImageLogPath(KD_Print().m_PrintBuffers, name), v.columns, v.lines, rows.data(), false);
}

// Shades each run of non-zero bytes of every line with the cycle of values; bytes of 254
// keep their value while the cycle goes on.
template <size_t N>
void Shade(const View& from, std::vector<uint8_t>& to, const uint8_t (&cycle)[N], bool finishRuns) {
    to.assign(static_cast<size_t>(from.lines) * from.columns, 0);
    for (int l = 0; l < from.lines; ++l) {
        uint8_t* out = to.data() + static_cast<size_t>(l) * from.columns;
        size_t step = 0;
        int run = 0;
        for (int c = 0; c <= from.columns; ++c) {
            const uint8_t v = c < from.columns ? from(l, c) : 0;
            if (v != 0) {
                out[c] = v == 254 ? uint8_t{254} : cycle[step % N];
                ++step;
                ++run;
                continue;
            }
            // The end of a run of four or more: a peak two dots before its end, the dots
            // around it softened (odd lines a little more).
            if (finishRuns && c < from.columns && run >= 4 && out[c - 1] != 254) {
                out[c - 2] = static_cast<uint8_t>(out[c - 2] + 30);
                for (int back : {1, 3}) {
                    uint8_t& dot = out[c - back];
                    dot = static_cast<uint8_t>(dot / 2);
                    if (l % 2 == 1) dot = static_cast<uint8_t>(dot - 5);
                }
            }
            step = 0;
            run = 0;
        }
    }
}

}  // namespace

void KD_CleanUpBlackLines(CKDCtrl& ctrl, uint8_t* plane, int lines, int columns, int lineStride, int columnStride) {
    if (plane == nullptr || lines <= 0 || columns <= 0) return;
    View p{plane, lines, columns, lineStride, columnStride};
    // 1. Solid dots.
    int on = 0;
    int off = 0;
    for (int l = 0; l < lines; ++l)
        for (int c = 0; c < columns; ++c) {
            uint8_t& v = p(l, c);
            v = v < 181 ? 0 : 255;
            v ? ++on : ++off;
        }
    KD_Log2("  oncnt %d oncnt2 %d bufsize %d", on, off, lines * columns);
    SaveStep(ctrl, p, "#TestImage_1.bmp");
    std::vector<uint8_t> kept(static_cast<size_t>(lines) * columns);
    for (int l = 0; l < lines; ++l)
        for (int c = 0; c < columns; ++c) kept[static_cast<size_t>(l) * columns + c] = p(l, c);

    // 2. Only the long runs down the lines stay.
    for (int c = 0; c < columns; ++c) {
        int l = 0;
        while (l < lines) {
            if (p(l, c) != 255) {
                ++l;
                continue;
            }
            int end = l;
            while (end < lines && p(end, c) == 255) ++end;
            if (end - l >= kLongRun)
                for (int k = l; k < end; ++k) p(k, c) = 128;
            l = end;
        }
    }
    for (int l = 0; l < lines; ++l)
        for (int c = 0; c < columns; ++c) {
            uint8_t& v = p(l, c);
            v = v > 128 ? 0 : (v == 128 ? 255 : v);
            uint8_t& k = kept[static_cast<size_t>(l) * columns + c];
            if (k == v) k = 0;
        }
    SaveStep(ctrl, p, "#TestImage_2.bmp");

    // 3. Edge marks on the long runs: along the lines, then down the columns.
    for (int l = 0; l < lines; ++l)
        for (int c = 0; c < columns; ++c) {
            const uint8_t next = c + 1 < columns ? p(l, c + 1) : 0;
            if (p(l, c) == next) continue;
            if (next == 255) {
                p(l, c + 1) = 254;
                ++c;
            } else {
                p(l, c) = 52;
            }
        }
    auto markWithLeft = [&](int l, int c) {
        p(l, c) = 254;
        if (c + 1 < columns && p(l, c + 1) != 0 && c > 0) p(l, c - 1) = 254;
    };
    for (int c = 0; c < columns; ++c)
        for (int l = 0; l < lines; ++l) {
            const uint8_t below = l + 1 < lines ? p(l + 1, c) : 0;
            if (p(l, c) == below) continue;
            if (l + 1 < lines && below != 0) {
                markWithLeft(l + 1, c);
                ++l;
            } else {
                markWithLeft(l, c);
            }
        }
    SaveStep(ctrl, p, "#TestImage_3.bmp");

    // 4. The other dots come back.
    for (int l = 0; l < lines; ++l)
        for (int c = 0; c < columns; ++c)
            if (kept[static_cast<size_t>(l) * columns + c] == 255) p(l, c) = 255;
    SaveStep(ctrl, p, "#TestImage_4.bmp");

    // 5, 6. Two shadings of the runs; 7. the first wherever it has ink, else the second.
    static constexpr uint8_t kShadeA[4] = {255, 216, 183, 155};
    static constexpr uint8_t kShadeB[3] = {255, 229, 206};
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    Shade(p, a, kShadeA, true);
    Shade(p, b, kShadeB, false);
    int wide = 0;
    for (int c = 0; c < std::min(columns, 200); ++c) {
        int inked = 0;
        for (int l = 0; l < lines; ++l) inked += p(l, c) != 0;
        wide += inked >= kLongRun;
    }
    for (int l = 0; l < lines; ++l)
        for (int c = 0; c < columns; ++c) {
            const size_t at = static_cast<size_t>(l) * columns + c;
            p(l, c) = a[at] != 0 ? a[at] : b[at];
        }
    KD_Log2("nvar %d", wide);
    SaveStep(ctrl, p, "#TestImage_6(Final).bmp");
}
