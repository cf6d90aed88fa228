// The one PNG writer of the project: the simulator's card, plane and panel pictures and the
// tool's previews all come through here.
#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "sim/orvpw_sim.h"

namespace orvpw::sim {
namespace {

int Channels(PngPicture::Format format) { return format == PngPicture::Format::gray ? 1 : 3; }

// Kept free of C++ objects: libpng leaves it with longjmp on a write error.
bool WriteRows(png_structp png, png_infop info, std::FILE* file, const PngPicture& picture) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, file);
    // Fast compression: a card side is written at every card end.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 picture.format == PngPicture::Format::gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (picture.dpi > 0) {
        const png_uint_32 perMetre = static_cast<png_uint_32>(picture.dpi * 10000 / 254);
        png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    if (picture.format == PngPicture::Format::bgr) png_set_bgr(png);
    // A negative stride: the rows lie bottom-up, the top row last in memory.
    const std::ptrdiff_t stride = picture.stride;
    const uint8_t* row = stride < 0 ? picture.pixels + (-stride) * (picture.height - 1) : picture.pixels;
    for (int y = 0; y < picture.height; ++y, row += stride) png_write_row(png, const_cast<png_bytep>(row));
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool WritePng(const std::string& path, const PngPicture& picture, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(picture.width) * Channels(picture.format);
    const std::ptrdiff_t stride = picture.stride < 0 ? -picture.stride : picture.stride;
    if (picture.width <= 0 || picture.height <= 0 || picture.pixels == nullptr || stride < rowBytes ||
        static_cast<size_t>(stride * (picture.height - 1) + rowBytes) > picture.size)
        return fail("too few pixels for " + path);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return fail("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(png ? &png : nullptr, nullptr);
        std::fclose(file);
        return fail("out of memory");
    }
    bool ok = WriteRows(png, info, file, picture);
    png_destroy_write_struct(&png, &info);
    ok = std::fclose(file) == 0 && ok;
    return ok ? true : fail("cannot write " + path);
}

}  // namespace orvpw::sim
