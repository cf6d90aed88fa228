// The exported image classes: CxImage and its JPEG and TIFF variants, a thin layer over the
// library's own image container (orvpw::img::CxImage, the one the print pipeline uses).
// Sizes and colours cross as fixed-width integers; no exception leaves a member.
#include "orvpw_image.h"  // first: the plain name CxImage is the exported class here

#include <climits>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"
#include "print/image/cx_image.h"

// Gives the library's container a global name; m_data points at one of these, so every member
// below calls straight into orvpw::img::CxImage.
class CxImageData : public orvpw::img::CxImage {};

namespace {

using Picture = orvpw::img::CxImage;

// Quality for every JPEG written by Save and Encode; EncodeJpeg clamps it to 1..100 anyway.
constexpr int kJpegQuality = 90;

// Runs the operation and turns any exception, such as a std::bad_alloc from the container, into
// false, so no exception crosses an exported member.
template <typename Operation>
bool Guarded(Operation operation) {
    try {
        return operation();
    } catch (...) {
        return false;
    }
}

// Packs as 0x00RRGGBB: red 0x12, green 0x34 and blue 0x56 give 0x123456.
uint32_t PackColor(const CxRgbQuad& c) {
    return (static_cast<uint32_t>(c.red) << 16) | (static_cast<uint32_t>(c.green) << 8) | c.blue;
}

CxRgbQuad UnpackColor(uint32_t color) {
    // The low byte goes to the first field of CxRgbQuad, bits 8-15 to the second, bits 16-23 to
    // the third and the fourth is 0; bits 24-31 of the colour are dropped.
    return CxRgbQuad{static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                     static_cast<uint8_t>(color >> 16), 0};
}

bool Inside(const Picture& picture, int32_t x, int32_t y) {
    // An invalid picture is outside at every coordinate, and negative coordinates fail before any
    // comparison with the size.
    return picture.IsValid() && x >= 0 && y >= 0 && x < picture.GetWidth() && y < picture.GetHeight();
}

// The encoded bytes of the picture; false for types without an encoder.
bool EncodeBytes(const Picture& picture, uint32_t type, std::vector<uint8_t>& out) {
    // An empty picture has nothing to encode, whatever the type.
    if (!picture.IsValid()) return false;
    std::string error;
    switch (type) {
        // The BMP encoder reports failure only through an empty result.
        case CX_TYPE_BMP: out = picture.EncodeBmp(); return !out.empty();
        case CX_TYPE_JPG: return orvpw::img::EncodeJpeg(picture, kJpegQuality, out, error);
        case CX_TYPE_TIF: return orvpw::img::EncodeTiff(picture, out, error);
        // Any other type code fails, so Save and Encode write only BMP, JPEG and TIFF.
        default: return false;
    }
}

}  // namespace

// ---- CxImage -------------------------------------------------------------------------------

CxImage::CxImage() : m_data(new (std::nothrow) CxImageData()) {}

// m_data is null when the nothrow allocation failed; deleting null does nothing, and every other
// member checks for it.
CxImage::~CxImage() { delete m_data; }

bool CxImage::Create(uint32_t width, uint32_t height, uint32_t bpp) {
    if (m_data == nullptr) return false;
    // Sizes beyond INT_MAX would wrap in the int casts below; a rejected request also drops the
    // previous picture, so after this false result the object holds no picture.
    if (width > INT_MAX || height > INT_MAX || bpp > 32) {
        m_data->Destroy();
        return false;
    }
    return Guarded([&] {
        return m_data->Create(static_cast<int>(width), static_cast<int>(height), static_cast<int>(bpp));
    });
}

bool CxImage::Load(const char* fileName, uint32_t type) {
    if (m_data == nullptr) return false;
    // A null name clears the picture, the same end state as a failed load.
    if (fileName == nullptr) {
        m_data->Destroy();
        return false;
    }
    return Guarded([&] { return m_data->Load(fileName, static_cast<int>(type)); });
}

