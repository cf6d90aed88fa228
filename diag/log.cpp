/*
 * Writes the process-wide call log: time-stamped text lines, hex dump rows and raw byte dumps.
 * Every text line and dump row goes through WriteRecord, which copies the log state, picks the
 * folder and file from the naming mode and the current time, rolls an oversized file over,
 * scrambles the record when asked and appends it through MyCreateFile. The state lives in one heap
 * object guarded by g_stateMutex. KD_SetLogState also copies its level and raw switches into
 * atomics that writers test before taking any lock, so the state must only be changed through it.
 * A thread-local counter kept by KD_LogSecretScope turns that thread's dumps into length-only
 * rows.
 */
#include "diag/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "diag/log_record.h"
#include "diag/version.h"
#include "platform/files.h"
#include "platform/module.h"

namespace {

const char kStarLine[] = "*---------*---------*---------*---------*---------*";
// Placed between the time-stamp and the message: class 1 lines get the plain form, every other
// class the indented one.
const char kSeparator[] = " : ";
const char kIndentedSeparator[] = " :    ";

std::mutex g_stateMutex;
// Built on first use and never destroyed: the controller sets the log up during static
// initialisation of another file and writes its last lines during static destruction.
KD_LogState& State() {  // guarded by g_stateMutex
    static KD_LogState* const state = new KD_LogState;
    return *state;
}
// Mirrors of the fields every writer checks first, readable without the lock.
std::atomic<int> g_level{0};
std::atomic<int> g_rawTx{0};
std::atomic<int> g_rawRx{0};
// Null means the real clock; only KD_LogSetClock sets it.
std::atomic<orvpw::platform::LocalTime (*)()> g_clock{nullptr};

// One line at a time from building its file name to the append: keeps rollover of one
// writer from racing another writer's append, and guards the scramble key generator.
std::mutex g_writeMutex;

// Nesting depth of KD_LogSecretScope objects on this thread. Because it is per thread, a scope on
// one thread never hides another thread's dumps.
thread_local int t_secretDepth = 0;

std::mutex g_failureMutex;
// The path reported last. A path is reported again only after another path failed in between, so
// failures on A, A, B, A print A, B, A.
std::string& LastFailedPath() {  // guarded by g_failureMutex
    static std::string* const path = new std::string;
    return *path;
}

orvpw::platform::LocalTime LogNow() {
    // The hook is loaded once, so a concurrent KD_LogSetClock(nullptr) cannot null it between the
    // test and the call.
    auto now = g_clock.load();
    return now ? now() : orvpw::platform::Now();
}

// Returns a copy, so callers build paths and do file I/O without holding g_stateMutex.
KD_LogState Snapshot() {
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return State();
}

// Output is cut at 63 characters; it only formats short numeric pieces such as folder names, file
// suffixes and hex bytes.
template <typename... Args>
std::string Printf(const char* format, Args... args) {
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The closest thing to the debugger output of the original opener is stderr; to keep a
// misconfigured log from flooding it, each failing path is reported once in a row.
void ReportOpenFailure(const std::string& path, int error) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    if (path == LastFailedPath()) return;
    LastFailedPath() = path;
    std::fprintf(stderr, "MyCreateFile - dwRet = %d, %s\r\n", error, path.c_str());
}

// The opener of every log and dump write: opens (creating 0600 when missing, inside 0700
// folders), appends the bytes in one write and closes. A read-only file is made writable
// once before giving up.
bool MyCreateFile(const std::string& path, const void* data, size_t size) {
    // An empty path, for example an empty dump file name, is refused before the disk is touched.
    if (path.empty()) return false;
    // Cleared so the reported error comes from this attempt and not from an earlier call.
    errno = 0;
    if (orvpw::platform::AppendToFile(path, data, size)) return true;
    // Saved before the retry calls overwrite errno, so the report shows why the first append
    // failed.
    int error = errno;
    // Retries only when the file exists. A missing folder or a folder without write access goes
    // straight to the report.
    if (orvpw::platform::FileExists(path) && orvpw::platform::MakeWritable(path) && orvpw::platform::AppendToFile(path, data, size))
        return true;
    ReportOpenFailure(path, error);
    return false;
}

std::string FolderFor(const KD_LogState& state, const orvpw::platform::LocalTime& now) {
    // Monthly mode adds a subfolder with the four-digit year and two-digit month; month 3 gives a
    // name ending in "03".
    if (state.naming == LOG_NAMING_MONTHLY)
        return orvpw::platform::JoinPath(state.logPath, Printf("%04d%02d", now.year, now.month));
    return state.logPath;
}

std::string FileNameFor(const KD_LogState& state, const orvpw::platform::LocalTime& now) {
    // In the NONE and SINGLE modes logFile is used unchanged, extension included. The dated modes
    // treat it as a stem and add "_" plus the date and ".log".
    switch (state.naming) {
        case LOG_NAMING_MONTHLY:
            return state.logFile + Printf("_%02d.log", now.day);
        case LOG_NAMING_DAILY:
            return state.logFile + Printf("_%04d%02d%02d.log", now.year, now.month, now.day);
        default:
            return state.logFile;
    }
}

// A log above the size limit moves to "<name without extension>.NNN" (the first free of
// 000..999). Only a '.' in the file name itself counts, never one in a folder name.
void RollOver(const std::string& path) {
    // The size is checked before every write, so a file grows past the limit by at most the record
    // that crossed it before it rolls.
    if (orvpw::platform::FileSize(path) <= kLogRolloverSize) return;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // With no '.' in the file name itself there is no rollover, and the file keeps growing.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
    const std::string stem = path.substr(0, dot);
    // For "/a/ORVPW_07.log" the stem is "/a/ORVPW_07" and the candidates are "/a/ORVPW_07.000",
    // ".001" and so on. If all 1000 exist, the file is left as it is.
    for (int i = 0; i <= 999; ++i) {
        const std::string candidate = stem + Printf(".%03d", i);
        if (orvpw::platform::FileExists(candidate)) continue;
        // The original is deleted only after a successful copy. If the copy fails, appends
        // continue to the large file and the next write tries again.
        if (orvpw::platform::CopyFileNoOverwrite(path, candidate)) orvpw::platform::DeleteFile(path);
        return;
    }
}

// Writes one complete line or dump row (CR LF included) to the current log file.
void WriteRecord(const std::string& line, const orvpw::platform::LocalTime& now) {
    // The line goes where this snapshot says, even if the settings change while it waits for
    // g_writeMutex.
    const KD_LogState state = Snapshot();
    if (state.level < 1) return;
    const std::string folder = FolderFor(state, now);
    const std::string path = orvpw::platform::JoinPath(folder, FileNameFor(state, now));
    std::lock_guard<std::mutex> lock(g_writeMutex);
    // Runs under the write lock before every record, so a folder removed while the log runs is
    // made again.
    if (!folder.empty()) orvpw::platform::MakeDirectories(folder);
    RollOver(path);
    // Only the value 1 scrambles; any other value writes plain text.
    if (state.scramble == 1) {
        // Each record gets a fresh key, and drawing it under g_writeMutex serialises the
        // generator's unguarded globals.
        const std::string record = KD_ScrambleRecord(line, KD_NextScrambleKey());
        MyCreateFile(path, record.data(), record.size());
    } else {
        MyCreateFile(path, line.data(), line.size());
    }
}

void WriteTextLine(int minLevel, const char* separator, const char* format, va_list args) {
    if (g_level.load() < minLevel || !format) return;
    char message[kLogMessageMax + 1];
    // Messages longer than kLogMessageMax characters are cut.
    const int length = std::vsnprintf(message, sizeof message, format, args);
    // A format error (negative length) or an empty message writes nothing.
    if (length <= 0 || message[0] == '\0') return;
    const orvpw::platform::LocalTime now = LogNow();
    char stamp[128];
    // The line becomes "[YYYY-MM-DD]-[hh:mm:ss.mmm]", then the separator, the message and CR LF.
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d]-[%02d:%02d:%02d.%03d]", now.year,
                  now.month, now.day, now.hour, now.minute, now.second, now.millisecond);
    std::string line = stamp;
    line += separator;
    line += message;
    line += "\r\n";
    WriteRecord(line, now);
}

