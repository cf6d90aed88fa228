// Answers of the printer's other contactless readers: the UHF reader's RCP frames (first
// byte even) and the serial reader's answer frame (odd). The rest is the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cards/rf_serial_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t which = data[0];
    const uint8_t expectedCode = data[1];
    data += 2;
    size -= 2;
    const int length = static_cast<int>(size);
    if (which % 2 == 0) {
        orvpw::cards::rcp_frame::Answer answer;
        const int status = orvpw::cards::rcp_frame::ReadAnswer(data, length, expectedCode, &answer);
        // Payloads and an error frame come only from what arrived, never more.
        if (answer.payload.size() > size || answer.errorFrame.size() > size) std::abort();
        if (status != 0 && !answer.payload.empty() && status != 81 && answer.frames == 0) std::abort();
        if (answer.frames > orvpw::cards::rcp_frame::kMaxFrames) std::abort();
    } else {
        orvpw::cards::serial_frame::Answer answer;
        if (orvpw::cards::serial_frame::ReadAnswer(data, length, &answer) == 0) {
            if (answer.length < 0 || answer.data < data || answer.data + answer.length > data + size) std::abort();
        }
    }
    return 0;
}
