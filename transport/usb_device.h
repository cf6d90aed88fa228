// CKDUsbDevice: printers on the USB device-interface transport (port type 16), and the
// scanner and smart-card reader functions of the same printers (64, 32).
//
// Devices are the USB interfaces of the printer's class (printer 07h for 16, still image 06h
// for 64, smart card 0Bh for 32) whose interface path carries VID_066F&PID_5100. Bytes go
// through the kernel's usblp node (/dev/usb/lp*) when usblp is bound to the interface, else
// through the interface's bulk endpoints with libusb.
//
// Operations used by the transport dispatch:
//   Enumerate    scans sysfs (no device I/O, except the serial number query of a printer
//                whose path carries no numeric serial); returns the count, 0 to 10.
//   ListDevices  the device-interface part of the listing: count (retries), serial, description.
//   Open         finds the chosen device again (it may have moved since the listing) and opens
//                it; 0, 1002 (index not below the count, or the device left) or 1003 (no
//                access, busy). Does not block.
//   Close        releases the device; 0.
//   Write        writes all bytes, waiting up to 5 s for the device; 0 or 1004.
//   Read         one transfer of up to `capacity` bytes within the time-out; 0, or 1004 on a
//                time-out or when the device is gone.
//   ReadStream   the same for a byte stream without answer frames (the scanner's raw image):
//                straight into the caller's bytes, and a time-out is no error (0, 0 bytes).
// Every line begins with "[USB]" and is logged at level 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/usb_names.h"

namespace orvpw::transport {

// A USB interface as the system's device tree reports it.
struct UsbInterfaceRecord {
    std::string path;        // interface path (usb_names.h InterfacePath)
    std::string sysPath;     // the interface in sysfs
    std::string usbDevice;   // sysfs name of its USB device ("1-3.2")
    std::string node;        // usblp device node; empty when usblp is not bound
    std::string usbSerial;   // the device's USB serial number, may be empty
    uint16_t vendor = 0;
    uint16_t product = 0;
    int bus = 0;
    int address = 0;
    int interfaceNumber = 0;
    uint32_t location = 0;   // UsbLocationId of its port, 0 when unknown
};

// An open device: a usblp node or the interface's bulk endpoints.
class UsbPipe {
public:
    virtual ~UsbPipe() = default;
    // Bytes written (all of them, or fewer when the device stalls past timeoutMs or fails).
    virtual size_t Write(const uint8_t* data, size_t length, int timeoutMs) = 0;
    // Bytes read (> 0), 0 when nothing came within timeoutMs, -1 when the device is gone.
    virtual int Read(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
};

// OS calls (usb_device_linux.cpp).
namespace usbsys {
// Interfaces of the class, in the device tree's order, at most `limit` of them.
std::vector<UsbInterfaceRecord> ScanInterfaces(int interfaceClass, int limit);
enum class OpenError { none, gone, denied, busy, failed };
// Opens the interface's usblp node, else its bulk endpoints; null with *error and *detail.
std::unique_ptr<UsbPipe> OpenPipe(const UsbInterfaceRecord& record, OpenError* error,
                                  std::string* detail);
}  // namespace usbsys

class CKDUsbDevice {
public:
    static constexpr int kMaxListed = 10;
    static constexpr int kMaxScanned = 100;
    static constexpr int kWriteWaitMs = 5000;
    static constexpr int kNotChosen = kIndexNotChosen;  // open index: match the name to serials

    CKDUsbDevice() = default;
    ~CKDUsbDevice() { Close(); }
    CKDUsbDevice(const CKDUsbDevice&) = delete;
    CKDUsbDevice& operator=(const CKDUsbDevice&) = delete;

    void SetDeviceType(int type);
    void SetDeviceName(const char* name);
    void SetDescription(const std::string& description);
    void SetRetryTimes(int times);

    int Enumerate();
    int ListDevices(uint32_t* countOrIndex, char* output, size_t outputSize, uint32_t flags);
    int Open();
    int Close();
    bool IsOpen() const { return m_Pipe != nullptr; }
    int Write(const uint8_t* data, int length, int* written);
    int Read(uint8_t* buffer, int capacity, int timeoutMs, int* received);
    int ReadStream(uint8_t* buffer, int capacity, int timeoutMs, int* received);

    int Count() const { return static_cast<int>(m_Listed.size()); }
    // Device type of the last enumeration.
    int ListedType() const { return m_ListedType; }
    // Index of the listed device whose serial number equals `name`, or -1.
    int FindSerial(const std::string& name) const;
    // Listed device `index` (index below Count()).
    const UsbInterfaceRecord& Listed(int index) const { return m_Listed[static_cast<size_t>(index)].record; }
    const std::string& SerialAt(int index) const { return m_Listed[static_cast<size_t>(index)].serial; }
    // Name given to the open (the device's name in the older command form's identify).
    const std::string& PortName() const { return m_DeviceName; }
    // sysfs name of the USB device of the open port (empty when none is open).
    const std::string& OpenUsbDevice() const { return m_OpenUsbDevice; }

    int m_DeviceType = 16;
    std::string m_Description = "CARD PRINTER";
    int m_OpenIndex = 0;
    std::string m_DeviceName = "USBPRINT01";
    int m_RetryTimes = 3;
    int m_LocationId = 0;  // 256 + open index after an open
    // Why the last open failed when the device was there ("permission denied on ...").
    std::string m_OpenProblem;

private:
    struct Entry {
        UsbInterfaceRecord record;
        std::string serial;
    };
    int InterfaceClass() const;
    std::string DefaultName(int number) const;
    std::string AskSerial(const UsbInterfaceRecord& record);

    std::vector<Entry> m_Listed;
    int m_ListedType = 16;
    std::unique_ptr<UsbPipe> m_Pipe;
    std::string m_OpenUsbDevice;
};

}  // namespace orvpw::transport