bool UsesCommandLimit(int type) {
    return type == DUMP_PLAIN || type == DUMP_DLL_FW || type == DUMP_AP_DLL;
}

// Bytes a dump of this type and size shows; 0 when nothing is to be written.
int DumpShownBytes(int size, int type) {
    // Level 1 is enough for a dump of any type. A size below 1 writes nothing.
    if (g_level.load() < 1 || size < 1) return 0;
    int limit;
    {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        limit = UsesCommandLimit(type) ? State().commandDumpLimit : State().answerDumpLimit;
    }
    if (limit < 1) return 0;
    // Size 3000 with limit 2000 shows 1024 bytes; size 40 with limit 16 shows 16.
    return std::min({size, limit, kLogDumpMaxBytes});
}

// Type 1 at offset 16 gives "[hh:mm:ss] DLL->FW 00000010h: ". Type 0, and any type outside 1..9,
// gets eight blanks in place of the tag and lowercase hex, so kTags is never indexed out of range.
std::string RowPrefix(int type, int offset, const orvpw::platform::LocalTime& now) {
    static const char* const kTags[] = {nullptr,   "DLL->FW", "FW->DLL", "AP->DLL", "DLL->AP",
                                        "RESPONS", "IC CMD ", "RF CMD ", "PRINT  ", "RAWDATA"};
    char prefix[96];
    int used = std::snprintf(prefix, sizeof prefix, "[%02d:%02d:%02d] ", now.hour, now.minute,
                             now.second);
    // snprintf returns the length it would have written. Clamping keeps prefix + used inside the
    // buffer when that length is negative or too long.
    used = std::clamp(used, 0, static_cast<int>(sizeof prefix) - 1);
    if (type >= 1 && type <= 9)
        std::snprintf(prefix + used, sizeof prefix - used, "%s %08Xh: ", kTags[type], offset);
    else
        std::snprintf(prefix + used, sizeof prefix - used, "        %08xh: ", offset);
    return prefix;
}

