/*
 * Simulates the printer's service functions over the shared PrinterState: firmware download,
 * production data, an attached laminator, a card dispenser relayed through the printer and an RF
 * module loader. Firmware download is a chain of a checksummed image, then erase, load and verify,
 * each allowed only after the one before has completed. Status polls advance the progress, and
 * ApplyFirmwareUpdate sets the new firmware number. The dispenser and the loader parse framed byte
 * protocols carried in the command parameters and answer ACK, NAK or a frame. Counters and knobs
 * in each model record and steer what happens.
 */
#include "sim/services_model.h"

#include <algorithm>
#include <cstdlib>

#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

// Printer error number for missing or malformed parameters.
constexpr int kParameterNotValid = 21;
// Refusal given when no laminator is attached.
constexpr int kLaminatorNotReady = 48;
constexpr int kDispenserTimeout = 210;  // "[Dispenser] Module Response Timeout"
// Step numbers reported as the first !DFS byte; 0 means no step is running.
constexpr int kEraseStep = 253;
constexpr int kLoadStep = 254;
constexpr int kVerifyStep = 255;
// A step named as stall_step stops at this percent and never completes.
constexpr int kStallPercent = 50;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kNak = 0x15;

std::string ParamText(const Command& command) { return {command.params.begin(), command.params.end()}; }
std::vector<uint8_t> TextBytes(const std::string& text) { return {text.begin(), text.end()}; }
uint8_t Param(const Command& command, size_t index) {
    // A missing parameter reads as 0.
    return index < command.params.size() ? command.params[index] : 0;
}

// ---- Firmware ----

// Starts a step that needs the one before it complete.
Reply BeginStep(FirmwareUpdateModel& firmware, int step, bool ready, int& counter) {
    // Refuses with 21 when the previous stage is not complete. Starting a step resets its progress
    // to 0 and counts the attempt.
    if (!ready) return Reply::Refused(kParameterNotValid);
    firmware.step = step;
    firmware.percent = 0;
    ++counter;
    return Reply::Done();
}

// Called when progress reaches 100; it marks the finished stage so that the next one may begin.
void CompleteStep(FirmwareUpdateModel& firmware) {
    if (firmware.step == kEraseStep) firmware.erased = true;
    if (firmware.step == kLoadStep) firmware.loaded = true;
    if (firmware.step == kVerifyStep) firmware.verified = true;
}

// ---- Dispenser ----

uint8_t Xor(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    uint8_t value = 0;
    for (size_t i = from; i < to && i < bytes.size(); ++i) value ^= bytes[i];
    return value;
}

// The frame is STX, the five status bytes, ETX, then the XOR of the first seven bytes.
std::vector<uint8_t> DispenserFrame(const std::array<uint8_t, 5>& result) {
    std::vector<uint8_t> frame(8);
    frame[0] = kStx;
    std::copy(result.begin(), result.end(), frame.begin() + 1);
    frame[6] = kEtx;
    frame[7] = Xor(frame, 0, 7);
    return frame;
}

// What the dispenser answers to one command byte.
std::vector<uint8_t> DispenserAnswer(DispenserModel& dispenser, uint8_t command) {
    // The command byte is recorded before any branch, including commands answered with NAK.
    dispenser.last_command = command;
    std::array<uint8_t, 5> result = dispenser.status;
    if (command == 0x30) {
        // 30h resets the status to "00001" and counts the clear; 31h skips every branch and
        // answers the status as it stands.
        ++dispenser.error_clears;
        dispenser.status = {'0', '0', '0', '0', '1'};
        result = dispenser.status;
    } else if (command >= 0x50 && command <= 0x52) {
        // Baud commands answer a bare ACK rather than a frame: 50h sets 9600, 51h 19200 and 52h
        // 38400.
        dispenser.baud = command == 0x51 ? 19200 : command == 0x52 ? 38400 : 9600;
        return {kAck};
    } else if (command == 0x60) {
        result = dispenser.version;
    } else if (command >= 0x70 && command <= 0x7F) {
        // The stacker index comes from the low bits: 72h and 77h both give 2, and 7Fh gives 10.
        // The fifth status byte then becomes the last digit of the index.
        const int stacker = (command >= 0x75 ? command - 0x75 : command - 0x70) & 0x0F;
        int& cards = dispenser.stacker_cards[static_cast<size_t>(stacker)];
        result[4] = static_cast<uint8_t>('0' + stacker % 10);
        if (cards > 0) {
            --cards;
            ++dispenser.dispensed;
        } else {
            result[0] = 'E';  // the stacker is empty
        }
    } else if (command >= 0x80 && command <= 0x8F) {
        // Moves only count, and their answer is the current status.
        ++dispenser.moves;
    } else if (command != 0x31) {
        // Any byte other than 31h that reaches here gets a NAK.
        return {kNak};
    }
    return DispenserFrame(result);
}

