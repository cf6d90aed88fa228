// Raw frame to card pictures. The scanner images the card on a dark backing, so the card's
// edges are where the dots turn bright; each edge is a line fitted through the first bright
// dot of many columns (or rows), which also gives the skew.
#include "scanner/scan_image.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/files.h"
#include "print/image/cx_image.h"
#include "scanner/scan_request.h"

namespace orvpw::scanner {
namespace {

// A dot brighter than this in any channel belongs to the card, not the backing.
constexpr int kBackingLimit = 48;
// Dots in a row (along the search) that must be bright: a speck of dust is no edge.
constexpr int kEdgeRun = 3;
// Points further from the first fitted line than this are dropped before the second fit.
constexpr double kOutlierDots = 2.5;
constexpr int kMinEdgePoints = 8;

bool Bright(const SidePicture& p, int x, int y) {
    const uint8_t* dot = p.At(x, y);
    return dot[0] > kBackingLimit || dot[1] > kBackingLimit || dot[2] > kBackingLimit;
}

// A line a + b * t through points (t, s): s as a function of t.
struct Line {
    double a = 0;
    double b = 0;
    bool ok = false;
    double At(double t) const { return a + b * t; }
};

Line Fit(const std::vector<std::pair<double, double>>& points) {
    Line line;
    if (points.size() < static_cast<size_t>(kMinEdgePoints)) return line;
    double st = 0, ss = 0, stt = 0, sts = 0;
    for (const auto& [t, s] : points) {
        st += t;
        ss += s;
        stt += t * t;
        sts += t * s;
    }
    const double n = static_cast<double>(points.size());
    const double d = n * stt - st * st;
    if (std::fabs(d) < 1e-9) return line;
    line.b = (n * sts - st * ss) / d;
    line.a = (ss - line.b * st) / n;
    line.ok = true;
    return line;
}

// Fits, drops the outliers (corners, dust, print touching the edge) and fits again.
Line RobustFit(std::vector<std::pair<double, double>> points) {
    const Line first = Fit(points);
    if (!first.ok) return first;
    // Median residual as the reference: the fit's own spread decides what is far.
    std::vector<double> residuals;
    for (const auto& [t, s] : points) residuals.push_back(std::fabs(s - first.At(t)));
    std::vector<double> sorted = residuals;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double limit = sorted[sorted.size() / 2] + kOutlierDots;
    std::vector<std::pair<double, double>> kept;
    for (size_t i = 0; i < points.size(); ++i)
        if (residuals[i] <= limit) kept.push_back(points[i]);
    return Fit(kept);
}

enum class Edge { top, bottom, left, right };

// The first bright run from the given edge of the picture, for columns (top, bottom) or
// rows (left, right) across the middle three quarters.
Line FindEdge(const SidePicture& p, Edge edge) {
    const bool columns = edge == Edge::top || edge == Edge::bottom;
    const int across = columns ? p.width : p.height;
    const int along = columns ? p.height : p.width;
    const bool backwards = edge == Edge::bottom || edge == Edge::right;
    std::vector<std::pair<double, double>> points;
    const int step = std::max(1, across / 128);
    for (int t = across / 8; t < across - across / 8; t += step) {
        int run = 0;
        for (int i = 0; i < along / 2; ++i) {
            const int s = backwards ? along - 1 - i : i;
            const bool bright = columns ? Bright(p, t, s) : Bright(p, s, t);
            run = bright ? run + 1 : 0;
            if (run == kEdgeRun) {
                const int first = backwards ? s + kEdgeRun - 1 : s - kEdgeRun + 1;
                // Bright from the frame's border on: the card runs past the frame here.
                if (i >= kEdgeRun) points.emplace_back(t, first);
                break;
            }
        }
    }
    return RobustFit(std::move(points));
}

}  // namespace

SidePicture SplitSide(const uint8_t* raw, size_t size, int side, int width, int height) {
    SidePicture picture;
    width = std::clamp(width, 0, kRawLineDots);
    height = std::clamp(height, 0, kRawSideLines);
    if (width == 0 || height == 0) return picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    if (raw == nullptr) return picture;
    const size_t firstLine = side == 0 ? 0 : static_cast<size_t>(kRawRearLine);
    const size_t rowBytes = static_cast<size_t>(width) * kRawBytesPerDot;
    for (int y = 0; y < height; ++y) {
        const size_t start = (firstLine + static_cast<size_t>(y)) * kRawLineBytes;
        if (start >= size) break;
        const size_t available = std::min(rowBytes, size - start);
        std::copy_n(raw + start, available, picture.At(0, y));
    }
    return picture;
}

CardEdges FindCard(const SidePicture& picture) {
    CardEdges edges;
    if (picture.Empty()) return edges;
    const Line top = FindEdge(picture, Edge::top);        // y = a + b x
    const Line bottom = FindEdge(picture, Edge::bottom);  // y = a + b x
    const Line left = FindEdge(picture, Edge::left);      // x = a + b y
    const Line right = FindEdge(picture, Edge::right);    // x = a + b y
    if (!top.ok || !left.ok) return edges;
    // The lines of a rectangle: the slopes of each pair agree, the pairs are perpendicular.
    // Average those found for the skew (an edge past the frame's border is not found).
    double sum = std::atan(top.b) - std::atan(left.b);
    int count = 2;
    if (bottom.ok) sum += std::atan(bottom.b), ++count;
    if (right.ok) sum -= std::atan(right.b), ++count;
    edges.angle = sum / count;
    // Corners: where the horizontal and vertical lines cross.
    auto cross = [](const Line& horizontal, const Line& vertical, double* x, double* y) {
        const double d = 1 - vertical.b * horizontal.b;
        *x = (vertical.a + vertical.b * horizontal.a) / d;
        *y = horizontal.At(*x);
    };
    cross(top, left, &edges.left, &edges.top);
    if (bottom.ok && right.ok) {
        cross(bottom, right, &edges.right, &edges.bottom);
        // The bottom-right corner's runs end on its last bright dot: the card reaches one dot past.
        edges.right += 1;
        edges.bottom += 1;
        const double dx = edges.right - edges.left;
        const double dy = edges.bottom - edges.top;
        const double c = std::cos(edges.angle), s = std::sin(edges.angle);
        edges.width = dx * c + dy * s;
        edges.height = -dx * s + dy * c;
    }
    edges.found = true;
    return edges;
}

void CardSize(int cardType, int* width, int* height) {
    // ID-1: 85.60 x 53.98 mm.
    if (cardType == 0) {
        *width = 2022;
        *height = 1275;
    } else {
        *width = 0;
        *height = 0;
    }
}

SidePicture Straighten(const SidePicture& picture, const CardEdges& edges, int width, int height) {
    SidePicture out;
    if (picture.Empty() || width <= 0 || height <= 0) return out;
    if (!edges.found) {
        width = std::min(width, picture.width);
        height = std::min(height, picture.height);
    }
    out.width = width;
    out.height = height;
    out.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    const double c = std::cos(edges.angle), s = std::sin(edges.angle);
    for (int v = 0; v < height; ++v) {
        for (int u = 0; u < width; ++u) {
            uint8_t* dot = out.At(u, v);
            if (!edges.found) {
                std::copy_n(picture.At(u, v), 3, dot);
                continue;
            }
            // Dot centre in the card, turned and moved into the frame; bilinear between the
            // four frame dots around it. The outermost dots are taken one dot inside the
            // edges found, so no backing shows along a skewed edge.
            const double cu = width > 2 ? 1.0 + u * (width - 2.0) / (width - 1.0) : u + 0.5;
            const double cv = height > 2 ? 1.0 + v * (height - 2.0) / (height - 1.0) : v + 0.5;
            const double x = edges.left + cu * c - cv * s - 0.5;
            const double y = edges.top + cu * s + cv * c - 0.5;
            const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
            const double fx = x - x0, fy = y - y0;
            for (int ch = 0; ch < 3; ++ch) {
                double sum = 0;
                for (int j = 0; j < 2; ++j) {
                    for (int i = 0; i < 2; ++i) {
                        const int px = std::clamp(x0 + i, 0, picture.width - 1);
                        const int py = std::clamp(y0 + j, 0, picture.height - 1);
                        const double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
                        sum += w * picture.At(px, py)[ch];
                    }
                }
                dot[ch] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
            }
        }
    }
    return out;
}

SidePicture Resample(const SidePicture& picture, int dpi) {
    if (picture.Empty() || dpi >= kScanDpi || dpi <= 0) return picture;
    SidePicture out;
    out.width = std::max(1, static_cast<int>(static_cast<long long>(picture.width) * dpi / kScanDpi));
    out.height = std::max(1, static_cast<int>(static_cast<long long>(picture.height) * dpi / kScanDpi));
    out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
    // Each output dot averages the source dots its area covers (whole dots).
    auto span = [](int i, int outSize, int inSize) {
        const int from = static_cast<int>(static_cast<long long>(i) * inSize / outSize);
        const int to = std::max(from + 1, static_cast<int>(static_cast<long long>(i + 1) * inSize / outSize));
        return std::pair{from, std::min(to, inSize)};
    };
    for (int y = 0; y < out.height; ++y) {
        const auto [y0, y1] = span(y, out.height, picture.height);
        for (int x = 0; x < out.width; ++x) {
            const auto [x0, x1] = span(x, out.width, picture.width);
            unsigned sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += picture.At(sx, sy)[ch];
            const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            for (int ch = 0; ch < 3; ++ch) out.At(x, y)[ch] = static_cast<uint8_t>((sum[ch] + count / 2) / count);
        }
    }
    return out;
}

bool SaveSide(const SidePicture& picture, int bits, int format, const std::string& path, std::string* error) {
    if (picture.Empty()) {
        *error = "empty picture";
        return false;
    }
    orvpw::img::CxImage image;
    if (!image.Create(picture.width, picture.height, 24)) {
        *error = "picture too large";
        return false;
    }
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = image.GetBits(picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* dot = picture.At(x, y);
            row[x * 3] = dot[2];
            row[x * 3 + 1] = dot[1];
            row[x * 3 + 2] = dot[0];
        }
    }
    if (bits != 24 && !image.DecreaseBpp(bits)) {
        *error = "depth not reduced";
        return false;
    }
    std::vector<uint8_t> bytes;
    bool ok = false;
    switch (format) {
        case KD_IMAGE_TYPE_BMP:
            bytes = image.EncodeBmp();
            ok = !bytes.empty();
            break;
        case KD_IMAGE_TYPE_JPG: ok = orvpw::img::EncodeJpeg(image, 90, bytes, *error); break;
        case KD_IMAGE_TYPE_PNG: ok = orvpw::img::EncodePng(image, bytes, *error); break;
        case KD_IMAGE_TYPE_TIF: ok = orvpw::img::EncodeTiff(image, bytes, *error); break;
        default: *error = "no encoder for this format"; return false;
    }
    if (!ok) return false;
    if (!orvpw::platform::WriteWholeFileAtomic(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace orvpw::scanner
