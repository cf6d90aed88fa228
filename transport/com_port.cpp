/*
 * Drives a serial line for the printer. SetDeviceName sets the port name, its number and the line
 * settings. Open maps the name to a device path, configures the line and starts a read thread, and
 * Close stops that thread before releasing the line. The thread moves incoming bytes into a ring
 * that Read drains; Read waits on a condition variable until bytes arrive or its time-out passes,
 * and the two sides coordinate through the atomic read and write indexes. Write sends data in
 * chunks. A query-0 ListDevices call probes COM1 to COM99, and later index queries are answered
 * from that list.
 */
#include "transport/com_port.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "core/caller_buffer.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "platform/event_loop.h"
#include "platform/profile_file.h"

namespace {

constexpr int kWriteWaitMs = 5000;      // stands for the overlapped write's completion wait
constexpr int kThreadWaitMs = 50;       // the read thread checks the open flag this often
// When the receive queue is cleared, at most this many held bytes go into the log dump.
constexpr uint32_t kPurgeDumpLimit = 100;
// Probing tries COM1 up to and including this number.
constexpr int kProbeLast = 99;
constexpr uint32_t kEmptyProbePauseMs = 100;

// Line settings by code (SetDeviceName always uses codes 7, 3, 0 and 0).
int BaudForCode(int code) {
    // Code 7, the one SetDeviceName uses, gives 115200; any code outside 0..7 gives 57600.
    static const int rates[] = {4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
    return code >= 0 && code <= 7 ? rates[code] : 57600;
}
// Codes 0, 1 and 2 give 5, 6 and 7 data bits; every other code, including the 3 that SetDeviceName
// uses, gives 8.
int DataBitsForCode(int code) { return code >= 0 && code <= 2 ? 5 + code : 8; }
int ParityForCode(int code) { return code == 1 ? 1 : 0; }
// Only codes 1 and 2 pass through; every other code, code 0 included, gives 0.
int StopBitsForCode(int code) { return code == 1 || code == 2 ? code : 0; }

// "COM<n>" anywhere in the name: n (0 when there is none).
int ComNumber(const std::string& name) {
    // Only the first "COM" counts: "\\.\COM12" gives 12, while "COM" followed by no digit gives 0.
    size_t at = name.find("COM");
    if (at == std::string::npos) return 0;
    int number = 0;
    size_t i = at + 3;
    // Digits stop being read once the number reaches 100000, which keeps the int from overflowing
    // on a long run of digits.
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && number < 100000; ++i)
        number = number * 10 + (name[i] - '0');
    return i > at + 3 ? number : 0;
}

std::string ComName(int number) {
    char text[32];
    // Builds the Windows device form \\.\COM<n>, which ComNumber reads back as n.
    std::snprintf(text, sizeof text, "\\\\.\\COM%d", number);
    return text;
}

}  // namespace

CKDComPort::CKDComPort() = default;

CKDComPort::~CKDComPort() {
    // Closes only when the open flag, a thread or a handle is still live, so a port that was never
    // opened logs nothing here.
    if (m_Open || m_Thread.joinable() || m_Handle >= 0) Close();
}

// COM1..COM9 keep their digit; every other COM number is its own number, and a device path
// gets a number of its own from 1000 on, the same for the same path during the process.
int CKDComPort::PortNumberForName(const std::string& name) {
    // COM0, COM1000 and up, and names with no COM number all fall through to the table.
    if (int number = ComNumber(name); number > 0 && number < 1000) return number;
    // The table is static and locked, so every port object and thread shares it: the first new
    // path gets 1000, the next gets 1001, and asking again for either returns the same number.
    static std::mutex lock;
    static std::map<std::string, int> numbers;
    std::lock_guard<std::mutex> guard(lock);
    auto found = numbers.find(name);
    if (found != numbers.end()) return found->second;
    const int number = 1000 + static_cast<int>(numbers.size());
    numbers.emplace(name, number);
    return number;
}

void CKDComPort::SetDeviceName(const char* name) {
    if (name != nullptr && *name != '\0') {
        m_PortName = name;
        m_PortNumber = PortNumberForName(m_PortName);
    } else {
        m_PortNumber = 1;
        m_PortName = ComName(1);
    }
    const int baudCode = 7, dataCode = 3, parityCode = 0, stopCode = 0;
    KD_Log2("[COM] SetDeviceName - %s (%d), %d, %d, %d, %d", m_PortName.c_str(), m_PortNumber,
            baudCode, dataCode, parityCode, stopCode);
    // With these fixed codes every port gets 115200 baud, 8 data bits, parity 0 and stop-bit code
    // 0.
    m_BaudRate = BaudForCode(baudCode);
    m_DataBits = DataBitsForCode(dataCode);
    m_Parity = ParityForCode(parityCode);
    m_StopBits = StopBitsForCode(stopCode);
}

