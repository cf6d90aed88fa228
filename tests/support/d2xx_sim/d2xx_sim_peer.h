// The far side of one simulated FTDI device: where its written bytes go and its read bytes
// come from. Every call is made with the test library's lock held, except Receive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace d2xxsim {

class Peer {
public:
    virtual ~Peer() = default;
    virtual bool Connect() = 0;  // at FT_Open / FT_OpenEx; false: the device is busy
    virtual void Close() = 0;
    virtual bool Send(const uint8_t* data, size_t length) = 0;
    // Bytes received and not yet read.
    virtual size_t Queued() = 0;
    // Up to `capacity` bytes, waiting at most `timeoutMs` for them to arrive.
    virtual size_t Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs) = 0;
    // FT_Purge of the receive side.
    virtual void Drop() = 0;
    // FT_SetBitMode (40h = synchronous bit-bang, 0 = back to the serial link).
    virtual void BitMode(uint8_t mask, uint8_t mode) = 0;
};

// A TCP link to a simulated printer; `endpoint` is "127.0.0.1:PORT" or "none".
std::unique_ptr<Peer> MakeTcpPeer(const std::string& endpoint);
// The peer of a device of the given kind ("printer", "scanner").
std::unique_ptr<Peer> MakePeer(const std::string& kind, const std::string& endpoint);
// The card scanner's side (scanner_peer.cpp).
std::unique_ptr<Peer> MakeScannerPeer(const std::string& endpoint);

}  // namespace d2xxsim
