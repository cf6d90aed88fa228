// The scanner's link around a raw image read: synchronous bit mode on the FTDI scanner port
// (nothing to switch on other links: the USB scanner interface, port type 64, carries the
// image on the same pipe as the answers), the raw read itself and the way back.
#pragma once
#include <cstddef>
#include <cstdint>

class CKDCtrl;

namespace orvpw::scanner {

// Waits of the scan sequence (milliseconds); tests shorten them.
struct ScanWaits {
    uint32_t limitMs = 30000;  // the whole wait for the image, and the raw read
    uint32_t pollMs = 100;     // between status requests
    uint32_t stallMs = 12000;  // a raw read that gets nothing this long has stalled
};
ScanWaits& Waits();

// Switches to synchronous bit mode (latency 2 ms, time-outs 12000 / 5000 ms); the status.
int LinkToSynchronous(CKDCtrl& ctrl);
// Back to the ordinary link (bit mode 0, reset, latency 16 ms); the status.
int LinkToAsynchronous(CKDCtrl& ctrl);

// Reads the raw image into buffer[0..size): until it is full, the link stalls or the time
// limit passes. Never asks for more than the buffer has left. *received = the bytes read;
// returns the link's status (0 also for a short read).
int ReadRaw(CKDCtrl& ctrl, uint8_t* buffer, size_t size, size_t* received);

}  // namespace orvpw::scanner
