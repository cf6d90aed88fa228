// The USB device-interface transport's OS calls: libudev finds the interfaces, the usblp node
// or libusb bulk transfers carry the bytes, a udev monitor reports arrivals and removals.
#include <fcntl.h>
#include <libudev.h>
#include <libusb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "transport/device_watch.h"
#include "transport/usb_device.h"
#include "transport/usb_hub.h"
#include "transport/usb_names.h"

namespace orvpw::transport {
namespace {

// Each overload releases one libudev object type with its matching unref call. UdevPtr can
// therefore hold any of them, and the early returns in the scan functions below leak nothing.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Reads a sysfs attribute through libudev. A null device and a missing attribute both give an
// empty string, which the number parsers below reject.
std::string Attribute(udev_device* device, const char* name) {
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? value : "";
}

// The whole text must be hexadecimal and within 0..FFFFh, else the result is -1. Empty text, any
// trailing character (a newline included) and larger values all fail. For example, "07" gives 7.
int HexValue(const std::string& text) {
    if (text.empty()) return -1;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 16);
    return end && *end == '\0' && value >= 0 && value <= 0xFFFF ? static_cast<int>(value) : -1;
}

// Accepts exactly one trailing newline after the digits. Empty, non-numeric, zero and values of
// 100000 or more all give 0, so 0 stands for an unknown bus or address. For example, "3\n" gives
// 3.
int DecimalValue(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end && (*end == '\0' || *end == '\n') && value > 0 && value < 100000 ? static_cast<int>(value) : 0;
}

// The usblp node bound to an interface: a usbmisc child of it.
std::string UsblpNode(udev* context, const char* interfacePath) {
    // Scans every usbmisc device in the system and returns the node of the first one whose direct
    // parent has the interface's sysfs path. The scan is repeated for each interface, and an empty
    // result makes OpenPipe fall back to libusb.
    UdevPtr<udev_enumerate> children(udev_enumerate_new(context));
    if (!children) return {};
    udev_enumerate_add_match_subsystem(children.get(), "usbmisc");
    udev_enumerate_scan_devices(children.get());
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(children.get())) {
        UdevPtr<udev_device> child(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (!child) continue;
        udev_device* parent = udev_device_get_parent(child.get());
        const char* node = udev_device_get_devnode(child.get());
        if (parent && node && std::strcmp(udev_device_get_syspath(parent), interfacePath) == 0) return node;
    }
    return {};
}

// Returns the errno of the failed call, or `fallback` when errno is 0. OpenPipe clears errno
// before opening, so a value left over from earlier calls is not reported.
int ErrnoOf(int fallback) { return errno ? errno : fallback; }

// Removed or missing nodes count as gone and permission errors as denied. EBUSY counts as busy,
// and every other errno counts as failed.
usbsys::OpenError OpenErrorForErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return usbsys::OpenError::gone;
    case EACCES:
    case EPERM: return usbsys::OpenError::denied;
    case EBUSY: return usbsys::OpenError::busy;
    default: return usbsys::OpenError::failed;
    }
}

// The usblp node (or anything that stands for it: a pty in tests).
class NodePipe final : public UsbPipe {
public:
    // Takes ownership of the descriptor, which the destructor closes. OpenPipe opens the node
    // non-blocking, so reads and writes return EAGAIN instead of waiting, and the loops below wait
    // with poll instead.
    explicit NodePipe(int handle) : handle_(handle) {}
    ~NodePipe() override { ::close(handle_); }

