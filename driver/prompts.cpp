// Prompts of the driver path through the platform's prompt interface.
#include "driver/prompts.h"

#include <cstdio>

#include "core/controller.h"
#include "core/status_messages.h"
#include "diag/log.h"
#include "platform/prompt.h"

namespace orvpw::driver {

// Builds the error prompt from the status (code in decimal and hex, plus the short English message
// text), logs it, asks the user and folds the answer into 1 or 2; ctrl is not used.
int KDCL_DisplayMessage(CKDCtrl& ctrl, int kind, int status) {
    (void)ctrl;
    // Statuses of 0 or below and status 35 ask nothing and count as OK.
    if (status < 1 || status == 35) return orvpw::platform::kPromptOk;
    orvpw::platform::PromptRequest request;
    // kind 1 asks OK only; any other kind asks Retry/Cancel.
    request.kind = kind == 1 ? orvpw::platform::PromptKind::OkOnly : orvpw::platform::PromptKind::RetryCancel;
    request.heading = "Card Printer - Error";
    char line[64];
    std::snprintf(line, sizeof line, "Error Code: %d (%X)", status, static_cast<unsigned>(status));
    request.errorLine = line;
    request.detail = KDMessage().Text(status, KD_MSG_ENGLISH_SHORT);
    KD_Log1("[ORVPRTLIB] %s - %s - %s", request.heading.c_str(), request.errorLine.c_str(), request.detail.c_str());
    int answer = orvpw::platform::AskUser(request);
    // Nobody to ask is never an answer: the headless one applies.
    if (answer != orvpw::platform::kPromptOk && answer != orvpw::platform::kPromptCancel && answer != orvpw::platform::kPromptRetry)
        answer = orvpw::platform::HeadlessPromptAnswer(request);
    // OK and Retry both give 1; only Cancel gives 2.
    const int result = answer == orvpw::platform::kPromptCancel ? 2 : 1;
    KD_Log1("[ORVPRTLIB] KDCL_DisplayMessage - return = %d (OK:%d, Cancel:%d)", result, 1, 2);
    return result;
}

int RetryOrCancel(CKDCtrl& ctrl, int status) {
    if (status == 0 || status == 35) return kDecisionGoOn;
    // Status 1004 is asked as OK-only and always ends in cancel, whatever the answer.
    const int result = KDCL_DisplayMessage(ctrl, status == 1004 ? 1 : 0, status);
    if (result == 2 || status == 1004) {
        // An OK-only question leaves nothing to retry unattended.
        KD_Log1("    User Selection - Cancel, Error Code = [%d]", status);
        return kDecisionCancel;
    }
    KD_Log1("    User Selection - Retry, Error Code = [%d]", status);
    return kDecisionRetry;
}

}  // namespace orvpw::driver
