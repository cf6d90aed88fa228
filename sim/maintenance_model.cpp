// Maintenance and settings outside the configuration items: cleaning and self test, EEPROM
// initialisation, the power-control board, network addresses, rewrite mode, motor duty,
// potentiometers (the LCD contrast), and what the host hands over: heat table and date.
#include "sim/maintenance_model.h"

#include <string>

#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

// Answered for a wrong parameter count or an out-of-range selector.
constexpr int kParameterNotValid = 21;

// The newer read answers as text, like the older one, not as bytes.
Reply NMotorDutyGet(PrinterState& s, const Command&) { return TextReply(std::to_string(s.motor_duty)); }

Reply NMotorDutySet(PrinterState& s, const Command& c) {
    // A missing parameter sets the duty to 0; only the first byte is used.
    s.motor_duty = c.params.empty() ? 0 : c.params[0];
    return Reply::Done();
}

Reply NSetPotentiometer(PrinterState& s, const Command& c) {
    // !SDP type value: type 0 is the LCD contrast.
    if (c.params.size() != 2 || c.params[0] >= 4) return Reply::Refused(kParameterNotValid);
    s.potentiometers[c.params[0]] = c.params[1];
    return Reply::Done();
}

Reply NGetPotentiometer(PrinterState& s, const Command& c) {
    if (c.params.size() != 1 || c.params[0] >= 4) return Reply::Refused(kParameterNotValid);
    return Reply::WithData({s.potentiometers[c.params[0]]});
}

Reply NCleaning(PrinterState& s, const Command&) {
    // While CurrentError reports an error the command is refused with it and nothing is counted.
    if (int error = CurrentError(s); error != 0) return Reply::Refused(error);
    ++s.cleanings;
    return Reply::Done();
}

Reply NSelfTest(PrinterState& s, const Command& c) {
    if (int error = CurrentError(s); error != 0) return Reply::Refused(error);
    ++s.self_tests;
    // -1 records a self test sent without a parameter.
    s.last_self_test = c.params.empty() ? -1 : c.params[0];
    return Reply::Done();
}

Reply NPowerControl(PrinterState& s, const Command& c) {
    s.power_control_board = c.params.empty() ? -1 : c.params[0];
    return Reply::Done();
}

Reply NSetAddress(PrinterState& s, const Command& c) {
    if (c.params.size() != 5) return Reply::Refused(kParameterNotValid);
    // The first byte selects the address slot and the other four bytes are stored as given.
    s.addresses[c.params[0]] = {c.params[1], c.params[2], c.params[3], c.params[4]};
    return Reply::Done();
}

Reply NGetAddress(PrinterState& s, const Command& c) {
    if (c.params.size() != 1) return Reply::Refused(kParameterNotValid);
    const std::array<uint8_t, 4> address = s.addresses[c.params[0]];
    // Slot 3 answers one byte where the others answer four.
    if (c.params[0] == 3) return Reply::WithData({address[0]});  // DHCP: one byte
    return Reply::WithData(std::vector<uint8_t>(address.begin(), address.end()));
}

Reply NEepromInit(PrinterState& s, const Command& c) {
    if (c.params.size() != 2) return Reply::Refused(kParameterNotValid);
    // Only the count and the two parameter bytes are recorded; no item or memory changes.
    ++s.eeprom_inits;
    s.last_eeprom[0] = c.params[0];
    s.last_eeprom[1] = c.params[1];
    return Reply::Done();
}

Reply NRewriteMode(PrinterState& s, const Command& c) {
    if (c.params.size() != 2) return Reply::Refused(kParameterNotValid);
    const int setting = c.params[0];
    // Settings 1 and 2 store whether their value byte is 0x25; any other setting reads both flags
    // back, so after setting 1 to 0x25 a read answers 25 00.
    if (setting == 1 || setting == 2) {
        s.rewrite[setting - 1] = c.params[1] == 0x25;
        return Reply::Done();
    }
    return Reply::WithData({static_cast<uint8_t>(s.rewrite[0] ? 0x25 : 0), static_cast<uint8_t>(s.rewrite[1] ? 0x25 : 0)});
}

Reply NewerHeatTable(PrinterState& state, const Command& command) {
    // Replaces any earlier table; the bytes are kept as received.
    state.heat_table = command.params;
    state.heat_table_received = true;
    return Reply::Done();
}

Reply NewerDate(PrinterState& state, const Command& command) {
    // p1, then year (2 bytes, big-endian), month, day.
    if (command.params.size() < 5) return Reply::Refused(kParameterNotValid);
    // The first parameter byte is skipped; the year is built high byte first.
    state.date.year = (command.params[1] << 8) | command.params[2];
    state.date.month = command.params[3];
    state.date.day = command.params[4];
    state.date_received = true;
    return Reply::Done();
}

Reply OMotorDutyGet(PrinterState& s, const Command&) { return TextReply(std::to_string(s.motor_duty)); }

Reply OMotorDutySet(PrinterState& s, const Command& c) {
    // Shares motor_duty with the newer commands, so either form reads what the other wrote.
    s.motor_duty = OlderNumber(c.text, 0);
    return Reply::Done();
}

Reply OLcdContrastSet(PrinterState& s, const Command& c) {
    // The same slot as "!SDP 0"; the number is cut to its low byte.
    s.potentiometers[0] = static_cast<uint8_t>(OlderNumber(c.text, 0));
    return Reply::Done();
}

Reply OLcdContrastGet(PrinterState& s, const Command&) { return TextReply(std::to_string(s.potentiometers[0])); }

// Same error check and counter as the newer cleaning.
Reply OCleaning(PrinterState& s, const Command& c) { return NCleaning(s, c); }

Reply OSelfTest(PrinterState& s, const Command& c) {
    if (int error = CurrentError(s); error != 0) return Reply::Refused(error);
    ++s.self_tests;
    // Unlike NSelfTest there is no -1 case; whatever OlderNumber yields is recorded.
    s.last_self_test = OlderNumber(c.text, 0);
    return Reply::Done();
}

}  // namespace

const SimCommandTable& MaintenanceCommands() {
    // Newer commands are keyed by their first field, older ones by the keyword list.
    static const SimCommandTable table = {
        {"!GDV", {}, NMotorDutyGet},
        {"!SDV", {}, NMotorDutySet},
        {"!SDP", {}, NSetPotentiometer},
        {"!GDP", {}, NGetPotentiometer},
        {"!RCL", {}, NCleaning},
        {"!RSP", {}, NSelfTest},
        {"!SEI", {}, NEepromInit},
        {"!SCB", {}, NPowerControl},
        {"!SIA", {}, NSetAddress},
        {"!GIA", {}, NGetAddress},
        {"!CRM", {}, NRewriteMode},
        {"$STT", {}, NewerHeatTable},
        {"!ICD", {}, NewerDate},
        {"", {"!RMD"}, OMotorDutyGet},
        {"", {"+RMD"}, OMotorDutySet},
        {"", {"SLC"}, OLcdContrastSet},
        {"", {"SGL"}, OLcdContrastGet},
        {"", {"CLEAN"}, OCleaning},
        {"", {"A"}, OSelfTest},
    };
    return table;
}

}  // namespace orvpw::sim