    // A partial write continues at once. EAGAIN waits in poll for whatever is left of timeoutMs,
    // measured from the first attempt, so the whole call waits about timeoutMs at most. The count
    // written so far is returned even when the loop stops early.
    size_t Write(const uint8_t* data, size_t length, int timeoutMs) override {
        size_t done = 0;
        const uint32_t start = orvpw::platform::TickCount();
        while (done < length) {
            const ssize_t n = ::write(handle_, data + done, length - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            // An interrupted write is retried. Any error other than EAGAIN or EWOULDBLOCK ends the
            // loop with the bytes written so far.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            // Elapsed time since the first attempt. For example, with timeoutMs 5000 and 1200 ms
            // already spent, poll waits at most 3800 ms.
            const uint32_t waited = orvpw::platform::TickCount() - start;
            if (waited >= static_cast<uint32_t>(timeoutMs)) break;
            pollfd waiting{handle_, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, timeoutMs - static_cast<int>(waited));
            if (ready < 0 && errno != EINTR) break;
            // An error or hang-up reported by poll ends the write. A poll time-out or an EINTR
            // loops back instead, and the elapsed-time check then ends the loop.
            if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
        }
        return done;
    }

    // Returns the first read that yields bytes. End of file counts as the device being gone.
    // EAGAIN waits in poll for the rest of timeoutMs and then returns 0.
    int Read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        const uint32_t start = orvpw::platform::TickCount();
        for (;;) {
            const ssize_t n = ::read(handle_, buffer, capacity);
            if (n > 0) return static_cast<int>(n);
            if (n == 0) return -1;  // hang-up
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            const uint32_t waited = orvpw::platform::TickCount() - start;
            if (waited >= static_cast<uint32_t>(timeoutMs)) return 0;
            pollfd waiting{handle_, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, timeoutMs - static_cast<int>(waited));
            if (ready < 0 && errno != EINTR) return -1;
            // An error or hang-up flag ends the read only when no data is flagged with it. Bytes
            // still buffered at a hang-up are thus read on the next pass.
            if (ready > 0 && !(waiting.revents & POLLIN) &&
                (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return -1;
        }
    }

private:
    int handle_;
};

// The interface's bulk endpoints through libusb, when usblp is not bound to it.
class BulkPipe final : public UsbPipe {
public:
    // Takes ownership of the libusb context, of the open handle with its claimed interface, and of
    // the bulk OUT and IN endpoint addresses that OpenBulk found.
    BulkPipe(libusb_context* context, libusb_device_handle* handle, int interfaceNumber, uint8_t out,
             uint8_t in)
        : context_(context), handle_(handle), interface_(interfaceNumber), out_(out), in_(in) {}
    // Releases in the reverse order of acquisition: first the interface, then the handle, then the
    // context that owns them.
    ~BulkPipe() override {
        libusb_release_interface(handle_, interface_);
        libusb_close(handle_);
        libusb_exit(context_);
    }

    // Sends chunks of at most 1 MiB, each with the full timeoutMs, so 3 MiB takes three transfers
    // and can wait up to three times the time-out. Bytes moved by a transfer that then fails still
    // count, and any nonzero result stops the loop.
    size_t Write(const uint8_t* data, size_t length, int timeoutMs) override {
        size_t done = 0;
        while (done < length) {
            int moved = 0;
            const int chunk = static_cast<int>(std::min<size_t>(length - done, 1u << 20));
            const int result = libusb_bulk_transfer(handle_, out_, const_cast<uint8_t*>(data + done), chunk,
                                                    &moved, static_cast<unsigned>(timeoutMs));
            if (moved > 0) done += static_cast<size_t>(moved);
            if (result != 0) break;
        }
        return done;
    }

    // Bytes that arrived take precedence over the result code, so a time-out that delivered data
    // reports the data. A timeoutMs below 1 is raised to 1 ms, because libusb treats 0 as no
    // time-out at all. A successful empty transfer also gives 0.
    int Read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        int moved = 0;
        const int result = libusb_bulk_transfer(handle_, in_, buffer, static_cast<int>(capacity), &moved,
                                                static_cast<unsigned>(timeoutMs < 1 ? 1 : timeoutMs));
        if (moved > 0) return moved;
        if (result == LIBUSB_ERROR_TIMEOUT || result == 0) return 0;
        return -1;
    }

private:
    libusb_context* context_;
    libusb_device_handle* handle_;
    int interface_;
    // Endpoint addresses taken from the descriptor. in_ has bit 80h set, out_ has it clear.
    uint8_t out_;
    uint8_t in_;
};

// Finds the device by the bus number and address recorded in the scan. It collects the bulk
// endpoints of the recorded interface, opens the device and claims the interface. Each failure
// path releases whatever was acquired and sets *error and *detail.
std::unique_ptr<UsbPipe> OpenBulk(const UsbInterfaceRecord& record, usbsys::OpenError* error,
                                  std::string* detail) {
    *error = usbsys::OpenError::failed;
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        *detail = "libusb could not start";
        return nullptr;
    }
    libusb_device** devices = nullptr;
    // A negative count, meaning the list call failed, skips the loop, so the open is then reported
    // as gone.
    const ssize_t count = libusb_get_device_list(context, &devices);
    libusb_device_handle* handle = nullptr;
    // Stays NO_DEVICE when no device carries the recorded bus and address. This reports gone,
    // which is how a device that left after the scan shows up.
    int openResult = LIBUSB_ERROR_NO_DEVICE;
    uint8_t out = 0, in = 0;
    for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
        libusb_device* device = devices[i];
        if (libusb_get_bus_number(device) != record.bus || libusb_get_device_address(device) != record.address)
            continue;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) == 0) {
            for (int k = 0; k < config->bNumInterfaces; ++k) {
                const libusb_interface& itf = config->interface[k];
                // Only alternate setting 0 of the recorded interface number is examined.
                if (itf.num_altsetting < 1 || itf.altsetting[0].bInterfaceNumber != record.interfaceNumber) continue;
                const libusb_interface_descriptor& alt = itf.altsetting[0];
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                    // The low two bits of bmAttributes hold the transfer type, so interrupt and
                    // isochronous endpoints are skipped.
                    if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                    // Bit 80h of the address marks an IN endpoint. Only the first endpoint of each
                    // direction is kept.
                    if (ep.bEndpointAddress & 0x80) {
                        if (!in) in = ep.bEndpointAddress;
                    } else if (!out) {
                        out = ep.bEndpointAddress;
                    }
                }
            }
            libusb_free_config_descriptor(config);
        }
        // A matching device that lacks either endpoint ends the search with NOT_FOUND. That is
        // reported as failed, with the detail "no bulk endpoints".
        if (!out || !in) {
            openResult = LIBUSB_ERROR_NOT_FOUND;
            break;
        }
        // If this open fails, handle stays null and the search continues. openResult keeps the
        // last error, and ACCESS becomes denied.
        openResult = libusb_open(device, &handle);
    }
    // Unreferencing the listed devices is harmless here, because an open handle holds its own
    // reference to its device.
    if (devices) libusb_free_device_list(devices, 1);
    if (handle == nullptr) {
        *error = openResult == LIBUSB_ERROR_ACCESS      ? usbsys::OpenError::denied
                 : openResult == LIBUSB_ERROR_NO_DEVICE ? usbsys::OpenError::gone
                                                        : usbsys::OpenError::failed;
        *detail = openResult == LIBUSB_ERROR_NOT_FOUND ? std::string("no bulk endpoints")
                                                       : std::string(libusb_error_name(openResult));
        libusb_exit(context);
        return nullptr;
    }
    // Lets libusb detach a kernel driver bound to the interface when it is claimed. The claim
    // below then does not fail merely because some other driver holds the interface.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    const int claimed = libusb_claim_interface(handle, record.interfaceNumber);
    if (claimed != 0) {
        *error = claimed == LIBUSB_ERROR_BUSY ? usbsys::OpenError::busy : usbsys::OpenError::failed;
        *detail = libusb_error_name(claimed);
        libusb_close(handle);
        libusb_exit(context);
        return nullptr;
    }
    *error = usbsys::OpenError::none;
    return std::make_unique<BulkPipe>(context, handle, record.interfaceNumber, out, in);
}

}  // namespace

