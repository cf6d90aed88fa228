// Card pictures for the filter.
#include "tools/cups/card_image.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace orvpw::cups {
namespace {

constexpr int kBlackLimit = 40;  // a pixel with every channel below this is black text

// A quarter turn clockwise.
RgbImage TurnQuarter(const RgbImage& in) {
    // Source pixel (x, y) lands in row x at column height-1-y. In a 3-wide, 2-tall picture, the
    // top-left pixel ends up at row 0, column 1.
    RgbImage out(in.height, in.width);
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* src = in.Row(y);
        for (int x = 0; x < in.width; ++x) {
            uint8_t* dst = out.Row(x) + static_cast<size_t>(in.height - 1 - y) * 3;
            std::memcpy(dst, src + static_cast<size_t>(x) * 3, 3);
        }
    }
    return out;
}

// Box-filtered scale of `in` into a w x h picture.
RgbImage Scale(const RgbImage& in, int w, int h) {
    RgbImage out(w, h);
    for (int y = 0; y < h; ++y) {
        // Output row y averages source rows [y*H/h, (y+1)*H/h). When enlarging, that span can be
        // empty and is widened to one row: H=4, h=8, y=2 gives 1..1, which becomes row 1 alone.
        const int y0 = static_cast<int>(static_cast<int64_t>(y) * in.height / h);
        int y1 = static_cast<int>(static_cast<int64_t>(y + 1) * in.height / h);
        if (y1 <= y0) y1 = y0 + 1;
        for (int x = 0; x < w; ++x) {
            const int x0 = static_cast<int>(static_cast<int64_t>(x) * in.width / w);
            int x1 = static_cast<int>(static_cast<int64_t>(x + 1) * in.width / w);
            if (x1 <= x0) x1 = x0 + 1;
            uint64_t sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t* row = in.Row(sy);
                for (int sx = x0; sx < x1; ++sx) {
                    for (int c = 0; c < 3; ++c) sum[c] += row[static_cast<size_t>(sx) * 3 + c];
                }
            }
            const uint64_t count = static_cast<uint64_t>(y1 - y0) * static_cast<uint64_t>(x1 - x0);
            uint8_t* dst = out.Row(y) + static_cast<size_t>(x) * 3;
            for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(sum[c] / count);
        }
    }
    return out;
}

// manager must stay the first member: libjpeg hands back only the jpeg_error_mgr pointer, and
// OnJpegError casts it to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error exit. It keeps the message text, then jumps back to the setjmp
// in ReadJpeg instead of returning into the library.
void OnJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

}  // namespace

bool ReadPng(std::FILE* file, RgbImage& image, std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&png, file)) {
        error = std::string("not a readable PNG: ") + png.message;
        return false;
    }
    // The format is set after the header is read, so libpng converts any PNG to packed 8-bit RGB.
    // Transparency is blended onto the white given below, and a stride of 0 means rows of width*3
    // bytes.
    png.format = PNG_FORMAT_RGB;
    if (png.width == 0 || png.height == 0 || png.width > 20000 || png.height > 20000) {
        png_image_free(&png);
        error = "PNG size out of range";
        return false;
    }
    image = RgbImage(static_cast<int>(png.width), static_cast<int>(png.height));
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&png, &white, image.pixels.data(), 0, nullptr)) {
        error = std::string("PNG data damaged: ") + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

bool ReadJpeg(std::FILE* file, RgbImage& image, std::string& error) {
    jpeg_decompress_struct info;
    JpegError jerr;
    info.err = jpeg_std_error(&jerr.manager);
    jerr.manager.error_exit = OnJpegError;
    // setjmp returns nonzero only when OnJpegError jumps here from a later libjpeg call; its
    // formatted text is then in jerr.message.
    if (setjmp(jerr.jump)) {
        error = std::string("JPEG data damaged: ") + jerr.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // libjpeg does not convert these colour spaces to RGB, so they are refused before
    // decompressing.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        error = "CMYK JPEG files are not supported";
        return false;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width == 0 || info.output_height == 0 || info.output_width > 20000 ||
        info.output_height > 20000 || info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        error = "JPEG size out of range";
        return false;
    }
    image = RgbImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.Row(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

RgbImage FitToCard(const RgbImage& page) {
    if (page.width <= 0 || page.height <= 0) return RgbImage(kCardWidth, kCardHeight);
    // A portrait page is turned first, so the rest only handles pictures at least as wide as tall.
    const RgbImage& landscape = page.height > page.width ? TurnQuarter(page) : page;
    if (landscape.width == kCardWidth && landscape.height == kCardHeight) return landscape;
    // Compare the shapes: w1/h1 against the card's w/h, in integers.
    const int64_t a = static_cast<int64_t>(landscape.width) * kCardHeight;
    const int64_t b = static_cast<int64_t>(landscape.height) * kCardWidth;
    // a and b are the two shapes cross-multiplied. Within 2% of each other, the picture is
    // stretched to fill the card; a picture at twice the card's size gives a == b and is scaled
    // straight down.
    if (a * 100 >= b * 98 && a * 100 <= b * 102) return Scale(landscape, kCardWidth, kCardHeight);
    int w = kCardWidth;
    // The picture is fitted by width first, and by height if the height would overflow the card.
    int h = static_cast<int>(static_cast<int64_t>(landscape.height) * kCardWidth / landscape.width);
    if (h > kCardHeight) {
        h = kCardHeight;
        w = static_cast<int>(static_cast<int64_t>(landscape.width) * kCardHeight / landscape.height);
    }
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    const RgbImage scaled = Scale(landscape, w, h);
    RgbImage card(kCardWidth, kCardHeight);
    // The picture is centred with integer halves, so an odd spare column or row goes to the right
    // or bottom. The border keeps whatever RgbImage's constructor put there.
    const int left = (kCardWidth - w) / 2;
    const int top = (kCardHeight - h) / 2;
    for (int y = 0; y < h; ++y) {
        std::memcpy(card.Row(top + y) + static_cast<size_t>(left) * 3, scaled.Row(y), static_cast<size_t>(w) * 3);
    }
    return card;
}

bool SplitBlack(RgbImage& card, RgbImage& black) {
    RgbImage k(card.width, card.height);
    bool any = false;
    // All three channels must be strictly below kBlackLimit: (39, 39, 39) counts, (40, 0, 0) does
    // not. The i + 2 bound leaves out a trailing partial pixel.
    for (size_t i = 0; i + 2 < card.pixels.size(); i += 3) {
        if (card.pixels[i] < kBlackLimit && card.pixels[i + 1] < kBlackLimit && card.pixels[i + 2] < kBlackLimit) {
            any = true;
            k.pixels[i] = k.pixels[i + 1] = k.pixels[i + 2] = 0;
        }
    }
    // With no black pixel, both images stay as they were.
    if (!any) return false;
    for (size_t i = 0; i + 2 < card.pixels.size(); i += 3) {
        // The black pixels found above are turned white in the colour card, so each one lands in
        // only one of the two images.
        if (k.pixels[i] == 0) card.pixels[i] = card.pixels[i + 1] = card.pixels[i + 2] = 255;
    }
    black = std::move(k);
    return true;
}

}  // namespace orvpw::cups