bool CxImage::Save(const char* fileName, uint32_t type) {
    if (m_data == nullptr || fileName == nullptr) return false;
    return Guarded([&] {
        std::vector<uint8_t> bytes;
        // The file is written only after the whole encoding succeeded, so a failed encode leaves
        // any existing file as it was.
        if (!EncodeBytes(*m_data, type, bytes)) return false;
        return orvpw::platform::WriteWholeFileAtomic(
            fileName, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
}

bool CxImage::Decode(const uint8_t* buffer, size_t size, uint32_t type) {
    if (m_data == nullptr) return false;
    // buffer and size are passed unchecked to the container's Decode.
    return Guarded([&] { return m_data->Decode(buffer, size, static_cast<int>(type)); });
}

bool CxImage::Decode(CxFile* file, uint32_t type) {
    if (m_data == nullptr) return false;
    return Guarded([&] {
        // Cleared first, so any failure below, including a null file, leaves no picture.
        m_data->Destroy();
        if (file == nullptr) return false;
        // The rest of the stream, up to one byte more than the decoders take.
        std::vector<uint8_t> bytes;
        // 64 KiB per read, on the stack; the loop ends at the first read that returns nothing.
        uint8_t chunk[65536];
        for (;;) {
            const size_t got = file->Read(chunk, 1, sizeof chunk);
            if (got == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
            // Stops as soon as the total passes the limit, so at most one chunk beyond
            // kMaxInputBytes is ever held.
            if (bytes.size() > Picture::kMaxInputBytes) return false;
        }
        return m_data->Decode(bytes.data(), bytes.size(), static_cast<int>(type));
    });
}

bool CxImage::Encode(CxFile* file, uint32_t type) {
    if (m_data == nullptr || file == nullptr) return false;
    return Guarded([&] {
        std::vector<uint8_t> bytes;
        if (!EncodeBytes(*m_data, type, bytes)) return false;
        // A short write counts as failure; nothing is retried.
        return file->Write(bytes.data(), 1, bytes.size()) == bytes.size();
    });
}

// 0 when m_data is null; otherwise the container's int is cast unchanged, as in the three getters
// below.
uint32_t CxImage::GetWidth() const { return m_data ? static_cast<uint32_t>(m_data->GetWidth()) : 0; }

uint32_t CxImage::GetHeight() const { return m_data ? static_cast<uint32_t>(m_data->GetHeight()) : 0; }

uint32_t CxImage::GetBpp() const { return m_data ? static_cast<uint32_t>(m_data->GetBpp()) : 0; }

// The spacing of rows in bytes as the container stores them, which the PNG decoder uses as its
// stride.
uint32_t CxImage::GetEffWidth() const {
    return m_data ? static_cast<uint32_t>(m_data->GetEffWidth()) : 0;
}

uint8_t* CxImage::GetBits(uint32_t row) {
    // Rows above INT_MAX would wrap in the cast; rows in range go unchecked to the container.
    if (m_data == nullptr || row > INT_MAX) return nullptr;
    return m_data->GetBits(static_cast<int>(row));
}

uint32_t CxImage::GetPaletteColor(uint8_t index) const {
    // Only pictures of 8 bpp or fewer have a palette here; every failure returns 0, the same value
    // a black entry gives.
    if (m_data == nullptr || !m_data->IsValid() || m_data->GetBpp() > 8) return 0;
    const std::vector<CxRgbQuad>& palette = m_data->GetPalette();
    return index < palette.size() ? PackColor(palette[index]) : 0;
}

bool CxImage::SetPaletteColor(uint8_t index, uint32_t color) {
    if (m_data == nullptr || !m_data->IsValid() || m_data->GetBpp() > 8) return false;
    return Guarded([&] {
        // A copy of the palette is changed and written back whole.
        std::vector<CxRgbQuad> palette = m_data->GetPalette();
        // An index past the palette's size changes nothing, e.g. index 20 in a 16-entry palette.
        if (index >= palette.size()) return false;
        palette[index] = UnpackColor(color);
        m_data->SetPalette(palette);
        return true;
    });
}

uint32_t CxImage::GetPixelColor(int32_t x, int32_t y) const {
    // Outside coordinates give 0, indistinguishable from a black pixel.
    if (m_data == nullptr || !Inside(*m_data, x, y)) return 0;
    return PackColor(m_data->GetPixelColor(x, y));
}

bool CxImage::SetPixelColor(int32_t x, int32_t y, uint32_t color) {
    if (m_data == nullptr || !Inside(*m_data, x, y)) return false;
    m_data->SetPixelColor(x, y, UnpackColor(color));
    return true;
}

bool CxImage::IncreaseBpp(uint32_t bpp) {
    // Only 24 is accepted as a target depth.
    if (m_data == nullptr || bpp != 24) return false;
    return Guarded([&] { return m_data->IncreaseBpp(24); });
}

bool CxImage::DecreaseBpp(uint32_t bpp) {
    // Targets above 24 are refused before the container sees them.
    if (m_data == nullptr || bpp > 24) return false;
    return Guarded([&] { return m_data->DecreaseBpp(static_cast<int>(bpp)); });
}

bool CxImage::Rotate(int32_t degrees) {
    if (m_data == nullptr) return false;
    return Guarded([&] {
        // Only the three quarter turns are accepted; 0, 360 and negative angles return false.
        switch (degrees) {
            case 90: return m_data->RotateRight();
            case 180: return m_data->Rotate180();
            case 270: return m_data->RotateLeft();
            default: return false;
        }
    });
}

bool CxImage::Mirror() {
    if (m_data == nullptr) return false;
    return Guarded([&] { return m_data->Mirror(); });
}

bool CxImage::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (m_data == nullptr) return false;
    // The edges are passed on as given; the container decides what a crop outside the picture
    // does.
    return Guarded([&] { return m_data->Crop(left, top, right, bottom); });
}

// ---- CxImageJPG, CxImageTIF ------------------------------------------------------------------

CxImageJPG::CxImageJPG() = default;

CxImageJPG::~CxImageJPG() = default;

// Fixed to JPEG; reads the rest of the file through CxImage::Decode, as the TIFF variant below
// does for TIFF.
bool CxImageJPG::Decode(CxFile* file) { return CxImage::Decode(file, CX_TYPE_JPG); }

bool CxImageJPG::Encode(CxFile* file) { return CxImage::Encode(file, CX_TYPE_JPG); }

CxImageTIF::CxImageTIF() = default;

CxImageTIF::~CxImageTIF() = default;

bool CxImageTIF::Decode(CxFile* file) { return CxImage::Decode(file, CX_TYPE_TIF); }

bool CxImageTIF::Encode(CxFile* file) { return CxImage::Encode(file, CX_TYPE_TIF); }