namespace usbsys {

// Lists every USB interface that udev knows and keeps those whose bInterfaceClass equals
// interfaceClass. Each kept interface becomes a record filled from the parent device: IDs, serial
// number, bus, address, port location, path and usblp node.
std::vector<UsbInterfaceRecord> ScanInterfaces(int interfaceClass, int limit) {
    std::vector<UsbInterfaceRecord> found;
    UdevPtr<udev> context(udev_new());
    if (!context) return found;
    UdevPtr<udev_enumerate> interfaces(udev_enumerate_new(context.get()));
    if (!interfaces) return found;
    udev_enumerate_add_match_subsystem(interfaces.get(), "usb");
    udev_enumerate_add_match_property(interfaces.get(), "DEVTYPE", "usb_interface");
    if (udev_enumerate_scan_devices(interfaces.get()) < 0) return found;
    udev_list_entry* entry;
    int seen = 0;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(interfaces.get())) {
        // The count is taken before any filtering, so `limit` bounds the interfaces examined,
        // including those of other classes, and not only the records returned.
        if (seen++ >= limit) break;
        UdevPtr<udev_device> itf(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!itf) continue;
        if (HexValue(Attribute(itf.get(), "bInterfaceClass")) != interfaceClass) continue;
        // The parent device is borrowed from itf and is not unreferenced here; libudev keeps it
        // alive as long as itf.
        udev_device* device = udev_device_get_parent_with_subsystem_devtype(itf.get(), "usb", "usb_device");
        if (!device) continue;
        const int vendor = HexValue(Attribute(device, "idVendor"));
        const int product = HexValue(Attribute(device, "idProduct"));
        if (vendor < 0 || product < 0) continue;
        UsbInterfaceRecord record;
        record.vendor = static_cast<uint16_t>(vendor);
        record.product = static_cast<uint16_t>(product);
        record.sysPath = udev_device_get_syspath(itf.get());
        record.usbDevice = udev_device_get_sysname(device);
        record.usbSerial = Attribute(device, "serial");
        record.bus = DecimalValue(Attribute(device, "busnum"));
        record.address = DecimalValue(Attribute(device, "devnum"));
        // bInterfaceNumber is hexadecimal in sysfs. An unreadable value gives interface 0.
        const int number = HexValue(Attribute(itf.get(), "bInterfaceNumber"));
        record.interfaceNumber = number < 0 ? 0 : number;
        // devpath is the port chain below the root hub, such as "3.2". When it is missing, the
        // fallback takes the chain from the sysfs name, so "1-3.2" gives "3.2".
        std::string chain = Attribute(device, "devpath");
        if (chain.empty()) {
            // The sysfs name is "BUS-CHAIN".
            const size_t dash = record.usbDevice.find('-');
            if (dash != std::string::npos) chain = record.usbDevice.substr(dash + 1);
        }
        record.location = UsbLocationId(record.bus, chain);
        // The USB serial number goes into the path when there is one. Otherwise the sysfs device
        // name does, so devices without a serial number still get distinct paths by port.
        record.path = InterfacePath(record.vendor, record.product,
                                    record.usbSerial.empty() ? record.usbDevice : record.usbSerial,
                                    udev_device_get_sysname(itf.get()));
        // An empty node here later makes OpenPipe use libusb bulk transfers instead of a device
        // node.
        record.node = UsblpNode(context.get(), record.sysPath.c_str());
        found.push_back(std::move(record));
    }
    return found;
}

