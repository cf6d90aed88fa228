// Read answers of the stripe encoder: every area decoded into buffers of every size, and the
// track rules run over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cards/track_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int bufferSize = 1 + data[0] % KD_TRACK_BUFFER_SIZE;
    ++data;
    --size;
    const int length = static_cast<int>(size > 9000 ? 9000 : size);
    std::vector<char> buffer(static_cast<size_t>(bufferSize) + 1, '\x55');
    for (int area = 0; area <= KD_STRIPE_AREAS + 1; ++area) {
        int decoded = -1;
        KD_DecodeTrackData(data, length, area, buffer.data(), bufferSize, &decoded);
        if (decoded < 0 || decoded >= bufferSize || buffer[static_cast<size_t>(decoded)] != '\0' ||
            buffer[static_cast<size_t>(bufferSize)] != '\x55')
            std::abort();
        if (area >= 1 && area <= KD_STRIPE_AREAS) {
            int bad = -1;
            const int status = KD_CheckAreaText(area - 1, data, length, &bad);
            if (status != 0 && status == KD_Area(area - 1).invalidData && (bad < 0 || bad >= length)) std::abort();
        }
    }
    return 0;
}
