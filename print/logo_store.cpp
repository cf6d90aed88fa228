/*
 * Turns a 24-bit picture into a 1-bit logo and sends it to the printer in one exchange, under the
 * logo number and name pending in the print buffers. Each pixel becomes a dot by its luminance,
 * and rows are packed eight dots to a byte.
 */
#include "print/logo_store.h"

#include <algorithm>
#include <vector>

#include "core/controller.h"
#include "core/export_frame.h"
#include "diag/log.h"
#include "print/image/cx_image.h"
#include "print/print_state.h"

namespace {

// Ten seconds in microseconds for the store exchange.
constexpr int kLogoStoreUs = 10000000;

// Luminance below this is a dot.
constexpr int kDotThreshold = 128;

}  // namespace

int KD_TransferDataLogo(CKDCtrl& ctrl, const CxImage& picture) {
    if (!picture.IsValid() || picture.GetBpp() != 24) return KD_ParameterError(ctrl);
    const int width = std::min(picture.GetWidth(), kLogoMaxWidth);
    const int height = std::min(picture.GetHeight(), kLogoMaxHeight);
    // Rounds up to whole bytes: width 10 takes 2 bytes, width 752 takes 94.
    const int rowBytes = (width + 7) / 8;
    std::vector<uint8_t> data(static_cast<size_t>(rowBytes) * height, 0);
    for (int y = 0; y < height; ++y) {
        // Logo row y reads picture row GetHeight() - 1 - y, so a picture taller than 640 is cut
        // from that end.
        const uint8_t* pixels = picture.GetBits(picture.GetHeight() - 1 - y);
        uint8_t* row = data.data() + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const uint8_t* bgr = pixels + 3 * x;
            // The weights sum to 1024, so the shift keeps luminance in 0..255; pure white gives
            // 255.
            const int luminance = (306 * bgr[2] + 601 * bgr[1] + 117 * bgr[0]) >> 10;
            // Leftmost dot in the top bit: x = 10 sets 0x20 in byte 1.
            if (luminance < kDotThreshold) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    const KD_PendingLogo& logo = KD_Print().m_PrintBuffers.m_PendingLogo;
    uint32_t name = 0;
    // Each character shifts in at the low byte, so the first character lands in the highest byte
    // used.
    for (char c : logo.name) name = name << 8 | static_cast<uint8_t>(c);
    KD_Log2("Logo Store - %d [%.4s], %d x %d", logo.number, logo.name, width, height);
    return ctrl.KD_Exchange({.id = KD_Cmd::LogoStore, .timeoutUs = kLogoStoreUs, .p1 = logo.number,
                             .p2 = static_cast<int>(name), .p3 = width, .p4 = height, .data = data.data(),
                             .length = static_cast<int>(data.size())});
}