// A single pass over the usb subsystem. Interfaces contribute (parent device path, driver) pairs
// and devices contribute raw attribute sets. Matching happens after the loop, so the order of the
// entries does not matter.
std::vector<UsbTreeDevice> ScanUsbTree() {
    std::vector<UsbTreeDevice> tree;
    UdevPtr<udev> context(udev_new());
    if (!context) return tree;
    UdevPtr<udev_enumerate> devices(udev_enumerate_new(context.get()));
    if (!devices) return tree;
    udev_enumerate_add_match_subsystem(devices.get(), "usb");
    if (udev_enumerate_scan_devices(devices.get()) < 0) return tree;
    std::vector<UsbTreeAttributes> found;
    // sysPaths[i] belongs to found[i], because the two are always appended together.
    std::vector<std::string> sysPaths;  // same index
    // The first bound interface of a device names its driver.
    std::vector<std::pair<std::string, std::string>> drivers;  // device sysfs path, driver
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(devices.get())) {
        // The cap counts devices only. Once it is reached, the remaining interface entries are not
        // read either.
        if (found.size() >= 1024) break;
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        const char* type = udev_device_get_devtype(device.get());
        if (type && std::strcmp(type, "usb_interface") == 0) {
            udev_device* parent = udev_device_get_parent(device.get());
            const char* driver = udev_device_get_driver(device.get());
            if (parent && driver) drivers.emplace_back(udev_device_get_syspath(parent), driver);
            continue;
        }
        if (!type || std::strcmp(type, "usb_device") != 0) continue;
        UsbTreeAttributes attributes;
        attributes.sysName = udev_device_get_sysname(device.get());
        attributes.busnum = Attribute(device.get(), "busnum");
        attributes.devnum = Attribute(device.get(), "devnum");
        attributes.devpath = Attribute(device.get(), "devpath");
        attributes.deviceClass = Attribute(device.get(), "bDeviceClass");
        attributes.maxchild = Attribute(device.get(), "maxchild");
        attributes.idVendor = Attribute(device.get(), "idVendor");
        attributes.idProduct = Attribute(device.get(), "idProduct");
        attributes.serial = Attribute(device.get(), "serial");
        attributes.product = Attribute(device.get(), "product");
        attributes.manufacturer = Attribute(device.get(), "manufacturer");
        const char* node = udev_device_get_devnode(device.get());
        attributes.devNode = node ? node : "";
        sysPaths.push_back(udev_device_get_syspath(device.get()));
        found.push_back(std::move(attributes));
    }
    // Each device takes the driver of the first recorded interface whose parent path equals its
    // own. A device with no bound interface keeps an empty driver.
    for (size_t i = 0; i < found.size(); ++i) {
        const auto bound = std::find_if(drivers.begin(), drivers.end(),
                                        [&](const auto& item) { return item.first == sysPaths[i]; });
        if (bound != drivers.end()) found[i].driver = bound->second;
        tree.push_back(ParseUsbTreeDevice(found[i]));
    }
    return tree;
}

