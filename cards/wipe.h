// Clearing buffers that held keys or chip frames, in a way the compiler does not drop as a
// dead store.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline void KD_Wipe(void* data, size_t size) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

inline void KD_Wipe(std::vector<uint8_t>* bytes) {
    KD_Wipe(bytes->data(), bytes->size());
    bytes->clear();
}
