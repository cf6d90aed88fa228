// Print data generation: one 8-bit panel plane becomes the command buffer the printer takes
// as that panel's data, for either command-set generation and the data type the printer
// asks for, with the heat history that travels beside it.
//
// Planes come as the panel conversion makes them: `planeHeight` lines of `planeWidth`
// bytes, a line being one print line along the card's long side and a byte one dot across
// it (0 no ink .. 255 full ink). The print rectangle (x, y, width, height) names the dots
// (x .. x + width) and the lines (y .. y + height) that hold the picture.
//
// The plane a caller passes is never changed: the conversion works on its own copy.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "print/panel_conversion.h"

class CKDCtrl;

// Option word bits.
enum KD_DataOption : int {
    KD_OPTION_ROTATE_RIGHT = 0x00000020,    // turn the plane so its lines run across the head
    KD_OPTION_NEW_KDCL = 0x00000040,        // the plane is for the newer command set
    KD_OPTION_COLOR_HALF = 0x00000080,      // half panel
    KD_OPTION_COMPRESS = 0x00001000,        // older colour data through Comp2MColorEx
    KD_OPTION_CROP = 0x00004000,            // crop to the columns that hold ink
    KD_OPTION_8BIT = 0x00010000,            // 8 bits per dot
    KD_OPTION_ROTATE_180 = 0x00040000,
    KD_OPTION_COLOR_BIT = 0x00080000,       // older set: the "GN" data command
    KD_OPTION_UNSHARP = 0x00100000,
    KD_OPTION_BLUR = 0x00200000,
    KD_OPTION_STRICKER_2 = 0x01000000,
    KD_OPTION_STRICKER_4 = 0x02000000,
    KD_OPTION_NEGATIVE = 0x04000000,
    KD_OPTION_MIRROR = 0x08000000,
    KD_OPTION_MONO_BIT = 0x20000000,
};

// Size of the command buffer of one panel, and of the history work buffers.
inline constexpr int kPrintCommandBufferSize = 3662848;
inline constexpr int kHistoryBufferSize = 915456;

// Configuration-item reader (status; *value set on success). Empty: the printer is asked.
using KD_ItemReader = std::function<int(CKDCtrl&, int item, int* value)>;
// Sender of an early command buffer (status). Empty: Send2PrintFunctionEx.
using KD_BufferSender = std::function<int(CKDCtrl&, const uint8_t* buffer, int size, int panelIndex,
                                          int commandCount)>;

struct KD_ConvertArgs {
    uint8_t* out = nullptr;      // command buffer
    int* size = nullptr;         // in: its size; out: bytes used (0 when nothing was made)
    int ribbonAndIndex = 0;      // ribbon type + colour index x 256
    int option = 0;
    int printX = 0, printY = 0, printWidth = 0, printHeight = 0;
    int planeWidth = 0, planeHeight = 0;
    const uint8_t* plane = nullptr;
    const uint8_t* black = nullptr;  // colour panels: black-extraction copy, same layout; may be null
    KD_ItemReader readItem;
    KD_BufferSender send;
};

// Turns one plane into print data. Returns the number of commands in the buffer (0 =
// nothing to send) and stores the status: 0; 70 for a null buffer, plane or size, a
// buffer too small for the data (nothing is written past it) or an empty plane; 21 for a
// negative position or a plane larger than the canvas; the status of a failed early send
// (the GN history path and the bit-sliced data send part of their data themselves unless
// the PC-printing flag is set).
int KD_ConvertPrinterBuffer(CKDCtrl& ctrl, const KD_ConvertArgs& args);
int KD_ConvertPrinterBuffer(CKDCtrl& ctrl, uint8_t* out, int* size, int ribbonAndIndex, int option,
                            int printX, int printY, int printWidth, int printHeight, int planeWidth,
                            int planeHeight, const uint8_t* plane);

// The panel conversion's data maker and sender: KD_ConvertPrinterBuffer and
// Send2PrintFunctionEx; configuration items through `readItem` (empty: the printer).
KD_PanelHooks KD_PrintDataHooks(KD_ItemReader readItem = {});

// Makes print data for an application's plane (MakePrintImageEx with colour index bits
// 0xF0) and sends it. Returns the command count, or -1 (status stored).
int KD_MakePrintDataPC(CKDCtrl& ctrl, const uint8_t* plane, int width, int height, int colourIndex);

// ---- What each maker encoded (test hook) -----------------------------------------------------

struct KD_MakerCapture {
    std::string maker;         // "Default", "Optimized", "GN", "Old"
    int colourIndex = 0;
    bool back = false;
    bool newSet = false;
    int dataType = 0;
    int firmware = 0;
    // The dots the maker encoded: `lines` print lines of `dots` dots, one byte per dot
    // (8-bit values, or 0/1 for 1-bit data), before any pulse coding or packing.
    int lines = 0;
    int dots = 0;
    std::vector<uint8_t> plane;
    // Where the maker put them. Newer set: `firstLine`/`lineCount` the print-line window
    // (TCB Start and Width for data types 0 and 1), `headStart` the head line of dot 0
    // (types 0, 1) or the head offset y (type 2), `subLineSlot` the first print-line slot
    // (type 2). Older set: x, y, width, height of the data command.
    int firstLine = 0;
    int lineCount = 0;
    int headStart = 0;
    int subLineSlot = 0;
    int x = 0, y = 0, width = 0, height = 0;
    // Heat history as sent: newer CDT triples or older GU tables.
    std::vector<uint8_t> pint, h1, h2, h3;
    int tblColor = 0;
};

using KD_MakerCaptureHook = std::function<void(const KD_MakerCapture&)>;
// Installs (or, with an empty function, removes) the hook; called once per maker run.
void KD_SetMakerCaptureHook(KD_MakerCaptureHook hook);

// ---- Heat tables at the start of a print -------------------------------------------------

// The start of printing that every print runs (and N_StartOfPrinting): on the newer set
// stores the rewrite option, sets the ribbon pass mode (1 -> two passes, 0 -> one), clears
// the colour-adjust flag, sends `$SOP` and, when the answer asks for it, the heat table
// (`$STT`). The older set sends nothing (0). Returns the status (also stored).
int KD_StartOfPrinting(CKDCtrl& ctrl, int rewriteOption);
