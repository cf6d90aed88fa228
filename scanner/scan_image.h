// From the scanner's raw frame to the pictures of the card's sides: the split into front and
// rear, the card's edges and skew, the straightened card cut to its size, resampling from
// 600 dpi and the saved file at 1, 8 or 24 bits per pixel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvpw::scanner {

// RGB pixels, rows from the top.
struct SidePicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    bool Empty() const { return width <= 0 || height <= 0; }
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    uint8_t* At(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// One side (0 front, 1 rear) of the raw frame: width x height dots from the side's top-left
// corner, cut to the frame's side. Only the first `size` bytes of `raw` are read; dots that
// did not arrive are black.
SidePicture SplitSide(const uint8_t* raw, size_t size, int side, int width, int height);

// The card on the scanner's dark backing: its edges as lines, its skew and its size.
struct CardEdges {
    bool found = false;
    double angle = 0;            // radians, clockwise from the frame's x axis
    double left = 0, top = 0;    // the top-left corner
    double right = 0, bottom = 0;  // the bottom-right corner
    double width = 0, height = 0;  // along the card's own axes; 0 when the card runs past
                                   // the frame's right or bottom border
};
CardEdges FindCard(const SidePicture& picture);

// Card size in dots at 600 dpi by card type (0: an ID-1 card); 0 x 0 for a type without a
// fixed size (the size found is used).
void CardSize(int cardType, int* width, int* height);

// The card straightened and cut to width x height dots from its top-left corner. Without
// edges found, the picture's top-left part of that size.
SidePicture Straighten(const SidePicture& picture, const CardEdges& edges, int width, int height);

// To `dpi` from 600 dpi by area averaging.
SidePicture Resample(const SidePicture& picture, int dpi);

// Saves the picture at `bits` (1, 8, 24) in image format `format` (1 BMP, 3 JPEG, 4 PNG,
// 6 TIFF). False with *error on failure.
bool SaveSide(const SidePicture& picture, int bits, int format, const std::string& path, std::string* error);

}  // namespace orvpw::scanner
