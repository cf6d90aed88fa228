// CKD5000DLL: Quillet's binder to the printer library. The library is loaded once, by file
// name, when the binder is built, and freed when it is destroyed; every call looks its
// export up by name at the moment of the call. Strings are 8-bit, in buffers the caller
// owns; nothing one side allocates is freed by the other.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CKD5000DLL {
public:
    static constexpr int kNoLibrary = -3;      // no library loaded: nothing was called
    static constexpr int kNoSuchExport = 98;   // the library has no export of that name

    // The file names tried in order: libORVPW.so beside the program, libORVPRT.so, then,
    // after the load-error notice, libORVPW.so and libKD5000NH.so from the library path.
    static std::vector<std::string> DefaultNames(const std::string& programFolder);

    // Tries `names` in order and keeps the first that loads. `onLoadError` runs once when
    // the first two names failed, before the rest are tried (the "Load orvprtdll error"
    // message box of the program).
    explicit CKD5000DLL(std::vector<std::string> names,
                        std::function<void()> onLoadError = nullptr);
    ~CKD5000DLL();
    CKD5000DLL(const CKD5000DLL&) = delete;
    CKD5000DLL& operator=(const CKD5000DLL&) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }
    // The name that loaded (empty when none) and the loader's complaint about the last try.
    const std::string& LoadedName() const { return m_loadedName; }
    const std::string& LoadError() const { return m_loadError; }
    // The result of the last call: the export's return value, kNoLibrary or kNoSuchExport.
    int LastResult() const { return m_lastResult; }
    // The export of the last kNoSuchExport result.
    const std::string& MissingExport() const { return m_missingExport; }
    // True after an OpenDeviceEx that returned 0, until CloseDevice.
    bool DeviceOpen() const { return m_deviceOpen; }
    // Names of the exports called, in order (those that found no library included).
    const std::vector<std::string>& Calls() const { return m_calls; }

    int ListDevices(uint32_t* countOrIndex, char* name, uint32_t flags);
    int OpenDeviceEx(char* name, uint32_t flags);
    int CloseDevice(int deviceType);
    int Get_PrinterInfo(char* info);
    int DeviceDirectSend2(const unsigned char* command, int length, int timeOutSeconds, int receive);
    int DeviceDirectGet2(unsigned char* answer, int* length);
    int ResetDevice();
    int Get_StatusMessage(int status, int type, char* message);

private:
    // The address of the export, or null (LastResult then says why).
    void* Find(const char* name);
    template <typename Function, typename... Args>
    int Call(const char* name, Args... args);

    void* m_handle = nullptr;
    std::string m_loadedName;
    std::string m_loadError;
    std::string m_missingExport;
    int m_lastResult = 0;
    bool m_deviceOpen = false;
    std::vector<std::string> m_calls;
};
