// The driver path: parser throughput on a duplex job stream, and one card from
// CPL_StartDocPort to CPL_EndDocPort against the same card through the print exports (as
// `orvpw print` prints it), both on the in-process simulated printer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/controller.h"
#include "driver/job_parser.h"
#include "driver/job_stream.h"
#include "orvpw.h"
#include "orvpw_port.h"
#include "platform/files.h"
#include "platform/module.h"
#include "sim/sim_printer.h"

namespace {

// The BMP row below pads 1013 * 3 = 3039 bytes up to 3040.
constexpr int kWidth = 1013;
constexpr int kHeight = 643;

// Red rises with x, green with y, and blue is (x + y) mod 256, in packed RGB; x = 1012 gives 1012
// * 255 / 1013 = 254.
std::vector<uint8_t> Picture() {
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / kWidth);
            p[1] = static_cast<uint8_t>(y * 255 / kHeight);
            p[2] = static_cast<uint8_t>((x + y) & 0xFF);
        }
    return rgb;
}

// Each page gets a record with its duplex value and number, a colour page, and, when kPages is
// true, a K page drawn from the same picture.
std::vector<uint8_t> Job(int pages, int duplex, bool kPages = true) {
    orvpw::driver::JobStreamBuffer out;
    auto& w = out.Writer();
    const std::vector<uint8_t> rgb = Picture();
    w.StartJob();
    for (int page = 1; page <= pages; ++page) {
        orvpw::driver::JobRecord record;
        record.Set(orvpw::driver::rec::kDuplex, duplex);
        record.Set(orvpw::driver::rec::kPageNumber, page);
        w.StartPage();
        w.Record(record);
        w.ColourPage(kWidth, kHeight, rgb.data(), kWidth * 3);
        if (kPages) w.KPage(kWidth, kHeight, rgb.data(), kWidth * 3);
        w.EndPage();
    }
    w.EndJob();
    return out.Bytes();
}

// Every callback accepts its input and returns 0, so only the parser's own work is timed.
class NullSink : public orvpw::driver::JobParserSink {
public:
    int Command(const uint8_t*, size_t) override { return 0; }
    int JobCommand(const std::string&, const std::string&) override { return 0; }
    int Block(orvpw::driver::BlockKind, const uint8_t*, size_t) override { return 0; }
    int StripeCommand(const uint8_t*, size_t, bool) override { return 0; }
};

