// The printer's panel display, panel memory, message table, backlight and buzzer, its user
// memory areas and its logo store, as the simulated printer keeps them.
//
// Display lines arrive as Johab text (16 bytes) or line bitmaps (16 rows of 16 bytes, top
// row first, most significant bit leftmost, 1 = dark). WritePanelPng draws what the panel
// shows: bitmaps as they are, texts in the printer's own 5 x 7 character set (ASCII; a
// Hangul character shows as a box, as a panel without Hangul glyphs would show it).
//
// User memory areas (types 0, 1, 11h, 12h: 128, 512000, 4096, 65536 bytes, erased to 00h)
// and logos live in the state; with state_folder set they are also kept in files there
// ("user-memory-XX.bin", "logos.bin"), read at the first memory or logo command, so a
// simulator started again with the same folder has them back.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/command_parser.h"
#include "sim/sim_command.h"

namespace orvpw::sim {

struct PrinterState;
struct Reply;

inline constexpr int kSimPanelLines = 4;
inline constexpr int kSimPanelTextBytes = 16;
inline constexpr int kSimPanelBitmapBytes = 256;

struct SimPanelLine {
    enum class Kind { empty, text, bitmap };
    Kind kind = Kind::empty;
    uint8_t style = 0;                  // type byte of a text line (0 or 1)
    std::vector<uint8_t> bytes;         // 16 Johab bytes or the 256-byte bitmap
};

// One line of the panel memory: its format character ('0', '@', '1', 'A') and data.
struct SimPanelMemoryLine {
    uint8_t format = 'A';
    std::vector<uint8_t> data;
};

struct SimLogo {
    std::string name;  // 4 characters
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows;  // height rows of (width + 7) / 8 bytes
};

struct DisplayMemoryState {
    // Panel display.
    std::array<SimPanelLine, kSimPanelLines> lines;
    int display_mode = -1;                 // last display mode set (-1: none)
    // Panel memory by type (0, 11h, 12h) and line (0-3).
    std::map<int, std::array<SimPanelMemoryLine, kSimPanelLines>> panel_memory;
    std::map<int, std::vector<uint8_t>> messages;  // MID -> 16 Johab bytes
    int backlight = 0xFF;                  // FFh until a mode is set
    int buzzer_count = 0, buzzer_on_ms = 0, buzzer_off_ms = 0;
    int beeps = 0;                         // all counts sounded

    // User memory by type, allocated at first use; logos by number.
    std::map<int, std::vector<uint8_t>> user_memory;
    std::map<int, SimLogo> logos;
    int last_logo_loaded = -1, last_logo_x = -1, last_logo_y = -1;

    std::string state_folder;  // empty: nothing kept outside the state
    bool state_loaded = false;
};

// Size of a user memory area, 0 for an unknown type.
int SimUserMemorySize(int type);

// The command tables of the panel display (panel_display_model.cpp) and of the user
// memory and logos (user_memory_model.cpp).
const SimCommandTable& PanelDisplayCommands();
const SimCommandTable& UserMemoryCommands();

// Pixels a panel dot takes in the pictures the tools write.
inline constexpr int kSimPanelPngScale = 4;

// The panel as a picture: 128 x 64 dots (line 1 at the top), `scale` pixels a dot, on a
// border of two dots, in the greens of a backlit panel. The same dots as PanelDots().
bool WritePanelPng(const DisplayMemoryState& state, const std::string& path, int scale, std::string* error);
// The dots the panel shows: 64 rows of 16 bytes (line 1 first), 1 = dark.
std::vector<uint8_t> PanelDots(const DisplayMemoryState& state);

}  // namespace orvpw::sim
