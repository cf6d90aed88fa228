// Exports of the heat tables: the newer printers' on-time table and start of printing, and
// the older printers' on-time ratio.
#include "core/export_frame.h"
#include "core/format.h"
#include "print/heat_on_open.h"
#include "diag/log.h"
#include "orvpw.h"
#include "print/print_data.h"
#include "print/print_state.h"

// The stored rewrite option and ribbon pass are copied in and handed to KDN_StartOfPrinting by
// reference. Both are written back whatever the status, so values it assigned before a failed
// exchange are kept.
int KD_StartOfPrinting(CKDCtrl& ctrl, int rewriteOption) {
    KD_PrintDataState& d = KD_Print().m_PrintBuffers.m_Data;
    // On a newer-command-set printer the colour-adjust flag is cleared before every start of
    // printing.
    if (ctrl.m_NewKDCL) d.colourAdjustFlag = 0;
    int ribbonPass = KD_Print().m_PrintBuffers.m_RibbonPass;
    int storedOption = d.rewriteOption;
    const int status = orvpw::print::heat::KDN_StartOfPrinting(KD_Print().m_HeatTable, KD_HeatContext(ctrl), rewriteOption, storedOption,
                                                 ribbonPass, KD_HeatExchange(ctrl));
    d.rewriteOption = storedOption;
    KD_Print().m_PrintBuffers.m_RibbonPass = ribbonPass;
    return ctrl.SetStatus(status);
}

// A positive nSize sends the caller's bytes, up to 278. Zero or below loads tone-file section
// nSection instead.
extern "C" ORVPW_API int N_SetOnTimeTable(int nSection, unsigned char* pData, int nSize) {
    return KD_FullFrame("N_SetOnTimeTable", KD_Format("nSection = [%d], nSize = [%d]", nSection, nSize), nullptr,
                        [=](CKDCtrl& ctrl) {
                            return ctrl.SetStatus(orvpw::print::heat::KDN_SetOnTimeTable(KD_Print().m_HeatTable, KD_HeatContext(ctrl),
                                                                           nSection, pData, nSize,
                                                                           KD_HeatExchange(ctrl)));
                        });
}

extern "C" ORVPW_API int N_StartOfPrinting(int p1) {
    return KD_FullFrame("N_StartOfPrinting", KD_Format("p1 = [%d]", p1), nullptr,
                        [=](CKDCtrl& ctrl) { return KD_StartOfPrinting(ctrl, p1); });
}

// The three mono values are clamped to 10..100 and colour to 40..200 before sending. Firmware
// below the minimum gets status 20.
extern "C" ORVPW_API int SetOntimeRatio(int p1, int p2, int p3, int p4) {
    return KD_FullFrame("SetOntimeRatio", KD_Format("p1 = [%d], p2 = [%d], p3 = [%d], p4 = [%d]", p1, p2, p3, p4),
                        nullptr, [=](CKDCtrl& ctrl) {
                            return ctrl.SetStatus(orvpw::print::heat::KD_SetOntimeRatio(KD_HeatContext(ctrl), p1, p2, p3, p4,
                                                                          KD_HeatExchange(ctrl)));
                        });
}
