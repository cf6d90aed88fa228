// Fonts with fontconfig (finding faces) and FreeType (one-bit glyphs). FreeType handles are
// not safe for concurrent use, so one lock covers every call; faces and fontconfig answers
// are kept between calls (see FontCache).

#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <map>
#include <mutex>
#include <strings.h>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace orvpw::platform {

// Rounding is done by adding half the divisor (36 of 72) before the integer division. For example,
// 8 points at 203 dpi gives (1624 + 36) / 72 = 23, where 1624 / 72 alone would truncate 22.56 to
// 22.
int FontPixelHeight(int points, int dpi) {
    if (points <= 0 || dpi <= 0) return 0;
    // The product is formed in 64 bits so that points times dpi cannot overflow an int; the
    // quotient is then clamped to INT32_MAX.
    const int64_t pixels = (static_cast<int64_t>(points) * dpi + 36) / 72;
    return static_cast<int>(std::min<int64_t>(pixels, INT32_MAX));
}

// Each loop step consumes one sequence and appends exactly one code point or one U+FFFD for it.
// Reserving the byte count is enough because no sequence yields more than one character.
std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // The lead byte fixes the sequence length, the payload bits kept from it and the
            // smallest value that length may encode; a stray continuation byte or a lead of 0xF8
            // and above leaves length 0.
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        }
        // `taken` counts the bytes consumed. When a continuation byte is missing or wrong, the
        // loop stops with `taken` pointing at it, so that byte starts the next step. For E2 82 41,
        // one U+FFFD stands for E2 82 and 41 then decodes as 'A'.
        int taken = 1;
        bool valid = length > 0;
        for (; valid && taken < length; ++taken) {
            if (i + taken >= text.size()) { valid = false; break; }
            const unsigned char next = static_cast<unsigned char>(text[i + taken]);
            if ((next & 0xC0) != 0x80) { valid = false; break; }
            value = (value << 6) | (next & 0x3F);
        }
        // Overlong forms (C0 80 gives 0, below 0x80), values past U+10FFFF and encoded surrogates
        // are rejected. These sequences are complete, so all their bytes are skipped behind one
        // U+FFFD.
        if (valid && (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)))
            valid = false;
        out.push_back(valid ? value : U'\uFFFD');
        i += valid ? static_cast<size_t>(length) : static_cast<size_t>(std::max(1, taken));
    }
    return out;
}

// A high surrogate followed by a low one becomes one character: D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = U+1F600.
std::u32string DecodeUtf16(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back(U'\uFFFD');
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

namespace {

// Taken by every public entry point that reaches FreeType, fontconfig or the cache; the helpers
// below assume it is held.
std::mutex g_fontLock;

FcConfig* Fontconfig() {
    // Initialised once. When FcInit fails, the null result is kept and every fontconfig lookup
    // then reports nothing.
    static FcConfig* config = FcInit() ? FcConfigGetCurrent() : nullptr;
    return config;
}

// One loaded font file face, shared by every Font that uses it. Its size is set before
// each use because fonts of different heights share it.
struct Face {
    // Counts the Face objects in existence, so the cache destructor can tell whether faces held by
    // a Font still need the FreeType library.
    static inline int live = 0;  // faces not yet closed
    FT_Face face = nullptr;
    int pixelHeight = 0;
    Face() { ++live; }
    ~Face() {
        if (face) FT_Done_Face(face);
        --live;
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    // Skips the FreeType call when this height is already set. When that call fails, the old
    // recorded height is kept and false is returned.
    bool SetPixelHeight(int height) {
        if (pixelHeight == height) return true;
        if (FT_IS_SCALABLE(face)) {
            if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(height)) != 0) return false;
        } else if (face->num_fixed_sizes > 0) {
            // A bitmap-only face: the strike nearest the height.
            int best = 0;
            // Picks the strike nearest in height. On a tie the earlier one wins, since only a
            // strictly smaller distance replaces it: with strikes 12, 16 and 24 and height 14, 12
            // is chosen.
            for (int i = 1; i < face->num_fixed_sizes; ++i)
                if (std::abs(face->available_sizes[i].height - height) <
                    std::abs(face->available_sizes[best].height - height))
                    best = i;
            if (FT_Select_Size(face, best) != 0) return false;
        }
        pixelHeight = height;
        return true;
    }
};

// Returns the n-th string of the object, or an empty string when there is none; HasFamily relies
// on the empty result to end its walk.
std::string PatternString(FcPattern* pattern, const char* object, int n = 0) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, n, &value) != FcResultMatch || !value) return {};
    return reinterpret_cast<const char*>(value);
}

