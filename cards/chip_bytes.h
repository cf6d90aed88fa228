// Bytes of chip frames (APDUs, ATRs, reader frames, T=1 blocks): a byte vector whose memory
// is wiped whenever it is given back, so no card data lingers in freed heap memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/crypto/block_cipher.h"

template <class T>
struct KD_WipingAllocator {
    using value_type = T;
    KD_WipingAllocator() = default;
    template <class U>
    KD_WipingAllocator(const KD_WipingAllocator<U>&) noexcept {}
    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, size_t count) noexcept {
        kdcrypto::Wipe(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }
    template <class U>
    bool operator==(const KD_WipingAllocator<U>&) const noexcept { return true; }
};

using ChipBytes = std::vector<uint8_t, KD_WipingAllocator<uint8_t>>;
