// Backend reports.
#include "tools/cups/backend_status.h"

namespace orvpw::cups {

// A leading '9' is checked before the two-digit case. ('9','2') gives 1003 rather than 92, and
// ('9','x') gives 1005. ('3','6') gives 36, and any other form containing a non-digit gives -1.
int StatusFromChars(char st0, char st1) {
    const bool digit0 = st0 >= '0' && st0 <= '9';
    const bool digit1 = st1 >= '0' && st1 <= '9';
    if (st0 == '9' && st1 >= '0' && st1 <= '3') return 1001 + (st1 - '0');  // 1001..1004
    if (st0 == '9') return 1005;                                            // other transport forms
    if (digit0 && digit1) return (st0 - '0') * 10 + (st1 - '0');
    return -1;
}

FailureReport ReportFor(int status) {
    // Checks run in order. Status 4 and 1001..1040 retry, 36 and the three listed codes stop the
    // queue, and -1 or any other code fails only this job.
    if (status == 4 || (status >= 1001 && status <= 1040)) return {"connecting-to-device-error", kBackendRetry};
    if (status == 36) return {"media-empty-error", kBackendStop};
    if (status == 10 || status == 38 || status == 42) return {"other-error", kBackendStop};
    return {"other-error", kBackendFailed};
}

std::string PortNameOfUri(const std::string& uri) {
    const std::string scheme = "orvpw:";
    // A matching URI is returned whole; a bare "orvpw:" gives "".
    if (uri.rfind(scheme, 0) != 0 || uri.size() == scheme.size()) return "";
    return uri;
}

std::string QueueFolderName(const std::string& queue) {
    std::string name;
    for (char c : queue) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        name.push_back(keep ? c : '_');
    }
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = "_" + name;
    return name;
}

}  // namespace orvpw::cups
