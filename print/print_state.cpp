#include "print/print_state.h"

#include "core/controller.h"
#include "core/printer_services.h"
#include "diag/settings.h"
#include "platform/files.h"
#include "platform/module.h"
#include "diag/log.h"
#include "print/heat_on_open.h"

KD_PrintState& KD_Print() {
    static KD_PrintState state;
    return state;
}

void KD_ResetPrint() { KD_Print() = KD_PrintState{}; }

namespace {

void RibbonMakerAnswer(CKDCtrl& ctrl, int status) {
    KD_PrintState& print = KD_Print();
    if (status == 0 && ctrl.m_RspCount > 0) print.m_RibbonMaker = ctrl.m_RspData[0];
    KD_Log1("RibbonMaker      = [%d]", print.m_RibbonMaker);
    KD_SelectColorProfiles(ctrl);
}

// The print path keeps the Y start the caller reads or sets, and takes a ribbon maker the
// caller sets, or reads from an older-form printer, as the current one.
void ItemKnown(CKDCtrl& ctrl, int item, int value, bool written) {
    if (item == orvpw::core::kItemPrintStartY) KD_Print().m_PrintSettings.offsetY = value;
    if (item == orvpw::core::kItemRibbonMaker && (written || !ctrl.m_NewKDCL))
        KD_ChangeRibbonMaker(ctrl, value);
}

// The print values of the settings file, the default colour profiles beside the library,
// then the configured ribbon maker (the change does nothing while it equals the current
// one); and the print path's steps of the open.
bool LoadPrintState() {
    CKDCtrl& ctrl = KDCtrl();
    const KD_LoadedSettings settings = KD_ReadLoadSettings(ctrl.m_SettingsPath);
    KD_PrintState& print = KD_Print();
    print.m_PrintBuffers.m_RibbonPass = settings.ribbonPass;
    print.m_PrintBuffers.m_ColorAdjust.type = settings.colorAdjustType;
    print.m_PrintBuffers.m_bLogImage = settings.logImage;
    print.m_PrintSettings.monitorProfile = orvpw::platform::JoinPath(orvpw::platform::LibraryFolder(), "ORVMNTR01.ICC");
    print.m_PrintSettings.printerProfile = orvpw::platform::JoinPath(orvpw::platform::LibraryFolder(), "ORVPRTR01.ICM");
    KD_ChangeRibbonMaker(ctrl, settings.ribbonMaker);
    KD_OpenHooks& hooks = KD_OnOpen();
    hooks.sendHeatTable = KD_SendHeatTableOnOpen;
    hooks.ribbonMakerAnswer = RibbonMakerAnswer;
    KD_OnItem().itemKnown = ItemKnown;
    return true;
}

[[maybe_unused]] const bool g_PrintLoaded = LoadPrintState();

}  // namespace
