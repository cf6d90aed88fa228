// KD_ConvertPrinterBuffer: prepares one panel plane (orientation, sharpening, halftoning,
// mono bit data, cropping, packing, K clean-up) and hands it to the data maker of the
// printer's command set and data type.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "core/command_set.h"
#include "core/controller.h"
#include "core/export_frame.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "platform/profile_file.h"
#include "print/canvas.h"
#include "print/plane_simd.h"
#include "print/print_data_internal.h"
#include "print/print_delivery.h"
#include "print/print_state.h"
#include "print/tone.h"

namespace {

constexpr int kMinimumPrintLines = 536;  // 45 mm
constexpr int kSmallDataLimit = 204800;  // FTDI transfers below this are widened

std::mutex g_CaptureLock;
// The hook is read and written only under g_CaptureLock.
KD_MakerCaptureHook g_CaptureHook;

// Restores m_NewKDCL when the conversion ends.
class NewKdclScope {
public:
    // Every return after the scope is made, early refusals included, puts the controller's set
    // value back.
    NewKdclScope(CKDCtrl& ctrl, int value) : ctrl_(ctrl), saved_(ctrl.m_NewKDCL) { ctrl.m_NewKDCL = value; }
    ~NewKdclScope() { ctrl_.m_NewKDCL = saved_; }
    NewKdclScope(const NewKdclScope&) = delete;
    NewKdclScope& operator=(const NewKdclScope&) = delete;

private:
    CKDCtrl& ctrl_;
    int saved_;
};

// Zeroes the caller's size, stores the status, and reports 0 commands.
int Refuse(CKDCtrl& ctrl, int* size, int status) {
    if (size) *size = 0;
    ctrl.SetStatus(status);
    return 0;
}

// The work copy of a plane: the newer set from firmware 400 on moves the picture down by
// `shift` lines and turns it half round, then every plane is mirrored across; together the
// lines of later firmware come in reverse order and the dots of earlier firmware do.
void Orient(const uint8_t* from, std::vector<uint8_t>& to, int lines, int dots, bool later, int shift) {
    to.resize(static_cast<size_t>(lines) * dots);  // every byte is written below
    for (int l = 0; l < lines; ++l) {
        uint8_t* out = to.data() + static_cast<size_t>(l) * dots;
        if (later) {
            const int source = lines - 1 - shift - l;
            if (source >= 0) std::memcpy(out, from + static_cast<size_t>(source) * dots, static_cast<size_t>(dots));
            else std::memset(out, 0, static_cast<size_t>(dots));
        } else {
            ReverseBytes(from + static_cast<size_t>(l) * dots, out, static_cast<size_t>(dots));
        }
    }
}

// The later firmware's shift moves the plane's last `shift` lines past its end, where they
// are not sent. The card is 1013 lines long on a plane of up to 1024, so a shift of at most
// the spare lines loses nothing; a larger one (print-area items set so, or the fixed shift
// of newer firmware) cuts the card's right edge. Said once per card side, and only when
// those lines hold ink.
void LogLostColumns(CKDPrintBuffers& b, const uint8_t* plane, int lines, int dots, int shift, int fw) {
    // The flag is set only once something is logged, so a card with no ink in the lost lines logs
    // nothing and leaves the flag unset.
    if (b.m_ShiftLossLogged || shift <= 0) return;
    const int first = std::max(0, lines - shift);
    int lastInked = -1;
    for (int l = lines - 1; l >= first && lastInked < 0; --l) {
        const uint8_t* row = plane + static_cast<size_t>(l) * dots;
        if (std::any_of(row, row + dots, [](uint8_t v) { return v != 0; })) lastInked = l;
    }
    if (lastInked < 0) return;
    b.m_ShiftLossLogged = true;
    KD_Log1("[Print Area] shift %d (firmware %d, items 25 = %d, 26 = %d) leaves out card columns %d..%d", shift, fw,
            b.m_PrintAreaItem25, b.m_PrintAreaItem26, first, lastInked);
}

// Runs a picture operation of the container on an 8-bit plane (as 24-bit gray).
template <typename Operation>
void ThroughContainer(std::vector<uint8_t>& plane, int lines, int dots, Operation operation) {
    CxImage image;
    // If the image cannot be created, the operation is skipped and the plane stays as it was.
    if (!image.Create(dots, lines, 24)) return;
    for (int l = 0; l < lines; ++l) {
        // Line l is stored in image row lines - 1 - l and read back through the same mapping, so
        // the line order is unchanged.
        uint8_t* px = image.GetBits(lines - 1 - l);
        const uint8_t* in = plane.data() + static_cast<size_t>(l) * dots;
        for (int i = 0; i < dots; ++i) px[3 * i] = px[3 * i + 1] = px[3 * i + 2] = in[i];
    }
    operation(image);
    for (int l = 0; l < lines; ++l) {
        const uint8_t* px = image.GetBits(lines - 1 - l);
        uint8_t* out = plane.data() + static_cast<size_t>(l) * dots;
        // Only the first channel comes back, as the operation keeps the three gray channels equal.
        for (int i = 0; i < dots; ++i) out[i] = px[3 * i];
    }
}

void SaveDebugPlane(CKDCtrl&, const std::vector<uint8_t>& plane, int lines, int dots, const std::string& name) {
    // Planes are saved only when image logging is on; the controller argument is not used.
    if (!KD_Print().m_PrintBuffers.m_bLogImage) return;
    std::vector<const uint8_t*> rows(static_cast<size_t>(lines));
    for (int l = 0; l < lines; ++l) rows[static_cast<size_t>(l)] = plane.data() + static_cast<size_t>(l) * dots;
    SaveBitmapFile(8, KD_ImageLogPath(KD_Print().m_PrintBuffers, name), dots, lines, rows.data(), false);
}

}  // namespace

