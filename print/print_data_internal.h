// Internals shared by the conversion, the data makers and the heat-history routines.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "print/print_data.h"

class CKDCtrl;
struct KD_PrintDataState;

// Bounded writer into a command buffer: every write checks the capacity; a write that
// does not fit writes nothing and marks the writer as overflowed.
class KD_OutWriter {
public:
    KD_OutWriter(uint8_t* out, int capacity) : out_(out), capacity_(capacity < 0 ? 0 : capacity) {}
    bool Fits(long long bytes) const { return !overflow_ && pos_ + bytes <= capacity_; }
    // Room for `bytes` bytes at the current position, or null (and overflow).
    uint8_t* Take(long long bytes) {
        if (!Fits(bytes)) {
            overflow_ = true;
            return nullptr;
        }
        uint8_t* at = out_ + pos_;
        pos_ += static_cast<int>(bytes);
        return at;
    }
    void Put(uint8_t byte) {
        if (uint8_t* at = Take(1)) *at = byte;
    }
    void Put(const uint8_t* data, int size) {
        if (size <= 0) return;
        if (uint8_t* at = Take(size)) std::memcpy(at, data, static_cast<size_t>(size));
    }
    int Position() const { return pos_; }
    void Rewind(int position) { pos_ = position; }
    bool Overflow() const { return overflow_; }
    int Capacity() const { return capacity_; }
    uint8_t* Data() { return out_; }

private:
    uint8_t* out_;
    int capacity_;
    int pos_ = 0;
    bool overflow_ = false;
};

// Heat-history work areas of one conversion.
struct KD_History {
    std::vector<int> pint;               // Pint value per print line
    std::vector<uint8_t> h1, h2, h3;     // per print line (colour, K) or 81 bytes a line (bit history)
    std::vector<uint8_t> average;        // per print line (add algorithm)
    int pintLines = 0;                   // nPint
    int historyLines = 0;                // nIP
    bool bitHistory = false;             // h1/h2 hold 81-byte bit lines
    // Edge and history planes of KD_MakeMonoData (print-line layout, one byte per dot).
    std::vector<uint8_t> monoEdge1, monoEdge2;
    bool monoHistory = false;
    std::vector<uint8_t> edgeColumns;    // marked print lines of the step-difference edge pass
};

inline constexpr int kBitHistoryLineBytes = 81;   // 648 dots
inline constexpr int kMonoHistoryStride = 643;

// One maker run. The plane is in print-line layout: `lines` lines of `dots` bytes, one byte
// per dot (8-bit ink, or 0/1 for 1-bit panels of the newer set).
struct KD_MakerJob {
    CKDCtrl* ctrl = nullptr;
    int colourIndex = 0;
    int ribbonType = 0;
    int option = 0;
    int correction = 0;
    int firmware = 0;
    bool newSet = false;
    bool back = false;
    bool pcPrinting = false;
    std::vector<uint8_t>* plane = nullptr;
    std::vector<uint8_t>* black = nullptr;  // colour panels, same layout, or null
    int lines = 0;
    int dots = 0;
    // The maker's rectangle: newer set x = first print line, w = print lines, y = head
    // offset, h = dots across; older set x, w across and y, h along the lines.
    int x = 0, y = 0, w = 0, h = 0;
    int offsetY = 0;
    KD_History* history = nullptr;
    KD_OutWriter* writer = nullptr;
    int commandCount = 0;
    KD_ItemReader readItem;
    KD_BufferSender send;
};

// Makers: each fills job.writer and job.commandCount; a nonzero return is the status of a
// failure (no commands then).
int KD_MakePrintData_Default(KD_MakerJob& job);
int KD_MakePrintData_Optimized(KD_MakerJob& job);
int KD_MakePrintData_GN(KD_MakerJob& job);
int KD_MakePrintDataOld(KD_MakerJob& job);

// Heat history.
// Pint value of each print line (lines y .. y + h of the plane, dots x .. x + w).
void KD_MakePintData(const KD_MakerJob& job, KD_History& history);
// Drops a print line each time the summed Pint values pass the limit (newer set).
void KD_ApplyPintData(KD_MakerJob& job, KD_History& history);
// Per-line history of colour and K (both sets) and bit history (older mono, late K).
// `packed` (with `inc` bytes a line, first dot in bit 0x01) selects the bit history.
void KD_MakeHistoryData(const KD_MakerJob& job, KD_History& history, const uint8_t* packed = nullptr,
                        int inc = 0);
// Pint, H1, H2 and average entries of the add algorithm; may drop lines. Returns 1, or 0
// when a table is missing.
int KD_MakeCalbData_New(KD_MakerJob& job, KD_History& history);
// Mono bit data: thins a mono plane to its dots and edges and fills the edge planes.
void KD_MakeMonoData(CKDCtrl& ctrl, std::vector<uint8_t>& plane, int lines, int dots, int ribbonType,
                     KD_History& history);
// The K line clean-up of correction bit 0x100 on a plane whose lines run `lineStride`
// apart and whose columns `columnStride` apart.
void KD_CleanUpBlackLines(CKDCtrl& ctrl, uint8_t* plane, int lines, int columns, int lineStride,
                          int columnStride);

// Reports what a maker encoded to the capture hook (when one is installed).
bool KD_MakerCaptureWanted();
// A capture with the job's panel, side, command set and data type filled in.
KD_MakerCapture KD_StartMakerCapture(const KD_MakerJob& job, const char* maker);
void KD_ReportMakerCapture(const KD_MakerCapture& capture);

// Colour index 0..7 -> panel bit.
inline int KD_PanelBitOfIndex(int colourIndex) { return colourIndex >= 0 && colourIndex < 8 ? 1 << colourIndex : 0; }
