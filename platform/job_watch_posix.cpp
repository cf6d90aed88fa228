// SIGTERM flag (sigaction) and the print system's job state and device URI through libcups
// loaded with dlopen.
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/job_watch.h"

namespace orvpw::platform {
namespace {

// Set by the signal handler, read by the document's watch thread: a lock-free atomic is both
// safe in a handler and visible to another thread (a volatile sig_atomic_t is only the first).
std::atomic<int> g_terminate{0};
// A signal handler may only touch lock-free atomics, so a target without a lock-free int fails to
// build here instead of installing an unsafe handler.
static_assert(std::atomic<int>::is_always_lock_free);
std::mutex g_signalLock;
// Nesting count kept under g_signalLock: only the first install sets the handler, and only the
// last matching restore puts g_previous back.
int g_installs = 0;
struct sigaction g_previous {};

extern "C" void OnTerminate(int) { g_terminate.store(1, std::memory_order_relaxed); }

// The parts of libcups' public structures that are read here.
struct CupsOption {
    char* name;
    char* value;
};
struct CupsDest {
    char* name;
    char* instance;
    int isDefault;
    int numOptions;
    CupsOption* options;
};
// Every field is declared, read or not, because jobs[i] steps through the library's array by
// sizeof(CupsJob), so order and types must match libcups' job record.
struct CupsJob {
    int id;
    char* dest;
    char* title;
    char* user;
    char* format;
    int state;
    int size;
    int priority;
    time_t completedTime;
    time_t creationTime;
    time_t processingTime;
};

struct Cups {
    void* library = nullptr;
    const char* (*server)() = nullptr;
    int (*port)() = nullptr;
    int (*encryption)() = nullptr;
    void* (*connect)(const char*, int, void*, int, int, int, int, int*) = nullptr;
    void (*close)(void*) = nullptr;
    void (*setTimeout)(void*, double, void*, void*) = nullptr;
    int (*getDests)(void*, CupsDest**) = nullptr;
    void (*freeDests)(int, CupsDest*) = nullptr;
    const char* (*getOption)(const char*, int, CupsOption*) = nullptr;
    int (*getJobs)(void*, CupsJob**, const char*, int, int) = nullptr;
    void (*freeJobs)(int, CupsJob*) = nullptr;
    // True only when every entry point but setTimeout is bound; setTimeout is optional and is
    // checked where it is called.
    bool ok = false;
};

template <typename F>
void Bind(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
}

const Cups& LoadCups() {
    static Cups cups;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single load; the handle is never closed,
    // since the bound pointers point into the library.
    std::call_once(once, [] {
        void* library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        // Tries the versioned name first; with neither loaded, ok stays false and both queries
        // return their empty result.
        if (!library) library = dlopen("libcups.so", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        cups.library = library;
        Bind(library, "cupsServer", cups.server);
        Bind(library, "ippPort", cups.port);
        Bind(library, "cupsEncryption", cups.encryption);
        Bind(library, "httpConnect2", cups.connect);
        Bind(library, "httpClose", cups.close);
        Bind(library, "httpSetTimeout", cups.setTimeout);
        Bind(library, "cupsGetDests2", cups.getDests);
        Bind(library, "cupsFreeDests", cups.freeDests);
        Bind(library, "cupsGetOption", cups.getOption);
        Bind(library, "cupsGetJobs2", cups.getJobs);
        Bind(library, "cupsFreeJobs", cups.freeJobs);
        cups.ok = cups.server && cups.port && cups.encryption && cups.connect && cups.close && cups.getDests &&
                  cups.freeDests && cups.getOption && cups.getJobs && cups.freeJobs;
    });
    return cups;
}

bool LoopbackOnly() {
    const char* value = std::getenv("ORVPW_LOOPBACK_ONLY");
    // Any non-empty value other than "0" turns the filter on: "1" or "yes" do, while "" and "0" do
    // not.
    return value && *value && std::strcmp(value, "0") != 0;
}

// A connection to the scheduler, or null at once when there is none to ask.
void* Connect(const Cups& cups, int timeoutMs) {
    if (!cups.ok) return nullptr;
    const char* server = cups.server();
    if (!server || !*server) return nullptr;
    // With the filter on, only a local socket path (leading '/'), an address starting "127." or
    // "localhost" is asked; any other server gets null with no connection attempt.
    if (server[0] != '/' && LoopbackOnly() && std::strncmp(server, "127.", 4) != 0 &&
        std::strcmp(server, "localhost") != 0)
        return nullptr;
    // Blocking connect (1) with the timeout in milliseconds; AF_UNSPEC lets the name resolve to
    // IPv4 or IPv6.
    void* http = cups.connect(server, cups.port(), nullptr, AF_UNSPEC, cups.encryption(), 1, timeoutMs, nullptr);
    // A request that gets no answer gives up after the same time (no callback: no retry).
    if (http && cups.setTimeout) cups.setTimeout(http, timeoutMs / 1000.0, nullptr, nullptr);
    return http;
}

}  // namespace

void InstallTerminateFlag() {
    std::lock_guard<std::mutex> guard(g_signalLock);
    if (g_installs++ > 0) return;
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &g_previous);
}

void RestoreTerminateHandler() {
    std::lock_guard<std::mutex> guard(g_signalLock);
    // An unmatched restore does nothing; neither install nor restore touches the flag, which only
    // ClearTerminateRequest resets.
    if (g_installs == 0 || --g_installs > 0) return;
    sigaction(SIGTERM, &g_previous, nullptr);
}

bool TerminateRequested() { return g_terminate.load(std::memory_order_relaxed) != 0; }
void ClearTerminateRequest() { g_terminate.store(0, std::memory_order_relaxed); }

int PrintSystemJobState(const std::string& queue, int jobId, int timeoutMs) {
    const Cups& cups = LoadCups();
    void* http = Connect(cups, timeoutMs);
    if (!http) return -1;
    CupsJob* jobs = nullptr;
    // A null name covers every queue; 0 and -1 ask for every user's jobs in every state, so
    // completed jobs are found too.
    const int count = cups.getJobs(http, &jobs, queue.empty() ? nullptr : queue.c_str(), 0, -1);
    int state = -1;
    // When several jobs share the id the last one wins; no match, or a failed request (count below
    // one), leaves -1.
    for (int i = 0; i < count; ++i)
        if (jobs[i].id == jobId) state = jobs[i].state;
    if (jobs) cups.freeJobs(count, jobs);
    cups.close(http);
    return state;
}

std::string PrintSystemDeviceUri(const std::string& queue, int timeoutMs) {
    const Cups& cups = LoadCups();
    if (queue.empty()) return {};
    void* http = Connect(cups, timeoutMs);
    if (!http) return {};
    CupsDest* dests = nullptr;
    const int count = cups.getDests(http, &dests);
    std::string uri;
    for (int i = 0; i < count; ++i) {
        // Exact, case-sensitive name match; the first destination of that name decides, and
        // without a device-uri option the result is empty.
        if (!dests[i].name || queue != dests[i].name) continue;
        const char* value = cups.getOption("device-uri", dests[i].numOptions, dests[i].options);
        if (value) uri = value;
        break;
    }
    if (dests) cups.freeDests(count, dests);
    cups.close(http);
    return uri;
}

}  // namespace orvpw::platform
