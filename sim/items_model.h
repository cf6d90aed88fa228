// The configuration items of the simulated printer: ranges, factory values and the
// commands that read and write them. Other models keep their settings here too (the
// ribbon type is item 24, the ribbon maker item 38).
#pragma once
#include <cstdint>
#include <map>

#include "sim/sim_command.h"

namespace orvpw::sim {

struct PrinterState;
struct Reply;

// The values a new printer holds.
std::map<int, int32_t> FactoryItems();
// An item's value as the printer holds it (0 for an item it does not have).
int32_t ItemValue(const PrinterState& state, int item);
// Stores an item; 21 when the item does not exist or the value is out of its range.
int StoreItem(PrinterState& state, int item, int32_t value);
// The same as the answer of a command: done, or refused with the error.
Reply StoreItemReply(PrinterState& state, int item, int32_t value);

const SimCommandTable& ItemCommands();

}  // namespace orvpw::sim
