// Device arrivals and removals: the watcher on the library's event loop, the classification
// of each notification and KD_DeviceChange, which closes the port its printer left so that
// the next export opens it afresh.
//
// The monitor is read by a timer of the event loop, so every handler runs on the thread that
// owns the loop, inside its KD_PumpMessages: no thread of ours calls into the controller.
#include <string>

#include "core/controller.h"
#include "diag/log.h"
#include "platform/event_loop.h"
#include "transport/device_watch.h"
#include "transport/usb_names.h"

namespace {

constexpr uint32_t kWatchPeriodMs = 20;

// The USB device a notification name carries in its last part ("...#1-3#1-3:1.0" -> "1-3").
std::string UsbDeviceOfName(const std::string& name) {
    const size_t hash = name.rfind('#');
    if (hash == std::string::npos) return {};
    const std::string interfaceName = name.substr(hash + 1);
    return interfaceName.substr(0, interfaceName.find(':'));
}

}  // namespace

void CKDCtrl::KD_BeginDeviceWatch() {
    if (m_DeviceMonitor || !orvpw::platform::EventLoopOwnedByCaller()) return;
    m_DeviceMonitor = orvpw::transport::OpenDeviceMonitor();
    KD_Log2(m_DeviceMonitor ? "RegisterDeviceNotification - OK" : "RegisterDeviceNotification - FAILED");
    if (!m_DeviceMonitor) return;
    auto monitor = m_DeviceMonitor;
    m_WatchTimerId = orvpw::platform::EventLoopAddTimer(kWatchPeriodMs, [this, monitor] {
        for (const orvpw::transport::DeviceEvent& event : monitor->Drain())
            KD_DeviceNotification(event.arrival, event.name);
    });
}

void CKDCtrl::KD_EndDeviceWatch() {
    if (m_WatchTimerId) orvpw::platform::EventLoopRemoveTimer(m_WatchTimerId);
    m_WatchTimerId = 0;
    m_DeviceMonitor.reset();
}

int CKDCtrl::KD_DeviceNotification(bool arrival, const std::string& name) {
    KD_Log1(arrival ? "[.]DBT_DEVICEARRIVAL (%d) - A device has been inserted and is now available."
                    : "[.]DBT_DEVICEREMOVECOMPLETE (%d) - Device has been removed.",
            arrival ? 0x8000 : 0x8004);
    const int kind = orvpw::transport::NotificationKind(name);
    KD_Log2(kind != 0 ? "[FOUND] %s" : "[NOT FOUND] %s", name.c_str());
    if (kind != 0) KD_DeviceChange(name.c_str(), arrival ? 1 : 0, kind);
    return kind;
}

int CKDCtrl::KD_DeviceChange(const char* name, int connected, int kind) {
    const std::string deviceName = name ? name : "";
    if (connected)
        KD_Log1("[.]KD_DeviceChange - Connect = [%d], dbcc_name = [%s]", connected, deviceName.c_str());
    else
        KD_Log1("[.]KD_DeviceChange - Disconnect = [%d], dbcc_name = [%s]", connected, deviceName.c_str());
    const int portType = m_PortType;
    if (!((kind == 1 && portType == KD_PORT_USB) || (kind == 3 && portType == KD_PORT_US2))) {
        KD_Log1("[.]KD_DeviceChange - bFound = [%d], m_PortType = [%d] (Not Support)", kind, portType);
        return 0;
    }
    const bool open = KD_CheckPortOpen() == 0;
    SetStatus(0);
    // Another printer coming or going leaves the open port alone.
    if (open && kind == 3) {
        const std::string& openDevice = m_UsbDevice.OpenUsbDevice();
        const std::string eventDevice = UsbDeviceOfName(deviceName);
        if (!openDevice.empty() && !eventDevice.empty() && openDevice != eventDevice) {
            KD_Log1("[.]KD_DeviceChange - %s is not the open device (%s)", eventDevice.c_str(),
                    openDevice.c_str());
            return 0;
        }
    }
    const uint32_t now = NowTick();
    m_DevArrivalTime = now;
    int status = 0;
    if (connected) {
        if (open) {
            status = KD_PrinterClose();
            KD_Log2("KD_DeviceChange - KD_PrinterClose - iReturn = [%d]", status);
        }
        if (kind == 3) {
            // The date goes out only between exchanges: from inside an exchange's wait it
            // would interleave with the command in flight. The next open sends it then.
            if (PrinterInUse()) {
                KD_Log2("KD_DeviceChange - an exchange is running: the date waits for the next open");
            } else {
                const int fw = KD_GetFwVersion();
                if ((fw >= 320 && fw <= 399) || (fw >= 420 && fw <= 499)) KD_SendDate();
            }
        }
    } else {
        m_DevRemoveTime = now;
        if (open) {
            status = KD_PrinterClose();
            KD_Log2("KD_DeviceChange - KD_PrinterClose - iReturn = [%d]", status);
        }
        int listed = 0;
        switch (portType) {
        case KD_PORT_COM: listed = m_ComDevice.ListedCount(); break;
        case KD_PORT_NET:
        case KD_PORT_NE2: listed = m_NetDevice.BoardCount(); break;
        case KD_PORT_US2: listed = m_UsbDevice.Count(); break;
        default: break;
        }
        if (listed > 0) KD_Log1("[.]KD_DeviceChange - m_nDevCount = %d", listed);
    }
    return status;
}
