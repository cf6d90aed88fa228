#include "sim/card_picture.h"

#include <algorithm>

#include "sim/orvpw_sim.h"

namespace orvpw::sim {

namespace {

constexpr size_t kPlaneSize = static_cast<size_t>(kCardWidth) * kCardHeight;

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

namespace {

bool WriteSide(const std::string& path, PngPicture::Format format, const std::vector<uint8_t>& pixels,
               std::string* error) {
    PngPicture picture;
    picture.width = kCardWidth;
    picture.height = kCardHeight;
    picture.format = format;
    picture.pixels = pixels.data();
    picture.stride = static_cast<std::ptrdiff_t>(kCardWidth) * (format == PngPicture::Format::gray ? 1 : 3);
    picture.size = pixels.size();
    picture.dpi = 300;
    return WritePng(path, picture, error);
}

}  // namespace

bool WriteCardPictures(const CardPicture& card, const std::string& folder, const std::string& stem,
                       std::vector<std::string>* written, std::string* error) {
    static const char* const kSideNames[2] = {"front", "back"};
    for (int side = 0; side < 2; ++side) {
        if (!card.sides[side].Any()) continue;
        const std::string base = folder + "/" + stem + "-" + kSideNames[side];
        if (!WriteSide(base + ".png", PngPicture::Format::rgb, card.Rgb(side), error)) return false;
        written->push_back(base + ".png");
        if (card.sides[side].Printed(CardPanel::overlay)) {
            if (!WriteSide(base + "-overlay.png", PngPicture::Format::gray, card.OverlayMask(side), error))
                return false;
            written->push_back(base + "-overlay.png");
        }
    }
    return true;
}

}  // namespace orvpw::sim
