// The print canvases: transfer of pictures as ink, clearing, geometry, memory images and
// the BMP writer of debug and dump files.
#include "print/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/controller.h"
#include "core/export_frame.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "platform/files.h"
#include "platform/module.h"
#include "print/color_management.h"
#include "print/print_state.h"

namespace {

// Clip areas of KD_TransferData: the card, the long mono panel (only its width changes, so it
// keeps the card height) and the logo panel. They match the sizes KD_GetPrintSize reports for
// ribbon types 8 and 9.
constexpr int kCardClipWidth = 1013;
constexpr int kCardClipHeight = 643;
constexpr int kLongClipWidth = 1190;
constexpr int kLogoClipWidth = 752;
constexpr int kLogoClipHeight = 640;

struct CanvasSlot {
    int bits;          // panel bits the canvas serves
    uint16_t exists;   // its "exists" bits
    const char* createLog;
};

// Every canvas has the same full size whatever panel it serves. A false return is what
// KD_TransferData turns into a parameter error.
bool MakeCanvas(CxImage& canvas) {
    return canvas.Create(kCanvasWidth, kCanvasHeight, 24);  // cleared to 0 ink
}

// The "exists" bit that allows data bit `bit` in the low byte.
uint16_t ExistsBitOf(int bit) {
    // The three colour bits share one exists bit. An unknown bit gives 0, so the loop in
    // KD_TransferData never sets it as a data bit.
    switch (bit) {
        case KD_PANEL_Y:
        case KD_PANEL_M:
        case KD_PANEL_C: return kCanvasColorExists;
        case KD_PANEL_K: return kCanvasBlackExists;
        case KD_PANEL_O: return kCanvasOverlayExists;
        case KD_PANEL_MONO: return kCanvasMonoExists;
        case KD_PANEL_MONO_EXT: return kCanvasMonoExtExists;
        case KD_PANEL_MONO_LOGO: return kCanvasMonoLogoExists;
        default: return 0;
    }
}

// Keeps the balanced channel values in 0..255 instead of letting them wrap around.
inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Colour steps of the card-sized colour transfer: colour management, ribbon gamma and
// red/green/blue balance.
// Returns true when `work` was made (a changed copy of the picture).
bool ApplyColorSteps(CKDCtrl& ctrl, const CKDPrintBuffers& buffers, const CxImage& image,
                     CxImage& work) {
    // Tracks whether `work` holds a copy, so that the RGB balance step copies the picture only
    // when no earlier step did.
    bool changed = false;
    const KD_PrintSettings& state = KD_Print().m_PrintSettings;
    // Colour management converts a copy; with its switch off it only logs and never looks
    // at the (then empty) copy.
    if (buffers.m_ColorAdjust.type >= 1) {
        // The copy is made only when colour adjustment is on, and it is later handed to
        // KD_MakeCMS.
        work = image;
        changed = true;
    }
    KD_MakeCMS(ctrl, state.cmsBlackPoint, state.cmsRgb, work);
    if (buffers.m_ColorAdjust.type >= 1) {
        float gamma = 0.0f;
        // Ribbon maker 1 gets gamma 1.42 and makers 2 and 3 get 0.95. Any other maker gets no
        // gamma step.
        if (KD_Print().m_RibbonMaker == 1) gamma = 1.42f;
        else if (KD_Print().m_RibbonMaker == 2 || KD_Print().m_RibbonMaker == 3) gamma = 0.95f;
        if (gamma > 0.0f) {
            KD_Log2("RIBBON(%d) Gamma(%f)", KD_Print().m_RibbonMaker, static_cast<double>(gamma));
            work.Gamma(gamma);
            // The image log holds the picture after colour management and gamma, before RGB
            // balance.
            if (buffers.m_bLogImage) work.SaveBmp(KD_ImageLogPath(buffers, "cms_output_dnp.bmp"));
        }
    }
    if (buffers.m_ActiveCorrection & KD_COR_RGB_BALANCE) {
        const int red = static_cast<int>(state.red);
        const int green = static_cast<int>(state.green);
        const int blue = static_cast<int>(state.blue);
        KD_Log2("RGB [Red %d, Green %d Blue %d]", red, green, blue);
        // Maps a 0..100 setting to a shift around 50 with truncation toward zero. For example, 50
        // gives 0, 100 gives (50 * 2.55) = 127 and 0 gives -127.
        const int dr = static_cast<int>((red - 50) * 2.55);
        const int dg = static_cast<int>((green - 50) * 2.55);
        const int db = static_cast<int>((blue - 50) * 2.55);
        // Balance works on the colour-managed copy when one exists, so the steps stack.
        if (!changed) work = image;
        changed = true;
        for (int row = 0; row < work.GetHeight(); ++row) {
            uint8_t* px = work.GetBits(row);
            for (int x = 0; x < work.GetWidth(); ++x, px += 3) {
                // Pixels are stored blue, green, red, so the blue shift goes to byte 0.
                px[0] = ClampByte(px[0] + db);
                px[1] = ClampByte(px[1] + dg);
                px[2] = ClampByte(px[2] + dr);
            }
        }
    }
    return changed;
}

// In merge mode the ink is ORed into what the canvas already holds, so repeated transfers add up.
// Otherwise the new value replaces the old one.
template <bool kMerge>
inline void Put(uint8_t* dst, uint8_t value) {
    if constexpr (kMerge) *dst |= value;
    else *dst = value;
}

// The pixel loop of the transfer for one merge mode.
template <bool kMerge>
void TransferRows(CKDPrintBuffers& b, int bits, int x, int y, int width, int height,
                  const CxImage& image) {
    const bool colour = (bits & KD_PANEL_YMC) != 0;
    const bool black = (bits & KD_PANEL_K) != 0;
    const bool overlay = (bits & KD_PANEL_O) != 0;
    const bool mono = (bits & (KD_PANEL_MONO | KD_PANEL_MONO_EXT | KD_PANEL_MONO_LOGO)) != 0;
    const int srcHeight = image.GetHeight();
    for (int j = 0; j < height; ++j) {
        // Source rows are walked from the last one back: canvas row y + j takes source row
        // srcHeight - 1 - j, so the row order is reversed between source and canvas.
        const uint8_t* src = image.GetBits(srcHeight - 1 - j);
        const int dy = y + j;
        // Three bytes per pixel, offset to column x. A pointer stays null when its panel is not
        // wanted, and it is only used under the same flag.
        uint8_t* c = colour ? b.ColorBuffer.GetBits(dy) + 3 * x : nullptr;
        uint8_t* k = black ? b.BlackBuffer.GetBits(dy) + 3 * x : nullptr;
        uint8_t* o = overlay ? b.OverlayBuffer.GetBits(dy) + 3 * x : nullptr;
        uint8_t* m = mono ? b.MonoBuffer.GetBits(dy) + 3 * x : nullptr;
        if (colour) {
            for (int i = 0; i < width; ++i) {
                // Ink is the complement of each channel: white (255) puts no ink down, and 0 puts
                // full ink down.
                Put<kMerge>(c + 3 * i, static_cast<uint8_t>(255 - src[3 * i]));
                Put<kMerge>(c + 3 * i + 1, static_cast<uint8_t>(255 - src[3 * i + 1]));
                Put<kMerge>(c + 3 * i + 2, static_cast<uint8_t>(255 - src[3 * i + 2]));
            }
        }
        // A colour-only transfer needs no grey value, so the second pass is skipped.
        if (!black && !overlay && !mono) continue;
        for (int i = 0; i < width; ++i) {
            const int blue = src[3 * i];
            const int green = src[3 * i + 1];
            const int red = src[3 * i + 2];
            // The weights add to 1024, so the shift by 10 divides by their sum. White gives 255
            // and ink 0, black gives ink 255, and pure red gives (306 * 255) >> 10 = 76, so ink
            // 179.
            const uint8_t ink = static_cast<uint8_t>(255 - ((306 * red + 601 * green + 117 * blue) >> 10));
            // When colour is transferred too, the black panel takes only pixels that are exactly
            // black. Without colour, every pixel's grey ink goes to it.
            if (black && (!colour || (red == 0 && green == 0 && blue == 0))) {
                Put<kMerge>(k + 3 * i, ink);
                Put<kMerge>(k + 3 * i + 1, ink);
                Put<kMerge>(k + 3 * i + 2, ink);
            }
            if (overlay) {
                Put<kMerge>(o + 3 * i, ink);
                Put<kMerge>(o + 3 * i + 1, ink);
                Put<kMerge>(o + 3 * i + 2, ink);
            }
            if (mono) {
                Put<kMerge>(m + 3 * i, ink);
                Put<kMerge>(m + 3 * i + 1, ink);
                Put<kMerge>(m + 3 * i + 2, ink);
            }
        }
    }
}

}  // namespace

