// libORVUSBXX.so: the D2XX entry points the library binds, over libftdi1 and libusb-1.0, so
// FTDI-attached printers and the card scanner work with open-source drivers only.
//
// Devices: every USB device with vendor 0403h (and the pair given to FT_SetVIDPID).
// ID = vendor << 16 | product; serial number and description from the string descriptors
// (15 and 63 characters at most); LocId = bus << 24 | the port path, one hex digit per
// port from bit 20 down (0 when unknown); Type from bcdDevice, 3 while the strings cannot
// be read (no permission yet, or the device is busy).
// Reads and writes go through libftdi's buffers; GetQueueStatus reads what has arrived
// into the handle's own queue. FT_ResetPort and FT_CyclePort reset the USB device.
// With no libftdi1 counterpart, these return FT_NOT_SUPPORTED (17): FT_SetEventNotification,
// FT_GetEventStatus, FT_SetDeadmanTimeout, FT_SetResetPipeRetryCount, FT_Rescan, FT_Reload,
// FT_GetComPortNumber, FT_StopInTask, FT_RestartInTask.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "transport/d2xx.h"

using namespace d2xx;

namespace {

// One enumerated device as seen at listing time. Bus and port path are kept so FT_Open can find
// the same physical device again in a fresh enumeration.
struct Found {
    uint32_t flags = 0;
    uint32_t type = FT_DEVICE_UNKNOWN;
    uint32_t id = 0;
    uint32_t locId = 0;
    std::string serial;
    std::string description;
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
};

// State of one open device; an FT_HANDLE is a pointer to it. rx holds bytes already taken from
// libftdi that FT_Read has not yet returned. type, id, serial and description are copied at open
// and are not refreshed.
struct Handle {
    ftdi_context* ftdi = nullptr;
    std::deque<uint8_t> rx;
    uint32_t readTimeoutMs = 0;   // 0: as long as it takes, as the driver does
    uint32_t writeTimeoutMs = 0;
    uint8_t latency = 16;
    uint8_t bitMode = 0;
    uint32_t type = 0;
    uint32_t id = 0;
    std::string serial;
    std::string description;
};

// Every entry point that touches g_list, g_open, the extra vendor/product pair or a handle takes
// this lock for its whole body. A blocking FT_Read therefore holds up every other call.
std::mutex g_lock;
std::vector<Found> g_list;  // of the last FT_CreateDeviceInfoList
// Handles handed out by OpenMatching. Valid checks membership here, so a closed or foreign handle
// gives FT_INVALID_HANDLE instead of being dereferenced.
std::vector<Handle*> g_open;
uint16_t g_extraVendor = 0x0403;
uint16_t g_extraProduct = 0xC76A;

// Only the high byte of bcdDevice is used: 0600h gives 5, 0700h gives 6, and any unlisted value
// also gives 5.
uint32_t TypeOf(uint16_t bcdDevice) {
    switch (bcdDevice >> 8) {
    case 0x04: return 0;   // FT232B / FT245B
    case 0x05: return 4;   // FT2232C
    case 0x06: return 5;   // FT232R
    case 0x07: return 6;   // FT2232H
    case 0x08: return 7;   // FT4232H
    case 0x09: return 8;   // FT232H
    default: return 5;
    }
}

// Bus 1 with ports {3, 2} gives 01000000h | 3 << 20 | 2 << 16 = 01320000h. Only six ports fit
// below the bus byte and each is cut to its low four bits, so deeper or larger ports alias.
uint32_t LocationOf(uint8_t bus, const std::vector<uint8_t>& ports) {
    if (bus == 0 || ports.empty()) return 0;
    uint32_t location = static_cast<uint32_t>(bus) << 24;
    for (size_t i = 0; i < ports.size() && i < 6; ++i)
        location |= static_cast<uint32_t>(ports[i] & 0xF) << (20 - 4 * i);
    return location;
}

bool Wanted(const libusb_device_descriptor& d) {
    return d.idVendor == 0x0403 || (d.idVendor == g_extraVendor && d.idProduct == g_extraProduct);
}

// Lists the devices in the context `ftdi` uses; calls `each` with the libusb device.
template <class Each>
int Enumerate(ftdi_context* ftdi, Each&& each) {
    // Returns -1 only when libusb cannot list devices. Devices whose descriptor cannot be read, or
    // which Wanted rejects, are skipped silently. The list is freed with its references released,
    // so `each` must not keep the libusb_device after returning.
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(ftdi->usb_ctx, &devices);
    if (count < 0) return -1;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[i], &descriptor) != 0 || !Wanted(descriptor)) continue;
        Found found;
        found.id = static_cast<uint32_t>(descriptor.idVendor) << 16 | descriptor.idProduct;
        found.bus = libusb_get_bus_number(devices[i]);
        uint8_t ports[8];
        // A path deeper than the 8-entry buffer makes libusb report an error. depth is then not
        // positive, ports stay empty and locId becomes 0.
        const int depth = libusb_get_port_numbers(devices[i], ports, sizeof ports);
        if (depth > 0) found.ports.assign(ports, ports + depth);
        found.locId = LocationOf(found.bus, found.ports);
        char description[kDescriptionField] = {};
        char serial[kSerialField] = {};
        // When the strings cannot be read, type stays FT_DEVICE_UNKNOWN and serial and description
        // stay empty, but the device is still listed.
        if (ftdi_usb_get_strings(ftdi, devices[i], nullptr, 0, description, sizeof description, serial,
                                 sizeof serial) == 0) {
            found.type = TypeOf(descriptor.bcdDevice);
            found.serial = serial;
            found.description = description;
        }
        if (!each(found, devices[i])) break;
    }
    libusb_free_device_list(devices, 1);
    return 0;
}

