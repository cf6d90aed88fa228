// The FTDI transport through the D2XX test library: one status exchange with the older
// simulated printer, and a count of 10 FTDI devices; the network path's exchange with the
// same printer for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/controller.h"
#include "sim/sim_printer.h"

namespace {

const std::string kSimDir = ORVPW_D2XX_SIM_DIR;

// Built once on the first call by the static lambda, so every caller shares one file in a fresh
// mkdtemp folder; if mkdtemp fails the file goes straight into /tmp.
std::string ControlFile() {
    static const std::string path = [] {
        // A writable array, because mkdtemp replaces the trailing XXXXXX in place.
        char pattern[] = "/tmp/orvpw-bench-ftdi-XXXXXX";
        const char* folder = ::mkdtemp(pattern);
        return std::string(folder ? folder : "/tmp") + "/d2xx.txt";
    }();
    return path;
}

// Writes one device line per device: only the first carries the peer, the rest end in none. For
// devices = 10 the extra lines are KD000001 to KD000009 with 0x1110 to 0x1190.
void UseD2xxSim(const std::string& peer, int devices) {
    std::ofstream out(ControlFile(), std::ios::trunc);
    out << "device KD000000|CARD PRINTER|0x1100|0x0403C76A|5|" << peer << "\n";
    for (int i = 1; i < devices; ++i) out << "device KD00000" << i << "|CARD PRINTER|0x11" << i << "0|0x0403C76A|5|none\n";
    ::setenv("ORVPW_D2XX_SIM", ControlFile().c_str(), 1);
    CKDCtrl& ctrl = KDCtrl();
    // The controller is closed and the FTDI library unloaded before its search folder, waits and
    // location are changed, so nothing from a previous benchmark stays open.
    ctrl.KD_PrinterClose();
    ctrl.m_FtdiDevice.Unload();
    ctrl.m_FtdiDevice.m_Search = {kSimDir + "/full", false};
    ctrl.m_FtdiDevice.m_Waits = {1, 0, 1, 1, 1};
    ctrl.m_FtdiDevice.m_LocationId = 0;
    ctrl.m_bFirstOpen = 0;
    ctrl.m_NewKDCL = 0;
}

void BM_FtdiStatusExchange(benchmark::State& state) {
    orvpw::sim::SimConfig config;
    config.port = 0;
    config.newer = false;
    orvpw::sim::SimPrinter printer(config);
    if (!printer.Start()) return state.SkipWithError("simulated printer did not start");
    // The peer is host:port of the simulated printer, written into the first device line.
    UseD2xxSim("127.0.0.1:" + std::to_string(printer.Port()), 1);
    CKDCtrl& ctrl = KDCtrl();
    ctrl.m_PortType = KD_PORT_USB;
    if (ctrl.KD_PortCheck(1) != 0) return state.SkipWithError("open failed");
    for (auto _ : state)
        if (ctrl.KD_Exchange({.id = KD_Cmd::StatusRequest, .timeoutUs = 5000000, .flag = 1}) != 0)
            state.SkipWithError("exchange failed");
    ctrl.KD_PrinterClose();
    // Unloaded after closing, so the following benchmark starts with the library unloaded.
    ctrl.m_FtdiDevice.Unload();
}
BENCHMARK(BM_FtdiStatusExchange)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same printer on the network path: the figure the FTDI exchange is compared with.
void BM_NetworkStatusExchangeOlder(benchmark::State& state) {
    orvpw::sim::SimConfig config;
    config.port = 0;
    config.newer = false;
    orvpw::sim::SimPrinter printer(config);
    if (!printer.Start()) return state.SkipWithError("simulated printer did not start");
    CKDCtrl& ctrl = KDCtrl();
    // Closed first, because the FTDI benchmark leaves the shared controller configured;
    // m_NewerBoard 0 below matches the older simulated printer (newer = false).
    ctrl.KD_PrinterClose();
    ctrl.m_bFirstOpen = 0;
    ctrl.m_NewKDCL = 0;
    ctrl.m_PortType = KD_PORT_NET;
    uint8_t loopback[4] = {127, 0, 0, 1};
    ctrl.m_NetDevice.ForgetBoards();
    ctrl.m_NetDevice.m_NewerBoard = 0;
    ctrl.m_NetDevice.AddBoard(loopback, printer.Port());
    ctrl.m_NetDevice.SetDeviceName("127.0.0.1");
    if (ctrl.KD_PortCheck(1) != 0) return state.SkipWithError("open failed");
    for (auto _ : state)
        if (ctrl.KD_Exchange({.id = KD_Cmd::StatusRequest, .timeoutUs = 5000000, .flag = 1}) != 0)
            state.SkipWithError("exchange failed");
    ctrl.KD_PrinterClose();
}
BENCHMARK(BM_NetworkStatusExchangeOlder)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FtdiListTenDevices(benchmark::State& state) {
    UseD2xxSim("none", 10);
    CKDFtdiDevice& ftdi = KDCtrl().m_FtdiDevice;
    for (auto _ : state) {
        uint32_t count = 0;
        // The count must come back as exactly the 10 devices written by UseD2xxSim.
        if (ftdi.ListDevices(&count, nullptr, 0, 0x1000000) != 0 || count != 10) state.SkipWithError("listing failed");
    }
    ftdi.Unload();
}
BENCHMARK(BM_FtdiListTenDevices)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
