// The card scanner's side of a simulated FTDI device (kind "scanner", description
// "CARD SCANNER A", port type 4). For now it carries bytes over TCP like a printer and
// notes the bit mode; the scanner's simulator fills in what synchronous mode (40h) sends.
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
    void BitMode(uint8_t, uint8_t mode) override { synchronous_ = mode == 0x40; }

private:
    std::unique_ptr<Peer> link_;
    bool synchronous_ = false;
};

}  // namespace

std::unique_ptr<Peer> MakeScannerPeer(const std::string& endpoint) {
    return std::make_unique<ScannerPeer>(endpoint);
}

}  // namespace d2xxsim
