/*
 * Drives FTDI USB devices through a D2XX driver library loaded at run time. Load binds the
 * driver's entry points by name, and GetConnectedDevices fills m_List with the devices whose ID is
 * kPrinterId. Open picks an entry and OpenByName opens it; Write, Read and ReadWaiting then move
 * bytes through that one handle. The shared state is m_List, m_Handle, m_OpenSerial and
 * m_LocationId: a nonzero m_LocationId means a device was opened before, and Open reopens it by
 * the same name, while the setters clear it when the wanted device changes. Every I/O and listing
 * call runs Load first, so the library comes back after Unload.
 */
#include "transport/ftdi_device.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/status_codes.h"
#include "diag/log.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/module.h"

using namespace d2xx;

namespace {

constexpr uint64_t kFirstBytesWaitUs = 2000;  // Read: looking for the first bytes
// Sleep between queue looks in Read, so a 2000 us wait polls the queue roughly 40 times.
constexpr uint32_t kQueuePollUs = 50;
constexpr uint32_t kDriverReadTimeoutMs = 32;  // FT_Read's own time-out, set at open
constexpr uint32_t kTailPollMs = 1;  // ReadWaiting: queue looks in a wait shorter than FT_Read's

// Tried in this order, first in the library folder and then by bare name; the first that loads is
// kept.
const char* const kLibraryNames[] = {"libftd2xx.so", "libORVUSBXX.so", "libKDUSBXX.so"};

// Case-insensitive equality; the cast to unsigned char keeps std::tolower away from negative char
// values, which it does not accept.
bool SameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsScannerDescription(const std::string& text) {
    // Descriptions that mark a scanner; Open's second pass uses this to keep printers from taking
    // a scanner's entry.
    return SameNoCase(text, "CARD SCANNER A") || SameNoCase(text, "LUMORA SCANNER A");
}

// A node's text field as a string, ending at its first zero or at the field's end.
std::string FieldText(const char* field, int size) {
    // strnlen bounds the scan by the field size, so a field the driver filled without a
    // terminating zero never reads past its end.
    return std::string(field, strnlen(field, static_cast<size_t>(size)));
}

}  // namespace

CKDFtdiDevice::CKDFtdiDevice() = default;

// Unload closes any open handle before freeing the library, so destroying the object releases
// both.
CKDFtdiDevice::~CKDFtdiDevice() { Unload(); }

void CKDFtdiDevice::SetRetryTimes(int times) {
    if (times != m_RetryTimes) KD_Log2("[FTDI] SetRetryTimes = [%d => %d]", m_RetryTimes, times);
    // The log shows the requested value, but the stored count is at least 1, so every retry loop
    // runs at least once (0 or -5 become 1).
    m_RetryTimes = times < 1 ? 1 : times;
}

void CKDFtdiDevice::SetDescription(const std::string& description) {
    // Clearing the location sends the next Open down the choosing path instead of reopening the
    // remembered device.
    if (description != m_Description) m_LocationId = 0;  // another kind of device from now on
    m_Description = description;
}

void CKDFtdiDevice::SetDeviceType(int type) {
    if (type != m_DeviceType) m_LocationId = 0;
    m_DeviceType = type;
}

void CKDFtdiDevice::SetDeviceName(const std::string& serial) {
    if (serial != m_WantedSerial) m_LocationId = 0;
    m_WantedSerial = serial;
}

// ---------------------------------------------------------------------------------------
// Library

