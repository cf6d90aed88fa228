// Command IDs by name, and the request an exchange sends.
//
// KD_Cmd is generated from core/command_table.inc, one enumerator per row with the row's ID
// as its value, so a name and its row cannot drift apart. It is a scoped enum so that an ID
// cannot be passed where a parameter, time-out or status is expected (or the other way round);
// a number read from outside becomes a command only through an explicit cast.
#pragma once

#include <cstdint>

enum class KD_Cmd : int {
#define KDCL_ROW(id, name, newerForm, olderForm) name = id,
#include "core/command_table.inc"
#undef KDCL_ROW
};

// One command for the exchange engine: build `id` in the printer's generation from p1..p5 and
// data[0..length), write it and read the answer of `answerType` within `timeoutUs`. `flag` 1
// lets a data block follow the answer (see KD_PortWriteRead).
//
//     ctrl.KD_Exchange({.id = KD_Cmd::CardFlip, .timeoutUs = 10 * kSeconds});
// True for commands that change the card or the printer (card moves, panel prints, the end
// of a print, stripe writes, configuration writes). Once such a command was written whole,
// the exchange never writes it again and does not take an idle printer as proof that it ran:
// the printer may have carried it out and only its answer was lost.
bool KD_ChangesPrinter(KD_Cmd id) noexcept;

struct KD_Request {
    KD_Cmd id{};
    int answerType = 0;
    int timeoutUs = 0;
    int flag = 0;
    int p1 = 0;
    int p2 = 0;
    int p3 = 0;
    int p4 = 0;
    int p5 = 0;
    const uint8_t* data = nullptr;
    int length = 0;
};