// A font file and face index fontconfig named.
struct FontFile {
    std::string path;
    int index = 0;
    std::string family;
    FcCharSet* charset = nullptr;  // owned by the font set it came from
};

// Missing values keep their defaults (empty path or family, index 0, null charset); callers reject
// an empty path.
FontFile FileOf(FcPattern* pattern) {
    FontFile file;
    file.path = PatternString(pattern, FC_FILE);
    FcPatternGetInteger(pattern, FC_INDEX, 0, &file.index);
    file.family = PatternString(pattern, FC_FAMILY);
    FcPatternGetCharSet(pattern, FC_CHARSET, 0, &file.charset);
    return file;
}

FcPattern* BasePattern(bool bold, bool italic) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    return pattern;
}

// Walks the family names of the match until PatternString returns empty, comparing each with the
// asked name ignoring case, so "arial" matches "Arial".
bool HasFamily(FcPattern* match, const std::string& name) {
    for (int n = 0;; ++n) {
        std::string family = PatternString(match, FC_FAMILY, n);
        if (family.empty()) return false;
        if (strcasecmp(family.c_str(), name.c_str()) == 0) return true;
    }
}

// The fonts that lend glyphs the face lacks, best first (Hangul fonts ahead).
struct FallbackList {
    FcFontSet* set = nullptr;
    std::vector<FontFile> fonts;
};

// What is kept between calls: fontconfig's answers (matching is slow next to drawing a
// line) and open faces (memory maps of their files). Released when the program, or a
// library that carries this code, is unloaded.
struct FontCache {
    FT_Library library = nullptr;
    // FreeType initialisation is attempted once. After a failure, `library` stays null and
    // LoadFace returns null from then on.
    bool libraryTried = false;
    // Keyed by file path and face index. Entries are never removed before the cache itself goes,
    // so a face opened once stays open.
    std::map<std::pair<std::string, int>, std::shared_ptr<Face>> faces;
    // Only successful matches are stored; a failed match is asked of fontconfig again on the next
    // Open.
    std::map<std::string, std::pair<FontFile, bool>> matches;  // face asked -> file, found
    // std::map nodes do not move on insertion, so Impl::fallbacks may keep a pointer into an
    // entry.
    std::map<std::string, FallbackList> fallbacks;
    ~FontCache() {
        // The font sets are destroyed here because the charset pointers in each list point into
        // them.
        for (auto& entry : fallbacks)
            if (entry.second.set) FcFontSetDestroy(entry.second.set);
        faces.clear();
        // A Font still alive keeps its faces, and they need the library.
        if (library && Face::live == 0) FT_Done_FreeType(library);
    }
};

FontCache& Cache() {
    static FontCache cache;
    return cache;
}

// Style flags are appended to the name: "Arial" bold but not italic becomes "Arial|b", and bold
// italic becomes "Arial|bi".
std::string CacheKey(const std::string& name, bool bold, bool italic) {
    return name + (bold ? "|b" : "|") + (italic ? "i" : "");
}

std::shared_ptr<Face> LoadFace(const std::string& path, int index) {
    FontCache& cache = Cache();
    auto key = std::make_pair(path, index);
    if (auto found = cache.faces.find(key); found != cache.faces.end()) return found->second;
    if (!cache.libraryTried) {
        cache.libraryTried = true;
        if (FT_Init_FreeType(&cache.library) != 0) cache.library = nullptr;
    }
    if (!cache.library) return nullptr;
    // The Face is created before FT_New_Face, so a failed open is counted and uncounted by its own
    // constructor and destructor. The null face pointer then keeps the destructor from closing
    // anything, and the failure is not cached.
    auto face = std::make_shared<Face>();
    if (FT_New_Face(cache.library, path.c_str(), index, &face->face) != 0) {
        face->face = nullptr;
        return nullptr;
    }
    FT_Select_Charmap(face->face, FT_ENCODING_UNICODE);
    cache.faces[key] = face;
    return face;
}

