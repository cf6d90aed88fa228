// Block-mean difference of two RGB pictures of the same card at any two sizes: each is cut
// into 32 x 20 blocks and the blocks' mean colours compared.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvpw::test {

struct BlockDifference {
    double mean = 0;  // mean absolute difference of the block means, 0..255
    double worst = 0; // the largest one
};

inline std::vector<double> BlockMeans(const uint8_t* rgb, int width, int height, int blocksX = 32, int blocksY = 20) {
    std::vector<double> means(static_cast<size_t>(blocksX) * blocksY * 3, 0);
    for (int by = 0; by < blocksY; ++by) {
        for (int bx = 0; bx < blocksX; ++bx) {
            const int x0 = bx * width / blocksX, x1 = (bx + 1) * width / blocksX;
            const int y0 = by * height / blocksY, y1 = (by + 1) * height / blocksY;
            double sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[(static_cast<size_t>(y) * width + x) * 3 + c];
            const double count = std::max(1, (x1 - x0) * (y1 - y0));
            for (int c = 0; c < 3; ++c) means[(static_cast<size_t>(by) * blocksX + bx) * 3 + c] = sum[c] / count;
        }
    }
    return means;
}

inline BlockDifference CompareBlocks(const uint8_t* a, int aw, int ah, const uint8_t* b, int bw, int bh) {
    const std::vector<double> ma = BlockMeans(a, aw, ah), mb = BlockMeans(b, bw, bh);
    BlockDifference d;
    for (size_t i = 0; i < ma.size(); ++i) {
        const double diff = std::fabs(ma[i] - mb[i]);
        d.mean += diff;
        d.worst = std::max(d.worst, diff);
    }
    d.mean /= static_cast<double>(ma.size());
    return d;
}

}  // namespace orvpw::test