int CKDFtdiDevice::Load() {
    // Already loaded: nothing to do, and the bound entry points stay as they are.
    if (m_Library) return 0;
    const std::string folder = m_Search.folder.empty() ? orvpw::platform::LibraryFolder() : m_Search.folder;
    std::string tried;
    for (const char* name : kLibraryNames) {
        tried = folder + "/" + name;
        if ((m_Library = orvpw::platform::LoadLibrary(tried)) != nullptr) break;
    }
    // Bare names go through the platform's ordinary library search; the log below shows the last
    // name tried, whether or not it loaded.
    if (!m_Library && m_Search.bareNames) {
        for (const char* name : kLibraryNames) {
            tried = name;
            if ((m_Library = orvpw::platform::LoadLibrary(tried)) != nullptr) break;
        }
    }
    KD_Log1("[S]LoadLibrary( %s ) - %p", tried.c_str(), m_Library);
    if (!m_Library) return kStatusNotLoaded;

// Binds one function pointer per entry point named in ORVPW_D2XX_ENTRY_POINTS; a symbol the
// library lacks stays null, and each user checks for null before calling.
#define ORVPW_D2XX_BIND(name, result, args) \
    m_Ft.name = reinterpret_cast<d2xx::name##_t>(orvpw::platform::FindSymbol(m_Library, #name));
    ORVPW_D2XX_ENTRY_POINTS(ORVPW_D2XX_BIND)
#undef ORVPW_D2XX_BIND

    m_LoadedPath = orvpw::platform::LoadedLibraryPath(m_Library);
    DWORD version = 0;
    // The version packs three bytes, major in bits 16-23: for example 0x00021218 prints as
    // 2.18.24. Without the entry point, version stays 0 and the status is FT_NOT_SUPPORTED.
    FT_STATUS status = m_Ft.FT_GetLibraryVersion ? m_Ft.FT_GetLibraryVersion(&version) : FT_NOT_SUPPORTED;
    char versionText[32];
    std::snprintf(versionText, sizeof versionText, "%u.%u.%u", (version >> 16) & 0xFF,
                  (version >> 8) & 0xFF, version & 0xFF);
    KD_Log1("[.]DLL Version = [%s], Path = [%s]", versionText, m_LoadedPath.c_str());
    KD_Log1("[FTD2XX] GetLibraryVersion - R = [%d], dwVersion = [%08X]", static_cast<int>(status), version);
    // The chip maker's driver lists only its own default IDs unless told ours.
    if (m_Ft.FT_SetVIDPID) m_Ft.FT_SetVIDPID(kPrinterId >> 16, kPrinterId & 0xFFFF);
    return 0;
}

void CKDFtdiDevice::Unload() {
    Close();
    if (!m_Library) return;
    // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so the whole path is used
    // as the name.
    const std::string name = m_LoadedPath.substr(m_LoadedPath.rfind('/') + 1);
    KD_Log1("[E]FreeLibrary( %s ) - %p", name.c_str(), m_Library);
    orvpw::platform::FreeLibrary(m_Library);
    m_Library = nullptr;
    // Resetting every pointer to null makes each operation report the entry point missing, rather
    // than call into freed code, until Load binds them again.
    m_Ft = EntryPoints{};
    m_LoadedPath.clear();
    m_List.clear();  // the next load lists afresh; the location still names the device
}

// ---------------------------------------------------------------------------------------
// Listing

int CKDFtdiDevice::GetConnectedDevices() {
    if (int status = Load(); status != 0) return status;
    KD_Log2("[FTDI] CP_GetConnectedDevices - pnp_id = %Xh, m_nDeviceCount = %d", kPrinterId,
            DeviceCount());
    // Each count query starts from an empty list; Take refills it, and the functions chosen below
    // decide how.
    m_List.clear();
    if (!m_Ft.FT_CreateDeviceInfoList || !m_Ft.FT_GetDeviceInfoList) return ListByIndex();
    return ListByInfoNodes();
}

int CKDFtdiDevice::Take(const Entry& entry) {
    // Returns 1 only when the entry is added: other IDs and entries past kMaxListed are dropped
    // with 0.
    if (entry.id != kPrinterId || DeviceCount() >= kMaxListed) return 0;
    m_List.push_back(entry);
    // The device this object holds open stays marked.
    if (m_Handle && entry.serial == m_OpenSerial) m_List.back().inUse = true;
    return 1;
}

