// Print data timings: a whole YMCKO side of the newer command set from its planes to the
// command buffers (with the corrections a default ribbon enables), the same through the
// panel conversion, and both run-length codes on a card plane.
// Report medians: bench_print_data --benchmark_repetitions=15 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/controller.h"
#include "print/panel_conversion.h"
#include "print/print_codecs.h"
#include "print/print_data.h"
#include "print/print_state.h"
#include "print/tone.h"

namespace {

constexpr int kDots = 643;
constexpr int kLines = 1024;

// A photo-like plane: smooth ink with texture and a dark band.
std::vector<uint8_t> PhotoPlane(int panel) {
    std::vector<uint8_t> plane(static_cast<size_t>(kDots) * kLines, 0);
    for (int l = 0; l < 1013; ++l)
        for (int d = 0; d < kDots; ++d) {
            const double wave = std::sin(l * 0.05 + panel) * std::cos(d * 0.07);
            plane[static_cast<size_t>(l) * kDots + d] =
                static_cast<uint8_t>(d > 300 && d < 340 ? 255 : 128 + 100 * wave);
        }
    return plane;
}

KD_ItemReader FixedItems() {
    return [](CKDCtrl&, int item, int* value) {
        *value = item == 28 ? 112 : 0;
        return 0;
    };
}

void PrepareNewerPrinter(CKDCtrl& ctrl) {
    KD_Print().m_PrintBuffers = CKDPrintBuffers{};
    ctrl.m_NewKDCL = 1;
    ctrl.m_bFwVersion = 300;
    ctrl.m_PortType = KD_PORT_US2;
    // A default ribbon: the colour add algorithm (correction bit 1000h) with the
    // step-difference correction (tone key "DAN" 1).
    KD_Print().m_PrintBuffers.m_Tone.correction = 0x1000;
}

void BM_PrintDataYmckoSide(benchmark::State& state) {
    CKDCtrl& ctrl = KDCtrl();
    PrepareNewerPrinter(ctrl);
    std::vector<std::vector<uint8_t>> planes;
    for (int panel = 0; panel < 5; ++panel) planes.push_back(PhotoPlane(panel));
    std::vector<uint8_t> black(planes[0].size(), 0);
    std::vector<uint8_t> out(kPrintCommandBufferSize);
    long long bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (int panel = 0; panel < 5; ++panel) {
            KD_Print().m_PrintBuffers.m_ActiveCorrection = panel <= 2 ? 0x1000 : 0;
            int size = kPrintCommandBufferSize;
            KD_ConvertArgs args;
            args.out = out.data();
            args.size = &size;
            args.ribbonAndIndex = panel * 256;
            args.option = KD_PanelOption(ctrl, panel, 0);
            args.printY = 0;
            args.printWidth = kDots;
            args.printHeight = 1013;
            args.planeWidth = kDots;
            args.planeHeight = kLines;
            args.plane = planes[static_cast<size_t>(panel)].data();
            args.black = panel <= 2 ? black.data() : nullptr;
            args.readItem = FixedItems();
            benchmark::DoNotOptimize(KD_ConvertPrinterBuffer(ctrl, args));
            bytes += size;
        }
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PrintDataYmckoSide)->Unit(benchmark::kMillisecond);
// The same with the CPU time of every thread of the process (the corrections use two).
BENCHMARK(BM_PrintDataYmckoSide)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The same side from the canvases: black extraction, planes, data.
void BM_PanelConversionWithPrintData(benchmark::State& state) {
    CKDCtrl& ctrl = KDCtrl();
    CxImage picture;
    picture.Create(1013, 643, 24);
    for (int y = 0; y < 643; ++y) {
        uint8_t* px = picture.GetBits(y);
        for (int x = 0; x < 1013; ++x) {
            px[3 * x] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
            px[3 * x + 1] = static_cast<uint8_t>((x * 255) / 1013);
            px[3 * x + 2] = static_cast<uint8_t>(y > 300 && y < 340 ? 0 : (y * 255) / 643);
        }
    }
    KD_PanelHooks hooks = KD_PrintDataHooks(FixedItems());
    hooks.send = [](CKDCtrl&, const uint8_t*, int, int, int) { return 0; };
    for (auto _ : state) {
        state.PauseTiming();
        PrepareNewerPrinter(ctrl);
        KD_TransferData(ctrl, 0x0F, 0, 0, picture);
        KD_TransferData(ctrl, 0x10, 0, 0, picture);
        state.ResumeTiming();
        benchmark::DoNotOptimize(KD_TransferOuputBuffer(ctrl, 0, 1, 255, hooks));
    }
}
BENCHMARK(BM_PanelConversionWithPrintData)->Unit(benchmark::kMillisecond);

// The two corrections of the add algorithm on their own (print-line layout, one colour
// plane), and both as the data maker runs them (the balance following on a second thread).
void ToneBenchmark(benchmark::State& state, int which) {
    const std::vector<uint8_t> plane = PhotoPlane(1);
    std::vector<uint8_t> black(plane.size(), 0);
    for (size_t i = 0; i < black.size(); i += 7) black[i] = 255;
    std::vector<uint8_t> lines;
    for (auto _ : state) {
        state.PauseTiming();
        lines = plane;
        state.ResumeTiming();
        if (which == 0) KD_ToneCorrection_ncolor_Lines(lines.data(), kDots, kLines, 1);
        else if (which == 1) KD_ToneCorrection_Black_Lines(lines.data(), black.data(), kDots, kLines, 1, 0);
        else KD_ToneCorrection_ncolor_Black_Lines(lines.data(), black.data(), kDots, kLines, 1, 0);
        benchmark::DoNotOptimize(lines.data());
    }
}
void BM_ToneCorrectionNcolor(benchmark::State& state) { ToneBenchmark(state, 0); }
void BM_ToneCorrectionBalance(benchmark::State& state) { ToneBenchmark(state, 1); }
void BM_ToneCorrectionBoth(benchmark::State& state) { ToneBenchmark(state, 2); }
BENCHMARK(BM_ToneCorrectionNcolor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneCorrectionBalance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneCorrectionBoth)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void CodecBenchmark(benchmark::State& state, bool colour) {
    const std::vector<uint8_t> plane = PhotoPlane(1);
    const int size = kDots * 1013;
    std::vector<uint8_t> out(static_cast<size_t>(2 * size + 64));
    for (auto _ : state) {
        const int end = colour ? Comp2MColorEx(0, out.data(), static_cast<int>(out.size()), plane.data(), size)
                               : Comp2MMonoReginEx(0, out.data(), static_cast<int>(out.size()), plane.data(), size);
        benchmark::DoNotOptimize(end);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
void BM_Comp2MColorEx(benchmark::State& state) { CodecBenchmark(state, true); }
void BM_Comp2MMonoReginEx(benchmark::State& state) { CodecBenchmark(state, false); }
BENCHMARK(BM_Comp2MColorEx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Comp2MMonoReginEx)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
