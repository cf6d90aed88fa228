// Small vector helpers of the plane loops: a 16 x 16 byte transpose, a 16-byte reverse,
// and the per-line sums and counts of the heat history. Each has a plain fallback.
#pragma once
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
// out[j][i] = rows[i][offset + j] for 16 rows of 16 bytes.
inline void TransposeRows16(const uint8_t* const (&rows)[16], size_t offset, uint8_t (&out)[16][16]) {
    __m128i a[16];
    for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + offset));
    __m128i b[16];
    for (int i = 0; i < 8; ++i) {
        b[2 * i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    __m128i c[16];  // c[4 q + k]: rows 4q..4q+3, bytes 4k..4k+3
    for (int q = 0; q < 4; ++q) {
        c[4 * q + 0] = _mm_unpacklo_epi16(b[4 * q + 0], b[4 * q + 2]);
        c[4 * q + 1] = _mm_unpackhi_epi16(b[4 * q + 0], b[4 * q + 2]);
        c[4 * q + 2] = _mm_unpacklo_epi16(b[4 * q + 1], b[4 * q + 3]);
        c[4 * q + 3] = _mm_unpackhi_epi16(b[4 * q + 1], b[4 * q + 3]);
    }
    __m128i d[16];  // d[8 h + p]: rows 8h..8h+7, bytes 2p, 2p + 1
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 4; ++k) {
            d[8 * h + 2 * k] = _mm_unpacklo_epi32(c[8 * h + k], c[8 * h + 4 + k]);
            d[8 * h + 2 * k + 1] = _mm_unpackhi_epi32(c[8 * h + k], c[8 * h + 4 + k]);
        }
    for (int p = 0; p < 8; ++p) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2 * p]), _mm_unpacklo_epi64(d[p], d[8 + p]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2 * p + 1]), _mm_unpackhi_epi64(d[p], d[8 + p]));
    }
}
#endif

// to[i] = from[count - 1 - i].
inline void ReverseBytes(const uint8_t* from, uint8_t* to, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16 - i));
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    }
#endif
    for (; i < count; ++i) to[i] = from[count - 1 - i];
}

// The sum of a line's bytes and how many exceed each of four thresholds.
struct LineCounts {
    int sum = 0;
    int above[4] = {0, 0, 0, 0};
};
inline LineCounts CountLine(const uint8_t* line, int count, const uint8_t (&thresholds)[4]) {
    LineCounts c;
    int i = 0;
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i limits[4];
    for (int k = 0; k < 4; ++k) limits[k] = _mm_set1_epi8(static_cast<char>(thresholds[k] ^ 0x80));
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= count) {
        // Counts gather in bytes for at most 255 blocks before they are summed.
        __m128i hits[4] = {zero, zero, zero, zero};
        __m128i sums = zero;
        for (int blocks = 0; blocks < 255 && i + 16 <= count; ++blocks, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
            const __m128i signedV = _mm_xor_si128(v, bias);
            for (int k = 0; k < 4; ++k) hits[k] = _mm_sub_epi8(hits[k], _mm_cmpgt_epi8(signedV, limits[k]));
        }
        c.sum += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
        for (int k = 0; k < 4; ++k) {
            const __m128i total = _mm_sad_epu8(hits[k], zero);
            c.above[k] += _mm_cvtsi128_si32(total) + _mm_cvtsi128_si32(_mm_srli_si128(total, 8));
        }
    }
#endif
    for (; i < count; ++i) {
        c.sum += line[i];
        for (int k = 0; k < 4; ++k) c.above[k] += line[i] > thresholds[k];
    }
    return c;
}