void CKDComPort::SetRetryTimes(int times) {
    if (times != m_RetryTimes) KD_Log2("[COM] SetRetryTimes = [%d => %d]", m_RetryTimes, times);
    m_RetryTimes = times;
}

std::string CKDComPort::DevicePath(const std::string& name) const {
    if (name.compare(0, 5, "/dev/") == 0) return name;
    const int number = ComNumber(name);
    if (number < 1) return name;
    char key[32];
    char fallback[48];
    std::snprintf(key, sizeof key, "COM%d", number);
    std::snprintf(fallback, sizeof fallback, "/dev/ttyS%d", number - 1);
    // COM<n> is looked up in the COM section of the settings file, with at most 260 characters;
    // without an entry, COM3 becomes /dev/ttyS2.
    return orvpw::platform::ProfileGetString(m_SettingsPath, "COM", key, fallback, 260);
}

uint32_t CKDComPort::BytesHeld() const {
    const uint32_t write = m_RingWrite.load(std::memory_order_acquire);
    const uint32_t read = m_RingRead.load(std::memory_order_acquire);
    // Adding kRingSize before the modulo keeps the count right after the write index wraps: write
    // 2 with read kRingSize - 3 gives 5.
    return (write + kRingSize - read) % kRingSize;
}

int CKDComPort::Open() {
    KD_Log2("[COM] Open - %s, %d, %d, %d, %d", m_PortName.c_str(), m_BaudRate, m_DataBits, m_Parity,
            m_StopBits);
    // Any earlier line and thread are closed first, so Open may be called again on a port that is
    // already open.
    if (m_Open || m_Thread.joinable() || m_Handle >= 0) Close();
    const std::string path = DevicePath(m_PortName);
    int error = 0;
    int handle = orvpw::transport::serial::Open(path, &error);
    if (handle < 0) {
        KD_Log2("[COM] Open - %s failed (%d: %s)", path.c_str(), error, std::strerror(error));
        return ERR_DEV_NOT_OPENED;
    }
    if (!orvpw::transport::serial::Configure(handle, m_BaudRate, m_DataBits, m_Parity, m_StopBits)) {
        KD_Log2("[COM] Open - %s: line set-up failed", path.c_str());
        orvpw::transport::serial::Close(handle);
        return ERR_DEV_NOT_OPENED;
    }
    // Both queues are flushed and the ring is reset while no read thread runs, so bytes from
    // before the open never reach Read.
    orvpw::transport::serial::FlushBoth(handle);
    m_RingRead.store(0, std::memory_order_release);
    m_RingWrite.store(0, std::memory_order_release);
    m_DroppedBytes = 0;
    m_Handle = handle;
    m_Open = true;
    try {
        m_Thread = std::thread([this] { ReadThread(); });
    } catch (...) {
        KD_Log2("[COM] Error while creating CKDComPort_ReadThread");
        Close();
        return ERR_DEV_NOT_OPENED;
    }
    // The location id is 256 plus the port number: COM3 gives 259, and the first mapped device
    // path gives 1256.
    const int location = 256 + m_PortNumber;
    if (location != m_LocationId) KD_Log2("[COM] SetLocId = [%d => %d]", m_LocationId, location);
    m_LocationId = location;
    return 0;
}

int CKDComPort::Close() {
    KD_Log2("[COM] Close - %s, %d, %d, %d, %d", m_PortName.c_str(), m_BaudRate, m_DataBits, m_Parity,
            m_StopBits);
    // This runs while the open flag is still set, so the line's pending input is flushed as well
    // as the ring.
    ClearRxQueue();
    m_Open = false;
    // The read thread leaves before the line it reads is released.
    if (m_Thread.joinable()) m_Thread.join();
    if (m_Handle >= 0) {
        orvpw::transport::serial::FlushBoth(m_Handle);
        orvpw::transport::serial::Close(m_Handle);
        m_Handle = -1;
    }
    return 0;
}

