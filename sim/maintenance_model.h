// Maintenance and settings of the simulated printer outside the configuration items
// (cleaning, self test, EEPROM, addresses, motor duty, potentiometers, heat table, date).
#pragma once
#include "sim/sim_command.h"

namespace orvpw::sim {

const SimCommandTable& MaintenanceCommands();

}  // namespace orvpw::sim
