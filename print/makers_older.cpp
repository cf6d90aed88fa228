// Data makers of the older command set: bit-plane data with its history ("GN" + "GU"),
// raw and compressed colour lines ("GT", "GH", "GS"), compressed 1-bit panels ("vG"/"vZ",
// "G"/"Z", "GE"/"EZ") and the logo store ("DS").
//
// Heads of the commands whose fields the printer takes by position:
//   GN: colour index, 32 (34 for 1-bit K), y, x, height, width, data bytes
//   GT, GH: colour index, 8, y, x, height, width, data bytes
//   GS: colour index, 30, y, x, height, width
//   vG, G, GE: 12, x, y, height, width, colour index
//   DS: logo number, four-character name, width, height
// The colour index adds 10 on the back side.
#include <algorithm>
#include <memory>
#include <string>

#include "core/command_set.h"
#include "core/controller.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "print/logo_store.h"
#include "print/print_codecs.h"
#include "print/print_data_internal.h"
#include "print/print_delivery.h"
#include "print/print_state.h"

namespace {

constexpr int kCommandHeadRoom = 96;  // text head, CR and the builder's terminating zero
constexpr int kMaxGnRowDots = 648;
constexpr int kMaxRowDots = 1024;

int IndexOnWire(const KD_MakerJob& job) { return job.colourIndex + (job.back ? 10 : 0); }

// Builds an older command with `data` into the writer. False when it does not fit.
bool PutCommand(KD_OutWriter& w, KD_Cmd id, int p1, int p2, int p3, int p4, int p5, int p6, int p7,
                const uint8_t* data, int length) {
    const long long room = static_cast<long long>(length) + kCommandHeadRoom;
    const int available = w.Capacity() - w.Position();
    uint8_t* at = w.Take(std::min<long long>(room, available));
    if (at == nullptr) return false;
    const int made = KDCL_MakeCommandOld(p2, id, p1, at, static_cast<size_t>(std::min<long long>(room, available)),
                                         p3, p4, p5, p6, p7, data, length);
    const int start = static_cast<int>(at - w.Data());
    if (made <= 0) {
        w.Rewind(start);
        // Too big for what is left: mark the overflow the way any short buffer does.
        w.Take(static_cast<long long>(w.Capacity()) + 1);
        return false;
    }
    w.Rewind(start + made);
    return true;
}

// The rectangle's dots of each line, one byte per dot.
std::vector<uint8_t> RectangleBytes(const KD_MakerJob& job) {
    std::vector<uint8_t> bytes(static_cast<size_t>(job.w) * job.h, 0);
    for (int l = 0; l < job.h; ++l) {
        const int line = job.y + l;
        if (line < 0 || line >= job.lines) continue;
        for (int i = 0; i < job.w; ++i) {
            const int dot = job.x + i;
            if (dot >= 0 && dot < job.dots)
                bytes[static_cast<size_t>(l) * job.w + i] = (*job.plane)[static_cast<size_t>(line) * job.dots + dot];
        }
    }
    return bytes;
}

// 1-bit rows of the rectangle (any ink is a dot). The printers read them in three ways:
// GN with the first dot in bit 01h, vZ/Z/EZ from the row's right end with the first dot
// read in bit 80h, the logo store left to right with the first dot in bit 80h.
enum class BitOrder { firstDotLow, fromRightEnd, firstDotHigh };
std::vector<uint8_t> PackRows(const std::vector<uint8_t>& rect, int w, int h, BitOrder order) {
    const int inc = (w + 7) / 8;
    std::vector<uint8_t> packed(static_cast<size_t>(inc) * h, 0);
    for (int l = 0; l < h; ++l)
        for (int k = 0; k < w; ++k) {
            const int dot = order == BitOrder::fromRightEnd ? w - 1 - k : k;
            if (!rect[static_cast<size_t>(l) * w + dot]) continue;
            const uint8_t bit = order == BitOrder::firstDotLow ? static_cast<uint8_t>(1u << (k % 8))
                                                               : static_cast<uint8_t>(0x80u >> (k % 8));
            packed[static_cast<size_t>(l) * inc + k / 8] |= bit;
        }
    return packed;
}

// Captures what the older makers encoded (one byte per dot).
void Capture(const KD_MakerJob& job, const char* maker, const std::vector<uint8_t>& rect, bool oneBit,
             const KD_History* history) {
    if (!KD_MakerCaptureWanted()) return;
    KD_MakerCapture capture = KD_StartMakerCapture(job, maker);
    capture.lines = job.h;
    capture.dots = job.w;
    capture.plane = rect;
    if (oneBit)
        for (uint8_t& v : capture.plane) v = v ? 1 : 0;
    capture.x = job.x;
    capture.y = job.y + job.offsetY;
    capture.width = job.w;
    capture.height = job.h;
    if (history) {
        for (int i = 0; i < history->pintLines && i < static_cast<int>(history->pint.size()); ++i)
            capture.pint.push_back(static_cast<uint8_t>(history->pint[static_cast<size_t>(i)]));
        const int bytes = history->historyLines * (history->bitHistory ? kBitHistoryLineBytes : 1);
        capture.h1.assign(history->h1.begin(), history->h1.begin() + std::min<size_t>(history->h1.size(), bytes));
        capture.h2.assign(history->h2.begin(), history->h2.begin() + std::min<size_t>(history->h2.size(), bytes));
    }
    KD_ReportMakerCapture(capture);
}

}  // namespace

