/*
 * Models the older RF module's loader. RfBootloaderTakes decides which module commands the loader
 * answers. RfBootloaderCommand returns the STATUS byte and data for each one, and switches between
 * the main program and the loader. A flash image is built from F4 writes after an F3 erase and
 * read back in windows with F5. Every write and read-back is logged, and knobs can refuse one
 * write or alter one byte of a read-back.
 */
#include "sim/rf_bootloader_model.h"

#include <algorithm>

#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

constexpr uint8_t kFailed = 0x01;
constexpr uint8_t kUnknown = 0xFF;
constexpr size_t kReadBack = 128;

// The offset is big-endian from the first two data bytes. It is -1 when fewer than two bytes came,
// which makes F4 and F5 fail.
int Offset(const std::vector<uint8_t>& data) { return data.size() >= 2 ? data[0] << 8 | data[1] : -1; }

}  // namespace

bool RfBootloaderTakes(const PrinterState& state, uint8_t cmd) {
    // The version command 10h belongs to the loader only while it runs; otherwise it is left to
    // the main program.
    return (cmd >= 0xF0 && cmd <= 0xF5) || (cmd == 0x10 && state.rf_bootloader.in_loader);
}

std::pair<uint8_t, std::vector<uint8_t>> RfBootloaderCommand(PrinterState& state, uint8_t cmd,
                                                             const std::vector<uint8_t>& data) {
    RfBootloaderState& loader = state.rf_bootloader;
    switch (cmd) {
    case 0xF1:
        if (loader.no_mode) return {0x00, {}};
        return {static_cast<uint8_t>(loader.in_loader ? 0xF1 : 0xF0), {}};
    case 0xF0:
        // Each F0 toggles the mode, so two switches return to where the module started.
        loader.in_loader = !loader.in_loader;
        ++loader.switches;
        return {0x00, {}};
    case 0xF2:
        // F2 and F3 exist only in the loader; in the main program they answer FFh.
        if (!loader.in_loader) return {kUnknown, {}};
        return {0x00, {loader.loader_version.begin(), loader.loader_version.end()}};
    case 0xF3:
        if (!loader.in_loader) return {kUnknown, {}};
        loader.flash.clear();
        loader.erased = true;
        ++loader.erases;
        return {0x00, {}};
    case 0xF4: {
        const int offset = Offset(data);
        // A write needs the loader and an earlier erase; erased is set by F3.
        if (!loader.in_loader || !loader.erased || offset < 0) return {kFailed, {}};
        // The chunk is logged before the refusal check, so a refused write is recorded but not
        // stored.
        loader.chunks.emplace_back(offset, static_cast<int>(data.size()) - 2);
        if (offset == loader.refuse_chunk_at) return {kFailed, {}};
        const size_t end = static_cast<size_t>(offset) + data.size() - 2;
        // Gaps are filled with FFh. For example, 4 bytes at offset 16 into a 10-byte flash grow it
        // to 20 bytes with bytes 10 to 15 set to FFh.
        if (loader.flash.size() < end) loader.flash.resize(end, 0xFF);
        std::copy(data.begin() + 2, data.end(), loader.flash.begin() + offset);
        return {0x00, {}};
    }
    case 0xF5: {
        const int offset = Offset(data);
        if (!loader.in_loader || offset < 0) return {kFailed, {}};
        loader.verifies.push_back(offset);
        // The window is clipped to the flash, so an offset past its end gives empty data with
        // STATUS 00h.
        const size_t from = std::min(loader.flash.size(), static_cast<size_t>(offset));
        const size_t to = std::min(loader.flash.size(), from + kReadBack);
        std::vector<uint8_t> back(loader.flash.begin() + static_cast<long>(from),
                                  loader.flash.begin() + static_cast<long>(to));
        // corrupt_at only shows when it falls inside the returned window, and the stored flash is
        // left as it is.
        if (loader.corrupt_at >= static_cast<int>(from) && loader.corrupt_at < static_cast<int>(to))
            back[static_cast<size_t>(loader.corrupt_at) - from] ^= 0xFF;
        return {0x00, back};
    }
    default: return {kUnknown, {}};  // the version while in the loader
    }
}

}  // namespace orvpw::sim
