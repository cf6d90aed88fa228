// Exports of tone correction: colour-adjust parameters, line compensation of application
// planes and the file-to-file resize or crop.
#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "diag/log.h"
#include "print/image/cx_image.h"
#include "print/print_data.h"
#include "print/print_state.h"
#include "print/tone.h"

namespace {

// Planes larger than this are refused (no card needs more).
constexpr int kMaxPlaneSide = 4096;

// Checks the plane, then applies line compensation in place with the current colour-adjust
// settings to every colour index except 3. The result of KD_LineCompensation is ignored, so a type
// of 0 (nothing done) still reports OK.
int MakePrintImageOperation(CKDCtrl& ctrl, unsigned char* data, int width, int height, int colorIndex) {
    if (data == nullptr || width <= 0 || height <= 0 || width > kMaxPlaneSide || height > kMaxPlaneSide)
        return KD_ParameterError(ctrl);
    // -1 is treated as 3, so both values leave the plane untouched.
    if (colorIndex == -1) colorIndex = 3;
    if (colorIndex != 3) KD_LineCompensation(data, width, height, KD_Print().m_PrintBuffers.m_ColorAdjust);
    return ctrl.SetStatus(ERR_KD_OK);
}

// Loads the source picture using the type found by ImageFileType and changes it according to
// `mode`: 0 resizes, 1 crops, 2 scales by percent. It then writes the result as a BMP to
// `destination`. A load, change or save failure gives ERR_KD_FILE.
int ImageAdjustOperation(CKDCtrl& ctrl, const char* source, const int* sourceRect,
                         const char* destination, const int* destinationRect, int mode) {
    if (source == nullptr || destination == nullptr) return KD_ParameterError(ctrl);
    const int type = ImageFileType(source);
    CxImage image;
    if (type == KD_IMAGE_TYPE_UNKNOWN || !image.Load(source, type)) {
        KD_Log1("Load failed: %s", source);
        return ctrl.SetStatus(ERR_KD_FILE);
    }
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    bool ok = true;
    switch (mode) {
        case 0: {
            // The rectangles are read as left, top, right, bottom. A width or height that is zero
            // or negative keeps the source size for that side: {0, 0, 640, 0} on an 800 x 600
            // picture gives 640 x 600.
            if (destinationRect == nullptr) return KD_ParameterError(ctrl);
            const int w = destinationRect[2] - destinationRect[0];
            const int h = destinationRect[3] - destinationRect[1];
            ok = image.Resample(w > 0 ? w : width, h > 0 ? h : height);
            break;
        }
        case 1: {
            if (sourceRect == nullptr) return KD_ParameterError(ctrl);
            // A right or bottom of 0 means the picture's edge, so {10, 20, 0, 0} crops from (10,
            // 20) to the bottom-right corner.
            const int right = sourceRect[2] != 0 ? sourceRect[2] : width;
            const int bottom = sourceRect[3] != 0 ? sourceRect[3] : height;
            ok = image.Crop(sourceRect[0], sourceRect[1], right, bottom);
            break;
        }
        case 2: {
            if (destinationRect == nullptr) return KD_ParameterError(ctrl);
            // The rectangle's width and height are percentages and must be in 10..400. A 1000 x
            // 600 picture with 50 and 50 becomes 500 x 300. std::max keeps each side at least 1
            // dot.
            const int wPercent = destinationRect[2] - destinationRect[0];
            const int hPercent = destinationRect[3] - destinationRect[1];
            if (wPercent < 10 || wPercent > 400 || hPercent < 10 || hPercent > 400)
                return KD_ParameterError(ctrl);
            ok = image.Resample(std::max(1, width * wPercent / 100), std::max(1, height * hPercent / 100));
            break;
        }
        // Any other mode returns OK after the source has loaded, without writing `destination`.
        default: return ctrl.SetStatus(ERR_KD_OK);
    }
    if (!ok || !image.SaveBmp(destination)) {
        KD_Log1("Save failed: %s", destination);
        return ctrl.SetStatus(ERR_KD_FILE);
    }
    return ctrl.SetStatus(ERR_KD_OK);
}

}  // namespace

// Only the type is set here. The other colour-adjust values set by SetColorAdjustEx stay as they
// were.
extern "C" ORVPW_API int SetColorAdjust(int nType) {
    return KD_SettingFrame("SetColorAdjust", KD_Format("nType = [%d]", nType), nullptr, [=](CKDCtrl& ctrl) {
        KD_ColorAdjust& adjust = KD_Print().m_PrintBuffers.m_ColorAdjust;
        if (adjust.type != nType) KD_Log2("m_CA_Type = %d -> %d", adjust.type, nType);
        adjust.type = nType;
        return ctrl.SetStatus(ERR_KD_OK);
    });
}

