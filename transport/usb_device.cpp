/*
 * Lists the USB interfaces of one class, picked by m_DeviceType, and opens, writes and reads one
 * of them through a UsbPipe. Enumerate rebuilds m_Listed from a scan, keeping the interfaces whose
 * path is not rejected, each with a serial taken from the path or asked of the printer;
 * ListDevices answers count queries by enumerating and entry queries from m_Listed. SetDeviceName
 * sets m_OpenIndex, and Open scans again to find that entry by path or serial before opening
 * m_Pipe. So a count query must come before entry queries and Open, and Write, Read and ReadStream
 * need an open pipe.
 */
#include "transport/usb_device.h"

#include <cstdio>
#include <cstring>

#include "core/caller_buffer.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "transport/usb_names.h"

namespace orvpw::transport {
namespace {

// Only the low four bits of the masked flags are read and the mask keeps them all, so the query is
// the caller's own; the masked word is also logged.
constexpr uint32_t kBranchMask = 0x7AFFFFFFu;
constexpr uint32_t kQueryBits = 0xFu;
// Each read of the serial answer waits up to this long.
constexpr int kSerialAnswerWaitMs = 3000;
// The serial bytes begin at this offset in the answer.
constexpr size_t kAnswerHeader = 11;
// Command 64 (!GPS) as the printer's serial number query.
constexpr uint8_t kSerialQuery[10] = {0x1B, '!', 'G', 'P', 'S', 0, 0, 0, 0, 0x0D};

// The return after the switch covers values outside the listed enumerators.
const char* OpenErrorText(usbsys::OpenError error) {
    switch (error) {
    case usbsys::OpenError::none: return "no error";
    case usbsys::OpenError::gone: return "the device is gone";
    case usbsys::OpenError::denied: return "permission denied";
    case usbsys::OpenError::busy: return "in use by another program";
    case usbsys::OpenError::failed: return "open failed";
    }
    return "open failed";
}

}  // namespace

void CKDUsbDevice::SetDeviceType(int type) {
    m_DeviceType = type;
    KD_Log1("[USB] SetDeviceType = [%d]", type);
}

// A name selects its list position through OpenIndexForName; a null name falls back to the first
// default name and index 0.
void CKDUsbDevice::SetDeviceName(const char* name) {
    if (name != nullptr) {
        m_DeviceName = name;
        m_OpenIndex = OpenIndexForName(m_DeviceName);
    } else {
        m_DeviceName = DefaultName(1);
        m_OpenIndex = 0;
    }
    KD_Log1("[[USB]] SetDeviceName = [%d] %s (%d)", m_OpenIndex, m_DeviceName.c_str(),
            name ? static_cast<int>(std::strlen(name)) : 0);
}

void CKDUsbDevice::SetDescription(const std::string& description) {
    m_Description = description;
    KD_Log1("[USB] SetDescription = [%s]", description.c_str());
}

void CKDUsbDevice::SetRetryTimes(int times) {
    if (times != m_RetryTimes) KD_Log1("[USB] SetRetryTimes = [%d => %d]", m_RetryTimes, times);
    m_RetryTimes = times;
}

// Open scans again with this class, so a type changed after listing searches another class's
// interfaces for the listed path.
int CKDUsbDevice::InterfaceClass() const {
    switch (m_DeviceType) {
    case 64: return 0x06;  // still image
    case 32: return 0x0B;  // smart card
    default: return 0x07;  // printer
    }
}

// For example, number 3 gives USBPRINT03 for a printer type and USBSCAN03 for type 64.
std::string CKDUsbDevice::DefaultName(int number) const {
    char name[32];
    const char* form = m_DeviceType == 64 ? "USBSCAN%02d" : m_DeviceType == 32 ? "PCSC%02d" : "USBPRINT%02d";
    std::snprintf(name, sizeof name, form, number);
    return name;
}

// Asks the printer for its serial number with command 64: the first 8 data bytes after the
// answer header. An open, write or read that fails leaves it empty.
std::string CKDUsbDevice::AskSerial(const UsbInterfaceRecord& record) {
    std::unique_ptr<UsbPipe> temporary;
    UsbPipe* pipe = m_Pipe.get();
    // The open pipe is reused only when it belongs to this record's device; otherwise a temporary
    // pipe is opened and released on return.
    if (!pipe || record.usbDevice != m_OpenUsbDevice) {
        usbsys::OpenError error = usbsys::OpenError::none;
        std::string detail;
        temporary = usbsys::OpenPipe(record, &error, &detail);
        if (!temporary) {
            KD_Log1("[USB] Serial Read - %s (%s)", OpenErrorText(error), detail.c_str());
            return {};
        }
        pipe = temporary.get();
    }
    const size_t written = pipe->Write(kSerialQuery, sizeof kSerialQuery, kWriteWaitMs);
    // A short write is only logged, and the read still goes ahead.
    if (written != sizeof kSerialQuery)
        KD_Log1("[USB] CP_WriteDevice - %d != %d (ERROR)", static_cast<int>(sizeof kSerialQuery),
                static_cast<int>(written));
    KD_Log1("[USB] Write");
    // The answer may come in more than one transfer: read until its serial bytes are in.
    uint8_t answer[1024] = {};
    size_t have = 0;
    const size_t wanted = kAnswerHeader + kSerialLength;
    // Each read appends after what has already arrived; a read of 0 or less, a timeout or an
    // error, ends the loop with whatever is there.
    while (have < wanted) {
        const int got = pipe->Read(answer + have, sizeof answer - have, kSerialAnswerWaitMs);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    std::string serial;
    // Copying stops at the end of the data, at wanted, or at the first zero byte, so a short or
    // zero-padded answer gives a shorter or empty serial.
    for (size_t i = kAnswerHeader; i < have && i < wanted && answer[i] != 0; ++i)
        serial.push_back(static_cast<char>(answer[i]));
    return serial;
}

int CKDUsbDevice::Enumerate() {
    m_Listed.clear();
    // The list is rebuilt from scratch and remembers the type it was made for.
    m_ListedType = m_DeviceType;
    const std::vector<UsbInterfaceRecord> records = usbsys::ScanInterfaces(InterfaceClass(), kMaxScanned);
    // At most kMaxListed entries are kept, and interfaces after that are not examined.
    for (size_t i = 0; i < records.size() && m_Listed.size() < static_cast<size_t>(kMaxListed); ++i) {
        const UsbInterfaceRecord& record = records[i];
        KD_Log1("[USB] [%d] DevicePath=%s", static_cast<int>(i), record.path.c_str());
        const PathClass found = ClassifyInterfacePath(record.path);
        if (found.verdict == PathVerdict::tooLong) {
            KD_Log1("[USB] Found a device, but the name is too long for the buffer passed in. The "
                    "buffer must be %d bytes long.",
                    static_cast<int>(record.path.size()));
            continue;
        }
        if (found.verdict == PathVerdict::otherDevice) {
            KD_Log1("[USB] DevicePath is invalid. --> Other Device");
            continue;
        }
        if (found.verdict == PathVerdict::tooShort) {
            KD_Log1("[USB] DevicePath ends before its serial number (%d characters) --> skipped",
                    static_cast<int>(record.path.size()));
            continue;
        }
        KD_Log1("[USB] DevicePath is valid. --> dwIndex = %d, dwSubIndex = %d", static_cast<int>(i),
                record.interfaceNumber);
        KD_Log1("[USB] Device SerialStr --> = %s", found.serial.c_str());
        Entry entry{record, {}};
        // A numeric serial in the path is used as it is; otherwise the device is opened and asked,
        // which costs a write and the reads for each such interface.
        if (found.numericSerial) {
            entry.serial = found.serial;
        } else {
            KD_Log1("[USB] Serial Read Start");
            entry.serial = AskSerial(record);
            KD_Log1("[USB] Device SerialNumber --> = %s", entry.serial.c_str());
            KD_Log1("[USB] Device SerialN2");
        }
        m_Listed.push_back(std::move(entry));
    }
    return Count();
}

int CKDUsbDevice::ListDevices(uint32_t* countOrIndex, char* output, size_t outputSize, uint32_t flags) {
    const uint32_t branch = flags & kBranchMask;
    KD_Log1("   [USB] CP_ListDevices - pArg3 = %08Xh, dwFlags = %08Xh", flags, branch);
    const uint32_t query = branch & kQueryBits;
    if (query == 0) {
        if (countOrIndex == nullptr) return ERR_DEV_NO_LIST_ENTRY;
        int count = 0;
        int tries = 0;
        // At least one scan runs even when m_RetryTimes is 0 or negative, and scanning stops at
        // the first nonzero count. For example, m_RetryTimes 3 with no device attached gives three
        // scans, *countOrIndex 0 and ERR_DEV_NOT_FOUND.
        while (tries < (m_RetryTimes < 1 ? 1 : m_RetryTimes)) {
            ++tries;
            count = Enumerate();
            if (count != 0) break;
        }
        *countOrIndex = static_cast<uint32_t>(count);
        const int status = count != 0 ? 0 : ERR_DEV_NOT_FOUND;
        if (count == 0)
            KD_Log1("[USB] Count = %d, Status = %d, retry = %d", count, status, tries);
        for (int i = 0; i < count; ++i) KD_Log1("[USB] [%d] - %s", i, DefaultName(i + 1).c_str());
        return status;
    }
    // Entry queries read the list the last count query built; queries other than 1 and 2 are
    // refused.
    if (query != 1 && query != 2) return ERR_DEV_NO_LIST_ENTRY;
    if (countOrIndex == nullptr || output == nullptr || Count() == 0) return ERR_DEV_NO_LIST_ENTRY;
    const uint32_t index = *countOrIndex;
    // An index beyond the list names no device: say so rather than leave old text behind.
    if (index >= static_cast<uint32_t>(Count())) {
        KD_CopyText(output, outputSize, "");
        return ERR_DEV_NOT_FOUND;
    }
    // Query 1 gives type 16 the entry's serial and other types a generated name, so index 0 of a
    // printer type gives 00000001. Query 2 gives the same description for every index.
    if (query == 1) {
        char text[32];
        if (m_DeviceType == 16)
            KD_CopyText(text, sizeof text, SerialAt(static_cast<int>(index)));
        else
            std::snprintf(text, sizeof text, m_DeviceType == 64 ? "USBSCAN%02d" : m_DeviceType == 32 ? "PCS%02d" : "000000%02d",
                          static_cast<int>(index) + 1);
        KD_CopyText(output, outputSize, text);
        KD_Log1("[USB] [%d] S/N=%s, Status = %d", static_cast<int>(index), text, 0);
    } else {
        KD_CopyText(output, outputSize, m_Description);
        KD_Log1("[USB] [%d] DES=%s, Status = %d", static_cast<int>(index), m_Description.c_str(), 0);
    }
    return 0;
}

// An empty name matches nothing, so entries whose serial could not be read are never found by
// name.
int CKDUsbDevice::FindSerial(const std::string& name) const {
    if (name.empty()) return -1;
    for (int i = 0; i < Count(); ++i)
        if (SerialAt(i) == name) return i;
    return -1;
}

int CKDUsbDevice::Open() {
    KD_Log1("[USB] Open - [%d] %s", m_OpenIndex, m_DeviceName.c_str());
    // Out of range covers a negative index and a list that has no entries.
    if (m_OpenIndex < 0 || m_OpenIndex >= Count()) {
        KD_Log1("[USB] Open - [%d] (no such device, %d listed)", m_OpenIndex, Count());
        return ERR_DEV_NOT_FOUND;
    }
    KD_Log1("[USB] Open - [%d] %s", m_OpenIndex, Listed(m_OpenIndex).path.c_str());
    // The previous pipe is closed first, so at most one device is open.
    if (m_Pipe) Close();
    m_OpenProblem.clear();
    // The listing may be old: the device may have been replugged (another node) or have left.
    // Find the listed interface path again in the device tree as it is now.
    const UsbInterfaceRecord listed = Listed(m_OpenIndex);
    const UsbInterfaceRecord* current = nullptr;
    const std::vector<UsbInterfaceRecord> now = usbsys::ScanInterfaces(InterfaceClass(), kMaxScanned);
    // The last record with the same path wins.
    for (const UsbInterfaceRecord& record : now)
        if (record.path == listed.path) current = &record;
    // Plugged into another port: the same serial number in its path finds it again (a serial
    // number the printer was asked for cannot be matched without opening every device).
    const PathClass listedClass = ClassifyInterfacePath(listed.path);
    if (current == nullptr && listedClass.verdict == PathVerdict::accepted && listedClass.numericSerial) {
        for (const UsbInterfaceRecord& record : now) {
            const PathClass found = ClassifyInterfacePath(record.path);
            // A moved device must match both the serial from its path and its USB serial.
            if (found.verdict == PathVerdict::accepted && found.serial == listedClass.serial &&
                record.usbSerial == listed.usbSerial) {
                KD_Log1("[USB] Open - %s moved to %s", listed.path.c_str(), record.path.c_str());
                // current points into now, so it is used only before this function returns.
                current = &record;
                break;
            }
        }
    }
    if (current == nullptr) {
        KD_Log1("[USB] Open - %s is no longer attached", listed.path.c_str());
        return ERR_DEV_NOT_FOUND;
    }
    usbsys::OpenError error = usbsys::OpenError::none;
    std::string detail;
    m_Pipe = usbsys::OpenPipe(*current, &error, &detail);
    if (!m_Pipe) {
        m_OpenProblem = std::string(OpenErrorText(error)) + (detail.empty() ? "" : ": " + detail);
        KD_Log1("[USB] Open - %s (%s)", listed.path.c_str(), m_OpenProblem.c_str());
        // A device gone between the scan and the open reads as not found, and any other failure as
        // not opened, with the reason kept in m_OpenProblem.
        return error == usbsys::OpenError::gone ? ERR_DEV_NOT_FOUND : ERR_DEV_NOT_OPENED;
    }
    // The entry takes the device's current record, so the next Open finds a moved device by its
    // new path directly.
    m_Listed[static_cast<size_t>(m_OpenIndex)].record = *current;
    m_OpenUsbDevice = current->usbDevice;
    // For example, index 2 gives location 258.
    const int location = 256 + m_OpenIndex;
    if (m_LocationId != location) {
        KD_Log1("[USB] SetLocId = [%d => %d]", m_LocationId, location);
        m_LocationId = location;
    }
    return 0;
}

int CKDUsbDevice::Close() {
    if (m_Pipe) KD_Log1("[USB] Close - [%d] %s", m_OpenIndex, m_DeviceName.c_str());
    // Close returns 0 and can be called with nothing open.
    m_Pipe.reset();
    m_OpenUsbDevice.clear();
    return 0;
}

int CKDUsbDevice::Write(const uint8_t* data, int length, int* written) {
    *written = 0;
    // With no pipe or a negative length nothing is sent; a short write reports the bytes sent in
    // *written and still fails.
    if (!m_Pipe || length < 0) return ERR_DEV_IO_ERROR;
    const size_t done = m_Pipe->Write(data, static_cast<size_t>(length), kWriteWaitMs);
    *written = static_cast<int>(done);
    if (done != static_cast<size_t>(length)) {
        KD_Log1("[USB] CP_WriteDevice - %d != %d (ERROR)", length, *written);
        return ERR_DEV_IO_ERROR;
    }
    return 0;
}

int CKDUsbDevice::Read(uint8_t* buffer, int capacity, int timeoutMs, int* received) {
    *received = 0;
    if (capacity <= 0) return ERR_DEV_IO_ERROR;
    // The buffer is zeroed before the pipe is checked, so even with no pipe open the caller gets a
    // cleared buffer; a negative timeout is passed on as 0.
    std::memset(buffer, 0, static_cast<size_t>(capacity));
    if (!m_Pipe) return ERR_DEV_IO_ERROR;
    const int got = m_Pipe->Read(buffer, static_cast<size_t>(capacity), timeoutMs < 0 ? 0 : timeoutMs);
    if (got > 0) {
        *received = got;
        return 0;
    }
    // A result of 0 is logged as a timeout and a negative one as a lost device; both give
    // ERR_DEV_IO_ERROR.
    if (got == 0) {
        KD_Log1("[USB] ReadFile - WAIT_TIMEOUT");
    } else {
        KD_Log1("[USB] ReadFile - Undefined error : %d (the device is gone)", got);
    }
    return ERR_DEV_IO_ERROR;
}

// The raw image follows its ready answer as one long stream: nothing is cleared (the bytes
// are the caller's image) and a wait that brings nothing is the caller's to judge.
int CKDUsbDevice::ReadStream(uint8_t* buffer, int capacity, int timeoutMs, int* received) {
    *received = 0;
    if (capacity <= 0 || !m_Pipe) return ERR_DEV_IO_ERROR;
    // A timeout below 1 is raised to 1 ms, and zero bytes read returns status 0 with *received 0.
    const int got = m_Pipe->Read(buffer, static_cast<size_t>(capacity), timeoutMs < 1 ? 1 : timeoutMs);
    if (got < 0) {
        KD_Log1("[USB] ReadFile - Undefined error : %d (the device is gone)", got);
        return ERR_DEV_IO_ERROR;
    }
    *received = got;
    return 0;
}

}  // namespace orvpw::transport
