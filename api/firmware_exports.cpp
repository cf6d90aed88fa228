// Firmware download exports and the worker that runs erase, load, verify and reset after
// the file transfer.
#include <cstring>

#include "api/firmware_download.h"
#include "api/rf_module_download.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/printer_services.h"
#include "diag/log.h"
#include "platform/clock.h"
#include "platform/files.h"

using orvpw::core::kSeconds;

namespace orvpw::api::firmware {

namespace {

// Timeouts are in microseconds. The file transfer gets 32 seconds because the whole image goes in
// one exchange. Each step command and each status request gets 2 seconds.
constexpr int kTransferUs = 32 * kSeconds;
constexpr int kStepUs = 2 * kSeconds;
// The reset type the worker sends as p1 once every step has completed. DownloadFWReset instead
// sends whatever byte the caller gives.
constexpr int kNormalReset = 0;

struct Step {
    KD_Cmd command;
    const char* name;
};
// The worker runs these steps in this order. Each must report 100 percent before the next is sent,
// and the reset follows only when all three have succeeded.
constexpr Step kSteps[] = {{KD_Cmd::FirmwareErase, "FWErase"},
                           {KD_Cmd::FirmwareLoad, "FWDataLoad"},
                           {KD_Cmd::FirmwareVerify, "FWVerify"}};

// Every refusal of the file returns the same parameter error. The specific reason appears only at
// the detailed log level.
int FileRefusal(const char* why) {
    KD_Log1("File Open fail!!");
    KD_Log2("   %s", why);
    return ERR_KD_PARAMETER_ERROR;
}

// The 8-bit sum of the bytes, sent ahead of the image.
uint8_t Checksum(const std::string& bytes) {
    // The sum wraps modulo 256. For example, bytes 0xFF and 0x02 give 0x01.
    uint8_t sum = 0;
    for (char byte : bytes) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(byte));
    return sum;
}

}  // namespace

int KD_DownloadFWFile(CKDCtrl& ctrl, const char* file) {
    if (file == nullptr) return FileRefusal("(no file name)");
    // The size is checked before reading, so an oversized file is never read into memory. A
    // negative size is refused below, together with a failed read.
    const int64_t size = orvpw::platform::FileSize(file);
    if (size > ORVPW_FIRMWARE_MAX_SIZE) return FileRefusal("(file too large)");
    std::string image;
    if (size < 0 || !orvpw::platform::ReadWholeFile(file, image)) return FileRefusal(file);
    // The byte count is checked again on what was actually read, because the file can change after
    // FileSize.
    if (image.empty() || image.size() > ORVPW_FIRMWARE_MAX_SIZE) return FileRefusal("(empty file)");
    const uint8_t checksum = Checksum(image);
    KD_Log1("nFileSize=%d bytes", static_cast<int>(image.size()));
    KD_Log1("wChecksum=%xh", checksum);
    // The checksum goes as p1 and the image as data, both in one exchange under the 32-second
    // timeout.
    return ctrl.KD_Exchange({.id = KD_Cmd::FirmwareTransfer, .timeoutUs = kTransferUs, .p1 = checksum,
                             .data = reinterpret_cast<const uint8_t*>(image.data()),
                             .length = static_cast<int>(image.size())});
}

// Both outputs are zeroed first, so any failure reports step 0 at 0 percent. Answer byte 0 is the
// step and byte 1 the percentage, so an answer shorter than two bytes is a frame error.
int KD_DownloadFWStatus(CKDCtrl& ctrl, int* step, int* percent) {
    *step = 0;
    *percent = 0;
    orvpw::core::Answer answer;
    int status = orvpw::core::ExchangeForData(ctrl, &answer, KD_Cmd::FirmwareStatus, kStepUs);
    if (status != 0) return status;
    if (answer.length < 2) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    *step = answer[0];
    *percent = answer[1];
    return ERR_KD_OK;
}

// ---------------------------------------------------------------------------------------
// The worker

