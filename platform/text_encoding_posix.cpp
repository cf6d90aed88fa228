#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace orvpw::platform {
namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is malformed.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// One converter for one call; closed when the object goes.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (Valid()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts one piece; false when the converter refuses it (no code, bad sequence).
    bool Piece(std::string_view in, std::string& out) {
        char* input = const_cast<char*>(in.data());
        size_t inputLeft = in.size();
        char buffer[16];
        while (inputLeft > 0) {
            char* output = buffer;
            size_t outputLeft = sizeof buffer;
            const size_t result = iconv(handle_, &input, &inputLeft, &output, &outputLeft);
            out.append(buffer, static_cast<size_t>(output - buffer));
            if (result == static_cast<size_t>(-1) && errno != E2BIG) {
                iconv(handle_, nullptr, nullptr, nullptr, nullptr);
                return false;
            }
        }
        return true;
    }

private:
    iconv_t handle_;
};

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool Utf8ToEucKr(std::string_view utf8, std::string& out) {
    if (!IsValidUtf8(utf8)) return false;
    Converter converter("EUC-KR", "UTF-8");
    std::string converted;
    for (size_t i = 0; i < utf8.size();) {
        const size_t length = Utf8SequenceLength(utf8, i);
        // ASCII passes as it is; anything else goes one character at a time so that a
        // character without a code costs only its own place.
        const std::string_view piece = utf8.substr(i, length);
        if (length == 1) {
            converted += piece;
        } else if (!converter.Valid() || !converter.Piece(piece, converted)) {
            converted += '?';
        }
        i += length;
    }
    out = std::move(converted);
    return true;
}

std::string EucKrToUtf8(std::string_view euckr) {
    Converter converter("UTF-8", "EUC-KR");
    std::string converted;
    for (size_t i = 0; i < euckr.size();) {
        const uint8_t lead = static_cast<uint8_t>(euckr[i]);
        if (lead < 0x80) {
            converted += static_cast<char>(lead);
            ++i;
            continue;
        }
        // A two-byte character; a lead without a partner or a pair without a code is '?'.
        if (i + 1 < euckr.size() && converter.Valid() &&
            converter.Piece(euckr.substr(i, 2), converted)) {
            i += 2;
        } else {
            converted += '?';
            ++i;
        }
    }
    return converted;
}

}  // namespace orvpw::platform
