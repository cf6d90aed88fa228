// The prompt interface and its headless answer.
#include "platform/prompt.h"

#include <mutex>

namespace orvpw::platform {
namespace {

// Function-local statics are built on first use, so calls made during static initialization still
// find them ready.
std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
}
PromptHandler& Handler() {
    static PromptHandler handler;
    return handler;
}

}  // namespace

int HeadlessPromptAnswer(const PromptRequest& request) {
    return request.kind == PromptKind::OkOnly ? kPromptOk : kPromptCancel;
}

// The handler is copied under the lock and called outside it, so a handler may itself call
// SetPromptHandler, and a slow handler does not block installs.
int AskUser(const PromptRequest& request) {
    PromptHandler handler;
    {
        std::lock_guard<std::mutex> guard(HandlerLock());
        handler = Handler();
    }
    return handler ? handler(request) : HeadlessPromptAnswer(request);
}

PromptHandler SetPromptHandler(PromptHandler handler) {
    std::lock_guard<std::mutex> guard(HandlerLock());
    // Moved out, so the caller takes over the old handler.
    PromptHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

}  // namespace orvpw::platform
