// A D2XX driver library for tests: presents simulated FTDI devices and carries their bytes
// over TCP to a simulated printer (or scanner) that the test runs on loopback.
//
// Control file (path in $ORVPW_D2XX_SIM), read at load and again whenever it changes:
//   # comment
//   device SERIAL|DESCRIPTION|LOCID|ID|TYPE|PEER[|KIND]
//       LOCID, ID in hex (0x...) or decimal; TYPE the node type (3 = not enumerated yet);
//       PEER "127.0.0.1:PORT" or "none" (bytes written are dropped, nothing is read);
//       KIND "printer" (default) or "scanner" (see scanner_peer.cpp).
//   status FT_NAME VALUE [COUNT]
//       FT_NAME returns VALUE instead of working, COUNT times (every time without COUNT).
//   version 0xVVVVVVVV
//       what FT_GetLibraryVersion reports.
// Events file (path in $ORVPW_D2XX_SIM_LOG, optional): one line per load, unload and per
// call that changes a device ("load", "unload", "FT_OpenEx KD0001 1", "FT_Purge 1", ...).
//
// Built in two forms: the full one, and one without the device-info-list functions, the
// port cycle and reset and the Windows-only helpers (D2XX_SIM_MINIMAL).
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "d2xx_sim_peer.h"
#include "transport/d2xx.h"

using namespace d2xx;

