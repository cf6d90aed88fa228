// Varnish and overlay areas.
#include "print/varnish.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/controller.h"
#include "core/export_frame.h"
#include "diag/log.h"
#include "print/canvas.h"
#include "print/print_data.h"
#include "print/print_state.h"

namespace {

constexpr int kAreaWidth = 1013;
constexpr int kAreaHeight = 643;

// Writes value to all three bytes of each dot, so 0 is black and 255 white; the image must be
// 24-bit and 1013 x 643, as KD_VarnishAreaImage makes it.
void Paint(CxImage& image, const KD_VarnishRect& rect, uint8_t value) {
    if (rect.right <= 0 || rect.bottom <= 0) return;
    // Columns left..right, cut to the picture: a right edge of 1013 ends at its last column.
    const int left = std::max(0, rect.left);
    const int right = std::min(kAreaWidth - 1, rect.right);
    const int top = std::max(0, rect.top);
    const int bottom = std::min(kAreaHeight, rect.bottom);
    // A left edge past the cut right edge, e.g. left 1100, paints nothing.
    if (left > right) return;
    for (int line = top; line < bottom; ++line) {
        // Rows are stored bottom-up.
        uint8_t* row = image.GetBits(kAreaHeight - 1 - line);
        std::memset(row + 3 * left, value, static_cast<size_t>(3 * (right - left + 1)));
    }
}

}  // namespace

// The whole card and kVarnishNone both pass; left is not compared with right, and a rectangle with
// left past right passes here and then paints nothing.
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
    // White goes on second, so it wins where the rectangles overlap; this is how the chip and
    // stripe types cut a hole in the whole-card black.
    Paint(image, white, 255);
    return image;
}

int KD_VarnishSendArea(CKDCtrl& ctrl, int nType, const int* pBlack, const int* pWhite) {
    // Type 0 varnishes the whole card; types 2 and 3 keep that black and clear one band or the
    // chip with the white rectangle.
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
            return KD_ParameterError(ctrl);
        // Kept as the area has always been placed for this type.
        x = black.left / 30;
        // Whole-number division: black starting at (106, 212) places the area at (3, 7); the other
        // types use (0, 0).
        y = black.top / 30;
        break;
    case 2:
        white = kVarnishStripeBand;
        break;
    case 3:
        white = kVarnishChipArea;
        break;
    default:
        return KD_ParameterError(ctrl);
    }
    KD_Log2("Varnish Area: nType = %d, Black=[%d, %d, %d, %d], White=[%d, %d, %d, %d]", nType, black.left, black.top,
            black.right, black.bottom, white.left, white.top, white.right, white.bottom);
    return KD_TransferData(ctrl, KD_PANEL_O, x, y, KD_VarnishAreaImage(black, white));
}

namespace {

// The data makers return their data instead of sending it while this is alive.
class PcPrinting {
public:
    // The value from before the flag is set is kept, so the destructor restores exactly that value
    // and also undoes any other change made to the word meanwhile.
    explicit PcPrinting(CKDCtrl&) : control_(KD_Print().m_PrintBuffers.m_Data.printControl), saved_(control_) {
        control_ |= KD_PRINT_CONTROL_PC_PRINTING;
    }
    ~PcPrinting() { control_ = saved_; }
    PcPrinting(const PcPrinting&) = delete;
    PcPrinting& operator=(const PcPrinting&) = delete;

private:
    int& control_;
    int saved_;
};

}  // namespace

int KD_ConvertPrinterBufferPC(CKDCtrl& ctrl, uint8_t* out, int* size, int ribbonAndIndex, int option, int printX,
                              int printY, int printWidth, int printHeight, int planeWidth, int planeHeight,
                              const uint8_t* plane) {
    PcPrinting pc(ctrl);
    const int count = KD_ConvertPrinterBuffer(ctrl, out, size, ribbonAndIndex, option, printX, printY, printWidth,
                                              printHeight, planeWidth, planeHeight, plane);
    // A count below 1 means no data; the length is zeroed so it holds no value left by the
    // conversion.
    if (count < 1 && size != nullptr) *size = 0;
    return count;
}

