// Varnish and overlay areas.
#include "print/varnish.h"

#include <algorithm>
#include <cstring>

#include "core/controller.h"
#include "diag/log.h"
#include "print/canvas.h"

namespace {

constexpr int kAreaWidth = 1013;
constexpr int kAreaHeight = 643;

void Paint(CxImage& image, const KD_VarnishRect& rect, uint8_t value) {
    if (rect.right <= 0 || rect.bottom <= 0) return;
    // Columns left..right, cut to the picture: a right edge of 1013 ends at its last column.
    const int left = std::max(0, rect.left);
    const int right = std::min(kAreaWidth - 1, rect.right);
    const int top = std::max(0, rect.top);
    const int bottom = std::min(kAreaHeight, rect.bottom);
    if (left > right) return;
    for (int line = top; line < bottom; ++line) {
        // Rows are stored bottom-up.
        uint8_t* row = image.GetBits(kAreaHeight - 1 - line);
        std::memset(row + 3 * left, value, static_cast<size_t>(3 * (right - left + 1)));
    }
}

}  // namespace

bool KD_VarnishRectValid(const KD_VarnishRect& rect) {
    return rect.left >= 0 && rect.top >= 0 && rect.right <= kAreaWidth && rect.bottom <= kAreaHeight;
}

KD_VarnishRect KD_VarnishRectOf(const int* values) {
    if (values == nullptr) return kVarnishNone;
    return KD_VarnishRect{values[0], values[1], values[2], values[3]};
}

CxImage KD_VarnishAreaImage(const KD_VarnishRect& black, const KD_VarnishRect& white) {
    CxImage image;
    image.Create(kAreaWidth, kAreaHeight, 24);
    image.Clear(255);
    Paint(image, black, 0);
    Paint(image, white, 255);
    return image;
}

int KD_VarnishSendArea(CKDCtrl& ctrl, int nType, const int* pBlack, const int* pWhite) {
    KD_VarnishRect black = kVarnishWholeCard;
    KD_VarnishRect white = kVarnishNone;
    int x = 0;
    int y = 0;
    switch (nType) {
    case 0:
        break;
    case 1:
        black = KD_VarnishRectOf(pBlack);
        white = KD_VarnishRectOf(pWhite);
        if (pBlack == nullptr || !KD_VarnishRectValid(black) || !KD_VarnishRectValid(white))
            return ctrl.SetStatus(ERR_KD_PARAMETER_ERROR);
        // Kept as the area has always been placed for this type.
        x = black.left / 30;
        y = black.top / 30;
        break;
    case 2:
        white = kVarnishStripeBand;
        break;
    case 3:
        white = kVarnishChipArea;
        break;
    default:
        return ctrl.SetStatus(ERR_KD_PARAMETER_ERROR);
    }
    KD_Log2("Varnish Area: nType = %d, Black=[%d, %d, %d, %d], White=[%d, %d, %d, %d]", nType, black.left, black.top,
            black.right, black.bottom, white.left, white.top, white.right, white.bottom);
    return KD_TransferData(ctrl, KD_PANEL_O, x, y, KD_VarnishAreaImage(black, white));
}