namespace {

// One "device" line of the control file. A parsed line sets every field but kind, so only kind's
// default ("printer") ever applies.
struct Device {
    std::string serial;
    std::string description;
    uint32_t locId = 0;
    uint32_t id = 0x0403C76A;
    uint32_t type = 5;
    std::string peer = "none";
    std::string kind = "printer";
};

// What an FT_HANDLE points to. index selects the entry in devices, and peer carries the bytes.
// readTimeoutMs bounds FT_Read and is set by FT_SetTimeouts. bitMode and latency are stored only
// to be read back.
struct Handle {
    int index = -1;
    std::unique_ptr<d2xxsim::Peer> peer;
    uint32_t readTimeoutMs = 300;
    uint8_t bitMode = 0;
    uint8_t latency = 16;
};

// remaining counts the failures still to return. Once it reaches 0 the function works normally
// again.
struct Injected {
    FT_STATUS value = FT_OK;
    int remaining = -1;  // -1: always
};

// The one shared state, all guarded by lock. stamp and size record the control file as last read.
// Because size starts at -1, which no file has, the first Refresh always reads. open lists the
// live handles, which are owned until FT_Close.
struct State {
    std::mutex lock;
    std::vector<Device> devices;
    std::map<std::string, Injected> statuses;
    DWORD version = 0x00010403;
    std::string controlPath;
    std::string eventsPath;
    struct timespec stamp {};
    off_t size = -1;
    std::vector<Handle*> open;
};

// A function-local static is built on first use, so g_lifetime's constructor can use it whatever
// the order of global initialisation.
State& S() {
    static State state;
    return state;
}

// Appends one line and reopens the file each time, so each line is on disk as soon as the call
// returns. Text past 511 characters is cut. Without an events path nothing is written.
void Event(const char* format, ...) {
    State& s = S();
    if (s.eventsPath.empty()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (FILE* f = std::fopen(s.eventsPath.c_str(), "a")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
}

// Base 0 takes "0x" as hex, a leading 0 as octal and anything else as decimal. Text that is not a
// number gives 0.
uint32_t Number(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

// Empty fields between separators are kept ("a||b" gives a, "", b), but a trailing separator adds
// no empty field.
std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Reads the control file when it changed since the last read. Called with the lock held.
void Refresh() {
    State& s = S();
    // With no control file named, the list stays empty.
    if (s.controlPath.empty()) return;
    struct stat info {};
    // If the file cannot be stat'ed, the configuration last read stays in force.
    if (::stat(s.controlPath.c_str(), &info) != 0) return;
    // Same modification time and same size counts as unchanged. An edit that keeps both is not
    // noticed.
    if (info.st_mtim.tv_sec == s.stamp.tv_sec && info.st_mtim.tv_nsec == s.stamp.tv_nsec &&
        info.st_size == s.size)
        return;
    s.stamp = info.st_mtim;
    s.size = info.st_size;
    // Rebuilt from scratch, so removed lines disappear and status counts start again from the
    // file's values.
    s.devices.clear();
    s.statuses.clear();
    std::ifstream in(s.controlPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("device ", 0) == 0) {
            std::vector<std::string> f = Split(line.substr(7), '|');
            // A device line with fewer than six fields is skipped.
            if (f.size() < 6) continue;
            Device d;
            d.serial = f[0];
            d.description = f[1];
            d.locId = Number(f[2]);
            d.id = Number(f[3]);
            d.type = Number(f[4]);
            d.peer = f[5];
            if (f.size() > 6) d.kind = f[6];
            s.devices.push_back(d);
        } else if (line.rfind("status ", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string name;
            uint32_t value = 0;
            int count = -1;
            // VALUE is read in decimal here, unlike the device numbers. Without a COUNT the status
            // applies every time.
            words >> name >> value;
            if (!(words >> count)) count = -1;
            // A later status line for the same function replaces the earlier one.
            s.statuses[name] = Injected{value, count};
        } else if (line.rfind("version ", 0) == 0) {
            s.version = Number(line.substr(8));
        }
    }
}

// The injected status of a function, consuming one use; FT_OK when none.
FT_STATUS Injection(const char* name) {
    State& s = S();
    // Rereading first means an edit to the control file takes effect at the next call that checks
    // for injection.
    Refresh();
    auto found = s.statuses.find(name);
    if (found == s.statuses.end() || found->second.remaining == 0) return FT_OK;
    if (found->second.remaining > 0) --found->second.remaining;
    return found->second.value;
}

// A pointer counts only while it is in the open list, so closed or unknown handles are refused
// without being dereferenced.
Handle* Valid(FT_HANDLE h) {
    for (Handle* open : S().open)
        if (open == h) return open;
    return nullptr;
}

// Each device can have only one open handle at a time.
bool InUse(int index) {
    for (Handle* open : S().open)
        if (open->index == index) return true;
    return false;
}

// Callers hold the lock. An index outside the list is not found, and a device already open cannot
// be opened again.
FT_STATUS OpenIndex(int index, FT_HANDLE* pHandle) {
    State& s = S();
    if (index < 0 || index >= static_cast<int>(s.devices.size())) return FT_DEVICE_NOT_FOUND;
    if (InUse(index)) return FT_DEVICE_NOT_OPENED;
    auto handle = std::make_unique<Handle>();
    handle->index = index;
    handle->peer = d2xxsim::MakePeer(s.devices[index].kind, s.devices[index].peer);
    // On a failed connect, the unique_ptr frees the handle, so nothing is recorded as open.
    if (!handle->peer->Connect()) return FT_DEVICE_NOT_OPENED;
    s.open.push_back(handle.get());
    *pHandle = handle.release();
    return FT_OK;
}

// The text field of a node copied without a terminator when it fills the field, as the
// driver does.
[[maybe_unused]] void Fill(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    // At most size bytes are copied, so text that fills the field has no terminator.
    std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// Its constructor runs when the library loads, reads both environment variables and logs "load".
// Its destructor logs "unload".
struct Lifetime {
    Lifetime() {
        State& s = S();
        if (const char* control = std::getenv("ORVPW_D2XX_SIM")) s.controlPath = control;
        if (const char* events = std::getenv("ORVPW_D2XX_SIM_LOG")) s.eventsPath = events;
        Event("load");
    }
    ~Lifetime() { Event("unload"); }
} g_lifetime;

}  // namespace

// D2XX_API exports each function under its plain C name. LOCKED holds the state mutex for the rest
// of the scope. INJECT returns early with any configured failure.
#define D2XX_API extern "C" __attribute__((visibility("default")))
#define LOCKED std::lock_guard<std::mutex> guard(S().lock)
#define INJECT(name)                                        \
    if (FT_STATUS injected = Injection(name); injected != FT_OK) return injected

// The count comes from the list as last read, through INJECT's refresh. For a by-index lookup,
// pArg1 carries the index itself as its pointer value. Serial and description are both cut to
// kDescriptionField. Any other flag combination is refused.
D2XX_API FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, DWORD Flags) {
    LOCKED;
    INJECT("FT_ListDevices");
    State& s = S();
    if (Flags & FT_LIST_NUMBER_ONLY) {
        if (!pArg1) return FT_INVALID_PARAMETER;
        *static_cast<DWORD*>(pArg1) = static_cast<DWORD>(s.devices.size());
        return FT_OK;
    }
    if (Flags & FT_LIST_BY_INDEX) {
        const auto index = static_cast<size_t>(reinterpret_cast<uintptr_t>(pArg1));
        if (index >= s.devices.size() || !pArg2) return FT_DEVICE_NOT_FOUND;
        const Device& d = s.devices[index];
        if (Flags & FT_OPEN_BY_LOCATION) {
            *static_cast<DWORD*>(pArg2) = d.locId;
        } else {
            const std::string& text = (Flags & FT_OPEN_BY_DESCRIPTION) ? d.description : d.serial;
            std::snprintf(static_cast<char*>(pArg2), kDescriptionField, "%s", text.c_str());
        }
        return FT_OK;
    }
    return FT_INVALID_PARAMETER;
}

// The injected status is checked before the handle pointer, so a configured failure wins even when
// the pointer is null.
D2XX_API FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* pHandle) {
    LOCKED;
    INJECT("FT_Open");
    if (!pHandle) return FT_INVALID_PARAMETER;
    return OpenIndex(deviceNumber, pHandle);
}

// The list is refreshed and the attempt logged before injection, so the events file shows the open
// even when it is made to fail. For a location lookup, pArg1's value is the location id.
D2XX_API FT_STATUS FT_OpenEx(void* pArg1, DWORD Flags, FT_HANDLE* pHandle) {
    LOCKED;
    if (!pHandle || !pArg1) return FT_INVALID_PARAMETER;
    *pHandle = nullptr;
    State& s = S();
    Refresh();
    const char* name = static_cast<const char*>(pArg1);
    Event("FT_OpenEx %s %u", (Flags & FT_OPEN_BY_LOCATION) ? "(location)" : name, Flags);
    INJECT("FT_OpenEx");
    for (size_t i = 0; i < s.devices.size(); ++i) {
        const Device& d = s.devices[i];
        bool match = false;
        if (Flags & FT_OPEN_BY_SERIAL_NUMBER) match = d.serial == name;
        else if (Flags & FT_OPEN_BY_DESCRIPTION) match = d.description == name;
        else if (Flags & FT_OPEN_BY_LOCATION) match = d.locId == static_cast<DWORD>(reinterpret_cast<uintptr_t>(pArg1));
        if (!match) continue;
        // A busy device with a matching name is skipped, so a second open of the same serial gets
        // the next free device with that serial. If all are busy the result is not found.
        if (InUse(static_cast<int>(i))) continue;  // the next device of that name
        return OpenIndex(static_cast<int>(i), pHandle);
    }
    return FT_DEVICE_NOT_FOUND;
}

// The handle leaves the open list before it is deleted, so any later call with the same pointer
// gets FT_INVALID_HANDLE.
D2XX_API FT_STATUS FT_Close(FT_HANDLE ftHandle) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h) return FT_INVALID_HANDLE;
    Event("FT_Close");
    State& s = S();
    for (size_t i = 0; i < s.open.size(); ++i)
        if (s.open[i] == h) s.open.erase(s.open.begin() + static_cast<long>(i));
    h->peer->Close();
    delete h;
    return FT_OK;
}