std::vector<CKDFtdiDevice::Entry> CKDFtdiDevice::EntriesFromNodes(const FT_DEVICE_LIST_INFO_NODE* nodes,
                                                                 uint32_t filled, uint32_t capacity,
                                                                 bool* enumerating) {
    std::vector<Entry> entries;
    // The driver may report more nodes than the buffer holds; clamping keeps the loop inside the
    // nodes array.
    filled = std::min(filled, capacity);
    for (uint32_t i = 0; i < filled; ++i) {
        const FT_DEVICE_LIST_INFO_NODE& node = nodes[i];
        Entry entry;
        entry.flags = node.Flags;
        entry.type = node.Type;
        entry.id = node.ID;
        entry.locId = node.LocId;
        entry.serial = FieldText(node.SerialNumber, kSerialField);
        entry.description = FieldText(node.Description, kDescriptionField);
        KD_Log3("[LIST] [%d] %xh, %xh, %xh, %xh, %s, %s, %p", static_cast<int>(i), node.Flags, node.Type,
                node.ID, node.LocId, entry.serial.c_str(), entry.description.c_str(), node.ftHandle);
        // A node of unknown type is a device the driver has not finished enumerating; the caller
        // uses this to grant an extra pass.
        if (node.Type == FT_DEVICE_UNKNOWN && enumerating) *enumerating = true;
        // Only our ID is kept, at most kMaxListed entries; Take checks the same limit again
        // against the whole list.
        if (entry.id == kPrinterId && entries.size() < static_cast<size_t>(kMaxListed))
            entries.push_back(std::move(entry));
    }
    return entries;
}

int CKDFtdiDevice::ListByInfoNodes() {
    int passes = m_RetryTimes;
    FT_STATUS ft = FT_OK;
    for (int pass = 0; pass < passes; ++pass) {
        DWORD count = 0;
        // Inner retries: up to m_RetryTimes calls to FT_CreateDeviceInfoList until it reports at
        // least one device, with messages pumped between calls but not after the last.
        for (int t = 0; t < m_RetryTimes; ++t) {
            ft = m_Ft.FT_CreateDeviceInfoList(&count);
            KD_Log3("[FTDI] FT_CreateDeviceInfoList - dwCount = %d, iFtStatus = %d", count, ft);
            if (ft == FT_OK && count > 0) break;
            count = 0;
            if (t + 1 < m_RetryTimes) KD_PumpMessages(m_Waits.createRetryMs);
        }
        bool enumerating = false;
        if (count > 0) {
            KD_PumpMessages(m_Waits.settleMs);
            // The driver writes one node per device it counted: room for all of them.
            std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
            DWORD filled = count;
            ft = m_Ft.FT_GetDeviceInfoList(nodes.data(), &filled);
            if (ft == FT_OK) {
                for (const Entry& entry : EntriesFromNodes(nodes.data(), filled, count, &enumerating))
                    Take(entry);
            }
        }
        // Any device listed ends the passes at once.
        if (DeviceCount() > 0) break;
        // A device still being enumerated earns one more pass.
        if (pass == 0 && enumerating) ++passes;
        if (pass + 1 < passes) {
            KD_Log2("[FTDI] RETRY = %d, m_nDeviceCount = %d, iFtStatus = %d", pass + 1, DeviceCount(),
                    static_cast<int>(ft));
            KD_PumpMessages(enumerating ? m_Waits.enumeratingPassMs : m_Waits.passMs);
        }
    }
    // An empty list after every pass is ERR_DEV_NOT_FOUND; the driver's own status only reaches
    // the log.
    return DeviceCount() > 0 ? 0 : ERR_DEV_NOT_FOUND;
}

