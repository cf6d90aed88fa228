/*
 * Models the printer's magnetic-stripe encoder on a shared PrinterState: load commands put
 * checked, decrypted data into four encoder areas, write commands copy them onto the card's
 * stripe, and read commands return the card's areas encrypted for the host. CardStripe binds the
 * card's stripe to the eject and restart counters, so a card that has changed reads blank, while
 * the encoder keeps its loaded areas. The `refuse_with` knob refuses every stripe command except
 * !RIM. StripeCommands maps each newer mnemonic and its older forms to these handlers.
 */
#include "sim/stripe_model.h"

#include <cstdlib>

#include "sim/command_parser.h"
#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

// Refusal number for a missing or invalid parameter, an unknown selector, or data that is too long
// or has a byte out of range.
constexpr int kParameterNotValid = 21;
// Maximum byte counts for non-raw loads, indexed by area.
constexpr size_t kMaxLength[4] = {76, 37, 104, 69};

bool IsNewer(const Command& command) { return command.form == CommandForm::newer; }

// The card in the printer is the one the stripe belongs to; a new card has a blank stripe.
StripeState& CardStripe(PrinterState& state) {
    StripeState& stripe = state.stripe;
    // When an eject or restart has happened since the stripe was last used, the card's areas and
    // coercivity are wiped and the current counters are adopted. Load does not call this, so
    // loaded data survives a card change.
    if (stripe.card_ejects != state.ejects || stripe.card_restarts != state.restart_count) {
        stripe.card = {};
        stripe.card_coercivity = 0;
        stripe.card_ejects = state.ejects;
        stripe.card_restarts = state.restart_count;
    }
    return stripe;
}

// Byte ranges accepted per area: area 0 takes 20h..5Fh except '?', areas 1 and 2 take 30h..3Eh,
// and area 3 takes 20h..7Fh or A1h..DFh.
bool Allowed(int index, uint8_t byte) {
    switch (index) {
    case 0: return byte >= 0x20 && byte <= 0x5F && byte != '?';
    case 1:
    case 2: return byte >= 0x30 && byte <= 0x3E;
    default: return (byte >= 0x20 && byte <= 0x7F) || (byte >= 0xA1 && byte <= 0xDF);
    }
}

// Area index and raw flag of a load selector; false for a selector the printer does not know.
bool AreaOfSelector(int selector, bool newer, int* index, bool* raw) {
    *raw = false;
    // Selector 3 is area 2 in the older form only. Selector 4 is area 2 in the newer form and area
    // 3 in the older form.
    switch (selector) {
    case 1: *index = 0; return true;
    case 2: *index = 1; return true;
    case 3: *index = 2; return !newer;
    case 4: *index = newer ? 2 : 3; return true;
    case 8: *index = 3; return true;
    case 0x10: *index = 0; *raw = true; return true;
    case 0x20: *index = 1; *raw = true; return true;
    case 0x40: *index = 2; *raw = true; return true;
    default: return false;
    }
}

Bytes AreaForHost(const StripeArea& area) { return area.raw ? ToNibbles(area.data) : area.data; }

}  // namespace

// Reads the card's area as it stands, even if it was never written, and does not apply CardStripe.
std::string StripeText(const PrinterState& state, int area_index) {
    const StripeArea& area = state.stripe.card[static_cast<size_t>(area_index)];
    return std::string(area.data.begin(), area.data.end());
}

Reply StripeCoercivity(PrinterState& state, const Command& command) {
    if (state.stripe.refuse_with) return Reply::Refused(state.stripe.refuse_with);
    // A missing or negative value is refused with 21. The value is only stored here, and the card
    // takes it on the next write.
    const int value = IsNewer(command) ? (command.params.empty() ? -1 : command.params[0]) : OlderNumber(command.text, 0, -1);
    if (value < 0) return Reply::Refused(kParameterNotValid);
    state.stripe.coercivity = value;
    return Reply::Done();
}

Reply StripeLoad(PrinterState& state, const Command& command) {
    StripeState& stripe = state.stripe;
    if (stripe.refuse_with) return Reply::Refused(stripe.refuse_with);
    const bool newer = IsNewer(command);
    // In the newer form the first parameter is the selector and the rest is data. In the older
    // form the selector comes from the text and all parameters are data.
    const int selector = newer ? (command.params.empty() ? -1 : command.params[0]) : OlderNumber(command.text, 0, -1);
    Bytes sent = newer ? Bytes(command.params.begin() + (command.params.empty() ? 0 : 1), command.params.end())
                       : command.params;
    // Selector 0 with no data empties all four encoder areas.
    if (selector == 0 && sent.empty()) {
        stripe.loaded = {};
        return Reply::Done();
    }
    int index = 0;
    bool raw = false;
    if (!AreaOfSelector(selector, newer, &index, &raw)) return Reply::Refused(kParameterNotValid);
    Bytes clear;
    // Data is decrypted under the current security mode, and failure is refused with the cipher
    // error. Length and byte checks apply to the decrypted bytes, and raw areas skip them. For
    // example, 38 bytes for area 1 are refused with 21.
    if (!sent.empty()) {
        std::optional<Bytes> deciphered = DecryptHostData(state.security, sent);
        if (!deciphered) return Reply::Refused(kSimErrorCipher);
        clear = *deciphered;
    }
    if (!raw) {
        if (clear.size() > kMaxLength[index]) return Reply::Refused(kParameterNotValid);
        for (uint8_t byte : clear)
            if (!Allowed(index, byte)) return Reply::Refused(kParameterNotValid);
    }
    stripe.loaded[static_cast<size_t>(index)] = StripeArea{clear, true, raw};
    return Reply::Done();
}

