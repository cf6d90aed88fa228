// Opening a printer and learning who it is: port type selection from the name and flags,
// the transport open, the once-per-process identify sequence, version/type/model, restart.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/controller.h"
#include "diag/log.h"
#include "diag/settings.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/profile_file.h"

namespace {

// The first matching bit in table order wins, so 0x1100000 gives KD_PORT_USB rather than
// KD_PORT_US2. No listed bit gives 0.
int DeviceTypeFromFlags(uint32_t flags) {
    static const struct { uint32_t bit; int type; } order[] = {
        {0x1000000, KD_PORT_USB}, {0x2000000, KD_PORT_COM}, {0x4000000, KD_PORT_SCN},
        {0x8000000, KD_PORT_NET}, {0x100000, KD_PORT_US2},  {0x400000, KD_PORT_USC},
        {0x200000, KD_PORT_SCD},  {0x800000, KD_PORT_NE2},
    };
    for (const auto& entry : order)
        if (flags & entry.bit) return entry.type;
    return 0;
}

// Parses a dotted IPv4 address; parts of 256 or more become 0.
bool ParseDotted(const char* name, uint8_t address[4]) {
    int part = 0;
    long value = -1;
    for (const char* p = name;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 100000) value = 100000;
        } else if ((c == '.' || c == '\0') && value >= 0 && part < 4) {
            address[part++] = static_cast<uint8_t>(value >= 256 ? 0 : value);
            value = -1;
            if (c == '\0') break;
        } else {
            return false;
        }
    }
    return part == 4;
}

}  // namespace

