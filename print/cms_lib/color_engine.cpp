// Our colour-management library (libORVCMS.so): the six entry points the print path loads
// at run time, realised with Little CMS 2. Pixels are 8 bits per channel.
//
// Making a conversion (lcms2 precalculates and optimises the whole device link) costs far
// more than converting a card with it, and the print path makes one for every picture from
// the same two profiles. The library therefore keeps the last few conversions, keyed by the
// exact bytes of both profiles and the settings, and hands out shared references to them.
// The library is linked to stay resident once loaded (the print path loads and unloads it
// around every conversion), so the kept conversions outlive a single use.
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#define ORVCMS_ENTRY extern "C" __attribute__((visibility("default")))

namespace {
// Black-point compensation for the next conversion made on this thread (BPCSet).
thread_local bool t_blackPointNext = false;

using ProfileBytes = std::shared_ptr<const std::string>;

// What a conversion is made from; two keys with the same bytes and settings make the same
// conversion.
struct ConversionKey {
    ProfileBytes monitor;
    ProfileBytes printer;
    int intent = 0;
    int bgrOrder = 0;
    bool blackPoint = false;

    bool operator==(const ConversionKey& other) const {
        return intent == other.intent && bgrOrder == other.bgrOrder && blackPoint == other.blackPoint &&
               *monitor == *other.monitor && *printer == *other.printer;
    }
};

struct Transform {
    cmsHTRANSFORM handle;
    explicit Transform(cmsHTRANSFORM h) : handle(h) {}
    ~Transform() { cmsDeleteTransform(handle); }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
};

// A conversion as handed out: a reference that DeleteConvert drops.
struct Conversion {
    std::shared_ptr<Transform> transform;
};

constexpr size_t kKeptConversions = 4;
constexpr long kLargestProfile = 64L << 20;

struct Engine {
    std::mutex lock;
    std::unordered_map<void*, ProfileBytes> profileBytes;  // open profiles
    std::vector<std::pair<ConversionKey, std::shared_ptr<Transform>>> kept;  // most recent last
};

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

// The whole file, or false when it cannot be read.
bool ReadProfileFile(const char* path, std::string& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size > 0 && size <= kLargestProfile && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}
}  // namespace

// A profile from an ICC file; null when it cannot be read.
ORVCMS_ENTRY void* OpenProfile(const char* path) {
    if (!path) return nullptr;
    auto bytes = std::make_shared<std::string>();
    if (!ReadProfileFile(path, *bytes)) return nullptr;
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes->data(), static_cast<cmsUInt32Number>(bytes->size()));
    if (!profile) return nullptr;
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    engine.profileBytes[profile] = std::move(bytes);
    return profile;
}

ORVCMS_ENTRY void CloseProfile(void* profile) {
    if (!profile) return;
    {
        Engine& engine = TheEngine();
        std::lock_guard<std::mutex> guard(engine.lock);
        engine.profileBytes.erase(profile);
    }
    cmsCloseProfile(profile);
}

// A conversion from the monitor to the printer profile with the ICC rendering intent
// `intent` (0 perceptual, 1 relative colorimetric, 2 saturation, 3 absolute). bgrOrder 1:
// pixels are B, G, R (device-independent bitmap rows); 0: R, G, B. Null on failure.
ORVCMS_ENTRY void* CreateConvert(void* monitor, void* printer, int intent, int bgrOrder) {
    const bool blackPoint = t_blackPointNext;
    t_blackPointNext = false;
    if (!monitor || !printer || intent < 0) return nullptr;
    Engine& engine = TheEngine();
    ConversionKey key;
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        const auto m = engine.profileBytes.find(monitor);
        const auto p = engine.profileBytes.find(printer);
        if (m != engine.profileBytes.end() && p != engine.profileBytes.end()) {
            key = ConversionKey{m->second, p->second, intent, bgrOrder != 0, blackPoint};
            for (auto it = engine.kept.begin(); it != engine.kept.end(); ++it)
                if (it->first == key) {
                    std::rotate(it, it + 1, engine.kept.end());
                    return new Conversion{engine.kept.back().second};
                }
        }
    }
    // Without the one-pixel cache the transform has no state that converting changes, and
    // the result of a pixel is the same either way.
    const cmsUInt32Number flags = (blackPoint ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0) | cmsFLAGS_NOCACHE;
    const cmsUInt32Number format = bgrOrder ? TYPE_BGR_8 : TYPE_RGB_8;
    cmsHTRANSFORM handle =
        cmsCreateTransform(monitor, format, printer, format, static_cast<cmsUInt32Number>(intent), flags);
    if (!handle) return nullptr;
    auto transform = std::make_shared<Transform>(handle);
    if (key.monitor) {
        std::lock_guard<std::mutex> guard(engine.lock);
        if (engine.kept.size() >= kKeptConversions) engine.kept.erase(engine.kept.begin());
        engine.kept.emplace_back(std::move(key), transform);
    }
    return new Conversion{std::move(transform)};
}

// Converts `pixels` pixels from source to destination (they may be the same row).
ORVCMS_ENTRY void ExeConvert(void* convert, const void* source, void* destination, int pixels) {
    if (convert && source && destination && pixels > 0)
        cmsDoTransform(static_cast<Conversion*>(convert)->transform->handle, source, destination,
                       static_cast<cmsUInt32Number>(pixels));
}

ORVCMS_ENTRY void DeleteConvert(void* convert) { delete static_cast<Conversion*>(convert); }

ORVCMS_ENTRY void BPCSet(void) { t_blackPointNext = true; }