// Validation happens under the lock, which is released before the blocking receive. A read waiting
// up to readTimeoutMs therefore does not stall calls on other handles.
D2XX_API FT_STATUS FT_Read(FT_HANDLE ftHandle, void* lpBuffer, DWORD dwBytesToRead,
                           DWORD* lpBytesReturned) {
    Handle* h;
    {
        LOCKED;
        h = Valid(ftHandle);
        if (!h || !lpBytesReturned) return FT_INVALID_HANDLE;
        *lpBytesReturned = 0;
        INJECT("FT_Read");
    }
    // Waits for the bytes asked up to the read time-out, as the driver does.
    *lpBytesReturned = static_cast<DWORD>(
        h->peer->Receive(static_cast<uint8_t*>(lpBuffer), dwBytesToRead, h->readTimeoutMs));
    return FT_OK;
}

D2XX_API FT_STATUS FT_Write(FT_HANDLE ftHandle, void* lpBuffer, DWORD dwBytesToWrite,
                            DWORD* lpBytesWritten) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h || !lpBytesWritten) return FT_INVALID_HANDLE;
    *lpBytesWritten = 0;
    INJECT("FT_Write");
    Event("FT_Write %u", dwBytesToWrite);
    // A failed send reports FT_IO_ERROR with 0 bytes written.
    if (!h->peer->Send(static_cast<const uint8_t*>(lpBuffer), dwBytesToWrite)) return FT_IO_ERROR;
    *lpBytesWritten = dwBytesToWrite;
    return FT_OK;
}