// Checks the same limits as a normal dump but writes one row at offset 0. The row states the full
// size, not the number of bytes a normal dump would show.
void WriteSecretDump(int size, int type, const char* caption) {
    if (DumpShownBytes(size, type) < 1) return;
    if (caption) KD_Log1("DUMP %s = %d bytes", caption, size);
    const orvpw::platform::LocalTime now = LogNow();
    WriteRecord(RowPrefix(type, 0, now) + KD_LogSecret(nullptr, static_cast<size_t>(size)) + "\r\n",
                now);
}

// The member pointer lets TX and RX share this code. The path is copied under the lock and
// appended without it, with no rollover, no scramble and no write lock.
void AppendRaw(const std::atomic<int>& enabled, std::string KD_LogState::*file, const void* data,
               size_t size) {
    if (enabled.load() == 0 || !data || size == 0 || t_secretDepth > 0) return;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        path = State().*file;
    }
    MyCreateFile(path, data, size);
}

std::string WithSlashes(std::string path) {
    // Lets rfind('/') find both kinds of separator.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void LogVersionLine() {
    // Tested first so the version and path strings are not built while logging is off.
    if (!KD_LogEnabled(1)) return;
    KD_Log1("   DLL VERSION %s [%s]", KD_LibraryVersionString().c_str(), orvpw::platform::LibraryPath().c_str());
}