// ---- RF module loader ----

std::vector<uint8_t> LoaderFrame(const Command& command) {
    if (command.form == CommandForm::newer)  // device byte, then the frame
        return command.params.empty() ? std::vector<uint8_t>()
                                      : std::vector<uint8_t>(command.params.begin() + 1, command.params.end());
    // The older form carries the frame as its whole parameter list.
    return command.params;
}

bool TakeRecord(RfLoaderModel& loader, const std::vector<uint8_t>& frame) {
    // STX, count (16 bits) = length + 3, length + 2, 'p', kind, data, ETX, BCC.
    if (frame.size() < 8 || frame[0] != kStx) return false;
    // frame[3] is the data length plus 2, for 'p' and the kind. For example, frame[3] = 6 means 4
    // data bytes, a 12-byte frame and a count of 7.
    const size_t length = static_cast<size_t>(frame[3]) - 2;
    if (frame[3] < 2 || frame.size() != length + 8) return false;
    if (((frame[1] << 8) | frame[2]) != static_cast<int>(length + 3)) return false;
    if (frame[4] != 'p' || frame[frame.size() - 2] != kEtx) return false;
    // The BCC is the XOR from frame[3] through ETX.
    if (Xor(frame, 3, frame.size() - 1) != frame.back()) return false;
    const char kind = static_cast<char>(frame[5]);
    const auto data = frame.begin() + 6;
    loader.kinds.push_back(kind);
    // A kind '0' record is the header, and its first 8 bytes also restart the image, replacing any
    // earlier image.
    if (kind == '0') {
        loader.header.assign(data, data + static_cast<std::ptrdiff_t>(length));
        loader.image.assign(loader.header.begin(), loader.header.begin() + std::min<size_t>(length, 8));
        return true;
    }
    // Every other kind, '2' included, appends its data to the image.
    loader.image.insert(loader.image.end(), data, data + static_cast<std::ptrdiff_t>(length));
    // Kind '2' closes the image: the 16-bit byte sum of the whole image must equal header bytes
    // 8-9, read big-endian.
    if (kind == '2') {
        loader.complete = true;
        uint16_t sum = 0;
        for (uint8_t byte : loader.image) sum = static_cast<uint16_t>(sum + byte);
        loader.sum_matches = loader.header.size() >= 10 &&
                             ((loader.header[8] << 8) | loader.header[9]) == sum;
    }
    return true;
}

}  // namespace

// ---- Firmware download ----

Reply FirmwareTransfer(PrinterState& state, const Command& command) {
    // Every transfer discards earlier progress before any check, so even a refused transfer leaves
    // erase, load and verify to be done again.
    FirmwareUpdateModel& firmware = state.services.firmware;
    ++firmware.transfers;
    firmware.image_received = false;
    firmware.step = 0;
    firmware.percent = 0;
    firmware.erased = firmware.loaded = firmware.verified = false;
    // The knob answers nothing, sets drop on the reply and leaves the image unreceived.
    if (firmware.fail_transfer_half_way) {
        ++firmware.broken_transfers;
        Reply broken;
        broken.kind = Reply::Kind::silent;
        broken.drop = true;
        return broken;
    }
    if (command.params.size() < 2) return Reply::Refused(kParameterNotValid);
    // params[0] must be the 8-bit sum of the image bytes that follow. For example, the image 10h
    // 20h F0h needs 20h.
    uint8_t sum = 0;
    for (size_t i = 1; i < command.params.size(); ++i) sum = static_cast<uint8_t>(sum + command.params[i]);
    if (sum != command.params[0]) return Reply::Refused(kParameterNotValid);
    firmware.image.assign(command.params.begin() + 1, command.params.end());
    firmware.image_received = true;
    return Reply::Done();
}

