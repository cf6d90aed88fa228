// Device arrivals and removals as the system's device manager reports them, read without
// blocking by the library's event loop (device_change.cpp): the hidden window's role.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace orvpw::transport {

struct DeviceEvent {
    bool arrival = false;
    // Named like a device interface: "\\?\usb#vid_VVVV&pid_PPPP#DEVICE#INTERFACE", DEVICE and
    // INTERFACE being the sysfs names of the USB device and interface.
    std::string name;
};

class DeviceMonitor {
public:
    virtual ~DeviceMonitor() = default;
    // Events received since the last call; never blocks.
    virtual std::vector<DeviceEvent> Drain() = 0;
};

// Watches the USB, usbmisc and tty subsystems (usb_device_linux.cpp); null when the
// system offers no device events (the library then works without hot-plug handling).
std::unique_ptr<DeviceMonitor> OpenDeviceMonitor();

}  // namespace orvpw::transport