// Without the device-info-list functions: FT_ListDevices by index, and each device opened
// for its ID.
int CKDFtdiDevice::ListByIndex() {
    if (!m_Ft.FT_ListDevices) return kStatusNotSupported;
    int passes = m_RetryTimes;
    for (int pass = 0; pass < passes; ++pass) {
        DWORD count = 0;
        FT_STATUS ft = FT_OK;
        // Three quick tries, without waiting between them, for the number of devices.
        for (int t = 0; t < 3; ++t) {
            ft = m_Ft.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
            KD_Log3("[FTDI] FT_ListDevices - dwCount = %d, iFtStatus = %d", count, ft);
            if (ft == FT_OK && count > 0) break;
            count = 0;
        }
        bool enumerating = false;
        for (DWORD i = 0; i < count && DeviceCount() < kMaxListed; ++i) {
            char text[kDescriptionField + 1] = {};
            // With FT_LIST_BY_INDEX the driver takes the device index in the pointer argument
            // itself, so the index is cast to a pointer.
            void* index = reinterpret_cast<void*>(static_cast<uintptr_t>(i));
            Entry entry;
            if (m_Ft.FT_ListDevices(index, text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) == FT_OK)
                entry.serial = FieldText(text, kSerialField);
            DWORD location = 0;
            if (m_Ft.FT_ListDevices(index, &location, FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION) == FT_OK)
                entry.locId = location;
            // Without FT_Open the ID cannot be read, so the pass ends; with the serial and
            // location already read, nothing is added.
            if (!m_Ft.FT_Open) break;
            FT_HANDLE handle = nullptr;
            ft = m_Ft.FT_Open(static_cast<int>(i), &handle);
            KD_Log3("FT_Open - iFtStatus = %d, ftHandle = %p", ft, handle);
            // The entry is kept with our ID but no serial number, so it counts as listed, yet Open
            // never chooses it, since Open skips entries with an empty serial.
            if (ft == FT_INVALID_HANDLE) {
                // Not enumerated yet: kept without a serial number.
                entry.type = FT_DEVICE_UNKNOWN;
                entry.id = kPrinterId;
                entry.serial.clear();
                enumerating = true;
                Take(entry);
                continue;
            }
            // Any other failure to open leaves this index out of the list.
            if (ft != FT_OK) continue;
            ULONG type = 0;
            DWORD id = 0;
            char serial[kSerialField + 1] = {};
            char description[kDescriptionField + 1] = {};
            if (m_Ft.FT_GetDeviceInfo) {
                ft = m_Ft.FT_GetDeviceInfo(handle, &type, &id, serial, description, nullptr);
                KD_Log3("FT_GetDeviceInfo - iFtStatus = %d - %d, %08Xh, %s, %s", ft, type, id, serial,
                        description);
                if (ft == FT_OK) {
                    entry.type = type;
                    entry.id = id;
                    entry.serial = FieldText(serial, kSerialField);
                    entry.description = FieldText(description, kDescriptionField);
                    // Take is called only when FT_GetDeviceInfo succeeded; Take itself drops IDs
                    // other than kPrinterId.
                    Take(entry);
                }
            }
            // The handle opened just to read the ID is closed again, whether or not the entry was
            // kept.
            if (m_Ft.FT_Close) m_Ft.FT_Close(handle);
        }
        if (DeviceCount() > 0) break;
        if (pass == 0 && enumerating) ++passes;
        if (pass + 1 < passes) {
            KD_Log2("[FTDI] RETRY = %d, m_nDeviceCount = %d, iFtStatus = %d", pass + 1, DeviceCount(),
                    static_cast<int>(ft));
            KD_PumpMessages(enumerating ? m_Waits.enumeratingPassMs : m_Waits.passMs);
        }
    }
    return DeviceCount() > 0 ? 0 : ERR_DEV_NOT_FOUND;
}

int CKDFtdiDevice::ListDevices(uint32_t* countOrIndex, char* output, size_t outputSize,
                               uint32_t flags) {
    // The low four bits pick the query: 0 re-enumerates and returns the count, 4 the location, 2
    // the description, and any other value the serial number.
    const uint32_t query = flags & 0xFu;
    if (query == 0) {
        int status = GetConnectedDevices();
        if (countOrIndex) *countOrIndex = static_cast<uint32_t>(DeviceCount());
        return status;
    }
    if (int status = Load(); status != 0) return status;
    const uint32_t index = countOrIndex ? *countOrIndex : 0;
    // Index queries read the list built by the last count query and never enumerate again; an
    // index past its end gives ERR_DEV_NOT_FOUND with empty text or location 0.
    const bool known = index < m_List.size();
    const int status = known ? 0 : ERR_DEV_NOT_FOUND;
    if (query == 4) {
        const uint32_t location = known ? m_List[index].locId : 0;
        // The location is copied as its four raw bytes, and only when the buffer has room for all
        // of them.
        if (output && outputSize >= sizeof location) std::memcpy(output, &location, sizeof location);
        KD_Log2("[FTDI] [%d] LID = %X, iStatus = %d", static_cast<int>(index), location, status);
        return status;
    }
    std::string text;
    if (known) text = query == 2 ? m_List[index].description : m_List[index].serial;
    if (output && outputSize > 0) {
        // Text is cut to fit and always ends with a zero: with outputSize 8, a ten-character
        // serial gives its first 7 characters and the zero.
        const size_t n = std::min(text.size(), outputSize - 1);
        std::memcpy(output, text.data(), n);
        output[n] = '\0';
    }
    if (query == 2)
        KD_Log2("[FTDI] [%d] DES = %s, iStatus = %d", static_cast<int>(index), text.c_str(), status);
    else
        KD_Log2("[FTDI] [%d] S/N = %s, iStatus = %d", static_cast<int>(index), text.c_str(), status);
    return status;
}

