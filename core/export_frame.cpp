/*
 * Wraps each exported call in one common frame. RunFrame logs an entry line and, for every kind
 * but Setting, takes the printer guard through PrinterHold. For the Full kind it also runs a port
 * check and an optional read-buffer purge. It then runs the caller's operation, stores its result
 * with SetStatus and logs an OK or NG exit line, returning 0 or -1. A thread-local step name set
 * through KD_FrameStep during the operation replaces the operation name on that exit line, and
 * StepScope keeps nested frames on one thread from seeing each other's names. Exceptions are
 * caught and turned into ERR_KD_BUFFER and -1, which is also all KD_PlainFrame adds besides an
 * optional guard.
 */
#include "core/export_frame.h"

#include <exception>
#include <utility>

#include "diag/log.h"

namespace {

enum class FrameKind { Full, Open, Setting };

// The step named by KD_FrameStep during the running operation of this thread's frame.
thread_local const char* t_frameStep = nullptr;

void LogEntry(const char* exportName, const std::string& arguments) {
    // empty() is tested first, so front() is never read on an empty string. Arguments beginning
    // with a space are appended as they stand: " = [file]" gives "[S]name = [file]". Any other
    // non-empty text gets a " - " separator.
    if (arguments.empty() || arguments.front() == ' ')
        KD_Log1("[S]%s%s", exportName, arguments.c_str());
    else
        KD_Log1("[S]%s - %s", exportName, arguments.c_str());
}

struct ExitLine {
    const char* exportName;
    const char* statusLabel;  // "KD_GetLastStatusCd" or "LastStatus"
};

// ", operation", or nothing for an export whose exit line names no operation.
std::string OperationPart(const std::string& operation) {
    // For example "KD_ListDevices" becomes ", KD_ListDevices", which the exit line puts right
    // after OK or NG.
    return operation.empty() ? std::string() : ", " + operation;
}

// Status 0 logs OK and returns 0, and any other status logs NG and returns -1. okTail is consulted
// only on success. When it is empty or returns empty text, the line falls back to the status label
// with the status value.
int LogExit(CKDCtrl& ctrl, const ExitLine& line, const std::string& operation, int status,
            const KD_OkTail& okTail) {
    const std::string op = OperationPart(operation);
    if (status == 0) {
        std::string tail = okTail ? okTail(ctrl) : std::string();
        if (tail.empty())
            KD_Log1("[E]%s - OK%s : %s = [%d]", line.exportName, op.c_str(), line.statusLabel,
                    status);
        else
            KD_Log1("[E]%s - OK%s%s", line.exportName, op.c_str(), tail.c_str());
        return 0;
    }
    KD_Log1("[E]%s - NG%s : %s = [%d]", line.exportName, op.c_str(), line.statusLabel, status);
    return -1;
}

// Requires a non-null, NUL-terminated name. The && short-circuit means an empty or one-character
// name is never read past its terminator.
bool IsNewerOnlyName(const char* exportName) {
    return exportName[0] == 'N' && exportName[1] == '_';
}

// Holds the printer guard while an export runs; released however the export ends.
class PrinterHold {
public:
    explicit PrinterHold(CKDCtrl& ctrl) : ctrl_(ctrl) {}
    ~PrinterHold() { Release(); }
    PrinterHold(const PrinterHold&) = delete;
    PrinterHold& operator=(const PrinterHold&) = delete;

    // held_ is set only when the acquire returns 0, so a failed acquire is never released by
    // Release or the destructor.
    int Acquire() {
        const int status = ctrl_.AcquirePrinter();
        held_ = status == 0;
        return status;
    }
    // Safe to call twice. RunFrame calls it explicitly so the exit line is logged after the guard
    // is dropped, and the destructor covers early returns and exceptions.
    void Release() {
        if (held_) ctrl_.ReleasePrinter();
        held_ = false;
    }

private:
    CKDCtrl& ctrl_;
    bool held_ = false;
};

// Clears the step name for the running operation and gives the outer frame's back, also
// when the operation throws.
class StepScope {
public:
    // Clears the name so that one left over by an earlier operation on this thread is not reported
    // for this one.
    StepScope() : outer_(t_frameStep) { t_frameStep = nullptr; }
    ~StepScope() { t_frameStep = outer_; }
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;