int CKDCtrl::KD_OpenDevice(const char* name, uint32_t flags) {
    const std::string deviceName = name ? name : "";
    // The version is reset to -1, so the firmware gates below reread it unless the port check's
    // open has already done so.
    m_bFwVersion = -1;
    m_Reopened = 0;
    // An open port is closed first. Otherwise no purge is left pending.
    if (CP_IsOpen())
        KD_PrinterClose();
    else
        m_PurgeNeeded = 0;
    KD_Log2("dwFlags = [%08Xh] (D)", flags);
    KD_BeginMsgWindow();

    int deviceType = DeviceTypeFromFlags(flags);
    if (flags == 0 || deviceType == 0) {
        const char* n = deviceName.c_str();
        const size_t length = deviceName.size();
        const int networkType = m_PortType == KD_PORT_NE2 ? KD_PORT_NE2 : KD_PORT_NET;
        if (length == 0)
            deviceType = KD_PORT_USB;
        else if (deviceName.rfind("/dev/tty", 0) == 0 || deviceName.rfind("/dev/pts/", 0) == 0)
            deviceType = KD_PORT_COM;  // a serial device named by its path
        else if (std::strstr(n, "COM"))
            deviceType = KD_PORT_COM;
        else if (std::strstr(n, "USBPRINT"))
            deviceType = KD_PORT_US2;
        else if (std::strstr(n, "USBSCAN"))
            deviceType = KD_PORT_USC;
        else if (std::strstr(n, "SCANNER"))
            deviceType = KD_PORT_SCN;
        else if ((length > 1 && n[1] == '.') || (length > 2 && n[2] == '.'))
            deviceType = networkType;
        else if (length > 3 && n[3] == '.')
            deviceType = networkType;
        else
            deviceType = KD_PORT_USB;
    }
    // A network port type upgrades to NE2 when the name or flags point to NE2.
    if (m_PortType == KD_PORT_NET && deviceType == KD_PORT_NE2) m_PortType = KD_PORT_NE2;
    KD_Log1("m_PortType = [%d], iDeviceType = [%d]", m_PortType.load(), deviceType);
    if (m_PortType == KD_PORT_US2) {
        KD_Log1("Go NewORV open");
        deviceType = KD_PORT_US2;
    }

    int portType;
    // A non-zero current port type overrides the type derived from the flags or name.
    if (m_PortType != 0 || deviceType != 0) {
        if (m_PortType != 0) deviceType = m_PortType;
    }
    // The device-interface list is rebuilt only when it is empty or holds another type. Any listed
    // device means US2, and none falls back to USB.
    if (deviceType == 0 || deviceType == KD_PORT_US2) {
        if (m_UsbDevice.Count() == 0 || m_UsbDevice.ListedType() != KD_PORT_US2) {
            m_UsbDevice.SetDeviceType(KD_PORT_US2);
            m_UsbDevice.Enumerate();
        }
        portType = m_UsbDevice.Count() > 0 ? KD_PORT_US2 : KD_PORT_USB;
    } else {
        portType = deviceType;
    }
    m_PortType = portType;
    KD_Log1("m_PortType = [%d] - KD_OpenDevice", portType);
    if (m_PortType == 0) {
        m_PortType = KD_PORT_USB;
        KD_Log1("m_PortType = [%d] - KD_OpenDevice (2nd)", m_PortType.load());
    }

    switch (m_PortType) {
    case KD_PORT_USB:
        // A serial number names one FTDI printer: open that one. Without a name the port
        // check searches.
        m_FtdiDevice.SetDeviceType(KD_PORT_USB);
        // An empty name then switches the port type to KD_PORT_ALL.
        m_FtdiDevice.SetDeviceName(deviceName);
        if (deviceName.empty()) {
            m_PortType = KD_PORT_ALL;
            KD_Log1("[ONLY_K_NEW]");
        }
        break;
    case KD_PORT_SCN:
        m_FtdiDevice.SetDeviceType(KD_PORT_SCN);
        // A name containing "SCANNER" is passed on as empty.
        m_FtdiDevice.SetDeviceName(std::strstr(deviceName.c_str(), "SCANNER") ? std::string() : deviceName);
        break;
    case KD_PORT_NET:
    case KD_PORT_NE2: {
        KD_Log1("[OPEN] IP (%s)", deviceName.c_str());
        // Zero-initialised, because the parse result is ignored. A name that is not a full dotted
        // address leaves the missing parts at 0.
        uint8_t address[4] = {0, 0, 0, 0};
        ParseDotted(deviceName.c_str(), address);
        KD_Log3("%d.%d.%d.%d (%d)", address[0], address[1], address[2], address[3],
                static_cast<int>(deviceName.size()));
        // A board not already known is added on kNewerBoardPort and flagged as newer, which sends
        // this open to NE2.
        if (m_NetDevice.FindBoard(address) < 0) {
            m_NetDevice.AddBoard(address, CKDNetwork::kNewerBoardPort);
            m_NetDevice.m_NewerBoard = 1;
            KD_Log3("netStatus %d (%d)", m_NetDevice.m_NewerBoard, m_NetDevice.BoardCount());
        }
        if (m_NetDevice.m_NewerBoard) m_PortType = KD_PORT_NE2;
        KD_Log2("[NET] SetDeviceType = [%d]", m_PortType.load());
        // 16 bytes hold the longest dotted form (15 characters) plus its terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", address[0], address[1], address[2],
                      address[3]);
        m_NetDevice.SetDeviceName(text);
        break;
    }
    case KD_PORT_COM:
        m_ComDevice.SetDeviceName(deviceName.c_str());
        break;
    case KD_PORT_US2:
    case KD_PORT_SCD:
    case KD_PORT_USC:
        KD_SelectUsbDevice(deviceName, flags);
        break;
    default:
        break;
    }

    const int portNow = m_PortType;
    // The newer command set follows the final port type: it is 1 for US2, USC and NE2, and 0
    // otherwise.
    SetNewKDCL(portNow == KD_PORT_US2 || portNow == KD_PORT_USC || portNow == KD_PORT_NE2 ? 1 : 0);

    KD_Log1("KD_OpenDevice - KD_PortCheck");
    // Identification and the version-dependent steps run only after a successful port check.
    int status = KD_PortCheck(1);
    if (status == 0) {
        KD_Log1("KD_OpenDevice - KD_GetPrinterInfo");
        if (m_bFirstOpen) {
            KD_Identify();
        } else if (m_bFwVersion < 0) {
            // The identify ran in an earlier open: read the version again so that the
            // firmware gates see the printer that is open now.
            KD_GetPrinterInfo(nullptr, nullptr, nullptr);
        }
        if (m_NewKDCL) {
            KD_Log1("NO KD5X_DATA");
            if (KD_OnOpen().sendHeatTable) KD_OnOpen().sendHeatTable(*this);
            if (m_bFwVersion > 225) {
                KD_GetRibbonMaker();
            }
        }
        const int fw = m_bFwVersion;
        // The date is sent only on the newer set with firmware 320 to 398 or 420 to 499. For
        // example, 350 sends it and 400 does not.
        if (m_NewKDCL && ((fw >= 320 && fw <= 398) || (fw >= 420 && fw <= 499))) KD_SendDate();
    }
    return SetStatus(status);
}

