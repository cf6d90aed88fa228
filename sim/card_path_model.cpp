// The card path: hopper, print position, flipper and the ways out (eject, reject, the box),
// the card-path sensor, the flipper lock and the card counters.
#include "sim/card_path_model.h"

#include <string>

#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

// Refusal number NSetCardCounter answers for a bad parameter list.
constexpr int kParameterNotValid = 21;

// The card position the hopper check reports: 2 a card waits at the print position, 3 in
// the flipper; without a card 1 when the hopper is empty, else 0.
uint8_t HopperState(const PrinterState& state) {
    // A card on the path outranks the hopper count: a card in the flipper answers 3 even when the
    // hopper is empty.
    if (state.card_inserted) return state.card_place == CardPlace::flipper ? 3 : 2;
    if (state.hopper_cards <= 0) return 1;
    return 0;
}

// The card-path sensor: 0 empty, 1 card at the print position, 2 card in the flipper.
uint8_t PathSensorValue(const PrinterState& state) {
    if (!state.card_inserted) return 0;
    return state.card_place == CardPlace::flipper ? 2 : 1;
}

// A card motion: refused by the current error; a planned jam happens now and stays.
int MotionError(PrinterState& state) {
    // A standing error refuses the motion before the planned jam is looked at, so the jam flag
    // survives until a motion is tried with no error pending.
    if (int error = CurrentError(state); error != 0) return error;
    if (state.jam_on_next_motion) {
        // Clearing the flag means one planned jam fires once.
        state.jam_on_next_motion = false;
        state.error_number = kSimErrorCardJam;
        return kSimErrorCardJam;
    }
    return 0;
}

Reply Insert(PrinterState& state, bool external) {
    if (int error = MotionError(state); error != 0) return Reply::Refused(error);
    // Only a hopper feed with no card on the path takes a card; an external insert, or a repeat
    // insert with a card present, leaves hopper_cards alone.
    if (!external && !state.card_inserted) {
        if (state.hopper_cards <= 0) return Reply::Refused(kSimErrorNoCard);
        --state.hopper_cards;
    }
    // CardFed runs only when a new card enters, while the insert counters below count every
    // successful call, repeats included.
    if (!state.card_inserted) CardFed(state);
    state.card_inserted = true;
    state.card_place = CardPlace::print;
    // An insert always leaves the card face up at the print position, even if it was turned in the
    // flipper.
    state.card_flipped = false;
    ++state.inserts;
    if (external) ++state.external_inserts;
    return Reply::Done();
}

Reply Eject(PrinterState& state, int option) {
    if (int error = MotionError(state); error != 0) return Reply::Refused(error);
    // Ejecting with no card still succeeds and is counted; CardLeft is called only when a card was
    // there.
    if (state.card_inserted) CardLeft(state);
    state.card_inserted = false;
    state.card_place = CardPlace::none;
    ++state.ejects;
    state.last_eject_option = option;
    return Reply::Done();
}

Reply Flip(PrinterState& state) {
    if (int error = MotionError(state); error != 0) return Reply::Refused(error);
    if (!state.card_inserted) return Reply::Refused(kSimErrorNoCard);
    // Each flip toggles the side, so two flips restore the first face; the card stays in the
    // flipper afterwards.
    state.card_flipped = !state.card_flipped;
    state.card_place = CardPlace::flipper;
    ++state.flips;
    CardTurned(state);
    return Reply::Done();
}

Reply NCheckFeeder(PrinterState& s, const Command&) { return Reply::WithData({HopperState(s)}); }

Reply NInsert(PrinterState& s, const Command&) { return Insert(s, false); }

// A missing first parameter is recorded as option -1, the value the eject without option passes.
Reply NEject(PrinterState& s, const Command& c) { return Eject(s, c.params.empty() ? -1 : c.params[0]); }

Reply NFlip(PrinterState& s, const Command&) { return Flip(s); }

Reply NReject(PrinterState& s, const Command& c) {
    if (int error = MotionError(s); error != 0) return Reply::Refused(error);
    // Same motion as Eject, but counted in rejects and recorded in last_reject_option.
    if (s.card_inserted) CardLeft(s);
    s.card_inserted = false;
    s.card_place = CardPlace::none;
    ++s.rejects;
    s.last_reject_option = c.params.empty() ? -1 : c.params[0];
    return Reply::Done();
}

Reply NEjectBox(PrinterState& s, const Command& c) {
    // The box choice is stored before the motion, so it is kept even when the eject is refused.
    s.last_eject_box = c.params.empty() ? -1 : c.params[0];
    return Eject(s, -1);
}

Reply NHopperMotor(PrinterState& s, const Command& c) {
    ++s.hopper_motor_runs;
    s.last_hopper_motor = c.params.empty() ? -1 : c.params[0];
    return Reply::Done();
}

