// Fuzzes the readers of panel files: the message table ("MID=text" lines) and the panel
// line files of the text formats, with the text conversion each line goes through. The
// first byte picks the MID range. Checks that the collected table is whole 16-byte lines,
// never more than the range holds, and that every line found lies inside the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/panel_display.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int first = data[0] % 8;
    const int last = first + (data[0] >> 3) % 8;
    const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string table = KD_CollectMessageTable(file, first, last);
    Check(table.size() % kPanelLineChars == 0);
    Check(table.size() <= static_cast<size_t>(last - first + 1) * kPanelLineChars);

    for (int index = 0; index < kPanelLines; ++index) {
        std::string_view line;
        if (!KD_PanelFileLine(file, index, &line)) break;
        Check(line.data() >= file.data() && line.data() + line.size() <= file.data() + file.size());
        const KD_PanelLineText text = KD_MakePanelLineText(line.empty() ? line : line.substr(1));
        Check(text.size() == kPanelLineChars);
    }
    return 0;
}