D2XX_API FT_STATUS FT_ResetDevice(FT_HANDLE ftHandle) {
    LOCKED;
    if (!Valid(ftHandle)) return FT_INVALID_HANDLE;
    Event("FT_ResetDevice");
    INJECT("FT_ResetDevice");
    return FT_OK;
}

// Only the receive bit does anything: it drops the bytes the peer has queued. Purging transmit has
// no effect.
D2XX_API FT_STATUS FT_Purge(FT_HANDLE ftHandle, ULONG Mask) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h) return FT_INVALID_HANDLE;
    Event("FT_Purge %u", Mask);
    INJECT("FT_Purge");
    if (Mask & FT_PURGE_RX) h->peer->Drop();
    return FT_OK;
}

// The write time-out is logged but not kept.
D2XX_API FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, ULONG ReadTimeout, ULONG WriteTimeout) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h) return FT_INVALID_HANDLE;
    Event("FT_SetTimeouts %u %u", ReadTimeout, WriteTimeout);
    INJECT("FT_SetTimeouts");
    h->readTimeoutMs = ReadTimeout;
    return FT_OK;
}

// Reports the bytes the peer has ready to read, or 0 if an injected status returns first.
D2XX_API FT_STATUS FT_GetQueueStatus(FT_HANDLE ftHandle, DWORD* dwRxBytes) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h || !dwRxBytes) return FT_INVALID_HANDLE;
    *dwRxBytes = 0;
    INJECT("FT_GetQueueStatus");
    *dwRxBytes = static_cast<DWORD>(h->peer->Queued());
    return FT_OK;
}

// Accepted for any open handle and otherwise ignored.
D2XX_API FT_STATUS FT_SetEventNotification(FT_HANDLE ftHandle, DWORD, void*) {
    LOCKED;
    return Valid(ftHandle) ? FT_OK : FT_INVALID_HANDLE;
}

// Nothing is ever pending to send and no events are raised, so those two are always 0.
D2XX_API FT_STATUS FT_GetStatus(FT_HANDLE ftHandle, DWORD* dwRxBytes, DWORD* dwTxBytes,
                                DWORD* dwEventDWord) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h) return FT_INVALID_HANDLE;
    if (dwRxBytes) *dwRxBytes = static_cast<DWORD>(h->peer->Queued());
    if (dwTxBytes) *dwTxBytes = 0;
    if (dwEventDWord) *dwEventDWord = 0;
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetEventStatus(FT_HANDLE ftHandle, DWORD* dwEventDWord) {
    LOCKED;
    if (!Valid(ftHandle)) return FT_INVALID_HANDLE;
    if (dwEventDWord) *dwEventDWord = 0;
    return FT_OK;
}

D2XX_API FT_STATUS FT_SetLatencyTimer(FT_HANDLE ftHandle, UCHAR ucLatency) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h) return FT_INVALID_HANDLE;
    Event("FT_SetLatencyTimer %u", ucLatency);
    INJECT("FT_SetLatencyTimer");
    h->latency = ucLatency;
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetLatencyTimer(FT_HANDLE ftHandle, UCHAR* pucLatency) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h || !pucLatency) return FT_INVALID_HANDLE;
    *pucLatency = h->latency;
    return FT_OK;
}