bool KD_MakerCaptureWanted() {
    std::lock_guard<std::mutex> guard(g_CaptureLock);
    return static_cast<bool>(g_CaptureHook);
}

// The hook is copied under the lock and called outside it, so a hook that sets a new hook does not
// block on the same lock.
void KD_ReportMakerCapture(const KD_MakerCapture& capture) {
    KD_MakerCaptureHook hook;
    {
        std::lock_guard<std::mutex> guard(g_CaptureLock);
        hook = g_CaptureHook;
    }
    if (!hook) return;
    hook(capture);
}

KD_MakerCapture KD_StartMakerCapture(const KD_MakerJob& job, const char* maker) {
    KD_MakerCapture capture;
    capture.maker = maker;
    capture.colourIndex = job.colourIndex;
    capture.back = job.back;
    capture.newSet = job.newSet;
    // The data type is taken from the shared state at the time of the call, not from the job.
    capture.dataType = KD_Print().m_PrintBuffers.m_Data.dataType;
    capture.firmware = job.firmware;
    return capture;
}

void KD_SetMakerCaptureHook(KD_MakerCaptureHook hook) {
    std::lock_guard<std::mutex> guard(g_CaptureLock);
    g_CaptureHook = std::move(hook);
}

int KD_ConvertPrinterBuffer(CKDCtrl& ctrl, uint8_t* out, int* size, int ribbonAndIndex, int option, int printX,
                            int printY, int printWidth, int printHeight, int planeWidth, int planeHeight,
                            const uint8_t* plane) {
    KD_ConvertArgs args;
    args.out = out;
    args.size = size;
    args.ribbonAndIndex = ribbonAndIndex;
    args.option = option;
    args.printX = printX;
    args.printY = printY;
    args.printWidth = printWidth;
    args.printHeight = printHeight;
    args.planeWidth = planeWidth;
    args.planeHeight = planeHeight;
    args.plane = plane;
    // The black plane, item reader and sender keep the defaults of KD_ConvertArgs.
    return KD_ConvertPrinterBuffer(ctrl, args);
}

