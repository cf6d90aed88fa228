// Barcode image exports: a barcode rendered by the barcode library into a BMP file or into
// the caller's bitmap buffer. No printer traffic.
#include <cstring>

#include "core/export_frame.h"
#include "core/format.h"
#include "diag/log.h"
#include "orvpw.h"
#include "print/barcode_image.h"

namespace lib = orvpw::print::barcode::library;

namespace {

// A null file name is logged as an empty string, so the format never receives a null %s.
const char* Shown(const char* text) { return text ? text : ""; }

// A caller's string for the log, read no further than `limit` bytes.
std::string Bounded(const char* text, size_t limit) {
    // strnlen stops at the limit, so an unterminated caller buffer is read for at most `limit`
    // bytes. Null gives an empty string.
    return text ? std::string(text, strnlen(text, limit)) : std::string();
}

// The barcode of a request record, into a file (dib null) or a packed-DIB buffer.
int BarcodeFromRecord(CKDCtrl& ctrl, const char* logName, int outputType, const void* data,
                      const char* file, uint8_t* dib) {
    const auto* record = static_cast<const uint8_t*>(data);
    // The version is read only for the log line. A null record logs version 0 and is then refused
    // by KD_ParseBarcodeRequest.
    const unsigned version = record ? orvpw::print::barcode::Get(record, orvpw::print::barcode::request::kVersion, 2) : 0;
    KD_Log2("%s - output_type = [%d], barVer = [%Xh], pData = [%p]", logName, outputType, version, data);
    KD_BarcodeRequest request;
    // The caller's record carries no length, so it is read as exactly request::kSize bytes. A
    // refused record, such as one of another version or with an unterminated text, ends here with
    // the parse status stored in ctrl.
    int status = KD_ParseBarcodeRequest(record, orvpw::print::barcode::request::kSize, request);
    if (status != ERR_KD_OK) {
        KD_Log2("%s - request record refused", logName);
        return ctrl.SetStatus(status);
    }
    // outputType only reaches the log. KD_RenderBarcode chooses between file and buffer by `dib`
    // alone.
    return KD_RenderBarcode(ctrl, request, file, dib);
}

}  // namespace

extern "C" ORVPW_API int Image_BarcodeFile(int output_type, const char* pFile, const void* pData) {
    // The frame receives the export's name, its arguments formatted for the log, the inner name,
    // and a lambda that captures the arguments by value and returns the status.
    return KD_SettingFrame("Image_BarcodeFile",
                           KD_Format("output_type = [%d], pFile = [%s]", output_type, Shown(pFile)),
                           "KD_Image_BarcodeFile", [=](CKDCtrl& ctrl) {
                               // Only output type 0, a file, is accepted, and the path must not be
                               // empty. A null pData passes this check and is refused by the
                               // parse.
                               if (output_type != 0 || pFile == nullptr || *pFile == '\0')
                                   return KD_ParameterError(ctrl);
                               return BarcodeFromRecord(ctrl, "KD_Image_BarcodeFile", output_type, pData,
                                                        pFile, nullptr);
                           });
}

extern "C" ORVPW_API int Image_BarcodeHBitmap(int output_type, void* phBitmap, const void* pData) {
    return KD_SettingFrame("Image_BarcodeHBitmap",
                           KD_Format("output_type = [%d], phBitmap = [%p]", output_type, phBitmap),
                           "KD_Image_BarcodeHBitmap", [=](CKDCtrl& ctrl) {
                               // The buffer export takes the reverse rule: any non-zero output
                               // type, with a non-null buffer that KD_RenderBarcode treats as
                               // kBarcodeDibSize bytes.
                               if (output_type == 0 || phBitmap == nullptr)
                                   return KD_ParameterError(ctrl);
                               return BarcodeFromRecord(ctrl, "KD_Image_BarcodeHBitmap", output_type, pData,
                                                        nullptr, static_cast<uint8_t*>(phBitmap));
                           });
}

extern "C" ORVPW_API int Image_BarcodeFileEx(int output_type, const char* pFile, int barType,
                                             const unsigned char* pOptions, int barWidth, int barHeight,
                                             const char* FaceName, const char* barText, int nUnused,
                                             const char* supplement) {
    (void)nUnused;
    return KD_SettingFrame(
        "Image_BarcodeFileEx", KD_Format("output_type = [%d], pFile = [%s], barType = [%d]", output_type,
                                         Shown(pFile), barType),
        "KD_Image_BarcodeFileEx", [=](CKDCtrl& ctrl) {
            const unsigned char none[6] = {0, 0, 0, 0, 0, 0};
            // A null options pointer reads as six zero options: no hex, error level and check
            // digit 0, no supplement, no tall bearer, and view code 0, which shows no text.
            const unsigned char* options = pOptions ? pOptions : none;
            // Longer texts than the record holds are refused below: read one byte past the field.
            KD_BarcodeRequest request;
            request.type = barType;
            request.width = barWidth;
            request.height = barHeight;
            request.text = Bounded(barText, lib::kTextField);
            request.useHex = options[0] == 1;
            request.errorLevel = options[1];
            request.checkDigit = options[2];
            request.supplement = options[3] == 1;
            request.tallBearer = options[4] == 1;
            request.viewCode = options[5];
            // The face name is later cut to fit its field. The supplement text is refused when too
            // long, and only while the supplement option is on.
            request.faceName = Bounded(FaceName, lib::kFaceNameField);
            request.supplementText = Bounded(supplement, lib::kSupplementField);
            KD_Log2("KD_Image_BarcodeFileEx - output_type = [%d], barType = [%d], options = [%d %d %d %d %d %d], "
                    "barWidth = [%d], barHeight = [%d], FaceName = [%s], barText = [%s], supplement = [%s]",
                    output_type, barType, options[0], options[1], options[2], options[3], options[4], options[5],
                    barWidth, barHeight, request.faceName.c_str(), request.text.c_str(),
                    request.supplementText.c_str());
            // The parameters are checked after the log line, so refused calls still record their
            // options. barType must fit the one-byte type field of the library record.
            if (output_type != 0 || pFile == nullptr || *pFile == '\0' || barText == nullptr || barType < 0 ||
                barType > 0xFF)
                return KD_ParameterError(ctrl);
            return KD_RenderBarcode(ctrl, request, pFile, nullptr);
        });
}

// Exported under its decorated C++ name only, like the other two of its kind.
ORVPW_API int Image_Barcode(int nType, int n1, int n2, int n3, int n4, int n5, int n6, int n7, int n8,
                            char* pText) {
    // Does no rendering: after the frame logs the ten arguments it returns ctrl.LastStatus()
    // unchanged, with an empty inner name.
    return KD_SettingFrame("Image_Barcode",
                           KD_Format("nType = [%d], %d, %d, %d, %d, %d, %d, %d, %d, %s", nType, n1, n2, n3, n4,
                                     n5, n6, n7, n8, Bounded(pText, lib::kTextField).c_str()),
                           "", [](CKDCtrl& ctrl) { return ctrl.LastStatus(); });
}