// Prefers the usblp node and opens it read-write without blocking, so NodePipe can bound its waits
// with poll. Without a node, the interface's bulk endpoints are used through libusb.
std::unique_ptr<UsbPipe> OpenPipe(const UsbInterfaceRecord& record, OpenError* error, std::string* detail) {
    *error = OpenError::none;
    detail->clear();
    if (record.node.empty()) return OpenBulk(record, error, detail);
    errno = 0;
    int handle;
    do {
        handle = ::open(record.node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        const int code = ErrnoOf(EIO);
        *error = OpenErrorForErrno(code);
        *detail = record.node + ": " + std::strerror(code);
        return nullptr;
    }
    return std::make_unique<NodePipe>(handle);
}

}  // namespace usbsys

// ---------------------------------------------------------------------------------------
// Device events

namespace {

// Holds the udev context and the monitor created from it. context_ is declared first, so it is
// destroyed after monitor_.
class UdevMonitor final : public DeviceMonitor {
public:
    UdevMonitor(UdevPtr<udev> context, UdevPtr<udev_monitor> monitor)
        : context_(std::move(context)), monitor_(std::move(monitor)) {}

    // Polls with a zero time-out and receives events until none are waiting, at most 256 per call.
    // Events left over come on the next call. Events that Classify rejects are dropped.
    std::vector<DeviceEvent> Drain() override {
        std::vector<DeviceEvent> events;
        const int fd = udev_monitor_get_fd(monitor_.get());
        for (int taken = 0; taken < 256; ++taken) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 0) <= 0 || !(waiting.revents & POLLIN)) break;
            UdevPtr<udev_device> device(udev_monitor_receive_device(monitor_.get()));
            // A failed receive is skipped but still counts toward the 256.
            if (!device) continue;
            DeviceEvent event;
            if (Classify(device.get(), &event)) events.push_back(std::move(event));
        }
        return events;
    }

