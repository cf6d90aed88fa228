// What the driver-path tests share: a data folder of the test's own, the simulated printer
// started and the controller set for short failure paths, a document written through the
// port-monitor exports as a print system writes it, and the commands the printer received.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/controller.h"
#include "orvpw.h"
#include "orvpw_port.h"
#include "sim/sim_printer.h"
#include "support/sim_controller.h"
#include "support/test_support.h"

namespace orvpw::test {

inline std::u16string U16(const std::string& text) { return {text.begin(), text.end()}; }

// Byte `index` of a frame as two hex digits ("00" past its end).
inline std::string HexByte(const orvpw::sim::Frame& frame, size_t index) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", index < frame.bytes.size() ? frame.bytes[index] : 0);
    return std::string(text);
}

inline bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Where the first command starting with `prefix` is (the list's size when none does).
inline size_t Position(const std::vector<std::string>& commands, const std::string& prefix) {
    for (size_t i = 0; i < commands.size(); ++i)
        if (StartsWith(commands[i], prefix)) return i;
    return commands.size();
}

inline size_t CountOf(const std::vector<std::string>& commands, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return StartsWith(c, prefix); }));
}

// Mixed into a test fixture: StartPrinter in its SetUp (under ASSERT_NO_FATAL_FAILURE),
// StopPrinter in its TearDown.
class DriverDocument : protected FolderWithLog {
protected:
    // Writes the whole stream in one CPL_WritePort.
    static constexpr size_t kOneWrite = SIZE_MAX;

    // Points ORVPW_HOME at the test's folder (the generations run at once in parallel
    // runs), starts the simulated printer (on a pty when `serialPty`), logs everything to the
    // test's log and leaves the controller closed, trying once, with short waits.
    void StartPrinter(bool newer, bool serialPty) {
        const char* home = std::getenv("ORVPW_HOME");
        savedHome_ = home ? home : "";
        setenv("ORVPW_HOME", folder_.File("home").c_str(), 1);
        orvpw::sim::SimConfig config;
        config.serial_pty = serialPty;
        sim_ = StartSim(newer, config);
        ASSERT_TRUE(sim_->Running());
        LogEverythingTo(logFile_);
        KDCtrl().KD_PrinterClose();
        KDCtrl().m_RetryTimes = 1;
        KDCtrl().m_bFirstOpen = 1;
        ShortenRetryWaits();
    }
    // The mirror of StartPrinter: closes the controller, stops the printer, ends the log and
    // gives ORVPW_HOME back.
    void StopPrinter() {
        KDCtrl().KD_PrinterClose();
        if (sim_) sim_->Stop();  // none when the set-up failed before it
        KD_SetLogPathFile(nullptr);
        if (savedHome_.empty()) unsetenv("ORVPW_HOME");
        else setenv("ORVPW_HOME", savedHome_.c_str(), 1);
    }

    // One document on `port`: open (with `printer` as the printer name), start, writes of
    // `chunk` bytes (`between` after each), end, close. Returns CPL_EndDocPort's result and
    // keeps the status left after it in endStatus_; *written gets the bytes the writes took.
    int PrintDocument(const std::string& port, const std::vector<uint8_t>& stream, size_t chunk = kOneWrite,
                      const std::string& printer = "", uint32_t* written = nullptr,
                      const std::function<void(void*)>& between = {}) {
        void* handle = nullptr;
        const std::u16string portName = U16(port);
        const std::u16string name = U16(printer);
        EXPECT_EQ(CPL_OpenPortEx(portName.c_str(), name.c_str(), &handle, nullptr), 1);
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(CPL_StartDocPort(handle, printer.empty() ? nullptr : name.c_str(), 42, 1, nullptr), 1);
        uint32_t total = 0;
        for (size_t at = 0; at < stream.size();) {
            uint32_t taken = 0;
            const uint32_t n = static_cast<uint32_t>(std::min(chunk, stream.size() - at));
            EXPECT_EQ(CPL_WritePort(handle, stream.data() + at, n, &taken), 1);
            total += taken;
            at += n;
            if (between) between(handle);
        }
        if (written) *written = total;
        const int result = CPL_EndDocPort(handle);
        endStatus_ = KDCtrl().LastStatus();
        EXPECT_EQ(CPL_ClosePort(handle), 1);
        return result;
    }

    // The newer printer on the network, by a URI with its port.
    std::string NetworkPort() const { return "orvpw://127.0.0.1:" + std::to_string(sim_->Port()); }

    // The commands the printer received, as their texts (older) or mnemonics (newer).
    std::vector<std::string> Received() const {
        std::vector<std::string> out;
        for (const orvpw::sim::Frame& frame : sim_->ReceivedFrames()) out.push_back(frame.command);
        return out;
    }
    // The lines sent to the panel display (older "+LCD1", newer "+LDD"), one per line.
    std::string DisplayLines() const {
        std::string lines;
        for (const orvpw::sim::Frame& frame : sim_->ReceivedFrames())
            if (StartsWith(frame.command, "+LCD1") || frame.command == "+LDD")
                lines += std::string(frame.bytes.begin(), frame.bytes.end()) + "\n";
        return lines;
    }

    std::unique_ptr<orvpw::sim::SimPrinter> sim_;
    std::string savedHome_;
    int endStatus_ = 0;
};

// A fixture run on both generations (the parameter: newer): the newer printer on the
// network, the older one on a serial line, either at port_.
class BothGenerations : public ::testing::TestWithParam<bool>, protected DriverDocument {
protected:
    bool Newer() const { return GetParam(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartPrinter(Newer(), !Newer()));
        port_ = Newer() ? NetworkPort() : sim_->SerialPath();
    }
    void TearDown() override { StopPrinter(); }

    std::string port_;
};

}  // namespace orvpw::test
