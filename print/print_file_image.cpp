// File images into the canvases: ribbon letter, rotation, enhancement and transfer.
#include <string>

#include "core/controller.h"
#include "core/export_frame.h"
#include "diag/log.h"
#include "print/canvas.h"
#include "print/logo_store.h"
#include "print/panel_conversion.h"
#include "print/print_job.h"
#include "print/print_state.h"
#include "print/tone.h"

// Loads an image file, converts it to 24 bits, rotates it and transfers it into the canvas panels
// that a ribbon letter selects. PrintFileImage drives the steps: the letter, forced to 'm' by
// rewrite options 2 and 3, picks panel bits through KD_RibbonLetterBits, and the gray level,
// error-diffusion flag and active tone correction are set in the shared print buffers. 'b' and 'B'
// first split black off, most letters then pass through the enhancement whose inputs
// EnhanceContext gathers, and the picture goes to KD_TransferData, or to the logo path for 'L'.
// KD_SideCode gives the side code: 0 for the front, 128 on the newer set or 10 on the older set
// for the back.
int KD_SideCode(const CKDCtrl& ctrl, int side) {
    if (side == 0) return 0;
    return ctrl.m_NewKDCL ? 128 : 10;
}

// Only 'c' adds K when blackSwitch is set; any unknown letter gets colour plus K, the same as 'b'
// and 'B'.
int KD_RibbonLetterBits(char letter, bool blackSwitch) {
    const int black = blackSwitch ? KD_PANEL_K : 0;
    switch (letter) {
    case 'c': return KD_PANEL_YMC | black;
    case 'k': return KD_PANEL_K;
    case 'b':
    case 'B': return KD_PANEL_YMC | KD_PANEL_K;
    case 'm': return KD_PANEL_MONO;
    case 'e': return KD_PANEL_MONO_EXT;
    case 'v': return KD_PANEL_O;
    case 'y': return KD_PANEL_YMC;
    case 'L': return KD_PANEL_MONO_LOGO;
    default: return KD_PANEL_YMC | KD_PANEL_K;
    }
}

namespace {

// Inputs of the enhancement that the control exports keep.
KD_EnhanceContext EnhanceContext(const CKDCtrl& ctrl, char letter) {
    const KD_PrintSettings& control = KD_Print().m_PrintSettings;
    const CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    KD_EnhanceContext context;
    context.ribbonLetter = letter;
    context.firmwareVersion = ctrl.m_bFwVersion;
    context.sharpening = KD_ReadSharpening(ctrl.m_SettingsPath, b.m_iSharpening);
    context.sharpeningSet = control.sharpeningSet;
    context.sharpeningValue = static_cast<int>(control.sharpening);
    // Blur is allowed unless a diffusion setting was made with a value other than 1.
    context.blurAllowed = !control.diffusionSet || control.diffusion == 1;
    // SetAdjustBC values are taken again before each file image; 0 and 0 until it is called.
    if (control.brightnessContrastSet) {
        // The stored values are centred on 50, e.g. brightness 60 gives +10 and contrast 40 gives
        // -10.
        context.brightness = static_cast<int>(control.brightness) - 50;
        context.contrast = static_cast<int>(control.contrast) - 50;
    }
    return context;
}

// Any character other than '1' to '3', such as '0', leaves the picture unrotated and counts as
// success.
bool Rotate(CxImage& image, char nDir) {
    switch (nDir) {
    case '1':
        KD_Log2("Rotate - 90");
        return image.RotateRight();
    case '2':
        KD_Log2("Rotate - 180");
        return image.Rotate180();
    case '3':
        KD_Log2("Rotate - 270");
        return image.RotateLeft();
    default:
        return true;
    }
}

// Logo pictures (older set): halftoned as the logo store wants them, then stored in the
// printer under the pending logo number and name.
int TransferLogo(CKDCtrl& ctrl, CxImage& image) {
    // Logo pictures are refused on the newer set with a command error.
    if (ctrl.m_NewKDCL) {
        KD_Log1("PrintFileImage - logo images need the older command set");
        return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
    }
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    if (b.m_ErrorDiffusion) {
        KD_Log2("Error Diffusion Method = %d, Image = %d x %d (%d)", b.m_ErrorDiffusion, image.GetWidth(),
                image.GetHeight(), image.GetEffWidth());
        KD_LogoDiffusion(image);
    }
    return KD_TransferDataLogo(ctrl, image);
}

}  // namespace