// ---------------------------------------------------------------------------------------
// Open and close

CKDFtdiDevice::Entry* CKDFtdiDevice::FindEntry(const std::string& serial) {
    for (Entry& entry : m_List)
        if (entry.serial == serial) return &entry;
    return nullptr;
}

int CKDFtdiDevice::Open() {
    if (int status = Load(); status != 0) return status;
    // Closing first frees the entry of the device held now, so it can be chosen again.
    if (m_Handle) Close();
    int status;
    // A nonzero location means OpenByName succeeded before and no setter has changed the wanted
    // device since: reopen it by the same name and the same way.
    if (m_LocationId != 0) {
        if (m_List.empty()) {
            status = GetConnectedDevices();
            if (!KD_IsSuccessLike(status)) {
                KD_Log2("[FTDI] Open  - Status = %d (GetConnectedDevices)", status);
                return status;
            }
        }
        status = m_OpenFlags == FT_OPEN_BY_DESCRIPTION ? OpenByName(m_OpenDescription, FT_OPEN_BY_DESCRIPTION)
                                                       : OpenByName(m_OpenSerial, FT_OPEN_BY_SERIAL_NUMBER);
    } else {
        // The listing status is not checked here; an empty list ends with ERR_DEV_NOT_FOUND below.
        if (m_List.empty()) GetConnectedDevices();
        // A printer and its scanner share the ID: the entry must be the kind asked for,
        // by its description (or the serial number asked for).
        const Entry* chosen = nullptr;
        for (int pass = 0; pass < 2 && !chosen; ++pass) {
            for (const Entry& entry : m_List) {
                // Entries already open and entries without a serial number, such as devices still
                // enumerating, cannot be opened by serial number, so they are skipped.
                if (entry.inUse || entry.serial.empty()) continue;
                bool fits;
                // With a wanted serial number, both passes make the same test, so the second pass
                // adds nothing.
                if (!m_WantedSerial.empty())
                    fits = entry.serial == m_WantedSerial;
                else if (pass == 0)
                    fits = SameNoCase(entry.description, m_Description);
                else  // a printer whose description was never set up: anything not a scanner
                    fits = m_DeviceType != 4 && !IsScannerDescription(entry.description);
                if (fits) {
                    chosen = &entry;
                    break;
                }
            }
        }
        if (!chosen)
            status = m_List.empty() ? ERR_DEV_NOT_FOUND : ERR_DEV_NOT_OPENED;
        else
            status = OpenByName(chosen->serial, FT_OPEN_BY_SERIAL_NUMBER);
    }
    KD_Log2("[FTDI] Open  - Status = %d, %d, %xh, %s, %p", status, m_DeviceType, m_LocationId,
            m_OpenSerial.c_str(), m_Handle);
    return status;
}

