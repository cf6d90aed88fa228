// Answers and texts into caller buffers of a fixed capacity: never written past their end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

class CKDCtrl;

// Copies an answer of `size` bytes into `out`, which holds `capacity` bytes, and stores the
// count in *copied. A null buffer or count is refused (21); an answer larger than the buffer
// is not copied (70). On a refusal *copied (when there is one) is 0.
int KD_CopyAnswer(CKDCtrl& ctrl, const uint8_t* data, size_t size, unsigned char* out,
                  size_t capacity, size_t* copied);

// The same for any byte container and any integer length the export hands back.
template <class Bytes, class Length>
int KD_CopyAnswer(CKDCtrl& ctrl, const Bytes& data, unsigned char* out, size_t capacity,
                  Length* length) {
    size_t copied = 0;
    const int status =
        KD_CopyAnswer(ctrl, data.data(), data.size(), out, capacity, length ? &copied : nullptr);
    if (length) *length = static_cast<Length>(copied);
    return status;
}

// Copies a text into `out` of `capacity` bytes, cut to fit and always zero-terminated.
// Nothing is written to a null buffer or one of no bytes.
void KD_CopyText(char* out, size_t capacity, std::string_view text);
