/*
 * Implements the device and controller plumbing: construction from loaded settings, a process-wide
 * controller built when the library loads, dispatch of open, close, read, write and purge to the
 * port of the current type through OnTransport, and port checks that reopen with retries. Writes,
 * reads and port checks set m_Active and call TouchIo around their I/O, and IdleReleaseTick uses
 * that state to close a port that has been unused longer than idleReleaseMs. A counted, per-thread
 * ownership guard serializes the public calls. AcquirePrinter or a successful TryAcquirePrinter
 * must be paired with ReleasePrinter, and nested acquisitions from the owning thread simply deepen
 * the count.
 */
#include "core/controller.h"

#include <cstring>
#include <type_traits>

#include "core/command_set.h"
#include "core/format.h"
#include "diag/log.h"
#include "diag/settings.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

// ---------------------------------------------------------------------------------------
// Construction and the process-wide instance

CKDDevice::CKDDevice() {
    uint32_t now = NowTick();
    // Arrival and removal times both start at the construction tick.
    m_DevArrivalTime = now;
    m_DevRemoveTime = now;
}

CKDDevice::~CKDDevice() {
    // The port is closed first, then the FTDI library is unloaded.
    CP_CloseDevice();
    m_FtdiDevice.Unload();
}

uint32_t CKDDevice::NowTick() { return orvpw::platform::TickCount(); }

CKDCtrl::CKDCtrl() {
    // Settings are read once, and the same retry count goes to all four transports.
    KD_LoadedSettings settings = KD_LoadSettings();
    m_SettingsPath = settings.settingsPath;
    m_RetryTimes = settings.retryTimes;
    m_NetDevice.SetRetryTimes(settings.retryTimes);
    m_NetDevice.m_SettingsPath = m_SettingsPath;
    m_ComDevice.m_SettingsPath = m_SettingsPath;
    m_ComDevice.SetRetryTimes(settings.retryTimes);
    m_UsbDevice.SetRetryTimes(settings.retryTimes);
    m_FtdiDevice.SetRetryTimes(settings.retryTimes);
    m_bLogRaw = settings.logRaw;
}

CKDCtrl::~CKDCtrl() {
    // The idle timer is removed before the port is closed, so the timer stops before teardown
    // begins.
    if (m_IdleTimerId) orvpw::platform::EventLoopRemoveTimer(m_IdleTimerId);
    KD_EndDeviceWatch();
    if (CP_IsOpen()) {
        int status = KD_PrinterClose();
        KD_Log2("KD_PrinterClose( ), iStatus = [%d]", status);
    }
    KD_Log1("[E]CKDCtrl::~CKDCtrl -------------------------------------------------------------------------");
}

KD_OpenHooks& KD_OnOpen() {
    static KD_OpenHooks hooks;
    return hooks;
}

CKDCtrl& KDCtrl() {
    // A function-local static: it is built on the first call, and C++ guarantees the
    // initialization happens only once even across threads.
    static CKDCtrl controller;
    return controller;
}

namespace {
// Construct the controller when the library is loaded, as the settings and log expect.
[[maybe_unused]] const bool g_ControllerLoaded = (KDCtrl(), true);
}  // namespace

void CKDCtrl::SetNewKDCL(int value) {
    // The atomic exchange returns the old value, so a log line is written only when the generation
    // actually changes.
    int previous = m_NewKDCL.exchange(value);
    if (previous != value) KD_Log2("SET m_NewKDCL = %d => %d", previous, value);
}

// ---------------------------------------------------------------------------------------
// Transport dispatch: a switch on the port type. Transports without an implementation on
// this platform yet report their port as not open.

int CKDDevice::CP_WriteDevice(const uint8_t* data, int length, int* written) {
    *written = 0;
    // Writes shorter than 3 bytes are refused before any busy state is set or any port is touched.
    if (length < 3) return SetStatus(ERR_KD_COMMAND_ERROR);
    m_BusyCode = KD_WRITING;
    m_Active = 1;
    TouchIo();
    KD_LogDump(data, length, DUMP_DLL_FW);
    int headerLength = length < 5 ? length : 5;
    for (int i = 0; i < 5; ++i) m_LastCommandHeader[i] = 0;
    // Copies the bytes after the first one, at most four, and leaves the rest zero. For example, a
    // 3-byte write stores data[1] and data[2] and two zeros.
    for (int i = 1; i < headerLength; ++i) m_LastCommandHeader[i - 1] = data[i];
    // Later commands of a newer-form buffer sent for several answers.
    m_BufferedCommands = 0;
    if (m_NewKDCL && m_ExpectedAnswers > 1) {
        int64_t at = 0;
        // Each newer-form command is 10 + n bytes, with n big-endian at offsets 5 to 8 and the
        // mnemonic at 2 to 4. The first command is skipped and the later ones are recorded. Two
        // commands with n = 2 and n = 0 put the second at offset 12 and end at 22. The walk stops
        // at a byte that is not ESC, at a truncated header, or at kMaxBufferedCommands, and the
        // 64-bit offset keeps a large count from overflowing.
        while (at + 10 <= length && data[at] == 0x1B && m_BufferedCommands < kMaxBufferedCommands) {
            const uint32_t count = (uint32_t{data[at + 5]} << 24) | (uint32_t{data[at + 6]} << 16) |
                                   (uint32_t{data[at + 7]} << 8) | data[at + 8];
            if (at > 0) std::memcpy(m_BufferedMnemonics[m_BufferedCommands++], data + at + 2, 3);
            at += 10 + static_cast<int64_t>(count);
        }
    }
    KD_LogRawTx(data, static_cast<size_t>(length));
    int status = OnTransport(
        [&](auto& port) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(port)>, CKDNetwork>) {
                // A newer-form network write longer than 1024 bytes first pumps messages for
                // m_BigDataPauseMs.
                if (m_NewKDCL && length > 1024) {
                    KD_Log2("BigData %ums ", m_BigDataPauseMs);
                    KD_PumpMessages(m_BigDataPauseMs);
                }
            }
            return port.Write(data, length, written);
        },
        ERR_DEV_NOT_OPENED);
    m_Active = 0;
    TouchIo();
    return SetStatus(status);
}

