// Print status shared through the per-user registry store: a status monitor writes the
// status, error and process number of a print job under "Software\LUMORA"; these exports
// read them as status characters and reset them. They touch neither the port nor the
// printer, and leave the controller's last status alone (an exception excepted: status 70).
#include "core/export_frame.h"
#include "core/status_form.h"
#include "diag/log.h"
#include "orvpw.h"
#include "platform/registry_store.h"

namespace {

constexpr const char* kPrintStatusKey = "Software\\LUMORA";
constexpr const char* kStatusValue = "PrtStatus";
constexpr const char* kErrorValue = "PrtError";
constexpr const char* kProcessValue = "PrtProcess";

uint32_t ValueOrZero(const orvpw::platform::RegistryValues& values, const char* name) {
    auto found = values.find(name);
    return found == values.end() ? 0 : found->second;
}

// The two characters of a status into the caller's pointers (either may be null).
KD_StatusChars StoreStatusChars(int status, char* pSt0, char* pSt1) {
    const KD_StatusChars chars = KD_StatusToChars(status);
    if (pSt0) *pSt0 = static_cast<char>(chars.st0);
    if (pSt1) *pSt1 = static_cast<char>(chars.st1);
    return chars;
}

}  // namespace

extern "C" {

ORVPW_API int GetPrtStatus(char* pSt0, char* pSt1) {
    return KD_PlainFrame("GetPrtStatus", [=] {
        KD_Log1("[S]GetPrtStatus");
        orvpw::platform::RegistryValues values;
        if (!orvpw::platform::RegistryReadKey(kPrintStatusKey, &values)) return 0;
        const int status = static_cast<int>(ValueOrZero(values, kStatusValue));
        const int process = static_cast<int>(ValueOrZero(values, kProcessValue));
        const KD_StatusChars chars = StoreStatusChars(status, pSt0, pSt1);
        KD_Log1("[E]GetPrtStatus(%d) Proc[%d] st0 = [%c], st1 = [%c]", status, process, chars.st0,
                chars.st1);
        return process;
    });
}

ORVPW_API int GetPrtErrCode(char* pSt0, char* pSt1) {
    return KD_PlainFrame("GetPrtErrCode", [=] {
        KD_Log1("[S]GetPrtErrCode");
        orvpw::platform::RegistryValues values;
        if (!orvpw::platform::RegistryReadKey(kPrintStatusKey, &values)) return 0;
        const int error = static_cast<int>(ValueOrZero(values, kErrorValue));
        const KD_StatusChars chars = StoreStatusChars(error, pSt0, pSt1);
        KD_Log1("[E]GetPrtErrCode - (%d) st0 = [%c], st1 = [%c]", error, chars.st0, chars.st1);
        return 0;
    });
}

ORVPW_API int InitPrtStatus(void) {
    return KD_PlainFrame("InitPrtStatus", [] {
        KD_Log1("[S]InitPrtStatus");
        if (!orvpw::platform::RegistryWriteValues(kPrintStatusKey,
                                       {{kStatusValue, 0}, {kErrorValue, 0}, {kProcessValue, 0}}))
            KD_Log2("InitPrtStatus - cannot write %s",
                    orvpw::platform::RegistryKeyFile(kPrintStatusKey).c_str());
        KD_Log1("[E]InitPrtStatus");
        return 0;
    });
}

}  // extern "C"