void CKDComPort::ReadThread() {
    KD_Log2("[COM] Read Thread - Enter");
    uint8_t chunk[kWriteChunk];
    while (m_Open) {
        // A negative result means the line is gone and ends the thread; zero means the wait timed
        // out, and the flag is tested again.
        const int ready = orvpw::transport::serial::WaitReadable(m_Handle, kThreadWaitMs);
        if (ready < 0) {
            KD_Log2("[COM] Read Thread - device gone");
            break;
        }
        if (ready == 0) continue;
        bool gone = false;
        uint32_t dropped = 0;
        // Drains the line chunk by chunk until a read returns nothing or fails, or until the ring
        // holds kReadLimit bytes.
        for (;;) {
            const uint32_t held = BytesHeld();
            if (held >= kReadLimit) {
                // The reader is behind; leave the bytes queued in the line until it catches up.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                break;
            }
            const size_t want = std::min<size_t>(kReadLimit - held, sizeof chunk);
            const int got = orvpw::transport::serial::ReadSome(m_Handle, chunk, want);
            if (got < 0) {
                gone = true;
                break;
            }
            if (got == 0) break;
            uint32_t write = m_RingWrite.load(std::memory_order_relaxed);
            for (int i = 0; i < got; ++i) {
                const uint32_t read = m_RingRead.load(std::memory_order_acquire);
                // One slot always stays empty so that a full ring is not mistaken for an empty
                // one; bytes that find no room are counted and dropped.
                if ((write + kRingSize - read) % kRingSize >= kRingSize - 1) {
                    ++dropped;
                    continue;
                }
                m_Ring[write] = chunk[i];
                write = (write + 1) % kRingSize;
                // Each byte is published with release, so Read, which loads with acquire, sees the
                // byte before it sees the index.
                m_RingWrite.store(write, std::memory_order_release);
            }
            // Taking the lock after the index is published means a Read that found the ring
            // empty is already waiting, and sees this notification.
            { std::lock_guard<std::mutex> guard(m_ArrivalLock); }
            m_Arrival.notify_all();
        }
        if (dropped > 0) {
            m_DroppedBytes += dropped;
            KD_Log2("[COM] Read Thread - ring full, %u bytes dropped", dropped);
        }
        if (gone) {
            KD_Log2("[COM] Read Thread - device gone");
            break;
        }
        std::this_thread::yield();
    }
    KD_Log2("[COM] Read Thread - Exit");
}

int CKDComPort::ClearRxQueue() {
    if (m_Open && m_Handle >= 0) orvpw::transport::serial::FlushInput(m_Handle);
    const uint32_t held = BytesHeld();
    if (held > 0) {
        uint8_t taken[kPurgeDumpLimit];
        uint32_t read = m_RingRead.load(std::memory_order_relaxed);
        // Up to 100 held bytes are copied out for the dump, while the log line gives the full
        // count.
        const uint32_t count = std::min(held, kPurgeDumpLimit);
        for (uint32_t i = 0; i < count; ++i) taken[i] = m_Ring[(read + i) % kRingSize];
        KD_Log2("[COM] ClearRxQueue, %d bytes", static_cast<int>(held));
        KD_LogDump(taken, static_cast<int>(count), DUMP_PLAIN);
        // Empty the ring by catching up with the writer: resetting both indexes to 0 would
        // race with a read thread that is storing a byte.
        m_RingRead.store(m_RingWrite.load(std::memory_order_acquire), std::memory_order_release);
    }
    return 0;
}

int CKDComPort::Write(const uint8_t* data, int length, int* written) {
    *written = 0;
    if (!m_Open || m_Handle < 0) return ERR_DEV_NOT_OPENED;
    int status = 0;
    size_t sent = 0;
    // A negative length is taken as 0, so nothing is sent and the status is 0.
    const size_t total = length > 0 ? static_cast<size_t>(length) : 0;
    while (sent < total) {
        const size_t chunk = std::min(total - sent, kWriteChunk);
        // Each chunk of at most kWriteChunk bytes gets its own kWriteWaitMs wait, so a long write
        // can take several waits.
        const size_t done = orvpw::transport::serial::WriteAll(m_Handle, data + sent, chunk, kWriteWaitMs);
        sent += done;
        if (done != chunk) {
            status = ERR_KD_RESPONSE_FRAME;  // a chunk went out short
            break;
        }
    }
    *written = static_cast<int>(sent);
    KD_Log2("[COM] CP_WriteDevice - %d of %d, iStatus = %d", *written, length, status);
    return status;
}