// The state both redirect operations set when they switch the log off.
void SwitchOff() {
    KD_LogState state = Snapshot();
    state.level = 0;
    state.commandDumpLimit = state.answerDumpLimit = 16;
    state.keepMonths = 2;
    state.naming = LOG_NAMING_MONTHLY;
    // Even with the level at 0, the path and stem are reset to the monthly defaults under the
    // library folder.
    state.logPath = orvpw::platform::JoinPath(orvpw::platform::LibraryFolder(), "ORVPW/LOG");
    state.logFile = "ORVPW";
    KD_SetLogState(state);
}

}  // namespace

// Each writer tests the atomic mirror before va_start, so a disabled class costs one atomic load.
// WriteTextLine checks the level again.
#define ORVPW_LOG_WRITER(name, level, separator)            \
    void name(const char* format, ...) {                    \
        if (g_level.load() < (level)) return;               \
        va_list args;                                       \
        va_start(args, format);                             \
        WriteTextLine((level), (separator), format, args);  \
        va_end(args);                                       \
    }
ORVPW_LOG_WRITER(KD_Log1, 1, kSeparator)
ORVPW_LOG_WRITER(KD_Log1i, 1, kIndentedSeparator)
ORVPW_LOG_WRITER(KD_Log2, 2, kIndentedSeparator)
ORVPW_LOG_WRITER(KD_Log3, 3, kIndentedSeparator)
#undef ORVPW_LOG_WRITER

bool KD_LogEnabled(int level) { return g_level.load() >= std::max(level, 1); }

void KD_LogDump(const void* data, int size, int type, const char* caption) {
    // Null data writes nothing, even inside a secret scope.
    if (!data) return;
    // Tested before anything reads the bytes, so secret data is never formatted.
    if (t_secretDepth > 0) {
        WriteSecretDump(size, type, caption);
        return;
    }
    const int shown = DumpShownBytes(size, type);
    if (shown < 1) return;
    if (caption) KD_Log1("DUMP %s = %d bytes", caption, size);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Rows of 16 bytes: with 20 shown, rows start at 0 and 16, and the second holds 4 bytes plus
    // 12 blank columns so the "; " text column lines up.
    for (int offset = 0; offset < shown; offset += 16) {
        const int count = std::min(16, shown - offset);
        // Each row takes its own time-stamp and is written as its own record, so rows from other
        // threads may fall between them.
        const orvpw::platform::LocalTime now = LogNow();
        std::string row = RowPrefix(type, offset, now);
        std::string text;
        for (int i = 0; i < 16; ++i) {
            if (i < count) {
                const unsigned char b = bytes[offset + i];
                row += Printf("%02X ", b);
                // The text column drops the high bit and shows control characters as blanks: 0xC1
                // shows 'A' and 0x0A shows a space.
                const char shownChar = static_cast<char>(b & 0x7F);
                text += shownChar < 0x20 ? ' ' : shownChar;
            } else {
                row += "   ";
            }
        }
        row += "; ";
        row += text;
        row += "\r\n";
        WriteRecord(row, now);
    }
}

// The data is never read; only the size appears.
std::string KD_LogSecret(const void* /*data*/, size_t size) {
    return "<secret, " + std::to_string(size) + " bytes>";
}

void KD_LogDumpSecret(int size, int type, const char* caption) { WriteSecretDump(size, type, caption); }

KD_LogSecretScope::KD_LogSecretScope() { ++t_secretDepth; }
KD_LogSecretScope::~KD_LogSecretScope() { --t_secretDepth; }
bool KD_LogInSecretScope() { return t_secretDepth > 0; }

bool KD_LogRawTxOn() { return g_rawTx.load() != 0; }
bool KD_LogRawRxOn() { return g_rawRx.load() != 0; }
void KD_LogRawTx(const void* data, size_t size) {
    AppendRaw(g_rawTx, &KD_LogState::txDumpFile, data, size);
}
void KD_LogRawRx(const void* data, size_t size) {
    AppendRaw(g_rawRx, &KD_LogState::rxDumpFile, data, size);
}

