// Printing a card: file images into the canvases, the print sequences of both command-set
// generations, panel prints and skips, buffer clears and the newer printers' print-job
// steps. The exports (print/print_exports.cpp) are a frame around these operations; each
// returns a status code and stores it as the last status.
#pragma once
#include <cstdint>

class CKDCtrl;

// Panel print and skip commands and their answer times.
inline constexpr int kPrintPanelUs = 35000000;       // newer $PCP of a whole side
inline constexpr int kPrintPanelAllUs = 50000000;    // N_PrintPanel of every panel
inline constexpr int kPrintPanelOlderUs = 13000000;  // older per-panel print, panel skip
inline constexpr int kJobCommandUs = 13000000;       // $EOP, $CPJ, $RPE, $PDS
inline constexpr int kJobStatusUs = 20000000;        // $PJS
inline constexpr int kBufferCommandUs = 3000000;     // buffer clears, save mode, print type

// Side code of a print: 0 front, 128 back on the newer set, 10 back on the older set.
int KD_SideCode(const CKDCtrl& ctrl, int side);

// The ribbon letter's panel bits (nRibbonBit) with the black switch.
int KD_RibbonLetterBits(char letter, bool blackSwitch);

// Loads an image file into the canvases: ribbon letter and rotation ('1' right, '2' 180,
// '3' left), enhancement, black split for 'b', transfer at (x, y). 71 when the file cannot
// be loaded, 21 for a refused transfer.
int PrintFileImage(CKDCtrl& ctrl, const char* fileName, char nDir, char nRibbon, int bBlackPanel, int x, int y,
                   int nGrayLevel);

// The clear sequence: printer buffers and canvases of `mask` (panel bits) on one side.
int KD_ClearPrintBuffers(CKDCtrl& ctrl, int mask, bool back);
// Panel bits of an Image_Buffer_Clear type (20 and above: the back; listed values are
// reduced, others are the mask itself).
int KD_BufferClearMask(int iType);

// Skips the Y, M and C panels on a side (prints them instead where the printer cannot skip).
int KD_PanelSkip(CKDCtrl& ctrl, int side);

// One side of a card: start of printing and print type (newer) or ribbon type (older), the
// panel data, then the print commands. Newer: one $PCP and $EOP (the job number is kept
// in the print buffers' m_PrintJobNumber). Older: the card is brought to the print
// position and each panel is printed.
int KD_Image_Print(CKDCtrl& ctrl, int nRibbon, int bBlackPanel);

// Prints the panels `nPanel` (0: those of the ribbon) of one side, then handles the card
// by nCardPosition (older set: 0 and 64 eject, 48 eject turned, others keep the card).
int KD_Print_PanelEx(CKDCtrl& ctrl, int nPanel, int nRibbon, int side, int nCardPosition);

// Image_PrintEx: the ribbon and black switch from its arguments, KD_Image_Print, then the
// job status until the job is no longer printing (at most m_Waits.printJobLimitMs).
int KD_Image_PrintEx(CKDCtrl& ctrl, int nRibbonType, int nBlackMode);

// Older set: the ribbon for the next print ("+RIB n"); kept in the print settings once taken.
int KD_SetRibbonOlder(CKDCtrl& ctrl, int nRibbon);

// Newer-set job steps (20 on the older set where the step has no meaning there).
int KDN_SetPrintType(CKDCtrl& ctrl, int ribbonType, int p2, int p3);
int KDN_EndOfPrint(CKDCtrl& ctrl, int nPanel, int* panelCount, int* jobNumber);
int KDN_CancelPrintJob(CKDCtrl& ctrl, int jobNumber);
// The job status record: 8 answer bytes; zeroed first.
int KDN_PrintJobStatus(CKDCtrl& ctrl, int record[8]);

// Job states of the status record.
inline constexpr int kJobStatePrinting = 1;
inline constexpr int kJobStateError = 255;
