// The binder's calls: each export is looked up when it is called, never bound in advance.
#include "kd5000_dll.h"

#include "tools/config/library_loader.h"

// An empty programFolder falls back to ".", giving "./libORVPW.so". The plain names after it are
// searched on the library path.
std::vector<std::string> CKD5000DLL::DefaultNames(const std::string& programFolder) {
    const std::string beside = (programFolder.empty() ? std::string(".") : programFolder) + "/libORVPW.so";
    return {beside, "libORVPRT.so", "libORVPW.so", "libKD5000NH.so"};
}

// Stops at the first name that loads. onLoadError runs just before the third name, so only when
// the first two failed and at least three names were given. m_loadError is written only by failed
// tries, so after a success it still holds the previous failure's message.
CKD5000DLL::CKD5000DLL(std::vector<std::string> names, std::function<void()> onLoadError) {
    for (size_t i = 0; i < names.size() && m_handle == nullptr; ++i) {
        if (i == 2 && onLoadError) onLoadError();
        m_handle = orvpw::quillet::LoadLibrary(names[i], m_loadError);
        if (m_handle != nullptr) m_loadedName = names[i];
    }
}

CKD5000DLL::~CKD5000DLL() {
    if (m_handle != nullptr) orvpw::quillet::FreeLibrary(m_handle);
}

// Every name is recorded, even when no library is loaded. A successful lookup leaves m_lastResult
// untouched, because Call overwrites it with the export's return value.
void* CKD5000DLL::Find(const char* name) {
    m_calls.emplace_back(name);
    if (m_handle == nullptr) {
        m_lastResult = kNoLibrary;
        return nullptr;
    }
    void* address = orvpw::quillet::FindExport(m_handle, name);
    if (address == nullptr) {
        m_lastResult = kNoSuchExport;
        m_missingExport = name;
    }
    return address;
}

// The address is called through Function, so the template argument must be the export's exact
// signature.
template <typename Function, typename... Args>
int CKD5000DLL::Call(const char* name, Args... args) {
    void* address = Find(name);
    if (address == nullptr) return m_lastResult;
    m_lastResult = reinterpret_cast<Function*>(address)(args...);
    return m_lastResult;
}

int CKD5000DLL::ListDevices(uint32_t* countOrIndex, char* name, uint32_t flags) {
    return Call<int(uint32_t*, char*, uint32_t)>("ListDevices", countOrIndex, name, flags);
}

int CKD5000DLL::OpenDeviceEx(char* name, uint32_t flags) {
    // Every result sets the flag, so a failed open clears it as well.
    const int result = Call<int(char*, uint32_t)>("OpenDeviceEx", name, flags);
    m_deviceOpen = result == 0;
    return result;
}

int CKD5000DLL::CloseDevice(int deviceType) {
    const int result = Call<int(int)>("CloseDevice", deviceType);
    // A failed close leaves the device counted as open.
    if (result == 0) m_deviceOpen = false;
    return result;
}

int CKD5000DLL::Get_PrinterInfo(char* info) { return Call<int(char*)>("Get_PrinterInfo", info); }

int CKD5000DLL::DeviceDirectSend2(const unsigned char* command, int length, int timeOutSeconds,
                                  int receive) {
    return Call<int(const unsigned char*, int, int, int)>("DeviceDirectSend2", command, length,
                                                          timeOutSeconds, receive);
}

int CKD5000DLL::DeviceDirectGet2(unsigned char* answer, int* length) {
    return Call<int(unsigned char*, int*)>("DeviceDirectGet2", answer, length);
}

int CKD5000DLL::ResetDevice() { return Call<int()>("ResetDevice"); }

int CKD5000DLL::Get_StatusMessage(int status, int type, char* message) {
    return Call<int(int, int, char*)>("Get_StatusMessage", status, type, message);
}
