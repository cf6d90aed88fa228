// Conversion of single planes by the data makers, without a printer: the early sends and
// configuration reads go to recorders, and each maker's encoded plane is captured.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/controller.h"
#include "core/printer_services.h"
#include "print/panel_conversion.h"
#include "print/print_data.h"
#include "print/print_state.h"

namespace orvpw::test::print_data {

// A plane as the panel conversion makes it: `lines` print lines of `dots` dots.
struct Plane {
    int dots = 643;
    int lines = 1024;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(static_cast<size_t>(643) * 1024, 0);

    Plane() = default;
    Plane(int d, int l) : dots(d), lines(l), bytes(static_cast<size_t>(d) * l, 0) {}
    uint8_t& at(int line, int dot) { return bytes[static_cast<size_t>(line) * dots + dot]; }
    void Fill(int line0, int line1, int dot0, int dot1, uint8_t value) {
        for (int l = line0; l < line1; ++l)
            for (int d = dot0; d < dot1; ++d) at(l, d) = value;
    }
    // Random ink with runs and gaps, the way pictures have them.
    void Random(uint32_t seed, int line0, int line1, bool oneBit = false) {
        std::mt19937 rng(seed);
        for (int l = line0; l < line1; ++l)
            for (int d = 0; d < dots;) {
                const int run = 1 + static_cast<int>(rng() % 24);
                const uint8_t v = oneBit ? static_cast<uint8_t>((rng() % 3) ? 255 : 0) : static_cast<uint8_t>(rng() % 256);
                for (int k = 0; k < run && d < dots; ++k, ++d) at(l, d) = v;
            }
    }
};

struct Conversion {
    int count = 0;
    int status = 0;
    int size = 0;
    std::vector<uint8_t> out;
    std::vector<std::vector<uint8_t>> sent;  // early sends
    std::vector<KD_MakerCapture> captures;
};

class DataMakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        KD_ResetPrint();
        ctrl.m_PortType = KD_PORT_ALL;
        KD_SetMakerCaptureHook([this](const KD_MakerCapture& c) { captures_.push_back(c); });
    }
    void TearDown() override {
        KD_SetMakerCaptureHook({});
        ctrl.m_NewKDCL = 0;
        ctrl.m_bFwVersion = -1;
    }

    void Printer(bool newSet, int firmware) {
        ctrl.m_NewKDCL = newSet ? 1 : 0;
        ctrl.m_bFwVersion = firmware;
    }

    // Converts panel `index` of a plane with the option word the panel conversion gives it
    // (plus `extraOption`), print lines start .. start + length.
    Conversion Convert(int index, const Plane& plane, int start, int length, int outSize = kPrintCommandBufferSize,
                       int extraOption = 0, int ribbon = 0, const std::vector<uint8_t>* black = nullptr) {
        Conversion c;
        c.out.assign(static_cast<size_t>(outSize) + kCanary, 0xA5);
        c.size = outSize;
        captures_.clear();
        KD_ConvertArgs args;
        args.out = c.out.data();
        args.size = &c.size;
        args.ribbonAndIndex = ribbon + index * 256;
        args.option = KD_PanelOption(ctrl, index, ribbon) | extraOption;
        args.printX = 0;
        args.printY = start;
        args.printWidth = plane.dots;
        args.printHeight = length;
        args.planeWidth = plane.dots;
        args.planeHeight = plane.lines;
        args.plane = plane.bytes.data();
        args.black = black ? black->data() : nullptr;
        args.readItem = [](CKDCtrl&, int item, int* value) {
            *value = item == 28 ? 112 : 0;
            return 0;
        };
        args.send = [&c](CKDCtrl&, const uint8_t* buffer, int size, int, int) {
            c.sent.emplace_back(buffer, buffer + size);
            return 0;
        };
        c.count = KD_ConvertPrinterBuffer(ctrl, args);
        c.status = ctrl.LastStatus();
        c.captures = captures_;
        return c;
    }

    // True when nothing was written past the caller's size.
    static bool CanaryIntact(const Conversion& c, int outSize) {
        for (size_t i = static_cast<size_t>(outSize); i < c.out.size(); ++i)
            if (c.out[i] != 0xA5) return false;
        return true;
    }

    static constexpr int kCanary = 64;
    CKDCtrl& ctrl = KDCtrl();
    std::vector<KD_MakerCapture> captures_;
};

inline uint32_t Big32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline int Big16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
inline std::string Text(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + count)));
}

}  // namespace orvpw::test::print_data
