// A joinable worker thread of the library (the firmware downloads): an export starts it, a
// later start or the library's unload stops and joins it. Its waits end early when a stop
// is asked for, and its printer exchanges take turns with the application's calls.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/controller.h"

class KD_BackgroundTask {
public:
    KD_BackgroundTask() = default;
    ~KD_BackgroundTask() { Stop(); }
    KD_BackgroundTask(const KD_BackgroundTask&) = delete;
    KD_BackgroundTask& operator=(const KD_BackgroundTask&) = delete;

    // Runs `body` on a new thread. False (nothing started) while an earlier body still runs;
    // a finished thread is joined first.
    bool Start(std::function<void()> body);
    // Asks the body to stop at its next wait or exchange and joins the thread.
    void Stop();
    bool Running() const { return running_; }
    bool StopRequested() const { return stop_; }
    // Waits `ms` milliseconds; false (at once) when a stop is asked for.
    bool Wait(uint32_t ms);

    // One exchange of the body: takes the printer guard as an export does (waiting as long
    // as an export would, or until a stop is asked for: status 4), then runs the port check
    // and purge of the export frame and `exchange`. The body's thread keeps its statuses to
    // itself (CKDCtrl::PrivateStatus): the application's last status never shows them.
    int Exchange(CKDCtrl& ctrl, const std::function<int(CKDCtrl&)>& exchange);

private:
    bool AcquirePrinter(CKDCtrl& ctrl);

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::mutex control_;  // one start or stop at a time
    std::mutex waitLock_;
    std::condition_variable wake_;
};
