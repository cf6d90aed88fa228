// The printer's services as the simulated printer models them: firmware download with
// progress and a restart into the new version, production data, the laminator, the card
// dispenser behind the relay command, and the loader of the RF reader module.
//
//   newer form                                   older form
//   !DFW checksum + image; !DFE erase, !DFD      -
//        load, !DFV verify (each needs the one
//        before; 21 otherwise); !DFS step and
//        percentage (advances per request);
//        !DFR type: answers, then restarts
//   !GMF/!SMF manufacturer, !GDS/!SDS            "SN " + text writes the serial number
//        description, !SPS serial number,         "!MAC" / "+MAC " + 6 bytes: MAC address
//        !GMA/!SMA MAC address
//   &LRP .. &LGI laminator (48 when it is not    -
//        attached, `error` refuses all)
//   -                                            "ST n" dispenser wait; "!DP " + dispenser
//                                                bytes: the dispenser's answer in a block
//                                                (210 when no dispenser is attached)
// The RF module loader is not in the command tables (the RF pass-through belongs to the
// contactless model): a test installs RfLoaderFrame with SimPrinter::SetHandler("&RSC") or,
// for the older form, SetHandler("&RF").
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/sim_command.h"

namespace orvpw::sim {

struct PrinterState;
struct Reply;
struct Command;

struct FirmwareUpdateModel {
    // Knobs.
    int percent_per_poll = 34;            // a step's advance per status request
    bool fail_transfer_half_way = false;  // the printer takes half the image, then the link breaks
    int stall_step = 0;                   // this step (253..255) never gets past 50 %
    int next_firmware = 0;                // firmware number after an update; 0: the current + 1

    // State.
    std::vector<uint8_t> image;  // the last image received whole with a good checksum
    bool image_received = false;
    int step = 0;                // 253 erase, 254 load, 255 verify; 0 before the first
    int percent = 0;
    bool erased = false, loaded = false, verified = false;
    int transfers = 0, broken_transfers = 0, erases = 0, loads = 0, verifies = 0, resets = 0;
    int last_reset_type = -1;
    int updates = 0;             // restarts into a new firmware
};

struct ProductionModel {
    std::string manufacturer = "LUMORA";
    std::string description = "Card printer (simulated)";
    std::array<uint8_t, 6> mac = {0x02, 0x5B, 0xC7, 0x00, 0x00, 0x01};
    int mac_answer_bytes = 6;    // knob: a shorter MAC answer
};

struct LaminatorModel {
    bool attached = true;        // not attached: every command is refused with 48
    int error = 0;               // knob: refuse every command with this error (e.g. 190)
    std::vector<uint8_t> parameters = std::vector<uint8_t>(12, 0x11);
    std::map<uint8_t, std::vector<uint8_t>> information = {{0, {'L', 'M', '1', '0', '0'}}};
    uint8_t path_sensor = 0;
    uint8_t ribbon_sensor = 1;
    uint16_t value = 0x1234;     // sent low byte first
    std::array<int, 4> working_mode = {-1, -1, -1, -1};
    int last_process = -1;       // 0, 1, 2
    int initializations = 0, warm_ups = 0, ejects = 0, syncs = 0;
    int last_wait = -1;          // warm-up wait in seconds
    std::vector<uint8_t> last_written;  // &LSP / &LWP block
    int parameter_writes = 0;
};

struct DispenserModel {
    bool attached = true;        // not attached: the relay is refused with 210
    int nak_answers = 0;         // knob: the next N commands are answered with a lone NAK
    int bad_bcc_answers = 0;     // knob: the next N frame answers carry a wrong BCC
    std::array<uint8_t, 5> status = {'0', '0', '0', '0', '1'};
    std::array<uint8_t, 5> version = {'V', '1', '.', '2', '0'};
    std::array<int, 16> stacker_cards = {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50};
    int wait_seconds = -1;       // from "ST n"
    int baud = 9600;
    int dispensed = 0, error_clears = 0, answers_again = 0, moves = 0;
    int last_command = -1;
    std::vector<std::vector<uint8_t>> received;  // dispenser bytes of every relay
    std::vector<uint8_t> last_answer;            // what a NAK request sends again
};

struct RfLoaderModel {
    bool refuse_start = false;   // knob: the start frame is answered with NAK
    bool started = false;
    int enquiries = 0;
    int bad_records = 0;         // records whose framing or BCC was wrong
    std::vector<char> kinds;     // kind of every record taken
    std::vector<uint8_t> header; // data of the header record
    std::vector<uint8_t> image;  // the 8 header bytes and the data records
    bool complete = false;       // the last record came
    bool sum_matches = false;    // the header's sum equals the sum of the image
};

struct ServicesState {
    FirmwareUpdateModel firmware;
    ProductionModel production;
    LaminatorModel laminator;
    DispenserModel dispenser;
    RfLoaderModel rf_loader;
};

// The commands this model answers (see above).
const SimCommandTable& ServicesCommands();
// The RF module's loader behind the RF pass-through (see above).
Reply RfLoaderFrame(PrinterState& state, const Command& command);

// On a restart: a verified image becomes the running firmware.
void ApplyFirmwareUpdate(PrinterState& state);

}  // namespace orvpw::sim
