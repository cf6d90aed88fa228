// Data makers of the newer command set: pulse-word and raw data (data types 0 and 1) and
// bit-sliced data (data type 2), each followed by its heat history.
#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "core/command_set.h"
#include "core/controller.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "diag/settings.h"
#include "platform/profile_file.h"
#include "print/plane_simd.h"
#include "print/print_data_internal.h"
#include "print/print_delivery.h"
#include "print/print_state.h"
#include "print/tone.h"

namespace {

constexpr int kHeadDots = 768;
constexpr int kHeadHalf = 384;
constexpr int kHeadBytes = 96;
constexpr int kTcbHeaderSize = 17;
constexpr int kTcbPayloadOffset = 8;     // ColorID .. Width counted in dwLength
constexpr int kSlicedPrintLines = 1024;  // print lines of bit-sliced data

// Pulse words of K: below 32 a pre-heat pulse only, else by steps of 8 ink values.
// Entries 16 to 19 repeat 12 to 15 as the printers were calibrated.
constexpr uint32_t kBlackPulses[30] = {
    0x00000003, 0xC000000F, 0xC000001F, 0xC000003F, 0xC000103F, 0xC000303F, 0xC000703F, 0xC000F03F,
    0xC010F03F, 0xC030F03F, 0xC070F03F, 0xC0F0F03F, 0xC0F0F13F, 0xC0F0F33F, 0xC0F0F73F, 0xC0F0FF3F,
    0xC0F0F13F, 0xC0F0F33F, 0xC0F0F73F, 0xC0F0FF3F, 0xC1F0FF3F, 0xC3F0FF3F, 0xC7F0FF3F, 0xCFF0FF3F,
    0xCFF1FF3F, 0xCFF3FF3F, 0xCFF7FF3F, 0xCFFFFF3F, 0xEFFFFF3F, 0xFFFFFF3F,
};

void PutBig16(uint8_t* at, int value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}
void PutBig32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

int RoundUp(int value, int step) { return (value + step - 1) / step * step; }

int ColorIdOf(const KD_MakerJob& job) { return KD_PanelBitOfIndex(job.colourIndex) | (job.back ? 0x80 : 0); }

bool UsesNetworkBlock(const KD_MakerJob& job) { return KD_TakesNetworkBlocks(job.firmware, job.ctrl->m_PortType); }

// The 32-bit pulse word of every ink value of a colour or K panel.
std::array<uint32_t, 256> PulseWordsFor(const KD_MakerJob& job) {
    if (job.colourIndex <= 2)
        return orvpw::print::heat::ColourPulseWords(KD_Print().m_HeatTable.PatternRow(static_cast<orvpw::print::heat::HeatPanel>(job.colourIndex)));
    std::array<uint32_t, 256> words{};
    for (int v = 0; v < 256; ++v) words[v] = v < 32 ? kBlackPulses[0] : kBlackPulses[(v - 31) / 8 + 1];
    // A full K dot takes the configured black value; 0 means none is configured.
    const int blackVal = KD_Print().m_PrintBuffers.m_Tone.blackVal;
    if (blackVal > 0 && blackVal <= 255) {
        words[255] = words[blackVal];
        KD_Log3("pLine1 0x%02X", blackVal);
        KD_Log3("pLine2 0x%02X", 255);
    }
    return words;
}

// Pulse bytes of a run of 1-bit dots (0/1), eight dots to a source byte. On later
// firmware, a mono byte with more than six dots that follows a full byte takes the
// thinned leading pulse.
struct MonoPulse {
    uint8_t on = 0xFF;
    uint8_t thinnedOn = 0xFF;
    bool thinLead = false;
};
MonoPulse MonoPulseFor(const KD_MakerJob& job) {
    const orvpw::print::heat::PulseSplit split = KD_Print().m_HeatTable.SplitForColourIndex(job.colourIndex);
    MonoPulse pulse;
    pulse.on = orvpw::print::heat::MonoPulseByte(split);
    pulse.thinnedOn = orvpw::print::heat::MonoPulseByteWithLeading(split, 0xD0);
    pulse.thinLead = job.colourIndex >= 5 && job.firmware >= 400 &&
                     !(KD_Print().m_PrintBuffers.m_Data.printTypeOption & 0x10);
    return pulse;
}
void MonoPulseBytes(const uint8_t* dots, int count, const MonoPulse& pulse, uint8_t* out) {
    if (!pulse.thinLead) {
        for (int i = 0; i < count; ++i) out[i] = dots[i] ? pulse.on : 0;
        return;
    }
    bool previousFull = false;
    for (int g = 0; g < count; g += 8) {
        const int n = std::min(8, count - g);
        int ones = 0;
        for (int k = 0; k < n; ++k) ones += dots[g + k] != 0;
        const bool thinned = ones > 6 && previousFull;
        for (int k = 0; k < n; ++k) out[g + k] = dots[g + k] ? (thinned ? pulse.thinnedOn : pulse.on) : 0;
        previousFull = n == 8 && ones == 8;
    }
}

// turned[s * w + p] = dot s of print line first + p (0 outside the plane's lines), for
// s < rows: the window of print lines turned so that each row runs along the print lines.
void TurnWindow(const std::vector<uint8_t>& plane, int lines, int dots, int first, int w, int rows,
                std::vector<uint8_t>& turned) {
    turned.resize(static_cast<size_t>(std::max(rows, 0)) * std::max(w, 0));
    auto value = [&](int p, int s) -> uint8_t {
        const int line = first + p;
        return line >= 0 && line < lines ? plane[static_cast<size_t>(line) * dots + s] : uint8_t{0};
    };
    for (int p0 = 0; p0 < w; p0 += 16)
        for (int s0 = 0; s0 < rows; s0 += 16) {
            const int pn = std::min(16, w - p0);
            const int sn = std::min(16, rows - s0);
#if defined(__SSE2__)
            if (pn == 16 && sn == 16 && s0 + 16 <= dots && first + p0 >= 0 && first + p0 + 16 <= lines) {
                const uint8_t* starts[16];
                for (int i = 0; i < 16; ++i) starts[i] = plane.data() + static_cast<size_t>(first + p0 + i) * dots;
                uint8_t block[16][16];
                TransposeRows16(starts, static_cast<size_t>(s0), block);
                for (int j = 0; j < 16; ++j)
                    std::memcpy(turned.data() + static_cast<size_t>(s0 + j) * w + p0, block[j], 16);
                continue;
            }
#endif
            for (int j = 0; j < sn; ++j)
                for (int i = 0; i < pn; ++i) turned[static_cast<size_t>(s0 + j) * w + p0 + i] = value(p0 + i, s0 + j);
        }
}

// Mono thinning of one output line (bytes at positions that are multiples of 3, from the
// third line on, are lightened where their neighbours are dense).
void ThinLine(uint8_t* line, int length, std::vector<uint8_t>& copy) {
    copy.assign(line, line + length);
    auto at = [&](int i) { return i >= 0 && i < length ? int{copy[static_cast<size_t>(i)]} : 0; };
    for (int i = 0; i < length; i += 3) {
        const int v = copy[static_cast<size_t>(i)];
        const int L = at(i - 1) + at(i - 2);
        if (v == 0 || L == 0) continue;
        const int R = at(i + 1) + at(i + 2);
        if (L >= 400) line[i] = R >= 400 ? 153 : 204;
        else if (L >= 200) line[i] = R >= 400 ? 204 : 250;
        else line[i] = 0;
    }
}

// Step-difference edge data of the black copy: marks where runs of full black start along
// the print lines (the column table the Pint table logs), and the passes that find long
// runs and lines; they feed the logs and debug images.
void MarkBlackEdges(const KD_MakerJob& job, KD_History& history) {
    history.edgeColumns.assign(static_cast<size_t>(std::max(job.lines, 1024)), 0);
    if (job.black == nullptr) return;
    const uint8_t* black = job.black->data();
    const int lines = job.lines;
    const int dots = job.dots;
    KD_Log2("MarkEdge %d nHeight %d, nWidth %d ", 255, dots, 1024);
    std::vector<uint16_t> run(static_cast<size_t>(dots), 0);
    std::vector<uint8_t> previous(static_cast<size_t>(dots), 0);
    int longRuns = 0;
    int marks = 0;
    for (int p = 0; p < lines; ++p) {
        const uint8_t* line = black + static_cast<size_t>(p) * dots;
        bool marked = false;
        for (int s = 0; s < dots; ++s) {
            const bool full = line[s] == 255;
            if (full && previous[static_cast<size_t>(s)] != 255) {
                marked = true;
                ++marks;
            }
            run[static_cast<size_t>(s)] = full ? static_cast<uint16_t>(run[static_cast<size_t>(s)] + 1) : 0;
            if (run[static_cast<size_t>(s)] == 50) ++longRuns;
            previous[static_cast<size_t>(s)] = line[s];
        }
        if (marked) history.edgeColumns[static_cast<size_t>(p)] = 1;
    }
    KD_Log2("KD_MarkEdge_Black_Length %d nHeight %d, nWidth %d ", 50, dots, 1024);
    KD_Log2("lineData %d nHeight %d, nWidth %d ", 250, dots, 1024);
    KD_Log3("MarkEdge marks %d, long runs %d", marks, longRuns);
    KD_Log2("B check %s", longRuns > 0 ? "long" : "none");
}

// The 17-byte head of the data transfer (command 163) for a payload written after it:
// the builder makes the head, whose length field then counts the payload too. Network
// printers from firmware 229 on take it as "$NCB".
void WriteTcbHeader(uint8_t* head, const KD_MakerJob& job, int payload, int dataType, int start, int width) {
    uint8_t built[kTcbHeaderSize + 2] = {};
    int lastCommand = 0;
    KDCL_MakeCommand(KD_Cmd::TransferGT, &lastCommand, ColorIdOf(job), built, sizeof built, 0, dataType, start, width);
    std::memcpy(head, built, kTcbHeaderSize);
    if (UsesNetworkBlock(job)) head[2] = 'N';
    PutBig32(head + 5, static_cast<uint32_t>(payload + kTcbPayloadOffset));
    KD_Log2("TCB: Length = %d, ColorID = %02Xh, DataMode = %02Xh, GrayMode = %04Xh, Start=%d, Width=%d, CmdLength = %d",
            payload + kTcbPayloadOffset, head[9], 0, dataType, start, width, payload + kTcbHeaderSize + 1);
}

// The CDT command of the panel's history: triples per line (zero with the step-difference
// switch on), then tbl_color. Colour and K carry 1024 lines, mono its 81-byte bit lines.
void WriteHistoryCommand(KD_MakerJob& job, const KD_History& history, KD_MakerCapture* capture) {
    KD_PrintDataState& d = KD_Print().m_PrintBuffers.m_Data;
    const bool bitLines = job.colourIndex > 3;
    const int lines = bitLines ? history.historyLines * kBitHistoryLineBytes : 1024;
    KD_Log2("KD_SendHistoryData - nColorIndex = %d, sx = %d, sy = %d, nMaxLine = %d, nPint = %d, nIP = %d",
            job.colourIndex, 0, 0, lines, history.pintLines, history.historyLines);
    KD_Log2("[DAN][CDT] m_Dancha %d", d.dancha);
    const int length = 3 * lines + 3;
    KD_OutWriter& w = *job.writer;
    uint8_t* at = w.Take(static_cast<long long>(length) + 10);
    if (at == nullptr) return;
    // Command 181 made for its ColorID alone; the triples and tbl_color follow it.
    uint8_t built[16] = {};
    const uint8_t colorId = static_cast<uint8_t>(ColorIdOf(job));
    int lastCommand = 0;
    KDCL_MakeCommand(KD_Cmd::CalibrateData, &lastCommand, 0, built, sizeof built, 0, 0, 0, 0, &colorId, 1);
    std::memcpy(at, built, 10);
    PutBig32(at + 5, static_cast<uint32_t>(length));
    uint8_t* triple = at + 10;
    auto entry = [](const std::vector<uint8_t>& table, int i) {
        return i < static_cast<int>(table.size()) ? table[static_cast<size_t>(i)] : uint8_t{0};
    };
    for (int i = 0; i < lines; ++i, triple += 3) {
        if (d.dancha == 1) {
            triple[0] = triple[1] = triple[2] = 0;
            continue;
        }
        triple[0] = entry(history.h1, i);
        triple[1] = entry(history.h2, i);
        triple[2] = bitLines ? uint8_t{0} : entry(history.h3.empty() ? history.average : history.h3, i);
    }
    const int tbl = std::clamp(d.tblColor, 0, 0xFFFF);
    PutBig16(triple, tbl);
    triple[2] = 0x0D;
    KD_Log2("CDT: Length = %d, hgt = %d, ColorID = %02Xh, CmdLength = %d", length, lines, at[9], length + 10);
    KD_Log2("tlb_color [%d]0x%02X%02X", d.tblColor, triple[0], triple[1]);
    if (capture) {
        capture->h1.clear();
        capture->h2.clear();
        capture->h3.clear();
        for (int i = 0; i < lines; ++i) {
            capture->h1.push_back(at[10 + 3 * i]);
            capture->h2.push_back(at[11 + 3 * i]);
            capture->h3.push_back(at[12 + 3 * i]);
        }
        capture->tblColor = tbl;
    }
}

// Mono history of the newer set: the edge planes of the mono bit data, 81 bytes a line,
// first dot in bit 0x01.
void PackMonoHistory(const KD_MakerJob& job, KD_History& history) {
    const int lines = job.lines;
    history.h1.assign(static_cast<size_t>(lines) * kBitHistoryLineBytes, 0);
    history.h2.assign(static_cast<size_t>(lines) * kBitHistoryLineBytes, 0);
    history.historyLines = lines;
    history.bitHistory = true;
    if (!history.monoHistory) return;
    KD_Log2("msi = %d, mdi = %d, sys = %d, sxs = %d, dx = %d, dw = %d, dh = %d", kMonoHistoryStride,
            kBitHistoryLineBytes, 0, 0, 0, job.dots, lines);
    const int dots = std::min(job.dots, kMonoHistoryStride);
    for (int i = 0; i < lines; ++i)
        for (int s = 0; s < dots; ++s) {
            const size_t from = static_cast<size_t>(i) * kMonoHistoryStride + s;
            const size_t to = static_cast<size_t>(i) * kBitHistoryLineBytes + s / 8;
            const uint8_t bit = static_cast<uint8_t>(1u << (s % 8));
            if (history.monoEdge1[from]) history.h1[to] |= bit;
            if (history.monoEdge2[from]) history.h2[to] |= bit;
        }
}

// History of colour and K before the data: for Y, M and C the add algorithm (correction
// bit 0x1000) or Pint, line dropping and history lines; K gets its history lines only, as
// in the bit-sliced data. Dropping lines from resin black cut a line out of every dense
// stretch of text or bars, and nothing tells the printer which one.
void PrepareColourHistory(KD_MakerJob& job, KD_History& history) {
    KD_PrintDataState& d = KD_Print().m_PrintBuffers.m_Data;
    if (job.colourIndex == 3) {
        KD_MakeHistoryData(job, history);
        return;
    }
    if (job.colourIndex <= 2) {
        // The edge marks feed only log lines: a pass over every dot is not made for nothing.
        if (KD_LogEnabled(2)) MarkBlackEdges(job, history);
        d.dancha = orvpw::platform::ProfileGetInt(KD_ToneFilePath(), std::to_string(KD_Print().m_ToneSetNumber), "DAN", 1);
        KD_Log2("[DAN]m_Dancha %d", d.dancha);
        if (job.correction & 0x1000) {
            KD_Log2("[Start]add algorithm ");
            uint8_t* plane = job.plane->data();
            KD_Log2("[ko][%s][%d] sx=%d, sy=%d, wid=%d, hgt=%d", "CKDCtrl::KD_ToneCorrection_ncolor", 6275, 0, 0,
                    job.dots, job.lines);
            if (d.dancha == 1) {
                KD_Log2("[ko][%s][%d] sx=%d, sy=%d, wid=%d, hgt=%d", "CKDCtrl::KD_ToneCorrection_Black", 0, 0, 0,
                        job.dots, job.lines);
                KD_ToneCorrection_ncolor_Black_Lines(plane, job.black ? job.black->data() : nullptr, job.dots,
                                                     job.lines, job.colourIndex, KD_Print().m_RibbonMaker);
            } else {
                KD_ToneCorrection_ncolor_Lines(plane, job.dots, job.lines, job.colourIndex);
            }
            KD_MakeCalbData_New(job, history);
            KD_Log2("[End]add algorithm ");
            return;
        }
    }
    KD_MakePintData(job, history);
    KD_ApplyPintData(job, history);
    KD_MakeHistoryData(job, history);
}

// The 8 x 8 bit transpose: bit j of byte i moves to bit i of byte j.
uint64_t TransposeBits8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    return x ^ t ^ (t << 28);
}