int KD_MakePrintData_GN(KD_MakerJob& job) {
    CKDCtrl& ctrl = *job.ctrl;
    const int idx = job.colourIndex;
    KD_Log2("KD_MakePrintData_GN - (%d, %d), (%d, %d, %d)", job.x, job.y, job.w, job.h, job.dots);
    // Whole bytes: x goes down to a multiple of 8, the width grows by as much and up to one.
    const int x8 = job.x & ~7;
    job.w = (job.w + (job.x - x8) + 7) / 8 * 8;
    job.x = x8;
    const bool eightBit = idx <= 2 || (idx == 3 && job.firmware <= 134);
    if (!eightBit) job.w = std::min(job.w, kMaxGnRowDots);
    KD_History& history = *job.history;
    history.pintLines = 0;
    history.historyLines = 0;
    history.bitHistory = false;
    std::vector<uint8_t> rect;
    std::vector<uint8_t> packed;
    const int inc = job.w / 8;
    if (eightBit) {
        KD_MakePintData(job, history);
        KD_MakeHistoryData(job, history);
        rect = RectangleBytes(job);
    } else {
        rect = RectangleBytes(job);
        packed = PackRows(rect, job.w, job.h, BitOrder::firstDotLow);
        KD_Log2("dx = %d, dw = %d, di = %d, wFill = %d, sxs = %d, sys = %d, si = %d, sw = %d", job.x, job.w, inc, 0,
                job.x, job.y, job.dots, job.w);
        if (idx == 5 || idx == 6 || idx == 3) KD_MakeHistoryData(job, history, packed.data(), inc);
    }
    const int nPint = history.pintLines;
    const int nIP = history.historyLines;
    KD_Log2("[FW_ADJ] nDstX = %d, nDstY = %d, nSrcPos = %d, nDstWid = %d (%d, %d), nDstHgt = %d, nPint = %d, nIP = %d",
            job.x, job.y + job.offsetY, job.y * job.dots + job.x, job.w, job.x, job.w, job.h, nPint, nIP);

    // The data: 8 bit planes (plane k holds bit k of every dot), or the 1-bit plane.
    std::vector<uint8_t> data;
    if (eightBit) {
        const size_t planeBytes = static_cast<size_t>(inc) * job.h;
        data.assign(planeBytes * 8, 0);
        for (int l = 0; l < job.h; ++l)
            for (int i = 0; i < job.w; ++i) {
                const uint8_t v = rect[static_cast<size_t>(l) * job.w + i];
                if (v == 0) continue;
                const size_t at = static_cast<size_t>(l) * inc + i / 8;
                const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
                for (int k = 0; k < 8; ++k)
                    if (v >> k & 1) data[planeBytes * k + at] |= bit;
            }
    } else {
        data = packed;
    }
    KD_OutWriter& w = *job.writer;
    const int kind = eightBit ? 32 : (idx == 3 ? 34 : 32);
    if (!PutCommand(w, KD_Cmd::PrintDataGN, IndexOnWire(job), kind, job.y + job.offsetY, job.x, job.h, job.w,
                    static_cast<int>(data.size()), data.data(), static_cast<int>(data.size())))
        return ERR_KD_BUFFER;
    job.commandCount = 1;
    KD_Log2("GN -> cbCmdCount = %d, cbCount = %d, cbCmdSize = %d", job.commandCount, static_cast<int>(data.size()),
            w.Position());
    if (nPint > 0 || nIP > 0) {
        if (!job.pcPrinting) {
            KD_DumpPrintData(ctrl, w.Data(), w.Position(), idx);
            const int status = job.send ? job.send(ctrl, w.Data(), w.Position(), idx, 1)
                                        : Send2PrintFunctionEx(ctrl, w.Data(), w.Position(), idx, 1);
            if (status != ERR_KD_OK && status != ERR_KD_RIBBON_NEAR_END) return status;
            w.Rewind(0);
            job.commandCount = 0;
        } else {
            KD_Log2("PC PRINTING - Not Send");
        }
        // GU: the Pint bytes, then (with history) a space, H1, a space and H2.
        const int historyBytes = history.bitHistory ? nIP * kBitHistoryLineBytes : nIP;
        std::vector<uint8_t> tail;
        tail.reserve(static_cast<size_t>(nPint + 2 + 2 * historyBytes));
        for (int i = 0; i < nPint; ++i) tail.push_back(static_cast<uint8_t>(history.pint[static_cast<size_t>(i)]));
        if (nIP > 0) {
            tail.push_back(' ');
            tail.insert(tail.end(), history.h1.begin(), history.h1.begin() + historyBytes);
            tail.push_back(' ');
            tail.insert(tail.end(), history.h2.begin(), history.h2.begin() + historyBytes);
        }
        KD_Log2("KD_SendHistoryData - nColorIndex = %d, sx = %d, sy = %d, nMaxLine = %d, nPint = %d, nIP = %d", idx,
                job.x, job.y, job.h, nPint, nIP);
        if (!PutCommand(w, KD_Cmd::PrintDataGU, IndexOnWire(job), job.y + job.offsetY, nPint, nIP, 0, 0, 0, tail.data(),
                        static_cast<int>(tail.size())))
            return ERR_KD_BUFFER;
        ++job.commandCount;
        KD_Log2("GU -> cbCmdCount = %d, cbCount = %d, cbCmdSize = %d", job.commandCount, static_cast<int>(tail.size()),
                w.Position());
    }
    KD_Log2("cbCmdCount = %d, cbCount = %d, cbCmdSize = %d (Total)", job.commandCount, static_cast<int>(data.size()),
            w.Position());
    Capture(job, "GN", rect, !eightBit, &history);
    return ERR_KD_OK;
}