// Linear search by pointer value; the handle is never dereferenced before it is found in g_open.
Handle* Valid(FT_HANDLE h) {
    for (Handle* open : g_open)
        if (open == h) return open;
    return nullptr;
}

// An empty serial never counts as in use. Any other device sharing an open device's serial is
// treated as open too.
bool InUse(const std::string& serial) {
    for (Handle* open : g_open)
        if (!serial.empty() && open->serial == serial) return true;
    return false;
}

// Uses its own short-lived context. g_list is replaced only when enumeration succeeded, so after
// FT_IO_ERROR the previous list, possibly empty, is still in place.
FT_STATUS RefreshList() {
    ftdi_context* ftdi = ftdi_new();
    if (!ftdi) return FT_INSUFFICIENT_RESOURCES;
    std::vector<Found> list;
    const int result = Enumerate(ftdi, [&](Found& found, libusb_device*) {
        if (InUse(found.serial)) found.flags |= FT_FLAGS_OPENED;
        list.push_back(found);
        return true;
    });
    ftdi_free(ftdi);
    if (result != 0) return FT_IO_ERROR;
    g_list = std::move(list);
    return FT_OK;
}

// Opens the first device `match` accepts.
template <class Match>
FT_STATUS OpenMatching(Match&& match, FT_HANDLE* pHandle) {
    // Stops at the first device `match` accepts, whether or not it opens. A busy first match gives
    // FT_DEVICE_NOT_OPENED without trying later matches, and no match at all leaves
    // FT_DEVICE_NOT_FOUND. On success the context passes to the new Handle and is freed only by
    // FT_Close.
    if (!pHandle) return FT_INVALID_PARAMETER;
    *pHandle = nullptr;
    ftdi_context* ftdi = ftdi_new();
    if (!ftdi) return FT_INSUFFICIENT_RESOURCES;
    FT_STATUS status = FT_DEVICE_NOT_FOUND;
    Handle* opened = nullptr;
    Enumerate(ftdi, [&](const Found& found, libusb_device* device) {
        if (!match(found)) return true;
        if (InUse(found.serial) || ftdi_usb_open_dev(ftdi, device) != 0) {
            status = FT_DEVICE_NOT_OPENED;  // busy or no permission
            return false;
        }
        opened = new Handle;
        opened->ftdi = ftdi;
        opened->type = found.type;
        opened->id = found.id;
        opened->serial = found.serial;
        opened->description = found.description;
        status = FT_OK;
        return false;
    });
    if (!opened) {
        ftdi_free(ftdi);
        return status;
    }
    // Applies the handle's initial latency of 16 right after opening, so the chip and the stored
    // value start out the same.
    ftdi_set_latency_timer(ftdi, opened->latency);
    g_open.push_back(opened);
    *pHandle = opened;
    return FT_OK;
}

