/*
 * Loads a helper library when constructed, trying a bare file name beside the ORVPW library first,
 * keeps the load error on failure, and frees the handle on Unload or destruction.
 */
#include "print/runtime_library.h"

#include "platform/files.h"

KD_RuntimeLibrary::KD_RuntimeLibrary(const std::string& fileName) {
    m_path = fileName;
    if (fileName.find('/') == std::string::npos) {
        const std::string beside = orvpw::platform::JoinPath(orvpw::platform::LibraryFolder(), fileName);
        if (orvpw::platform::FileExists(beside)) m_path = beside;
    }
    m_handle = orvpw::platform::LoadLibrary(m_path);
    if (!m_handle) m_error = orvpw::platform::LastLoadError();
}

void KD_RuntimeLibrary::Unload() {
    orvpw::platform::FreeLibrary(m_handle);
    m_handle = nullptr;
}
