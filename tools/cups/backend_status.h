// How the orvpw backend reports a document's end to CUPS: the printer-state reason and the
// backend exit code for the library's last status.
#pragma once
#include <string>

namespace orvpw::cups {

// Exit codes of a CUPS backend.
enum BackendExit : int {
    kBackendOk = 0,
    kBackendFailed = 1,
    kBackendStop = 4,
    kBackendRetry = 6,
};

// The status code of a two-character status form (st0, st1) as Get_Status returns it:
// two digits are the code itself, a transport form ('9' first) gives 1000 + n; -1 for
// any other form.
int StatusFromChars(char st0, char st1);

struct FailureReport {
    const char* reason;  // printer-state-reasons keyword for "STATE: +..."
    BackendExit exit;
};

// Transport errors and no answer: the device could not be reached, try again later.
// Ribbon and cover errors: the printer needs a person, stop the queue. Anything else fails
// the job.
FailureReport ReportFor(int status);

// DEVICE_URI of the queue as the port name the library takes ("orvpw://10.0.0.5",
// "orvpw:/dev/ttyUSB0"); URIs of other schemes give "".
std::string PortNameOfUri(const std::string& uri);

// The queue's data folder name: the queue name with anything but letters, digits, '-',
// '_' and '.' replaced by '_' ("" and dot names become "_").
std::string QueueFolderName(const std::string& queue);

}  // namespace orvpw::cups