int Finish(KD_MakerJob& job) {
    if (job.writer->Overflow()) {
        KD_Log1("buffer overflow - size = %d -> %d", job.writer->Position(), job.writer->Capacity());
        job.commandCount = 0;
        return ERR_KD_BUFFER;
    }
    return ERR_KD_OK;
}

}  // namespace

int KD_MakePrintData_Default(KD_MakerJob& job) {
    KD_PrintDataState& d = KD_Print().m_PrintBuffers.m_Data;
    const int dataType = d.dataType;
    int x = job.x;
    int w = job.w;
    const int h = std::min(job.h, job.dots);
    KD_Log2("KD_MakePrintData_Default - xy(%d, %d), wid(%d (%d) < %d), hgt(%d)", x, job.y, w, job.lines, job.dots, h);
    if (dataType == 2) {
        KD_Log1("   KD_MakePrintData_Default - NOT SUPPORT");
        return ERR_KD_COMMAND_ERROR;
    }
    const int idx = job.colourIndex;
    const bool oneBit = idx >= 4;
    int headStart = std::clamp(job.firmware < 400 ? 32 - job.y : job.y - 3, 0, kHeadDots);
    if (job.firmware >= 308 && oneBit) {
        switch (job.ribbonType) {
            case 4: case 6: case 11: case 12: case 14: case 15:
                KD_Log2("Before RibbonType MONO %d, %d", headStart, w);
                if (headStart >= 11) headStart -= 10;
                if (w < 1004) w += 20;
                KD_Log2("After RibbonType MONO %d, %d", headStart, w);
                break;
            default: break;
        }
    }
    w = std::max(0, w);
    const int lineDots = oneBit ? RoundUp(w, 256) : RoundUp(w, 32);
    const bool rewritePairs = oneBit && dataType == 0 && d.monoBitType == 0 &&
                              (d.rewriteOption == 2 || d.rewriteOption == 3);
    int lineBytes = lineDots;
    if (dataType == 0 && !oneBit) lineBytes = lineDots * 4;
    if (dataType == 1 && oneBit) lineBytes = lineDots / 8;
    if (rewritePairs) lineBytes = lineDots * 2;
    const long long payload = static_cast<long long>(kHeadDots) * lineBytes;
    if (!job.writer->Fits(payload + kTcbHeaderSize + 1)) {
        KD_Log1("buffer overflow - size = %lld -> %d", payload + kTcbHeaderSize + 1, job.writer->Capacity());
        return ERR_KD_BUFFER;
    }

    KD_History& history = *job.history;
    if (!oneBit) PrepareColourHistory(job, history);
    else if (idx != 4) PackMonoHistory(job, history);
    if (dataType == 1) KD_Log2("Original Raw");

    // The window of print lines, turned so that each head line runs along the print lines.
    const int rows = std::min(h, kHeadDots - headStart);
    thread_local std::vector<uint8_t> turned;
    TurnWindow(*job.plane, job.lines, job.dots, x, w, rows, turned);

    std::unique_ptr<KD_MakerCapture> capture;
    if (KD_MakerCaptureWanted()) {
        capture = std::make_unique<KD_MakerCapture>(KD_StartMakerCapture(job, "Default"));
        capture->lines = w;
        capture->dots = h;
        capture->plane.assign(static_cast<size_t>(w) * h, 0);
        for (int s = 0; s < rows; ++s)
            for (int p = 0; p < w; ++p)
                capture->plane[static_cast<size_t>(p) * h + s] = turned[static_cast<size_t>(s) * w + p];
        capture->firstLine = x;
        capture->lineCount = w;
        capture->headStart = headStart;
    }

    uint8_t* head = job.writer->Take(kTcbHeaderSize);
    WriteTcbHeader(head, job, static_cast<int>(payload), dataType, std::clamp(x, 0, 0xFFFF), std::clamp(w, 0, 0xFFFF));
    uint8_t* out = job.writer->Take(payload);
    // Head lines without data, and the data lines' tails, are 0 (written once, not cleared first).
    std::memset(out, 0, static_cast<size_t>(headStart) * lineBytes);
    std::memset(out + static_cast<size_t>(headStart + std::max(rows, 0)) * lineBytes, 0,
                static_cast<size_t>(kHeadDots - headStart - std::max(rows, 0)) * lineBytes);
    const int writtenBytes = oneBit ? 0 : (dataType == 1 ? w : 4 * w);
    for (int s = 0; s < rows; ++s)
        std::memset(out + static_cast<size_t>(headStart + s) * lineBytes + writtenBytes, 0,
                    static_cast<size_t>(lineBytes - writtenBytes));
    // Pulse words as they go on the wire (big-endian), one 4-byte store a dot.
    const std::array<uint32_t, 256> words = oneBit ? std::array<uint32_t, 256>{} : PulseWordsFor(job);
    std::array<uint32_t, 256> wireWords{};
    for (int v = 0; v < 256; ++v) PutBig32(reinterpret_cast<uint8_t*>(&wireWords[static_cast<size_t>(v)]), words[static_cast<size_t>(v)]);
    const MonoPulse pulse = oneBit ? MonoPulseFor(job) : MonoPulse{};
    std::vector<uint8_t> pulses(static_cast<size_t>(std::max(w, 1)));
    for (int s = 0; s < rows; ++s) {
        uint8_t* line = out + static_cast<size_t>(headStart + s) * lineBytes;
        const uint8_t* values = turned.data() + static_cast<size_t>(s) * w;
        if (!oneBit) {
            if (dataType == 1) {
                std::memcpy(line, values, static_cast<size_t>(w));
            } else {
                for (int p = 0; p < w; ++p) std::memcpy(line + 4 * p, &wireWords[values[p]], 4);
            }
        } else if (dataType == 1) {
            for (int p = 0; p < w; ++p)
                if (values[p]) line[p / 8] |= static_cast<uint8_t>(0x80 >> (p % 8));
        } else {
            MonoPulseBytes(values, w, pulse, pulses.data());
            if (rewritePairs) {
                const uint8_t second = d.rewriteOption == 2 ? uint8_t{0x00} : uint8_t{0xFF};
                for (int p = 0; p < lineDots; ++p) {
                    line[2 * p] = 0xFF;
                    line[2 * p + 1] = p < w ? (d.rewriteOption == 2 ? pulses[static_cast<size_t>(p)] : 0xFF) : second;
                }
            } else {
                std::memcpy(line, pulses.data(), static_cast<size_t>(w));
            }
        }
    }
    // Mono thinning of the lines as they go out: always for 1-bit data (its bytes of eight
    // dots), for pulse bytes when the correction asks for it.
    const bool thinPulses = d.monoBitType == 0 && (d.rewriteOption == 0 || d.rewriteOption == 1) &&
                            (job.correction & 0x2000);
    if (idx == 5 && (dataType == 1 || thinPulses)) {
        std::vector<uint8_t> copy;
        for (int l = 2; l < kHeadDots; ++l) ThinLine(out + static_cast<size_t>(l) * lineBytes, lineBytes, copy);
        // Thinning works on whole bytes and may spill a dot into a line's padding: the print
        // lines past the window carry none.
        if (dataType == 1 && w % 8 != 0)
            for (int l = 0; l < kHeadDots; ++l) out[static_cast<size_t>(l) * lineBytes + w / 8] &= static_cast<uint8_t>(0xFF00 >> (w % 8));
        if (dataType == 1)
            for (int l = 0; l < kHeadDots; ++l)
                std::memset(out + static_cast<size_t>(l) * lineBytes + (w + 7) / 8, 0,
                            static_cast<size_t>(lineBytes - (w + 7) / 8));
        // The capture shows the dots as the printer receives them: thinning works on the
        // values of whole bytes, so it may take a dot away or add one.
        if (capture && dataType == 1)
            for (int s = std::max(0, 2 - headStart); s < rows; ++s) {
                const uint8_t* line = out + static_cast<size_t>(headStart + s) * lineBytes;
                for (int p = 0; p < w; ++p) {
                    uint8_t& dot = capture->plane[static_cast<size_t>(p) * h + s];
                    const bool inked = line[p / 8] & (0x80 >> (p % 8));
                    if (inked != (dot != 0)) dot = inked ? 1 : 0;
                }
            }
    }
    job.writer->Put(0x0D);
    job.commandCount = 1;
    KD_Log2("TCB: cbCmdSize = %d, cbCmdCount = %d", job.writer->Position(), job.commandCount);
    KD_Log2("TCB: m_RibbonType %d", job.ribbonType);
    KD_Log2("TCB: m_RibbonPass %d  nColorIndex %d m_WhitePanel %X m_ImgRgbFlag %d m_PrintSide %d",
            KD_Print().m_PrintBuffers.m_RibbonPass, idx, KD_Print().m_PrintBuffers.m_WhitePanel, KD_Print().m_PrintBuffers.m_ImgRgbFlag,
            KD_Print().m_PrintBuffers.m_PrintSide);
    if (KD_Print().m_PrintBuffers.m_RibbonPass == 3 && idx != 0) KD_Log2("TCB: NO nColorIndex %d", idx);
    if (idx != 4) {
        WriteHistoryCommand(job, history, capture.get());
        ++job.commandCount;
        KD_Log2("CDT: cbCmdSize = %d, cbCmdCount = %d", job.writer->Position(), job.commandCount);
    }
    const int status = Finish(job);
    if (status == ERR_KD_OK && capture) KD_ReportMakerCapture(*capture);
    return status;
}

