// The simulated printer as another program embeds it: the one header of sim/ that programs
// outside the simulator and its tests include (the orvpw tool). It holds no simulator
// internals.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvpw::sim {

// 8-bit pixels for WritePng. `stride` is the distance in bytes from one row to the next;
// negative when the rows lie bottom-up (`pixels` is then the bottom row, the first in
// memory). `size` is how many bytes `pixels` holds.
struct PngPicture {
    enum class Format { gray, rgb, bgr };
    int width = 0;
    int height = 0;
    Format format = Format::rgb;
    const uint8_t* pixels = nullptr;
    std::ptrdiff_t stride = 0;
    size_t size = 0;
    int dpi = 0;  // resolution recorded in the file; 0: none
};

// Writes the picture as a PNG file; false with *error ("cannot create PATH", ...) on failure.
bool WritePng(const std::string& path, const PngPicture& picture, std::string* error);

}  // namespace orvpw::sim
