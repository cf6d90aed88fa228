// Barcode images: request record -> library record -> Barcode_Symbol of the run-time-loaded
// barcode library, into a BMP file or a caller's packed-DIB buffer.
#include "print/barcode_image.h"

#include <algorithm>
#include <cstring>

#include "core/controller.h"
#include "core/export_frame.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "platform/files.h"
#include "print/image/cx_image.h"
#include "print/runtime_library.h"

namespace req = orvpw::print::barcode::request;
namespace lib = orvpw::print::barcode::library;
using orvpw::print::barcode::Get;
using orvpw::print::barcode::Put;
using orvpw::print::barcode::TextLength;

namespace {

// Copies a text into its field of the library record; false when it does not fit with its
// terminator.
bool PutText(std::vector<uint8_t>& record, size_t offset, size_t field, const std::string& text) {
    // A text as long as the field is refused, because the zero byte after it must fit too. The
    // record was zero-filled, so copying without the terminator is enough. For a 10-byte field, 9
    // characters fit and 10 do not.
    if (text.size() >= field) return false;
    std::memcpy(record.data() + offset, text.data(), text.size());
    return true;
}

// Takes the bytes up to the length TextLength reports for the field.
std::string FieldText(const uint8_t* record, size_t offset, size_t field) {
    return std::string(reinterpret_cast<const char*>(record + offset), TextLength(record, offset, field));
}

// Writes every field of the library record to the log before the call, reading multi-byte fields
// with Get at their byte widths.
void LogRecord(const std::vector<uint8_t>& record) {
    const uint8_t* r = record.data();
    KD_Log2("barVer = [%Xh], barType = [%d]", Get(r, lib::kVersion, 2), r[lib::kType]);
    KD_Log2("varUseUnicode = [%d], varUseHex = [%d]", r[lib::kUseUnicode], r[lib::kUseHex]);
    KD_Log2("varErrorLevel = [%d], varCheckDigit = [%d]", r[lib::kErrorLevel], r[lib::kCheckDigit]);
    KD_Log2("varIncludeCheck = [%d], varSupplement = [%d]", r[lib::kIncludeCheck], r[lib::kSupplement]);
    KD_Log2("varTallBearer = [%d], varViewCode = [%d]", r[lib::kTallBearer], r[lib::kViewCode]);
    KD_Log2("varViewChecksum = [%d], varAutoFit = [%d]", r[lib::kViewChecksum], r[lib::kAutoFit]);
    KD_Log2("barArea.right = [%d], barArea.top = [%d]", static_cast<int>(Get(r, lib::kAreaRight, 4)),
            static_cast<int>(Get(r, lib::kAreaTop, 4)));
    KD_Log2("barSize = [%d], barText = [%s]", static_cast<int>(Get(r, lib::kTextSize, 2)),
            FieldText(r, lib::kText, lib::kTextField).c_str());
    KD_Log2("barSupplement = [%s], barFile = [%s]", FieldText(r, lib::kSupplementText, lib::kSupplementField).c_str(),
            FieldText(r, lib::kFile, lib::kFileField).c_str());
    KD_Log2("rgbBar = [%Xh], rgbText = [%Xh]", Get(r, lib::kBarColour, 4), Get(r, lib::kTextColour, 4));
    KD_Log2("rgbBack = [%Xh], hBitmap = [%p]", Get(r, lib::kBackColour, 4),
            reinterpret_cast<void*>(static_cast<uintptr_t>(Get(r, lib::kBitmap, 4))));
}

// The BMP file the library wrote, as a packed DIB (the file without its 14-byte header).
int CopyPackedDib(const std::string& file, uint8_t* dib) {
    constexpr size_t kFileHeader = 14;
    std::string bytes;
    // A file shorter than the 14-byte file header plus the 40-byte info header, or one that does
    // not start with "BM", counts as no picture.
    if (!orvpw::platform::ReadWholeFile(file, bytes) || bytes.size() < kFileHeader + 40 || bytes.compare(0, 2, "BM") != 0) {
        KD_Log2("KD_MakeBarcode - no picture in %s", file.c_str());
        return ERR_KD_BUFFER;
    }
    // Without the file header, what remains is the BITMAPINFOHEADER, any palette and the pixel
    // rows.
    const size_t dibSize = bytes.size() - kFileHeader;
    // The real file is measured as well as the estimate made before rendering, since the caller's
    // buffer holds exactly kBarcodeDibSize bytes.
    if (dibSize > kBarcodeDibSize) {
        KD_Log2("KD_MakeBarcode - picture of %zu bytes exceeds the %zu-byte bitmap buffer", dibSize, kBarcodeDibSize);
        return ERR_KD_BUFFER;
    }
    std::memcpy(dib, bytes.data() + kFileHeader, dibSize);
    return ERR_KD_OK;
}

}  // namespace

