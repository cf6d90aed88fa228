// The account the process runs under.
#pragma once
#include <string>

namespace orvpw::platform {

// True when the process may administer printers: effective uid 0, or the printer
// administrators' group (`group`, "lpadmin" on Debian) among its effective and supplementary
// groups. A group that does not exist counts as not held.
bool UserIsPrinterAdministrator(const std::string& group = "lpadmin");

}  // namespace orvpw::platform
