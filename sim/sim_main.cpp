// orvpw-sim: runs one simulated printer until SIGINT or SIGTERM.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "sim/sim_printer.h"

namespace {

// Written only by OnSignal and polled by the main loop every 50 ms. A volatile sig_atomic_t is the
// kind of object a signal handler may write.
volatile std::sig_atomic_t g_stop_requested = 0;

void OnSignal(int) { g_stop_requested = 1; }

// Goes to stdout for --help and to stderr after an unknown option.
void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: orvpw-sim [options]\n"
                 "  --address A     loopback IPv4 address to listen on (default 127.0.0.1)\n"
                 "  --port P        TCP port (default 9200; 0 = any free port)\n"
                 "  --newer         framed binary command set (default)\n"
                 "  --older         older text command set\n"
                 "  --fw V          firmware: 8 hex digits with --newer (default 00000407),\n"
                 "                  version text with --older (default V1.0.215)\n"
                 "  --serial S      serial number (default SIM0000001)\n"
                 "  --type N        printer type reported with the version (newer, default 1)\n"
                 "  --model N       printer model reported with the version (newer, default 2)\n"
                 "  --restart-ms N  connections refused after a restart command (default 3000)\n"
                 "  --pty           also serve the printer over a pty (prints its slave path)\n"
                 "  --discovery     answer UDP discovery and configuration as a network board\n"
                 "  --discovery-port P  UDP port of the discovery answers (default 5034; 0 = any)\n"
                 "  --out DIR       write the pictures of each printed card into DIR as PNG\n"
                 "                  (card-N-front.png, card-N-back.png, ...-overlay.png)\n"
                 "                  (DIR itself is made when missing, not its parents)\n"
                 "  --panel-ms N    each panel takes N ms to print, as a printer takes (default 0)\n"
                 "  --fault K[@P]   raise fault K at the P-th panel print of every job (default 1):\n"
                 "                  jam, ribbon-out, cover-open, drop, job-error, stuck;\n"
                 "                  drop-data (P-th panel's data), drop-end (end of print),\n"
                 "                  drop-poll (P-th job status request)\n"
                 "  --state DIR     keep user memory and logos in DIR (read again at the next start)\n"
                 "  --panel-png F   rewrite F with a picture of the panel display after each answer\n"
                 "  --planes DIR    write every print-data plane it decodes as a PNG into DIR\n"
                 "                  (front_Y.png, back_K.png, ...: ink dark on white, card-sized)\n"
                 "  -v              print every frame: time, direction, command, length, hex\n"
                 "  --help          this text\n"
                 "Prints \"listening on ADDR:PORT\" when ready; runs until SIGINT or SIGTERM.\n");
}

// strtoul also takes leading blanks and a sign, so the checks only reject empty text, trailing
// characters and values above max. "-1" wraps to the largest unsigned long and so fails the max
// check.
bool ParseNumber(const char* text, unsigned long max, unsigned long& value, int base = 10) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    value = std::strtoul(text, &end, base);
    return end != nullptr && *end == '\0' && value <= max;
}