// The mode is kept for FT_GetBitMode and also passed to the peer.
D2XX_API FT_STATUS FT_SetBitMode(FT_HANDLE ftHandle, UCHAR ucMask, UCHAR ucEnable) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h) return FT_INVALID_HANDLE;
    Event("FT_SetBitMode %02X %02X", ucMask, ucEnable);
    INJECT("FT_SetBitMode");
    h->bitMode = ucEnable;
    h->peer->BitMode(ucMask, ucEnable);
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetBitMode(FT_HANDLE ftHandle, UCHAR* pucMode) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h || !pucMode) return FT_INVALID_HANDLE;
    *pucMode = h->bitMode;
    return FT_OK;
}

D2XX_API FT_STATUS FT_SetUSBParameters(FT_HANDLE ftHandle, ULONG, ULONG) {
    LOCKED;
    return Valid(ftHandle) ? FT_OK : FT_INVALID_HANDLE;
}

D2XX_API FT_STATUS FT_SetDeadmanTimeout(FT_HANDLE ftHandle, ULONG) {
    LOCKED;
    return Valid(ftHandle) ? FT_OK : FT_INVALID_HANDLE;
}

// Reads the device entry at the handle's index in the list as it is now.
D2XX_API FT_STATUS FT_GetDeviceInfo(FT_HANDLE ftHandle, ULONG* lpftDevice, DWORD* lpdwID,
                                    char* SerialNumber, char* Description, void*) {
    LOCKED;
    Handle* h = Valid(ftHandle);
    if (!h) return FT_INVALID_HANDLE;
    INJECT("FT_GetDeviceInfo");
    const Device& d = S().devices[static_cast<size_t>(h->index)];
    if (lpftDevice) *lpftDevice = d.type;
    if (lpdwID) *lpdwID = d.id;
    if (SerialNumber) std::snprintf(SerialNumber, kSerialField, "%s", d.serial.c_str());
    if (Description) std::snprintf(Description, kDescriptionField, "%s", d.description.c_str());
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetDriverVersion(FT_HANDLE ftHandle, DWORD* lpdwVersion) {
    LOCKED;
    if (!Valid(ftHandle)) return FT_INVALID_HANDLE;
    // Reports the same value as the library version.
    if (lpdwVersion) *lpdwVersion = S().version;
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetLibraryVersion(DWORD* lpdwVersion) {
    LOCKED;
    // The refresh comes before the null check, so a version line edited in is picked up on this
    // call.
    Refresh();
    if (!lpdwVersion) return FT_INVALID_PARAMETER;
    *lpdwVersion = S().version;
    return FT_OK;
}

D2XX_API FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, ULONG) {
    LOCKED;
    return Valid(ftHandle) ? FT_OK : FT_INVALID_HANDLE;
}

D2XX_API FT_STATUS FT_StopInTask(FT_HANDLE ftHandle) {
    LOCKED;
    return Valid(ftHandle) ? FT_OK : FT_INVALID_HANDLE;
}

D2XX_API FT_STATUS FT_RestartInTask(FT_HANDLE ftHandle) {
    LOCKED;
    return Valid(ftHandle) ? FT_OK : FT_INVALID_HANDLE;
}

#ifndef D2XX_SIM_MINIMAL

// Like every function using INJECT, this refreshes the list first, so it counts the devices now in
// the control file.
D2XX_API FT_STATUS FT_CreateDeviceInfoList(DWORD* lpdwNumDevs) {
    LOCKED;
    INJECT("FT_CreateDeviceInfoList");
    if (!lpdwNumDevs) return FT_INVALID_PARAMETER;
    *lpdwNumDevs = static_cast<DWORD>(S().devices.size());
    return FT_OK;
}

// Writes one node per device counted, like the driver: the caller's array must hold them all.
D2XX_API FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* pDest, DWORD* lpdwNumDevs) {
    LOCKED;
    INJECT("FT_GetDeviceInfoList");
    if (!pDest || !lpdwNumDevs) return FT_INVALID_PARAMETER;
    State& s = S();
    for (size_t i = 0; i < s.devices.size(); ++i) {
        const Device& d = s.devices[i];
        FT_DEVICE_LIST_INFO_NODE& node = pDest[i];
        // FT_FLAGS_OPENED is set while the device has a handle.
        node.Flags = InUse(static_cast<int>(i)) ? FT_FLAGS_OPENED : 0;
        node.Type = d.type;
        node.ID = d.id;
        node.LocId = d.locId;
        // A device of type FT_DEVICE_UNKNOWN shows an empty serial and description.
        Fill(node.SerialNumber, sizeof node.SerialNumber, d.type == FT_DEVICE_UNKNOWN ? "" : d.serial);
        Fill(node.Description, sizeof node.Description,
             d.type == FT_DEVICE_UNKNOWN ? "" : d.description);
        node.ftHandle = nullptr;
        // The node carries the open handle for that device, if there is one.
        for (Handle* open : s.open)
            if (open->index == static_cast<int>(i)) node.ftHandle = open;
    }
    *lpdwNumDevs = static_cast<DWORD>(s.devices.size());
    return FT_OK;
}

