/*
 * Turns the ink a simulated print leaves on each card side into pictures. Lay adds ink planes per
 * side and panel. Rgb turns the cyan, magenta and yellow planes into device values, passes them
 * through a Little CMS transform built from the ribbon maker's and firmware's profile numbers,
 * then darkens by the black and mono planes. OverlayMask gives overlay coverage as a grey mask,
 * and WriteCardPictures saves each inked side as PNG files through WritePng. Transforms are built
 * once per set of numbers and shared behind a mutex.
 */
#include "sim/card_picture.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "sim/orvpw_sim.h"

namespace orvpw::sim {

namespace {

// Pixels in one plane; every ink plane, once laid, holds exactly this many bytes, and the RGB
// picture three times as many.
constexpr size_t kPlaneSize = static_cast<size_t>(kCardWidth) * kCardHeight;

// The printer's colour response, as its profile describes it: an RGB device (0 = full ink)
// with primaries pulled toward the white point and a tone curve with dot gain, the numbers
// of the profile the host library names for the ribbon maker and firmware. The build makes
// those profile files by the same recipe (print/cms_lib/make_profiles.cpp).
struct ProfileNumbers {
    double gain;
    double gamut;
};

ProfileNumbers NumbersFor(int maker, int firmware) {
    // Maker 1 splits at firmware 300, makers 2 and 3 at 300 and 399, maker 0 at 300 and 309; every
    // other pair, including firmware below 300 for makers 0, 2 and 3, gets 0.10 and 0.90.
    if (maker == 1) return firmware < 300 ? ProfileNumbers{0.14, 0.88} : ProfileNumbers{0.12, 0.86};
    if ((maker == 2 || maker == 3) && firmware >= 399) return {0.15, 0.87};
    if ((maker == 2 || maker == 3) && firmware >= 300) return {0.16, 0.84};
    if (maker == 0 && firmware >= 309) return {0.16, 0.84};
    if (maker == 0 && firmware >= 300) return {0.13, 0.85};
    return {0.10, 0.90};
}

cmsHPROFILE MakePrinterProfile(const ProfileNumbers& p) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyY srgb[3] = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsCIExyYTRIPLE primaries;
    cmsCIExyY* out[3] = {&primaries.Red, &primaries.Green, &primaries.Blue};
    for (int i = 0; i < 3; ++i) {
        // Each primary moves toward the white point by the gamut factor: red x 0.64 with gamut
        // 0.86 and a white x near 0.3127 becomes about 0.594.
        out[i]->x = white.x + (srgb[i].x - white.x) * p.gamut;
        out[i]->y = white.y + (srgb[i].y - white.y) * p.gamut;
        out[i]->Y = 1.0;
    }
    cmsUInt16Number table[256];
    for (int i = 0; i < 256; ++i) {
        // Device value i (0 = full ink) maps to coverage 1 at i 0 and 0 at 255; dot gain lifts mid
        // coverage, and the remaining reflectance is raised to 2.2. With gain 0.12, i = 128 gives
        // coverage about 0.498, printed about 0.528 and entry about 12562; i = 0 gives 0 and i =
        // 255 gives 65535.
        const double coverage = 1.0 - i / 255.0;
        const double printed = std::min(1.0, coverage + p.gain * coverage * (1.0 - coverage));
        table[i] = static_cast<cmsUInt16Number>(std::lround(65535.0 * std::pow(1.0 - printed, 2.2)));
    }
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, 256, table);
    // A curve that cannot be built leaves no profile, so ProofTransform makes no transform for
    // these numbers.
    if (!curve) return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

// Device values through the printer's profile to sRGB, one transform per set of numbers.
// Null when Little CMS cannot make it (the picture then shows plain complements).
cmsHTRANSFORM ProofTransform(const ProfileNumbers& p) {
    static std::mutex lock;
    // Keyed by the exact pair of doubles; each shared_ptr deletes its transform with
    // cmsDeleteTransform when the map is destroyed.
    static std::map<std::pair<double, double>, std::shared_ptr<void>> made;
    std::lock_guard<std::mutex> guard(lock);
    auto found = made.find({p.gain, p.gamut});
    if (found != made.end()) return found->second.get();
    cmsHPROFILE printer = MakePrinterProfile(p);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = nullptr;
    if (printer && srgb)
        transform = cmsCreateTransform(printer, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (printer) cmsCloseProfile(printer);
    if (srgb) cmsCloseProfile(srgb);
    // A null transform is stored too, so later calls with the same numbers return null without
    // building again.
    made[{p.gain, p.gamut}] = std::shared_ptr<void>(transform, [](void* t) {
        if (t) cmsDeleteTransform(t);
    });
    return transform;
}

// The ribbon's tone: the host raises device values to 1 / gamma for these ribbons after
// colour management (1.42 for maker 1, 0.95 for makers 2 and 3); the ribbon prints them
// back on the profile's curve.
double RibbonGamma(int maker) {
    if (maker == 1) return 1.42;
    if (maker == 2 || maker == 3) return 0.95;
    // 0 means no ribbon tone: Rgb then leaves device values unchanged.
    return 0.0;
}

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
    // side & 1 maps any side number to front (even) or back (odd).
    std::vector<uint8_t>& ink = sides[side & 1].ink[static_cast<size_t>(panel)];
    // A plane is allocated, all zero, only when its first ink arrives, so an empty plane marks a
    // panel never printed.
    if (ink.empty()) ink.assign(kPlaneSize, 0);
    const size_t n = std::min(plane.size(), kPlaneSize);
    // Ink adds up and saturates: 200 then 100 gives 255. A shorter plane inks only its first
    // bytes; bytes past the plane size are ignored.
    for (size_t i = 0; i < n; ++i) ink[i] = static_cast<uint8_t>(std::min(255, ink[i] + plane[i]));
}

std::vector<uint8_t> CardPicture::Rgb(int side) const {
    const CardSide& s = sides[side & 1];
    std::vector<uint8_t> rgb(kPlaneSize * 3, 255);
    auto inkAt = [&s](CardPanel panel, size_t i) -> int {
        const std::vector<uint8_t>& plane = s.ink[static_cast<size_t>(panel)];
        return plane.empty() ? 0 : plane[i];
    };
    // Device values of the colour inks (0 = full ink), on the profile's curve.
    uint8_t tone[256];
    // A negative ribbonMaker skips both the tone curve and the colour transform, leaving plain
    // complements of the ink.
    const double gamma = look.ribbonMaker >= 0 ? RibbonGamma(look.ribbonMaker) : 0.0;
    for (int v = 0; v < 256; ++v)
        tone[v] = gamma > 0.0 ? static_cast<uint8_t>(std::lround(255.0 * std::pow(v / 255.0, gamma))) : static_cast<uint8_t>(v);
    for (size_t i = 0; i < kPlaneSize; ++i) {
        // Each colour ink is the complement of one channel: cyan takes red, magenta green, yellow
        // blue, so full cyan gives red 0.
        rgb[3 * i] = tone[255 - inkAt(CardPanel::cyan, i)];
        rgb[3 * i + 1] = tone[255 - inkAt(CardPanel::magenta, i)];
        rgb[3 * i + 2] = tone[255 - inkAt(CardPanel::yellow, i)];
    }
    if (look.ribbonMaker >= 0) {
        if (cmsHTRANSFORM transform = ProofTransform(NumbersFor(look.ribbonMaker, look.firmware)))
            cmsDoTransform(transform, rgb.data(), rgb.data(), static_cast<cmsUInt32Number>(kPlaneSize));
    }
    for (size_t i = 0; i < kPlaneSize; ++i) {
        // Black and mono add, clamped to 255, and scale all three channels after colour
        // management: black 51 turns a channel of 200 into 160, and 255 gives pure black.
        const int black = std::min(255, inkAt(CardPanel::black, i) + inkAt(CardPanel::mono, i));
        if (black == 0) continue;
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<uint8_t>(rgb[3 * i + c] * (255 - black) / 255);
    }
    return rgb;
}

std::vector<uint8_t> CardPicture::OverlayMask(int side) const {
    const std::vector<uint8_t>& plane = sides[side & 1].ink[static_cast<size_t>(CardPanel::overlay)];
    std::vector<uint8_t> mask(kPlaneSize, 255);
    // Full overlay gives 0 and none gives 255; with no overlay plane the mask stays all 255.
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
    // Stride counts bytes per row: one per pixel for grey, three for RGB.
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
        // A side with no ink plane produces no file, so a blank card writes nothing and returns
        // true.
        if (!card.sides[side].Any()) continue;
        const std::string base = folder + "/" + stem + "-" + kSideNames[side];
        // The first failed write returns false at once; paths already pushed to written stay
        // there.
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