// Each pair of digits is one byte, in order, so "00000407" gives {0x00, 0x00, 0x04, 0x07}.
bool ParseFirmwareHex(const std::string& text, std::array<uint8_t, 4>& firmware) {
    if (text.size() != 8) return false;
    for (size_t i = 0; i < 4; ++i) {
        unsigned long byte = 0;
        const std::string pair = text.substr(i * 2, 2);
        // This check keeps strtoul from taking a sign, blanks or an "0x" prefix in a pair.
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        if (!ParseNumber(pair.c_str(), 0xFF, byte, 16)) return false;
        firmware[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

// Makes the --out folder ready: an existing folder, or a new one under an existing parent
// (only the last component is created, so a mistyped path does not grow a tree). False with
// a message when the pictures could not be written there.
bool PrepareOutputFolder(const std::string& folder, std::string* message) {
    namespace fs = std::filesystem;
    fs::path path(folder);
    std::error_code error;
    // create_directory returning false with no error set means a folder was already there.
    if (fs::create_directory(path, error) || !error) return true;  // made now, or there already
    if (error == std::errc::no_such_file_or_directory) {
        // A path ending in a separator has an empty filename, so it is shortened once.
        // "out/cards/" and "out/cards" both report the missing folder "out".
        if (!path.has_filename()) path = path.parent_path();
        *message = "the folder '" + path.parent_path().string() + "' does not exist";
    } else if (error == std::errc::file_exists || error == std::errc::not_a_directory) {
        *message = "it is not a folder";
    } else {
        *message = error.message();
    }
    return false;
}

}  // namespace

// Options are read first, then firmware, the --out folder and the MAC are settled before the
// printer starts. Bad options exit with 2, and a failed start exits with 1.
int main(int argc, char** argv) {
    orvpw::sim::SimConfig config;
    std::string firmware_text;
    std::string panel_png;
    bool verbose = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The following argument is only taken as this option's value when need_value advances i.
        // Options without a value leave it for the next round.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long number = 0;
        // A missing value ends the process with status 2 at once.
        auto need_value = [&](const char* name) {
            if (value == nullptr) {
                std::fprintf(stderr, "orvpw-sim: %s needs a value\n", name);
                std::exit(2);
            }
            ++i;
        };
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        } else if (arg == "--address") {
            need_value("--address");
            config.address = value;
        } else if (arg == "--port") {
            need_value("--port");
            if (!ParseNumber(value, 65535, number)) {
                std::fprintf(stderr, "orvpw-sim: bad port %s\n", value);
                return 2;
            }
            config.port = static_cast<uint16_t>(number);
        } else if (arg == "--newer") {
            config.newer = true;
        } else if (arg == "--older") {
            config.newer = false;
        } else if (arg == "--fw") {
            need_value("--fw");
            firmware_text = value;
        } else if (arg == "--serial") {
            need_value("--serial");
            config.initial_state.serial_number = value;
        } else if (arg == "--type" || arg == "--model") {
            need_value(arg.c_str());
            if (!ParseNumber(value, 0xFFFF, number)) {
                std::fprintf(stderr, "orvpw-sim: bad %s %s\n", arg.c_str(), value);
                return 2;
            }
            (arg == "--type" ? config.initial_state.printer_type : config.initial_state.printer_model) =
                static_cast<uint16_t>(number);
        } else if (arg == "--restart-ms") {
            need_value("--restart-ms");
            // Values above 600000 ms are refused.
            if (!ParseNumber(value, 600000, number)) {
                std::fprintf(stderr, "orvpw-sim: bad --restart-ms %s\n", value);
                return 2;
            }
            config.restart_refuse_ms = static_cast<uint32_t>(number);
        } else if (arg == "--pty") {
            config.serial_pty = true;
        } else if (arg == "--discovery") {
            config.discovery = true;
        } else if (arg == "--discovery-port") {
            need_value("--discovery-port");
            if (!ParseNumber(value, 65535, number)) {
                std::fprintf(stderr, "orvpw-sim: bad --discovery-port %s\n", value);
                return 2;
            }
            config.discovery_port = static_cast<uint16_t>(number);
        } else if (arg == "--out") {
            need_value("--out");
            config.initial_state.print_job.output_folder = value;
        } else if (arg == "--panel-ms") {
            need_value("--panel-ms");
            if (!ParseNumber(value, 600000, number)) {
                std::fprintf(stderr, "orvpw-sim: bad --panel-ms %s\n", value);
                return 2;
            }
            config.initial_state.print_job.ms_per_panel = static_cast<uint32_t>(number);
        } else if (arg == "--fault") {
            need_value("--fault");
            const std::string text = value;
            const size_t at = text.find('@');
            orvpw::sim::PrintFault& fault = config.initial_state.print_job.fault;
            unsigned long panel = 1;
            // The text before '@' names the fault. An optional count after it must be 1..1000, so
            // "jam@3" faults at the third panel print, plain "jam" at the first, and "jam@" or
            // "jam@0" are refused.
            if (!orvpw::sim::ParsePrintFault(text.substr(0, at), fault.kind) ||
                (at != std::string::npos && (!ParseNumber(text.c_str() + at + 1, 1000, panel) || panel == 0))) {
                std::fprintf(stderr, "orvpw-sim: bad --fault %s\n", value);
                return 2;
            }
            fault.at_panel = static_cast<int>(panel);
            // Persistent, so the fault is raised in every job, as the usage text says.
            fault.persistent = true;
        } else if (arg == "--state") {
            need_value("--state");
            config.initial_state.display_memory.state_folder = value;
        } else if (arg == "--panel-png") {
            need_value("--panel-png");
            panel_png = value;
        } else if (arg == "--planes") {
            need_value("--planes");
            config.initial_state.print_data.plane_folder = value;
        } else if (arg == "-v") {
            verbose = true;
        } else {
            std::fprintf(stderr, "orvpw-sim: unknown option %s\n", arg.c_str());
            PrintUsage(stderr);
            return 2;
        }
    }
    // --fw is read only after the loop because --newer or --older may follow it. The last of those
    // decides whether the text is hex digits or a version text.
    if (!firmware_text.empty()) {
        if (config.newer) {
            if (!ParseFirmwareHex(firmware_text, config.initial_state.firmware)) {
                std::fprintf(stderr, "orvpw-sim: --fw needs 8 hex digits with --newer, got %s\n", firmware_text.c_str());
                return 2;
            }
        } else {
            config.initial_state.older_version = firmware_text;
        }
    }

    // The folder is checked before the printer starts, so a bad --out ends the run with 2 before
    // anything listens.
    if (const std::string& folder = config.initial_state.print_job.output_folder; !folder.empty()) {
        std::string message;
        if (!PrepareOutputFolder(folder, &message)) {
            std::fprintf(stderr, "orvpw-sim: cannot write pictures to --out '%s': %s\n", folder.c_str(),
                         message.c_str());
            return 2;
        }
    }

    // Every board has its own MAC address: the last three bytes are those of the printer's
    // address, so simulated printers on different addresses are different boards to a search.
    if (unsigned part[4] = {}; std::sscanf(config.address.c_str(), "%u.%u.%u.%u", &part[0], &part[1], &part[2],
                                           &part[3]) == 4) {
        for (int i = 1; i < 4; ++i) config.mac[static_cast<size_t>(i + 2)] = static_cast<uint8_t>(part[i]);
    }

    orvpw::sim::SimPrinter printer(config);
    // An observer is installed only when a frame must be printed or a panel picture written.
    if (verbose || !panel_png.empty()) {
        printer.SetFrameObserver([&printer, verbose, panel_png](const orvpw::sim::Frame& frame) {
            if (verbose) {
                std::printf("%s\n", frame.FormatLine().c_str());
                std::fflush(stdout);
            }
            std::string error;
            // The panel picture is rewritten only for frames the printer sent, that is after each
            // answer. A failed write is reported and the run goes on.
            if (!panel_png.empty() && frame.direction == orvpw::sim::Frame::Direction::sent &&
                !orvpw::sim::WritePanelPng(printer.State().display_memory, panel_png, orvpw::sim::kSimPanelPngScale, &error))
                std::fprintf(stderr, "orvpw-sim: %s\n", error.c_str());
        });
    }
    if (!printer.Start()) {
        std::fprintf(stderr, "orvpw-sim: %s\n", printer.LastError().c_str());
        return 1;
    }
    // The handlers are installed only after a successful start. Until then SIGINT and SIGTERM keep
    // their default action and end the process.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Address and port are read from the printer rather than from config.
    std::printf("listening on %s:%u\n", printer.Address().c_str(), static_cast<unsigned>(printer.Port()));
    if (config.serial_pty) std::printf("pty on %s\n", printer.SerialPath().c_str());
    if (config.discovery)
        std::printf("discovery on %s:%u\n", printer.Address().c_str(), static_cast<unsigned>(printer.DiscoveryPort()));
    // When stdout is a pipe it is fully buffered. Without this flush, a reader waiting for these
    // lines might not see them.
    std::fflush(stdout);

    // The flag is polled every 50 ms, so a stop signal takes effect within about that time.
    while (g_stop_requested == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A card whose pictures could not be written is said, not lost without a word.
        std::string write_error;
        // The swap moves the error out of the state and leaves an empty string there, so each
        // error is reported once.
        printer.UpdateState([&](orvpw::sim::PrinterState& state) { write_error.swap(state.print_job.last_write_error); });
        if (!write_error.empty()) std::fprintf(stderr, "orvpw-sim: card pictures not written: %s\n", write_error.c_str());
    }
    // Stop runs only after a signal has set the flag.
    printer.Stop();
    return 0;
}
