/*
 * Runs the simulated scanner behind one TCP endpoint on a worker thread. Start binds the endpoint
 * and spawns Serve. Serve waits on the endpoint with a timeout of 20, resets the scanner on each
 * new connection, feeds it the received bytes and drains its output to the client. Stop sets the
 * flag, wakes the wait and joins the thread.
 */
#include "sim/scanner_server.h"

#include <vector>

namespace orvpw::sim {

bool ScannerServer::Start(const std::string& address, uint16_t port, std::string* error) {
    // A second Start while the thread is running succeeds without binding again.
    if (thread_.joinable()) return true;
    std::string why;
    if (!endpoint_.Listen(address, port, why)) {
        *error = why;
        return false;
    }
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void ScannerServer::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    // Waking the endpoint lets a pending Wait return early, so the join does not wait out the
    // timeout.
    endpoint_.Wake();
    thread_.join();
}

void ScannerServer::Serve() {
    std::vector<uint8_t> received;
    std::vector<uint8_t> out(64 * 1024);
    while (!stop_) {
        received.clear();
        const TcpEndpoint::WaitResult result = endpoint_.Wait(20, received);
        if (result == TcpEndpoint::WaitResult::connected) scanner_.Reset();
        if (!received.empty()) scanner_.Write(received.data(), received.size());
        // Whatever the scanner has to say (answers, the raw frame) goes out now.
        while (!stop_ && endpoint_.HasClient()) {
            const size_t count = scanner_.Read(out.data(), out.size());
            if (count == 0) break;
            if (!endpoint_.Send(out.data(), count)) break;
        }
    }
}

}  // namespace orvpw::sim