// An empty log folder falls back to the platform temp folder.
std::string KD_ImageLogPath(const CKDPrintBuffers& buffers, const std::string& name) {
    const std::string folder = buffers.m_ImageLogFolder.empty() ? orvpw::platform::TempFolder()
                                                                : buffers.m_ImageLogFolder;
    return orvpw::platform::JoinPath(folder, name);
}

// Writes a 24-bit picture as ink into the canvases of the panels named in the low byte of
// nRibbonBit. It creates missing canvases, updates the panel state words, applies the colour steps
// for card-sized colour transfers, and then overwrites or merges depending on m_SaveMode.
int KD_TransferData(CKDCtrl& ctrl, int nRibbonBit, int x, int y, const CxImage& image) {
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    KD_Log2("KD_TransferData - nRibbonBit = [%Xh], (%d, %d)", nRibbonBit, x, y);
    // The logo bit counts: a logo ribbon's memory images name only 0x80.
    const int bits = nRibbonBit & 0xFF;
    // At least one panel bit must be set, or nothing would be drawn.
    if ((bits & (KD_PANEL_ALL | KD_PANEL_MONO_LOGO)) == 0) {
        KD_Log2("KD_TransferData - Output Buffer Empty");
        return KD_ParameterError(ctrl);
    }
    // PrintMemoryImage raises its decoded pictures to 24 bpp for this check.
    if (!image.IsValid() || image.GetBpp() != 24) {
        KD_Log2("KD_TransferData - source image is not 24 bpp");
        return KD_ParameterError(ctrl);
    }
    // Clip area; the picture is cut to what remains of it from (x, y).
    int clipWidth = kCardClipWidth;
    int clipHeight = kCardClipHeight;
    // The long panel bit is tested first, so when both mono extension bits are set, the long clip
    // wins.
    if (bits & KD_PANEL_MONO_EXT) {
        clipWidth = kLongClipWidth;
    } else if (bits & KD_PANEL_MONO_LOGO) {
        clipWidth = kLogoClipWidth;
        clipHeight = kLogoClipHeight;
    }
    // Only the origin is checked. The size is then cut, so x = 1000 on a card with a 100-dot-wide
    // picture gives width 13.
    if (x < 0 || y < 0 || x >= clipWidth || y >= clipHeight) {
        KD_Log2("KD_TransferData - ClipRect failed");
        return KD_ParameterError(ctrl);
    }
    const int width = std::min(image.GetWidth(), clipWidth - x);
    const int height = std::min(image.GetHeight(), clipHeight - y);

    // Create the missing canvases. All are made before any state word changes, so a
    // failure leaves the state as it was.
    const bool wantMono = (bits & (KD_PANEL_MONO | KD_PANEL_MONO_EXT | KD_PANEL_MONO_LOGO)) != 0;
    struct Need {
        bool wanted;
        uint16_t exists;
        CxImage* canvas;
        const char* log;
    };
    // All three mono panels share one canvas, so any of their exists bits counts as the canvas
    // existing.
    const uint16_t monoExists = kCanvasMonoExists | kCanvasMonoExtExists | kCanvasMonoLogoExists;
    Need needs[] = {
        {(bits & KD_PANEL_YMC) != 0, kCanvasColorExists, &b.ColorBuffer, "Create Color(YMC) Buffer - %d x %d"},
        {(bits & KD_PANEL_K) != 0, kCanvasBlackExists, &b.BlackBuffer, "Create Color(K) Buffer - %d x %d"},
        {(bits & KD_PANEL_O) != 0, kCanvasOverlayExists, &b.OverlayBuffer, "Create Overlay(O) Buffer - %d x %d"},
        {wantMono, monoExists, &b.MonoBuffer, "Create Mono(K) Buffer - %d x %d"},
    };
    bool created = false;
    for (Need& need : needs) {
        // A canvas is remade when its exists bit is missing or it is not valid.
        if (!need.wanted || ((b.m_ImgRgbFlag & need.exists) && need.canvas->IsValid())) continue;
        // The colour canvas comes with its black companion image, and both must be created.
        if (!MakeCanvas(*need.canvas) ||
            (need.canvas == &b.ColorBuffer && !MakeCanvas(b.m_ImgRgbBlack))) {
            KD_Log2("pbDstScanLine is NULL. dy = %d", y);
            return KD_ParameterError(ctrl);
        }
        KD_Log2(need.log, kCanvasWidth, kCanvasHeight);
        KD_Log2("OUTPUT BUFFER (%d, %d, %d)", kCanvasWidth, kCanvasHeight, need.canvas->GetEffWidth());
        created = true;
    }
    // Collects the exists bits of every requested panel.
    uint16_t existsNow = 0;
    if (bits & KD_PANEL_YMC) existsNow |= kCanvasColorExists;
    if (bits & KD_PANEL_K) existsNow |= kCanvasBlackExists;
    if (bits & KD_PANEL_O) existsNow |= kCanvasOverlayExists;
    if (bits & KD_PANEL_MONO) existsNow |= kCanvasMonoExists;
    if (bits & KD_PANEL_MONO_EXT) existsNow |= kCanvasMonoExtExists;
    if (bits & KD_PANEL_MONO_LOGO) existsNow |= kCanvasMonoLogoExists;
    // A freshly created canvas makes the requested panels invalid again and resets the white-panel
    // word.
    if (created) {
        b.m_ValidPanel = static_cast<uint16_t>(b.m_ValidPanel & ~bits);
        b.m_WhitePanel = 0;
    }
    b.m_ImgRgbFlag |= existsNow;
    // Sets the data bits 0x01..0x80 for each requested panel whose exists bit is now set, which
    // the line above makes true for every known bit.
    for (int bit = 1; bit <= 0x80; bit <<= 1)
        if ((bits & bit) && (b.m_ImgRgbFlag & ExistsBitOf(bit))) b.m_ImgRgbFlag |= static_cast<uint16_t>(bit);

    // Colour steps, card-sized colour transfers only.
    const CxImage* source = &image;
    CxImage work;
    // Colour steps apply only when no long or logo bit chose another clip and colour is requested.
    // The stepped copy then feeds every panel of this transfer, and the caller's picture stays
    // untouched.
    if (clipWidth == kCardClipWidth && clipHeight == kCardClipHeight && (bits & KD_PANEL_YMC) &&
        ApplyColorSteps(ctrl, b, image, work))
        source = &work;

    KD_Log2("KD_TransferData - SRC (0, 0, %d, %d) => Valid SRC (0, 0, %d, %d)", image.GetWidth(),
            image.GetHeight(), width, height);
    KD_Log2("KD_TransferData - DST (%d, %d, %d, %d), rshift = %d", x, y, x + width, y + height, 0);
    // Save mode 1 merges with OR; any other mode overwrites.
    if (b.m_SaveMode == 1) TransferRows<true>(b, bits, x, y, width, height, *source);
    else TransferRows<false>(b, bits, x, y, width, height, *source);
    KD_Log2("last xy - SRC(%d, %d), DST(%d,%d)", width, height, x + width, y + height);
    return ctrl.SetStatus(ERR_KD_OK);
}

