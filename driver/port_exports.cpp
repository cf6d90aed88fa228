// The port-monitor entry points: the print system hands a spooled job to the library here.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/controller.h"
#include "core/export_frame.h"
#include "core/status_codes.h"
#include "core/status_request.h"
#include "diag/log.h"
#include "diag/settings.h"
#include "driver/job_engine.h"
#include "driver/job_parser.h"
#include "driver/port_monitor.h"
#include "driver/prompts.h"
#include "orvpw.h"
#include "orvpw_port.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/job_watch.h"
#include "platform/module.h"
#include "platform/profile_file.h"
#include "core/command_set.h"

namespace orvpw::driver {
namespace {

constexpr uint32_t kHandleMagic = 0x4F525650;  // "PVRO"
constexpr int kWatchPeriodMs = 1000;
constexpr int kWatchStepMs = 50;
constexpr int kJobStateTimeoutMs = 5000;
constexpr int kWatchStopLimitMs = kJobStateTimeoutMs + 1000;
constexpr int kOpenTries = 3;
constexpr int kOpenPauseMs = 1000;
constexpr size_t kOwnBufferSize = 64 * 1024;  // commands of CPL_GetPrinterDataFromPort

struct PortHandle {
    uint32_t magic = kHandleMagic;
    std::string portName;
    std::string printerName;
};

// The spooler watch of one document: the SIGTERM flag and the job's state in the print
// system turn into the cancel flag.
struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    bool run = true;
    bool done = false;
};

struct DriverPath {
    std::recursive_mutex lock;  // one document at a time
    void* g_hPrinter = nullptr;
    int g_JobId = 0;
    std::string g_PrinterName;
    std::string m_pPortName;
    bool queueKnown = false;  // the printer name is a print-system queue
    std::atomic<int> cancel{0};
    std::shared_ptr<Watch> watch;
    bool inDocument = false;
    bool opened = false;
    bool failed = false;
    int failStatus = 0;
    int portType = 0;
    int step = kStepIdle;  // kdcl_step as the exports see it
    std::string filePath;
    std::string openedPort;  // the port name of the printer the controller holds open
    std::unique_ptr<JobEngine> engine;
    std::unique_ptr<JobParser> parser;
};

DriverPath& Path() {
    static DriverPath* path = new DriverPath;  // lives past static destruction: a watch may still end
    return *path;
}

PortHandle* HandleOf(void* hPort) {
    auto* handle = static_cast<PortHandle*>(hPort);
    return handle && handle->magic == kHandleMagic ? handle : nullptr;
}

std::string TempFile(const std::string& prefix, int jobId, const char* suffix) {
    return orvpw::platform::JoinPath(orvpw::platform::TempFolder(), prefix + std::to_string(jobId) + suffix);
}

void WatchThread(std::shared_ptr<Watch> watch, std::atomic<int>* cancel, std::string queue, int jobId,
                 bool askQueue) {
    KD_Log2("[SPL] PrinterSpoolerThread - Enter");
    KD_Log2("[SPL] g_JobId = %d, g_PrinterName = %s", jobId, queue.c_str());
    int sinceAsked = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(watch->lock);
            if (watch->changed.wait_for(guard, std::chrono::milliseconds(kWatchStepMs), [&] { return !watch->run; }))
                break;
        }
        if (orvpw::platform::TerminateRequested()) cancel->store(1);
        sinceAsked += kWatchStepMs;
        if (askQueue && sinceAsked >= kWatchPeriodMs) {
            sinceAsked = 0;
            const int state = orvpw::platform::PrintSystemJobState(queue, jobId, kJobStateTimeoutMs);
            if (state == orvpw::platform::kPrintJobCanceled || state == orvpw::platform::kPrintJobAborted) cancel->store(1);
        }
    }
    KD_Log2("[SPL] PrinterSpoolerThread - Exit");
    std::lock_guard<std::mutex> guard(watch->lock);
    watch->done = true;
    watch->changed.notify_all();
}

