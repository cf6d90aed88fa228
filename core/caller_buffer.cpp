/*
 * Copies answers and texts into caller buffers, refusing an oversize answer and cutting an
 * oversize text instead of writing past the given capacity.
 */
#include "core/caller_buffer.h"

#include <cstring>

#include "core/export_frame.h"
#include "diag/log.h"

int KD_CopyAnswer(CKDCtrl& ctrl, const uint8_t* data, size_t size, unsigned char* out,
                  size_t capacity, size_t* copied) {
    // The count is zeroed first, so every refusal below leaves it 0.
    if (copied) *copied = 0;
    if (out == nullptr || copied == nullptr) return KD_ParameterError(ctrl);
    if (size > capacity) {
        KD_Log2("answer of %d bytes is larger than the caller's buffer (%d)", static_cast<int>(size),
                static_cast<int>(capacity));
        return ctrl.SetStatus(ERR_KD_BUFFER);
    }
    if (size > 0) std::memcpy(out, data, size);
    *copied = size;
    KD_LogDump(out, static_cast<int>(size), DUMP_DLL_AP);
    return ERR_KD_OK;
}

void KD_CopyText(char* out, size_t capacity, std::string_view text) {
    if (out == nullptr || capacity == 0) return;
    // Example: capacity 4 and text "ABCDEF" copy "ABC" and then the zero.
    const size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}