// Clears each requested panel whose exists bit is set. The three mono slots share one canvas, so
// clearing one of them blanks it all, but only that slot's bits are dropped.
int KD_ClearOuputBuffer(CKDCtrl& ctrl, int nRibbonBit) {
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    struct Slot {
        int bits;
        uint16_t exists;
        CxImage* canvas;
        const char* log;
        const char* dumpFile;
    };
    const Slot slots[] = {
        {KD_PANEL_YMC, kCanvasColorExists, &b.ColorBuffer, "Clear Print Color(YMC) Buffer", "orvsp012.tmp"},
        {KD_PANEL_K, kCanvasBlackExists, &b.BlackBuffer, "Clear Print Color(K) Buffer", "orvsp3.tmp"},
        {KD_PANEL_O, kCanvasOverlayExists, &b.OverlayBuffer, "Clear Print Color(O) Buffer", "orvsp4.tmp"},
        {KD_PANEL_MONO, kCanvasMonoExists, &b.MonoBuffer, "Clear Print Mono(K) Buffer", "orvsp5.tmp"},
        {KD_PANEL_MONO_EXT, kCanvasMonoExtExists, &b.MonoBuffer, "Clear Print Mono Ext(K) Buffer", "orvsp6.tmp"},
        {KD_PANEL_MONO_LOGO, kCanvasMonoLogoExists, &b.MonoBuffer, "Clear Print Mono Log(K) Buffer", "orvsp7.tmp"},
    };
    for (const Slot& slot : slots) {
        if (!(nRibbonBit & slot.bits) || !(b.m_ImgRgbFlag & slot.exists)) continue;
        slot.canvas->Clear(0);
        // Clearing colour also clears its black companion image.
        if (slot.canvas == &b.ColorBuffer) b.m_ImgRgbBlack.Clear(0);
        // The panel becomes white, loses its exists and data bits, and is no longer valid.
        b.m_WhitePanel |= static_cast<uint16_t>(slot.bits);
        b.m_ImgRgbFlag = static_cast<uint16_t>(b.m_ImgRgbFlag & ~(slot.exists | slot.bits));
        b.m_ValidPanel = static_cast<uint16_t>(b.m_ValidPanel & ~slot.bits);
        KD_Log2("%s", slot.log);
        // Dump files are deleted from the temp folder, not from the image log folder.
        if (b.m_DumpFiles) orvpw::platform::DeleteFile(orvpw::platform::JoinPath(orvpw::platform::TempFolder(), slot.dumpFile));
    }
    return ctrl.SetStatus(ERR_KD_OK);
}

