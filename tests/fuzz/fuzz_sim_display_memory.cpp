// Fuzzes the simulated printer's panel, panel memory, user memory and logo commands: any
// byte stream cut into commands of either form and run against one printer state, then the
// panel drawn. Nothing may crash, and the panel always has its 64 rows of dots.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/command_parser.h"
#include "sim/printer_state.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using orvpw::sim::CommandForm;
    orvpw::sim::CommandParser parser((data[0] & 1) ? CommandForm::older : CommandForm::newer, 1 << 20);
    std::vector<orvpw::sim::Command> commands;
    parser.Feed(data + 1, size - 1, commands);
    parser.Flush(commands);
    orvpw::sim::PrinterState state;
    for (const orvpw::sim::Command& command : commands) orvpw::sim::ExecuteCommand(state, command);
    Check(orvpw::sim::PanelDots(state.display_memory).size() == 1024);
    return 0;
}
