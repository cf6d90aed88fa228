// Printing one YMCKO card side through the print exports against the in-process simulated
// printer (fast timing): Image_Send of the sample front, then Image_PrintEx.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/controller.h"
#include "orvpw.h"
#include "sim/sim_printer.h"

namespace {

void BM_PrintYmckoSide(benchmark::State& state) {
    orvpw::sim::SimConfig config;
    config.address = "127.9.30.1";
    config.port = 0;
    orvpw::sim::SimPrinter printer(config);
    if (!printer.Start()) {
        state.SkipWithError("simulated printer did not start");
        return;
    }
    CKDCtrl& ctrl = KDCtrl();
    ctrl.m_bFirstOpen = 0;
    ctrl.m_NewKDCL = 1;
    ctrl.m_bFwVersion = 407;
    ctrl.m_PortType = KD_PORT_NE2;
    uint8_t address[4] = {127, 9, 30, 1};
    ctrl.m_NetDevice.ForgetBoards();
    ctrl.m_NetDevice.m_NewerBoard = 1;  // a newer board takes print data in one write
    ctrl.m_NetDevice.AddBoard(address, printer.Port());
    ctrl.m_NetDevice.SetDeviceName("127.9.30.1");
    if (int status = ctrl.KD_PortCheck(1); status != 0) {
        state.SkipWithError("open failed");
        return;
    }
    if (const char* log = std::getenv("ORVPW_BENCH_LOG")) SetLogPathFile(log);
    const std::string front = std::string(ORVPW_SAMPLES) + "/card_front.png";
    for (auto _ : state) {
        if (Image_Send(0, 0, front.c_str(), 'c', '0', 0, 0) != 0 || Image_PrintEx(0, 1) != 0) {
            state.SkipWithError("print failed");
            break;
        }
        // The card leaves the printer, as after every card (its picture is not written).
        Card_Eject(0);
    }
    ctrl.KD_PrinterClose();
}
BENCHMARK(BM_PrintYmckoSide)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
