// Firmware for the printer's RF module (RF_Download). The older module (printers below
// firmware 4.00) is updated through its loader's module commands, device 1, 4 s each:
//   F1h mode query: STATUS F0h the module runs its main program, F1h its loader
//   F0h switch between main program and loader       10h main program version
//   F2h loader version   F3h erase   F4h offset(2, big-endian) chunk: write
//   F5h offset(2): read back up to 128 bytes from the offset
// Newer printers take the module framing off; a STATUS that is not an error comes as the
// first answer byte there. The newer module (firmware 4.00 and later) takes the records of
// DownloadThreadProc (api/rf_module_download.h).
#pragma once
#include <cstdint>
#include <string>

class CKDCtrl;

// The older module's waits (ms), shortened by tests.
struct KD_RfFirmwareWaits {
    uint32_t afterModeChange = 1000;
    uint32_t afterBootVersion = 500;
    uint32_t afterErase = 1000;
    uint32_t afterChunk = 10;
    uint32_t beforeMain = 100;
    uint32_t afterMain = 2500;
    uint32_t newerStartLimit = 15000;  // longest wait for the newer module to take the start
};
KD_RfFirmwareWaits& KD_RF_FirmwareWaits();

inline constexpr int kRfFirmwareChunk = 128;
inline constexpr int kRfFirmwareMaxSize = 65536;  // offsets are 16 bits
inline constexpr int kRfStatusNoMode = 87;

// The older module's download of `image`. Returns the status: 82 an empty image, 21 one
// the 16-bit offsets cannot reach (nothing erased), 87 the module reports no mode, the
// failing exchange's status (81 a refused chunk), 5 a verify mismatch.
int KD_RF_Download(CKDCtrl& ctrl, const std::string& image);