// Builds, once per name and style, the ranked list that FaceFor searches. An empty list (no
// fontconfig, no sort result) is cached too and not retried.
const FallbackList& Fallbacks(const std::string& faceName, bool bold, bool italic) {
    std::map<std::string, FallbackList>& lists = Cache().fallbacks;
    const std::string key = CacheKey(faceName, bold, italic);
    if (auto found = lists.find(key); found != lists.end()) return found->second;
    FallbackList& list = lists[key];
    FcConfig* config = Fontconfig();
    if (!config) return list;
    FcPattern* pattern = BasePattern(bold, italic);
    // The asked family goes first, then the four Korean families, then the language "ko", so that
    // fontconfig's sort ranks fonts with Hangul high.
    if (!faceName.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(faceName.c_str()));
    for (const char* family : {"NanumGothic", "Noto Sans CJK KR", "UnDotum", "Baekmuk Gulim"})
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ko"));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // With trimming on, fontconfig drops fonts that add no characters beyond those ranked before
    // them.
    list.set = FcFontSort(config, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    constexpr int kMostFallbacks = 64;
    // At most 64 entries are kept. Fonts without a file or a character set are left out because
    // FaceFor needs both.
    for (int i = 0; list.set && i < list.set->nfont && i < kMostFallbacks; ++i) {
        FontFile file = FileOf(list.set->fonts[i]);
        if (!file.path.empty() && file.charset) list.fonts.push_back(file);
    }
    return list;
}

// The best face for a family name (empty = "sans-serif"); `found` tells whether the face is
// the one asked for.
bool MatchFamily(const std::string& name, bool bold, bool italic, FontFile& file, bool& found) {
    const std::string key = CacheKey(name, bold, italic);
    if (auto known = Cache().matches.find(key); known != Cache().matches.end()) {
        std::tie(file, found) = known->second;
        return true;
    }
    FcConfig* config = Fontconfig();
    if (!config) return false;
    // Builds a pattern for one family with the requested styles and applies fontconfig's
    // substitutions and defaults. It returns the best match, which the caller must destroy.
    auto match = [&](const std::string& family) -> FcPattern* {
        FcPattern* pattern = BasePattern(bold, italic);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* best = FcFontMatch(config, pattern, &result);
        FcPatternDestroy(pattern);
        return best;
    };
    FcPattern* best = name.empty() ? nullptr : match(name);
    // The match counts as the asked face only when one of its family names equals the name.
    // Otherwise, and for an empty name, it is replaced by the best "sans-serif" match.
    found = best && HasFamily(best, name);
    if (!found) {
        if (best) FcPatternDestroy(best);
        best = match("sans-serif");
    }
    if (!best) return false;
    file = FileOf(best);
    // The charset belongs to `best`, which is destroyed next, so it is cleared rather than left
    // dangling.
    file.charset = nullptr;
    FcPatternDestroy(best);
    if (file.path.empty()) return false;
    Cache().matches[key] = {file, found};
    return true;
}

// A face used by one Font with the styles it must synthesise.
struct FaceUse {
    std::shared_ptr<Face> face;
    bool emboldenSynthetic = false;
    bool slantSynthetic = false;
};

// A style is synthesised only when it is requested and the face's style flags lack it, so a real
// bold face is not emboldened again.
FaceUse UseFace(std::shared_ptr<Face> face, const FontRequest& request) {
    FaceUse use;
    use.face = std::move(face);
    use.emboldenSynthetic = request.bold && !(use.face->face->style_flags & FT_STYLE_FLAG_BOLD);
    use.slantSynthetic = request.italic && !(use.face->face->style_flags & FT_STYLE_FLAG_ITALIC);
    return use;
}

// Scales a value in font units to pixels, rounding half up.
int Scale(FT_Face face, long units, int pixelHeight) {
    // Half an em, with the sign of the value, is added before dividing. For example, 1854 units at
    // 24 px in a 2048-unit em gives (44496 + 1024) / 2048 = 22. A face that reports no em size is
    // taken as 2048 units.
    const long em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    return static_cast<int>((units * pixelHeight + (units >= 0 ? em / 2 : -em / 2)) / em);
}

}  // namespace