CKDFirmwareDownload::CKDFirmwareDownload() {
    // The controller must outlive the worker: constructed first, it is destroyed last.
    KDCtrl();
}

// Clears the finished flag before the result and the progress word. A concurrent Progress that
// sees finished false ignores the result, so it never shows an old result as current.
void CKDFirmwareDownload::ClearProgress() {
    m_Finished = false;
    m_Result = 0;
    m_DStepStatus = 0;
}

// The worker holds ctrl by reference, so the controller must outlive it. The return value is the
// task's answer, which is false while an earlier run is still active.
bool CKDFirmwareDownload::Start(CKDCtrl& ctrl) {
    return m_Task.Start([this, &ctrl] { Sequence(ctrl); });
}

DownloadProgress CKDFirmwareDownload::Progress() const {
    DownloadProgress progress;
    // The flag is loaded before the result. Finish stores them in the opposite order, so a reader
    // that sees finished also sees the final result.
    progress.finished = m_Finished;
    progress.result = progress.finished ? m_Result.load() : 0;
    // Step and percentage come from one load of the packed word. For example, 0x00050064 gives
    // step 5 and 100 percent.
    const uint32_t word = m_DStepStatus;
    progress.step = static_cast<int>(word >> 16);
    progress.percent = static_cast<int>(word & 0xFFFF);
    return progress;
}

void CKDFirmwareDownload::SetProgress(int step, int percent) {
    // Each half is masked to 16 bits, so larger values wrap. For example, step 3 at 40 percent
    // packs to 0x00030028.
    m_DStepStatus = static_cast<uint32_t>(step & 0xFFFF) << 16 | static_cast<uint32_t>(percent & 0xFFFF);
}

void CKDFirmwareDownload::Finish(int step, int status) {
    // Keeps the percentage already reached and replaces only the step, so a failure shows how far
    // the step got.
    SetProgress(step, static_cast<int>(m_DStepStatus & 0xFFFF));
    m_Result = status;
    m_Finished = true;
}

int CKDFirmwareDownload::PollUntilComplete(CKDCtrl& ctrl, const char* name) {
    const uint32_t start = orvpw::platform::TickCount();
    for (;;) {
        // Each round first waits pollMs. A false Wait is logged as stopped and ends the step with
        // the USB time-out status.
        if (!m_Task.Wait(m_Timing.pollMs)) {
            KD_Log1("%s Status - stopped", name);
            return ERR_KD_USB_TIME_OUT;
        }
        int step = 0;
        int percent = 0;
        int status = m_Task.Exchange(
            ctrl, [&](CKDCtrl& c) { return KD_DownloadFWStatus(c, &step, &percent); });
        if (status != 0) {
            KD_Log1("%s Status Error", name);
            return status;
        }
        SetProgress(step, percent);
        // Only exactly 100 ends the step. Any other percentage keeps polling until the step limit,
        // which is measured from the first tick of this call.
        if (percent == kComplete) return ERR_KD_OK;
        // A printer that keeps answering below 100 would hold the worker for ever.
        if (orvpw::platform::TickCount() - start >= m_Timing.stepLimitMs) {
            KD_Log1("%s Status Time-out - %d%% after %u s", name, percent,
                    static_cast<unsigned>(m_Timing.stepLimitMs / 1000));
            return ERR_KD_USB_TIME_OUT;
        }
    }
}

int CKDFirmwareDownload::RunStep(CKDCtrl& ctrl, KD_Cmd command, const char* name) {
    // The step is shown at 0 percent before its command is sent, so DownloadStatus already reports
    // the new step. A refused command returns without any polling.
    SetProgress(StepOf(command), 0);
    KD_Log1("%s", name);
    int status = m_Task.Exchange(
        ctrl, [command](CKDCtrl& c) { return c.KD_Exchange({.id = command, .timeoutUs = kStepUs}); });
    if (status != 0) {
        KD_Log1("%s Error", name);
        return status;
    }
    return PollUntilComplete(ctrl, name);
}

