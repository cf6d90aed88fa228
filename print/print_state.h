// The print path's state: the five canvases and their state words, the heat rows last
// installed, what the control exports set for the print path, the tone set in use and the
// ribbon maker that chooses the colour profiles. One object per process, set up from the
// settings file when the library loads; reached through KD_Print().
#pragma once
#include "print/heat_table.h"
#include "print/print_buffers.h"
#include "print/print_settings.h"

struct KD_PrintState {
    int m_ToneSetNumber = 0;           // section of the tone file in use
    int m_RibbonMaker = 0;             // 0 DPS, 1 DNP, 2 and 3 ITW (colour profiles)
    orvpw::print::heat::HeatTableState m_HeatTable;  // rows last installed
    CKDPrintBuffers m_PrintBuffers;    // the five print canvases and their state words
    KD_PrintSettings m_PrintSettings;  // what the control exports set for the print path
};
KD_PrintState& KD_Print();

// Back to the state of a fresh object (plain defaults, not the settings file's values).
void KD_ResetPrint();
