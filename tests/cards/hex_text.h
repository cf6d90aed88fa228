// Bytes written as hex text in the contactless tests: "00 A4 04 00" both ways.
#pragma once
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace hextext {

inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

// Bytes [from, from + count) of any byte container.
template <class Bytes>
std::string HexOf(const Bytes& bytes, size_t from = 0, size_t count = SIZE_MAX) {
    std::string text;
    char byte[4];
    for (size_t i = from; i < bytes.size() && i - from < count; ++i) {
        std::snprintf(byte, sizeof byte, i > from ? " %02X" : "%02X", static_cast<uint8_t>(bytes[i]));
        text += byte;
    }
    return text;
}

inline std::string HexOfRange(const uint8_t* data, size_t size) { return HexOf(std::vector<uint8_t>(data, data + size)); }

}  // namespace hextext
