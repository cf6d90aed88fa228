// The simulated scanner on a loopback TCP port: the bytes a host (through the D2XX test
// library) writes go to the scanner, its answers and raw frame come back. One client.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "sim/scanner_model.h"
#include "sim/tcp_endpoint.h"

namespace orvpw::sim {

class ScannerServer {
public:
    explicit ScannerServer(SimScanner& scanner) : scanner_(scanner) {}
    ~ScannerServer() { Stop(); }
    ScannerServer(const ScannerServer&) = delete;
    ScannerServer& operator=(const ScannerServer&) = delete;

    // Binds on the calling thread (Port() is valid on return) and starts serving.
    bool Start(const std::string& address, uint16_t port, std::string* error);
    void Stop();
    uint16_t Port() const { return endpoint_.BoundPort(); }

private:
    void Serve();

    SimScanner& scanner_;
    TcpEndpoint endpoint_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace orvpw::sim