// Holds one Font's request, primary face and the lazily filled fallback state; every member
// function expects g_fontLock to be held.
struct Font::Impl {
    FontRequest request;
    std::string family;
    std::string path;
    bool fallback = false;
    FaceUse primary;
    std::string fallbackFamily;  // the family the fallback fonts are ranked for
    const FallbackList* fallbacks = nullptr;
    // Only ever appended to, so the indices stored in faceOf stay valid.
    std::vector<FaceUse> lent;  // fallback faces opened so far
    // Which face draws a character: -1 the primary, else an index into `lent`.
    mutable std::unordered_map<char32_t, int> faceOf;
    FontMetrics metrics;
    int underlinePosition = 0;  // pixels below the baseline to the line's top
    int underlineThickness = 1;
    int strikePosition = 0;     // pixels above the baseline to the line's top
    int strikeThickness = 1;

    // Requires the primary face to be set to request.pixelHeight, because the branch without OS/2
    // data reads the face's current size metrics.
    void ComputeMetrics() {
        FT_Face face = primary.face->face;
        const int px = request.pixelHeight;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        // Uses the OS/2 Windows ascent and descent when the table has them. Otherwise it uses
        // FreeType's 26.6 fixed-point size metrics, rounded up by adding 63 before shifting by 6.
        if (FT_IS_SCALABLE(face) && os2 && os2->version != 0xFFFF && os2->usWinAscent > 0) {
            metrics.ascent = Scale(face, os2->usWinAscent, px);
            metrics.descent = Scale(face, os2->usWinDescent, px);
        } else {
            metrics.ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
            metrics.descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
        }
        metrics.descent = std::max(metrics.descent, 0);
        metrics.lineHeight = metrics.ascent + metrics.descent;
        if (FT_IS_SCALABLE(face) && face->underline_thickness > 0) {
            underlineThickness = std::max(1, Scale(face, face->underline_thickness, px));
            // The face's underline position is negative below the baseline, so it is negated, and
            // half the thickness is taken off to get the top of a bar centred there. Without this
            // data the bar sits at half the descent, at least 1 pixel down.
            underlinePosition = std::max(1, Scale(face, -face->underline_position, px)) - underlineThickness / 2;
        } else {
            underlinePosition = std::max(1, metrics.descent / 2);
        }
        if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
            strikeThickness = std::max(1, Scale(face, os2->yStrikeoutSize, px));
            // Half the thickness is added to the OS/2 strike-out position to get the top of the
            // bar. Without the table the bar is placed 30% of the ascent up and is as thick as the
            // underline.
            strikePosition = Scale(face, os2->yStrikeoutPosition, px) + strikeThickness / 2;
        } else {
            strikeThickness = underlineThickness;
            strikePosition = metrics.ascent * 3 / 10 + strikeThickness / 2;
        }
    }

    // Index of the face that draws c (-1 = primary, also for a character nobody has).
    int FaceFor(char32_t c) {
        // Each character is decided once and remembered, including -1 for one that no font has.
        if (auto found = faceOf.find(c); found != faceOf.end()) return found->second;
        int chosen = -1;
        if (request.glyphFallback && FT_Get_Char_Index(primary.face->face, c) == 0) {
            // Ranked on the first missing glyph: most texts never need it.
            if (!fallbacks) fallbacks = &Fallbacks(fallbackFamily, request.bold, request.italic);
            for (const FontFile& file : fallbacks->fonts) {
                // The fontconfig character set is checked first, so font files that cannot have
                // the character are never opened.
                if (!FcCharSetHasChar(file.charset, c)) continue;
                std::shared_ptr<Face> face = LoadFace(file.path, file.index);
                // The loaded face must itself map c, since the set and the file's character map
                // could disagree.
                if (!face || FT_Get_Char_Index(face->face, c) == 0) continue;
                auto existing = std::find_if(lent.begin(), lent.end(),
                                             [&](const FaceUse& use) { return use.face == face; });
                // A font lending several characters gets one FaceUse, found by face identity.
                if (existing == lent.end()) existing = lent.insert(lent.end(), UseFace(face, request));
                chosen = static_cast<int>(existing - lent.begin());
                break;
            }
        }
        faceOf[c] = chosen;
        return chosen;
    }

    FaceUse& UseOf(int index) { return index < 0 ? primary : lent[static_cast<size_t>(index)]; }

    // Loads and renders the glyph of c one bit per pixel; null on failure.
    FT_GlyphSlot Render(char32_t c) {
        // The height is set after the face is chosen because faces are shared with Fonts of other
        // heights. The returned slot belongs to the face and is overwritten by its next load, so
        // callers must use it before rendering another character.
        FaceUse& use = UseOf(FaceFor(c));
        FT_Face face = use.face->face;
        if (!use.face->SetPixelHeight(request.pixelHeight)) return nullptr;
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) return nullptr;
        // The slant is applied only to outlines, so glyphs from bitmap strikes stay upright.
        if (use.slantSynthetic && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
            FT_GlyphSlot_Oblique(face->glyph);
        // Emboldening comes before rendering so that the one-bit bitmap includes the extra weight.
        if (use.emboldenSynthetic) FT_GlyphSlot_Embolden(face->glyph);
        if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0)
            return nullptr;
        return face->glyph;
    }

    // Advance of c in whole pixels, without rendering.
    int Advance(char32_t c) {
        // Loads the glyph with the same emboldening as Render, so the advance matches Draw's pen
        // step. The 26.6 advance is rounded to whole pixels by adding 32 before the shift.
        FaceUse& use = UseOf(FaceFor(c));
        FT_Face face = use.face->face;
        if (!use.face->SetPixelHeight(request.pixelHeight)) return 0;
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0)
            return 0;
        if (use.emboldenSynthetic) FT_GlyphSlot_Embolden(face->glyph);
        return static_cast<int>((face->glyph->advance.x + 32) >> 6);
    }

    template <typename PerLine>
    static void ForEachLine(std::u32string_view text, PerLine&& perLine) {
        size_t start = 0;
        int line = 0;
        // i runs one past the end so the last line is reported even without a terminator. "ab\n"
        // yields "ab" and an empty line; "a\r\n\rb" yields "a", "" and "b".
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != U'\r' && text[i] != U'\n') continue;
            perLine(line++, text.substr(start, i - start));
            if (i < text.size() && text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            start = i + 1;
        }
    }

    // Characters whose glyph fails to load add 0.
    int LineAdvance(std::u32string_view line) {
        int width = 0;
        for (char32_t c : line) width += Advance(c);
        return width;
    }
};

