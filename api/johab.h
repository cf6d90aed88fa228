// The text of the printer's panel display. The panel shows Hangul in Johab; callers write
// UTF-8 (or EUC-KR bytes), so texts go UTF-8 -> EUC-KR (KS X 1001) -> Johab on the way out
// and back on the way in.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Characters of one panel line.
inline constexpr int kPanelLineChars = 16;
using KD_PanelLineText = std::array<uint8_t, kPanelLineChars>;

// Johab code of a KS X 1001 Hangul syllable (lead B0h..C8h, trail A1h..FEh) or compatibility
// jamo (lead A4h, trail A1h..D3h); 0 for any other pair.
uint16_t KD_KsToJohab(uint8_t lead, uint8_t trail);
// The KS X 1001 pair of a Johab syllable or compatibility jamo of that repertoire; false for
// any other code.
bool KD_JohabToKs(uint16_t code, uint8_t* lead, uint8_t* trail);

// KS X 1001 bytes to the printer, `count` bytes in place of `count` bytes: a syllable pair
// becomes its Johab code, a jamo pair (lead A4h) or a syllable lead with a bad trail becomes
// two spaces, other bytes pass. A pair cut by the end of the field becomes one space.
void KD_ConvertToJohab(const uint8_t* in, uint8_t* out, size_t count);
// Printer bytes back to KS X 1001: every byte from 80h on leads a pair; a syllable or jamo
// maps back, any other pair (or a lead at the end of the field) becomes spaces.
void KD_ConvertFromJohab(const uint8_t* in, uint8_t* out, size_t count);

// The caller's text in the panel's code page (EUC-KR): well-formed UTF-8 is converted
// (characters without a code become '?'; a sequence cut at the end is dropped), anything
// else is taken as EUC-KR already.
std::string KD_PanelCodePage(std::string_view callerText);
// Panel code-page text (EUC-KR) back to the callers' UTF-8.
std::string KD_CallerText(std::string_view panelText);

// The caller's text up to its first NUL in the panel's code page, cut to the 16 bytes of a
// line; a two-byte character cut in half becomes a space.
std::string KD_PanelLineCodePage(std::string_view callerText);

// One panel line: KD_PanelLineCodePage padded with spaces ("%-16s") and converted to Johab.
KD_PanelLineText KD_MakePanelLineText(std::string_view callerText);
