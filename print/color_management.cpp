// Colour management through the run-time-loaded colour-management library: open both
// profiles, make one conversion, run it over every row, unload.
#include "print/color_management.h"

#include <cstdio>
#include <cstring>

#include "core/controller.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "orvpw.h"
#include "print/canvas.h"
#include "print/image/cx_image.h"
#include "print/print_state.h"
#include "print/runtime_library.h"

namespace {

// The six entry points, resolved by name.
struct CmsEntries {
    // Each pointer stays null until ResolveEntries fills it. A pointer is usable only while the
    // KD_RuntimeLibrary that resolved it is still loaded, so none of them may be kept past the end
    // of KD_MakeCMS.
    void* (*openProfile)(const char* path) = nullptr;
    void (*closeProfile)(void* profile) = nullptr;
    void* (*createConvert)(void* monitor, void* printer, int intent, int bgrOrder) = nullptr;
    void (*exeConvert)(void* convert, const void* source, void* destination, int pixels) = nullptr;
    void (*deleteConvert)(void* convert) = nullptr;
    void (*bpcSet)() = nullptr;
};

// Resolves every entry, logging each one that is missing; a library without all six is
// unloaded.
bool ResolveEntries(KD_RuntimeLibrary& library, CmsEntries& entries) {
    bool complete = true;
    // The lambda is generic so one helper can fill slots of every function-pointer type. A missing
    // entry is logged and resolving carries on, so one run logs every missing name, not just the
    // first.
    auto resolve = [&](const char* name, auto& slot) {
        if (library.Resolve(name, slot)) return;
        KD_Log1("[CMS] %s Failed", name);
        complete = false;
    };
    resolve("OpenProfile", entries.openProfile);
    resolve("CloseProfile", entries.closeProfile);
    resolve("CreateConvert", entries.createConvert);
    resolve("ExeConvert", entries.exeConvert);
    resolve("DeleteConvert", entries.deleteConvert);
    resolve("BPCSet", entries.bpcSet);
    // A partial set is never used. The library is unloaded here and the caller returns without
    // calling any entry.
    if (!complete) library.Unload();
    return complete;
}

void* OpenProfile(const CmsEntries& entries, const std::string& path) {
    void* profile = entries.openProfile(path.c_str());
    if (profile)
        KD_Log2("[CMS] OpenProfile Success - File = [%s]", path.c_str());
    else
        KD_Log1("[CMS] OpenProfile Failed  - File = [%s]", path.c_str());
    return profile;
}

// Only checks that the file can be opened now. The contents are not read, so a file that opens but
// is not a usable ICC profile passes here and only fails later, in OpenProfile inside KD_MakeCMS.
bool OpensForReading(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

}  // namespace

// A function-local static, so the name is built on first use and stays writable. KD_MakeCMS reads
// it on every call, so a change takes effect at the next conversion.
std::string& KD_CmsLibraryName() {
    static std::string name = kCmsLibraryFile;
    return name;
}

int KD_MakeCMS(CKDCtrl&, int nBPC, int nRGB, CxImage& image) {
    KD_Log2("[CMS] KD_MakeCMS - BPC = [%d], RGB = [%d]", nBPC, nRGB);
    // A type of 0 or below means colour management is off. The picture is left as it was and
    // success is returned.
    if (KD_Print().m_PrintBuffers.m_ColorAdjust.type <= 0) {
        KD_Log2("[CMS] CMS flag is off.");
        return ERR_KD_OK;
    }
    const KD_PrintSettings& settings = KD_Print().m_PrintSettings;
    KD_Log2("[CMS] Profile - File = [%s]", settings.monitorProfile.c_str());
    KD_Log2("[CMS] Profile - File = [%s]", settings.printerProfile.c_str());
    // The library is loaded afresh for every call and goes out of scope at each return. Every
    // entry pointer in cms is therefore used only inside this function.
    KD_RuntimeLibrary library(KD_CmsLibraryName());
    if (!library.IsLoaded()) {
        KD_Log1("[CMS] LoadLibrary( %s ) Failed", library.Path().c_str());
        KD_Log2("[CMS] %s", library.LoadError().c_str());
        // A missing library does not fail the print; the picture goes on unconverted.
        return ERR_KD_OK;
    }
    KD_Log2("[CMS] LoadLibrary( %s ) Success", library.Path().c_str());
    CmsEntries cms;
    if (!ResolveEntries(library, cms)) return ERR_KD_OK;

    void* monitor = OpenProfile(cms, settings.monitorProfile);
    void* printer = OpenProfile(cms, settings.printerProfile);
    void* convert = nullptr;
    if (monitor && printer) {
        // Black-point compensation is asked for only with intent 1. BPCSet must come directly
        // before createConvert, because it marks only the next conversion made on this thread.
        if (nBPC && settings.cmsIntent == 1) cms.bpcSet();
        // nRGB 0 means the rows hold B, G, R, so bgrOrder is 1. Any other nRGB gives R, G, B
        // order.
        convert = cms.createConvert(monitor, printer, settings.cmsIntent, nRGB == 0 ? 1 : 0);
        if (!convert) KD_Log1("[CMS] CreateConvert Failed");
    }
    // Both profiles are closed on every path, including a failed createConvert. Little CMS
    // transforms do not use their profiles after creation, so closing them before converting is
    // allowed.
    if (monitor) cms.closeProfile(monitor);
    if (printer) cms.closeProfile(printer);
    if (!convert) return ERR_KD_OK;

    // Only 24-bit pictures are converted. Any other depth passes through untouched, but the
    // conversion is still deleted below.
    if (image.IsValid() && image.GetBpp() == 24) {
        const CKDPrintBuffers& buffers = KD_Print().m_PrintBuffers;
        KD_Log2("[CMS] input image size = %d x %d (%d), Bpp = %d", image.GetWidth(), image.GetHeight(),
                image.GetEffWidth(), image.GetBpp());
        if (buffers.m_bLogImage) image.SaveBmp(KD_ImageLogPath(buffers, "cms_input.bmp"));
        // Each row is converted in place, GetWidth pixels from the start of the row. Any bytes
        // beyond width × 3 in a row are never touched.
        for (int row = 0; row < image.GetHeight(); ++row)
            cms.exeConvert(convert, image.GetBits(row), image.GetBits(row), image.GetWidth());
        if (buffers.m_bLogImage) image.SaveBmp(KD_ImageLogPath(buffers, "cms_output.bmp"));
    }
    // Must run before return, while the library that made the conversion is still loaded.
    cms.deleteConvert(convert);
    return ERR_KD_OK;
}

int KD_SetPrinterProfile(CKDCtrl& ctrl, int nBPC, int nRGB, int nIntent, const char* monitorProfile,
                         const char* printerProfile) {
    // strnlen with a limit of max + 1 reads at most 260 characters. An over-long or unterminated
    // path is therefore rejected as a parameter error without scanning further.
    if (!monitorProfile || !printerProfile || strnlen(monitorProfile, kProfilePathMax + 1) > kProfilePathMax ||
        strnlen(printerProfile, kProfilePathMax + 1) > kProfilePathMax)
        return KD_ParameterError(ctrl);
    // Nothing is stored when a profile does not open, so the previously set profiles stay in
    // effect.
    if (!OpensForReading(monitorProfile)) {
        KD_Log1("[CMS] Monitor Profile Error!!! - [%s]", monitorProfile);
        return ctrl.SetStatus(ERR_KD_BUFFER);
    }
    if (!OpensForReading(printerProfile)) {
        KD_Log1("[CMS] Printer Profile Error!!! - [%s]", printerProfile);
        return ctrl.SetStatus(ERR_KD_BUFFER);
    }
    KD_PrintSettings& settings = KD_Print().m_PrintSettings;
    // Copied into std::string, so the caller's buffers need not outlive this call.
    settings.monitorProfile = monitorProfile;
    settings.printerProfile = printerProfile;
    // KD_MakeCMS reads only cmsIntent back from these settings; its black-point and RGB choices
    // come from its own arguments.
    settings.cmsBlackPoint = nBPC;
    settings.cmsRgb = nRGB;
    settings.cmsIntent = nIntent;
    return ctrl.SetStatus(ERR_KD_OK);
}

extern "C" ORVPW_API int SetPrinterProfile(int nBPC, int nRGB, int nIntent, const char* pMonitorProfile,
                                           const char* pPrinterProfile) {
    // Each logged path is cut at 1024 characters and a null pointer is shown as empty. The real
    // checks on the arguments happen in KD_SetPrinterProfile.
    const std::string shownMonitor = pMonitorProfile ? std::string(pMonitorProfile, strnlen(pMonitorProfile, 1024)) : "";
    const std::string shownPrinter = pPrinterProfile ? std::string(pPrinterProfile, strnlen(pPrinterProfile, 1024)) : "";
    return KD_SettingFrame("SetPrinterProfile",
                           KD_Format("nBPC = [%d], nRGB = [%d], nIntent = [%d], pMonitorProfile = [%s], "
                                     "pPrinterProfile = [%s]",
                                     nBPC, nRGB, nIntent, shownMonitor.c_str(), shownPrinter.c_str()),
                           nullptr, [=](CKDCtrl& ctrl) {
                               // The raw pointers are captured by value and read only while the
                               // frame runs this call.
                               return KD_SetPrinterProfile(ctrl, nBPC, nRGB, nIntent, pMonitorProfile,
                                                           pPrinterProfile);
                           });
}
