// A memory-card library for tests: every entry point records its call with its arguments
// and answers the result the test set for it. Built twice: whole, and without GSCVerify
// (FAKE_GSC_WITHOUT_VERIFY) for the missing-entry case. The test reaches the controls below
// by dlopen of the same file.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

// extern "C" keeps the plain, unmangled names such as GSCRead, so a lookup by name finds them, and
// default visibility keeps them exported even when the rest of the build hides its symbols.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

// One line per call, "Name(arguments)\n", in the order of the calls. Only FakeGsc_Reset and
// FakeGsc_ClearCalls empty it.
std::string g_calls;
// Results the test set, by entry-point name. A name that was never set answers 0, and setting the
// same name again overwrites the old result.
std::map<std::string, long> g_results;
unsigned long g_atrLength = 4;
// The read entry points fill buffer[i] with the low byte of address + i and report length + extra.
// The sum is unsigned, so a negative extra answers fewer bytes: length 8 with extra -2 reports 6.
long g_readExtra = 0;  // bytes answered beyond the length asked for

// The call is logged before its result is looked up, so calls answered with a failure still show
// in the log.
long Answer(const char* name, const std::string& arguments) {
    g_calls += std::string(name) + "(" + arguments + ")\n";
    const auto found = g_results.find(name);
    return found == g_results.end() ? 0 : found->second;
}

// Uppercase two-digit hex with single spaces and no leading space: {0x0A, 0xFF} gives "0A FF".
// Null data gives "" whatever the length.
std::string HexText(const unsigned char* data, unsigned long length) {
    std::string text;
    char two[4];
    for (unsigned long i = 0; data != nullptr && i < length; ++i) {
        // Only bytes after the first carry a leading space, so " XX" and its terminator fit the
        // four-byte buffer.
        std::snprintf(two, sizeof two, i ? " %02X" : "%02X", data[i]);
        text += two;
    }
    return text;
}

// The unsigned char arguments of callers widen to unsigned long here, so %lu matches them.
// Arguments the format does not use are ignored, and text past 159 characters is cut.
std::string Format(const char* format, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0,
                   unsigned long d = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

}  // namespace

// Puts all four controls back to their starting values, so one case cannot leak results or read
// settings into the next.
FAKE_API void FakeGsc_Reset() {
    g_calls.clear();
    g_results.clear();
    g_atrLength = 4;
    g_readExtra = 0;
}
FAKE_API void FakeGsc_SetResult(const char* name, long result) { g_results[name] = result; }
FAKE_API void FakeGsc_SetAtrLength(unsigned long length) { g_atrLength = length; }
FAKE_API void FakeGsc_SetReadExtra(long extra) { g_readExtra = extra; }
// The pointer stays usable only until the log next changes.
FAKE_API const char* FakeGsc_Calls() { return g_calls.c_str(); }
// Keeps the results, the ATR length and the read extra.
FAKE_API void FakeGsc_ClearCalls() { g_calls.clear(); }

// Only whether the handle is zero is logged, so the log does not depend on the handle's value.
FAKE_API long GCSInit(long card) { return Answer("GCSInit", card != 0 ? "card" : "0"); }
FAKE_API long GCSClose(long card) { return Answer("GCSClose", card != 0 ? "card" : "0"); }
// On success it writes A2, A3, ... up to the smaller of g_atrLength and the caller's size, but
// reports g_atrLength. With a size of 2 and the default 4, it writes A2 A3 and sets *length to 4.
// On a failure result, neither the buffer nor the length is touched.
FAKE_API long GSCPowerUp(long, unsigned char* atr, unsigned long* length) {
    const long result = Answer("GSCPowerUp", Format("%lu", *length));
    if (result == 0) {
        for (unsigned long i = 0; i < g_atrLength && i < *length; ++i) atr[i] = static_cast<unsigned char>(0xA2 + i);
        *length = g_atrLength;
    }
    return result;
}
FAKE_API long GSCPowerDown(long) { return Answer("GSCPowerDown", ""); }

// Logs type, sub and address in decimal, then the data hex, then the length: "GSCWrite(1, 0, 16,
// AA BB, 2)".
#define FAKE_WRITE(name)                                                                                   \
    FAKE_API long name(long, unsigned char type, unsigned char sub, unsigned long address,                 \
                       const unsigned char* data, unsigned long length) {                                  \
        return Answer(#name, Format("%lu, %lu, %lu, ", type, sub, address) + HexText(data, length) +       \
                                 Format(", %lu", length));                                                  \
    }
// The three write entry points share one body and differ only in the name they log, taken from
// #name.
FAKE_WRITE(GSCWrite)
FAKE_WRITE(GSCWriteProtectionBits)
FAKE_WRITE(GSCWriteSecurityMemory)

#define FAKE_READ(name)                                                                                    \
    FAKE_API long name(long, unsigned char type, unsigned char sub, unsigned long address, unsigned long length, \
                       unsigned char* buffer, unsigned long* bufferLength) {                               \
        const long result = Answer(#name, Format("%lu, %lu, %lu, %lu", type, sub, address, length) +       \
                                              Format(", %lu", *bufferLength));                             \
        if (result == 0) {                                                                                  \
            const unsigned long count = length + static_cast<unsigned long>(g_readExtra);                  \
            for (unsigned long i = 0; i < count && i < *bufferLength; ++i)                                 \
                buffer[i] = static_cast<unsigned char>(address + i);                                        \
            *bufferLength = count;                                                                          \
        }                                                                                                   \
        return result;                                                                                      \
    }
FAKE_READ(GSCRead)
FAKE_READ(GSCReadProtectionBits)
FAKE_READ(GSCReadSecurityMemory)

#ifndef FAKE_GSC_WITHOUT_VERIFY
FAKE_API long GSCVerify(long, unsigned char type, unsigned long length, const unsigned char* code) {
    // When FAKE_GSC_WITHOUT_VERIFY is defined, this symbol is not built at all, so the library has
    // no GSCVerify entry.
    return Answer("GSCVerify", Format("%lu, %lu, ", type, length) + HexText(code, length));
}
#endif
// Erase and restore only log their arguments and answer the result that was set.
FAKE_API long GSCErase(long, unsigned char type, unsigned char sub, unsigned long address, unsigned long length) {
    return Answer("GSCErase", Format("%lu, %lu, %lu, %lu", type, sub, address, length));
}
FAKE_API long GSCRestore(long, unsigned char type, unsigned char sub) {
    return Answer("GSCRestore", Format("%lu, %lu", type, sub));
}
