/*
 * Turns the steady clock into the library's wrapping millisecond ticks and microsecond counter,
 * reads local wall-clock time, and sleeps.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace orvpw::platform {

uint32_t TickCount() {
    using namespace std::chrono;
    // Truncating to 32 bits makes the value wrap every 2^32 ms, about 49.7 days, so ticks are
    // compared by unsigned difference.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t MicroCounter() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

LocalTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    // Milliseconds come from the nanosecond part: 123456789 ns gives 123, always 0..999.
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                     parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace orvpw::platform