int CKDFtdiDevice::OpenByName(const std::string& name, uint32_t flags) {
    if (!m_Ft.FT_OpenEx) return kStatusNotSupported;
    FT_STATUS ft = FT_DEVICE_NOT_FOUND;
    FT_HANDLE handle = nullptr;
    for (int attempt = 0; attempt < m_RetryTimes; ++attempt) {
        KD_Log1("   CP_UsbOpen - pName = [%s], dwFlags = [%d]", name.c_str(), static_cast<int>(flags));
        ft = m_Ft.FT_OpenEx(const_cast<char*>(name.c_str()), flags, &handle);
        // Retrying a device the driver does not find cannot help, so only other failures are tried
        // again after a wait.
        if (ft == FT_OK || ft == FT_DEVICE_NOT_FOUND) break;
        if (attempt + 1 < m_RetryTimes) KD_PumpMessages(m_Waits.openRetryMs);
    }
    if (ft != FT_OK) return MapStatus(ft);
    m_Handle = handle;
    Entry* entry = nullptr;
    // The first free entry of the same name, matched on description or serial according to how the
    // device was opened.
    for (Entry& candidate : m_List)
        if (!candidate.inUse && (flags == FT_OPEN_BY_DESCRIPTION ? candidate.description == name
                                                                 : candidate.serial == name)) {
            entry = &candidate;
            break;
        }
    m_OpenFlags = static_cast<int>(flags);
    uint32_t location = 0;
    if (entry) {
        entry->inUse = true;
        location = entry->locId;
        m_OpenSerial = entry->serial;
        m_OpenDescription = entry->description;
    } else if (flags == FT_OPEN_BY_SERIAL_NUMBER) {
        m_OpenSerial = name;
    } else {
        m_OpenDescription = name;
    }
    KD_Log2("[FTDI] SetLocId = %Xh => %Xh", m_LocationId, location);
    m_LocationId = location;
    if (m_Ft.FT_SetLatencyTimer) m_Ft.FT_SetLatencyTimer(m_Handle, 16);
    m_DriverReadTimeoutMs = 0;
    // m_DriverReadTimeoutMs is set only when the driver accepted the time-outs, since
    // ReadWaiting's blocking reads depend on it.
    if (m_Ft.FT_SetTimeouts && m_Ft.FT_SetTimeouts(m_Handle, kDriverReadTimeoutMs, 3000) == FT_OK)
        m_DriverReadTimeoutMs = kDriverReadTimeoutMs;
    if (m_LocationId == 0) {
        // A driver that reports location 0 would make the next Open take the choosing path; 1
        // keeps it on the reopen path.
        m_LocationId = 1;
        KD_Log2("   m_OpenDev.LocId = 0 => 1 (changed)");
    }
    return 0;
}

int CKDFtdiDevice::Close() {
    KD_Log2("[FTDI] Close - %d, %x, %s, %p, %p", m_DeviceType, m_LocationId, m_OpenSerial.c_str(),
            m_Library, m_Handle);
    // With nothing open, Close only logs and returns 0.
    if (!m_Handle) return 0;
    FT_STATUS ft = m_Ft.FT_ResetDevice ? m_Ft.FT_ResetDevice(m_Handle) : FT_NOT_SUPPORTED;
    KD_Log2("[FTD2XX] CP_CloseDevice - FT_ResetDevice - iStatus = %d", ft);
    // The port is reset only when the device reset failed with an I/O error and the entry point
    // exists.
    if (ft == FT_IO_ERROR && m_Ft.FT_ResetPort) {
        ft = m_Ft.FT_ResetPort(m_Handle);
        KD_Log2("[FTD2XX] CP_CloseDevice - FT_ResetPort - iStatus = %d", ft);
    }
    ft = m_Ft.FT_Close ? m_Ft.FT_Close(m_Handle) : FT_NOT_SUPPORTED;
    KD_Log2("[FTD2XX] CP_CloseDevice - FT_Close - iStatus = %d", ft);
    // m_OpenSerial and m_LocationId stay, so the next Open reopens the same device; only the
    // handle and the read time-out are dropped.
    m_Handle = nullptr;
    m_DriverReadTimeoutMs = 0;
    for (Entry& entry : m_List)
        if (entry.serial == m_OpenSerial) entry.inUse = false;
    return 0;
}

// ---------------------------------------------------------------------------------------
// I/O

int CKDFtdiDevice::Purge() {
    if (int status = Load(); status != 0) return status;
    if (!m_Handle) return ERR_DEV_NOT_OPENED;
    if (!m_Ft.FT_Purge) return kStatusNotSupported;
    // Only the receive queue is dropped; bytes waiting to be sent stay.
    return MapStatus(m_Ft.FT_Purge(m_Handle, FT_PURGE_RX));
}

int CKDFtdiDevice::Write(const uint8_t* data, int length, int* written) {
    *written = 0;
    if (int status = Load(); status != 0) return status;
    if (!m_Handle) return ERR_DEV_NOT_OPENED;
    if (!m_Ft.FT_Write) return kStatusNotSupported;
    int emptyTries = 0;
    while (*written < length) {
        // Pieces of at most kWritePiece bytes: 70000 bytes go out as 31744, 31744 and 6512.
        const DWORD piece = static_cast<DWORD>(std::min(length - *written, kWritePiece));
        DWORD sent = 0;
        FT_STATUS ft = m_Ft.FT_Write(m_Handle, const_cast<uint8_t*>(data + *written), piece, &sent);
        if (ft != FT_OK) return MapStatus(ft);
        // A count above the piece is cut to it, so *written never passes length.
        sent = std::min(sent, piece);
        if (sent == 0) {
            // After three writes in a row that send nothing, the loop stops and 0 is returned;
            // *written then holds what actually went out.
            if (++emptyTries >= 3) break;
            continue;
        }
        emptyTries = 0;
        *written += static_cast<int>(sent);
    }
    return 0;
}