// Moves what the chip has sent into the handle's queue; one USB read at most.
FT_STATUS Pull(Handle* h) {
    // One ftdi_read_data call of up to 4096 bytes; 0 bytes adds nothing and still counts as
    // success, so callers loop or accept an empty queue.
    unsigned char chunk[4096];
    const int n = ftdi_read_data(h->ftdi, chunk, sizeof chunk);
    if (n < 0) return FT_IO_ERROR;
    h->rx.insert(h->rx.end(), chunk, chunk + n);
    return FT_OK;
}

// snprintf truncates to size - 1 characters and always ends with a zero; a null target is skipped,
// so optional outputs can be passed as null.
void CopyText(void* out, int size, const std::string& text) {
    if (out) std::snprintf(static_cast<char*>(out), static_cast<size_t>(size), "%s", text.c_str());
}

}  // namespace

// D2XX_API exports the names unmangled. LOCKED holds g_lock until the function returns.
// HANDLE_OR_FAIL declares the validated handle or returns FT_INVALID_HANDLE.
#define D2XX_API extern "C" __attribute__((visibility("default")))
#define LOCKED std::lock_guard<std::mutex> guard(g_lock)
#define HANDLE_OR_FAIL(name) \
    Handle* name = Valid(ftHandle); \
    if (!name) return FT_INVALID_HANDLE

// The count is written even when the refresh fails, and then reflects the list kept from before.
D2XX_API FT_STATUS FT_CreateDeviceInfoList(DWORD* lpdwNumDevs) {
    LOCKED;
    if (!lpdwNumDevs) return FT_INVALID_PARAMETER;
    *lpdwNumDevs = 0;
    const FT_STATUS status = RefreshList();
    *lpdwNumDevs = static_cast<DWORD>(g_list.size());
    return status;
}

// Copies the list from the last refresh without enumerating again. pDest must hold as many nodes
// as the preceding FT_CreateDeviceInfoList reported.
D2XX_API FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* pDest, DWORD* lpdwNumDevs) {
    LOCKED;
    if (!pDest || !lpdwNumDevs) return FT_INVALID_PARAMETER;
    for (size_t i = 0; i < g_list.size(); ++i) {
        const Found& f = g_list[i];
        FT_DEVICE_LIST_INFO_NODE& node = pDest[i];
        std::memset(&node, 0, sizeof node);
        node.Flags = f.flags;
        node.Type = f.type;
        node.ID = f.id;
        node.LocId = f.locId;
        CopyText(node.SerialNumber, kSerialField, f.serial);
        CopyText(node.Description, kDescriptionField, f.description);
    }
    *lpdwNumDevs = static_cast<DWORD>(g_list.size());
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetDeviceInfoDetail(DWORD dwIndex, DWORD* lpdwFlags, DWORD* lpdwType, DWORD* lpdwID,
                                          DWORD* lpdwLocId, void* lpSerialNumber, void* lpDescription,
                                          FT_HANDLE* pftHandle) {
    LOCKED;
    if (dwIndex >= g_list.size()) return FT_DEVICE_NOT_FOUND;
    const Found& f = g_list[dwIndex];
    if (lpdwFlags) *lpdwFlags = f.flags;
    if (lpdwType) *lpdwType = f.type;
    if (lpdwID) *lpdwID = f.id;
    if (lpdwLocId) *lpdwLocId = f.locId;
    CopyText(lpSerialNumber, kSerialField, f.serial);
    CopyText(lpDescription, kDescriptionField, f.description);
    // List entries carry no open handle, so a requested handle is always null.
    if (pftHandle) *pftHandle = nullptr;
    return FT_OK;
}

// FT_LIST_NUMBER_ONLY refreshes the list and reports its size. FT_LIST_BY_INDEX carries the index
// in pArg1's pointer value and refreshes only when the list is empty. Then FT_OPEN_BY_LOCATION
// writes the location ID, FT_OPEN_BY_DESCRIPTION the description, and anything else the serial.
// Any other flag combination is rejected.
D2XX_API FT_STATUS FT_ListDevices(void* pArg1, void* pArg2, DWORD Flags) {
    LOCKED;
    if (Flags & FT_LIST_NUMBER_ONLY) {
        if (!pArg1) return FT_INVALID_PARAMETER;
        const FT_STATUS status = RefreshList();
        *static_cast<DWORD*>(pArg1) = static_cast<DWORD>(g_list.size());
        return status;
    }
    if (Flags & FT_LIST_BY_INDEX) {
        const auto index = static_cast<size_t>(reinterpret_cast<uintptr_t>(pArg1));
        if (g_list.empty()) RefreshList();
        if (index >= g_list.size() || !pArg2) return FT_DEVICE_NOT_FOUND;
        const Found& f = g_list[index];
        if (Flags & FT_OPEN_BY_LOCATION)
            *static_cast<DWORD*>(pArg2) = f.locId;
        else
            CopyText(pArg2, kDescriptionField, (Flags & FT_OPEN_BY_DESCRIPTION) ? f.description : f.serial);
        return FT_OK;
    }
    return FT_INVALID_PARAMETER;
}

D2XX_API FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* pHandle) {
    LOCKED;
    // The list is filled once on first use; later opens by number use whatever the last refresh
    // found.
    if (g_list.empty()) RefreshList();
    if (deviceNumber < 0 || static_cast<size_t>(deviceNumber) >= g_list.size()) return FT_DEVICE_NOT_FOUND;
    const Found wanted = g_list[static_cast<size_t>(deviceNumber)];
    // The index refers to the stored list while the open enumerates afresh, so the entry is
    // matched by bus and port path rather than position. Two devices with unknown paths on one bus
    // both match, and the first one enumerated wins.
    return OpenMatching([&](const Found& f) { return f.bus == wanted.bus && f.ports == wanted.ports; },
                        pHandle);
}

