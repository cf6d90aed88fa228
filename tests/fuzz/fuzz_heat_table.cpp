// Tone files are edited by hand: whatever they hold, building the on-time table must stay
// inside its rows and the pulse coding inside its bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "print/heat_table.h"

// Keeps the pulse coding from being optimised away.
uint32_t g_pulseSink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the section, so short inputs such as "[4]\nKb2=1" reach the loader.
    const int section = data[0];
    const std::string_view toneText(reinterpret_cast<const char*>(data + 1), size - 1);

    static const orvpw::print::heat::OnTimeTable base = orvpw::print::heat::BuiltInOnTimeTable(orvpw::print::heat::OnTimeDefaultSet::A);
    orvpw::print::heat::OnTimeTable table = base;
    const int loaded = orvpw::print::heat::GetOnTimeTableFromText(toneText, section, base, table);
    if (loaded != 0 && loaded != orvpw::print::heat::kOnTimeTableSize) __builtin_trap();
    if (loaded == 0 && table != base) __builtin_trap();

    orvpw::print::heat::HeatTableState state;
    state.Install(table);
    uint32_t sink = 0;
    for (orvpw::print::heat::HeatPanel panel : {orvpw::print::heat::HeatPanel::Y, orvpw::print::heat::HeatPanel::M, orvpw::print::heat::HeatPanel::C}) {
        const auto words = orvpw::print::heat::ColourPulseWords(state.PatternRow(panel));
        sink ^= words[0x55] ^ words[0xFF];
    }
    for (int colourIndex = 4; colourIndex <= 6; ++colourIndex) {
        const orvpw::print::heat::PulseSplit split = state.SplitForColourIndex(colourIndex);
        sink ^= orvpw::print::heat::MonoPulseByte(split) ^ orvpw::print::heat::MonoPulseByteWithLeading(split, 0xD0);
    }
    g_pulseSink = sink;
    return 0;
}
