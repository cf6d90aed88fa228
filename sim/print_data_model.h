// The printer's side of print data: it takes every print-data command of both command-set
// generations, decodes it back into the panel's dots, keeps the last plane of each panel
// and card side with its heat history, and composes it onto the card.
//
// Where the commands do not say where the data lies on the card, the printer assumes what
// the host library does; every such assumption is stated in one place, at the top of
// print_data_model.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_command.h"

namespace orvpw::sim {

struct PrinterState;
struct Command;
struct Reply;

// Panels in the printer's order (the colour index of the data commands).
enum SimPanel : int {
    kPanelY = 0, kPanelM, kPanelC, kPanelK, kPanelO, kPanelMono, kPanelMonoExt, kPanelCount
};
const char* PanelName(int panel);  // "Y", "M", "C", "K", "O", "mono", "monoext"

// The card in dots: columns along the long side, rows across it.
inline constexpr int kCardColumns = 1024;
inline constexpr int kCardRows = 643;

struct DecodedPlane {
    bool valid = false;
    std::string command;   // the data command it came from: "$TCB", "$NCB", "GN", "GT", ...
    int data_type = -1;    // newer: 0 pulse words, 1 raw, 2 bit slices; older: -1
    bool one_bit = false;  // values are 0/1 dots (else 8-bit ink)
    // The data as it reads off the wire, one byte per dot:
    //   newer types 0, 1: `lines` = 768 head lines of `dots` dots (print lines from `start`)
    //   newer type 2: `lines` = 1024 print-line slots of `dots` = 768 head positions
    //   older: `lines` lines of `dots` dots from (x, y)
    int lines = 0;
    int dots = 0;
    std::vector<uint8_t> values;
    int start = 0;  // newer: TCB Start
    int width = 0;  // newer: TCB Width
    int x = 0;      // older head fields
    int y = 0;
    // The plane placed on the card: kCardColumns x kCardRows ink values, row after row
    // (row r, column c at r * kCardColumns + c). 1-bit dots are 255.
    std::vector<uint8_t> card;
    // Heat history that came with it (CDT triples or GU tables).
    bool history = false;
    std::vector<uint8_t> pint, h1, h2, h3;
    int tbl_color = 0;
    uint64_t sequence = 0;  // order of arrival
};

struct PrintDataState {
    DecodedPlane planes[2][kPanelCount];  // [side: 0 front, 1 back][panel]
    int rewrite_option = 0;               // p1 of the last start of printing
    int starts_of_printing = 0;
    int print_ribbon_type = 0;            // ribbon type of the print (mono data placement)
    std::array<int, 4> ontime_ratio = {0, 0, 0, 0};  // last "+SMP": three mono on-times, colour
    std::vector<uint8_t> ontime_answer;   // knob: data the start of printing answers with
    int refuse_network_blocks = 0;        // knob: refuse the next N "$NCB" commands with 22
    int data_commands = 0;
    int history_commands = 0;
    int clears = 0;
    std::string plane_folder;             // knob: write each decoded card plane as PNG here
    std::string last_problem;             // why the last print-data command was refused
    uint64_t sequence = 0;
    // The last "vG", "G" or "GE": the compressed rows that follow belong to it.
    struct MonoHead {
        bool valid = false;
        int x = 0, y = 0, height = 0, width = 0, index = 0;
    } mono_head;
};

// The commands this model answers (see above).
const SimCommandTable& PrintDataCommands();
// The print-job model's start of printing and buffer clears pass on to these.
Reply PrintDataClear(PrinterState& state, const Command& command);          // $CCB
Reply PrintDataStart(PrinterState& state, const Command& command);          // $SOP
Reply PrintDataOlderClear(PrinterState& state, const Command& command);     // $FP, vF, F, FE

// Writes a card plane as an 8-bit gray PNG (ink dark on white). False on failure.
bool WriteCardPlanePng(const DecodedPlane& plane, const std::string& path);
// Writes every valid plane as "<side>_<panel>.png" ("front_Y.png", ...) into `folder`;
// returns how many were written.
int WriteCardPlanePngs(const PrintDataState& state, const std::string& folder);

}  // namespace orvpw::sim
