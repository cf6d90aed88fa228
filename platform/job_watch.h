// What a print job's watch needs from the system: a SIGTERM flag (the print system stops a
// backend with SIGTERM when its job is cancelled) and the print system's job state and
// queue device URI (libcups, loaded at run time; without it or without a scheduler there is
// no answer, at once).
#pragma once
#include <string>

namespace orvpw::platform {

// Installs a SIGTERM handler that only sets a flag (the previous disposition is kept);
// Restore puts it back. Nested installs are counted.
void InstallTerminateFlag();
void RestoreTerminateHandler();
bool TerminateRequested();
void ClearTerminateRequest();

// Job states of the print system.
inline constexpr int kPrintJobCanceled = 7;
inline constexpr int kPrintJobAborted = 8;

// The state of job `jobId` of queue `queue` (3..9), or -1 when nobody answers.
// IPP requests give up after `timeoutMs`.
int PrintSystemJobState(const std::string& queue, int jobId, int timeoutMs);
// The device URI of queue `queue`, empty when there is no such queue or nobody answers.
std::string PrintSystemDeviceUri(const std::string& queue, int timeoutMs);

}  // namespace orvpw::platform
