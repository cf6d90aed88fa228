/*
 * Runs one worker body at a time on its own thread and lets it be stopped. Start and Stop are
 * serialised by control_. Stop sets stop_ under waitLock_ and notifies wake_, so a Wait in
 * progress returns false at once, then joins the thread. The body reaches the printer through
 * Exchange, whose guard wait polls in short Waits so that a stop also ends it.
 */
#include "api/background_task.h"

#include <chrono>

#include "core/status_codes.h"
#include "platform/clock.h"

namespace {
constexpr uint32_t kGuardPollMs = 20;
}  // namespace

bool KD_BackgroundTask::Start(std::function<void()> body) {
    std::lock_guard<std::mutex> control(control_);
    if (running_) return false;
    // A finished thread must still be joined before thread_ is assigned again; assigning over a
    // joinable std::thread terminates the process.
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this, body = std::move(body)] {
        // The thread's statuses stay its own: the application's last status never shows them.
        CKDCtrl::PrivateStatus ownStatus;
        try {
            body();
        } catch (...) {
            // Nothing may leave the thread: an escaping exception would end the process.
        }
        // Cleared only after the body returns or throws, so Running stays true for the whole body.
        running_ = false;
    });
    return true;
}

void KD_BackgroundTask::Stop() {
    std::lock_guard<std::mutex> control(control_);
    {
        // Setting stop_ under waitLock_ means a Wait that has just tested the predicate cannot
        // miss the notify that follows.
        std::lock_guard<std::mutex> guard(waitLock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool KD_BackgroundTask::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> guard(waitLock_);
    // wait_for with a predicate returns the predicate's value, so a stop gives false and a full
    // timeout gives true.
    return !wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

bool KD_BackgroundTask::AcquirePrinter(CKDCtrl& ctrl) {
    // As CKDCtrl::AcquirePrinter, but a stop ends the wait.
    const uint32_t start = orvpw::platform::TickCount();
    while (!ctrl.TryAcquirePrinter()) {
        // Each failed try waits kGuardPollMs before the next and gives up once busyLimitMs has
        // passed or a stop ends the wait.
        if (orvpw::platform::TickCount() - start > ctrl.m_Waits.busyLimitMs || !Wait(kGuardPollMs))
            return false;
    }
    return true;
}

int KD_BackgroundTask::Exchange(CKDCtrl& ctrl, const std::function<int(CKDCtrl&)>& exchange) {
    if (stop_ || !AcquirePrinter(ctrl)) return ERR_KD_USB_TIME_OUT;
    int status = ctrl.KD_PortCheck(0);
    if (status == 0 && ctrl.m_PurgeNeeded) status = ctrl.KD_ClearReadBuffer(0);
    if (status == 0) status = exchange(ctrl);
    // Reached on every path that took the guard, whatever the status.
    ctrl.ReleasePrinter();
    return status;
}