KD_LogState KD_GetLogState() { return Snapshot(); }

// Writing the mirrors under the same lock keeps two concurrent setters from leaving the mirrors of
// one with the state of the other.
void KD_SetLogState(const KD_LogState& state) {
    std::lock_guard<std::mutex> lock(g_stateMutex);
    State() = state;
    g_level.store(state.level);
    g_rawTx.store(state.rawTx);
    g_rawRx.store(state.rawRx);
}

std::string KD_LogFilePath() {
    const KD_LogState state = Snapshot();
    // Takes the time of this call, so a line written after midnight may go to a different file
    // than the one returned.
    const orvpw::platform::LocalTime now = LogNow();
    return orvpw::platform::JoinPath(FolderFor(state, now), FileNameFor(state, now));
}

void KD_LogSetClock(orvpw::platform::LocalTime (*now)()) { g_clock.store(now); }

void KD_DeleteLogFile() {
    const KD_LogState state = Snapshot();
    // The single and none modes have no dated files to remove.
    if (state.naming != LOG_NAMING_MONTHLY && state.naming != LOG_NAMING_DAILY) return;
    KD_Log1i("DeleteLogFile - nMonth = %d", state.keepMonths);

    const orvpw::platform::LocalTime now = LogNow();
    int year = now.year;
    // The target month is keepMonths before now, wrapping into the previous year: with keepMonths
    // 2, month 5 gives month 3 and month 1 gives month 11 of last year.
    int month = now.month - state.keepMonths;
    if (now.month <= state.keepMonths) {
        month = now.month + 12 - state.keepMonths;
        year -= 1;
    }

    std::string folder;
    std::string prefix;  // names starting with it are removed; empty: every name
    std::string pattern;
    if (state.naming == LOG_NAMING_DAILY) {
        folder = state.logPath;
        // Daily mode removes names starting with "<stem>_YYYYMM", which covers every day of the
        // target month.
        prefix = state.logFile + Printf("_%04d%02d", year, month);
        pattern = orvpw::platform::JoinPath(folder, prefix + "*.*");
    } else {
        folder = orvpw::platform::JoinPath(state.logPath, Printf("%04d%02d", year, month));
        // Monthly mode leaves prefix empty, so every name in the month folder matches. The pattern
        // is only used in the log line.
        pattern = orvpw::platform::JoinPath(folder, "*");
    }
    // An empty folder lists the working directory, while the paths to delete are joined with the
    // empty folder and stay relative.
    const std::string listed = folder.empty() ? std::string(".") : folder;
    if (!orvpw::platform::IsDirectory(listed)) {
        KD_Log1i("DeleteLogFile - %s NOT FOUND", listed.c_str());
        return;
    }
    KD_Log1i("DeleteLogFile - Path = %s", pattern.c_str());
    bool found = false;
    for (const std::string& name : orvpw::platform::ListDirectory(listed)) {
        // Names shorter than the prefix fail the compare and are kept.
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        found = true;
        const std::string path = orvpw::platform::JoinPath(folder, name);
        KD_Log1i("DeleteLogFile - [FOUND] %s", path.c_str());
        orvpw::platform::DeleteFile(path);
    }
    if (!found) KD_Log1i("DeleteLogFile - File Not Found");
    // The month folder is removed after its files.
    if (state.naming == LOG_NAMING_MONTHLY) orvpw::platform::RemoveDirectory(folder);
}