int KD_ConvertPrinterBuffer(CKDCtrl& ctrl, const KD_ConvertArgs& a) {
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    KD_PrintDataState& d = b.m_Data;
    // The low byte is the ribbon and the next byte the colour index; 0x0302 gives ribbon 2 and
    // index 3.
    const int ribbonType = a.ribbonAndIndex & 0xFF;
    const int idx = (a.ribbonAndIndex >> 8) & 0xFF;
    int option = a.option;
    KD_Log2("<<< KD_ConvertPrinterBuffer >>>");
    KD_Log2("nRibbonType = [%d], nColorIndex = [%Xh], nOption = [%Xh]", ribbonType, idx, option);
    KD_Log2("PrintPosition = [%d, %d], ImageSize = [%d, %d], PrintSize = [%d, %d]", a.printX, a.printY, a.planeWidth,
            a.planeHeight, a.printWidth, a.printHeight);
    KD_Log2("Output Buffer Size = [%d], bpp = [%d]", a.size ? *a.size : 0, (option & KD_OPTION_8BIT) ? 8 : 1);
    KD_Log2("m_DataType = [%d]", d.dataType);
    if (a.out == nullptr) {
        KD_Log1("--> ERROR : buffer pointer is NULL.");
        return Refuse(ctrl, a.size, ERR_KD_BUFFER);
    }
    if (a.size == nullptr || *a.size <= 0) {
        KD_Log1("--> ERROR : allocation size is 0.");
        return Refuse(ctrl, a.size, ERR_KD_BUFFER);
    }
    // The output never takes more than one command buffer, even when the caller's buffer is
    // larger.
    const int capacity = std::min(*a.size, kPrintCommandBufferSize);
    if (a.plane == nullptr || a.planeWidth <= 0 || a.planeHeight <= 0) {
        KD_Log1("--> ERROR : plane is empty.");
        return Refuse(ctrl, a.size, ERR_KD_BUFFER);
    }
    // The plane fits the canvas turned right (lines along its 1192 dots, 768 across).
    if (a.planeWidth > kCanvasHeight || a.planeHeight > kCanvasWidth || idx > 7 || a.printX < 0 || a.printY < 0 ||
        a.printWidth <= 0 || a.printHeight <= 0 || a.printX >= a.planeWidth || a.printY >= a.planeHeight) {
        KD_Log1("--> ERROR : plane or print area outside the canvas.");
        return Refuse(ctrl, a.size, ERR_KD_PARAMETER_ERROR);
    }
    const int newSetValue = (option & KD_OPTION_NEW_KDCL) ? 1 : 0;
    // From here on the controller acts as the set named by the option, not the printer's own set.
    NewKdclScope generation(ctrl, newSetValue);
    const bool newSet = newSetValue != 0;
    const int fw = ctrl.m_bFwVersion;
    const int lines = a.planeHeight;
    const int dots = a.planeWidth;
    // The print rectangle, kept within the plane.
    const int printWidth = std::min(a.printWidth, dots - a.printX);
    const int printHeight = std::min(a.printHeight, lines - a.printY);

    // Before firmware 400, the print start follows printY and the width is the line count. From
    // 400 on, a height below 1013 gains 21 lines (1000 becomes 1021), and the print start keeps
    // the value from KDN_SetPrintType.
    if (fw < 400) {
        b.m_PrintStart = a.printY;
        d.printWidth = printHeight;
    } else {
        d.printWidth = printHeight + (printHeight < 1013 ? 21 : 0);
        KD_Log2("[Print Area] m_PrintWidth = %d", d.printWidth);
    }

    // Options.
    const int useGT = orvpw::platform::ProfileGetInt(ctrl.m_SettingsPath, "ORVPW", "UseGT", 0);
    // The older set's K panel from firmware 135 on has its option bits replaced as written here.
    if (!newSet && idx == 3 && fw > 134) {
        option = (option & ~0x1011) | 0xC000;
        if (useGT == 1) KD_Log2("UseGT = %d (0:GN, 1:GT) - USE GT COMMAND", useGT);
    }
    if (fw < 108) option |= KD_OPTION_COMPRESS;
    if (fw > 130) {
        if (!(option & KD_OPTION_COMPRESS)) option |= KD_OPTION_COLOR_BIT;
        if (useGT == 1) {
            option &= ~KD_OPTION_COLOR_BIT;
            KD_Log2("UseGT = %d (0:GN, 1:GT) - NOT KD_OPTION_COLOR_BIT", useGT);
        }
    }
    if (!newSet) {
        // A head model that is not known (negative) allows mono bits, as does one with bit 0x2 or
        // 0x4 set.
        const bool headAllows = b.m_TPH_model < 0 || (b.m_TPH_model & 0x6) != 0;
        bool monoBits = fw >= 131 && headAllows && (idx == 5 || (idx == 3 && fw >= 135));
        if (monoBits && useGT == 1) {
            monoBits = false;
            KD_Log2("UseGT = %d (0:GN, 1:GT) - NOT KD_OPTION_MONO_BIT", useGT);
        }
        option = monoBits ? (option | KD_OPTION_MONO_BIT) : (option & ~KD_OPTION_MONO_BIT);
    } else {
        // The newer set uses mono bits only for index 5 from firmware 234, and not with rewrite
        // options 2 or 3; the choice is kept in monoBitType for later steps.
        const bool monoBits = idx == 5 && fw >= 234 && d.rewriteOption != 2 && d.rewriteOption != 3;
        d.monoBitType = monoBits ? 1 : 0;
        option = monoBits ? (option | KD_OPTION_MONO_BIT) : (option & ~KD_OPTION_MONO_BIT);
        if (idx == 5) KD_Log2("  m_mono_bittype = %d, m_RewriteOpt = %d", d.monoBitType, d.rewriteOption);
        else KD_Log2("color m_mono_bittype = %d", d.monoBitType);
    }
    if (idx == 6) option &= ~KD_OPTION_COLOR_BIT;
    if (newSet && d.dataType == 2) option &= ~KD_OPTION_ROTATE_RIGHT;
    if (newSet) option &= ~KD_OPTION_CROP;
    if (idx > 2 && (option & KD_OPTION_COLOR_HALF)) {
        option &= ~KD_OPTION_COLOR_HALF;
        KD_Log2("nOption = %Xh (Clear KD_OPTION_COLOR_HALF)", option);
    }
    const bool colourBits = (option & KD_OPTION_COLOR_BIT) != 0;
    // An offset that was never read counts as 16; the older set without colour bits uses no
    // offset.
    const int offsetY = (newSet || colourBits) ? (b.m_OffsetY >= 0 ? b.m_OffsetY : 16) : 0;

    // The plane as 8-bit dots (a 1-bit plane holds rows of (width + 7) / 8 bytes, first dot in bit 0x80).
    std::vector<uint8_t> source;
    const uint8_t* eightBit = a.plane;
    if (!(option & KD_OPTION_8BIT)) {
        // A 10-dot row takes 2 bytes, and dot 9 is bit 0x40 of the second byte.
        const int inc = (dots + 7) / 8;
        source.assign(static_cast<size_t>(lines) * dots, 0);
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < dots; ++i)
                if (a.plane[static_cast<size_t>(l) * inc + i / 8] & (0x80 >> (i % 8))) source[static_cast<size_t>(l) * dots + i] = 255;
        eightBit = source.data();
    }

    // An empty plane: the panel is white; a clear command stands for its data.
    const size_t planeBytes = static_cast<size_t>(lines) * dots;
    if (std::all_of(eightBit, eightBit + planeBytes, [](uint8_t v) { return v == 0; })) {
        // Index 7 is not marked white.
        if (idx <= 6) b.m_WhitePanel |= static_cast<uint16_t>(1 << idx);
        uint8_t* out = a.out;
        int length = 0;
        int count = 1;
        const int onWire = idx + (b.m_PrintSide == 1 ? 10 : 0);
        if (!newSet && colourBits) {
            // The older set with colour bits sends a GN data command with no data at the offset
            // line; x is rounded down to a multiple of 8, so 13 becomes 8.
            length = KDCL_MakeCommandOld(32, KD_Cmd::PrintDataGN, onWire, out, static_cast<size_t>(capacity), a.printY + offsetY,
                                         a.printX & ~7, 0, 0, 0);
        } else if (!newSet) {
            if (idx <= 3) length = KDCL_MakeCommandOld(0, KD_Cmd::ClearPanel, onWire, out, static_cast<size_t>(capacity));
            else if (idx == 4) length = KDCL_MakeCommandOld(0, KD_Cmd::ClearOverlay, 16, out, static_cast<size_t>(capacity));
            else if (idx == 5) length = KDCL_MakeCommandOld(0, KD_Cmd::ClearMono, 32, out, static_cast<size_t>(capacity));
            else length = KDCL_MakeCommandOld(0, KD_Cmd::ClearMonoExt, 64, out, static_cast<size_t>(capacity));
        } else {
            int lastCommand = 0;
            const int panelBit = KD_PanelBitOfIndex(idx) | (b.m_PrintSide == 1 ? 0x80 : 0);
            length = KDCL_MakeCommand(KD_Cmd::ClearPanel, &lastCommand, panelBit, out, static_cast<size_t>(capacity), 0);
            // The newer clear counts as 0 commands, so KD_MakePrintDataPC sends nothing, while the
            // convert hook still returns its size.
            count = 0;
        }
        KD_Log2("   ALL WHITE DATA - nCmdCount = %d, nColorIndex = %d, m_WhitePanel = %Xh", count, idx, b.m_WhitePanel);
        if (length <= 0) return Refuse(ctrl, a.size, ERR_KD_BUFFER);
        *a.size = length;
        ctrl.SetStatus(ERR_KD_OK);
        return count;
    }

    // Work copies, oriented for the head; kept per thread so every panel reuses their pages.
    KD_History history;
    // Each thread keeps its own buffers; a later call on the same thread resizes and rewrites
    // them.
    thread_local std::vector<uint8_t> work;
    thread_local std::vector<uint8_t> black;
    const bool later = newSet && fw >= 400;
    int shift = 0;
    if (later) {
        if (fw > 408) {
            shift = 21;
        } else {
            // For example, items 25 = 5 and 26 = 4 give 5 + 8 - 9 = 4 lines; a negative result
            // counts as 0.
            shift = std::max(0, b.m_PrintAreaItem25 + 2 * b.m_PrintAreaItem26 - 9);
        }
        KD_Log2("  garo (%d) xstart(%d) n_xstart(%d) xend(%d) n_xend(%d)", b.m_Tone.garo, b.m_PrintAreaItem25, shift,
                b.m_PrintAreaItem26, shift);
        // Checked on the plane before it is oriented, since the shift drops that plane's last
        // lines.
        LogLostColumns(b, eightBit, lines, dots, shift, fw);
        KD_Log2(" vesta Rotation 180 - srcImg.Rotate180 start");
    }
    Orient(eightBit, work, lines, dots, later, shift);
    if (later) KD_Log2(" vesta Rotation 180 - srcImg.Rotate180 end");
    // A black plane is used only for the three colour panels, and only when one is given.
    const bool withBlack = idx <= 2 && a.black != nullptr;
    if (withBlack) Orient(a.black, black, lines, dots, later, shift);

    const int correction = b.m_ActiveCorrection;
    if ((option & KD_OPTION_UNSHARP) && (correction & KD_COR_UNSHARP)) {
        const KD_SharpeningSettings s = KD_ReadSharpening(ctrl.m_SettingsPath, b.m_iSharpening);
        const KD_PrintSettings& control = KD_Print().m_PrintSettings;
        // Radius is stored in tenths. An amount setting of 4 gives 0.6, and values are clamped to
        // 0–10. A sharpening set by the application uses threshold 0, and a radius of 0 skips
        // sharpening.
        const float radius = static_cast<float>(s.radius) / 10.0f;
        const int amountSetting = control.sharpeningSet ? static_cast<int>(control.sharpening) : s.amount;
        const float amount = static_cast<float>(std::clamp(amountSetting, 0, 10)) * 1.5f / 10.0f;
        const int threshold = control.sharpeningSet ? 0 : s.threshold;
        KD_Log2("Sharpening - UnsharpMask, radius %f, amount = %f, threshold = %d (Convert)", static_cast<double>(radius),
                static_cast<double>(amount), threshold);
        if (radius > 0.0f)
            ThroughContainer(work, lines, dots, [&](CxImage& image) { image.UnsharpMask(radius, amount, threshold); });
    }
    if (option & KD_OPTION_BLUR) {
        KD_Log2("Diffusion - radus = 1.0");
        ThroughContainer(work, lines, dots, [](CxImage& image) { image.GaussianBlur(1.0f); });
    }
    if (option & KD_OPTION_ROTATE_180) {
        KD_Log2("  Rotation 180 - srcImg.Rotate180");
        // Reversing the whole buffer reverses both the line order and the dots within each line.
        std::reverse(work.begin(), work.end());
    }
    if (option & KD_OPTION_STRICKER_2) KD_Log2("  Stricker Print - 2 (not support)");
    if (option & KD_OPTION_STRICKER_4) KD_Log2("  Stricker Print - 4 (not support)");
    if (option & KD_OPTION_NEGATIVE) {
        KD_Log2("  Reverse Print - srcImg.Negative");
        for (uint8_t& v : work) v = static_cast<uint8_t>(255 - v);
    }
    if (option & KD_OPTION_MIRROR) {
        KD_Log2("  Mirror Print - srcImg.Mirror");
        for (int l = 0; l < lines; ++l) std::reverse(work.begin() + static_cast<ptrdiff_t>(l) * dots, work.begin() + static_cast<ptrdiff_t>(l + 1) * dots);
    }
    // Mono panels asked for photo diffusion are diffused even when the correction word lacks
    // its bit: left as they are, every pixel with any ink would print as a dot.
    const bool monoPanel = idx == 5 || idx == 6;
    KD_HalftonePlane(work.data(), dots, lines, option, monoPanel ? correction | KD_COR_PHOTO_DIFFUSION : correction);

    // Mono data is made only when both the option and the correction word ask for it.
    if ((option & KD_OPTION_MONO_BIT) && (correction & KD_COR_MONO_BITS))
        KD_MakeMonoData(ctrl, work, lines, dots, ribbonType, history);
    // The black edge applies only to K, and on the older set only before firmware 135.
    if (idx == 3 && (correction & KD_COR_BLACK_EDGE) && (newSet || fw < 135)) {
        const KD_BlackEdgeSettings edge = KD_ReadBlackEdgeSettings(ctrl.m_SettingsPath);
        KD_MakeBlackPanel(work.data(), dots, lines, edge);
        if (edge.on) KD_Log2("  KD_MakeBlackPanel - TRUE");
    }
    // The newer set's data runs across the head: its makers read the plane turned, so the
    // lines are kept as they are here and the makers take them crosswise.
    const bool turned = (option & KD_OPTION_ROTATE_RIGHT) != 0;
    // Nothing changes here: the flag reaches the makers through job.option and sets the stride of
    // the K clean-up below.
    if (turned) {
        KD_Log2("  Use the rotation of CxImage");
        if ((option & KD_OPTION_MONO_BIT) && d.monoBitType == 1) {
            KD_Log2("Use the rotation of CxImage m_pHistory1");
            KD_Log2(" test 20140519 test m_pHistory1");
        }
    }

    // Column range of the older set.
    int x = a.printX;
    int w = printWidth;
    // The crop runs only on the older set, as the newer set has its crop option cleared. With
    // inked dots 40 to 99 the range becomes x 40, width 60; a range with no ink keeps its columns.
    if (option & KD_OPTION_CROP) {
        const int y0 = a.printY;
        const int y1 = a.printY + printHeight;
        int sxs = dots;
        int sxe = -1;
        for (int l = y0; l < y1; ++l) {
            const uint8_t* line = work.data() + static_cast<size_t>(l) * dots;
            for (int i = 0; i < dots; ++i)
                if (line[i]) {
                    sxs = std::min(sxs, i);
                    sxe = std::max(sxe, i);
                }
        }
        if (sxe >= sxs) {
            x = sxs;
            w = sxe - sxs + 1;
        }
        KD_Log2(colourBits ? "sys = %d, sye = %d, sh = %d - Minimum Length is %d mm(%d lines)."
                           : "sys = %d, sye = %d, sh = %d - Minimum Length is %d mm(%d lines). B",
                y0, y1, printHeight, 45, kMinimumPrintLines);
        if (!newSet && !colourBits && ctrl.m_PortType == KD_PORT_USB && static_cast<long long>(printHeight) * w < kSmallDataLimit) {
            KD_Log2("sxs = %d, sxe = %d, image size = %d (small size)", x, x + w - 1, printHeight * w);
            // Each round adds one column on each side that still has room, until the area reaches
            // the limit or spans every dot. With 1000 lines the width grows to at least 205.
            while (static_cast<long long>(printHeight) * w < kSmallDataLimit && (x > 0 || x + w < dots)) {
                if (x > 0) {
                    --x;
                    ++w;
                }
                if (x + w < dots) ++w;
            }
            KD_Log2("sxs = %d, sxe = %d, image size = %d (small size - changed)", x, x + w - 1, printHeight * w);
        }
    }

    // 1-bit panels.
    const bool oneBit = idx >= 4 || (!newSet && idx == 3 && fw > 134 && colourBits);
    // The newer makers take 1-bit dots as 1, the older ones as 255.
    if (oneBit) {
        for (uint8_t& v : work) v = v ? (newSet ? 1 : 255) : 0;
        if (newSet)
            KD_Log2("MONO, OVERLAY - dw = %d, di = %d, dh = %d, bpp = %d", lines, (lines + 7) / 8, dots, 1);
    }

    // Where the newer makers put the plane: a window of print lines across the head.
    KD_MakerJob job;
    job.ctrl = &ctrl;
    job.colourIndex = idx;
    job.ribbonType = ribbonType;
    job.option = option;
    job.correction = correction;
    job.firmware = fw;
    job.newSet = newSet;
    job.back = b.m_PrintSide == 1;
    job.pcPrinting = (d.printControl & KD_PRINT_CONTROL_PC_PRINTING) != 0;
    job.plane = &work;
    job.black = withBlack ? &black : nullptr;
    job.lines = lines;
    job.dots = dots;
    job.offsetY = offsetY;
    job.history = &history;
    job.readItem = a.readItem;
    job.send = a.send;
    if (newSet) {
        const bool half = (option & KD_OPTION_COLOR_HALF) != 0;
        // For half-colour from firmware 400 on, with 1024 lines, printX 0 and a width of 1021, the
        // first line is 3; a result below 0 counts as 0.
        int firstLine = fw < 400 ? a.printY : b.m_PrintStart;
        if (half) {
            const int columnStart = 0;  // the newer set keeps every column
            if (fw < 400) {
                firstLine = a.printX + columnStart;
            } else {
                firstLine = std::max(0, lines - columnStart - a.printX - d.printWidth);
            }
            KD_Log2("[half] %d(%d) sw(%d)m_PrintWidth(%d)", firstLine, a.printX, lines, d.printWidth);
            KD_Log2("[half nDstX] %d", firstLine);
        }
        // Newer-set windows run across the head: x and w count print lines, while y and h take the
        // clipped columns.
        job.x = firstLine;
        job.w = d.printWidth;
        job.y = half ? 0 : a.printX;
        job.h = printWidth;
        if (d.dataType == 2) {
            // Bit-sliced data carries every print line of the plane from slot x / 8.
            job.x = half ? firstLine : 0;
        }
    } else {
        job.x = x;
        job.w = w;
        job.y = a.printY;
        job.h = printHeight;
    }

    // The turned plane is cleaned with its axes swapped, stepping 1 along a line and dots between
    // lines.
    if (idx == 3 && (correction & KD_COR_K_BINARY)) {
        if (turned) KD_CleanUpBlackLines(ctrl, work.data(), dots, lines, 1, dots);
        else KD_CleanUpBlackLines(ctrl, work.data(), lines, dots, dots, 1);
    }
    SaveDebugPlane(ctrl, work, lines, dots, "maker_input_" + std::to_string(idx) + ".bmp");

    // The writer stops at the capacity and records an overflow instead of writing past it.
    KD_OutWriter writer(a.out, capacity);
    job.writer = &writer;
    KD_Log2("nPrintX = %d, nPrintW = %d, lpInData = %p, pOutData = %p", job.x, job.w, static_cast<const void*>(a.plane),
            static_cast<void*>(a.out));
    int status = ERR_KD_OK;
    if (newSet) status = d.dataType == 2 ? KD_MakePrintData_Optimized(job) : KD_MakePrintData_Default(job);
    else status = colourBits ? KD_MakePrintData_GN(job) : KD_MakePrintDataOld(job);
    // A maker that succeeded but overflowed the writer still fails with a buffer error.
    if (status == ERR_KD_OK && writer.Overflow()) status = ERR_KD_BUFFER;
    // A ribbon near its end passes as success, and the stored status becomes OK.
    if (status != ERR_KD_OK && status != ERR_KD_RIBBON_NEAR_END) {
        if (status == ERR_KD_BUFFER) KD_Log1("buffer overflow - size = %d -> %d", writer.Position(), capacity);
        return Refuse(ctrl, a.size, status);
    }
    *a.size = writer.Position();
    ctrl.SetStatus(ERR_KD_OK);
    return job.commandCount;
}

