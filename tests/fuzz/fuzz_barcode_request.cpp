// Barcode request records come from applications: whatever they hold, reading one and
// building the library record from it stays inside both records' fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "print/barcode_image.h"

namespace req = orvpw::print::barcode::request;
namespace lib = orvpw::print::barcode::library;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The record as given (short ones are refused), then padded to its size so that every
    // field is reached.
    KD_BarcodeRequest request;
    if (size < req::kSize && KD_ParseBarcodeRequest(data, size, request) == 0) std::abort();
    std::vector<uint8_t> record(std::max(size, req::kSize), 0);
    if (size) std::memcpy(record.data(), data, size);
    if (KD_ParseBarcodeRequest(record.data(), record.size(), request) != 0) return 0;
    if (request.text.size() >= req::kTextField || request.faceName.size() > req::kFaceNameField ||
        request.supplementText.size() >= req::kSupplementField)
        std::abort();
    std::vector<uint8_t> built;
    if (KD_BuildBarcodeRecord(request, "out.bmp", built) != 0) return 0;
    if (built.size() != lib::kSize || orvpw::print::barcode::Get(built.data(), lib::kTextSize, 2) != request.text.size() ||
        orvpw::print::barcode::TextLength(built.data(), lib::kText, lib::kTextField) > request.text.size() ||
        orvpw::print::barcode::TextLength(built.data(), lib::kFaceName, lib::kFaceNameField) == lib::kFaceNameField)
        std::abort();
    return 0;
}