// Unlike the list, this neither refreshes nor injects, and it always reports a null handle.
D2XX_API FT_STATUS FT_GetDeviceInfoDetail(DWORD dwIndex, DWORD* lpdwFlags, DWORD* lpdwType,
                                          DWORD* lpdwID, DWORD* lpdwLocId, void* lpSerialNumber,
                                          void* lpDescription, FT_HANDLE* pftHandle) {
    LOCKED;
    State& s = S();
    if (dwIndex >= s.devices.size()) return FT_DEVICE_NOT_FOUND;
    const Device& d = s.devices[dwIndex];
    if (lpdwFlags) *lpdwFlags = InUse(static_cast<int>(dwIndex)) ? FT_FLAGS_OPENED : 0;
    if (lpdwType) *lpdwType = d.type;
    if (lpdwID) *lpdwID = d.id;
    if (lpdwLocId) *lpdwLocId = d.locId;
    if (lpSerialNumber) std::snprintf(static_cast<char*>(lpSerialNumber), kSerialField, "%s", d.serial.c_str());
    if (lpDescription)
        std::snprintf(static_cast<char*>(lpDescription), kDescriptionField, "%s", d.description.c_str());
    if (pftHandle) *pftHandle = nullptr;
    return FT_OK;
}

D2XX_API FT_STATUS FT_SetResetPipeRetryCount(FT_HANDLE ftHandle, DWORD) {
    LOCKED;
    return Valid(ftHandle) ? FT_OK : FT_INVALID_HANDLE;
}

D2XX_API FT_STATUS FT_ResetPort(FT_HANDLE ftHandle) {
    LOCKED;
    if (!Valid(ftHandle)) return FT_INVALID_HANDLE;
    Event("FT_ResetPort");
    INJECT("FT_ResetPort");
    return FT_OK;
}

D2XX_API FT_STATUS FT_CyclePort(FT_HANDLE ftHandle) {
    LOCKED;
    if (!Valid(ftHandle)) return FT_INVALID_HANDLE;
    Event("FT_CyclePort");
    INJECT("FT_CyclePort");
    return FT_OK;
}

// Rescan and reload do nothing and always succeed.
D2XX_API FT_STATUS FT_Rescan(void) { return FT_OK; }
D2XX_API FT_STATUS FT_Reload(WORD, WORD) { return FT_OK; }

D2XX_API FT_STATUS FT_GetComPortNumber(FT_HANDLE ftHandle, int32_t* lpdwComPortNumber) {
    LOCKED;
    if (!Valid(ftHandle)) return FT_INVALID_HANDLE;
    // -1 reports that the device has no COM port.
    if (lpdwComPortNumber) *lpdwComPortNumber = -1;
    return FT_OK;
}

D2XX_API FT_STATUS FT_SetVIDPID(DWORD dwVID, DWORD dwPID) {
    LOCKED;
    // The requested ids are only logged; FT_GetVIDPID does not reflect them.
    Event("FT_SetVIDPID %04X %04X", dwVID, dwPID);
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetVIDPID(DWORD* pdwVID, DWORD* pdwPID) {
    // Fixed values that touch no state, so no lock is taken.
    if (pdwVID) *pdwVID = 0x0403;
    if (pdwPID) *pdwPID = 0xC76A;
    return FT_OK;
}

#endif  // D2XX_SIM_MINIMAL
