// Host time of one short SELECT through the ISO/IEC 14443-4 engine against a scripted card
// (no wire): the engine alone, and with the RF module packet built and its answer read for
// every block, as the printer path does.
#include <benchmark/benchmark.h>

#include "cards/iso14443_4.h"
#include "cards/rf_frames.h"
#include "diag/log.h"

namespace {

const uint8_t kSelect[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xF0, 0x4F, 0x52, 0x56, 0x50, 0x57, 0x01, 0x00};
const uint8_t kFci[] = {0x6F, 0x0B, 0x84, 0x07, 0xF0, 0x4F, 0x52, 0x56, 0x50, 0x57, 0x01, 0xA5, 0x00, 0x90, 0x00};

orvpw::cards::iso14443::Parameters CardParameters() {
    orvpw::cards::iso14443::Parameters parameters;
    parameters.fsc = 256;
    parameters.cidSupported = true;
    return parameters;
}

// The card answers every I-block with the FCI in one I-block of the same block number.
void CardAnswer(const uint8_t* block, ChipBytes* reply) {
    reply->assign({static_cast<uint8_t>(0x0A | (block[0] & 0x01)), 0x00});
    reply->insert(reply->end(), std::begin(kFci), std::end(kFci));
}

void BM_Iso14443Select(benchmark::State& state) {
    KD_SetLogState(KD_LogState{});
    orvpw::cards::iso14443::Engine engine;
    engine.Activate(CardParameters());
    auto card = [](const uint8_t* block, int, ChipBytes* reply) {
        CardAnswer(block, reply);
        return 0;
    };
    ChipBytes answer;
    for (auto _ : state) {
        if (engine.Transceive(card, nullptr, kSelect, sizeof kSelect, &answer) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(answer.data());
    }
}
BENCHMARK(BM_Iso14443Select)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Iso14443SelectInModulePackets(benchmark::State& state) {
    KD_SetLogState(KD_LogState{});
    orvpw::cards::iso14443::Engine engine;
    engine.Activate(CardParameters());
    ChipBytes packet, moduleAnswer, cardBlock;
    auto card = [&](const uint8_t* block, int length, ChipBytes* reply) {
        orvpw::cards::rf_frame::MakeModulePacket(orvpw::cards::rf_frame::kCmdBlockA, block, length, &packet);
        CardAnswer(packet.data() + 4, &cardBlock);
        // The module's answer has the packet's shape with STATUS 00h in the command's place.
        orvpw::cards::rf_frame::MakeModulePacket(0x00, cardBlock.data(), static_cast<int>(cardBlock.size()), &moduleAnswer);
        orvpw::cards::rf_frame::ModuleAnswer decoded;
        const int status = orvpw::cards::rf_frame::ReadModuleAnswer(moduleAnswer.data(), static_cast<int>(moduleAnswer.size()), &decoded);
        reply->assign(decoded.data, decoded.data + decoded.length);
        return status;
    };
    ChipBytes answer;
    for (auto _ : state) {
        if (engine.Transceive(card, nullptr, kSelect, sizeof kSelect, &answer) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(answer.data());
    }
}
BENCHMARK(BM_Iso14443SelectInModulePackets)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