// Chooses the device-interface device the name stands for: its list position (USBPRINT02)
// or, for any other name, the listed device with that serial number. With flag 100h the name
// is a serial number: no such device leaves nothing to open (1002 at the port check).
void CKDCtrl::KD_SelectUsbDevice(const std::string& name, uint32_t flags) {
    // The device list is rebuilt only when it is empty or was listed for another port type.
    m_UsbDevice.SetDeviceType(m_PortType);
    m_UsbDevice.SetDeviceName(name.empty() ? nullptr : name.c_str());
    if (m_UsbDevice.Count() == 0 || m_UsbDevice.ListedType() != m_PortType) m_UsbDevice.Enumerate();
    const bool bySerial = (flags & 0x100u) != 0;
    // Without flag 100h, an open index that is already chosen is kept and the serial search is
    // skipped.
    if (!bySerial && m_UsbDevice.m_OpenIndex != orvpw::transport::CKDUsbDevice::kNotChosen) return;
    int index = m_UsbDevice.FindSerial(name);
    // A serial-number open that finds nothing retries once on a fresh list.
    if (index < 0 && bySerial) {
        m_UsbDevice.Enumerate();  // a second try with a fresh list
        index = m_UsbDevice.FindSerial(name);
    }
    if (index >= 0) {
        m_UsbDevice.m_OpenIndex = index;
        KD_Log1("[USB] SetOpenIndex = [%d]", index);
        KD_Log1("pName %s", name.c_str());
    } else if (bySerial) {
        m_UsbDevice.m_OpenIndex = orvpw::transport::CKDUsbDevice::kNotChosen;
        KD_Log1("[USB] no device with serial number %s", name.c_str());
    } else {
        // A non-serial name that matches nothing falls back to KD_PORT_ALL.
        m_PortType = KD_PORT_ALL;
        KD_Log1("KD_PORT_ALL bNameCheck");
    }
}

int CKDCtrl::KD_SendDate() {
    orvpw::platform::LocalTime now = orvpw::platform::Now();
    // The year goes high byte first, then low byte, then month and day, four bytes in all.
    uint8_t date[4] = {static_cast<uint8_t>(now.year >> 8), static_cast<uint8_t>(now.year),
                       static_cast<uint8_t>(now.month), static_cast<uint8_t>(now.day)};
    // The date's answer type is its command ID.
    return KD_Exchange({.id = KD_Cmd::SetDate, .answerType = static_cast<int>(KD_Cmd::SetDate),
                        .timeoutUs = 3000000, .data = date, .length = 4});
}

int CKDCtrl::KD_PrinterOpen() {
    // The busy state is reset and I/O activity touched before any existing connection is closed
    // and reopened.
    m_BusyCode = KD_IDLE;
    m_Active = 0;
    TouchIo();
    if (CP_IsOpen()) CP_CloseDevice();
    // The controller's retry count is applied to the FTDI device only for the USB and SCN port
    // types.
    if (m_PortType == KD_PORT_USB || m_PortType == KD_PORT_SCN) m_FtdiDevice.SetRetryTimes(m_RetryTimes);
    int status = CP_OpenDevice();
    m_LocationId = CP_LocationId();
    if (status != 0) {
        // A missing driver (1040) or a device busy elsewhere (1001) says more than "not
        // found": those stay.
        const bool telling = status == CKDFtdiDevice::kStatusNotLoaded || status == ERR_DEV_INVALID_HANDLE;
        // A failed open that yields location ID 0 on a present transport is closed and reported as
        // not found. m_Reopened is set even on failure.
        if (m_LocationId == 0 && HasTransport() && !telling) {
            KD_Log1("[OPEN] LocID is 0 (failed) - KD_PrinterOpen");
            CP_CloseDevice();
            status = ERR_DEV_NOT_FOUND;
        }
        m_Reopened = 1;
        return SetStatus(status);
    }
    // A different location ID means another device, so the remembered ID is cleared.
    if (m_LocationId != m_RememberedLocationId) {
        KD_Log1("[OPEN] Clear SCardMgr class");
        m_RememberedLocationId = 0;
    }
    KD_Log1("KD_PrinterOpen - KD_GetPrinterInfo");
    // After the first successful identify, this call returns at once.
    KD_Identify();
    m_Reopened = 1;
    return SetStatus(0);
}