int KD_MakePrintDataOld(KD_MakerJob& job) {
    const int idx = job.colourIndex;
    KD_Log2("KD_MakePrintDataOld - (%d, %d), (%d, %d, %d)", job.x, job.y, job.w, job.h, job.dots);
    KD_OutWriter& w = *job.writer;
    if (idx <= 3) {
        const std::vector<uint8_t> rect = RectangleBytes(job);
        const int size = static_cast<int>(rect.size());
        bool ok = false;
        if (job.option & KD_OPTION_COMPRESS) {
            // Compressed values straight after the head; the head is made with an empty tail
            // so the printer reads the items up to the CR that follows them.
            std::vector<uint8_t> items(static_cast<size_t>(std::max(0, w.Capacity() - w.Position())));
            const int used = Comp2MColorEx(0, items.data(), static_cast<int>(items.size()), rect.data(), size);
            if (used < 0) return ERR_KD_BUFFER;
            ok = PutCommand(w, KD_Cmd::TransferGS, IndexOnWire(job), 30, job.y, job.x, job.h, job.w, 0, items.data(), used);
        } else {
            const KD_Cmd id = (job.option & KD_OPTION_COLOR_HALF) ? KD_Cmd::TransferGH : KD_Cmd::TransferGT;
            ok = PutCommand(w, id, IndexOnWire(job), 8, job.y, job.x, job.h, job.w, size, rect.data(), size);
        }
        if (!ok) return ERR_KD_BUFFER;
        job.commandCount = 1;
        Capture(job, (job.option & KD_OPTION_COMPRESS) ? "GS" : "GT", rect, false, nullptr);
        return ERR_KD_OK;
    }
    if (idx == 7) {
        if (job.firmware <= 113) return ERR_KD_COMMAND_ERROR;
        // A stored logo is a picture the printer places later (by number, at a position of
        // its own): rows across the print lines, as the logo store of a file sends it, read
        // from the plane as the caller gave it (the work copy is mirrored across).
        const int width = std::min(job.lines, kLogoMaxWidth);
        const int height = std::min(job.dots, kLogoMaxHeight);
        std::vector<uint8_t> picture(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture[static_cast<size_t>(y) * width + x] =
                    (*job.plane)[static_cast<size_t>(x) * job.dots + (job.dots - 1 - y)] ? 1 : 0;
        const std::vector<uint8_t> packed = PackRows(picture, width, height, BitOrder::firstDotHigh);
        const KD_PendingLogo& logo = KD_Print().m_PrintBuffers.m_PendingLogo;
        uint32_t name = 0;
        for (char c : logo.name) name = name << 8 | static_cast<uint8_t>(c);
        if (!PutCommand(w, KD_Cmd::LogoStore, logo.number, static_cast<int>(name), width, height, 0, 0, 0, packed.data(),
                        static_cast<int>(packed.size())))
            return ERR_KD_BUFFER;
        job.commandCount = 1;
        job.x = 0;
        job.y = 0;
        job.w = width;
        job.h = height;
        Capture(job, "DS", picture, true, nullptr);
        return ERR_KD_OK;
    }
    // Overlay, mono, mono extended: the head, then the compressed 1-bit rows.
    job.w = std::min(job.w, kMaxRowDots);
    const std::vector<uint8_t> rect = RectangleBytes(job);
    const std::vector<uint8_t> packed = PackRows(rect, job.w, job.h, BitOrder::fromRightEnd);
    KD_Log2("MONO, OVERLAY - dw = %d, di = %d, dh = %d, bpp = %d", job.w, (job.w + 7) / 8, job.h, 1);
    const KD_Cmd headId = idx == 4 ? KD_Cmd::PrintDataVG : (idx == 5 ? KD_Cmd::PrintDataG : KD_Cmd::PrintDataGE);
    const KD_Cmd dataId = idx == 4 ? KD_Cmd::TransferVZ : (idx == 5 ? KD_Cmd::TransferZ : KD_Cmd::TransferEZ);
    if (!PutCommand(w, headId, 12, job.x, job.y, job.h, job.w, IndexOnWire(job), 0, nullptr, 0)) return ERR_KD_BUFFER;
    std::vector<uint8_t> items(static_cast<size_t>(std::max(0, w.Capacity() - w.Position())));
    const int used = Comp2MMonoReginEx(0, items.data(), static_cast<int>(items.size()), packed.data(),
                                       static_cast<int>(packed.size()));
    if (used < 0 || !PutCommand(w, dataId, 0, 0, 0, 0, 0, 0, 0, items.data(), used)) return ERR_KD_BUFFER;
    job.commandCount = 2;
    Capture(job, idx == 4 ? "vZ" : (idx == 5 ? "Z" : "EZ"), rect, true, nullptr);
    return ERR_KD_OK;
}