// Reports the position, print size and largest size for a ribbon type. The new command set
// (m_NewKDCL) uses a card length of 1024 instead of 1013.
PrintGeometry KD_GetPrintSize(CKDCtrl& ctrl, int ribbonType) {
    const bool newSet = ctrl.m_NewKDCL != 0;
    const int cardLength = newSet ? 1024 : 1013;
    PrintGeometry g;
    switch (ribbonType) {
        case 128: {
            // The half-panel start is clamped to 0..590, so 700 becomes 590. The new command set
            // puts it in x, the old one in y.
            const int halfStart = std::clamp(KD_Print().m_PrintSettings.halfStart[0], 0, 590);
            g = {newSet ? halfStart : 0, newSet ? 0 : halfStart, 643, 400, 643, cardLength};
            break;
        }
        case 8: g = {0, 0, 643, 1190, 643, 1190}; break;
        case 9: g = {0, 0, 640, 752, 640, 752}; break;
        default: g = {0, 0, 643, cardLength, 643, cardLength}; break;
    }
    KD_Log2("KD_GetPrintSize - pos(%d, %d), print(%d, %d), max(%d, %d)", g.xPos, g.yPos,
            g.printWidth, g.printHeight, g.maxWidth, g.maxHeight);
    return g;
}

// Maps a ribbon type and panel number to panel bits. Panel 3 on types 0, 2, 3 and 128 is black.
// Unknown types give 0, which KD_TransferData rejects, unless panel 4 turns them into overlay.
int KD_MemoryPanelBits(int ribbonType, int panel) {
    int bits = 0;
    switch (ribbonType) {
        case 0: case 2: case 3: case 128: bits = panel == 3 ? KD_PANEL_K : KD_PANEL_YMC; break;
        case 1: case 4: case 6: case 11: case 12: case 14: case 15: bits = KD_PANEL_MONO; break;
        case 5: bits = KD_PANEL_YMC; break;
        case 8: bits = KD_PANEL_MONO_EXT; break;
        case 9: bits = KD_PANEL_MONO_LOGO; break;
        default: break;
    }
    // Panel 4 means overlay on every type except 4, 8 and 9, overriding the switch.
    if (panel == 4 && ribbonType != 4 && ribbonType != 8 && ribbonType != 9) bits = KD_PANEL_O;
    if (panel == 5 && ribbonType == 2) bits = KD_PANEL_MONO;
    return bits;
}

