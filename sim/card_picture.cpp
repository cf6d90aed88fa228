#include "sim/card_picture.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace orvpw::sim {

namespace {

constexpr size_t kPlaneSize = static_cast<size_t>(kCardWidth) * kCardHeight;

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};

}  // namespace

const char* CardPanelName(CardPanel panel) {
    switch (panel) {
    case CardPanel::yellow: return "Y";
    case CardPanel::magenta: return "M";
    case CardPanel::cyan: return "C";
    case CardPanel::black: return "K";
    case CardPanel::overlay: return "O";
    case CardPanel::mono: return "mono";
    case CardPanel::count: break;
    }
    return "?";
}

bool CardSide::Any() const {
    return std::any_of(ink.begin(), ink.end(), [](const std::vector<uint8_t>& plane) { return !plane.empty(); });
}

void CardPicture::Clear() {
    for (CardSide& side : sides)
        for (auto& plane : side.ink) plane.clear();
}

void CardPicture::Lay(int side, CardPanel panel, const std::vector<uint8_t>& plane) {
    std::vector<uint8_t>& ink = sides[side & 1].ink[static_cast<size_t>(panel)];
    if (ink.empty()) ink.assign(kPlaneSize, 0);
    const size_t n = std::min(plane.size(), kPlaneSize);
    for (size_t i = 0; i < n; ++i) ink[i] = static_cast<uint8_t>(std::min(255, ink[i] + plane[i]));
}

std::vector<uint8_t> CardPicture::Rgb(int side) const {
    const CardSide& s = sides[side & 1];
    std::vector<uint8_t> rgb(kPlaneSize * 3, 255);
    auto inkAt = [&s](CardPanel panel, size_t i) -> int {
        const std::vector<uint8_t>& plane = s.ink[static_cast<size_t>(panel)];
        return plane.empty() ? 0 : plane[i];
    };
    for (size_t i = 0; i < kPlaneSize; ++i) {
        const int black = std::min(255, inkAt(CardPanel::black, i) + inkAt(CardPanel::mono, i));
        const int channel[3] = {255 - inkAt(CardPanel::cyan, i), 255 - inkAt(CardPanel::magenta, i),
                                255 - inkAt(CardPanel::yellow, i)};
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<uint8_t>(channel[c] * (255 - black) / 255);
    }
    return rgb;
}

std::vector<uint8_t> CardPicture::OverlayMask(int side) const {
    const std::vector<uint8_t>& plane = sides[side & 1].ink[static_cast<size_t>(CardPanel::overlay)];
    std::vector<uint8_t> mask(kPlaneSize, 255);
    for (size_t i = 0; i < plane.size() && i < kPlaneSize; ++i) mask[i] = static_cast<uint8_t>(255 - plane[i]);
    return mask;
}

bool WritePng(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels,
              std::string* error) {
    if (static_cast<size_t>(width) * height * channels > pixels.size()) {
        *error = "too few pixels for " + path;
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        *error = "cannot create " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "cannot write " + path;
        return false;
    }
    png_init_io(png, file.get());
    // Fast compression: a card side is written at every card end.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);  // 300 dpi
    png_write_info(png, info);
    for (int row = 0; row < height; ++row)
        png_write_row(png, pixels.data() + static_cast<size_t>(row) * width * channels);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.get()) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool WriteCardPictures(const CardPicture& card, const std::string& folder, const std::string& stem,
                       std::vector<std::string>* written, std::string* error) {
    static const char* const kSideNames[2] = {"front", "back"};
    for (int side = 0; side < 2; ++side) {
        if (!card.sides[side].Any()) continue;
        const std::string base = folder + "/" + stem + "-" + kSideNames[side];
        if (!WritePng(base + ".png", kCardWidth, kCardHeight, 3, card.Rgb(side), error)) return false;
        written->push_back(base + ".png");
        if (card.sides[side].Printed(CardPanel::overlay)) {
            if (!WritePng(base + "-overlay.png", kCardWidth, kCardHeight, 1, card.OverlayMask(side), error))
                return false;
            written->push_back(base + "-overlay.png");
        }
    }
    return true;
}

}  // namespace orvpw::sim
