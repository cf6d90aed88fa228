// Conversions between UTF-8 (the 8-bit text of the library's callers on Linux) and EUC-KR
// (KS X 1001 in its 8-bit form: the Korean code page the printer's panel texts are made
// from before they become Johab).
#pragma once
#include <string>
#include <string_view>

namespace orvpw::platform {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// UTF-8 to EUC-KR. Characters the code page has no code for become '?'. False (out
// unchanged) when the text is not well-formed UTF-8.
bool Utf8ToEucKr(std::string_view utf8, std::string& out);

// EUC-KR to UTF-8. Bytes that form no character of the code page become '?'.
std::string EucKrToUtf8(std::string_view euckr);

}  // namespace orvpw::platform
