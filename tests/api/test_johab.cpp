// The panel's Johab text: the KS X 1001 <-> Johab table against glibc's converters, the
// field conversions both ways and the caller's text in the panel's code page.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "api/johab.h"

namespace {

// Converts one character with glibc's iconv; empty when it refuses.
std::string Iconv(const char* to, const char* from, const std::string& in) {
    iconv_t handle = iconv_open(to, from);
    EXPECT_NE(handle, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
    std::string out(16, '\0');
    char* input = const_cast<char*>(in.data());
    size_t inputLeft = in.size();
    char* output = out.data();
    size_t outputLeft = out.size();
    const size_t result = iconv(handle, &input, &inputLeft, &output, &outputLeft);
    iconv_close(handle);
    if (result == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - outputLeft);
    return out;
}

std::string Pair(int lead, int trail) { return {static_cast<char>(lead), static_cast<char>(trail)}; }

// Every entry of the table against glibc: KS X 1001 (EUC-KR) -> JOHAB, and back.
void CheckEntry(int lead, int trail) {
    const std::string ks = Pair(lead, trail);
    const std::string johab = Iconv("JOHAB", "EUC-KR", ks);
    ASSERT_EQ(johab.size(), 2u) << std::hex << lead << " " << trail;
    const uint16_t expected = static_cast<uint16_t>(static_cast<uint8_t>(johab[0]) << 8 | static_cast<uint8_t>(johab[1]));
    EXPECT_EQ(KD_KsToJohab(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)), expected)
        << std::hex << lead << " " << trail;
    uint8_t backLead = 0, backTrail = 0;
    ASSERT_TRUE(KD_JohabToKs(expected, &backLead, &backTrail)) << std::hex << expected;
    EXPECT_EQ(Pair(backLead, backTrail), Iconv("EUC-KR", "JOHAB", johab)) << std::hex << expected;
}

TEST(Johab, EverySyllableMatchesIconv) {
    int entries = 0;
    for (int lead = 0xB0; lead <= 0xC8; ++lead)
        for (int trail = 0xA1; trail <= 0xFE; ++trail, ++entries) CheckEntry(lead, trail);
    EXPECT_EQ(entries, 2350);
}

TEST(Johab, EveryCompatibilityJamoMatchesIconv) {
    int entries = 0;
    for (int trail = 0xA1; trail <= 0xD3; ++trail, ++entries) CheckEntry(0xA4, trail);
    EXPECT_EQ(entries, 51);
}

TEST(Johab, CodesOutsideTheRepertoire) {
    uint8_t lead = 0, trail = 0;
    EXPECT_EQ(KD_KsToJohab(0xA1, 0xA1), 0);  // a symbol row
    EXPECT_EQ(KD_KsToJohab(0xB0, 0xA0), 0);  // trail below the row
    EXPECT_EQ(KD_KsToJohab(0xA4, 0xD4), 0);  // archaic jamo
    // "똠" is a Johab syllable without a KS X 1001 code.
    const std::string johab = Iconv("JOHAB", "UTF-8", "\xEB\x98\xA0");
    ASSERT_EQ(johab.size(), 2u);
    EXPECT_FALSE(KD_JohabToKs(static_cast<uint16_t>(static_cast<uint8_t>(johab[0]) << 8 | static_cast<uint8_t>(johab[1])),
                              &lead, &trail));
}

struct FieldCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(Johab, ToPrinterField) {
    const FieldCase cases[] = {
        {"ascii passes", "AB 12", "AB 12"},
        {"syllable", "\xB0\xA1" "A", "\x88\x61" "A"},
        {"jamo becomes two spaces", "\xA4\xA1" "A", "  A"},
        {"syllable lead with a bad trail", "\xB0\x41" "A", "  A"},
        {"symbols pass", "\xA1\xA2", "\xA1\xA2"},
        {"lead cut by the end of the field", "A\xB0", "A "},
        {"jamo lead cut by the end", "\xA4", " "},
    };
    for (const FieldCase& c : cases) {
        std::string out(c.in.size(), '\0');
        KD_ConvertToJohab(reinterpret_cast<const uint8_t*>(c.in.data()), reinterpret_cast<uint8_t*>(out.data()),
                          c.in.size());
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(Johab, FromPrinterField) {
    const FieldCase cases[] = {
        {"ascii passes", "OK 1", "OK 1"},
        {"syllable", "\x88\x61" "B", "\xB0\xA1" "B"},
        {"jamo", "\x88\x41", "\xA4\xA1"},
        {"not in KS X 1001", "\xFF\xFF" "C", "  C"},
        {"lead at the end", "C\x88", "C "},
    };
    for (const FieldCase& c : cases) {
        std::string out(c.in.size(), '\0');
        KD_ConvertFromJohab(reinterpret_cast<const uint8_t*>(c.in.data()), reinterpret_cast<uint8_t*>(out.data()),
                            c.in.size());
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(Johab, PanelLineText) {
    auto line = [](std::string_view text) {
        const KD_PanelLineText bytes = KD_MakePanelLineText(text);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(line("HELLO"), "HELLO           ");
    EXPECT_EQ(line("ABCDEFGHIJKLMNOPQRS"), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(line(std::string_view("AB\0CD", 5)), "AB              ");
    // UTF-8 "가A" and the same text already in EUC-KR give the same line.
    EXPECT_EQ(line("\xEA\xB0\x80" "A"), "\x88\x61" "A             ");
    EXPECT_EQ(line("\xB0\xA1" "A"), "\x88\x61" "A             ");
    // A character the code page lacks.
    EXPECT_EQ(line("\xE0\xB8\x81"), "?               ");  // Thai
    // 15 letters and a syllable: the syllable's second byte would lie past the field.
    EXPECT_EQ(line("ABCDEFGHIJKLMNO\xEA\xB0\x80"), "ABCDEFGHIJKLMNO ");
    // A UTF-8 sequence cut by the caller's length is dropped.
    EXPECT_EQ(line("AB\xEA\xB0"), "AB              ");
}

TEST(Johab, CallerTextRoundTrip) {
    const std::string utf8 = "\xED\x95\x9C\xEA\xB8\x80 OK";  // "한글 OK"
    const std::string codePage = KD_PanelCodePage(utf8);
    EXPECT_EQ(codePage, Iconv("EUC-KR", "UTF-8", "\xED\x95\x9C") + Iconv("EUC-KR", "UTF-8", "\xEA\xB8\x80") + " OK");
    EXPECT_EQ(KD_CallerText(codePage), utf8);
    EXPECT_EQ(KD_CallerText("\xB0"), "?");
}

}  // namespace
