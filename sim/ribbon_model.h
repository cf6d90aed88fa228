// The simulated printer's ribbon (check, count, sensor, type, maker, RF tag) and its
// commands, on the fields of PrinterState under "Ribbon".
#pragma once
#include "sim/sim_command.h"

namespace orvpw::sim {

const SimCommandTable& RibbonCommands();

}  // namespace orvpw::sim