// Decodes a memory block as JPEG or as a packed DIB, raises it to 24 bpp and passes it to
// KD_TransferData for the panel that the ribbon type and panel number choose.
int PrintMemoryImage(CKDCtrl& ctrl, const void* block, size_t size, int imageType,
                     int ribbonType, int panel, int x, int y) {
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    if (block == nullptr || size == 0) {
        KD_Log2("PrintMemoryImage - no memory block");
        return KD_ParameterError(ctrl);
    }
    const char* label = imageType == 0 ? "BITMAP DATA" : (imageType == KD_MEMORY_HBITMAP ? "HBITMAP DATA" : "JPEG DATA");
    KD_Log2("%s (%zu bytes)", label, size);
    // Never more than the block holds.
    KD_LogDump(block, static_cast<int>(std::min<size_t>(size, 32)), DUMP_AP_DLL);
    const auto* bytes = static_cast<const uint8_t*>(block);
    // The raw block is logged before decoding, so it is kept even when decoding fails.
    if (b.m_bLogImage)
        orvpw::platform::WriteWholeFileAtomic(KD_ImageLogPath(b, "memory2file.dat"),
                                   std::string(reinterpret_cast<const char*>(bytes), size));
    CxImage image;
    const bool decoded = imageType == KD_MEMORY_JPEG ? image.Decode(bytes, size, KD_IMAGE_TYPE_JPG)
                                                     : image.DecodePackedDib(bytes, size);
    // A decode failure reports a file error, not a parameter error.
    if (!decoded || !image.IncreaseBpp(24)) {
        KD_Log1("Load failed: %s", image.LastError().c_str());
        return ctrl.SetStatus(ERR_KD_FILE);
    }
    if (b.m_bLogImage) {
        if (imageType == KD_MEMORY_JPEG)  // the decoded picture is kept as the JPEG it came as
            orvpw::platform::WriteWholeFileAtomic(KD_ImageLogPath(b, "memory2file.jpg"),
                                       std::string(reinterpret_cast<const char*>(bytes), size));
        else
            image.SaveBmp(KD_ImageLogPath(b, imageType == KD_MEMORY_HBITMAP ? "memory2hbitmap.bmp"
                                                                             : "memory2file.bmp"));
    }
    return KD_TransferData(ctrl, KD_MemoryPanelBits(ribbonType, panel), x, y, image);
}

