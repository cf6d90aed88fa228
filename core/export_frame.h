// The one shape of every export: entry line, port check, purge, the operation, exit line,
// 0 or -1. No exception leaves an export: a catch-all here turns it into status 70.
#pragma once
#include <functional>
#include <string>

#include "core/controller.h"

using KD_Operation = std::function<int(CKDCtrl&)>;
// Returns the text after "OK, <operation>" on the exit line; empty = the default
// " : KD_GetLastStatusCd = [%d]".
using KD_OkTail = std::function<std::string(CKDCtrl&)>;

// How the exit line names the status. Exports whose names begin with "N_" always use
// "LastStatus"; a few other families choose it too.
enum class KD_StatusLabel { GetLastStatusCd, LastStatus };

// Entry line: "[S]name - arguments", or "[S]name" + arguments as they stand when they begin
// with a space (e.g. " = [file]"), or "[S]name" without arguments.
//
// Full frame: "[S]name[ - arguments]", port check, purge when flagged, the operation,
// "[E]name - OK|NG, operation : KD_GetLastStatusCd = [status]". Returns 0 or -1.
// A null operation name gives "KD_" + the export name ("KDN_" + the name without its
// "N_" for the N_ exports); an empty one leaves the operation out ("[E]name - OK : ...").
int KD_FullFrame(const char* exportName, const std::string& arguments,
                 const char* operationName, const KD_Operation& operation,
                 const KD_OkTail& okTail = {},
                 KD_StatusLabel label = KD_StatusLabel::GetLastStatusCd);

// Open/list frame: as the full frame without port check and purge (the operation selects
// or opens the port itself).
int KD_OpenFrame(const char* exportName, const std::string& arguments,
                 const char* operationName, const KD_Operation& operation,
                 const KD_OkTail& okTail = {},
                 KD_StatusLabel label = KD_StatusLabel::GetLastStatusCd);

// Setting frame: no port check, no purge, no printer traffic.
int KD_SettingFrame(const char* exportName, const std::string& arguments,
                    const char* operationName, const KD_Operation& operation,
                    const KD_OkTail& okTail = {},
                    KD_StatusLabel label = KD_StatusLabel::GetLastStatusCd);

// An argument out of range or missing: status 21, returned for the operation to hand on.
inline int KD_ParameterError(CKDCtrl& ctrl) { return ctrl.SetStatus(ERR_KD_PARAMETER_ERROR); }

// An operation of the newer command set only. On the older set it logs "<name> - Not
// Support" and ends with `olderStatus` (0 where the older printers take the export as a
// no-op); on the newer set it runs `newer`.
KD_Operation KD_NewerOnly(const char* exportName, int olderStatus, KD_Operation newer);

// Plain frame: for the exports that write their own log lines and return values of their
// own. Only the catch-all (status 70, -1) and, when asked, the printer guard around the
// operation; no entry or exit line, no port check, the last status left as the operation
// leaves it.
enum class KD_FrameGuard { None, Printer };
using KD_PlainOperation = std::function<int()>;
int KD_PlainFrame(const char* exportName, const KD_PlainOperation& operation,
                  KD_FrameGuard guard = KD_FrameGuard::None);

// Names the step the exit line reports in place of the frame's operation name. An operation
// of several steps calls it when it stops at a step that is not the one the frame names
// (e.g. "KD_SetCoercivity" before the writing). Lasts until the frame's exit line.
void KD_FrameStep(const char* operationName);

// "KD_" + the export name ("KDN_" + the rest for an "N_" export): the usual operation name
// of the exit line.
std::string KD_OperationName(const char* exportName);
