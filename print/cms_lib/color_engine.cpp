// Our colour-management library (libORVCMS.so): the six entry points the print path loads
// at run time, realised with Little CMS 2. Pixels are 8 bits per channel.
#include <lcms2.h>

#define ORVCMS_ENTRY extern "C" __attribute__((visibility("default")))

namespace {
// Black-point compensation for the next conversion made on this thread (BPCSet).
thread_local bool t_blackPointNext = false;
}  // namespace

// A profile from an ICC file; null when it cannot be read.
ORVCMS_ENTRY void* OpenProfile(const char* path) {
    return path ? cmsOpenProfileFromFile(path, "r") : nullptr;
}

ORVCMS_ENTRY void CloseProfile(void* profile) {
    if (profile) cmsCloseProfile(profile);
}

// A conversion from the monitor to the printer profile with the ICC rendering intent
// `intent` (0 perceptual, 1 relative colorimetric, 2 saturation, 3 absolute). bgrOrder 1:
// pixels are B, G, R (device-independent bitmap rows); 0: R, G, B. Null on failure.
ORVCMS_ENTRY void* CreateConvert(void* monitor, void* printer, int intent, int bgrOrder) {
    const cmsUInt32Number flags = t_blackPointNext ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    t_blackPointNext = false;
    if (!monitor || !printer || intent < 0) return nullptr;
    const cmsUInt32Number format = bgrOrder ? TYPE_BGR_8 : TYPE_RGB_8;
    return cmsCreateTransform(monitor, format, printer, format, static_cast<cmsUInt32Number>(intent),
                              flags);
}

// Converts `pixels` pixels from source to destination (they may be the same row).
ORVCMS_ENTRY void ExeConvert(void* convert, const void* source, void* destination, int pixels) {
    if (convert && source && destination && pixels > 0)
        cmsDoTransform(convert, source, destination, static_cast<cmsUInt32Number>(pixels));
}

ORVCMS_ENTRY void DeleteConvert(void* convert) {
    if (convert) cmsDeleteTransform(convert);
}

ORVCMS_ENTRY void BPCSet(void) { t_blackPointNext = true; }