Reply StripeWrite(PrinterState& state, const Command& command) {
    StripeState& stripe = CardStripe(state);
    if (stripe.refuse_with) return Reply::Refused(stripe.refuse_with);
    const bool newer = IsNewer(command);
    const int mask = newer ? (command.params.empty() ? 0 : command.params[0]) : OlderNumber(command.text, 0, -1);
    // Without a card, or with a mask of zero or below, the command is refused with 24.
    if (!state.card_inserted || mask <= 0) return Reply::Refused(kSimErrorEncoder);
    stripe.last_write_mask = mask;
    stripe.last_write_option = newer ? -1 : OlderNumber(command.text, 1, -1);
    for (size_t index = 0; index < 4; ++index) {
        const int bit = 1 << index;
        // Bit n selects area n, and bits 4-6 also select areas 0-2. For example, mask 21h writes
        // areas 0 and 1. Only areas that were loaded are copied and then removed from the encoder,
        // and other card areas keep their data.
        const bool wanted = (mask & bit) || (index < 3 && (mask & (bit << 4)));
        if (!wanted || !stripe.loaded[index].written) continue;
        stripe.card[index] = stripe.loaded[index];
        stripe.loaded[index] = {};
    }
    stripe.card_coercivity = stripe.coercivity;
    ++stripe.writes;
    if (!newer) return Reply::Done();
    return Reply::WithData({static_cast<uint8_t>(mask), 0x00, 0x00, 0x03});
}

Reply StripeRead(PrinterState& state, const Command& command) {
    StripeState& stripe = CardStripe(state);
    if (stripe.refuse_with) return Reply::Refused(stripe.refuse_with);
    int mask;
    // An older text with '*' as its third character reads tracks 1-3 (mask 07h). An area number
    // from 1 to 4 selects one bit, and anything else gives mask 0, which answers an empty block.
    if (IsNewer(command)) {
        mask = command.params.empty() ? 0 : command.params[0];
    } else if (command.text.size() >= 3 && command.text[2] == '*') {
        mask = 0x07;
    } else {
        const int number = OlderNumber(command.text, 0, -1);
        mask = number >= 1 && number <= 4 ? 1 << (number - 1) : 0;
    }
    bool any = false;
    for (const StripeArea& area : stripe.card) any = any || area.written;
    // A missing card, the blank knob, or a stripe with no written area is refused with 37.
    if (!state.card_inserted || stripe.blank || !any) return Reply::Refused(kSimErrorNoStripeData);
    Bytes answer;
    for (size_t index = 0; index < 4; ++index) {
        const int bit = 1 << index;
        if (!(mask & bit) && !(index < 3 && (mask & (bit << 4)))) continue;
        // Each selected area starts with byte 11h plus its index. An unwritten area gives that
        // start byte with no data, and a raw area is sent as nibbles.
        answer.push_back(static_cast<uint8_t>(0x11 + index));
        const Bytes data = AreaForHost(stripe.card[index]);
        answer.insert(answer.end(), data.begin(), data.end());
    }
    ++stripe.reads;
    return Reply::WithData(EncryptForHost(state.security, answer));
}

Reply StripeJitter(PrinterState& state, const Command& command) {
    StripeState& stripe = CardStripe(state);
    if (stripe.refuse_with) return Reply::Refused(stripe.refuse_with);
    if (!state.card_inserted) return Reply::Refused(kSimErrorNoStripeData);
    const int track = IsNewer(command) ? (command.params.empty() ? 0 : command.params[0]) : OlderNumber(command.text, 0, -1);
    Bytes block(stripe.jitter_bytes);
    // Fills a repeating pattern offset by the track, so track 1 starts 41h, 42h and so on. The
    // jitter_zero knob then clears the first four bytes.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0x40 + (i + static_cast<size_t>(track)) % 0x30);
    for (size_t i = 0; stripe.jitter_zero && i < 4 && i < block.size(); ++i) block[i] = 0;
    return Reply::WithData(block);
}

Reply StripeReady(PrinterState& state, const Command&) {
    ++state.stripe.ready_requests;
    return Reply::Done();
}

const SimCommandTable& StripeCommands() {
    // Each row gives the newer mnemonic, its older forms and the handler. Both jitter mnemonics
    // share one handler, and &MWJ and !RIM have no older form.
    static const SimCommandTable table = {
        {"&MEC", {"&C"}, StripeCoercivity},
        {"&MST", {"&B", "?B"}, StripeLoad},
        {"&MWT", {"&E", "&EX"}, StripeWrite},
        {"&MRT", {"&L", "&L*", "?L", "?L*"}, StripeRead},
        {"&MRJ", {"@", "#"}, StripeJitter},
        {"&MWJ", {}, StripeJitter},
        {"!RIM", {}, StripeReady},
    };
    return table;
}

}  // namespace orvpw::sim
