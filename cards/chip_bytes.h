// Bytes of chip frames (APDUs, ATRs, reader frames, T=1 blocks): a byte vector whose memory
// is wiped whenever it is given back, so no card data lingers in freed heap memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Overwrites `size` bytes with zeros in a way the compiler does not remove.
inline void KD_Wipe(void* data, size_t size) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

template <class T>
struct KD_WipingAllocator {
    using value_type = T;
    KD_WipingAllocator() = default;
    template <class U>
    KD_WipingAllocator(const KD_WipingAllocator<U>&) noexcept {}
    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, size_t count) noexcept {
        KD_Wipe(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }
    template <class U>
    bool operator==(const KD_WipingAllocator<U>&) const noexcept { return true; }
};

using ChipBytes = std::vector<uint8_t, KD_WipingAllocator<uint8_t>>;
