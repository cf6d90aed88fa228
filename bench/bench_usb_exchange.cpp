// One status exchange over the usblp path: a fake device tree (umockdev) lists the printer,
// whose node is a pty carried to the simulated printer. Beside it the same exchange over the
// network path, for comparison on the same machine. Run under umockdev-wrapper.
#include <benchmark/benchmark.h>
#include <umockdev.h>

#include <memory>
#include <string>

#include "core/controller.h"
#include "platform/event_loop.h"
#include "sim/pty_serial.h"
#include "sim/sim_printer.h"

namespace {

// Returns null when Start fails; otherwise the caller owns the printer.
std::unique_ptr<orvpw::sim::SimPrinter> StartPrinter() {
    orvpw::sim::SimConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    auto printer = std::make_unique<orvpw::sim::SimPrinter>(config);
    return printer->Start() ? std::move(printer) : nullptr;
}

// Shared by both benchmarks so they time the same loop; the controller is closed afterwards.
void Exchanges(benchmark::State& state, CKDCtrl& ctrl) {
    for (auto _ : state) {
        int status = ctrl.KD_Exchange({.id = KD_Cmd::StatusRequest, .timeoutUs = 5000000, .flag = 1});
        if (status != 0) state.SkipWithError("exchange failed");
    }
    ctrl.KD_PrinterClose();
}

void BM_StatusExchangeUsblp(benchmark::State& state) {
    // The testbed exists before the environment check, so every early return below unrefs it.
    UMockdevTestbed* testbed = umockdev_testbed_new();
    // True only under umockdev-wrapper; without it the fake devices would not be seen.
    if (!umockdev_in_mock_environment()) {
        g_object_unref(testbed);
        state.SkipWithError("run under umockdev-wrapper");
        return;
    }
    auto printer = StartPrinter();
    if (!printer) {
        g_object_unref(testbed);
        state.SkipWithError("simulated printer did not start");
        return;
    }
    // The bridge carries the pty's traffic to the simulated printer's TCP port.
    orvpw::sim::PtySerialBridge bridge("127.0.0.1", printer->Port());
    if (!bridge.Start()) {
        g_object_unref(testbed);
        state.SkipWithError("pty did not start");
        return;
    }
    // Each add_device call lists sysfs attributes, then nullptr, then udev properties, then
    // nullptr.
    gchar* device = umockdev_testbed_add_device(testbed, "usb", "1-3", nullptr, "idVendor", "066f", "idProduct",
                                                "5100", "serial", "12345678", "busnum", "1", "devnum", "2",
                                                "devpath", "3", nullptr, "DEVTYPE", "usb_device", nullptr);
    // Interface class 07 is the USB printer class; the parent argument makes it a child of the
    // device.
    gchar* itf = umockdev_testbed_add_device(testbed, "usb", "1-3:1.0", device, "bInterfaceClass", "07",
                                             "bInterfaceNumber", "00", nullptr, "DEVTYPE", "usb_interface",
                                             nullptr);
    // DEVNAME points the lp0 node at the pty slave, so opening it reaches the bridge.
    gchar* lp = umockdev_testbed_add_device(testbed, "usbmisc", "lp0", itf, nullptr, "DEVNAME",
                                            bridge.SlavePath().c_str(), nullptr);
    CKDCtrl& ctrl = KDCtrl();
    ctrl.m_bFirstOpen = 0;
    // Closed before the port type changes, since the shared controller may still be open from
    // another benchmark.
    ctrl.KD_PrinterClose();
    ctrl.m_PortType = KD_PORT_US2;
    ctrl.m_UsbDevice.SetDeviceType(KD_PORT_US2);
    ctrl.m_UsbDevice.SetDeviceName("USBPRINT01");
    // Enumerate runs after type and name are set, while the fake device tree exists.
    ctrl.m_UsbDevice.Enumerate();
    ctrl.m_NewKDCL = 1;
    if (int status = ctrl.KD_PortCheck(1); status != 0) {
        state.SkipWithError("open failed");
    } else {
        Exchanges(state, ctrl);
    }
    // The strings from add_device are freed only after the exchanges, and the testbed last.
    g_free(lp);
    g_free(itf);
    g_free(device);
    g_object_unref(testbed);
}
BENCHMARK(BM_StatusExchangeUsblp)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StatusExchangeNetwork(benchmark::State& state) {
    auto printer = StartPrinter();
    if (!printer) {
        state.SkipWithError("simulated printer did not start");
        return;
    }
    CKDCtrl& ctrl = KDCtrl();
    ctrl.m_bFirstOpen = 0;
    // Closed before switching to the network path, the same as in the usblp benchmark.
    ctrl.KD_PrinterClose();
    ctrl.m_NewKDCL = 1;
    ctrl.m_PortType = KD_PORT_NE2;
    uint8_t loopback[4] = {127, 0, 0, 1};
    ctrl.m_NetDevice.ForgetBoards();
    ctrl.m_NetDevice.AddBoard(loopback, printer->Port());
    ctrl.m_NetDevice.SetDeviceName("127.0.0.1");
    if (int status = ctrl.KD_PortCheck(1); status != 0) {
        state.SkipWithError("open failed");
        return;
    }
    Exchanges(state, ctrl);
}
BENCHMARK(BM_StatusExchangeNetwork)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