int CKDFtdiDevice::Read(uint8_t* buffer, int capacity, int timeoutMs, int* received) {
    *received = 0;
    if (int status = Load(); status != 0) return status;
    if (!m_Handle) return ERR_DEV_NOT_OPENED;
    if (!m_Ft.FT_GetQueueStatus || !m_Ft.FT_Read) return kStatusNotSupported;
    // The scanner's raw reads call this in a loop of their own; a short look at the queue
    // (at most kFirstBytesWaitUs, never past the caller's time-out) hands over bytes in
    // flight as they arrive instead of one loop later.
    const uint64_t waitUs = std::min<uint64_t>(kFirstBytesWaitUs, timeoutMs > 0 ? uint64_t(timeoutMs) * 1000 : 0);
    const uint64_t start = orvpw::platform::MicroCounter();
    DWORD queued = 0;
    for (;;) {
        FT_STATUS ft = m_Ft.FT_GetQueueStatus(m_Handle, &queued);
        if (ft != FT_OK) return MapStatus(ft);
        if (queued > 0) break;
        // Nothing arrived within the wait: 0 with nothing received, not a time-out status.
        if (orvpw::platform::MicroCounter() - start >= waitUs) return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(kQueuePollUs));
    }
    FT_STATUS ft;
    // At most what is queued, the buffer and kReadLimit, so this FT_Read returns without waiting
    // for more.
    const DWORD wanted = std::min<DWORD>(queued, static_cast<DWORD>(std::min(capacity, kReadLimit)));
    DWORD got = 0;
    ft = m_Ft.FT_Read(m_Handle, buffer, wanted, &got);
    *received = static_cast<int>(std::min(got, wanted));
    return MapStatus(ft);
}

int CKDFtdiDevice::ReadWaiting(uint8_t* buffer, int capacity, int timeoutMs, int* received) {
    *received = 0;
    if (int status = Load(); status != 0) return status;
    if (!m_Handle) return ERR_DEV_NOT_OPENED;
    if (!m_Ft.FT_GetQueueStatus || !m_Ft.FT_Read) return kStatusNotSupported;
    // A negative capacity counts as 0, and a capacity above kReadLimit is cut to 1024.
    const DWORD limit = static_cast<DWORD>(std::clamp(capacity, 0, kReadLimit));
    if (limit == 0) return 0;
    DWORD queued = 0;
    FT_STATUS ft = m_Ft.FT_GetQueueStatus(m_Handle, &queued);
    if (ft != FT_OK) return MapStatus(ft);
    DWORD first = 0;
    if (queued == 0) {
        // Nothing yet: wait for the first byte inside the driver, whose FT_Read returns the
        // moment the byte arrives or after its own read time-out, and ask again until the
        // caller's time-out has passed. Its last part, shorter than one driver wait, and a
        // driver whose read time-out is not known are covered by looking at the queue.
        const uint64_t start = orvpw::platform::MicroCounter();
        const uint64_t limitUs = timeoutMs > 0 ? uint64_t(timeoutMs) * 1000 : 0;
        for (;;) {
            const uint64_t elapsed = orvpw::platform::MicroCounter() - start;
            if (elapsed >= limitUs) return 0;
            // A blocking one-byte read is used only while a whole driver wait still fits. With a
            // 32 ms driver time-out and 100 ms asked, reads start at about 0, 32 and 64 ms; at
            // about 96 ms only 4 ms remain, and the queue is polled every millisecond.
            if (m_DriverReadTimeoutMs > 0 && limitUs - elapsed >= uint64_t(m_DriverReadTimeoutMs) * 1000) {
                ft = m_Ft.FT_Read(m_Handle, buffer, 1, &first);
                if (ft != FT_OK) return MapStatus(ft);
                if (first > 0) {
                    // A reported count above 1 is cut to the one byte asked for.
                    first = 1;
                    break;
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(kTailPollMs));
                ft = m_Ft.FT_GetQueueStatus(m_Handle, &queued);
                if (ft != FT_OK) return MapStatus(ft);
                if (queued > 0) break;
            }
        }
        if (first > 0) {
            // The rest of what arrived with the first byte.
            ft = m_Ft.FT_GetQueueStatus(m_Handle, &queued);
            // The first byte came alone or the queue look failed: that one byte is returned with
            // the mapped status.
            if (ft != FT_OK || queued == 0) {
                *received = 1;
                return MapStatus(ft);
            }
        }
    }
    // The first byte, if one was read, already sits at buffer[0]; the rest goes after it and takes
    // up the remaining room.
    const DWORD wanted = std::min<DWORD>(queued, limit - first);
    DWORD got = 0;
    ft = m_Ft.FT_Read(m_Handle, buffer + first, wanted, &got);
    *received = static_cast<int>(first + std::min(got, wanted));
    return MapStatus(ft);
}

