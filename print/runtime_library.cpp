#include "print/runtime_library.h"

#include "platform/files.h"

KD_RuntimeLibrary::KD_RuntimeLibrary(const std::string& fileName) {
    m_path = fileName;
    if (fileName.find('/') == std::string::npos) {
        const std::string beside = plat::JoinPath(plat::LibraryFolder(), fileName);
        if (plat::FileExists(beside)) m_path = beside;
    }
    m_handle = plat::LoadLibrary(m_path);
    if (!m_handle) m_error = plat::LastLoadError();
}

void KD_RuntimeLibrary::Unload() {
    plat::FreeLibrary(m_handle);
    m_handle = nullptr;
}