int CKDComPort::Read(uint8_t* buffer, int capacity, int timeoutMs, int* received) {
    *received = 0;
    if (capacity > 0) {
        // Wait for the read thread's first bytes (it notifies as it stores them), at most the
        // time-out; then take what the ring holds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        {
            std::unique_lock<std::mutex> lock(m_ArrivalLock);
            m_Arrival.wait_until(lock, deadline, [this] { return BytesHeld() > 0; });
        }
        const uint32_t held = BytesHeld();
        if (held > 0) {
            // At most capacity bytes are taken; the rest stays in the ring for the next Read.
            const uint32_t count = std::min(held, static_cast<uint32_t>(capacity));
            uint32_t read = m_RingRead.load(std::memory_order_relaxed);
            for (uint32_t i = 0; i < count; ++i) {
                buffer[i] = m_Ring[read];
                read = (read + 1) % kRingSize;
            }
            m_RingRead.store(read, std::memory_order_release);
            *received = static_cast<int>(count);
        }
    }
    KD_Log2("[COM] CP_ReadDevice - %d of %d, iStatus = %d", *received, capacity, 0);
    // Always 0, even after a time-out with nothing read; the caller tells the cases apart by
    // received.
    return 0;
}

int CKDComPort::ListDevices(uint32_t* countOrIndex, char* output, size_t outputSize, uint32_t flags) {
    // The low four bits choose the call: 0 builds the list, bit 1 asks for a port's name, and bit
    // 2 asks for the description.
    const uint32_t query = flags & 0xF;
    if (query == 0) {
        m_Listed.clear();
        // Each round probes by opening and closing every port; rounds repeat only while none
        // answers, and at least one round runs even when m_RetryTimes is 0 or less.
        const int tries = std::max(m_RetryTimes, 1);
        for (int attempt = 0; attempt < tries; ++attempt) {
            for (int number = 1; number <= kProbeLast && static_cast<int>(m_Listed.size()) < kMaxListed;
                 ++number) {
                const std::string name = ComName(number);
                int error = 0;
                int handle = orvpw::transport::serial::Open(DevicePath(name), &error);
                if (handle < 0) continue;
                orvpw::transport::serial::Close(handle);
                m_Listed.push_back(number);
                KD_Log2("[LIST] %d = %s", number, name.c_str());
            }
            if (!m_Listed.empty()) break;
            // A round that found nothing pumps messages for 100 ms before the next one, including
            // after the last round.
            KD_PumpMessages(kEmptyProbePauseMs);
        }
        const int count = static_cast<int>(m_Listed.size());
        int status = count > 0 ? 0 : ERR_DEV_NOT_FOUND;
        // A null count pointer still leaves the list built, but the call then reports no list
        // entry.
        if (countOrIndex == nullptr)
            status = ERR_DEV_NO_LIST_ENTRY;
        else
            *countOrIndex = static_cast<uint32_t>(count);
        if (count == 0)
            KD_Log2("[COM] Count = %d, Status = %d, retry = %d", count, status, tries);
        for (int i = 0; i < count; ++i)
            KD_Log2("[COM] [%d] - %s", i, ComName(m_Listed[static_cast<size_t>(i)]).c_str());
        return status;
    }
    KD_CopyText(output, outputSize, "");
    if (countOrIndex == nullptr) return ERR_DEV_NO_LIST_ENTRY;
    const int index = static_cast<int>(*countOrIndex);
    const int count = static_cast<int>(m_Listed.size());
    // An empty list gives ERR_DEV_NO_LIST_ENTRY for any index; when ports are listed, an index
    // outside 0..count-1 gives ERR_DEV_NOT_FOUND.
    int status = count == 0 ? ERR_DEV_NO_LIST_ENTRY : (index >= 0 && index < count ? 0 : ERR_DEV_NOT_FOUND);
    // Bit 1 is tested first, so a query of 3 returns the name in its device form, for example
    // \\.\COM4, and not the description.
    if (query & 1) {
        const std::string name = status == 0 ? ComName(m_Listed[static_cast<size_t>(index)]) : std::string();
        KD_CopyText(output, outputSize, name);
        KD_Log2("[COM] [%d] S/N=%s, Status = %d", index, name.c_str(), status);
        return status;
    }
    if (query & 2) {
        const std::string text = status == 0 ? m_Description : std::string();
        KD_CopyText(output, outputSize, text);
        KD_Log2("[COM] [%d] DES=%s, Status = %d", index, text.c_str(), status);
        return status;
    }
    // A query with neither bit 1 nor bit 2 set, such as 4, clears the output and reports no list
    // entry.
    return ERR_DEV_NO_LIST_ENTRY;
}
