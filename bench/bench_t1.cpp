// One APDU round trip through the host's T=1 engine against a scripted card (no wire): the
// host's own cost per APDU, which must stay far below what a printer and a card take.
#include <benchmark/benchmark.h>

#include <vector>

#include "cards/t1_engine.h"
#include "diag/log.h"

namespace {

// A card that answers every I-block with "61 09" (the answer to a short SELECT of the MF),
// and acknowledges chained blocks, with the block numbers it is given.
orvpw::cards::t1::BlockExchange ScriptedCard() {
    return [cardSequence = uint8_t{0}](const uint8_t* block, size_t, ChipBytes* reply) mutable {
        const uint8_t pcb = block[1];
        if (pcb & 0x20) {  // chained: R(N(R) = the next host block)
            *reply = orvpw::cards::t1::MakeBlock(static_cast<uint8_t>(0x80 | ((pcb & 0x40) ? 0 : 0x10)), nullptr, 0);
            return 0;
        }
        const uint8_t answer[] = {0x61, 0x09};
        *reply = orvpw::cards::t1::MakeBlock(static_cast<uint8_t>(cardSequence << 6), answer, sizeof answer);
        cardSequence ^= 1;
        return 0;
    };
}

void RoundTrip(benchmark::State& state, const std::vector<uint8_t>& apdu, uint8_t ifsc) {
    KD_LogState quiet = KD_GetLogState();
    quiet.level = 0;
    KD_SetLogState(quiet);
    orvpw::cards::t1::T1Engine engine(ScriptedCard());
    engine.Reset(ifsc);
    ChipBytes answer;
    for (auto _ : state) {
        if (engine.Transmit(apdu.data(), apdu.size(), &answer) != 0) state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(answer.data());
    }
}

void BM_T1ShortSelect(benchmark::State& state) {
    RoundTrip(state, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, 0xFE);
}
BENCHMARK(BM_T1ShortSelect)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A 260-byte APDU in nine chained blocks of 32.
void BM_T1ChainedApdu(benchmark::State& state) {
    std::vector<uint8_t> apdu = {0x00, 0xD6, 0x00, 0x00, 0xFF};
    apdu.resize(260, 0xA5);
    RoundTrip(state, apdu, 0x20);
}
BENCHMARK(BM_T1ChainedApdu)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
