// Writes the colour profiles the library's defaults name, with Little CMS 2, into the folder
// given on the command line:
//  - "ORVMNTR01.ICC": the monitor profile, sRGB;
//  - the printer profiles: RGB matrix-shaper output profiles standing for a dye-sublimation
//    card ribbon: primaries pulled toward the white point (a smaller gamut than sRGB) and a
//    tone curve with dot gain (ink coverage a printed as a + gain x a x (1 - a), then a
//    gamma of 2.2), one set of numbers per ribbon family.
// They are made, not measured: a user may put the printer maker's measured profiles in
// their place under the same file names.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct PrinterProfile {
    const char* file;
    double gain;   // dot gain at 50 % coverage = gain / 4
    double gamut;  // distance of each primary from the white point, as a share of sRGB's
};

const PrinterProfile kPrinterProfiles[] = {
    {"ORVPRTR01.ICM", 0.10, 0.90},       {"ORVPRTR11.ICM", 0.14, 0.88},
    {"ORV_DNP_140701.icm", 0.12, 0.86},  {"ORV_ITW_140701.ICM", 0.16, 0.84},
    {"vesta_ITWo_160405.ICM", 0.15, 0.87}, {"ORV_DPS2_150107.ICM", 0.13, 0.85},
};

void SetText(cmsHPROFILE profile, cmsTagSignature tag, const std::string& text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text.c_str());
    cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
}

bool Save(cmsHPROFILE profile, const std::string& path) {
    const bool saved = profile && cmsSaveProfileToFile(profile, path.c_str());
    if (profile) cmsCloseProfile(profile);
    if (!saved) std::fprintf(stderr, "make_profiles: cannot write %s\n", path.c_str());
    return saved;
}

cmsHPROFILE MakePrinterProfile(const PrinterProfile& p) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyY srgb[3] = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsCIExyYTRIPLE primaries;
    cmsCIExyY* out[3] = {&primaries.Red, &primaries.Green, &primaries.Blue};
    for (int i = 0; i < 3; ++i) {
        out[i]->x = white.x + (srgb[i].x - white.x) * p.gamut;
        out[i]->y = white.y + (srgb[i].y - white.y) * p.gamut;
        out[i]->Y = 1.0;
    }
    // Device value v (0 = full ink) -> linear light.
    std::vector<cmsUInt16Number> table(256);
    for (int i = 0; i < 256; ++i) {
        const double coverage = 1.0 - i / 255.0;
        const double printed = std::min(1.0, coverage + p.gain * coverage * (1.0 - coverage));
        table[static_cast<size_t>(i)] =
            static_cast<cmsUInt16Number>(std::lround(65535.0 * std::pow(1.0 - printed, 2.2)));
    }
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, 256, table.data());
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile) return nullptr;
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    char description[160];
    std::snprintf(description, sizeof description,
                  "ORVPW card ribbon, simulated dye sublimation (dot gain %d%%, gamut %d%%)",
                  static_cast<int>(std::lround(p.gain * 25)), static_cast<int>(std::lround(p.gamut * 100)));
    SetText(profile, cmsSigProfileDescriptionTag, description);
    SetText(profile, cmsSigCopyrightTag, "Made by the ORVPW build, not measured; public domain");
    return profile;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_profiles <folder>\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    cmsHPROFILE monitor = cmsCreate_sRGBProfile();
    if (monitor) SetText(monitor, cmsSigProfileDescriptionTag, "ORVPW monitor (sRGB)");
    bool ok = Save(monitor, folder + "ORVMNTR01.ICC");
    for (const PrinterProfile& p : kPrinterProfiles) ok = Save(MakePrinterProfile(p), folder + p.file) && ok;
    return ok ? 0 : 1;
}
