// Text, barcode and colour-management timings: a full-card colour conversion through the
// colour-management library (loaded and unloaded per conversion, as the print path does), a
// Code 128 barcode image written as a BMP file, and one line of text drawn into a picture.
// Report medians: bench_text_barcode_colour --benchmark_repetitions=15 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "core/controller.h"
#include "orvpw.h"
#include "platform/module.h"
#include "print/barcode_image.h"
#include "print/color_management.h"
#include "print/image/cx_image.h"
#include "print/print_state.h"
#include "print/text_image.h"

namespace {

const std::string kFolder = ORVPW_BUILD_FOLDER;

void BM_FullCardColourConversion(benchmark::State& state) {
    KD_CmsLibraryName() = kFolder + "/libORVCMS.so";
    const std::string monitor = kFolder + "/ORVMNTR01.ICC";
    const std::string printer = kFolder + "/ORV_DNP_140701.icm";
    CKDCtrl& ctrl = KDCtrl();
    KD_Print().m_PrintBuffers.m_ColorAdjust.type = 1;
    if (SetPrinterProfile(0, 0, 0, monitor.c_str(), printer.c_str()) != 0) state.SkipWithError("profiles");
    CxImage card;
    card.Create(1013, 643, 24);
    for (int y = 0; y < card.GetHeight(); ++y) {
        uint8_t* px = card.GetBits(y);
        for (int x = 0; x < card.GetWidth(); ++x) {
            px[3 * x] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.05));
            px[3 * x + 1] = static_cast<uint8_t>(x * 255 / 1013);
            px[3 * x + 2] = static_cast<uint8_t>(y * 255 / 643);
        }
    }
    for (auto _ : state) {
        KD_MakeCMS(ctrl, 0, 0, card);  // in place: the cost does not depend on the values
        benchmark::DoNotOptimize(card.GetBits(0));
    }
}
BENCHMARK(BM_FullCardColourConversion)->Unit(benchmark::kMillisecond);

void BM_Code128BarcodeImage(benchmark::State& state) {
    KD_BarcodeLibraryName() = kFolder + "/libTBarcode.so";
    KD_BarcodeRequest request;
    request.type = 20;
    request.width = 600;
    request.height = 200;
    request.text = "ORVPW-0001-CARD";
    request.viewCode = 1;
    request.faceName = "DejaVu Sans";
    const std::string file = orvpw::platform::TempFolder() + "/bench_code128.bmp";
    for (auto _ : state)
        if (KD_RenderBarcode(KDCtrl(), request, file.c_str(), nullptr) != 0) state.SkipWithError("barcode");
}
BENCHMARK(BM_Code128BarcodeImage)->Unit(benchmark::kMillisecond);

void BM_TextLine(benchmark::State& state) {
    for (auto _ : state) {
        CxImage image;
        if (KD_RenderText("Card holder: Jane Q. Example 2024", "DejaVu Sans", 0, KD_TextSizeAtResolution(10, 300), 0,
                          image) != 0)
            state.SkipWithError("text");
        benchmark::DoNotOptimize(image.GetBits(0));
    }
}
BENCHMARK(BM_TextLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