void CKDFirmwareDownload::Sequence(CKDCtrl& ctrl) {
    // The first failing step ends the run through Finish, which records that step's ID and status.
    for (const Step& step : kSteps) {
        const int status = RunStep(ctrl, step.command, step.name);
        if (status != 0) {
            Finish(StepOf(step.command), status);
            return;
        }
    }
    KD_Log1("FWReset");
    constexpr int kResetStep = StepOf(KD_Cmd::FirmwareReset);
    SetProgress(kResetStep, 0);
    const int status = m_Task.Exchange(ctrl, [](CKDCtrl& c) {
        return c.KD_Exchange({.id = KD_Cmd::FirmwareReset, .timeoutUs = kStepUs, .p1 = kNormalReset});
    });
    KD_Log1("m_nLastStatusCd %d", status);
    // After a failed reset, the percentage stays at the 0 set above.
    if (status == 0) SetProgress(kResetStep, kComplete);
    // Finish runs before the restart wait. DownloadStatus therefore reports the result during that
    // wait, while Running is still true and a new download is refused.
    Finish(kResetStep, status);
    // The printer restarts; the worker stays until it has had the time to come back.
    m_Task.Wait(m_Timing.restartWaitMs);
}

CKDFirmwareDownload& KD_FirmwareDownload() {
    static CKDFirmwareDownload download;
    return download;
}

}  // namespace orvpw::api::firmware

using orvpw::api::firmware::KD_FirmwareDownload;

namespace {

// A firmware export: its exit line says "LastStatus".
int FirmwareFrame(const char* name, const std::string& arguments, const KD_Operation& operation) {
    return KD_FullFrame(name, arguments, nullptr, operation, {}, KD_StatusLabel::LastStatus);
}

// Returns 0 for the newer command set. Otherwise it logs the given text and returns the command
// error, which the exports pass on unchanged.
int NewerOnly(CKDCtrl& ctrl, const char* notSupport) {
    if (ctrl.m_NewKDCL) return ERR_KD_OK;
    KD_Log1("%s", notSupport);
    return ERR_KD_COMMAND_ERROR;
}

}  // namespace