int PrintFileImage(CKDCtrl& ctrl, const char* fileName, char nDir, char nRibbon, int bBlackPanel, int x, int y,
                   int nGrayLevel) {
    CKDPrintBuffers& b = KD_Print().m_PrintBuffers;
    if (fileName == nullptr) return KD_ParameterError(ctrl);
    // Rewrite options 2 and 3 force every file image to mono.
    if (b.m_Data.rewriteOption == 2 || b.m_Data.rewriteOption == 3) {
        KD_Log2("nRibbon = [%c] -> m", nRibbon);
        nRibbon = 'm';
    }
    // A nonzero bBlackPanel or the letters 'b' and 'k' turn on the black switch.
    const bool blackSwitch = bBlackPanel != 0 || nRibbon == 'b' || nRibbon == 'k';
    KD_Log2("PrintFileImage - nDir = [%c], nRibbon = [%c], bBlackPanel = [%d], Dest(%d, %d), nGrayLevel = [%d]", nDir,
            nRibbon, blackSwitch ? 1 : 0, x, y, nGrayLevel);
    KD_Log2("                 szFileName = [%s]", fileName);
    const int bits = KD_RibbonLetterBits(nRibbon, blackSwitch);
    KD_Log2("                 nRibbonType = [%d], nRibbonBit = %04x", nRibbon, bits);
    // The gray level changes only when colour or K panels are selected, and keeps its low byte,
    // e.g. 287 becomes 31.
    if (bits & (KD_PANEL_YMC | KD_PANEL_K)) {
        const int level = nGrayLevel & 0xFF;
        KD_Log2("m_GrayLevel = %d -> %d", b.m_GrayLevel, level);
        b.m_GrayLevel = level;
    }

    CxImage image;
    const int type = ImageFileType(fileName);
    if (type == KD_IMAGE_TYPE_UNKNOWN || !image.Load(fileName, type)) {
        KD_Log1("Load failed: %s", fileName);
        return ctrl.SetStatus(ERR_KD_FILE);
    }
    // Read before IncreaseBpp(24), which would hide a 1-bit source; diffusion is off for 'c' and
    // for 'm' from a 1-bit file, on for everything else.
    b.m_ErrorDiffusion = (nRibbon == 'c' || (nRibbon == 'm' && image.GetBpp() == 1)) ? 0 : 1;
    if (!image.IncreaseBpp(24) || !Rotate(image, nDir)) {
        KD_Log1("Load failed: %s", fileName);
        return ctrl.SetStatus(ERR_KD_FILE);
    }
    b.m_ActiveCorrection = KD_CorrectionForRibbonLetter(b.m_Tone, nRibbon);

    if (nRibbon == 'b' || nRibbon == 'B') {
        // The split puts the neutral dark pixels into K now and leaves the colour picture
        // (its K pixels whitened) for the enhancement and the colour transfer below.
        const int status = KD_TransferBlackSplit(ctrl, image, x, y, /*transferColour=*/false);
        if (status != ERR_KD_OK) return status;
    }
    // The enhancement is skipped for varnish and for mono pictures without error diffusion.
    const bool enhance = !(nRibbon == 'v' || (nRibbon == 'm' && b.m_ErrorDiffusion == 0));
    if (enhance) KD_EnhanceFileImage(b, image, EnhanceContext(ctrl, nRibbon));

    if (b.m_bLogImage) image.SaveBmp(KD_ImageLogPath(b, "orv_in.bmp"));
    if (nRibbon == 'L') return TransferLogo(ctrl, image);
    // After the black split only the colour panels remain to be transferred.
    const int transferBits = (nRibbon == 'b' || nRibbon == 'B') ? KD_PANEL_YMC : bits;
    return KD_TransferData(ctrl, transferBits, x, y, image);
}