KD_PanelHooks KD_PrintDataHooks(KD_ItemReader readItem) {
    KD_PanelHooks hooks;
    hooks.readItem = readItem;
    hooks.convert = [readItem](CKDCtrl& ctrl, const KD_PanelPlane& panel, std::vector<uint8_t>& commands, int& count) {
        // The buffer only grows, and each call starts from the full command size.
        if (commands.size() < static_cast<size_t>(kPrintCommandBufferSize)) commands.resize(kPrintCommandBufferSize);
        int size = kPrintCommandBufferSize;
        const PrintGeometry& g = panel.geometry;
        KD_ConvertArgs args;
        args.out = commands.data();
        args.size = &size;
        args.option = panel.option;
        args.printX = g.xPos;
        args.printY = g.yPos;
        args.printWidth = g.printWidth;
        args.printHeight = g.printHeight;
        args.planeWidth = g.maxWidth;
        args.planeHeight = g.maxHeight;
        args.plane = panel.plane;
        args.black = panel.black;
        args.readItem = readItem;
        // Packs the ribbon and index as KD_ConvertPrinterBuffer unpacks them: index 3 with ribbon
        // 2 gives 770.
        args.ribbonAndIndex = panel.ribbonType + panel.panelIndex * 256;
        count = KD_ConvertPrinterBuffer(ctrl, args);
        // A refused conversion leaves size at 0 and returns 0; a newer white panel has 0 commands
        // but a size, so its clear is still sent.
        return count > 0 || size > 0 ? size : 0;
    };
    hooks.send = [](CKDCtrl& ctrl, const uint8_t* commands, int size, int panelIndex, int count) {
        return Send2PrintFunctionEx(ctrl, commands, size, panelIndex, count);
    };
    return hooks;
}

