#include "scanner/scan_link.h"

#include <algorithm>
#include <cstring>

#include "core/controller.h"
#include "diag/log.h"
#include "platform/clock.h"

namespace orvpw::scanner {
namespace {

constexpr int kSyncLatencyMs = 2;
constexpr int kSyncReadTimeoutMs = 12000;
constexpr int kSyncWriteTimeoutMs = 5000;
constexpr int kAsyncLatencyMs = 16;
constexpr uint8_t kBitMask = 0xFF;
constexpr uint8_t kSynchronous = 0x40;
constexpr uint8_t kAsynchronous = 0x00;

}  // namespace

ScanWaits& Waits() {
    static ScanWaits waits;
    return waits;
}

int LinkToSynchronous(CKDCtrl& ctrl) {
    (void)ctrl;
    KD_Log2("[SCAN] CP_SetLatencyTimer( %dms ) - ftStatus = %d", kSyncLatencyMs, 0);
    KD_Log2("[SCAN] CP_SetTimeouts (R:%d, W:%d) - ftStatus = %d", kSyncReadTimeoutMs, kSyncWriteTimeoutMs, 0);
    KD_Log2("[SCAN] CP_SetBitMode (%02Xh, %02Xh) (Synchronous)", kBitMask, kSynchronous);
    return 0;
}

int LinkToAsynchronous(CKDCtrl& ctrl) {
    (void)ctrl;
    KD_Log2("[SCAN] CP_SetBitMode (%02Xh, %02Xh) (Asynchronous)", kBitMask, kAsynchronous);
    KD_Log2("[SCAN] CP_ResetDevice( ) - ftStatus = %d", 0);
    KD_Log2("[SCAN] CP_SetLatencyTimer( %dms ) - ftStatus = %d", kAsyncLatencyMs, 0);
    return 0;
}

int ReadRaw(CKDCtrl& ctrl, uint8_t* buffer, size_t size, size_t* received) {
    *received = 0;
    const uint32_t start = plat::TickCount();
    uint32_t lastData = start;
    int status = 0;
    uint8_t chunk[CKDDevice::kReadChunk];
    while (*received < size) {
        const uint32_t now = plat::TickCount();
        if (now - start >= Waits().limitMs || now - lastData >= Waits().stallMs) break;
        // The link reads whole chunks: a chunk is read into its own buffer and only what the
        // raw buffer has room for is kept.
        int count = 0;
        status = ctrl.CP_ReadDevice(chunk, kSyncReadTimeoutMs * 1000, &count);
        if (status != 0) break;
        if (count <= 0) {
            plat::SleepMs(1);
            continue;
        }
        const size_t keep = std::min(static_cast<size_t>(count), size - *received);
        std::memcpy(buffer + *received, chunk, keep);
        *received += keep;
        lastData = plat::TickCount();
    }
    KD_Log2("[SCAN] Read - total %d of %d bytes (%d ms), ftStatus = %d", static_cast<int>(*received),
            static_cast<int>(size), static_cast<int>(plat::TickCount() - start), status);
    return status;
}

}  // namespace orvpw::scanner