void BM_ParseDuplexStream(benchmark::State& state) {
    const std::vector<uint8_t> stream = Job(2, 1);
    NullSink sink;
    orvpw::driver::JobParser parser(true, sink);
    const size_t chunk = 65536;  // the backend's write size
    for (auto _ : state) {
        // Resetting before each pass makes every iteration parse the same stream from a fresh
        // state.
        parser.Reset();
        // Pieces are 65536 bytes, and the last one is shorter.
        for (size_t at = 0; at < stream.size(); at += chunk)
            parser.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ParseDuplexStream)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the port string alive as long as the simulator it names.
struct Printer {
    orvpw::sim::SimPrinter sim;
    std::u16string port;
    explicit Printer(orvpw::sim::SimConfig config) : sim(config) {}
};

// Returns null when the simulator fails to start; the URI uses the port read back from Port(), not
// the 0 in the config.
std::unique_ptr<Printer> StartPrinter() {
    orvpw::sim::SimConfig config;
    config.address = "127.9.31.1";
    config.port = 0;
    auto printer = std::make_unique<Printer>(config);
    if (!printer->sim.Start()) return nullptr;
    const std::string uri = "orvpw://127.9.31.1:" + std::to_string(printer->sim.Port());
    // Each char of the ASCII URI widens to one char16_t.
    printer->port.assign(uri.begin(), uri.end());
    KDCtrl().m_bFirstOpen = 1;
    return printer;
}

void BM_CardThroughPortExports(benchmark::State& state) {
    auto printer = StartPrinter();
    if (!printer) {
        state.SkipWithError("simulated printer did not start");
        return;
    }
    // One simplex page with no K page.
    const std::vector<uint8_t> stream = Job(1, 0, false);  // the colour picture, as below
    void* handle = nullptr;
    // The port is opened once; each iteration is one whole document on it.
    CPL_OpenPortEx(printer->port.c_str(), nullptr, &handle, nullptr);
    for (auto _ : state) {
        CPL_StartDocPort(handle, nullptr, 1, 1, nullptr);
        for (size_t at = 0; at < stream.size(); at += 65536) {
            uint32_t written = 0;
            CPL_WritePort(handle, stream.data() + at, static_cast<uint32_t>(std::min<size_t>(65536, stream.size() - at)),
                          &written);
        }
        // Any result other than 1 ends the run with an error.
        if (CPL_EndDocPort(handle) != 1) {
            state.SkipWithError("the document failed");
            break;
        }
    }
    CPL_ClosePort(handle);
}
// Process CPU time counts every thread of the process, not just the benchmark thread.
BENCHMARK(BM_CardThroughPortExports)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same card as `orvpw print` prints it: the picture from a file, Image_PrintEx, eject.
void BM_CardThroughPrintExports(benchmark::State& state) {
    auto printer = StartPrinter();
    if (!printer) {
        state.SkipWithError("simulated printer did not start");
        return;
    }
    // The picture as the BMP file the driver path writes for its page.
    const std::vector<uint8_t> rgb = Picture();
    // Each row is rounded up to a multiple of 4 bytes.
    const size_t row = (kWidth * 3 + 3) & ~3;
    // The 54-byte header is the 14-byte file header followed by the 40-byte info header.
    std::string bmp(54 + row * kHeight, '\0');
    // Writes the low n bytes of v, least significant first.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Fields: file size, pixel offset 54, info size 40, width, a positive height (rows stored
    // bottom-up), 1 plane and 24 bits per pixel.
    put(2, static_cast<uint32_t>(bmp.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, kWidth, 4);
    put(22, kHeight, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Because the rows are stored bottom-up, file row y takes picture row kHeight - 1 - y,
            // with its bytes in BGR order.
            const uint8_t* p = &rgb[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 3];
            char* q = &bmp[54 + y * row + x * 3];
            q[0] = static_cast<char>(p[2]);
            q[1] = static_cast<char>(p[1]);
            q[2] = static_cast<char>(p[0]);
        }
    const std::string file = orvpw::platform::JoinPath(orvpw::platform::TempFolder(), "bench_card.bmp");
    orvpw::platform::WriteWholeFileAtomic(file, bmp);
    std::string address = "127.9.31.1";
    uint8_t ip[4] = {127, 9, 31, 1};
    CKDCtrl& ctrl = KDCtrl();
    // The shared controller is closed and given only the simulator's board before it is opened by
    // address.
    ctrl.KD_PrinterClose();
    ctrl.m_NetDevice.ForgetBoards();
    ctrl.m_NetDevice.AddBoard(ip, printer->sim.Port());
    ctrl.m_NetDevice.m_NewerBoard = 1;
    ctrl.m_PortType = KD_PORT_NE2;
    if (ctrl.KD_OpenDevice(address.c_str(), 0) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        // The first failing step stops the chain and ends the run.
        if (Image_Buffer_Clear(10) != 0 || Image_Send(0, 0, file.c_str(), 'c', '0', 0, 0) != 0 ||
            Image_PrintEx(0, 1) != 0 || Card_Eject(0) != 0) {
            state.SkipWithError("print failed");
            break;
        }
    }
    // The controller is closed and the temporary BMP deleted, even after a failed print.
    ctrl.KD_PrinterClose();
    orvpw::platform::DeleteFile(file);
}
BENCHMARK(BM_CardThroughPrintExports)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
