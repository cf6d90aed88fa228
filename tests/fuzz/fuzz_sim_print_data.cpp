// Fuzzes the simulated printer's print-data side: a byte stream of either command-set
// generation is cut into commands and every command runs against a printer state, so the
// data heads, the decoders of every data type and the history tables see hostile input.
// Decoded planes must keep their stated shape.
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
    const uint8_t control = data[0];
    orvpw::sim::CommandParser parser((control & 1) ? CommandForm::older : CommandForm::newer, 8u << 20);
    std::vector<orvpw::sim::Command> commands;
    parser.Feed(data + 1, size - 1, commands);
    parser.Flush(commands);
    orvpw::sim::PrinterState state;
    orvpw::sim::SetFirmwareNumber(state, (control & 2) ? 407 : 136);
    state.print_data.rewrite_option = (control >> 2) & 3;
    for (const orvpw::sim::Command& command : commands) orvpw::sim::ExecuteCommand(state, command);
    for (const auto& side : state.print_data.planes)
        for (const orvpw::sim::DecodedPlane& plane : side) {
            if (!plane.valid) continue;
            Check(plane.values.size() == static_cast<size_t>(plane.lines) * static_cast<size_t>(plane.dots));
            Check(plane.card.size() == static_cast<size_t>(orvpw::sim::kCardColumns) * orvpw::sim::kCardRows);
        }
    return 0;
}
