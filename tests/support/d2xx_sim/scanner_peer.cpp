// The card scanner's side of a simulated FTDI device (kind "scanner", description
// "CARD SCANNER A", port type 4). It carries bytes over TCP like a printer; a bit-mode
// change travels in the stream as ESC "~B" + two hex digits + CR, where the simulated
// scanner (sim/scanner_model.h) takes it and, in synchronous mode (40h), sends its frame.
#include "d2xx_sim_peer.h"

namespace d2xxsim {
namespace {

class ScannerPeer : public Peer {
public:
    explicit ScannerPeer(const std::string& endpoint) : link_(MakeTcpPeer(endpoint)) {}
    bool Connect() override { return link_->Connect(); }
    void Close() override { link_->Close(); }
    bool Send(const uint8_t* data, size_t length) override { return link_->Send(data, length); }
    size_t Queued() override { return link_->Queued(); }
    size_t Receive(uint8_t* buffer, size_t capacity, uint32_t timeoutMs) override {
        return link_->Receive(buffer, capacity, timeoutMs);
    }
    void Drop() override { link_->Drop(); }
    void BitMode(uint8_t, uint8_t mode) override {
        synchronous_ = mode == 0x40;
        static const char kHex[] = "0123456789ABCDEF";
        const uint8_t note[] = {0x1B, '~', 'B', static_cast<uint8_t>(kHex[mode >> 4]),
                                static_cast<uint8_t>(kHex[mode & 15]), 0x0D};
        link_->Send(note, sizeof note);
    }

private:
    std::unique_ptr<Peer> link_;
    bool synchronous_ = false;
};

}  // namespace

std::unique_ptr<Peer> MakeScannerPeer(const std::string& endpoint) {
    return std::make_unique<ScannerPeer>(endpoint);
}

}  // namespace d2xxsim
