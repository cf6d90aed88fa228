// The scanner's raw frame split with any number of bytes arrived and any requested size,
// then the card search and straightening on what came out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scanner/scan_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const int side = data[0] & 1;
    const int width = (data[1] << 8 | data[2]) % 300 - 10;
    const int height = (data[3] << 8 | data[4]) % 300 - 10;
    // The bytes after the header are the raw frame as far as it arrived (a short read).
    const uint8_t* raw = data + 5;
    const size_t arrived = size - 5;
    const orvpw::scanner::SidePicture picture = orvpw::scanner::SplitSide(raw, arrived, side, width, height);
    const orvpw::scanner::CardEdges edges = orvpw::scanner::FindCard(picture);
    const orvpw::scanner::SidePicture card = orvpw::scanner::Straighten(picture, edges, 64, 40);
    (void)orvpw::scanner::Resample(card, 100);
    return 0;
}