int CKDFtdiDevice::CyclePort() {
    if (int status = Load(); status != 0) return status;
    // This checks for the entry point before the handle, so a missing FT_CyclePort gives 1017 even
    // when nothing is open.
    if (!m_Ft.FT_CyclePort) return kStatusNotSupported;
    if (!m_Handle) return ERR_DEV_NOT_OPENED;
    return MapStatus(m_Ft.FT_CyclePort(m_Handle));
}

int CKDFtdiDevice::SetSynchronousMode() {
    if (int status = Load(); status != 0) return status;
    if (!m_Handle) return ERR_DEV_NOT_OPENED;
    if (!m_Ft.FT_SetLatencyTimer || !m_Ft.FT_SetTimeouts || !m_Ft.FT_SetBitMode) return kStatusNotSupported;
    FT_STATUS ft = m_Ft.FT_SetLatencyTimer(m_Handle, 2);
    KD_Log2("[SCAN] CP_SetLatencyTimer( %dms ) - ftStatus = %d", 2, ft);
    ft = m_Ft.FT_SetTimeouts(m_Handle, 12000, 5000);
    KD_Log2("[SCAN] CP_SetTimeouts (R:%d, W:%d) - ftStatus = %d", 12000, 5000, ft);
    // The long 12000 ms read time-out becomes the driver wait that ReadWaiting relies on; on
    // failure, blocking reads are not used.
    m_DriverReadTimeoutMs = ft == FT_OK ? 12000 : 0;
    ft = m_Ft.FT_SetBitMode(m_Handle, 0xFF, FT_BITMODE_SYNC_FIFO);
    KD_Log2("[SCAN] CP_SetBitMode (%02Xh, %02Xh) (Synchronous)", FT_BITMODE_SYNC_FIFO, 0xFF);
    // Only the bit-mode status is returned; the latency and time-out statuses reach the log alone.
    return MapStatus(ft);
}

int CKDFtdiDevice::SetAsynchronousMode() {
    if (int status = Load(); status != 0) return status;
    if (!m_Handle) return ERR_DEV_NOT_OPENED;
    if (!m_Ft.FT_SetLatencyTimer || !m_Ft.FT_ResetDevice || !m_Ft.FT_SetBitMode) return kStatusNotSupported;
    // The result of leaving the synchronous bit mode is neither checked nor logged as a status.
    m_Ft.FT_SetBitMode(m_Handle, 0xFF, FT_BITMODE_RESET);
    KD_Log2("[SCAN] CP_SetBitMode (%02Xh, %02Xh) (Asynchronous)", 0xFF, FT_BITMODE_RESET);
    const int reset = MapStatus(m_Ft.FT_ResetDevice(m_Handle));
    KD_Log2("[SCAN] CP_ResetDevice( ) - ftStatus = %d", reset);
    FT_STATUS ft = m_Ft.FT_SetLatencyTimer(m_Handle, 16);
    KD_Log2("[SCAN] CP_SetLatencyTimer( %dms ) - ftStatus = %d", 16, ft);
    // The reset status is only logged; the status returned is that of setting the latency back to
    // 16 ms.
    return MapStatus(ft);
}
