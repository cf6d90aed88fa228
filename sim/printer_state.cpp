#include "sim/printer_state.h"

#include <string_view>
#include <unordered_map>

#include "sim/card_path_model.h"
#include "sim/identity_model.h"
#include "sim/items_model.h"
#include "sim/maintenance_model.h"
#include "sim/ribbon_model.h"

namespace orvpw::sim {

namespace {

// Every model of the printer and its command table. A new model (a reader on another
// board, say) writes its handlers and its table in its own file, declares the table
// function in its header and adds one line here; its state goes into PrinterState. The
// command-table test fails when two rows claim the same mnemonic or keyword.
constexpr SimModel kModels[] = {
    {"identity", IdentityCommands},
    {"card path", CardPathCommands},
    {"ribbon", RibbonCommands},
    {"configuration items", ItemCommands},
    {"maintenance", MaintenanceCommands},
    {"services", ServicesCommands},
    {"print job", PrintJobCommands},
    {"print data", PrintDataCommands},
    {"panel display", PanelDisplayCommands},
    {"user memory", UserMemoryCommands},
    {"security", SecurityCommands},
    {"stripe", StripeCommands},
    {"contact reader", ContactReaderCommands},
    {"rf", RfCommands},
};

// The handlers of both forms by key: "!GVT" (class character and mnemonic) for the newer
// form, the older keyword otherwise. Where two rows claim a key the first listed wins;
// CommandTableClashes() reports it.
struct Dispatch {
    std::unordered_map<std::string, SimHandler> newer;
    std::unordered_map<std::string, SimHandler> older;
    // Keys claimed more than once, with the models that claim them.
    std::map<std::string, std::vector<std::string>> claims;
};

Dispatch Merge(std::span<const SimModel> models) {
    Dispatch dispatch;
    for (const SimModel& model : models) {
        for (const SimCommand& row : model.table()) {
            if (!row.newer.empty()) {
                dispatch.newer.emplace(std::string(row.newer), row.handler);
                dispatch.claims["newer " + std::string(row.newer)].push_back(model.name);
            }
            for (std::string_view keyword : row.older) {
                dispatch.older.emplace(std::string(keyword), row.handler);
                dispatch.claims["older " + std::string(keyword)].push_back(model.name);
            }
        }
    }
    return dispatch;
}

const Dispatch& PrinterDispatch() {
    static const Dispatch dispatch = Merge(SimModels());
    return dispatch;
}

}  // namespace

std::span<const SimModel> SimModels() { return kModels; }

std::vector<std::string> CommandTableClashes(std::span<const SimModel> models) {
    std::vector<std::string> clashes;
    for (const auto& [key, owners] : Merge(models).claims) {
        if (owners.size() < 2) continue;
        std::string line = key + ":";
        for (size_t i = 0; i < owners.size(); ++i) line += (i == 0 ? " " : ", ") + owners[i];
        clashes.push_back(std::move(line));
    }
    return clashes;
}

std::vector<uint8_t> TextBytes(std::string_view text) { return {text.begin(), text.end()}; }

Reply TextReply(std::string_view text) { return Reply::WithData(TextBytes(text)); }

void PushBigEndian16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

uint32_t ParamBigEndian(const Command& command, size_t from, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = (value << 8) | (from + i < command.params.size() ? command.params[from + i] : 0);
    return value;
}

Reply Reply::WithData(std::vector<uint8_t> data) {
    Reply reply;
    reply.with_block = true;
    reply.data = std::move(data);
    return reply;
}

Reply Reply::Refused(int error_number) {
    Reply reply;
    reply.status_word = ErrorStatusWord(error_number);
    reply.nak_number = error_number;
    return reply;
}

Reply Reply::Unknown() {
    Reply reply;
    reply.kind = Kind::unknown;
    return reply;
}

int CurrentError(const PrinterState& state) {
    return state.cover_open ? kSimErrorCoverOpen : state.error_number;
}

uint16_t ErrorStatusWord(int error_number) { return static_cast<uint16_t>(0x8000 | (error_number & 0xFF)); }

Reply ExecuteCommand(PrinterState& state, const Command& command) {
    if (command.malformed) return Reply::Unknown();
    if (!AllowedWhileLocked(state, command)) return Reply::Refused(kSimErrorLocked);
    const Dispatch& dispatch = PrinterDispatch();
    if (command.form == CommandForm::newer) {
        auto found = dispatch.newer.find(command.Name());
        return found == dispatch.newer.end() ? Reply::Unknown() : found->second(state, command);
    }
    const std::string keyword = command.text.substr(0, command.text.find(' '));
    auto found = dispatch.older.find(keyword);
    return found == dispatch.older.end() ? Reply::Unknown() : found->second(state, command);
}

void ApplyRestart(PrinterState& state) {
    state.error_number = 0;
    state.card_inserted = false;
    state.card_place = CardPlace::none;
    state.jam_on_next_motion = false;
    ++state.restart_count;
    ApplyFirmwareUpdate(state);
}

PrinterState::PrinterState() : items(FactoryItems()) {
    addresses[0] = {192, 168, 0, 50};
    addresses[3] = {1, 0, 0, 0};
}

void Raise(PrinterState& state, SimFault fault) {
    switch (fault) {
    case SimFault::card_jam:
        state.error_number = kSimErrorCardJam;
        break;
    case SimFault::no_card:
        state.hopper_cards = 0;
        break;
    case SimFault::no_ribbon:
        state.ribbon_loaded = false;
        break;
    case SimFault::cover_open:
        state.cover_open = true;
        break;
    }
}

}  // namespace orvpw::sim