Reply FirmwareErase(PrinterState& state, const Command&) {
    FirmwareUpdateModel& f = state.services.firmware;
    return BeginStep(f, kEraseStep, f.image_received, f.erases);
}

Reply FirmwareLoad(PrinterState& state, const Command&) {
    FirmwareUpdateModel& f = state.services.firmware;
    return BeginStep(f, kLoadStep, f.erased, f.loads);
}

Reply FirmwareVerify(PrinterState& state, const Command&) {
    FirmwareUpdateModel& f = state.services.firmware;
    return BeginStep(f, kVerifyStep, f.loaded, f.verifies);
}

Reply FirmwareStatus(PrinterState& state, const Command&) {
    FirmwareUpdateModel& f = state.services.firmware;
    // Each poll advances the running step by percent_per_poll, at least 1, capped at 100, or at 50
    // for the stall step. Reaching 100 completes the step; 30 per poll gives 30, 60, 90, 100.
    if (f.step != 0 && f.percent < 100) {
        const int limit = f.step == f.stall_step ? kStallPercent : 100;
        f.percent = std::min(limit, f.percent + std::max(f.percent_per_poll, 1));
        if (f.percent == 100) CompleteStep(f);
    }
    return Reply::WithData({static_cast<uint8_t>(f.step), static_cast<uint8_t>(f.percent)});
}

Reply FirmwareReset(PrinterState& state, const Command& command) {
    FirmwareUpdateModel& f = state.services.firmware;
    ++f.resets;
    // Records the reset type and asks for a restart; the firmware number changes only in
    // ApplyFirmwareUpdate.
    f.last_reset_type = Param(command, 0);
    Reply reply = Reply::Done();
    reply.restart = true;
    return reply;
}

void ApplyFirmwareUpdate(PrinterState& state) {
    FirmwareUpdateModel& f = state.services.firmware;
    // Only a verified download changes the firmware number: to next_firmware when it is set, else
    // to the current number plus one. Download state is cleared either way, so a new download
    // starts again from the transfer.
    if (f.verified) {
        SetFirmwareNumber(state, f.next_firmware != 0 ? f.next_firmware : FirmwareNumber(state, true) + 1);
        ++f.updates;
    }
    f.image.clear();
    f.image_received = false;
    f.step = 0;
    f.percent = 0;
    f.erased = f.loaded = f.verified = false;
}

// ---- Production data ----

Reply ProductionGetManufacturer(PrinterState& state, const Command&) {
    return Reply::WithData(TextBytes(state.services.production.manufacturer));
}
Reply ProductionSetManufacturer(PrinterState& state, const Command& command) {
    state.services.production.manufacturer = ParamText(command);
    return Reply::Done();
}
Reply ProductionGetDescription(PrinterState& state, const Command&) {
    return Reply::WithData(TextBytes(state.services.production.description));
}
Reply ProductionSetDescription(PrinterState& state, const Command& command) {
    state.services.production.description = ParamText(command);
    return Reply::Done();
}
Reply ProductionSetSerial(PrinterState& state, const Command& command) {
    state.serial_number = ParamText(command);
    return Reply::Done();
}
Reply ProductionGetMac(PrinterState& state, const Command&) {
    const ProductionModel& p = state.services.production;
    // mac_answer_bytes is clamped to 0-6; a value of 4 sends only the first four MAC bytes.
    const size_t shown = static_cast<size_t>(std::clamp(p.mac_answer_bytes, 0, 6));
    return Reply::WithData({p.mac.begin(), p.mac.begin() + static_cast<std::ptrdiff_t>(shown)});
}
Reply ProductionSetMac(PrinterState& state, const Command& command) {
    // The MAC must be exactly 6 bytes.
    if (command.params.size() != 6) return Reply::Refused(kParameterNotValid);
    std::copy(command.params.begin(), command.params.end(), state.services.production.mac.begin());
    return Reply::Done();
}

