// Colour profiles of the ribbon maker.
#include "print/print_settings.h"

#include "core/controller.h"
#include "diag/log.h"
#include "platform/module.h"
#include "print/print_state.h"

void KD_SelectColorProfiles(CKDCtrl& ctrl) {
    KD_PrintState& print = KD_Print();
    const int maker = print.m_RibbonMaker;
    const int fw = ctrl.m_bFwVersion;
    // This profile stays for any maker and firmware not matched below, such as maker 2 with
    // firmware 250 or maker 0 below 300.
    const char* printer = "ORVPRTR01.ICM";
    if (maker == 1) {
        printer = fw < 300 ? "ORVPRTR11.ICM" : "ORV_DNP_140701.icm";
    } else if (maker == 2 || maker == 3) {
        if (fw >= 399)
            printer = "vesta_ITWo_160405.ICM";
        else if (fw >= 300)
            printer = "ORV_ITW_140701.ICM";
    } else if (maker == 0) {
        // The firmware is tested from the highest bound down, so firmware 320 takes the 309 branch
        // and not the 300 one.
        if (fw >= 309)
            printer = "ORV_ITW_140701.ICM";
        else if (fw >= 300)
            printer = "ORV_DPS2_150107.ICM";
    }
    const std::string folder = orvpw::platform::LibraryFolder();
    KD_PrintSettings& state = print.m_PrintSettings;
    state.monitorProfile = folder + "/ORVMNTR01.ICC";
    state.printerProfile = folder + "/" + printer;
    KD_Log1("ICM %s", state.printerProfile.c_str());
}

void KD_ChangeRibbonMaker(CKDCtrl& ctrl, int maker) {
    int& current = KD_Print().m_RibbonMaker;
    if (maker == current) return;
    // Makers outside 0 to 3 are stored as 0; the early return compares the unclamped value, so
    // passing 5 while the current maker is 0 still reselects the profiles.
    current = (maker < 0 || maker > 3) ? 0 : maker;
    KD_Log1("m_nRibbonMaker = %d (0:DPS, 1:DNP, 2:ITW)", current);
    KD_SelectColorProfiles(ctrl);
}