void StartWatch(DriverPath& path) {
    path.cancel = 0;
    orvpw::platform::ClearTerminateRequest();
    orvpw::platform::InstallTerminateFlag();
    auto watch = std::make_shared<Watch>();
    path.watch = watch;
    std::thread(WatchThread, watch, &path.cancel, path.g_PrinterName, path.g_JobId, path.queueKnown).detach();
    KD_Log2("   CreateThread_Printer - nRet = %d", 1);
}

// Stops the watch and waits a bounded time for it (an IPP request gives up by itself).
void StopWatch(DriverPath& path) {
    std::shared_ptr<Watch> watch = std::move(path.watch);
    if (watch) {
        std::unique_lock<std::mutex> guard(watch->lock);
        watch->run = false;
        watch->changed.notify_all();
        if (!watch->changed.wait_for(guard, std::chrono::milliseconds(kWatchStopLimitMs), [&] { return watch->done; }))
            KD_Log1("[SPL] PrinterSpoolerThread - still waiting for the print system; left to end by itself");
    }
    orvpw::platform::RestoreTerminateHandler();
}

// Ends the document: the end of the job unless it failed, the job buffers, the watch.
int EndDocument(DriverPath& path) {
    CKDCtrl& ctrl = KDCtrl();
    const bool cancelled = path.cancel.load() != 0;
    if (path.inDocument && path.opened && !path.failed && path.portType != kPortTypeFile && path.engine &&
        path.parser && path.parser->Step() != kStepError && path.parser->Step() != kStepErrorIgnore) {
        const int status = path.engine->EndOfJob();
        if (status != 0 && !cancelled) {
            path.failed = true;
            path.failStatus = status;
        }
    }
    if (path.engine && path.portType != kPortTypeFile) path.engine->CloseJob();
    else if (path.inDocument && !path.opened) KD_Log2("[CPL.EOJ] Device NOT opened");
    if (path.engine) path.engine->RemovePageFiles();
    if (path.parser) KD_Log2("--- KD_KDCL_End : kdcl_data is NULL.");
    if (path.engine) KD_Log2("--- KD_KDCL_End : kdcl_dev is NULL.");
    path.engine.reset();
    path.parser.reset();
    StopWatch(path);
    const bool failed = path.failed && !cancelled;
    if (failed) ctrl.SetStatus(path.failStatus);  // readable after the document
    path.inDocument = false;
    path.opened = false;
    path.failed = false;
    path.g_hPrinter = nullptr;
    return failed ? 0 : 1;
}

// Opens the printer for the first write: up to 3 tries a second apart (one for network
// ports), the file port opens nothing.
int OpenForDocument(DriverPath& path) {
    CKDCtrl& ctrl = KDCtrl();
    KD_Log2("CPL_WritePort - OPEN DEVICE IN PRINT MONITOR");
    if (path.m_pPortName != "FILE:" && path.m_pPortName == path.openedPort && ctrl.CP_IsOpen()) {
        KD_Log2("CPL_WritePort - %s is open already", path.m_pPortName.c_str());
        path.portType = ctrl.m_PortType;
        return 0;  // the printer of the previous document, still open
    }
    path.openedPort.clear();
    int status = 0;
    for (int i = 1; i <= kOpenTries; ++i) {
        status = OpenByPortName(ctrl, path.m_pPortName, &path.portType);
        KD_Log2("CPL_WritePort - iRet = %d, i = %d, m_PortType = %d", status, i, path.portType);
        if (status == 0 || path.portType == KD_PORT_NE2 || path.portType == KD_PORT_NET ||
            path.cancel.load() != 0)
            break;
        if (i < kOpenTries) orvpw::platform::SleepMs(kOpenPauseMs);
    }
    if (status == 0 && path.portType != kPortTypeFile) path.openedPort = path.m_pPortName;
    if (status == 0 && path.portType == kPortTypeFile) {
        path.filePath = TempFile("orvprt", path.g_JobId, ".tmp");
        orvpw::platform::WriteWholeFileAtomic(path.filePath, "");
        KD_Log2("    m_pPortName = %s (FILE)", path.filePath.c_str());
    }
    return status;
}

}  // namespace
}  // namespace orvpw::driver

using namespace orvpw::driver;