int KD_MakePrintData_Optimized(KD_MakerJob& job) {
    CKDCtrl& ctrl = *job.ctrl;
    KD_PrintDataState& d = KD_Print().m_PrintBuffers.m_Data;
    const int idx = job.colourIndex;
    KD_Log2("KD_MakePrintData_Optimized - (%d, %d), (%d, %d, %d)", job.x, job.y, job.w, job.h, job.dots);
    if (d.dataType != 2) {
        KD_Log1("   KD_MakePrintData_Optimized - NOT SUPPORT");
        return ERR_KD_COMMAND_ERROR;
    }
    const bool oneBit = idx >= 4;
    const int perLine = oneBit ? 8 : 32;
    const int subLines = kSlicedPrintLines * perLine;
    const long long payload = static_cast<long long>(subLines) * kHeadBytes;
    const int w = job.dots;  // dots of a source line
    const int y = job.y;
    KD_Log2("src: wid = %d, hgt = %d, inc = %d", w, job.lines, oneBit ? (w + 7) / 8 : w);
    KD_Log2("dst: wid = %d, hgt = %d, inc = %d, x = %d", kHeadDots, subLines, kHeadBytes, job.x);
    if (!job.writer->Fits(payload + kTcbHeaderSize + 1)) {
        KD_Log1("buffer overflow - size = %lld -> %d", payload + kTcbHeaderSize + 1, job.writer->Capacity());
        return ERR_KD_BUFFER;
    }
    KD_History& history = *job.history;
    if (idx <= 2 && !(job.correction & 0x1000)) {
        KD_MakePintData(job, history);
        KD_ApplyPintData(job, history);
        KD_MakeHistoryData(job, history);
    } else if (idx == 3) {
        KD_MakeHistoryData(job, history);
    }

    const int slot0 = (job.x & ~7) * 4 / 32;  // first sub-line 4 x (x rounded down to 8)
    const int firstPhysical = kHeadDots - y - w;  // head position of source dot 0
    KD_Log2("out: wid = %d, hgt = %d, inc = %d, x = %d", kHeadDots, subLines, kHeadBytes, slot0 * perLine);
    KD_Log2("out: new_y = %d, new_hgt = %d", y, job.lines);
    KD_Log2("    step 1: dx1 < %d, step 2: dx2 >= %d (fill area)", 2 * (kHeadDots - y - w), 2 * (kHeadHalf - y));
    KD_Log2("    x1 = %d, x2 = %d, nDstY = %d, src_wid = %d", firstPhysical, kHeadDots - y, y, w);

    std::unique_ptr<KD_MakerCapture> capture;
    if (KD_MakerCaptureWanted()) {
        capture = std::make_unique<KD_MakerCapture>(KD_StartMakerCapture(job, "Optimized"));
        capture->lines = job.lines;
        capture->dots = w;
        capture->plane = *job.plane;
        capture->headStart = y;
        capture->subLineSlot = slot0;
        capture->firstLine = y;
        capture->lineCount = kSlicedPrintLines;
    }

    uint8_t* head = job.writer->Take(kTcbHeaderSize);
    WriteTcbHeader(head, job, static_cast<int>(payload), 2, std::clamp(y, 0, 0xFFFF), kSlicedPrintLines);
    uint8_t* out = job.writer->Take(payload);
    KD_Log2("save_pos = %d, pOutData = %p, pImgData = %p, step = %d", kTcbHeaderSize, static_cast<void*>(out),
            static_cast<void*>(job.plane->data()), perLine);
    KD_Log2("FillMemory - %lld (%d x %d(%d))", payload, subLines, kHeadBytes, kHeadDots);
    std::memset(out, 0, static_cast<size_t>(payload));
    KD_Log2("    first fill = %d, step = %d, dx = %d", slot0 * perLine, perLine, firstPhysical);

    // Source dot of each head dot (-1: none): even head dots 2n are head positions n, odd
    // ones 2n + 1 are positions 384 + n.
    std::array<int, kHeadDots> sourceOf{};
    for (int dot = 0; dot < kHeadDots; ++dot) {
        const int physical = dot % 2 == 0 ? dot / 2 : kHeadHalf + dot / 2;
        const int s = physical - firstPhysical;
        sourceOf[static_cast<size_t>(dot)] = s >= 0 && s < w ? s : -1;
    }
    const std::array<uint32_t, 256> words = oneBit ? std::array<uint32_t, 256>{} : PulseWordsFor(job);
    const MonoPulse pulse = oneBit ? MonoPulseFor(job) : MonoPulse{};
    std::vector<uint8_t> pulses(static_cast<size_t>(std::max(w, 1)));
    for (int line = 0; line < job.lines; ++line) {
        const int slot = slot0 + line;
        if (slot < 0 || slot >= kSlicedPrintLines) continue;
        const uint8_t* values = job.plane->data() + static_cast<size_t>(line) * job.dots;
        uint8_t* lineOut = out + static_cast<size_t>(slot) * perLine * kHeadBytes;
        if (oneBit) MonoPulseBytes(values, w, pulse, pulses.data());
        for (int j = 0; j < kHeadBytes; ++j) {
            uint32_t dotWords[8];
            bool any = false;
            for (int b = 0; b < 8; ++b) {
                const int s = sourceOf[static_cast<size_t>(8 * j + b)];
                uint32_t word = 0;
                if (s >= 0) word = oneBit ? pulses[static_cast<size_t>(s)] : words[values[s]];
                dotWords[b] = word;
                any = any || word != 0;
            }
            if (!any) continue;
            const int groups = oneBit ? 1 : 4;
            for (int q = 0; q < groups; ++q) {
                // Row b holds byte q of dot b's word (its sub-lines 8q .. 8q + 7, first in the
                // top bit); turned, byte 7 - r holds sub-line 8q + r with dot b in bit b.
                const int shift = oneBit ? 0 : 24 - 8 * q;
                uint64_t rows = 0;
                for (int b = 0; b < 8; ++b) rows |= uint64_t{(dotWords[b] >> shift) & 0xFF} << (8 * b);
                const uint64_t turned = TransposeBits8(rows);
                for (int r = 0; r < 8; ++r)
                    lineOut[static_cast<size_t>(8 * q + r) * kHeadBytes + j] = static_cast<uint8_t>(turned >> (8 * (7 - r)));
            }
        }
    }
    job.writer->Put(0x0D);
    KD_Log2("TCB: cbCmdSize = %d, cbCmdCount = %d", job.writer->Position(), 1);
    KD_Log3("newORV_m2_%d_R%03d_out.bmp", idx, job.ribbonType);
    int status = Finish(job);
    if (status != ERR_KD_OK) return status;

    if (idx != 4 && !job.pcPrinting) {
        // The data goes at once; the buffer keeps what is left to send.
        const int size = job.writer->Position();
        status = job.send ? job.send(ctrl, job.writer->Data(), size, idx, 1)
                          : Send2PrintFunctionEx(ctrl, job.writer->Data(), size, idx, 1);
        if (status != ERR_KD_OK && status != ERR_KD_RIBBON_NEAR_END) return status;
        job.writer->Rewind(0);
        job.commandCount = 0;
    } else {
        job.commandCount = 1;
        if (idx != 4) KD_Log2("PC PRINTING - Not Send");
    }
    if (idx <= 3) {
        WriteHistoryCommand(job, history, capture.get());
        ++job.commandCount;
        KD_Log2("CDT: cbCmdSize = %d, cbCmdCount = %d", job.writer->Position(), job.commandCount);
    }
    status = Finish(job);
    if (status == ERR_KD_OK && capture) KD_ReportMakerCapture(*capture);
    return status;
}