namespace {

// Sets or clears the bits of a rectangle, clipped to the view.
void FillRect(const MonoBitmapView& view, int left, int top, int width, int height, bool ink) {
    // A width or height of 0 or less, or a rectangle wholly outside the view, leaves the loops
    // empty.
    const int x0 = std::max(left, 0), x1 = std::min(left + width, view.width);
    const int y0 = std::max(top, 0), y1 = std::min(top + height, view.height);
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = view.bits + static_cast<ptrdiff_t>(y) * view.stride;
        for (int x = x0; x < x1; ++x) {
            // Pixel x lives in byte x / 8, most significant bit first, so pixel 10 is mask 0x20 in
            // byte 1.
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
            if (ink) row[x >> 3] |= mask;
            else row[x >> 3] &= static_cast<uint8_t>(~mask);
        }
    }
}

// Only the set pixels of the glyph are written, so pixels between strokes keep what the target
// held; each pixel is clipped on its own.
void BlitGlyph(const MonoBitmapView& view, const FT_Bitmap& bitmap, int left, int top, bool ink) {
    for (unsigned r = 0; r < bitmap.rows; ++r) {
        const int y = top + static_cast<int>(r);
        if (y < 0 || y >= view.height) continue;
        const unsigned char* source = bitmap.buffer + static_cast<ptrdiff_t>(r) * bitmap.pitch;
        uint8_t* row = view.bits + static_cast<ptrdiff_t>(y) * view.stride;
        for (unsigned c = 0; c < bitmap.width; ++c) {
            const int x = left + static_cast<int>(c);
            if (x < 0 || x >= view.width) continue;
            // One-bit bitmaps are read bit by bit. Any other pixel mode is read one byte per pixel
            // with 128 as the threshold.
            const bool on = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (source[c >> 3] & (0x80 >> (c & 7))) != 0
                                                                    : source[c] >= 128;
            if (!on) continue;
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
            if (ink) row[x >> 3] |= mask;
            else row[x >> 3] &= static_cast<uint8_t>(~mask);
        }
    }
}

}  // namespace

