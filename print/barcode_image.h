// Barcode images: the request record an application fills, the record handed to the barcode
// library's Barcode_Symbol, and the call of that run-time-loaded library. The symbology
// numbers, the rendering and the meaning of the options are the library's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "print/barcode_record.h"

class CKDCtrl;

// File name of the barcode library, looked for beside the ORVPW library first. Tests point
// it elsewhere.
std::string& KD_BarcodeLibraryName();
inline constexpr const char* kBarcodeLibraryFile = "libTBarcode.so";

// What one barcode is made of, whichever export it came through.
struct KD_BarcodeRequest {
    int type = 0;            // symbology number of the library
    int width = 0;           // area in dots
    int height = 0;
    std::string text;        // the data
    bool useHex = false;     // the data is written in hexadecimal
    int errorLevel = 0;
    int checkDigit = 0;
    bool tallBearer = false;
    bool supplement = false;
    std::string supplementText;
    unsigned viewCode = 0;   // 0 no text, 1 text in the face below, 2+ text of this font size
    std::string faceName;
};

// Reads a request record of `size` bytes (at least orvpw::print::barcode::request::kSize). 0, or 21
// for a short record, one of another version, or a data text (or, with the supplement on,
// a supplement text) without a terminator inside its field (the face name may fill its
// field).
int KD_ParseBarcodeRequest(const uint8_t* record, size_t size, KD_BarcodeRequest& request);

// The library record for a request and an output file (output type 0). 0, or 21 when the
// area is not positive or a text or the file name does not fit its field of the record.
int KD_BuildBarcodeRecord(const KD_BarcodeRequest& request, const std::string& file,
                          std::vector<uint8_t>& record);

// Loads the barcode library, calls Barcode_Symbol(outputType, record) and unloads it,
// logging the record's fields. 0; 7 when the library or its entry point is missing; 70 when
// the library reports an error. Stores the status in the controller.
int KD_MakeBarcode(CKDCtrl& ctrl, int outputType, std::vector<uint8_t>& record);

// Size of the caller's packed-DIB buffer of Image_BarcodeHBitmap (ORVPW_BARCODE_DIB_SIZE).
inline constexpr size_t kBarcodeDibSize = 40 + 3 * 1024 * 1024;

// Renders a request into a BMP file (dib null) or into the caller's packed-DIB buffer of
// kBarcodeDibSize bytes: BITMAPINFOHEADER then 24-bit rows, bottom-up. 0, 21, 7, 70 (also
// for a picture larger than the buffer), 71 when the temporary file cannot be made.
int KD_RenderBarcode(CKDCtrl& ctrl, const KD_BarcodeRequest& request, const char* file, uint8_t* dib);
