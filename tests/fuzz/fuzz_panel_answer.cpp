// Fuzzes the way back of panel texts: a printer's Johab answer to KS X 1001 and on to the
// callers' UTF-8, and the way out of any caller bytes to a Johab line. Checks that the
// conversions keep the field's length and that what reaches a caller is UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/johab.h"
#include "platform/text_encoding.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> back(size);
    KD_ConvertFromJohab(data, back.data(), size);
    const std::string caller = KD_CallerText(std::string_view(reinterpret_cast<const char*>(back.data()), size));
    Check(orvpw::platform::IsValidUtf8(caller));

    std::vector<uint8_t> out(size);
    KD_ConvertToJohab(data, out.data(), size);
    const KD_PanelLineText line = KD_MakePanelLineText(std::string_view(reinterpret_cast<const char*>(data), size));
    Check(line.size() == kPanelLineChars);
    const std::string lineText = KD_PanelLineCodePage(std::string_view(reinterpret_cast<const char*>(data), size));
    Check(lineText.size() <= kPanelLineChars);
    return 0;
}
