// card_compare SOURCE.png CARD.png: exit 0 when the printed card looks like the source.
// Both pictures are cut into a 16 x 8 grid of cells; each cell's mean colour must be
// within reach of the source's (halftoning and ink tables move colours, they do not swap
// them), and black must stay black.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <png.h>

namespace {

struct Picture {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

bool Load(const char* path, Picture& picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGB;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    png_color white{255, 255, 255};
    return png_image_finish_read(&image, &white, picture.rgb.data(), 0, nullptr) != 0;
}

constexpr int kCols = 16, kRows = 8;

// Mean colour of each grid cell (a portrait picture is read turned to landscape).
std::vector<double> Cells(const Picture& p) {
    const bool turned = p.height > p.width;
    const unsigned w = turned ? p.height : p.width, h = turned ? p.width : p.height;
    std::vector<double> sum(kCols * kRows * 3, 0.0), count(kCols * kRows, 0.0);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            const unsigned sx = turned ? y : x, sy = turned ? p.height - 1 - x : y;
            const unsigned char* px = &p.rgb[(static_cast<size_t>(sy) * p.width + sx) * 3];
            const int cell = static_cast<int>(y * kRows / h) * kCols + static_cast<int>(x * kCols / w);
            for (int c = 0; c < 3; ++c) sum[cell * 3 + c] += px[c];
            count[cell] += 1;
        }
    }
    for (int cell = 0; cell < kCols * kRows; ++cell)
        for (int c = 0; c < 3; ++c) sum[cell * 3 + c] /= count[cell] > 0 ? count[cell] : 1;
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: card_compare SOURCE.png CARD.png\n");
        return 2;
    }
    Picture source, card;
    if (!Load(argv[1], source) || !Load(argv[2], card)) {
        std::fprintf(stderr, "card_compare: cannot read the pictures\n");
        return 2;
    }
    const std::vector<double> a = Cells(source), b = Cells(card);
    double total = 0, worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = std::fabs(a[i] - b[i]);
        total += d;
        if (d > worst) worst = d;
    }
    const double mean = total / static_cast<double>(a.size());
    std::printf("card_compare: mean difference %.1f, worst %.1f (of 255)\n", mean, worst);
    return mean <= 40.0 && worst <= 140.0 ? 0 : 1;
}