// ---- Laminator ----

Reply Laminator(PrinterState& state, const Command& command) {
    LaminatorModel& l = state.services.laminator;
    // One handler serves every &L command by its mnemonic. With no laminator attached the answer
    // is 48, and a non-zero error refuses every command with that number.
    if (!l.attached) return Reply::Refused(kLaminatorNotReady);
    if (l.error != 0) return Reply::Refused(l.error);
    const std::string& m = command.mnemonic;
    // flag turns a parameter byte into 0 or 1.
    const auto flag = [&](size_t index) { return static_cast<uint8_t>(Param(command, index) != 0); };
    if (m == "LRP") return Reply::WithData(l.parameters);
    if (m == "LSP" || m == "LWP") {
        l.parameters = command.params;
        l.last_written = command.params;
        ++l.parameter_writes;
        return Reply::Done();
    }
    if (m == "LMW") {
        if (command.params.size() != 4) return Reply::Refused(kParameterNotValid);
        for (size_t i = 0; i < 4; ++i) l.working_mode[i] = command.params[i];
        return Reply::Done();
    }
    if (m == "LCR")
        return Reply::WithData({l.path_sensor, l.ribbon_sensor, static_cast<uint8_t>(l.value & 0xFF),
                                static_cast<uint8_t>(l.value >> 8)});
    if (m == "LCI") {
        ++l.initializations;
        return Reply::WithData({flag(0), flag(1)});
    }
    if (m == "LCW") {
        ++l.warm_ups;
        l.last_wait = Param(command, 0);
        // Warm-up answers 1, then echoes the second parameter byte.
        return Reply::WithData({1, Param(command, 1)});
    }
    if (m == "LCL" || m == "LCE" || m == "LCS") {
        // Records which process was asked for: 0 for LCL, 1 for LCE, 2 for LCS.
        l.last_process = m == "LCL" ? 0 : m == "LCE" ? 1 : 2;
        return Reply::Done();
    }
    if (m == "LCJ") {
        ++l.ejects;
        return Reply::WithData({flag(0)});
    }
    if (m == "LCY") {
        ++l.syncs;
        return Reply::WithData({flag(0)});
    }
    if (m == "LGI") {
        // Information is looked up by the first parameter byte, and an unknown key gives 21.
        auto found = l.information.find(Param(command, 0));
        if (found == l.information.end()) return Reply::Refused(kParameterNotValid);
        return Reply::WithData(found->second);
    }
    return Reply::Unknown();
}

// ---- Dispenser ----

Reply DispenserWait(PrinterState& state, const Command& command) {
    const size_t space = command.text.find(' ');
    // The older text needs a space before the number that OlderNumber reads.
    if (space == std::string::npos) return Reply::Refused(kParameterNotValid);
    state.services.dispenser.wait_seconds = OlderNumber(command.text, 0);
    return Reply::Done();
}