    // Non-null only if KD_FrameStep was called after this scope began.
    const char* Named() const { return t_frameStep; }

private:
    const char* outer_;
};

// An exception out of an export: logged, status 70, -1.
int ExceptionExit(CKDCtrl& ctrl, const char* exportName, const std::exception* error) {
    if (error)
        KD_Log1("[E]%s - exception: %s", exportName, error->what());
    else
        KD_Log1("[E]%s - exception", exportName);
    ctrl.SetStatus(ERR_KD_BUFFER);
    return -1;
}

int RunFrame(FrameKind kind, const char* exportName, const std::string& arguments,
             const char* operationName, const KD_Operation& operation, const KD_OkTail& okTail,
             KD_StatusLabel label) {
    // Fetched outside the try, so both catch handlers can set its status.
    CKDCtrl& ctrl = KDCtrl();
    try {
        // The "LastStatus" label is used when the caller asks for it, and always for exports named
        // "N_...".
        const bool lastStatus = label == KD_StatusLabel::LastStatus || IsNewerOnlyName(exportName);
        const ExitLine line{exportName, lastStatus ? "LastStatus" : "KD_GetLastStatusCd"};
        // A null name gives the usual name, so "OpenDevice" becomes "KD_OpenDevice". An empty but
        // non-null name leaves the operation out of the exit line.
        std::string operationText = operationName ? operationName : KD_OperationName(exportName);
        PrinterHold hold(ctrl);
        LogEntry(exportName, arguments);
        if (kind != FrameKind::Setting) {
            int status = hold.Acquire();
            // When the guard cannot be taken, the operation never runs and the exit line reports
            // the acquire status.
            if (status != 0) return LogExit(ctrl, line, operationText, status, okTail);
        }
        if (kind == FrameKind::Full) {
            // The purge runs only when the port check passed and m_PurgeNeeded is set. A failure
            // of either step is reported under the name KD_ClearReadBuffer, with the value
            // SetStatus returns.
            int status = ctrl.KD_PortCheck(0);
            if (status == 0 && ctrl.m_PurgeNeeded) status = ctrl.KD_ClearReadBuffer(0);
            if (status != 0) {
                hold.Release();
                return LogExit(ctrl, line, "KD_ClearReadBuffer", ctrl.SetStatus(status), okTail);
            }
            // The last status starts at 0 before the operation, so an earlier failure cannot show
            // through.
            ctrl.SetStatus(0);
        }
        int status;
        {
            // The inner block lets the step name be read before StepScope restores the outer
            // frame's value.
            StepScope step;
            // An operation may return an error code directly, such as ERR_KD_PARAMETER_ERROR, and
            // that code becomes the last status.
            status = ctrl.SetStatus(operation(ctrl));
            if (step.Named()) operationText = step.Named();
        }
        hold.Release();
        return LogExit(ctrl, line, operationText, status, okTail);
    } catch (const std::exception& error) {
        return ExceptionExit(ctrl, exportName, &error);
    } catch (...) {
        return ExceptionExit(ctrl, exportName, nullptr);
    }
}

}  // namespace

// The name is held per thread until the next StepScope on that thread clears or restores it.
void KD_FrameStep(const char* operationName) { t_frameStep = operationName; }

std::string KD_OperationName(const char* exportName) {
    // "N_Foo" becomes "KDN_Foo", and any other name gets the "KD_" prefix.
    if (IsNewerOnlyName(exportName)) return std::string("KDN_") + (exportName + 2);
    return std::string("KD_") + exportName;
}

int KD_FullFrame(const char* exportName, const std::string& arguments, const char* operationName,
                 const KD_Operation& operation, const KD_OkTail& okTail, KD_StatusLabel label) {
    return RunFrame(FrameKind::Full, exportName, arguments, operationName, operation, okTail,
                    label);
}

int KD_OpenFrame(const char* exportName, const std::string& arguments, const char* operationName,
                 const KD_Operation& operation, const KD_OkTail& okTail, KD_StatusLabel label) {
    return RunFrame(FrameKind::Open, exportName, arguments, operationName, operation, okTail,
                    label);
}

int KD_SettingFrame(const char* exportName, const std::string& arguments,
                    const char* operationName, const KD_Operation& operation,
                    const KD_OkTail& okTail, KD_StatusLabel label) {
    return RunFrame(FrameKind::Setting, exportName, arguments, operationName, operation, okTail,
                    label);
}

// exportName is captured as a pointer, so it must outlive the returned operation. m_NewKDCL is
// tested when the operation runs, not when it is built.
KD_Operation KD_NewerOnly(const char* exportName, int olderStatus, KD_Operation newer) {
    return [exportName, olderStatus, newer = std::move(newer)](CKDCtrl& ctrl) {
        if (!ctrl.m_NewKDCL) {
            KD_Log1("%s - Not Support", exportName);
            // The older status is stored as the last status, so 0 makes the frame log OK.
            return ctrl.SetStatus(olderStatus);
        }
        return newer(ctrl);
    };
}

// The operation's return value is passed through untouched and is never stored with SetStatus. A
// failed guard returns -1 with no log line. StepScope keeps a KD_FrameStep call made inside from
// reaching an enclosing frame.
int KD_PlainFrame(const char* exportName, const KD_PlainOperation& operation, KD_FrameGuard guard) {
    CKDCtrl& ctrl = KDCtrl();
    try {
        PrinterHold hold(ctrl);
        if (guard == KD_FrameGuard::Printer) {
            if (hold.Acquire() != 0) return -1;
        }
        StepScope step;
        return operation();
    } catch (const std::exception& error) {
        return ExceptionExit(ctrl, exportName, &error);
    } catch (...) {
        return ExceptionExit(ctrl, exportName, nullptr);
    }
}
