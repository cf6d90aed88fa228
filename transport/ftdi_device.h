// CKDFtdiDevice: printers of the older kind and the card scanner behind an FTDI USB-serial
// chip (port types 1 and 4), driven through a D2XX driver library loaded at run time.
//
// Library: libftd2xx.so, libORVUSBXX.so, libKDUSBXX.so, each first in the folder of the
// ORVPW library and then through the ordinary dlopen search; none loads -> 1040 for every
// operation. Entry points are bound by name; one that is missing gives 1017 where it is
// used. D2XX statuses s become s + 1000 (values above 999 stay).
//
// Operations used by the transport dispatch:
//   Open          the remembered device again (by serial number or description), else the
//                 first free listed device whose description fits; 0 or a transport status.
//   Close         resets the device (and its port after an I/O error), closes the handle.
//   Write         pieces of at most 31744 bytes; gives up after 3 pieces in a row that
//                 write nothing.
//   Read          what the driver holds, at most the buffer; looks at the queue for up to
//                 2 ms (within the time-out) when it is empty (the scanner's raw reads).
//   ReadWaiting   the same, but waits up to the time-out for the first byte and returns as
//                 soon as it arrives (the exchange engine's reads).
//   Purge         drops the receive queue.  CyclePort  re-plugs the device.
//   ListDevices   the FTDI part of the device listing (count, serial, description, location).
//   Unload        closes the port and frees the library; the next call loads it again.
// Only devices with ID 0403C76Ah are listed, at most 10.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/d2xx.h"

class CKDFtdiDevice {
public:
    static constexpr uint32_t kPrinterId = 0x0403C76Au;
    static constexpr int kMaxListed = 10;
    static constexpr int kWritePiece = 31744;
    static constexpr int kReadLimit = 1024;
    static constexpr int kStatusNotLoaded = 1040;
    static constexpr int kStatusNotSupported = 1017;

    CKDFtdiDevice();
    ~CKDFtdiDevice();
    CKDFtdiDevice(const CKDFtdiDevice&) = delete;
    CKDFtdiDevice& operator=(const CKDFtdiDevice&) = delete;

    int Load();
    bool IsLoaded() const { return m_Library != nullptr; }
    void Unload();

    int Open();
    int Close();
    bool IsOpen() const { return m_Handle != nullptr; }
    int Write(const uint8_t* data, int length, int* written);
    int Read(uint8_t* buffer, int capacity, int timeoutMs, int* received);
    int ReadWaiting(uint8_t* buffer, int capacity, int timeoutMs, int* received);
    int Purge();
    int CyclePort();
    int ListDevices(uint32_t* countOrIndex, char* output, size_t outputSize, uint32_t flags);
    // Count query: enumerates the devices through the driver into the list.
    int GetConnectedDevices();

    // Scanner link mode around a raw image read: synchronous bit mode (40h) and back.
    int SetSynchronousMode();
    int SetAsynchronousMode();

    void SetRetryTimes(int times);
    void SetDescription(const std::string& description);
    void SetDeviceType(int type);
    // A serial number to open (empty: the first free device whose description fits).
    void SetDeviceName(const std::string& serial);
    const std::string& PortName() const { return m_OpenSerial; }
    int DeviceCount() const { return static_cast<int>(m_List.size()); }

    // The D2XX status s as a transport status.
    static int MapStatus(uint32_t status) {
        return status == 0 ? 0 : status > 999 ? static_cast<int>(status) : static_cast<int>(status) + 1000;
    }

    struct Entry {
        uint32_t flags = 0;
        uint32_t type = 0;
        uint32_t id = 0;
        uint32_t locId = 0;
        std::string serial;
        std::string description;
        bool inUse = false;
    };
    const std::vector<Entry>& List() const { return m_List; }
    // The entries of our ID among the first `filled` of `capacity` nodes the driver wrote,
    // at most kMaxListed; *enumerating is set when a node is not enumerated yet.
    static std::vector<Entry> EntriesFromNodes(const d2xx::FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t filled,
                                               uint32_t capacity, bool* enumerating);

    std::string m_Description = "CARD PRINTER";
    int m_DeviceType = 1;        // 1 printer, 4 scanner
    int m_OpenFlags = 0;         // 1 by serial number, 2 by description
    uint32_t m_LocationId = 0;   // of the open device; 1 when the driver reports 0
    std::string m_OpenSerial;
    std::string m_OpenDescription;
    std::string m_LoadedPath;    // file of the loaded library

    // Where the library is searched: `folder` (empty: the folder of the ORVPW library)
    // first, then the bare names through the dlopen search when `bareNames` is set.
    struct Search {
        std::string folder;
        bool bareNames = true;
    } m_Search;
    struct Waits {
        uint32_t createRetryMs = 100;   // between FT_CreateDeviceInfoList calls
        uint32_t settleMs = 200;        // before FT_GetDeviceInfoList
        uint32_t passMs = 100;          // between passes
        uint32_t enumeratingPassMs = 1000;  // between passes while a device is not enumerated
        uint32_t openRetryMs = 100;
    } m_Waits;

private:
    struct EntryPoints {
#define ORVPW_D2XX_MEMBER(name, result, args) d2xx::name##_t name = nullptr;
        ORVPW_D2XX_ENTRY_POINTS(ORVPW_D2XX_MEMBER)
#undef ORVPW_D2XX_MEMBER
    };

    int ListByInfoNodes();
    int ListByIndex();
    int OpenByName(const std::string& name, uint32_t flags);
    Entry* FindEntry(const std::string& serial);
    int Take(const Entry& entry);

    void* m_Library = nullptr;
    EntryPoints m_Ft;
    d2xx::FT_HANDLE m_Handle = nullptr;
    // The driver's read time-out as last set (FT_SetTimeouts answered OK); 0: not known,
    // so a blocking FT_Read could wait without end and is not used.
    uint32_t m_DriverReadTimeoutMs = 0;
    int m_RetryTimes = 3;
    std::string m_WantedSerial;
    std::vector<Entry> m_List;
};
