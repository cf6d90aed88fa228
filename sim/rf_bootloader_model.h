// The older RF module's loader (device 1 module commands):
//   F1h mode query: STATUS F0h in the main program, F1h in the loader (00h knob: no mode)
//   F0h switch between main program and loader     10h main version (main program only)
//   F2h loader version (loader only)   F3h erase   F4h offset(2) data: write
//   F5h offset(2): up to 128 bytes back from the offset
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace orvpw::sim {

struct PrinterState;

struct RfBootloaderState {
    bool in_loader = false;
    std::string loader_version = "RFB-SIM 0.90";
    std::vector<uint8_t> flash;  // the program as written since the last erase
    bool erased = false;
    int erases = 0, switches = 0;
    std::vector<std::pair<int, int>> chunks;  // offset and size of every write
    std::vector<int> verifies;                 // offset of every read-back
    // Knobs.
    bool no_mode = false;         // the mode query answers STATUS 00h
    int refuse_chunk_at = -1;     // the write at this offset fails (STATUS 01h)
    int corrupt_at = -1;          // the flash byte at this offset reads back changed
};

// Whether the loader answers `cmd` (its own commands, and the version while in the loader).
bool RfBootloaderTakes(const PrinterState& state, uint8_t cmd);
// The module's STATUS and data for one of those.
std::pair<uint8_t, std::vector<uint8_t>> RfBootloaderCommand(PrinterState& state, uint8_t cmd,
                                                             const std::vector<uint8_t>& data);
// A STATUS that reports the mode rather than an error.
inline bool RfBootloaderModeStatus(uint8_t status) { return status == 0xF0 || status == 0xF1; }

}  // namespace orvpw::sim