extern "C" {

ORVPW_API int DownloadFirmware(const char* pFile) {
    return FirmwareFrame("DownloadFirmware", KD_Format(" = [%s]", pFile ? pFile : "(null)"),
                         [pFile](CKDCtrl& ctrl) {
        if (int refusal = NewerOnly(ctrl, "KD_DownloadFirmware - Not Support"); refusal != 0)
            return refusal;
        // Refused while a worker runs, before any progress is cleared or a transfer starts.
        if (KD_FirmwareDownload().Running()) {
            KD_Log1("Set loader flag fail!!");
            return ERR_KD_WORKING;
        }
        KD_FirmwareDownload().ClearProgress();
        // The RF module's progress is forgotten as well, because DownloadStatus reports it ahead
        // of the firmware worker's whenever it is reported.
        orvpw::api::rf_module::KD_RfModuleDownload().ForgetProgress();
        int status = orvpw::api::firmware::KD_DownloadFWFile(ctrl, pFile);
        // Erasing after a failed transfer would leave the printer without a program.
        if (status != 0) return status;
        // Start returns false when a worker is already running; that case gets the same busy
        // status as the check above.
        if (!KD_FirmwareDownload().Start(ctrl)) return ERR_KD_WORKING;
        return ERR_KD_OK;
    });
}

ORVPW_API int DownloadFWFile(const char* pFile) {
    return FirmwareFrame("DownloadFWFile", KD_Format(" = [%s]", pFile ? pFile : "(null)"),
                         [pFile](CKDCtrl& ctrl) {
        if (int refusal = NewerOnly(ctrl, "KD_DownloadFWFile - Not Support"); refusal != 0)
            return refusal;
        return orvpw::api::firmware::KD_DownloadFWFile(ctrl, pFile);
    });
}

// These single-step exports send one command and return without polling. The caller chooses the
// order and reads progress with DownloadFWStatus.
ORVPW_API int DownloadFWErase(void) {
    return FirmwareFrame("DownloadFWErase", "", [](CKDCtrl& ctrl) {
        return ctrl.KD_Exchange({.id = KD_Cmd::FirmwareErase, .timeoutUs = 2 * kSeconds});
    });
}

ORVPW_API int DownloadFWDataLoad(void) {
    return FirmwareFrame("DownloadFWDataLoad", "", [](CKDCtrl& ctrl) {
        return ctrl.KD_Exchange({.id = KD_Cmd::FirmwareLoad, .timeoutUs = 2 * kSeconds});
    });
}

ORVPW_API int DownloadFWVerify(void) {
    return FirmwareFrame("DownloadFWVerify", "", [](CKDCtrl& ctrl) {
        return ctrl.KD_Exchange({.id = KD_Cmd::FirmwareVerify, .timeoutUs = 2 * kSeconds});
    });
}

ORVPW_API int DownloadFWReset(int nType) {
    return FirmwareFrame("DownloadFWReset", KD_Format("type = [%d]", nType), [nType](CKDCtrl& ctrl) {
        // The reset type travels as p1, so it must fit in a byte.
        if (!orvpw::core::FitsByte(nType)) return ERR_KD_PARAMETER_ERROR;
        return ctrl.KD_Exchange({.id = KD_Cmd::FirmwareReset, .timeoutUs = 2 * kSeconds, .p1 = nType});
    });
}

ORVPW_API int DownloadFWStatus(int* pStep, int* pStatus) {
    return FirmwareFrame("DownloadFWStatus", "", [pStep, pStatus](CKDCtrl& ctrl) {
        if (pStep == nullptr || pStatus == nullptr) return ERR_KD_PARAMETER_ERROR;
        int status = orvpw::api::firmware::KD_DownloadFWStatus(ctrl, pStep, pStatus);
        KD_Log2("KD_DownloadFWStatus - pStep = [%d], pStatus = [%d]", *pStep, *pStatus);
        return status;
    });
}

ORVPW_API int DownloadStatus(int* pStep, int* pStatus) {
    // The worker's progress only: no port check, no printer traffic.
    return KD_SettingFrame(
        "DownloadStatus", "", nullptr,
        [pStep, pStatus](CKDCtrl&) {
            // Runs without printer traffic, so it can be called while the worker is busy.
            if (pStep == nullptr || pStatus == nullptr) return ERR_KD_PARAMETER_ERROR;
            const orvpw::api::rf_module::CKDRfModuleDownload& rf = orvpw::api::rf_module::KD_RfModuleDownload();
            // An RF module download that reports progress takes precedence over the firmware
            // worker.
            if (rf.Reported()) {
                // The RF module's download: bytes sent and their percentage of the file.
                const bool finished = !rf.Running();
                const int total = rf.BytesTotal();
                *pStep = rf.BytesDone();
                *pStatus = total > 0 ? static_cast<int>(int64_t{*pStep} * 100 / total) : 0;
                KD_Log2("KD_DownloadStatus - pStep = [%d], pStatus = [%d]", *pStep, *pStatus);
                // The RF result is returned only once its worker has stopped; until then the
                // status is 0.
                return finished ? rf.Result() : ERR_KD_OK;
            }
            const orvpw::api::firmware::DownloadProgress progress = KD_FirmwareDownload().Progress();
            KD_Log2("KD_DownloadStatus - m_DStep = [%d], m_DStatus = [%d]", progress.step,
                    progress.percent);
            *pStep = progress.step;
            *pStatus = progress.percent;
            KD_Log2("KD_DownloadStatus - pStep = [%d], pStatus = [%d]", *pStep, *pStatus);
            // Returns 0 until finished. After that, every call returns the result of the failing
            // or final step, until ClearProgress.
            return progress.finished ? progress.result : ERR_KD_OK;
        },
        {}, KD_StatusLabel::LastStatus);
}

}  // extern "C"