int CKDDevice::CP_ReadDevice(uint8_t* buffer, int timeoutUs, int* received) {
    *received = 0;
    m_BusyCode = KD_READING;
    m_Active = 1;
    TouchIo();
    // Integer division truncates, so 1500 µs becomes 1 ms and anything under 1000 µs becomes 0.
    const int timeoutMs = timeoutUs / 1000;
    int status = OnTransport(
        [&](auto& port) {
            int waitMs = timeoutMs;
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(port)>, CKDNetwork>)
                if (m_NewKDCL) waitMs = timeoutMs * 4;
            // Every transport waits up to the time-out for the first bytes.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(port)>, CKDFtdiDevice>)
                return port.ReadWaiting(buffer, kReadChunk, waitMs, received);
            else
                return port.Read(buffer, kReadChunk, waitMs, received);
        },
        ERR_DEV_NOT_OPENED);
    if (*received > 0) KD_LogRawRx(buffer, static_cast<size_t>(*received));
    m_Active = 0;
    TouchIo();
    return SetStatus(status);
}

int CKDDevice::CP_PurgeDevice() {
    // The device-interface port types queue nothing between exchanges either; unknown
    // types report whether a port is open.
    const int portType = m_PortType;
    // This is the result when no transport matches: 0 for the US2, SCD and USC types, otherwise
    // not-opened.
    const int none = portType == KD_PORT_US2 || portType == KD_PORT_SCD || portType == KD_PORT_USC
                         ? 0
                         : ERR_DEV_NOT_OPENED;
    return OnTransport(
        [](auto& port) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(port)>, CKDComPort>)
                return port.ClearRxQueue();
            else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(port)>, CKDFtdiDevice>)
                return port.Purge();
            else
                return 0;  // nothing queued on the network between exchanges
        },
        none);
}

int CKDDevice::CP_CyclePort() {
    return m_PortType == KD_PORT_USB || m_PortType == KD_PORT_SCN ? m_FtdiDevice.CyclePort()
                                                                   : ERR_DEV_NOT_OPENED;
}

int CKDDevice::CP_OpenDevice() {
    // Every open and close attempt advances the generation.
    ++m_OpenGeneration;
    return OnTransport([](auto& port) { return port.Open(); }, int{ERR_DEV_NOT_OPENED});
}

void CKDDevice::CP_CloseDevice() {
    ++m_OpenGeneration;
    OnTransport(
        [](auto& port) {
            port.Close();
            return 0;
        },
        0);
}

bool CKDDevice::CP_IsOpen() {
    return OnTransport([](auto& port) { return port.IsOpen(); }, false);
}

uint32_t CKDDevice::CP_LocationId() {
    return OnTransport([](auto& port) { return static_cast<uint32_t>(port.m_LocationId); },
                       uint32_t{0});
}

// ---------------------------------------------------------------------------------------
// Port state

int CKDCtrl::KD_CheckPortOpen() {
    return SetStatus(CP_IsOpen() ? 0 : ERR_DEV_NOT_OPENED);
}

int CKDCtrl::KD_PrinterClose() {
    m_PurgeNeeded = 0;
    m_Reopened = 1;
    // When no port is open, the generation is still advanced, as a close would do.
    if (CP_IsOpen())
        CP_CloseDevice();
    else
        ++m_OpenGeneration;  // another printer may answer the next open
    return SetStatus(0);
}

int CKDCtrl::KD_FreeLibrary() {
    KD_PrinterClose();
    if (m_PortType == KD_PORT_USB || m_PortType == KD_PORT_SCN) m_FtdiDevice.Unload();
    TouchIo();
    return 0;
}