std::string& KD_BarcodeLibraryName() {
    // A function-local static, so tests can assign another name before a load. Each KD_MakeBarcode
    // reads the name afresh.
    static std::string name = kBarcodeLibraryFile;
    return name;
}

int KD_ParseBarcodeRequest(const uint8_t* record, size_t size, KD_BarcodeRequest& request) {
    // All checks run before `request` is touched, so a refused record leaves the caller's request
    // as it was.
    if (record == nullptr || size < req::kSize) return ERR_KD_PARAMETER_ERROR;
    if (Get(record, req::kVersion, 2) != req::kVersionValue) return ERR_KD_PARAMETER_ERROR;
    const size_t textLength = TextLength(record, req::kText, req::kTextField);
    const size_t supplementLength = TextLength(record, req::kSupplementText, req::kSupplementField);
    const bool supplement = record[req::kSupplement] == 1;
    // A data text with no zero inside its field is refused. The supplement text is checked, and
    // copied, only when the supplement flag is 1.
    if (textLength == req::kTextField || (supplement && supplementLength == req::kSupplementField))
        return ERR_KD_PARAMETER_ERROR;
    request = KD_BarcodeRequest{};
    request.type = record[req::kType];
    // Width and height are signed 16-bit fields: a stored 0xFFFF reads as -1, which
    // KD_BuildBarcodeRecord then refuses.
    request.width = static_cast<int16_t>(Get(record, req::kWidth, 2));
    request.height = static_cast<int16_t>(Get(record, req::kHeight, 2));
    request.text.assign(reinterpret_cast<const char*>(record + req::kText), textLength);
    request.useHex = record[req::kUseHex] == 1;
    request.viewCode = Get(record, req::kViewCode, 2);
    request.faceName = FieldText(record, req::kFaceName, req::kFaceNameField);
    request.checkDigit = record[req::kCheckDigit];
    request.tallBearer = record[req::kTallBearer] == 1;
    request.supplement = supplement;
    if (supplement)
        request.supplementText.assign(reinterpret_cast<const char*>(record + req::kSupplementText), supplementLength);
    request.errorLevel = record[req::kErrorLevel];
    return ERR_KD_OK;
}

int KD_BuildBarcodeRecord(const KD_BarcodeRequest& request, const std::string& file,
                          std::vector<uint8_t>& record) {
    if (request.width <= 0 || request.height <= 0 || !CxImageSizeAllowed(request.width, request.height))
        return ERR_KD_PARAMETER_ERROR;
    // Zero-filling gives every text field its terminator and every field not set below the value
    // 0.
    record.assign(lib::kSize, 0);
    uint8_t* r = record.data();
    Put(r, lib::kVersion, 2, lib::kVersionValue);
    r[lib::kType] = static_cast<uint8_t>(request.type);
    r[lib::kUseHex] = request.useHex ? 1 : 0;
    r[lib::kErrorLevel] = static_cast<uint8_t>(request.errorLevel);
    r[lib::kCheckDigit] = static_cast<uint8_t>(request.checkDigit);
    r[lib::kSupplement] = request.supplement ? 1 : 0;
    r[lib::kTallBearer] = request.tallBearer ? 1 : 0;
    // The one-byte field caps the view code at 255, while the full value still sets the font size
    // below, capped at 0xFFFF. For example, viewCode 300 stores 255 here and 300 as the font size.
    // viewCode 1 turns on checksum text and auto-fit with the default font size.
    r[lib::kViewCode] = static_cast<uint8_t>(std::min(request.viewCode, 255u));
    r[lib::kViewChecksum] = request.viewCode == 1 ? 1 : 0;
    r[lib::kAutoFit] = request.viewCode == 1 ? 1 : 0;
    Put(r, lib::kAreaRight, 4, static_cast<uint32_t>(request.width));
    Put(r, lib::kAreaBottom, 4, static_cast<uint32_t>(request.height));
    Put(r, lib::kTextSize, 2, static_cast<uint32_t>(request.text.size()));
    // White background. The bar and text colours stay 0 from the zero fill.
    Put(r, lib::kBackColour, 4, 0xFFFFFF);
    Put(r, lib::kFontSize, 2, request.viewCode >= 2 ? std::min(request.viewCode, 0xFFFFu)
                                                    : static_cast<unsigned>(lib::kDefaultFontSize));
    // A face name longer than its field is cut, as a font face name is; data never is.
    const std::string face = request.faceName.substr(0, lib::kFaceNameField - 1);
    // The file name must fit as well, so a caller's path or temporary path that is too long is
    // refused here with 21, before the library is loaded.
    if (!PutText(record, lib::kText, lib::kTextField, request.text) ||
        (request.supplement && !PutText(record, lib::kSupplementText, lib::kSupplementField, request.supplementText)) ||
        !PutText(record, lib::kFile, lib::kFileField, file) ||
        !PutText(record, lib::kFaceName, lib::kFaceNameField, face)) {
        KD_Log2("KD_MakeBarcode - a text does not fit its field of the barcode record");
        return ERR_KD_PARAMETER_ERROR;
    }
    return ERR_KD_OK;
}

