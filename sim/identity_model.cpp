// Who the printer is and how it is: version, serial number, system information, option
// words, the status and its clearing, and the restart.
#include "sim/identity_model.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

// This is the error number the set commands refuse with when their parameters do not fit.
constexpr int kParameterNotValid = 21;

std::vector<uint8_t> SystemRecord(const PrinterState& state, uint8_t type) {
    // A stored record for the type wins. Without one, type 0 falls back to the model and OEM type
    // bytes, and any other type gives an empty record.
    auto found = state.system_information.find(type);
    if (found != state.system_information.end()) return found->second;
    if (type == 0) return {state.model_type, state.oem_type};
    return {};
}

std::vector<uint8_t> OptionWords(const PrinterState& state, bool newer) {
    // Firmware 400 to 404 put the type word first; every other number puts the option word first.
    // For example, with type 0012h and option 0034h, firmware 402 gives 00 12 00 34 and firmware
    // 407 gives 00 34 00 12.
    const int fw = FirmwareNumber(state, newer);
    const bool typeFirst = fw >= 400 && fw <= 404;
    std::vector<uint8_t> data;
    PushBigEndian16(data, typeFirst ? state.type_word : state.option_word);
    PushBigEndian16(data, typeFirst ? state.option_word : state.type_word);
    return data;
}

Reply NewerRestart(PrinterState&, const Command&) {
    // The host writes the restart without reading an answer; the printer just goes down.
    Reply reply;
    // A silent reply sends nothing back. The restart flag alone carries the effect.
    reply.kind = Reply::Kind::silent;
    reply.restart = true;
    return reply;
}

Reply ClearError(PrinterState& state, const Command&) {
    state.error_number = 0;
    return Reply::Done();
}

Reply NewerVersion(PrinterState& state, const Command&) {
    // The answer is the firmware bytes followed by the printer type and model, each as a
    // big-endian 16-bit word.
    std::vector<uint8_t> data(state.firmware.begin(), state.firmware.end());
    PushBigEndian16(data, state.printer_type);
    PushBigEndian16(data, state.printer_model);
    return Reply::WithData(std::move(data));
}

Reply NewerStatus(PrinterState& state, const Command&) {
    Reply reply;
    const int error = CurrentError(state);
    // The answer carries no data, only the status word: 0 for no error, otherwise the word
    // ErrorStatusWord maps the current error to.
    reply.status_word = error == 0 ? 0 : ErrorStatusWord(error);
    return reply;
}

Reply NewerSystemInformation(PrinterState& state, const Command& command) {
    // A missing type byte reads as type 0. The answer echoes the type ahead of the record, so an
    // unknown type answers with that one byte alone.
    const uint8_t type = command.params.empty() ? 0 : command.params[0];
    std::vector<uint8_t> data{type};
    const std::vector<uint8_t> record = SystemRecord(state, type);
    data.insert(data.end(), record.begin(), record.end());
    return Reply::WithData(std::move(data));
}

Reply NSetSystemInformation(PrinterState& s, const Command& c) {
    // The first byte is the type and the rest becomes its record, replacing any earlier one. A
    // single byte stores an empty record, which then also hides the type 0 fallback in
    // SystemRecord.
    if (c.params.empty()) return Reply::Refused(kParameterNotValid);
    s.system_information[c.params[0]] = std::vector<uint8_t>(c.params.begin() + 1, c.params.end());
    return Reply::Done();
}

Reply NewerSerialNumber(PrinterState& state, const Command&) { return Reply::WithData(TextBytes(state.serial_number)); }

Reply NGetOption(PrinterState& s, const Command&) { return Reply::WithData(OptionWords(s, true)); }

Reply NSetOption(PrinterState& s, const Command& c) {
    // This needs exactly four bytes and applies the same order rule as OptionWords, so writing
    // back what NGetOption returned leaves both words unchanged.
    if (c.params.size() != 4) return Reply::Refused(kParameterNotValid);
    const int fw = FirmwareNumber(s, true);
    const uint16_t first = static_cast<uint16_t>(ParamBigEndian(c, 0, 2));
    const uint16_t second = static_cast<uint16_t>(ParamBigEndian(c, 2, 2));
    const bool typeFirst = fw >= 400 && fw <= 404;
    s.option_word = typeFirst ? second : first;
    s.type_word = typeFirst ? first : second;
    return Reply::Done();
}

Reply OlderRestart(PrinterState&, const Command&) {
    // The host reads one ACK, then the printer goes down.
    Reply reply;
    reply.restart = true;
    return reply;
}

Reply OlderVersion(PrinterState& state, const Command&) { return Reply::WithData(TextBytes(state.older_version)); }

Reply OlderStatus(PrinterState& state, const Command&) {
    // The status travels as decimal text in the data block; "0" = no error.
    return Reply::WithData(TextBytes(std::to_string(CurrentError(state))));
}

Reply OlderSerialNumber(PrinterState& state, const Command&) { return Reply::WithData(TextBytes(state.serial_number)); }

Reply OlderSystemInformation(PrinterState& state, const Command&) {
    // Model type and OEM type as digits at bytes 0 and 2.
    std::vector<uint8_t> data{static_cast<uint8_t>('0' + state.model_type % 10), ' ',
                              static_cast<uint8_t>('0' + state.oem_type % 10)};
    return Reply::WithData(std::move(data));
}

}  // namespace

int FirmwareNumber(const PrinterState& state, bool newer) {
    if (newer) {
        char hex[9];
        // The four bytes become eight hex digits, and atoi reads from the sixth digit on. For
        // example, 00 00 04 07 gives "00000407", which reads as 407.
        std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", state.firmware[0], state.firmware[1],
                      state.firmware[2], state.firmware[3]);
        return std::atoi(hex + 5);
    }
    const std::string& text = state.older_version;
    // The older form reads the last three characters of the version text, so "V1.0.407" gives 407.
    // A text of three characters or fewer is read whole.
    return std::atoi(text.size() > 3 ? text.c_str() + text.size() - 3 : text.c_str());
}

void SetFirmwareNumber(PrinterState& state, int number) {
    // 407 -> bytes 00 00 04 07 (hex digits read as decimal) and "V1.0.407".
    const int hundreds = number / 100 % 10;
    const int rest = number % 100;
    state.firmware = {0x00, 0x00, static_cast<uint8_t>(hundreds),
                      static_cast<uint8_t>((rest / 10) << 4 | (rest % 10))};
    char text[16];
    std::snprintf(text, sizeof text, "V1.0.%03d", number % 1000);
    state.older_version = text;
}

const SimCommandTable& IdentityCommands() {
    // Newer entries carry a name starting with '!'. Older entries have an empty name and carry
    // their letters in the second field.
    static const SimCommandTable table = {
        {"!RRP", {}, NewerRestart},
        {"!RCE", {"."}, ClearError},
        {"!GVT", {}, NewerVersion},
        {"!CSS", {}, NewerStatus},
        {"!GSI", {}, NewerSystemInformation},
        {"!ASI", {}, NSetSystemInformation},
        {"!GPS", {}, NewerSerialNumber},
        {"!GOI", {}, NGetOption},
        {"!AOI", {}, NSetOption},
        {"", {"R"}, OlderRestart},
        {"", {"V"}, OlderVersion},
        {"", {"S"}, OlderStatus},
        {"", {"SG"}, OlderSerialNumber},
        {"", {"GSI"}, OlderSystemInformation},
    };
    return table;
}

}  // namespace orvpw::sim
