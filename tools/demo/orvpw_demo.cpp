// Demo: starts the simulated printer on loopback, opens it through the library's public
// exports, shows what it reports, inserts a card, and prints the library's log.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

#include "orvpw.h"
#include "sim/orvpw_sim.h"

int main(int argc, char** argv) {
    // The default is a loopback address, so the simulated printer needs no network; a first
    // argument replaces it.
    std::string address = argc > 1 ? argv[1] : "127.0.0.2";

    orvpw::sim::EmbeddedPrinter printer({.address = address, .port = 9200});
    if (!printer.Start()) {
        std::fprintf(stderr, "orvpw-demo: cannot start the simulated printer: %s\n",
                     printer.LastError().c_str());
        return 1;
    }
    std::printf("Simulated printer listening on %s:%u\n", address.c_str(),
                static_cast<unsigned>(printer.Port()));

    // The process id in the name keeps demos run at the same time from sharing a log file.
    const std::filesystem::path logFile =
        std::filesystem::temp_directory_path() / ("orvpw-demo-" + std::to_string(::getpid()) + ".log");
    SetLogPathFile(logFile.c_str());

    int result = OpenDevice(address.data(), 0);
    std::printf("OpenDevice(\"%s\", 0) = %d\n", address.c_str(), result);
    // A failed open ends the demo at once, before the device query and the card insert.
    if (result != 0) return 1;

    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    int type = 0;
    int model = 0;
    result = Get_PrinterInfoEx(version, &type, &model);
    std::printf("Get_PrinterInfoEx = %d: version %s, type %d, model %d\n", result, version, type,
                model);

    result = Card_Insert();
    std::printf("Card_Insert = %d\n", result);
    CloseDevice(0);
    // Logging is switched off with a null path before the file is read back and deleted.
    SetLogPathFile(nullptr);

    std::printf("\n--- library log (%s) ---\n", logFile.c_str());
    std::ifstream log(logFile);
    std::cout << log.rdbuf();
    std::filesystem::remove(logFile);
    // The exit status follows Card_Insert alone; the result of the info query is only printed.
    return result == 0 ? 0 : 1;
}