private:
    // Interface arrivals and removals of USB devices; a printer of ours counts by its printer
    // interface only, so a printer with a scanner function is one event.
    static bool Classify(udev_device* device, DeviceEvent* event) {
        const char* action = udev_device_get_action(device);
        const char* subsystem = udev_device_get_subsystem(device);
        const char* type = udev_device_get_devtype(device);
        if (!action || !subsystem || std::strcmp(subsystem, "usb") != 0 || !type ||
            std::strcmp(type, "usb_interface") != 0)
            return false;
        const bool arrival = std::strcmp(action, "add") == 0;
        if (!arrival && std::strcmp(action, "remove") != 0) return false;
        // PRODUCT is "vendor/product/bcdDevice" in hexadecimal; INTERFACE "class/subclass/protocol".
        const char* product = udev_device_get_property_value(device, "PRODUCT");
        unsigned vendorId = 0, productId = 0;
        // Events without a readable PRODUCT are dropped. For example, "66f/5100/100" gives vendor
        // 66Fh and product 5100h.
        if (!product || std::sscanf(product, "%x/%x", &vendorId, &productId) != 2) return false;
        const char* interfaceText = udev_device_get_property_value(device, "INTERFACE");
        unsigned interfaceClass = 0;
        // Only the first number of INTERFACE is read, which is the class.
        if (interfaceText) std::sscanf(interfaceText, "%u", &interfaceClass);
        // For vendor 066Fh only class-7 interfaces pass, so the scanner and card-reader interfaces
        // give no events. A missing INTERFACE lets the event through, and other vendors'
        // interfaces always pass.
        if (vendorId == 0x066F && interfaceText && interfaceClass != 7) return false;
        const std::string interfaceName = udev_device_get_sysname(device);
        // The interface's sysfs name "1-3.2:1.0" gives the device name "1-3.2".
        const std::string usbDevice = interfaceName.substr(0, interfaceName.find(':'));
        event->arrival = arrival;
        event->name = InterfacePath(static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId),
                                    usbDevice, interfaceName);
        return true;
    }

    UdevPtr<udev> context_;
    UdevPtr<udev_monitor> monitor_;
};

}  // namespace

// Creates a udev netlink monitor filtered by subsystem and starts it receiving. Any failure
// returns null. Ownership of the context and the monitor moves into UdevMonitor.
std::unique_ptr<DeviceMonitor> OpenDeviceMonitor() {
    UdevPtr<udev> context(udev_new());
    if (!context) return nullptr;
    // The netlink socket libudev opens is non-blocking and close-on-exec.
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor) return nullptr;
    // A null devtype matches every type in the subsystem. Drain's Classify keeps only usb
    // interface events, so usbmisc and tty events are received and then dropped.
    for (const char* subsystem : {"usb", "usbmisc", "tty"})
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), subsystem, nullptr);
    if (udev_monitor_enable_receiving(monitor.get()) < 0) return nullptr;
    const int fd = udev_monitor_get_fd(monitor.get());
    const int flags = ::fcntl(fd, F_GETFD);
    // Sets FD_CLOEXEC only when it is missing, and keeps the descriptor's other flags.
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return std::make_unique<UdevMonitor>(std::move(context), std::move(monitor));
}

}  // namespace orvpw::transport