void CKDCtrl::KD_Identify() {
    KD_Log1("   m_bFirstOpen %d", m_bFirstOpen.load());
    // m_bFirstOpen is cleared before any exchange and set back to 1 when the serial or version
    // comes back empty, so a later open tries again.
    if (!m_bFirstOpen) return;
    m_bFirstOpen = 0;
    KD_Log1("   ========================================");

    std::string serial;
    int status = 0;
    // On the newer set the serial is the response up to its first NUL, bounded by m_RspCount. On
    // the older set the transport's name stands in: the network device name or the port name.
    if (m_NewKDCL) {
        status = KD_Exchange({.id = KD_Cmd::GetSerialNumber, .timeoutUs = 3000000, .flag = 1});
        if (status == 0) serial.assign(reinterpret_cast<const char*>(m_RspData),
                                       strnlen(reinterpret_cast<const char*>(m_RspData),
                                               static_cast<size_t>(m_RspCount)));
    } else {
        serial = OnTransport(
            [](auto& port) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(port)>, CKDNetwork>)
                    return port.DeviceName();
                else
                    return port.PortName();
            },
            std::string());
    }
    std::string version;
    if (status == 0) {
        KD_Log1("   GET_STATUS check ");
        // When the status request fails, an error clear is sent. A command error or USB timeout
        // from that clear counts as success.
        status = KD_Exchange({.id = KD_Cmd::StatusRequest, .timeoutUs = 5000000, .flag = 1});
        if (status != 0) {
            status = KD_Exchange({.id = KD_Cmd::ClearError, .timeoutUs = 3000000});
            if (status == ERR_KD_COMMAND_ERROR || status == ERR_KD_USB_TIME_OUT) status = 0;
        }
    }
    if (status == 0) KD_GetPrinterInfo(&version, nullptr, nullptr);
    // The serial is stored even when it is empty.
    m_SerialNumber = serial;

    KD_Log1("   ----------------------------------------");
    if (serial.empty() || version.empty()) {
        m_bFirstOpen = 1;
        KD_Log1("   S/N = [%s], FW VER = [%s], m_bFwVersion = [%d] (ERROR)", serial.c_str(),
                version.c_str(), m_bFwVersion.load());
    } else {
        KD_Log1("   S/N = [%s], FW VER = [%s], m_bFwVersion = [%d]", serial.c_str(),
                version.c_str(), m_bFwVersion.load());
    }
    KD_Log1("   ========================================");
    if (m_bFwVersion > 225) KD_GetRibbonMaker();
}

int CKDCtrl::KD_GetRibbonMaker() {
    int status = KD_Exchange({.id = KD_Cmd::GetRibbonMaker, .timeoutUs = 3000000, .flag = 1});
    if (KD_OnOpen().ribbonMakerAnswer) KD_OnOpen().ribbonMakerAnswer(*this, status);
    return status;
}

