// A stand-in for the USB bus, loaded by Quillet as libORVPRT.so: ListDevices lists the
// names in QUILLET_TEST_DEVICES (separated by ';'), and every other export Quillet uses is
// passed on to the real libORVPW.so named by QUILLET_TEST_LIBRARY. The names are the
// loopback addresses of simulated printers, so the opens and raw commands reach them for
// real, over TCP.
// Built without DeviceDirectSend2 (QUILLET_TEST_NO_SEND) it is a library that lacks an
// export.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::vector<std::string> Devices() {
    std::vector<std::string> names;
    const char* list = std::getenv("QUILLET_TEST_DEVICES");
    std::string rest = list != nullptr ? list : "";
    while (!rest.empty()) {
        const size_t cut = rest.find(';');
        names.push_back(rest.substr(0, cut));
        rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
    }
    return names;
}

template <typename Function>
Function* Real(const char* name) {
    static void* library = [] {
        const char* path = std::getenv("QUILLET_TEST_LIBRARY");
        return path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    }();
    return library != nullptr ? reinterpret_cast<Function*>(dlsym(library, name)) : nullptr;
}

}  // namespace

FAKE_EXPORT int ListDevices(uint32_t* countOrIndex, char* name, uint32_t flags) {
    const std::vector<std::string> devices = Devices();
    if ((flags & 0xF) == 0) {
        *countOrIndex = static_cast<uint32_t>(devices.size());
        return devices.empty() ? -1 : 0;
    }
    if (*countOrIndex >= devices.size()) return -1;
    std::strncpy(name, devices[*countOrIndex].c_str(), 63);
    name[63] = '\0';
    return 0;
}

FAKE_EXPORT int OpenDeviceEx(char* name, uint32_t flags) {
    return Real<int(char*, uint32_t)>("OpenDeviceEx")(name, flags);
}
FAKE_EXPORT int CloseDevice(int type) { return Real<int(int)>("CloseDevice")(type); }
FAKE_EXPORT int Get_PrinterInfo(char* info) { return Real<int(char*)>("Get_PrinterInfo")(info); }
#ifndef QUILLET_TEST_NO_SEND
FAKE_EXPORT int DeviceDirectSend2(const unsigned char* command, int length, int timeOut, int receive) {
    return Real<int(const unsigned char*, int, int, int)>("DeviceDirectSend2")(command, length, timeOut, receive);
}
#endif
FAKE_EXPORT int DeviceDirectGet2(unsigned char* answer, int* length) {
    return Real<int(unsigned char*, int*)>("DeviceDirectGet2")(answer, length);
}
FAKE_EXPORT int ResetDevice() { return Real<int()>("ResetDevice")(); }
FAKE_EXPORT int Get_StatusMessage(int status, int type, char* message) {
    return Real<int(int, int, char*)>("Get_StatusMessage")(status, type, message);
}