int KD_MakePrintDataPC(CKDCtrl& ctrl, const uint8_t* plane, int width, int height, int colourIndex) {
    // Only the low four bits name the panel. Ribbon byte 0 is passed, and the whole plane is
    // printed from its origin.
    const int idx = colourIndex & 0x0F;
    KD_Log2("KD_MakePrintDataPC - wid = %d, hgt = %d, nColorIndex = %Xh", width, height, colourIndex);
    if (plane == nullptr || width <= 0 || height <= 0 || idx > 6) {
        KD_ParameterError(ctrl);
        return -1;
    }
    std::vector<uint8_t> commands(kPrintCommandBufferSize);
    int size = kPrintCommandBufferSize;
    const int option = KD_PanelOption(ctrl, idx, 0) | KD_OPTION_8BIT;
    const int count = KD_ConvertPrinterBuffer(ctrl, commands.data(), &size, idx * 256, option, 0, 0, width, height,
                                              width, height, plane);
    // Failure shows only in the stored status, since a refused conversion also returns 0.
    if (ctrl.LastStatus() != ERR_KD_OK) return -1;
    // A count of 0 (the newer white clear) or a size of 0 is returned without sending.
    if (count < 1 || size < 1) return count;
    const int status = Send2PrintFunctionEx(ctrl, commands.data(), size, idx, count);
    // A ribbon near its end still counts as sent.
    if (status != ERR_KD_OK && status != ERR_KD_RIBBON_NEAR_END) return -1;
    return count;
}
