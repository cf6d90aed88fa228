// Our own helper libraries that the print path loads by file name for one operation (the
// barcode renderer, the colour-management engine) and unloads afterwards, so that a
// missing library only switches a feature off.
#pragma once
#include <string>

#include "platform/module.h"

class KD_RuntimeLibrary {
public:
    // Loads `fileName`: a name with a '/' as it stands; otherwise from the folder of the
    // ORVPW library when it is there, else wherever the dynamic linker finds it.
    explicit KD_RuntimeLibrary(const std::string& fileName);
    ~KD_RuntimeLibrary() { Unload(); }
    KD_RuntimeLibrary(const KD_RuntimeLibrary&) = delete;
    KD_RuntimeLibrary& operator=(const KD_RuntimeLibrary&) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }
    // The path that was loaded, or tried.
    const std::string& Path() const { return m_path; }
    // Why the load failed (empty after a success).
    const std::string& LoadError() const { return m_error; }

    // Fills `slot` with the entry point `name`; false (slot null) when it is missing.
    template <typename Function>
    bool Resolve(const char* name, Function& slot) const {
        slot = reinterpret_cast<Function>(orvpw::platform::FindSymbol(m_handle, name));
        return slot != nullptr;
    }
    void Unload();

private:
    void* m_handle = nullptr;
    std::string m_path;
    std::string m_error;
};
