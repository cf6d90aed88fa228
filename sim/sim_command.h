// The command table each model of the simulated printer exports: which commands it answers
// and with what. The dispatcher (printer_state.cpp) merges the tables of every model.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvpw::sim {

struct Command;
struct PrinterState;
struct Reply;

using SimHandler = Reply (*)(PrinterState&, const Command&);

// One row: the newer mnemonic with its class character ("!RIP"; empty when the newer set
// has none), the older keywords (the text up to its first space: "MI", "MIE"; may be none)
// and the handler that runs both forms.
struct SimCommand {
    std::string_view newer;
    std::vector<std::string_view> older;
    SimHandler handler = nullptr;
};
using SimCommandTable = std::vector<SimCommand>;

// A model as the dispatcher lists it: a name for messages and its table.
struct SimModel {
    const char* name;
    const SimCommandTable& (*table)();
};

// Every model of the printer, in the dispatcher's order.
std::span<const SimModel> SimModels();

// Mnemonics and keywords that more than one row claims across `models`, one line each
// ("newer !RIP: card path, rf"); empty when every command has one owner.
std::vector<std::string> CommandTableClashes(std::span<const SimModel> models);

}  // namespace orvpw::sim
