// The print-data side the print commands use: the start of printing and the panel hooks
// that make each panel's print data and deliver it to the printer.
#pragma once
#include "print/panel_conversion.h"

class CKDCtrl;

// Start of printing (newer set): $SOP with the rewrite option; 0 on the older set.
int KD_StartOfPrinting(CKDCtrl& ctrl, int rewriteOption);
// Data maker and sender of the panel conversion.
const KD_PanelHooks& KD_PrinterPanelHooks();