extern "C" ORVPW_API int SetColorAdjustEx(int nType, int nA, int nB, int nC, int nD) {
    return KD_SettingFrame("SetColorAdjustEx",
                           KD_Format("nType = [%d], A = [%04X], B = [%04X], C = [%04X], D = [%04X]",
                                     nType, nA & 0xFFFF, nB & 0xFFFF, nC & 0xFFFF, nD & 0xFFFF),
                           nullptr, [=](CKDCtrl& ctrl) {
                               // The log shows each argument masked to 16 bits, but the full ints
                               // are passed on here.
                               KD_SetColorAdjustEx(KD_Print().m_PrintBuffers.m_ColorAdjust, nType, nA, nB, nC, nD);
                               return ctrl.SetStatus(ERR_KD_OK);
                           });
}

extern "C" ORVPW_API int MakePrintImageEx(unsigned char* pData, int nImgWid, int nImgHgt, int nColorIndex) {
    // The test excludes -1 because all of its bits are set, which includes 0xF0. Any other index
    // with a bit in 0xF0 builds print data instead of compensating the plane.
    if (nColorIndex != -1 && (nColorIndex & 0xF0)) {
        // Print data for the plane, sent to the printer: the result is the command count.
        int commandCount = -1;
        // The lambda captures by reference so that `commandCount` is visible after the frame
        // returns.
        const int result = KD_FullFrame(
            "MakePrintImageEx",
            KD_Format("nImgWid = [%d], nImgHgt = [%d], nColorIndex = [%Xh]", nImgWid, nImgHgt, nColorIndex),
            "KD_MakePrintDataPC", [&](CKDCtrl& ctrl) {
                if (pData == nullptr || nImgWid <= 0 || nImgHgt <= 0 || nImgWid > kMaxPlaneSide ||
                    nImgHgt > kMaxPlaneSide)
                    return KD_ParameterError(ctrl);
                commandCount = KD_MakePrintDataPC(ctrl, pData, nImgWid, nImgHgt, nColorIndex);
                // A negative count keeps the status that KD_MakePrintDataPC left on ctrl.
                return commandCount < 0 ? ctrl.LastStatus() : ctrl.SetStatus(ERR_KD_OK);
            });
        // The caller receives the command count only when the frame reports 0, and -1 otherwise.
        return result == 0 ? commandCount : -1;
    }
    return KD_SettingFrame("MakePrintImageEx",
                           KD_Format("nImgWid = [%d], nImgHgt = [%d], nColorIndex = [%d]", nImgWid,
                                     nImgHgt, nColorIndex),
                           nullptr, [=](CKDCtrl& ctrl) {
                               return MakePrintImageOperation(ctrl, pData, nImgWid, nImgHgt, nColorIndex);
                           });
}

// Fixed colour index 0, so the plane always goes through line compensation (a no-op when the type
// is 0).
extern "C" ORVPW_API int MakePrintImage(unsigned char* pData, int nImgWid, int nImgHgt) {
    return KD_SettingFrame("MakePrintImage", KD_Format("nImgWid = [%d], nImgHgt = [%d]", nImgWid, nImgHgt),
                           nullptr, [=](CKDCtrl& ctrl) {
                               return MakePrintImageOperation(ctrl, pData, nImgWid, nImgHgt, 0);
                           });
}

// iMode1 and iMode2 are only logged. iMode3 alone chooses the operation.
extern "C" ORVPW_API int Image_Adjust(const char* pSrc, const int* pSrcRect, const char* pDst,
                                      const int* pDstRect, int iMode1, int iMode2, int iMode3) {
    return KD_SettingFrame("Image_Adjust",
                           KD_Format("Src = [%s], Dst = [%s], iMode1 = [%d], iMode2 = [%d], iMode3 = [%d]",
                                     pSrc ? pSrc : "(null)", pDst ? pDst : "(null)", iMode1, iMode2, iMode3),
                           nullptr, [=](CKDCtrl& ctrl) {
                               return ImageAdjustOperation(ctrl, pSrc, pSrcRect, pDst, pDstRect, iMode3);
                           });
}
ORVPW_LUM_ALIAS(Image_Adjust);