extern "C" {

ORVPW_API int CPL_OpenPort(void* hMonitor, const char16_t* pName, void** pHandle) {
    (void)hMonitor;
    try {
        const std::string name = Utf16ToUtf8(pName, 260);
        KD_Log1("[S]CPL_OpenPort");
        if (pName) KD_Log2("--- pName = %s", name.c_str());
        else KD_Log2("--- pName = NULL");
        DriverPath& path = Path();
        std::lock_guard<std::recursive_mutex> guard(path.lock);
        path.g_hPrinter = nullptr;
        if (pHandle) *pHandle = new PortHandle{kHandleMagic, name, {}};
        KD_Log1("[E]CPL_OpenPort - iRet = [%d], bRet = [%d]", 0, pHandle ? 1 : 0);
        return pHandle ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

ORVPW_API int CPL_OpenPortEx(const char16_t* pszPortName, const char16_t* pszPrinterName, void** pHandle,
                             void* pMonitor) {
    (void)pMonitor;
    try {
        const std::string port = Utf16ToUtf8(pszPortName, 260);
        const std::string printer = Utf16ToUtf8(pszPrinterName, 260);
        KD_Log1("[S]CPL_OpenPortEx");
        KD_Log2("--- pszPortName = %s", port.c_str());
        KD_Log2("--- pszPrinterName = %s", printer.c_str());
        DriverPath& path = Path();
        std::lock_guard<std::recursive_mutex> guard(path.lock);
        path.g_hPrinter = nullptr;
        KDCtrl().SetStatus(0);
        if (pHandle) *pHandle = new PortHandle{kHandleMagic, port, printer};
        KD_Log1("[E]CPL_OpenPortEx - iRet = [%d], bRet = [%d]", 0, pHandle ? 1 : 0);
        return pHandle ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

ORVPW_API int CPL_StartDocPort(void* hPort, const char16_t* pPrinterName, uint32_t JobId, uint32_t Level,
                               void* pDocInfo) {
    (void)pDocInfo;
    try {
        KD_Log1("[S]CPL_StartDocPort - hPort = [%p], dwJobId = [%u], dwLevel = [%u]", hPort, JobId, Level);
        PortHandle* handle = HandleOf(hPort);
        if (!handle) {
            KD_Log1("[E]CPL_StartDocPort - iRet = [%d], bRet = [%d]", ERR_KD_PARAMETER_ERROR, 0);
            return 0;
        }
        DriverPath& path = Path();
        std::lock_guard<std::recursive_mutex> guard(path.lock);
        if (path.inDocument) EndDocument(path);  // a document left open ends here
        path.g_hPrinter = hPort;
        path.g_JobId = static_cast<int>(JobId);
        path.g_PrinterName = pPrinterName ? Utf16ToUtf8(pPrinterName, 260) : handle->printerName;
        bool fromQueue = false;
        std::string port = ResolvePortName(path.g_PrinterName, handle->portName, &fromQueue);
        if (port.size() >= kPortNameSize) port.resize(kPortNameSize - 1);
        path.m_pPortName = port;
        path.queueKnown = fromQueue;
        path.inDocument = true;
        path.opened = false;
        path.failed = false;
        path.failStatus = 0;
        path.portType = 0;
        StartWatch(path);
        const std::string entry =
            orvpw::platform::ProfileGetString(KD_ToneFilePath(), "ORVPJLMON", "CreatePortEntry", "ORVUSB", 65);
        KD_Log2("--- m_pPortName = %s", path.m_pPortName.c_str());
        KD_Log2("--- CreatePortEntry = %s", entry.c_str());
        KD_Log1("[E]CPL_StartDocPort - iRet = [%d], bRet = [%d]", 0, 1);
        return 1;
    } catch (...) {
        return 0;
    }
}

ORVPW_API int CPL_WritePort(void* hPort, const uint8_t* pBuffer, uint32_t cbBuf, uint32_t* pcbWritten) {
    try {
        DriverPath& path = Path();
        std::lock_guard<std::recursive_mutex> guard(path.lock);
        CKDCtrl& ctrl = KDCtrl();
        if (pcbWritten) *pcbWritten = 0;
        KD_Log1("[S]CPL_WritePort - cbBuf = [%u], kdcl_step = %d", cbBuf, path.step);
        if (!HandleOf(hPort) || !path.inDocument || (pBuffer == nullptr && cbBuf > 0)) {
            KD_Log1("[E]CPL_WritePort - iRet = [%d], bRet = [%d]", ERR_KD_PARAMETER_ERROR, 0);
            return 0;
        }
        path.g_hPrinter = hPort;
        if (path.step == kStepErrorIgnore || path.cancel.load() != 0) {
            path.step = kStepErrorIgnore;
            if (pcbWritten) *pcbWritten = cbBuf;
            KD_Log1("[E]CPL_WritePort - STEP_ERROR_IGNORE");
            return 1;
        }
        if (!path.opened) {
            const int status = OpenForDocument(path);
            if (status != 0) {
                if (path.cancel.load() == 0 && RetryOrCancel(ctrl, status) == kDecisionRetry) {
                    KD_Log1("    User Selection - Retry!!!");
                    return 1;  // nothing taken: the same bytes come again
                }
                KD_Log1("    KDCL_DisplayMessage - User Selection - Cancel!!!");
                path.failed = true;
                path.failStatus = status;
                path.step = kStepErrorIgnore;
                if (pcbWritten) *pcbWritten = cbBuf;
                KD_Log1("[E]CPL_WritePort - iRet = [%d], bRet = [%d], m_PortType = [%d] - STEP_ERROR_IGNORE", status,
                        1, path.portType);
                return 1;
            }
            path.opened = true;
            path.engine = std::make_unique<JobEngine>(ctrl, path.g_JobId, path.cancel);
            path.parser = std::make_unique<JobParser>(ctrl.m_NewKDCL != 0, *path.engine);
            path.step = kStepFresh;
        }
        if (path.step == kStepFresh || path.step == kStepFresh2) path.step = kStepIdle;
        if (ctrl.m_bLogRaw) {
            const std::string dump = TempFile("orvjob_", path.g_JobId, ".tmp");
            orvpw::platform::AppendToFile(dump, pBuffer, cbBuf);
        }
        int status = 0;
        if (path.portType == kPortTypeFile) {
            orvpw::platform::AppendFile file;
            size_t written = 0;
            if (file.Open(path.filePath)) written = file.Write(pBuffer, cbBuf);
            KD_Log2("    hFile = %p, cbBuf = %u, pFile = %s (KD_WritePort)", static_cast<void*>(&file), cbBuf,
                    path.filePath.c_str());
            KD_Log2("    WriteFile - bRet = %d, %zu / %u ", written == cbBuf ? 1 : 0, written, cbBuf);
            if (written != cbBuf) status = ERR_KD_FILE;
        } else {
            status = path.parser->Feed(pBuffer, cbBuf);
            if (status == 0) status = path.parser->Step() == kStepError ? ERR_KD_BUFFER : 0;
        }
        if (status != 0 && path.cancel.load() == 0) {
            KD_Log1("    User Selection - Cancel!!!");
            path.step = kStepError;
            KD_Log1("--- kdcl_step = STEP_ERROR");
            const int lastPrinted = path.engine ? path.engine->PrintedPanels() : 0;
            if (lastPrinted != 0) KD_Log1("    RIBBON SYNC - Printed = %Xh (ERROR)", lastPrinted);
            path.failed = true;
            path.failStatus = ctrl.LastStatus() != 0 ? ctrl.LastStatus() : status;
            if (path.failStatus == 0) path.failStatus = status;
            // The older printers keep a failed card: it is ejected unless none is in the
            // way (a transport failure leaves nothing to talk to).
            if (ctrl.m_NewKDCL == 0 && path.failStatus <= 1000 && path.portType != kPortTypeFile && path.engine) {
                path.engine->EjectAfterError();
                ctrl.SetStatus(path.failStatus);
            }
            path.step = kStepErrorIgnore;
        } else if (path.cancel.load() != 0) {
            path.step = kStepErrorIgnore;
        }
        if (pcbWritten) *pcbWritten = cbBuf;
        KD_Log1("[E]CPL_WritePort - iRet = [%d], bRet = [%d], m_PortType = [%d], kdcl_step = [%d]", status, 1,
                path.portType, path.step);
        return 1;
    } catch (...) {
        return 0;
    }
}

ORVPW_API int CPL_ReadPort(void* hPort, uint8_t* pBuffer, uint32_t cbBuffer, uint32_t* pcbRead) {
    try {
        KD_Log1("[S]CPL_ReadPort - cbBuffer = [%u]", cbBuffer);
        if (pcbRead) *pcbRead = 0;
        if (!HandleOf(hPort) || (pBuffer == nullptr && cbBuffer > 0)) {
            KD_Log1("[E]CPL_ReadPort - iRet = [%d], bRet = [%d]", ERR_KD_PARAMETER_ERROR, 0);
            return 0;
        }
        CKDCtrl& ctrl = KDCtrl();
        const uint32_t available = static_cast<uint32_t>(std::max(0, std::min<int>(ctrl.m_RspCount,
                                                                                   static_cast<int>(sizeof ctrl.m_RspData))));
        const uint32_t copied = std::min(available, cbBuffer);
        if (copied > 0) std::memcpy(pBuffer, ctrl.m_RspData, copied);
        if (pcbRead) *pcbRead = copied;
        KD_Log1("[E]CPL_ReadPort - iRet = [%u], bRet = [%d]", copied, 1);
        return 1;
    } catch (...) {
        return 0;
    }
}

ORVPW_API int CPL_EndDocPort(void* hPort) {
    try {
        DriverPath& path = Path();
        std::lock_guard<std::recursive_mutex> guard(path.lock);
        KD_Log1("[S]CPL_EndDocPort - hPort = [%p], kdcl_step = [%d]", hPort, path.step);
        if (!HandleOf(hPort)) {
            KD_Log1("[E]CPL_EndDocPort - iRet = [%d], bRet = [%d]", ERR_KD_PARAMETER_ERROR, 0);
            return 0;
        }
        const int result = path.inDocument ? EndDocument(path) : 1;
        path.step = kStepIdle;
        KD_Log1("[E]CPL_EndDocPort - iRet = [%d], bRet = [%d]", KDCtrl().LastStatus(), result);
        return result;
    } catch (...) {
        return 0;
    }
}

ORVPW_API int CPL_ClosePort(void* hPort) {
    try {
        DriverPath& path = Path();
        std::lock_guard<std::recursive_mutex> guard(path.lock);
        KD_Log1("[S]CPL_ClosePort - hPort = [%p], kdcl_step = [%d]", hPort, path.step);
        PortHandle* handle = HandleOf(hPort);
        if (!handle) {
            KD_Log1("[E]CPL_ClosePort - iRet = [%d], bRet = [%d]", ERR_KD_PARAMETER_ERROR, 0);
            return 0;
        }
        if (path.inDocument && path.g_hPrinter == hPort) EndDocument(path);
        path.step = kStepIdle;
        // The printer is released; the last status stays readable.
        CKDCtrl& ctrl = KDCtrl();
        const int status = ctrl.LastStatus();
        ctrl.KD_PrinterClose();
        ctrl.SetStatus(status);
        path.openedPort.clear();
        handle->magic = 0;
        delete handle;
        KD_Log1("[E]CPL_ClosePort - iRet = [%d], bRet = [%d]", status, 1);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"

namespace orvpw::driver {
namespace {

// CPL_GetPrinterDataFromPort's commands: sent as they come, the last answer kept.
class QuerySink : public JobParserSink {
public:
    explicit QuerySink(CKDCtrl& ctrl) : ctrl_(ctrl) {}
    int Command(const uint8_t* bytes, size_t length) override {
        int timeoutUs = 3000000;
        const int flag = ctrl_.m_NewKDCL ? 0 : KDCL_OLD_Response(bytes, static_cast<int>(length), &timeoutUs);
        const int status = ctrl_.KD_PortWriteRead(bytes, static_cast<int>(length), 0, timeoutUs, flag);
        return status == 20 || status == 35 ? 0 : status;
    }
    int JobCommand(const std::string&, const std::string&) override { return 0; }
    int Block(BlockKind, const uint8_t*, size_t) override { return 0; }
    int StripeCommand(const uint8_t* bytes, size_t length, bool) override { return Command(bytes, length); }
    int InvalidCommand(const uint8_t*, size_t) override { return ERR_KD_COMMAND_ERROR; }

private:
    CKDCtrl& ctrl_;
};

}  // namespace
}  // namespace orvpw::driver

extern "C" ORVPW_API int CPL_GetPrinterDataFromPort(void* hPort, uint32_t ControlID, const char16_t* pValueName,
                                                    const char16_t* lpInBuffer, uint32_t cbInBuffer,
                                                    char16_t* lpOutBuffer, uint32_t cbOutBuffer,
                                                    uint32_t* pcbReturned) {
    (void)ControlID;
    (void)pValueName;
    try {
        DriverPath& path = Path();
        std::lock_guard<std::recursive_mutex> guard(path.lock);
        CKDCtrl& ctrl = KDCtrl();
        KD_Log1("[S]CPL_GetPrinterDataFromPort - cbInBuffer = [%u], cbOutBuffer = [%u]", cbInBuffer, cbOutBuffer);
        if (pcbReturned) *pcbReturned = 0;
        PortHandle* handle = HandleOf(hPort);
        if (!handle || (lpInBuffer == nullptr && cbInBuffer > 0) || (lpOutBuffer == nullptr && cbOutBuffer > 0)) {
            KD_ParameterError(ctrl);
            KD_Log1("[E]CPL_GetPrinterDataFromPort - iRet = [%d], bRet = [%d]", ERR_KD_PARAMETER_ERROR, 0);
            return 0;
        }
        // The input: cbInBuffer bytes of UTF-16 units, each carrying one byte of the command
        // stream (newer commands hold zero bytes in their length field).
        std::vector<uint8_t> stream;
        const size_t units = cbInBuffer / 2;
        for (size_t i = 0; i < units; ++i) stream.push_back(static_cast<uint8_t>(lpInBuffer[i]));
        KD_Log2("--- lpInBuffer = %s", std::string(stream.begin(), stream.end()).c_str());
        int status = 0;
        if (!ctrl.CP_IsOpen()) {
            std::string port = path.inDocument ? path.m_pPortName
                                                : ResolvePortName(handle->printerName, handle->portName, nullptr);
            int portType = 0;
            status = OpenByPortName(ctrl, port, &portType);
            if (status == 0 && portType == kPortTypeFile) status = ERR_DEV_NOT_FOUND;
        }
        if (status == 0) {
            ctrl.m_RspCount = 0;
            QuerySink sink(ctrl);
            JobParser parser(ctrl.m_NewKDCL != 0, sink, kOwnBufferSize);
            status = parser.Feed(stream.data(), stream.size());
        }
        if (status != 0) {
            ctrl.SetStatus(status);
            KD_Log1("[E]CPL_GetPrinterDataFromPort - iRet = [%d], bRet = [%d]", status, 0);
            return 0;
        }
        // The answer as UTF-16, NUL included, within cbOutBuffer bytes.
        const size_t capacity = cbOutBuffer / 2;
        const size_t answer = static_cast<size_t>(std::max(0, std::min<int>(ctrl.m_RspCount, sizeof ctrl.m_RspData)));
        std::string shown;
        if (capacity > 0) {
            const size_t copied = std::min(answer, capacity - 1);
            for (size_t i = 0; i < copied; ++i) {
                lpOutBuffer[i] = ctrl.m_RspData[i];
                shown.push_back(static_cast<char>(ctrl.m_RspData[i]));
            }
            lpOutBuffer[copied] = 0;
            if (pcbReturned) *pcbReturned = static_cast<uint32_t>((copied + 1) * 2);
        }
        KD_Log2("--- lpOutBuffer = %s", shown.c_str());
        KD_Log1("[E]CPL_GetPrinterDataFromPort - iRet = [%d], bRet = [%d]", 0, 1);
        return 1;
    } catch (...) {
        return 0;
    }
}