Font::Font(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The Impl releases its face references under the lock that guards the cache and Face::live.
Font::~Font() {
    std::lock_guard<std::mutex> lock(g_fontLock);
    m_impl.reset();
}

std::unique_ptr<Font> Font::Open(const FontRequest& request) {
    if (request.pixelHeight <= 0) return nullptr;
    std::lock_guard<std::mutex> lock(g_fontLock);
    auto impl = std::make_unique<Impl>();
    impl->request = request;
    std::shared_ptr<Face> face;
    if (!request.filePath.empty()) {
        // A pinned file always opens face 0, and its family name comes from the file itself.
        face = LoadFace(request.filePath, 0);
        if (!face) return nullptr;
        impl->path = request.filePath;
        impl->family = face->face->family_name ? face->face->family_name : "";
    } else {
        FontFile file;
        bool found = false;
        if (!MatchFamily(request.faceName, request.bold, request.italic, file, found)) return nullptr;
        face = LoadFace(file.path, file.index);
        if (!face) return nullptr;
        impl->path = file.path;
        impl->family = file.family;
        // True only when a name was asked and another face stands in; an empty name asks for the
        // default face.
        impl->fallback = !request.faceName.empty() && !found;
    }
    impl->primary = UseFace(face, request);
    // The size must be set before ComputeMetrics, which reads the face's size metrics.
    if (!face->SetPixelHeight(request.pixelHeight)) return nullptr;
    // Fallback fonts are ranked for the asked name, or for the pinned file's own family.
    impl->fallbackFamily = request.filePath.empty() ? request.faceName : impl->family;
    impl->ComputeMetrics();
    return std::unique_ptr<Font>(new Font(std::move(impl)));
}

// These take no lock because the values are set in Open and never change.
const std::string& Font::FamilyName() const { return m_impl->family; }
const std::string& Font::FilePath() const { return m_impl->path; }
bool Font::IsFallback() const { return m_impl->fallback; }
FontMetrics Font::Metrics() const { return m_impl->metrics; }

bool Font::HasGlyph(char32_t c) const {
    std::lock_guard<std::mutex> lock(g_fontLock);
    // FaceFor also returns -1 for a character that no font has, so the chosen face's character map
    // is checked again.
    FaceUse& use = m_impl->UseOf(m_impl->FaceFor(c));
    return FT_Get_Char_Index(use.face->face, c) != 0;
}

TextExtent Font::Measure(std::u32string_view text) const {
    std::lock_guard<std::mutex> lock(g_fontLock);
    TextExtent extent;
    // Needed because ForEachLine reports one empty line for an empty text, which would give a
    // line's height.
    if (text.empty()) return extent;
    Impl::ForEachLine(text, [&](int line, std::u32string_view part) {
        extent.width = std::max(extent.width, m_impl->LineAdvance(part));
        // The last line reported sets the height, so three lines of 30 pixels give 90.
        extent.height = (line + 1) * m_impl->metrics.lineHeight;
    });
    return extent;
}

void Font::Draw(std::u32string_view text, int x, int y, const MonoBitmapView& target, bool ink) const {
    // Returns before drawing anything when the buffer is missing, the target is empty, or a row of
    // `stride` bytes cannot hold `width` bits.
    if (!target.bits || target.width <= 0 || target.height <= 0 || target.stride * 8 < target.width) return;
    std::lock_guard<std::mutex> lock(g_fontLock);
    Impl& impl = *m_impl;
    Impl::ForEachLine(text, [&](int line, std::u32string_view part) {
        const int baseline = y + line * impl.metrics.lineHeight + impl.metrics.ascent;
        int pen = x;
        for (char32_t c : part) {
            FT_GlyphSlot slot = impl.Render(c);
            // A glyph that fails to load or render is skipped without moving the pen.
            if (!slot) continue;
            BlitGlyph(target, slot->bitmap, pen + slot->bitmap_left, baseline - slot->bitmap_top, ink);
            pen += static_cast<int>((slot->advance.x + 32) >> 6);
        }
        // Underline and strike-out span the pen's travel, so an empty line draws neither.
        const int width = pen - x;
        if (impl.request.underline)
            FillRect(target, x, baseline + impl.underlinePosition, width, impl.underlineThickness, ink);
        if (impl.request.strikeOut)
            FillRect(target, x, baseline - impl.strikePosition, width, impl.strikeThickness, ink);
    });
}

}  // namespace orvpw::platform