// Writes rows as an uncompressed BMP with a grey palette for 8 bpp and below. rows[0] is the top
// row, and a null row is written as zeros.
bool SaveBitmapFile(int bpp, const std::string& path, int width, int height,
                    const uint8_t* const* rows, bool invert) {
    if ((bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) || width <= 0 ||
        height <= 0 || rows == nullptr || !CxImageSizeAllowed(width, height)) {
        KD_Log2("Save Failed. File = %s", path.c_str());
        return false;
    }
    const int stride = CxImageStride(width, bpp);
    // Bytes of pixel data per row. For example, width 10 at 1 bpp uses 2 bytes, and at 24 bpp it
    // uses 30. The rest of the stride is zero padding.
    const int used = (bpp * width + 7) / 8;
    const int colours = bpp <= 8 ? (1 << bpp) : 0;
    // The palette has 2, 16 or 256 entries of 4 bytes after the 54-byte headers, so 8 bpp data
    // starts at 1078.
    const uint32_t offset = 54 + 4 * colours;
    const uint32_t imageBytes = static_cast<uint32_t>(stride) * static_cast<uint32_t>(height);
    KD_Log2("SaveBitmapFile - bpp = %d, size = %d x %d (%d), nColors = %d", bpp, width, height,
            stride, colours);
    std::string out;
    out.reserve(offset + imageBytes);
    auto put16 = [&out](uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto put32 = [&put16](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    out += "BM";
    put32(offset + imageBytes);
    put32(0);
    put32(offset);
    put32(40);
    put32(static_cast<uint32_t>(width));
    put32(static_cast<uint32_t>(height));
    put16(1);
    put16(static_cast<uint32_t>(bpp));
    put32(0);
    put32(imageBytes);
    // 11811 pixels per metre in both directions.
    put32(11811);
    put32(11811);
    put32(static_cast<uint32_t>(colours));
    put32(0);
    // Grey ramp from 0 to 255: 1 bpp gives 0 and 255, and 4 bpp gives steps of 17. Here colours is
    // at least 2, so the divisor is never 0.
    for (int i = 0; i < colours; ++i) {
        const char v = static_cast<char>(i * 255 / (colours - 1));
        out.push_back(v);
        out.push_back(v);
        out.push_back(v);
        out.push_back(0);
    }
    std::string row(static_cast<size_t>(stride), '\0');
    // Rows go out last first, as a bottom-up BMP with positive height needs.
    for (int r = height - 1; r >= 0; --r) {
        std::fill(row.begin(), row.end(), '\0');
        if (rows[r] != nullptr) std::memcpy(row.data(), rows[r], static_cast<size_t>(used));
        // Only the used bytes are inverted, so the padding stays zero.
        if (invert)
            for (int i = 0; i < used; ++i) row[i] = static_cast<char>(~row[i]);
        out += row;
    }
    // A failed write is logged and returns false, as a bad argument does.
    if (!orvpw::platform::WriteWholeFileAtomic(path, out)) {
        KD_Log2("Save Failed. File = %s", path.c_str());
        return false;
    }
    return true;
}

// The new command set writes its bitmaps with inverted bits.
bool SaveBitmapFile(CKDCtrl& ctrl, int bpp, const std::string& path, int width, int height,
                    const uint8_t* const* rows) {
    return SaveBitmapFile(bpp, path, width, height, rows, ctrl.m_NewKDCL != 0);
}