int KD_ConvertVarnishBuffer(CKDCtrl& ctrl, int nType, const int* pBlack, const int* pWhite, const char* fileName,
                            int nRibbon, int nOption, uint8_t* out, int* size) {
    // Every failure goes through here: it zeroes *size when there is one, records the status and
    // returns 0 commands.
    auto nothing = [&](int status) {
        if (size != nullptr) *size = 0;
        ctrl.SetStatus(status);
        return 0;
    };
    if (size == nullptr || out == nullptr) return nothing(ERR_KD_PARAMETER_ERROR);
    KD_VarnishRect black = kVarnishWholeCard;
    KD_VarnishRect white = kVarnishNone;
    CxImage area;
    switch (nType) {
    // Types 1 and 5 keep whole-card black and no white; type 5 takes its area from the file
    // instead.
    case 1: break;
    case 3:
    case 4: black = KD_VarnishRectOf(pBlack); white = KD_VarnishRectOf(pWhite); break;
    case 5: break;
    case 6:
    case 7: white = kVarnishChipArea; break;
    case 8: white = kVarnishStripeBand; break;
    default:
        KD_Log1("KD_ConvertVarnishBuffer - nType(%d) NOT support", nType);
        return nothing(ERR_KD_PARAMETER_ERROR);
    }
    // For every type, non-null caller rectangles replace the type's own; type 3 with two null
    // pointers gives an all-white area.
    if (pBlack != nullptr) black = KD_VarnishRectOf(pBlack);
    if (pWhite != nullptr) white = KD_VarnishRectOf(pWhite);
    if (!KD_VarnishRectValid(black) || !KD_VarnishRectValid(white)) return nothing(ERR_KD_PARAMETER_ERROR);
    if (nType == 5) {
        const int type = fileName != nullptr ? ImageFileType(fileName) : KD_IMAGE_TYPE_UNKNOWN;
        // Raised to 24 bits because the loop below steps three bytes per dot.
        if (type == KD_IMAGE_TYPE_UNKNOWN || !area.Load(fileName, type) || !area.IncreaseBpp(24)) {
            KD_Log1("Load failed: %s", fileName ? fileName : "(null)");
            return nothing(ERR_KD_FILE);
        }
    } else {
        area = KD_VarnishAreaImage(black, white);
    }
    KD_Log2("Varnish Area: Black=[%d, %d, %d, %d], White=[%d, %d, %d, %d]", black.left, black.top, black.right,
            black.bottom, white.left, white.top, white.right, white.bottom);

    KD_Log2("DLL Input Buffer => RotateLeft");
    // Turned left, the card is 643 dots wide, and each row becomes one 643-dot print line.
    area.RotateLeft();
    // Under the newer command set a 1013-line area leaves the last 11 of 1024 lines at 0, the
    // value a white dot converts to.
    const int height = ctrl.m_NewKDCL ? 1024 : 1013;
    KD_Log2("KD_GetPrintSize - pos(%d, %d), print(%d, %d), max(%d, %d)", 0, 0, kAreaHeight, height, kAreaHeight, height);
    KD_Log2("SRC Image Size = %d x %d = %d", area.GetWidth(), area.GetHeight(), area.GetWidth() * area.GetHeight());
    KD_Log2("Dst Buffer Size = %d x %d = %d", kAreaHeight, height, kAreaHeight * height);
    std::vector<uint8_t> plane(static_cast<size_t>(kAreaHeight) * height, 0);
    // A loaded file of another size is cut to the plane; a smaller one leaves the rest of the
    // plane at 0.
    const int lines = std::min(height, area.GetHeight());
    const int dots = std::min(kAreaHeight, area.GetWidth());
    for (int line = 0; line < lines; ++line) {
        const uint8_t* px = area.GetBits(area.GetHeight() - 1 - line);
        uint8_t* to = plane.data() + static_cast<size_t>(line) * kAreaHeight;
        // Ink is 255 minus a gray weighting px[2], px[1] and px[0] by 2, 9 and 5 over 16: white
        // gives 255 - 4080 / 16 = 0, and black gives 255.
        for (int dot = 0; dot < dots; ++dot, px += 3)
            to[dot] = static_cast<uint8_t>(255 - ((2 * px[2] + 9 * px[1] + 5 * px[0]) >> 4));
    }
    return KD_ConvertPrinterBufferPC(ctrl, out, size, nRibbon, nOption, 0, 0, kAreaHeight, height, kAreaHeight,
                                     height, plane.data());
}
