// Who the simulated printer is and its condition: version, serial number, system
// information, option words, status, error clearing and restart, on the identity and
// condition fields of PrinterState. FirmwareNumber() and SetFirmwareNumber() are declared
// in printer_state.h.
#pragma once
#include "sim/sim_command.h"

namespace orvpw::sim {

const SimCommandTable& IdentityCommands();

}  // namespace orvpw::sim