Reply DispenserRelay(PrinterState& state, const Command& command) {
    DispenserModel& d = state.services.dispenser;
    // With no dispenser attached the relay answers as a module timeout.
    if (!d.attached) return Reply::Refused(kDispenserTimeout);
    const std::vector<uint8_t>& bytes = command.params;
    // Every incoming message is logged before it is answered, NAK repeats included.
    d.received.push_back(bytes);
    std::vector<uint8_t> answer;
    // A lone NAK repeats the last answer. Pending nak_answers force a NAK, ENQ ENQ ENQ gets ACK,
    // and a 4-byte STX command ETX BCC frame goes to DispenserAnswer.
    if (bytes.size() == 1 && bytes[0] == kNak) {
        ++d.answers_again;
        answer = d.last_answer;
    } else if (d.nak_answers > 0) {
        --d.nak_answers;
        answer = {kNak};
    } else if (bytes == std::vector<uint8_t>{kEnq, kEnq, kEnq}) {
        answer = {kAck};
    } else if (bytes.size() == 4 && bytes[0] == kStx && bytes[2] == kEtx && bytes[3] == Xor(bytes, 0, 3)) {
        answer = DispenserAnswer(d, bytes[1]);
    } else {
        answer = {kNak};  // a frame the dispenser cannot read
    }
    // The answer is remembered before the BCC knob spoils it, so a repeat after a NAK sends the
    // intact frame.
    d.last_answer = answer;
    // Only 8-byte status frames get the spoiled BCC.
    if (answer.size() == 8 && d.bad_bcc_answers > 0) {
        --d.bad_bcc_answers;
        answer.back() ^= 0xFF;
    }
    return Reply::WithData(std::move(answer));
}

// ---- RF module loader ----

Reply RfLoaderFrame(PrinterState& state, const Command& command) {
    RfLoaderModel& loader = state.services.rf_loader;
    // A start frame resets the whole loader model and begins a session. ENQ CR gets ACK at any
    // time. Any other frame must be a valid record in a started session, or it is counted and
    // answered with NAK.
    const std::vector<uint8_t> frame = LoaderFrame(command);
    const std::vector<uint8_t> start{kStx, 'C', 'D', '0', kEtx, 'C' ^ 'D' ^ '0' ^ kEtx, kCr};
    if (frame == start) {
        // refuse_start answers NAK and leaves the model as it was.
        if (loader.refuse_start) return Reply::WithData({kNak});
        loader = RfLoaderModel{};
        loader.started = true;
        return Reply::WithData({kAck});
    }
    if (frame == std::vector<uint8_t>{kEnq, kCr}) {
        ++loader.enquiries;
        return Reply::WithData({kAck});
    }
    if (!loader.started || !TakeRecord(loader, frame)) {
        ++loader.bad_records;
        return Reply::WithData({kNak});
    }
    return Reply::WithData({kAck});
}

const SimCommandTable& ServicesCommands() {
    // All laminator mnemonics share one handler, which tells them apart by command.mnemonic.
    // Entries with an empty newer name are commands that exist only in the older form.
    static const SimCommandTable table = {
        {"!DFW", {}, FirmwareTransfer},
        {"!DFE", {}, FirmwareErase},
        {"!DFD", {}, FirmwareLoad},
        {"!DFV", {}, FirmwareVerify},
        {"!DFR", {}, FirmwareReset},
        {"!DFS", {}, FirmwareStatus},
        {"!GMF", {}, ProductionGetManufacturer},
        {"!SMF", {}, ProductionSetManufacturer},
        {"!GDS", {}, ProductionGetDescription},
        {"!SDS", {}, ProductionSetDescription},
        {"!SPS", {"SN"}, ProductionSetSerial},
        {"!GMA", {"!MAC"}, ProductionGetMac},
        {"!SMA", {"+MAC"}, ProductionSetMac},
        {"&LRP", {}, Laminator},
        {"&LSP", {}, Laminator},
        {"&LWP", {}, Laminator},
        {"&LMW", {}, Laminator},
        {"&LCR", {}, Laminator},
        {"&LCI", {}, Laminator},
        {"&LCW", {}, Laminator},
        {"&LCL", {}, Laminator},
        {"&LCE", {}, Laminator},
        {"&LCS", {}, Laminator},
        {"&LCJ", {}, Laminator},
        {"&LCY", {}, Laminator},
        {"&LGI", {}, Laminator},
        {"", {"ST"}, DispenserWait},
        {"", {"!DP"}, DispenserRelay},
    };
    return table;
}

}  // namespace orvpw::sim