int KD_MakeBarcode(CKDCtrl& ctrl, int outputType, std::vector<uint8_t>& record) {
    KD_Log2("KD_MakeBarcode - output_type = [%d], pbar = [%p]", outputType, static_cast<void*>(record.data()));
    LogRecord(record);
    // The library is loaded for this one call only. Nothing taken from it is kept after the
    // function returns.
    KD_RuntimeLibrary library(KD_BarcodeLibraryName());
    if (!library.IsLoaded()) {
        KD_Log1("[TBARCODE] LoadLibrary( %s ) Failed", library.Path().c_str());
        KD_Log2("[TBARCODE] %s", library.LoadError().c_str());
        return ctrl.SetStatus(ERR_KD_BARCODE_LIBRARY);
    }
    KD_Log2("[TBARCODE] LoadLibrary( %s ) Success", library.Path().c_str());
    BarcodeSymbolFunction symbol = nullptr;
    if (!library.Resolve(kBarcodeSymbolEntry, symbol)) {
        KD_Log1("[TBARCODE] Barcode_Symbol Failed");
        return ctrl.SetStatus(ERR_KD_BARCODE_LIBRARY);
    }
    // The library writes its picture to the file named in the record. Any non-zero result becomes
    // ERR_KD_BUFFER.
    const int result = symbol(outputType, record.data());
    KD_Log2("[TBARCODE] Barcode_Symbol - result = [%d]", result);
    return ctrl.SetStatus(result == 0 ? ERR_KD_OK : ERR_KD_BUFFER);
}

int KD_RenderBarcode(CKDCtrl& ctrl, const KD_BarcodeRequest& request, const char* file, uint8_t* dib) {
    std::string target = file ? file : "";
    std::string temporary;
    if (dib != nullptr) {
        // Estimates the picture as the 40-byte info header plus a 24-bit row stride times the
        // height, so a picture too large for the buffer is refused before the library is loaded. A
        // negative width or height counts as 0 here and is refused when the record is built.
        const size_t dibSize = 40 + static_cast<size_t>(CxImageStride(std::max(request.width, 0), 24)) *
                                        static_cast<size_t>(std::max(request.height, 0));
        if (dibSize > kBarcodeDibSize) {
            KD_Log2("KD_MakeBarcode - a %d x %d picture exceeds the %zu-byte bitmap buffer", request.width,
                    request.height, kBarcodeDibSize);
            return ctrl.SetStatus(ERR_KD_BUFFER);
        }
        // No bitmap handles here: the library writes a private file that is read back.
        temporary = orvpw::platform::CreateUniqueFile(orvpw::platform::TempFolder(), "barcode", ".bmp");
        if (temporary.empty()) {
            KD_Log1("KD_MakeBarcode - no temporary file in %s", orvpw::platform::TempFolder().c_str());
            return ctrl.SetStatus(ERR_KD_FILE);
        }
        target = temporary;
    } else if (target.empty()) {
        // A null or empty path with no buffer is a parameter error.
        return KD_ParameterError(ctrl);
    }
    std::vector<uint8_t> record;
    int status = KD_BuildBarcodeRecord(request, target, record);
    // Each step runs only while the status is still 0, and the library is always asked for output
    // type 0, a file.
    if (status == ERR_KD_OK) status = KD_MakeBarcode(ctrl, 0, record);
    if (status == ERR_KD_OK && dib != nullptr) status = CopyPackedDib(temporary, dib);
    // The temporary file is deleted on every path after it was made, whether the build, the
    // library call or the copy failed.
    if (!temporary.empty()) orvpw::platform::DeleteFile(temporary);
    // Stores the final status, so a failed build or copy reaches the controller too, not only the
    // library call's status.
    return ctrl.SetStatus(status);
}
