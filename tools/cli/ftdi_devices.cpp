// USB printers in the tool: "--device usb:SERIAL" and "--device ftdi:SERIAL", and the rows of
// FTDI-attached printers in "orvpw list".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "orvpw.h"
#include "tools/cli/cli.h"

namespace orvpw::cli {

namespace {
constexpr const char* kFtdiPrefix = "ftdi:";
constexpr const char* kUsbPrefix = "usb:";
constexpr uint32_t kUsbPrinterBySerial = 0x100100;  // USB printer-class list, name = serial
constexpr int kFtdiPrinterPort = 1;
constexpr uint32_t kFtdiPrinters = 0x1000000;
constexpr uint32_t kLocationQuery = 4;
}  // namespace

int OpenNamedDevice(std::string device) {
    // "usb:SERIAL" names a USB printer-class printer by its serial number.
    if (device.rfind(kUsbPrefix, 0) == 0) {
        std::string serial = device.substr(std::string(kUsbPrefix).size());
        return serial.empty() ? -1 : OpenDeviceEx(serial.data(), kUsbPrinterBySerial);
    }
    if (device.rfind(kFtdiPrefix, 0) != 0) return OpenDevice(device.data(), 0);
    std::string serial = device.substr(std::string(kFtdiPrefix).size());
    if (serial.empty()) return -1;
    return OpenDeviceEx(serial.data(), kFtdiPrinters);
}

int ListFtdiPrinters(Result& result, int* found) {
    // The FTDI listing answers while the newer command set is selected; put it back after.
    int generation = 0;
    GetKdclType(&generation);
    SetKdclType(1);
    uint32_t count = 0;
    const bool listed = GetConnectedDevices(kFtdiPrinterPort, &count) == 0;
    for (uint32_t index = 0; listed && index < count; ++index) {
        char serial[ORVPW_DEVICE_TEXT_SIZE] = {};
        char description[ORVPW_DEVICE_TEXT_SIZE] = {};
        if (GetDeviceInformation(kFtdiPrinterPort, index, description, serial) != 0) continue;
        uint32_t which = index;
        uint32_t location = 0;
        char text[ORVPW_DEVICE_TEXT_SIZE] = {};
        if (ListDevices(&which, text, kFtdiPrinters | kLocationQuery) == 0)
            location = static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
                       static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
        // A printer's card scanner sits on the same chip ID; its description tells it apart.
        const char* kind = std::strstr(description, "SCANNER") ? "ftdi-scanner" : "ftdi";
        char row[3 * ORVPW_DEVICE_TEXT_SIZE];
        std::snprintf(row, sizeof row, "%s %s (%s, location %Xh)", kind, serial, description, location);
        result.Add("printer" + std::to_string((*found)++), row);
    }
    SetKdclType(generation);
    SetConnectPort(0);
    return 0;
}

}  // namespace orvpw::cli
