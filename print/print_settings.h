// What the printer control exports set for the print path and the print path reads: the
// ribbon type and half-panel window, the print start, the print-speed mode, the colour
// profiles of the ribbon maker and the print-image adjustments kept in the library. One
// object lives in the print state (KD_Print().m_PrintSettings) for the process's life.
#pragma once
#include <string>

class CKDCtrl;

struct KD_PrintSettings {
    int ribbonType = 0;
    int halfStart[2] = {0, 0};
    int halfLength[2] = {400, 1013};
    int offsetY = 0;            // print start Y as the caller sees it (item 27)
    int printSpeedMode = 0;     // m_drift
    bool printSpeedFlag = false;
    std::string monitorProfile;
    std::string printerProfile;
    int cmsBlackPoint = 0;      // nBPC of SetPrinterProfile: black-point compensation wanted
    int cmsRgb = 0;             // nRGB: 0 = pixels in B, G, R order
    int cmsIntent = 0;          // nIntent: ICC rendering intent (0 perceptual)
    // Print-image adjustments kept in the library.
    unsigned red = 50, green = 50, blue = 50;
    unsigned brightness = 0, contrast = 0;
    bool brightnessContrastSet = false;
    unsigned sharpening = 0;
    bool sharpeningSet = false;
    unsigned diffusion = 0;
    bool diffusionSet = false;
};

// Chooses the monitor and printer colour profiles for the ribbon maker and firmware.
void KD_SelectColorProfiles(CKDCtrl& ctrl);
// A ribbon-maker value from a configuration item: reselects the profiles when it changes.
void KD_ChangeRibbonMaker(CKDCtrl& ctrl, int maker);
