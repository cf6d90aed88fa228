// Colour profiles of the ribbon maker.
#include "core/print_settings.h"

#include "core/controller.h"
#include "diag/log.h"
#include "platform/module.h"

// Picks a printer profile file from the ribbon maker and the firmware version, then stores the
// monitor and printer paths under the library folder.
void KD_SelectColorProfiles(CKDCtrl& ctrl) {
    const int maker = ctrl.m_RibbonMaker;
    const int fw = ctrl.m_bFwVersion;
    const char* printer = "ORVPRTR01.ICM";
    // Makers outside 0 to 3 keep the default. Makers 0, 2 and 3 also keep it below firmware 300.
    if (maker == 1) {
        printer = fw < 300 ? "ORVPRTR11.ICM" : "ORV_DNP_140701.icm";
    } else if (maker == 2 || maker == 3) {
        // The 399 check must come before the 300 check; for example maker 2 with fw 350 gets the
        // 300 file.
        if (fw >= 399)
            printer = "vesta_ITWo_160405.ICM";
        else if (fw >= 300)
            printer = "ORV_ITW_140701.ICM";
    } else if (maker == 0) {
        if (fw >= 309)
            printer = "ORV_ITW_140701.ICM";
        else if (fw >= 300)
            printer = "ORV_DPS2_150107.ICM";
    }
    const std::string folder = plat::LibraryFolder();
    KD_PrintSettings& state = ctrl.m_PrintSettings;
    state.monitorProfile = folder + "/ORVMNTR01.ICC";
    state.printerProfile = folder + "/" + printer;
    KD_Log1("ICM %s", state.printerProfile.c_str());
}

void KD_ChangeRibbonMaker(CKDCtrl& ctrl, int maker) {
    // An unchanged maker returns early, so the profiles are not selected again.
    if (maker == ctrl.m_RibbonMaker) return;
    // An out-of-range maker is stored as 0.
    ctrl.m_RibbonMaker = (maker < 0 || maker > 3) ? 0 : maker;
    KD_Log1("m_nRibbonMaker = %d (0:DPS, 1:DNP, 2:ITW)", ctrl.m_RibbonMaker);
    KD_SelectColorProfiles(ctrl);
}

