/*
 * Loads a shared library from a fixed list of candidate paths and looks up thirteen named entry
 * points in it, filling a KD_MemoryCardLibrary record. Any slot whose symbol is absent gets a stub
 * that returns kGscMissingEntry, so every function pointer is callable once loading succeeds.
 * KD_LoadMemoryLibrary allocates the record, and only KD_FreeMemoryLibrary unloads the handle and
 * deletes it.
 */
#include "cards/memory_library.h"

#include "diag/log.h"
#include "platform/module.h"

namespace {

constexpr const char* kSiteLibrary = "libGSC.so";
constexpr const char* kOwnLibrary = "libORVGSC.so";

// Stubs for entry points the library lacks: nothing is called, the result is 98.
long MissingCard(long) { return kGscMissingEntry; }
long MissingPowerUp(long, unsigned char*, unsigned long*) { return kGscMissingEntry; }
long MissingWrite(long, unsigned char, unsigned char, unsigned long, const unsigned char*, unsigned long) {
    return kGscMissingEntry;
}
long MissingRead(long, unsigned char, unsigned char, unsigned long, unsigned long, unsigned char*, unsigned long*) {
    return kGscMissingEntry;
}
long MissingVerify(long, unsigned char, unsigned long, const unsigned char*) { return kGscMissingEntry; }
long MissingErase(long, unsigned char, unsigned char, unsigned long, unsigned long) { return kGscMissingEntry; }
long MissingRestore(long, unsigned char, unsigned char) { return kGscMissingEntry; }

// Looks the symbol up in the loaded handle and casts it to the slot's pointer type. When the
// symbol is absent, the miss is logged and the matching stub takes its place, so no slot stays
// null. Template deduction makes the stub share the slot's exact signature.
template <typename Function>
void Resolve(KD_MemoryCardLibrary& library, Function*& slot, const char* name, Function* missing) {
    slot = reinterpret_cast<Function*>(orvpw::platform::FindSymbol(library.handle, name));
    if (slot == nullptr) {
        KD_Log1("   [ICMEM] %s - entry point %s not found", library.fileName.c_str(), name);
        slot = missing;
    }
}

// Keeps what follows the last '/', for logging: "dir/libGSC.so" gives "libGSC.so", and a name
// without a slash comes back unchanged.
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string>& KD_MemoryLibraryCandidates() {
    // Built once, on the first call. Each name is tried beside the library folder, then as a bare
    // name for the loader's own search, site library before own. The returned reference lets
    // callers edit the list that later loads read.
    static std::vector<std::string> candidates = [] {
        const std::string folder = orvpw::platform::LibraryFolder();
        return std::vector<std::string>{folder + "/" + kSiteLibrary, kSiteLibrary, folder + "/" + kOwnLibrary,
                                        kOwnLibrary};
    }();
    return candidates;
}

KD_MemoryCardLibrary* KD_LoadMemoryLibrary() {
    // The first candidate that loads wins, even if it exports none of the entry points; the
    // candidates after it are never tried.
    for (const std::string& candidate : KD_MemoryLibraryCandidates()) {
        void* handle = orvpw::platform::LoadLibrary(candidate);
        if (handle == nullptr) continue;
        auto* library = new KD_MemoryCardLibrary;
        library->handle = handle;
        library->fileName = BaseName(candidate);
        KD_Log2("   [ICMEM] Load %s - HANDLE = [%p]", library->fileName.c_str(), handle);
        Resolve(*library, library->GCSInit, "GCSInit", &MissingCard);
        Resolve(*library, library->GCSClose, "GCSClose", &MissingCard);
        Resolve(*library, library->GSCPowerUp, "GSCPowerUp", &MissingPowerUp);
        Resolve(*library, library->GSCPowerDown, "GSCPowerDown", &MissingCard);
        Resolve(*library, library->GSCWrite, "GSCWrite", &MissingWrite);
        Resolve(*library, library->GSCWriteProtectionBits, "GSCWriteProtectionBits", &MissingWrite);
        Resolve(*library, library->GSCWriteSecurityMemory, "GSCWriteSecurityMemory", &MissingWrite);
        Resolve(*library, library->GSCRead, "GSCRead", &MissingRead);
        Resolve(*library, library->GSCReadProtectionBits, "GSCReadProtectionBits", &MissingRead);
        Resolve(*library, library->GSCReadSecurityMemory, "GSCReadSecurityMemory", &MissingRead);
        Resolve(*library, library->GSCVerify, "GSCVerify", &MissingVerify);
        Resolve(*library, library->GSCErase, "GSCErase", &MissingErase);
        Resolve(*library, library->GSCRestore, "GSCRestore", &MissingRestore);
        return library;
    }
    // Reached only when every candidate failed to load; the caller gets null and must check for
    // it.
    KD_Log1("   [ICMEM] %s(%s) file cound not be found.", kSiteLibrary, kOwnLibrary);
    return nullptr;
}

// Null is accepted and ignored. After this the record is deleted, so a caller holding the pointer
// must clear it, as ReleaseLibrary does with the manager's slot.
void KD_FreeMemoryLibrary(KD_MemoryCardLibrary* library) {
    if (library == nullptr) return;
    KD_Log2("   [ICMEM] Free %s(%s) - HANDLE = [%p]", kSiteLibrary, kOwnLibrary, library->handle);
    orvpw::platform::FreeLibrary(library->handle);
    delete library;
}
