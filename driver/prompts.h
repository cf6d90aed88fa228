// The questions the driver path asks when a job step fails (KDCL_DisplayMessage) and the
// retry/cancel decision built on them. Without a desktop the headless answers apply: OK for
// OK-only questions, Cancel for Retry/Cancel questions.
#pragma once

class CKDCtrl;

namespace orvpw::driver {

// KDCL_DisplayMessage: kind 1 asks OK only, kind 0 Retry/Cancel. Returns 1 (OK or Retry)
// or 2 (Cancel); statuses below 1 and 35 return 1 at once.
int KDCL_DisplayMessage(CKDCtrl& ctrl, int kind, int status);

inline constexpr int kDecisionGoOn = 1;
inline constexpr int kDecisionCancel = 2;
inline constexpr int kDecisionRetry = 4;
// The retry/cancel decision for a failed step: 1 go on, 4 retry, 2 cancel.
int RetryOrCancel(CKDCtrl& ctrl, int status);

}  // namespace orvpw::driver
