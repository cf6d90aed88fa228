/*
 * Starts printing on the newer command set (the older one only logs and reports success) and
 * shares one default-constructed panel-hook set.
 */
#include "print/print_data_link.h"

#include "core/controller.h"
#include "diag/log.h"

int KD_StartOfPrinting(CKDCtrl& ctrl, int rewriteOption) {
    if (!ctrl.m_NewKDCL) {
        KD_Log2("N_StartOfPrinting - Not Support");
        return ctrl.SetStatus(ERR_KD_OK);
    }
    CKDPrintBuffers& b = ctrl.m_PrintBuffers;
    b.m_RewriteOpt = rewriteOption;
    // Rewrite option 1 gives pass value 3; any other value gives 1.
    b.m_RibbonPass = rewriteOption == 1 ? 3 : 1;
    return ctrl.KD_Exchange(154, 0, 13000000, 1, rewriteOption);
}

const KD_PanelHooks& KD_PrinterPanelHooks() {
    static const KD_PanelHooks hooks;
    return hooks;
}