int CKDCtrl::KD_GetPrinterInfo(std::string* version, int* type, int* model) {
    // The outputs are cleared first, so any early return leaves an empty version and zero type and
    // model.
    if (version) version->clear();
    if (type) *type = 0;
    if (model) *model = 0;
    const bool newer = m_NewKDCL != 0;
    int status = KD_Exchange({.id = KD_Cmd::Version, .timeoutUs = newer ? 6000000 : 3000000, .flag = 1});
    if (status != 0) return status;
    // An empty response returns 0 and leaves m_bFwVersion and m_FwVersionText as they were.
    if (m_RspCount <= 0) return 0;

    std::string text;
    if (newer) {
        if (m_RspCount < 4) return SetStatus(ERR_KD_RESPONSE_FRAME);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", m_RspData[0], m_RspData[1],
                      m_RspData[2], m_RspData[3]);
        text = hex;
        // The four bytes become eight hex digits, and the number is parsed from index 5 on. For
        // example, bytes 00 00 03 41 give "00000341" and atoi("341") gives 341.
        m_bFwVersion = std::atoi(text.c_str() + 5);
        const int count = m_RspCount;
        const uint8_t* data = m_RspData;
        // Type and model are big-endian 16-bit values from bytes 4–5 and 6–7, read only when the
        // response is long enough.
        if (type && count >= 6) *type = (data[4] << 8) | data[5];
        if (model && count >= 8) *model = (data[6] << 8) | data[7];
        KD_Log2("Get Version = %s, m_bFwVersion = %d", text.c_str(), m_bFwVersion.load());
    } else {
        text.assign(reinterpret_cast<const char*>(m_RspData),
                    strnlen(reinterpret_cast<const char*>(m_RspData), static_cast<size_t>(m_RspCount)));
        // The last three characters become the version, so "ABC123" gives 123. A text of three or
        // fewer characters is parsed whole.
        const std::string tail = text.size() > 3 ? text.substr(text.size() - 3) : text;
        m_bFwVersion = std::atoi(tail.c_str());
        KD_Log2("Get Version = %s, m_bFwVersion = %d", text.c_str(), m_bFwVersion.load());
        if (type || model) {
            int modelType = 0;
            int oemType = 0;
            KD_GetModelType(&modelType, &oemType);
            // The older set gives one of two model codes, chosen by whether the model type is
            // non-zero. The type stays 0.
            if (model) *model = modelType != 0 ? kOlderModelCodeWithType : kOlderModelCode;
        }
    }
    if (type) KD_Log2("Get Type    = %04Xh", *type);
    if (model) KD_Log2("Get Model   = %04Xh", *model);
    m_FwVersionText = text;
    if (version) *version = text;
    return SetStatus(0);
}

int CKDCtrl::KD_GetFwVersion() {
    // The inner read asks for the version only, so it cannot come back here.
    if (m_bFwVersion < 100) KD_GetPrinterInfo(nullptr, nullptr, nullptr);
    return m_bFwVersion;
}

int CKDCtrl::KD_GetModelType(int* modelType, int* oemType) {
    // Firmware 123 or lower is not asked. The last status is returned, or a command error when
    // that status is 0.
    if (KD_GetFwVersion() <= 123) {
        int last = LastStatus();
        return SetStatus(last != 0 ? last : ERR_KD_COMMAND_ERROR);
    }
    int status = KD_Exchange({.id = KD_Cmd::GetSystemInfo, .timeoutUs = 3000000, .flag = 1});
    if (status != 0) return status;
    // An empty response returns 0 and leaves the outputs and the stored types unchanged.
    if (m_RspCount > 0) {
        if (m_NewKDCL) {
            if (m_RspCount < 3) return SetStatus(ERR_KD_RESPONSE_FRAME);
            m_ModelType = m_RspData[1];
            m_OemType = m_RspData[2];
        } else {
            if (m_RspCount < 3) return SetStatus(ERR_KD_RESPONSE_FRAME);
            // The older answer is ASCII digits at positions 0 and 2, so "3,1" gives model 3 and
            // OEM 1.
            m_ModelType = m_RspData[0] - '0';
            m_OemType = m_RspData[2] - '0';
        }
        if (modelType) *modelType = m_ModelType;
        if (oemType) *oemType = m_OemType;
    }
    KD_Log2("pModelType = [%d]", m_ModelType);
    KD_Log2("pOemType = [%d]", m_OemType);
    return SetStatus(0);
}