D2XX_API FT_STATUS FT_OpenEx(void* pArg1, DWORD Flags, FT_HANDLE* pHandle) {
    LOCKED;
    if (Flags & FT_OPEN_BY_LOCATION) {
        // The location ID travels in pArg1's pointer value, as FT_ListDevices hands it out; it
        // must equal a locId from LocationOf exactly.
        const auto location = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg1));
        return OpenMatching([&](const Found& f) { return f.locId == location; }, pHandle);
    }
    if (!pArg1) return FT_INVALID_PARAMETER;
    // Serial and description comparisons are exact and case-sensitive against the strings read at
    // enumeration.
    const std::string name = static_cast<const char*>(pArg1);
    if (Flags & FT_OPEN_BY_SERIAL_NUMBER)
        return OpenMatching([&](const Found& f) { return f.serial == name; }, pHandle);
    if (Flags & FT_OPEN_BY_DESCRIPTION)
        return OpenMatching([&](const Found& f) { return f.description == name; }, pHandle);
    return FT_INVALID_PARAMETER;
}

D2XX_API FT_STATUS FT_Close(FT_HANDLE ftHandle) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    // The handle leaves g_open before it is freed, so any later call with the same pointer fails
    // Valid.
    g_open.erase(std::find(g_open.begin(), g_open.end(), h));
    ftdi_usb_close(h->ftdi);
    ftdi_free(h->ftdi);
    delete h;
    return FT_OK;
}

D2XX_API FT_STATUS FT_Read(FT_HANDLE ftHandle, void* lpBuffer, DWORD dwBytesToRead, DWORD* lpBytesReturned) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    if (!lpBuffer || !lpBytesReturned) return FT_INVALID_PARAMETER;
    *lpBytesReturned = 0;
    const auto start = std::chrono::steady_clock::now();
    // Pulls at least once per loop and checks the timeout only after each pull. With timeout 0 it
    // keeps going until enough bytes are queued. Asking for 10 bytes with a 500 ms timeout while
    // only 4 arrive returns those 4 with FT_OK.
    while (h->rx.size() < dwBytesToRead) {
        if (Pull(h) != FT_OK) return FT_IO_ERROR;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (h->readTimeoutMs != 0 && waited.count() >= h->readTimeoutMs) break;
    }
    const DWORD n = std::min<DWORD>(dwBytesToRead, static_cast<DWORD>(h->rx.size()));
    std::copy_n(h->rx.begin(), n, static_cast<uint8_t*>(lpBuffer));
    // Bytes beyond the request stay queued for the next FT_Read or are counted by
    // FT_GetQueueStatus.
    h->rx.erase(h->rx.begin(), h->rx.begin() + n);
    *lpBytesReturned = n;
    return FT_OK;
}

D2XX_API FT_STATUS FT_Write(FT_HANDLE ftHandle, void* lpBuffer, DWORD dwBytesToWrite, DWORD* lpBytesWritten) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    if (!lpBuffer || !lpBytesWritten) return FT_INVALID_PARAMETER;
    *lpBytesWritten = 0;
    // A single libftdi write; the count written may be less than requested and is reported as such
    // with FT_OK.
    const int n = ftdi_write_data(h->ftdi, static_cast<const unsigned char*>(lpBuffer), static_cast<int>(dwBytesToWrite));
    if (n < 0) return FT_IO_ERROR;
    *lpBytesWritten = static_cast<DWORD>(n);
    return FT_OK;
}

