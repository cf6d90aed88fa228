// The D2XX driver interface of FTDI USB-serial chips as the library binds it at run time:
// the Linux types (FT_STATUS, DWORD and ULONG 32-bit, FT_HANDLE a pointer), the status
// values, flags and the device-info node. Shared by the FTDI transport, our own driver
// library over libftdi1 and the test library; no OS header.
#pragma once
#include <cstdint>

namespace d2xx {

using FT_STATUS = uint32_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using UCHAR = uint8_t;
using WORD = uint16_t;
using FT_HANDLE = void*;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

// FT_ListDevices flags.
constexpr DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr DWORD FT_LIST_BY_INDEX = 0x40000000u;
constexpr DWORD FT_LIST_ALL = 0x20000000u;
// FT_OpenEx / FT_ListDevices: what the name argument is.
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD FT_OPEN_BY_DESCRIPTION = 2;
constexpr DWORD FT_OPEN_BY_LOCATION = 4;
// FT_Purge masks.
constexpr ULONG FT_PURGE_RX = 1;
constexpr ULONG FT_PURGE_TX = 2;
// Device-info node flags and the type of a device whose strings cannot be read yet.
constexpr DWORD FT_FLAGS_OPENED = 1;
constexpr DWORD FT_DEVICE_UNKNOWN = 3;
// Bit modes.
constexpr UCHAR FT_BITMODE_RESET = 0x00;
constexpr UCHAR FT_BITMODE_SYNC_FIFO = 0x40;

constexpr int kSerialField = 16;
constexpr int kDescriptionField = 64;

// One entry of FT_GetDeviceInfoList (104 bytes on 64-bit Linux, 100 on 32-bit Windows).
struct FT_DEVICE_LIST_INFO_NODE {
    ULONG Flags;
    ULONG Type;
    ULONG ID;  // vendor << 16 | product
    DWORD LocId;
    char SerialNumber[kSerialField];
    char Description[kDescriptionField];
    FT_HANDLE ftHandle;
};

// The entry points, in the order the transport binds them.
#define ORVPW_D2XX_ENTRY_POINTS(X)                                                            \
    X(FT_ListDevices, FT_STATUS, (void* pArg1, void* pArg2, DWORD Flags))                     \
    X(FT_Open, FT_STATUS, (int deviceNumber, FT_HANDLE* pHandle))                             \
    X(FT_OpenEx, FT_STATUS, (void* pArg1, DWORD Flags, FT_HANDLE* pHandle))                   \
    X(FT_Close, FT_STATUS, (FT_HANDLE ftHandle))                                              \
    X(FT_Read, FT_STATUS, (FT_HANDLE ftHandle, void* lpBuffer, DWORD dwBytesToRead,           \
                           DWORD* lpBytesReturned))                                           \
    X(FT_Write, FT_STATUS, (FT_HANDLE ftHandle, void* lpBuffer, DWORD dwBytesToWrite,         \
                            DWORD* lpBytesWritten))                                           \
    X(FT_ResetDevice, FT_STATUS, (FT_HANDLE ftHandle))                                        \
    X(FT_Purge, FT_STATUS, (FT_HANDLE ftHandle, ULONG Mask))                                  \
    X(FT_SetTimeouts, FT_STATUS, (FT_HANDLE ftHandle, ULONG ReadTimeout, ULONG WriteTimeout)) \
    X(FT_GetQueueStatus, FT_STATUS, (FT_HANDLE ftHandle, DWORD* dwRxBytes))                   \
    X(FT_SetEventNotification, FT_STATUS, (FT_HANDLE ftHandle, DWORD Mask, void* Param))      \
    X(FT_GetStatus, FT_STATUS, (FT_HANDLE ftHandle, DWORD* dwRxBytes, DWORD* dwTxBytes,       \
                                DWORD* dwEventDWord))                                         \
    X(FT_GetEventStatus, FT_STATUS, (FT_HANDLE ftHandle, DWORD* dwEventDWord))                \
    X(FT_SetLatencyTimer, FT_STATUS, (FT_HANDLE ftHandle, UCHAR ucLatency))                   \
    X(FT_GetLatencyTimer, FT_STATUS, (FT_HANDLE ftHandle, UCHAR* pucLatency))                 \
    X(FT_SetBitMode, FT_STATUS, (FT_HANDLE ftHandle, UCHAR ucMask, UCHAR ucEnable))           \
    X(FT_GetBitMode, FT_STATUS, (FT_HANDLE ftHandle, UCHAR* pucMode))                         \
    X(FT_SetUSBParameters, FT_STATUS, (FT_HANDLE ftHandle, ULONG ulInTransferSize,            \
                                       ULONG ulOutTransferSize))                              \
    X(FT_SetDeadmanTimeout, FT_STATUS, (FT_HANDLE ftHandle, ULONG ulDeadmanTimeout))          \
    X(FT_GetDeviceInfo, FT_STATUS, (FT_HANDLE ftHandle, ULONG* lpftDevice, DWORD* lpdwID,     \
                                    char* SerialNumber, char* Description, void* Dummy))      \
    X(FT_SetResetPipeRetryCount, FT_STATUS, (FT_HANDLE ftHandle, DWORD dwCount))              \
    X(FT_ResetPort, FT_STATUS, (FT_HANDLE ftHandle))                                          \
    X(FT_CyclePort, FT_STATUS, (FT_HANDLE ftHandle))                                          \
    X(FT_CreateDeviceInfoList, FT_STATUS, (DWORD* lpdwNumDevs))                               \
    X(FT_GetDeviceInfoList, FT_STATUS, (FT_DEVICE_LIST_INFO_NODE* pDest, DWORD* lpdwNumDevs)) \
    X(FT_GetDeviceInfoDetail, FT_STATUS, (DWORD dwIndex, DWORD* lpdwFlags, DWORD* lpdwType,   \
                                          DWORD* lpdwID, DWORD* lpdwLocId, void* lpSerialNumber, \
                                          void* lpDescription, FT_HANDLE* pftHandle))         \
    X(FT_GetDriverVersion, FT_STATUS, (FT_HANDLE ftHandle, DWORD* lpdwVersion))               \
    X(FT_GetLibraryVersion, FT_STATUS, (DWORD* lpdwVersion))                                  \
    X(FT_Rescan, FT_STATUS, (void))                                                           \
    X(FT_Reload, FT_STATUS, (WORD wVid, WORD wPid))                                           \
    X(FT_GetComPortNumber, FT_STATUS, (FT_HANDLE ftHandle, int32_t* lpdwComPortNumber))       \
    X(FT_SetVIDPID, FT_STATUS, (DWORD dwVID, DWORD dwPID))                                    \
    X(FT_GetVIDPID, FT_STATUS, (DWORD* pdwVID, DWORD* pdwPID))                                \
    X(FT_SetBaudRate, FT_STATUS, (FT_HANDLE ftHandle, ULONG BaudRate))                        \
    X(FT_StopInTask, FT_STATUS, (FT_HANDLE ftHandle))                                         \
    X(FT_RestartInTask, FT_STATUS, (FT_HANDLE ftHandle))

// Function pointer types: d2xx::FT_Open_t and so on.
#define ORVPW_D2XX_POINTER_TYPE(name, result, args) using name##_t = result(*) args;
ORVPW_D2XX_ENTRY_POINTS(ORVPW_D2XX_POINTER_TYPE)
#undef ORVPW_D2XX_POINTER_TYPE

// Copies a fixed-size node field into a text of at most outSize - 1 characters; the field
// need not end in a zero.
inline void CopyNodeText(const char* field, int fieldSize, char* out, int outSize) {
    if (out == nullptr || outSize <= 0) return;
    int n = 0;
    while (n < fieldSize && n < outSize - 1 && field[n] != '\0') {
        out[n] = field[n];
        ++n;
    }
    out[n] = '\0';
}

}  // namespace d2xx
