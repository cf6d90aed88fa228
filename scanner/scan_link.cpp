#include "scanner/scan_link.h"

#include <algorithm>
#include <cstring>

#include "core/controller.h"
#include "diag/log.h"
#include "platform/clock.h"

namespace orvpw::scanner {
namespace {

constexpr int kSyncReadTimeoutMs = 12000;
constexpr uint8_t kBitMask = 0xFF;
constexpr uint8_t kSynchronous = 0x40;
constexpr uint8_t kAsynchronous = 0x00;

}  // namespace

ScanWaits& Waits() {
    static ScanWaits waits;
    return waits;
}

namespace {

// The most one read asks for: the FTDI and device-interface links read straight into the
// raw buffer, never past what it has left.
constexpr size_t kMaxReadBytes = 1 << 20;

bool OnFtdi(const CKDCtrl& ctrl) { return ctrl.m_PortType == KD_PORT_SCN || ctrl.m_PortType == KD_PORT_USB; }
bool OnUsbScanner(const CKDCtrl& ctrl) { return ctrl.m_PortType == KD_PORT_USC; }

}  // namespace

int LinkToSynchronous(CKDCtrl& ctrl) {
    if (OnFtdi(ctrl)) return ctrl.m_FtdiDevice.SetSynchronousMode();
    KD_Log2("[SCAN] CP_SetLatencyTimer, CP_SetTimeouts, CP_SetBitMode (%02Xh, %02Xh) (Synchronous) - do not apply "
            "on port type %d: the image follows on the same link",
            kBitMask, kSynchronous, ctrl.m_PortType.load());
    return 0;
}

int LinkToAsynchronous(CKDCtrl& ctrl) {
    if (OnFtdi(ctrl)) return ctrl.m_FtdiDevice.SetAsynchronousMode();
    KD_Log2("[SCAN] CP_SetBitMode (%02Xh, %02Xh) (Asynchronous), CP_ResetDevice, CP_SetLatencyTimer - do not apply "
            "on port type %d",
            kBitMask, kAsynchronous, ctrl.m_PortType.load());
    return 0;
}

int ReadRaw(CKDCtrl& ctrl, uint8_t* buffer, size_t size, size_t* received) {
    *received = 0;
    const uint32_t start = orvpw::platform::TickCount();
    uint32_t lastData = start;
    int status = 0;
    uint8_t chunk[CKDDevice::kReadChunk];
    while (*received < size) {
        const uint32_t now = orvpw::platform::TickCount();
        if (now - start >= Waits().limitMs || now - lastData >= Waits().stallMs) break;
        int count = 0;
        size_t keep = 0;
        const int left = static_cast<int>(std::min(size - *received, kMaxReadBytes));
        if (OnFtdi(ctrl)) {
            status = ctrl.m_FtdiDevice.Read(buffer + *received, left, kSyncReadTimeoutMs, &count);
            keep = static_cast<size_t>(std::max(count, 0));
        } else if (OnUsbScanner(ctrl)) {
            // The device interface waits for its bytes: no longer than the stall or the limit
            // leaves, so that either ends the read as it does on the FTDI link.
            const uint32_t wait = std::min(Waits().stallMs - (now - lastData), Waits().limitMs - (now - start));
            status = ctrl.m_UsbDevice.ReadStream(buffer + *received, left, static_cast<int>(wait), &count);
            keep = static_cast<size_t>(std::max(count, 0));
        } else {
            // Other links read whole chunks: a chunk is read into its own buffer and only what
            // the raw buffer has room for is kept.
            status = ctrl.CP_ReadDevice(chunk, kSyncReadTimeoutMs * 1000, &count);
            keep = std::min(static_cast<size_t>(std::max(count, 0)), size - *received);
            std::memcpy(buffer + *received, chunk, keep);
        }
        if (status != 0) break;
        if (count <= 0) {
            orvpw::platform::SleepMs(1);
            continue;
        }
        *received += keep;
        lastData = orvpw::platform::TickCount();
    }
    KD_Log2("[SCAN] Read - total %d of %d bytes (%d ms), ftStatus = %d", static_cast<int>(*received),
            static_cast<int>(size), static_cast<int>(orvpw::platform::TickCount() - start), status);
    return status;
}

}  // namespace orvpw::scanner
