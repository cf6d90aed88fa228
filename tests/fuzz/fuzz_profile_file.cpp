// Profile-file parsing of arbitrary file contents: reads of fixed names, then a write that
// must leave every read of other keys unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/profile_file.h"

// Parses arbitrary bytes as profile text: every pairing of five section names and five key names
// is read as an integer and as a string, then one write of ORVPW/LOG must read back as 3 and leave
// the string under Other/Key as it was.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string contents(reinterpret_cast<const char*>(data), size);

    // Case variants, a single letter, an empty and a blank name and a key of "=" probe how names
    // are matched; the results are dropped, so only crashes count.
    static const std::string kSections[] = {"ORVPW", "orvpw", "S", "", " "};
    static const std::string kKeys[] = {"LOG", "log", "K", "", "="};
    for (const std::string& section : kSections) {
        for (const std::string& key : kKeys) {
            (void)orvpw::platform::ProfileTextGetInt(contents, section, key, 7);
            (void)orvpw::platform::ProfileTextGetString(contents, section, key, "d", 9);
        }
    }

    const std::string before = orvpw::platform::ProfileTextGetString(contents, "Other", "Key", "<none>");
    if (orvpw::platform::ProfileTextWriteString(contents, "ORVPW", "LOG", "3")) {
        if (orvpw::platform::ProfileTextGetInt(contents, "ORVPW", "LOG", 0) != 3) std::abort();
        if (orvpw::platform::ProfileTextGetString(contents, "Other", "Key", "<none>") != before) std::abort();
    }
    return 0;
}