D2XX_API FT_STATUS FT_ResetDevice(FT_HANDLE ftHandle) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    // Bytes already queued on the host side are dropped first, since the reset does not touch
    // them.
    h->rx.clear();
    return ftdi_usb_reset(h->ftdi) == 0 ? FT_OK : FT_IO_ERROR;
}

D2XX_API FT_STATUS FT_Purge(FT_HANDLE ftHandle, ULONG Mask) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    if (Mask & FT_PURGE_RX) {
        h->rx.clear();
        // Both the host-side queue and libftdi's receive buffer are emptied, so no stale bytes
        // survive in either place.
        if (ftdi_tciflush(h->ftdi) != 0) return FT_IO_ERROR;
    }
    if ((Mask & FT_PURGE_TX) && ftdi_tcoflush(h->ftdi) != 0) return FT_IO_ERROR;
    return FT_OK;
}

D2XX_API FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, ULONG ReadTimeout, ULONG WriteTimeout) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    h->readTimeoutMs = ReadTimeout;
    h->writeTimeoutMs = WriteTimeout;
    // The read timeout is enforced by FT_Read's loop. The write timeout goes to libftdi only when
    // nonzero, so 0 leaves libftdi's current value.
    if (WriteTimeout) h->ftdi->usb_write_timeout = static_cast<int>(WriteTimeout);
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetQueueStatus(FT_HANDLE ftHandle, DWORD* dwRxBytes) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    if (!dwRxBytes) return FT_INVALID_PARAMETER;
    // Pulls only when the queue is empty, so the count covers what arrived up to the last pull.
    // One call may wait for a full libftdi read.
    if (h->rx.empty() && Pull(h) != FT_OK) return FT_IO_ERROR;
    *dwRxBytes = static_cast<DWORD>(h->rx.size());
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetStatus(FT_HANDLE ftHandle, DWORD* dwRxBytes, DWORD* dwTxBytes, DWORD* dwEventDWord) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    if (h->rx.empty() && Pull(h) != FT_OK) return FT_IO_ERROR;
    if (dwRxBytes) *dwRxBytes = static_cast<DWORD>(h->rx.size());
    // Neither a transmit count nor event bits are tracked, so both always read 0.
    if (dwTxBytes) *dwTxBytes = 0;
    if (dwEventDWord) *dwEventDWord = 0;
    return FT_OK;
}

D2XX_API FT_STATUS FT_SetLatencyTimer(FT_HANDLE ftHandle, UCHAR ucLatency) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    if (ftdi_set_latency_timer(h->ftdi, ucLatency) != 0) return FT_IO_ERROR;
    // The stored value changes only after the chip accepted the new latency.
    h->latency = ucLatency;
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetLatencyTimer(FT_HANDLE ftHandle, UCHAR* pucLatency) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    if (!pucLatency) return FT_INVALID_PARAMETER;
    // Asks the chip rather than returning the stored latency.
    return ftdi_get_latency_timer(h->ftdi, pucLatency) == 0 ? FT_OK : FT_IO_ERROR;
}

D2XX_API FT_STATUS FT_SetBitMode(FT_HANDLE ftHandle, UCHAR ucMask, UCHAR ucEnable) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    if (ftdi_set_bitmode(h->ftdi, ucMask, ucEnable) != 0) return FT_IO_ERROR;
    // The stored mode is the last one set; FT_GetBitMode does not report it.
    h->bitMode = ucEnable;
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetBitMode(FT_HANDLE ftHandle, UCHAR* pucMode) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    if (!pucMode) return FT_INVALID_PARAMETER;
    // Reports the current pin states read from the chip as the mode byte.
    return ftdi_read_pins(h->ftdi, pucMode) == 0 ? FT_OK : FT_IO_ERROR;
}

