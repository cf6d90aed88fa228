// Pictures of card sides for the filter: reading PNG and JPEG files, fitting any page onto
// the card area, and splitting black text off for the resin panel.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvpw::cups {

inline constexpr int kCardWidth = 1013;  // card area at 300 dpi, landscape
inline constexpr int kCardHeight = 643;

// 24-bit picture, rows top-down, pixels R G B.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 3

    RgbImage() = default;
    RgbImage(int w, int h, uint8_t fill = 255)
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, fill) {}
    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3; }
    const uint8_t* Row(int y) const {
        return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    }
};

// Decode a whole PNG or JPEG file (alpha composed over white). False with `error` set.
bool ReadPng(std::FILE* file, RgbImage& image, std::string& error);
bool ReadJpeg(std::FILE* file, RgbImage& image, std::string& error);

// The page on the card area: a portrait page is turned a quarter to landscape, then scaled
// to fit and centred on white (a page within 2 % of the card's shape fills it exactly).
RgbImage FitToCard(const RgbImage& page);

// Moves the near-black pixels of `card` into a black-on-white picture for the K panel and
// whitens them in `card`. Returns false (and leaves `card` alone) when there are none.
bool SplitBlack(RgbImage& card, RgbImage& black);

}  // namespace orvpw::cups
