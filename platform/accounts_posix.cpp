/*
 * Decides whether the process may administer printers: root passes at once; otherwise the named
 * group's id is looked up and compared with the effective group, then with the supplementary
 * groups.
 */
#include "platform/accounts.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

namespace orvpw::platform {

bool UserIsPrinterAdministrator(const std::string& group) {
    if (geteuid() == 0) return true;
    struct group entry {};
    struct group* found = nullptr;
    // Starts at 16 KiB and doubles on each ERANGE up to 4 MiB (1 << 22); a group that still does
    // not fit leaves the error set, so the answer is false.
    std::vector<char> buffer(16384);
    int error;
    // A group with many members needs a larger buffer.
    while ((error = getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 22))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr) return false;
    const gid_t wanted = found->gr_gid;
    if (getegid() == wanted) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int filled = getgroups(count, groups.data());
    for (int i = 0; i < filled; ++i)
        if (groups[static_cast<size_t>(i)] == wanted) return true;
    return false;
}

}  // namespace orvpw::platform