int KD_SetLogPathFile(const char* pLogFile) {
    // Null switches the log off. The banner is written at level 2 under the old settings, so it
    // shows only if the old log ran at level 2 or more.
    if (!pLogFile) {
        KD_Log2("%s", kStarLine);
        KD_Log2("SetLogPathFile - pLogFile = [(null)]");
        KD_Log2("SetLogPathFile - LOG : OFF");
        KD_Log2("%s", kStarLine);
        SwitchOff();
        LogVersionLine();
        return 0;
    }

    // "/x.log" gives folder "/" and file "x.log"; "x.log" gives an empty folder (relative names);
    // "dir/" gives an empty file and returns 21.
    const std::string full = WithSlashes(pLogFile);
    const size_t slash = full.rfind('/');
    std::string folder;
    std::string file = full;
    if (slash != std::string::npos) {
        folder = slash == 0 ? std::string("/") : full.substr(0, slash);
        file = full.substr(slash + 1);
    }
    // Checked before any state changes, so a return of 21 leaves the log as it was.
    if (file.empty() || file.size() > kLogFileMax || folder.size() > kLogPathMax) {
        KD_Log2("SetLogPathFile - pLogFile not accepted (folder %zu, file %zu characters)",
                folder.size(), file.size());
        return 21;
    }
    if (!folder.empty()) orvpw::platform::MakeDirectories(folder);

    // Written under the previous settings: they reach the old log only if it was on.
    KD_Log1("%s", kStarLine);
    KD_Log1("[S]KD_SetLogPathFile - pLogFile = [%s][%s]", folder.c_str(), file.c_str());
    KD_Log1("[E]KD_SetLogPathFile - LOG : ON");
    KD_Log1("%s", kStarLine);
    KD_Log1i("m_pLogPath = [%s]", folder.c_str());
    KD_Log1i("m_pLogFile = [%s]", file.c_str());

    // Starting from the snapshot keeps scramble, the raw switches and the dump file names. Level 1
    // writes only class 1 lines and dumps.
    KD_LogState state = Snapshot();
    state.level = 1;
    state.commandDumpLimit = state.answerDumpLimit = 16;
    state.keepMonths = 2;
    state.naming = LOG_NAMING_SINGLE;
    state.logPath = folder;
    state.logFile = file;
    KD_SetLogState(state);
    LogVersionLine();
    return 0;
}

int KD_SetLogPathFileMonth(const char* pLogPath, const char* pLogFile, int nMonth) {
    // Tested before nMonth 0, so a negative value returns 21 instead of switching off.
    if (nMonth > 12 || nMonth < 0) {
        KD_Log2("Invalid Month = %d (0 ~ 12)", nMonth);
        return 21;
    }
    if (nMonth == 0) {
        KD_Log2("%s", kStarLine);
        KD_Log2("KD_SetLogPathFileMonth - pLogPath = [(null)]");
        KD_Log2("KD_SetLogPathFileMonth - LOG : OFF");
        KD_Log2("%s", kStarLine);
        SwitchOff();
        LogVersionLine();
        return 0;
    }

    // A null folder becomes empty, so the daily files go to the working directory.
    const std::string folder = WithSlashes(pLogPath ? pLogPath : "");
    const std::string stem = pLogFile ? pLogFile : "";
    // The stem must be a plain name, because the daily name and the cleanup prefix are built from
    // it.
    if (stem.empty() || stem.find_first_of("/\\") != std::string::npos ||
        stem.size() > kLogFileMax || folder.size() > kLogPathMax) {
        KD_Log2("KD_SetLogPathFileMonth - path not accepted (folder %zu, file %zu characters)",
                folder.size(), stem.size());
        return 21;
    }
    KD_Log2("%s", kStarLine);
    KD_Log2("KD_SetLogPathFileMonth - pLogPath = [%s/%s", folder.c_str(), stem.c_str());
    KD_Log2("KD_SetLogPathFileMonth - LOG : ON");
    KD_Log2("%s", kStarLine);

    KD_LogState state = Snapshot();
    state.level = 2;
    state.commandDumpLimit = state.answerDumpLimit = 16;
    state.keepMonths = nMonth;
    state.naming = LOG_NAMING_DAILY;
    state.logPath = folder;
    state.logFile = stem;
    KD_SetLogState(state);
    // Removes at once the daily files of the month nMonth months back.
    KD_DeleteLogFile();
    LogVersionLine();
    return 0;
}
