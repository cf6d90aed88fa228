// Printer firmware download (newer command set): the file transfer and the worker that
// runs erase, load, verify and reset while the application polls its progress.
#pragma once
#include <cstdint>
#include <atomic>
#include <string>

#include "api/background_task.h"
#include "core/commands.h"
#include "orvpw.h"

namespace orvpw::api::firmware {

inline constexpr int kComplete = 100;  // percentage of a finished step

// The progress step of a command as DownloadStatus reports it: the command's ID.
constexpr int StepOf(KD_Cmd command) { return static_cast<int>(command); }

// Reads the file and sends it with its checksum (command 252). Logs "File Open fail!!" and
// gives 21 for a file that cannot be read, is empty or is too large.
int KD_DownloadFWFile(CKDCtrl& ctrl, const char* file);

// The printer's step and percentage (command 257).
int KD_DownloadFWStatus(CKDCtrl& ctrl, int* step, int* percent);

// What DownloadStatus reports.
struct DownloadProgress {
    int step = 0;      // m_DStep
    int percent = 0;   // m_DStatus
    bool finished = false;  // the worker has its result (it may still wait for the restart)
    int result = 0;    // status of the failing or final step once finished
};

class CKDFirmwareDownload {
public:
    // Waits of the worker, in milliseconds; tests shorten them.
    struct Timing {
        uint32_t pollMs = 1000;            // between status requests
        uint32_t stepLimitMs = ORVPW_FIRMWARE_STEP_LIMIT_S * 1000u;  // a step that takes longer: 4
        uint32_t restartWaitMs = 10000;    // after the reset
    };

    CKDFirmwareDownload();

    // Forgets the progress and result of an earlier download.
    void ClearProgress();
    // Starts the worker; false while an earlier one still runs.
    bool Start(CKDCtrl& ctrl);
    bool Running() const { return m_Task.Running(); }
    // Asks the worker to stop and joins it (at unload, or in tests).
    void Stop() { m_Task.Stop(); }
    DownloadProgress Progress() const;

    Timing m_Timing;

private:
    void Sequence(CKDCtrl& ctrl);
    int RunStep(CKDCtrl& ctrl, KD_Cmd command, const char* name);
    int PollUntilComplete(CKDCtrl& ctrl, const char* name);
    void SetProgress(int step, int percent);
    void Finish(int step, int status);

    // Written by the worker, read by DownloadStatus on any thread. Step and percentage
    // travel together in one word (step << 16 | percentage), so a reader never pairs one
    // step with another's percentage; the result is stored before the finished flag.
    std::atomic<uint32_t> m_DStepStatus{0};
    std::atomic<int> m_Result{0};
    std::atomic<bool> m_Finished{false};
    KD_BackgroundTask m_Task;  // last member: joined before the rest goes away
};

// The one worker of the process, stopped and joined when the library unloads.
CKDFirmwareDownload& KD_FirmwareDownload();

}  // namespace orvpw::api::firmware
