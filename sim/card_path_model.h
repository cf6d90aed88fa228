// The simulated printer's card path (hopper, print position, flipper, the ways out) and its
// commands, on the fields of PrinterState under "Card path and hopper".
#pragma once
#include "sim/sim_command.h"

namespace orvpw::sim {

const SimCommandTable& CardPathCommands();

}  // namespace orvpw::sim