Reply NGetSoftLock(PrinterState& s, const Command&) { return Reply::WithData({s.flipper_lock}); }

Reply NSetSoftLock(PrinterState& s, const Command& c) {
    s.flipper_lock = c.params.empty() ? 0xFF : c.params[0];
    return Reply::Done();
}

Reply NSetHopperType(PrinterState& s, const Command& c) {
    s.hopper_type = c.params.empty() ? 0 : c.params[0];
    return Reply::Done();
}

Reply NGetHopperType(PrinterState& s, const Command&) { return Reply::WithData({s.hopper_type}); }

Reply NPathSensor(PrinterState& s, const Command&) { return Reply::WithData({PathSensorValue(s)}); }

Reply NCardCounters(PrinterState& s, const Command&) {
    std::vector<uint8_t> data;
    // Appends the low bytes of v, most significant first: v = 0x01020304 with bytes 2 gives 03 04.
    auto push = [&data](uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Counters 0 to 3 take four bytes and counter 4 two, 18 bytes; firmware 420 and up adds
    // counter 5 (four bytes) and 6 (two), 24 bytes in all.
    for (int i = 0; i < 4; ++i) push(s.card_counters[i], 4);
    push(s.card_counters[4], 2);
    if (FirmwareNumber(s, true) >= 420) {
        push(s.card_counters[5], 4);
        push(s.card_counters[6], 2);
    }
    return Reply::WithData(std::move(data));
}

Reply NSetCardCounter(PrinterState& s, const Command& c) {
    // Exactly five parameters: the counter index 0 to 6, then the four parameters that make its
    // value.
    if (c.params.size() != 5 || c.params[0] > 6) return Reply::Refused(kParameterNotValid);
    s.card_counters[c.params[0]] = ParamBigEndian(c, 1, 4);
    return Reply::Done();
}

Reply OInsert(PrinterState& s, const Command& c) {
    // The option is parsed only when the text is longer than three characters with a space at
    // index 2; otherwise last_insert_option keeps its previous value.
    if (c.text.size() > 3 && c.text[2] == ' ') s.last_insert_option = OlderNumber(c.text, 0);
    return Insert(s, false);
}

Reply OExternalInsert(PrinterState& s, const Command&) { return Insert(s, true); }

Reply OEject(PrinterState& s, const Command&) { return Eject(s, -1); }

Reply OEjectOption(PrinterState& s, const Command& c) { return Eject(s, OlderNumber(c.text, 0)); }

Reply OEjectTop(PrinterState& s, const Command&) {
    Reply reply = Eject(s, -1);
    // The top-eject mark is set only when the eject was not refused.
    if (reply.nak_number == 0) s.ejected_top = true;
    return reply;
}

Reply OFlip(PrinterState& s, const Command&) { return Flip(s); }

Reply OFlipperToPrinter(PrinterState& s, const Command&) {
    if (int error = MotionError(s); error != 0) return Reply::Refused(error);
    if (!s.card_inserted) return Reply::Refused(kSimErrorNoCard);
    // Only the place changes: card_flipped keeps the side the flips left, and no counter moves.
    s.card_place = CardPlace::print;
    return Reply::Done();
}

Reply OCheckFeeder(PrinterState& s, const Command&) { return TextReply(std::to_string(HopperState(s))); }

}  // namespace

const SimCommandTable& CardPathCommands() {
    // Built on first use and shared by every later call; OEject is listed under two names, MO and
    // MOE.
    static const SimCommandTable table = {
        {"!RIP", {}, NInsert},
        {"!CFS", {}, NCheckFeeder},
        {"!REH", {}, NEject},
        {"!RTC", {}, NFlip},
        {"!RCR", {}, NReject},
        {"!EBC", {}, NEjectBox},
        {"!PSS", {}, NPathSensor},
        {"!HMB", {}, NHopperMotor},
        {"!GSL", {}, NGetSoftLock},
        {"!SSL", {}, NSetSoftLock},
        {"!SHT", {}, NSetHopperType},
        {"!GHT", {}, NGetHopperType},
        {"!GCC", {}, NCardCounters},
        {"!SCC", {}, NSetCardCounter},
        {"", {"MI"}, OInsert},
        {"", {"MIE"}, OExternalInsert},
        {"", {"MO", "MOE"}, OEject},
        {"", {"MOX"}, OEjectOption},
        {"", {"!TE"}, OEjectTop},
        {"", {"!T"}, OFlip},
        {"", {"!MFP"}, OFlipperToPrinter},
        {"", {"CF"}, OCheckFeeder},
    };
    return table;
}

}  // namespace orvpw::sim