int CKDCtrl::KD_ClearReadBuffer(int force) {
    // Passing 0 means a closed port is reopened only when m_OpenType is nonzero.
    int status = KD_PortCheck(0);
    if (status != 0) return SetStatus(status);
    if (m_PurgeNeeded || force) {
        KD_Log2("KD_ClearReadBuffer");
        int purge = CP_PurgeDevice();
        KD_Log2("CP_PurgeDevice, iStatus = [%d]", purge);
        status = KD_ResolveStatus(purge, 0);
        m_PurgeNeeded = 0;
    }
    return SetStatus(status);
}

int CKDCtrl::KD_PortCheck(int force) {
    m_BusyCode = KD_IDLE;
    m_Active = 1;
    TouchIo();
    // A reopen is attempted only when forced or when m_OpenType is nonzero; otherwise a closed
    // port simply reports not-opened.
    bool reopenAllowed = force != 0 || m_OpenType != 0;
    int status = CP_IsOpen() ? 0 : ERR_DEV_NOT_OPENED;
    if (status != 0 && reopenAllowed) {
        bool found = false;
        if (m_PortType == KD_PORT_ALL && !m_InPortSearch) {
            // The search lists printers and opens the first that answers; one level of
            // search only, so an open started from here never searches again.
            m_InPortSearch = true;
            found = KD_SearchAndOpen();
            m_InPortSearch = false;
        }
        if (!found) {
            // If m_RetryTimes is 0 or below, no open is tried and the status stays not-opened. The
            // pause follows every failed try, including the last, but only when more than one try
            // is allowed.
            int tries = m_RetryTimes;
            for (int i = 0; i < tries; ++i) {
                status = KD_PrinterOpen();
                if (status == 0) {
                    KD_Log2("KD_PortCheck - OK, KD_PrinterOpen : LastStatus = [%d], i = [%d]",
                            status, i);
                    break;
                }
                if (tries > 1) KD_PumpMessages(m_Waits.openRetryMs);
                KD_Log2("KD_PortCheck - NG, KD_PrinterOpen : LastStatus = [%d], i = [%d]",
                        status, i);
            }
        } else {
            status = 0;
        }
    }
    m_Active = 0;
    TouchIo();
    return SetStatus(status);
}

// ---------------------------------------------------------------------------------------
// Idle release: closes a port that has seen no I/O for a while.

void CKDCtrl::IdleReleaseTick() {
    // Nothing is released while I/O is in progress or image jobs are pending.
    if (m_Active || m_ImageJobs > 0) return;
    const bool ftdiPort = m_PortType == KD_PORT_USB || m_PortType == KD_PORT_SCN;
    // Release continues when a port is open or when an FTDI port's library is still loaded.
    if (!CP_IsOpen() && !(ftdiPort && m_FtdiDevice.IsLoaded())) return;
    // Unsigned subtraction keeps the elapsed time correct across tick wrap-around.
    if (NowTick() - m_LastIoTick <= m_Waits.idleReleaseMs) return;
    // The release never waits: if another thread holds the printer, this tick gives up.
    if (TryAcquirePrinter()) {
        KD_FreeLibrary();
        ReleasePrinter();
    }
}

// ---------------------------------------------------------------------------------------
// Cross-thread guard

bool CKDCtrl::TryAcquirePrinter() {
    const std::thread::id self = std::this_thread::get_id();
    // The owning thread may re-enter; each extra entry needs its own release.
    if (m_PrinterOwner.load() == self) {
        ++m_PrinterDepth;
        return true;
    }
    std::thread::id none{};
    // Ownership is taken only when it is empty (a default thread id).
    if (!m_PrinterOwner.compare_exchange_strong(none, self)) return false;
    m_PrinterDepth = 1;
    return true;
}

int CKDCtrl::AcquirePrinter() {
    const std::thread::id self = std::this_thread::get_id();
    if (m_PrinterOwner.load() == self) {
        ++m_PrinterDepth;
        return 0;
    }
    const uint32_t start = NowTick();
    for (;;) {
        std::thread::id none{};
        if (m_PrinterOwner.compare_exchange_strong(none, self)) {
            m_PrinterDepth = 1;
            return 0;
        }
        // The wait polls every 20 ms while pumping messages, and fails with the USB time-out once
        // busyLimitMs has passed.
        if (NowTick() - start > m_Waits.busyLimitMs) {
            KD_Log2("Other API in use ==> Failed");
            return SetStatus(ERR_KD_USB_TIME_OUT);
        }
        KD_PumpMessages(20);
    }
}

void CKDCtrl::ReleasePrinter() {
    // A release from a thread that does not own the printer is ignored.
    if (m_PrinterOwner.load() != std::this_thread::get_id()) return;
    // Only the outermost release resets the busy code and frees ownership.
    if (--m_PrinterDepth == 0) {
        m_BusyCode = KD_IDLE;
        m_PrinterOwner.store(std::thread::id{});
    }
}

bool CKDCtrl::BusyInOtherThread() const {
    std::thread::id owner = m_PrinterOwner.load();
    return owner != std::thread::id{} && owner != std::this_thread::get_id();
}