D2XX_API FT_STATUS FT_SetUSBParameters(FT_HANDLE ftHandle, ULONG ulInTransferSize, ULONG ulOutTransferSize) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    // A size of 0 leaves that direction's chunk size as it was.
    if (ulInTransferSize) ftdi_read_data_set_chunksize(h->ftdi, ulInTransferSize);
    if (ulOutTransferSize) ftdi_write_data_set_chunksize(h->ftdi, ulOutTransferSize);
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetDeviceInfo(FT_HANDLE ftHandle, ULONG* lpftDevice, DWORD* lpdwID, char* SerialNumber,
                                    char* Description, void*) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    if (lpftDevice) *lpftDevice = h->type;
    if (lpdwID) *lpdwID = h->id;
    CopyText(SerialNumber, kSerialField, h->serial);
    CopyText(Description, kDescriptionField, h->description);
    return FT_OK;
}

D2XX_API FT_STATUS FT_ResetPort(FT_HANDLE ftHandle) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    h->rx.clear();
    // Resets the whole USB device through libusb. A context without an open USB device gives
    // FT_IO_ERROR.
    return h->ftdi->usb_dev && libusb_reset_device(h->ftdi->usb_dev) == 0 ? FT_OK : FT_IO_ERROR;
}

// Takes no lock of its own: FT_ResetPort locks g_lock, and the mutex cannot be locked twice by one
// thread.
D2XX_API FT_STATUS FT_CyclePort(FT_HANDLE ftHandle) { return FT_ResetPort(ftHandle); }

D2XX_API FT_STATUS FT_GetDriverVersion(FT_HANDLE ftHandle, DWORD* lpdwVersion) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    (void)h;
    if (!lpdwVersion) return FT_INVALID_PARAMETER;
    const ftdi_version_info v = ftdi_get_library_version();
    *lpdwVersion = static_cast<DWORD>(v.major << 16 | v.minor << 8 | v.micro);
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetLibraryVersion(DWORD* lpdwVersion) {
    // Touches no shared state, so it runs without the lock and needs no handle.
    if (!lpdwVersion) return FT_INVALID_PARAMETER;
    const ftdi_version_info v = ftdi_get_library_version();
    *lpdwVersion = static_cast<DWORD>(v.major << 16 | v.minor << 8 | v.micro);
    return FT_OK;
}

D2XX_API FT_STATUS FT_SetVIDPID(DWORD dwVID, DWORD dwPID) {
    LOCKED;
    // Both values are cut to 16 bits and take effect at the next enumeration; devices already
    // listed or open keep what they had.
    g_extraVendor = static_cast<uint16_t>(dwVID);
    g_extraProduct = static_cast<uint16_t>(dwPID);
    return FT_OK;
}

D2XX_API FT_STATUS FT_GetVIDPID(DWORD* pdwVID, DWORD* pdwPID) {
    LOCKED;
    if (pdwVID) *pdwVID = g_extraVendor;
    if (pdwPID) *pdwPID = g_extraProduct;
    return FT_OK;
}

D2XX_API FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, ULONG BaudRate) {
    LOCKED;
    HANDLE_OR_FAIL(h);
    // Any libftdi failure, such as a rate it cannot set, is reported as FT_INVALID_PARAMETER.
    return ftdi_set_baudrate(h->ftdi, static_cast<int>(BaudRate)) == 0 ? FT_OK : FT_INVALID_PARAMETER;
}

// No counterpart in libftdi1.
D2XX_API FT_STATUS FT_SetEventNotification(FT_HANDLE, DWORD, void*) { return FT_NOT_SUPPORTED; }
D2XX_API FT_STATUS FT_GetEventStatus(FT_HANDLE, DWORD*) { return FT_NOT_SUPPORTED; }
D2XX_API FT_STATUS FT_SetDeadmanTimeout(FT_HANDLE, ULONG) { return FT_NOT_SUPPORTED; }
D2XX_API FT_STATUS FT_SetResetPipeRetryCount(FT_HANDLE, DWORD) { return FT_NOT_SUPPORTED; }
// Enumeration already runs afresh in FT_CreateDeviceInfoList, in the FT_LIST_NUMBER_ONLY query and
// in every open.
D2XX_API FT_STATUS FT_Rescan(void) { return FT_NOT_SUPPORTED; }
D2XX_API FT_STATUS FT_Reload(WORD, WORD) { return FT_NOT_SUPPORTED; }
D2XX_API FT_STATUS FT_GetComPortNumber(FT_HANDLE, int32_t*) { return FT_NOT_SUPPORTED; }
D2XX_API FT_STATUS FT_StopInTask(FT_HANDLE) { return FT_NOT_SUPPORTED; }
D2XX_API FT_STATUS FT_RestartInTask(FT_HANDLE) { return FT_NOT_SUPPORTED; }