int CKDCtrl::KD_ResetDevice() {
    // Read before the restart, while the printer still answers.
    const int fw = KD_GetFwVersion();
    uint8_t command[64];
    int length = KD_MakeCommand({.id = KD_Cmd::Restart}, command, sizeof command);
    if (m_NewKDCL) {
        int written = 0;
        // On the newer set, the restart is written without waiting for an answer. The port is then
        // closed and the wait doubled for firmware above 398 before the port check reopens it.
        CP_WriteDevice(command, length, &written);
        m_BusyCode = KD_IDLE;
        m_Active = 0;
        KD_Log1("NEW ORV : Restarting... (10 sec)");
        KD_PrinterClose();
        KD_PumpMessages(m_Waits.restartMs);
        if (fw > 398) KD_PumpMessages(m_Waits.restartMs);
        KD_PortCheck(1);
    } else {
        // The older set waits up to 30 s for the answer. Network ports are then closed and
        // reopened after the wait, COM ports only wait, and other ports continue at once.
        KD_PortWriteRead(command, length, 0, 30000000, 0);
        if (m_PortType == KD_PORT_NET || m_PortType == KD_PORT_NE2) {
            KD_PrinterClose();
            KD_PumpMessages(m_Waits.olderRestartMs);
            KD_PortCheck(1);
        } else if (m_PortType == KD_PORT_COM) {
            KD_PumpMessages(m_Waits.olderRestartMs);
        }
    }
    // The write results are not kept, so the outcome is whatever status the last step left.
    return LastStatus();
}

int CKDCtrl::KD_OpenPortName(const wchar_t* portName) {
    std::string name;
    if (portName) {
        for (const wchar_t* p = portName; *p && name.size() < 260; ++p)
            name.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    } else {
        // A null name reads the port entry from the profile file, defaulting to "ORVUSB".
        name = orvpw::platform::ProfileGetString(KD_ToneFilePath(), "ORVPJLMON", "CreatePortEntry", "ORVUSB", 65);
    }
    int portType;
    std::string address;
    if (size_t at = name.find("IP_"); at != std::string::npos) {
        portType = KD_PORT_NET;
        // The address is the run of digits and dots right after "IP_", ending at the first other
        // character.
        for (size_t i = at + 3; i < name.size() && (std::isdigit(static_cast<unsigned char>(name[i])) || name[i] == '.'); ++i)
            address.push_back(name[i]);
        KD_Log2("KD_PORT_NET or KD_PORT_NE2");
    } else if (name.find("ORVUSB") != std::string::npos) {
        portType = KD_PORT_ALL;
        KD_Log2("KD_PORT_ALL - %s", name.c_str());
    } else if (name.find("USB") != std::string::npos) {
        portType = KD_PORT_US2;
        KD_Log2("KD_PORT_US2");
    } else if (name.find("COM") != std::string::npos || name.rfind("/dev/tty", 0) == 0 ||
               name.rfind("/dev/pts/", 0) == 0) {
        portType = KD_PORT_COM;
        KD_Log2("KD_PORT_COM");
    } else if (name.size() < 7) {
        portType = KD_PORT_ALL;
    } else if (name[1] == '.' || name[2] == '.' || name[3] == '.') {
        portType = KD_PORT_NET;
        address = name;
        KD_Log2("KD_PORT_NET or KD_PORT_NE2");
    } else {
        portType = KD_PORT_ALL;
    }
    m_PortType = portType;
    KD_Log2("m_pPortName = %s, m_PortType = %d", name.c_str(), portType);
    // The address is connected to directly (a board search is answered only on the local
    // segment); a serial port keeps its name.
    int status;
    if (portType == KD_PORT_NET || portType == KD_PORT_NE2) {
        // "IP_" followed by no address is reported as not found without trying to open.
        status = address.empty() ? ERR_DEV_NOT_FOUND : KD_OpenDevice(address.c_str(), 0);
    } else if (portType == KD_PORT_COM) {
        status = KD_OpenDevice(name.c_str(), 0);
    } else {
        // Every other case opens with an empty name, so the port type set above decides the
        // transport.
        status = KD_OpenDevice("", 0);
    }
    KD_Log2("m_PortType = %d, iStatus = %d", m_PortType.load(), status);
    return SetStatus(status);
}

void CKDCtrl::KD_BeginMsgWindow() {
    // Runs once per controller. An existing timer, or an event loop that cannot be claimed, stops
    // it. It adds a 1000 ms idle timer and starts the device watch.
    if (m_IdleTimerId != 0 || !orvpw::platform::EventLoopClaim()) return;
    m_IdleTimerId = orvpw::platform::EventLoopAddTimer(1000, [this] { IdleReleaseTick(); });
    KD_BeginDeviceWatch();
}
