// A byte buffer for keys and clear data that is wiped when it goes out of scope. Its size is
// fixed at construction, so no reallocation leaves an unwiped copy behind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/crypto/block_cipher.h"

namespace kdcrypto {

class SecretBytes {
public:
    explicit SecretBytes(size_t size) : m_Bytes(size) {}
    ~SecretBytes() { Wipe(m_Bytes.data(), m_Bytes.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    uint8_t* data() { return m_Bytes.data(); }
    const uint8_t* data() const { return m_Bytes.data(); }
    size_t size() const { return m_Bytes.size(); }
    int ssize() const { return static_cast<int>(m_Bytes.size()); }
    uint8_t& operator[](size_t index) { return m_Bytes[index]; }

private:
    std::vector<uint8_t> m_Bytes;
};

}  // namespace kdcrypto
