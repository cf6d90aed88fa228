// Questions to the user of a print job. Without a desktop the headless answer is used: an
// OK-only question is answered OK, a Retry/Cancel question Cancel (an unattended Retry
// would repeat a failing card). A desktop front end may install its own handler.
#pragma once
#include <functional>
#include <string>

namespace orvpw::platform {

enum class PromptKind { OkOnly, RetryCancel };

struct PromptRequest {
    PromptKind kind = PromptKind::RetryCancel;
    std::string caption;    // the printer name
    std::string heading;    // "Card Printer - Error"
    std::string errorLine;  // "Error Code: ..."
    std::string detail;     // the status message
};

// Dialog results: 1 OK, 2 Cancel, 4 Retry; 0 = nobody could be asked.
inline constexpr int kPromptNone = 0;
inline constexpr int kPromptOk = 1;
inline constexpr int kPromptCancel = 2;
inline constexpr int kPromptRetry = 4;

using PromptHandler = std::function<int(const PromptRequest&)>;

// The headless answer: OK for OK-only, Cancel for Retry/Cancel.
int HeadlessPromptAnswer(const PromptRequest& request);
// Asks through the installed handler, else answers headless.
int AskUser(const PromptRequest& request);
// Installs a handler (an empty one restores the headless answer). Returns the previous one.
PromptHandler SetPromptHandler(PromptHandler handler);

}  // namespace orvpw::platform
