// Bytes written as hex text in tests: "00 A4 04 00" <-> {0x00, 0xA4, 0x04, 0x00}.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvpw::test {

// Hex digit pairs; anything else (spaces) is skipped.
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    // high holds the first digit of a pair, or -1 when no digit is pending; an odd final digit is
    // dropped, so "A4 0" gives {0xA4}.
    int high = -1;
    for (char c : text) {
        const int value = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            // Example: 'A' then '4' gives 10 << 4 | 4 = 0xA4.
            bytes.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    return bytes;
}

inline std::string HexOf(const uint8_t* data, size_t size) {
    std::string text;
    char two[4];
    for (size_t i = 0; i < size; ++i) {
        // Each byte but the first is preceded by a space; two[4] holds " XX" and the terminator,
        // so {0x00, 0xA4} gives "00 A4".
        std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", data[i]);
        text += two;
    }
    return text;
}
// Bytes [from, from + count) of any byte container.
template <class Bytes>
    requires requires(const Bytes& b) { b.size(); }
std::string HexOf(const Bytes& bytes, size_t from = 0, size_t count = SIZE_MAX) {
    // A start at or past the end gives "", and min keeps the default SIZE_MAX count from running
    // past the end.
    if (from >= bytes.size()) return {};
    const size_t size = std::min(count, bytes.size() - from);
    std::vector<uint8_t> part(size);
    // The cast lets containers of char or wider integers be shown byte by byte.
    for (size_t i = 0; i < size; ++i) part[i] = static_cast<uint8_t>(bytes[from + i]);
    return HexOf(part.data(), part.size());
}
inline std::string HexOfRange(const uint8_t* data, size_t size) { return HexOf(data, size); }

}  // namespace orvpw::test
