// Text image exports: a text drawn in a font into a BMP file. No printer traffic.
#include <cstring>

#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "diag/log.h"
#include "print/text_image.h"

namespace {

// Used only to build the logged argument text; the render still receives the original pointers.
const char* Shown(const char* text) { return text ? text : ""; }

// The face name as far as it is read (kFaceNameMax bytes at most).
std::string ShownFace(const char* face) { return face ? std::string(face, strnlen(face, kFaceNameMax)) : ""; }

// All three exports run through this path. The lambda captures by value, so it copies the
// pointers, not the strings they point to. It runs inside KD_SettingFrame under the export's name
// with the logged arguments.
int TextToBmp(const char* exportName, const std::string& arguments, const char* fileName,
              const char* text, const char* faceName, int style, int size, int resolution,
              uint32_t colour) {
    return KD_SettingFrame(exportName, arguments, "KD_Text2Bmp", [=](CKDCtrl& ctrl) {
        const int drawnSize = KD_TextSizeAtResolution(size, resolution);
        // The size change is logged only when the resolution actually alters it.
        if (drawnSize != size) KD_Log2("FontSize = %d -> %d (Resolution = %d)", size, drawnSize, resolution);
        return KD_Text2Bmp(ctrl, text, faceName, style, fileName, drawnSize, colour);
    });
}

}  // namespace

// Passes kScreenDpi, so the size is not scaled, and colour 0, which gives black ink.
extern "C" ORVPW_API int TextToBmpMake(const char* cFileName, const char* cStr, const char* FontName,
                                       int FontType, int FontSize) {
    // ShownFace logs at most kFaceNameMax bytes, as much of the name as rendering reads.
    return TextToBmp("TextToBmpMake",
                     KD_Format("cFileName = [%s], cStr = [%s], FontName = [%s], FontType = [%Xh], FontSize = [%d]",
                               Shown(cFileName), Shown(cStr), ShownFace(FontName).c_str(), FontType, FontSize),
                     cFileName, cStr, FontName, FontType, FontSize, kScreenDpi, 0);
}
ORVPW_LUM_ALIAS(TextToBmpMake);

// Same as TextToBmpMake, but the size is scaled by Resolution; the ink is still black.
extern "C" ORVPW_API int TextToBmpMakeEx(const char* cFileName, const char* cStr, const char* FontName,
                                         int FontType, int FontSize, int Resolution) {
    return TextToBmp("TextToBmpMakeEx",
                     KD_Format("cFileName = [%s], cStr = [%s], FontName = [%s], FontType = [%Xh], "
                               "FontSize = [%d], Resolution = [%d]",
                               Shown(cFileName), Shown(cStr), ShownFace(FontName).c_str(), FontType, FontSize, Resolution),
                     cFileName, cStr, FontName, FontType, FontSize, Resolution, 0);
}
ORVPW_LUM_ALIAS(TextToBmpMakeEx);

// The colour is passed through as 0x00BBGGRR and logged as six hex digits.
extern "C" ORVPW_API int ColorTextToBmpMakeEx(const char* cFileName, const char* cStr, const char* FontName,
                                              int FontType, int FontSize, int Resolution, uint32_t Color) {
    return TextToBmp("ColorTextToBmpMakeEx",
                     KD_Format("cFileName = [%s], cStr = [%s], FontName = [%s], FontType = [%Xh], "
                               "FontSize = [%d], Resolution = [%d], Color = [%06Xh]",
                               Shown(cFileName), Shown(cStr), ShownFace(FontName).c_str(), FontType, FontSize, Resolution,
                               Color),
                     cFileName, cStr, FontName, FontType, FontSize, Resolution, Color);
}
ORVPW_LUM_ALIAS(ColorTextToBmpMakeEx);
