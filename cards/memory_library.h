// The memory-card library, loaded by file name at the first memory-card power-up on the
// PC/SC route: libGSC.so (a site's own) before libORVGSC.so (ours), each beside libORVPW.so
// first, then through the loader's search path. Entry points are resolved by name; one the
// library lacks is a stub that answers 98 without calling anything.
#pragma once
#include <string>
#include <vector>

// The entry points (prototypes of include/orvgsc.h with plain C types of the same size).
struct KD_MemoryCardLibrary {
    using Card = long;
    using Byte = unsigned char;
    using Dword = unsigned long;

    void* handle = nullptr;
    std::string fileName;
    long (*GCSInit)(Card) = nullptr;
    long (*GCSClose)(Card) = nullptr;
    long (*GSCPowerUp)(Card, Byte*, Dword*) = nullptr;
    long (*GSCPowerDown)(Card) = nullptr;
    long (*GSCWrite)(Card, Byte, Byte, Dword, const Byte*, Dword) = nullptr;
    long (*GSCWriteProtectionBits)(Card, Byte, Byte, Dword, const Byte*, Dword) = nullptr;
    long (*GSCWriteSecurityMemory)(Card, Byte, Byte, Dword, const Byte*, Dword) = nullptr;
    long (*GSCRead)(Card, Byte, Byte, Dword, Dword, Byte*, Dword*) = nullptr;
    long (*GSCReadProtectionBits)(Card, Byte, Byte, Dword, Dword, Byte*, Dword*) = nullptr;
    long (*GSCReadSecurityMemory)(Card, Byte, Byte, Dword, Dword, Byte*, Dword*) = nullptr;
    long (*GSCVerify)(Card, Byte, Dword, const Byte*) = nullptr;
    long (*GSCErase)(Card, Byte, Byte, Dword, Dword) = nullptr;
    long (*GSCRestore)(Card, Byte, Byte) = nullptr;
};

// The result of an entry point the library lacks.
inline constexpr long kGscMissingEntry = 98;
// The result when no library file loads.
inline constexpr long kGscNotFound = 8;

// The files tried, in order; tests may replace them.
std::vector<std::string>& KD_MemoryLibraryCandidates();

// Loads the first candidate that loads; null when none does (logged).
KD_MemoryCardLibrary* KD_LoadMemoryLibrary();
// Unloads it (logged) and deletes the record.
void KD_FreeMemoryLibrary(KD_MemoryCardLibrary* library);
