// PNG decoding through libpng's simplified reader, from bytes in memory. Every PNG colour
// type comes out as 24-bit B, G, R; transparent parts are put on white (a card has no
// transparency). A truncated or damaged file is a failure.
#include <png.h>

#include <cstring>

#include "print/image/cx_image.h"

bool CxImage::DecodePng(const uint8_t* data, size_t size) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        const std::string why = std::string("PNG: ") + png.message;
        png_image_free(&png);
        return Fail(why.c_str());
    }
    if (!CxImageSizeAllowed(png.width, png.height)) {
        png_image_free(&png);
        return Fail("PNG: image size outside the allowed range");
    }
    png.format = PNG_FORMAT_BGR;
    if (!Create(static_cast<int>(png.width), static_cast<int>(png.height), 24)) {
        png_image_free(&png);
        return Fail("PNG: out of memory");
    }
    const png_color white{255, 255, 255};
    // A negative stride: the first row in the buffer is the bottom line, as our rows are.
    if (!png_image_finish_read(&png, &white, GetBits(0), -GetEffWidth(), nullptr)) {
        const std::string why = std::string("PNG: ") + png.message;
        png_image_free(&png);
        return Fail(why.c_str());
    }
    png_image_free(&png);
    return true;
}

namespace orvpw::img {

// PNG file bytes through libpng's simplified writer: gray pictures as 8-bit gray (1 and 4
// bpp widened), the rest as 24-bit RGB.
bool EncodePng(const CxImage& image, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    if (!image.IsValid()) {
        error = "PNG: empty picture";
        return false;
    }
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const bool gray = image.GetBpp() != 24 && image.IsGrayScale();
    const int channels = gray ? 1 : 3;
    // Rows from the top, tightly packed.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + static_cast<size_t>(y) * width * channels;
        const int fromBottom = height - 1 - y;
        for (int x = 0; x < width; ++x) {
            const CxRgbQuad c = image.GetPixelColor(x, fromBottom);
            if (gray) {
                row[x] = c.red;
            } else {
                row[x * 3] = c.red;
                row[x * 3 + 1] = c.green;
                row[x * 3 + 2] = c.blue;
            }
        }
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(png, size, 0, rows.data(), 0, nullptr)) {
        error = std::string("PNG: ") + png.message;
        png_image_free(&png);
        return false;
    }
    out.resize(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rows.data(), 0, nullptr)) {
        error = std::string("PNG: ") + png.message;
        png_image_free(&png);
        out.clear();
        return false;
    }
    out.resize(size);
    return true;
}

}  // namespace orvpw::img
