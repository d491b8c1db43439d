/*
 * Small portable vector layer for the decoder's hot loops: eight signed
 * 16-bit lanes. SSE2 on x86-64, NEON on little-endian ARM, nothing
 * elsewhere (VX_SIMD stays 0 and the callers use their scalar code, which
 * gives the same bytes). Define VELDRIX_NO_SIMD to force the scalar code.
 */
#ifndef VELDRIX_SIMD_H
#define VELDRIX_SIMD_H

#include <stdint.h>

#if !defined(VELDRIX_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define VX_SIMD 1
typedef __m128i vx16;
static inline vx16 vx_load(const int16_t *p) { return _mm_load_si128((const __m128i *)p); }
static inline vx16 vx_loadu(const int16_t *p) { return _mm_loadu_si128((const __m128i *)p); }
static inline void vx_store(int16_t *p, vx16 v) { _mm_store_si128((__m128i *)p, v); }
static inline vx16 vx_set1(int16_t k) { return _mm_set1_epi16(k); }
static inline vx16 vx_add(vx16 a, vx16 b) { return _mm_add_epi16(a, b); }
static inline vx16 vx_sub(vx16 a, vx16 b) { return _mm_sub_epi16(a, b); }
static inline vx16 vx_mullo(vx16 a, vx16 b) { return _mm_mullo_epi16(a, b); }
/* floor(a * k / 32768) for |k| < 16384: a high multiply by 2k. */
static inline vx16 vx_mulq15(vx16 a, int16_t k) { return _mm_mulhi_epi16(a, _mm_set1_epi16((int16_t)(2 * k))); }
#define vx_shl(v, n) _mm_slli_epi16((v), (n))
#define vx_sra(v, n) _mm_srai_epi16((v), (n))
#define vx_srl(v, n) _mm_srli_epi16((v), (n))
static inline vx16 vx_and(vx16 a, vx16 b) { return _mm_and_si128(a, b); }
static inline vx16 vx_or(vx16 a, vx16 b) { return _mm_or_si128(a, b); }
/* 8 bytes -> 8 lanes, zero-extended. */
static inline vx16 vx_load8u(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)p), _mm_setzero_si128());
}
/* 4 bytes -> 8 lanes, each byte twice: b0 b0 b1 b1 b2 b2 b3 b3. */
static inline vx16 vx_load4u_dup(const uint8_t *p) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
    __m128i b = _mm_cvtsi32_si128((int)w);
    b = _mm_unpacklo_epi8(b, b);
    return _mm_unpacklo_epi8(b, _mm_setzero_si128());
}
static inline vx16 vx_clamp255(vx16 v) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}
/* Store 8 lanes as 16-bit values, little-endian byte order. */
static inline void vx_store_u16le(uint16_t *p, vx16 v) { _mm_storeu_si128((__m128i *)p, v); }
/* Store 8 pixels as bytes r, g, b, 0xFF (lanes hold 0..255). */
static inline void vx_store_rgba(uint16_t *p, vx16 r, vx16 g, vx16 b) {
    __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    __m128i ba = _mm_or_si128(b, _mm_set1_epi16((int16_t)0xFF00));
    _mm_storeu_si128((__m128i *)p, _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128((__m128i *)(p + 8), _mm_unpackhi_epi16(rg, ba));
}

#elif !defined(VELDRIX_NO_SIMD) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#include <arm_neon.h>
#define VX_SIMD 1
typedef int16x8_t vx16;
static inline vx16 vx_load(const int16_t *p) { return vld1q_s16(p); }
static inline vx16 vx_loadu(const int16_t *p) { return vld1q_s16(p); }
static inline void vx_store(int16_t *p, vx16 v) { vst1q_s16(p, v); }
static inline vx16 vx_set1(int16_t k) { return vdupq_n_s16(k); }
static inline vx16 vx_add(vx16 a, vx16 b) { return vaddq_s16(a, b); }
static inline vx16 vx_sub(vx16 a, vx16 b) { return vsubq_s16(a, b); }
static inline vx16 vx_mullo(vx16 a, vx16 b) { return vmulq_s16(a, b); }
/* floor(a * k / 32768): the doubling high multiply (k is never -32768). */
static inline vx16 vx_mulq15(vx16 a, int16_t k) { return vqdmulhq_n_s16(a, k); }
#define vx_shl(v, n) vshlq_n_s16((v), (n))
#define vx_sra(v, n) vshrq_n_s16((v), (n))
#define vx_srl(v, n) vreinterpretq_s16_u16(vshrq_n_u16(vreinterpretq_u16_s16(v), (n)))
static inline vx16 vx_and(vx16 a, vx16 b) { return vandq_s16(a, b); }
static inline vx16 vx_or(vx16 a, vx16 b) { return vorrq_s16(a, b); }
static inline vx16 vx_load8u(const uint8_t *p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }
static inline vx16 vx_load4u_dup(const uint8_t *p) {
    uint8x8_t b = vld1_u8(p); /* only the first four bytes are used */
    return vreinterpretq_s16_u16(vmovl_u8(vzip_u8(b, b).val[0]));
}
static inline vx16 vx_clamp255(vx16 v) { return vminq_s16(vmaxq_s16(v, vdupq_n_s16(0)), vdupq_n_s16(255)); }
static inline void vx_store_u16le(uint16_t *p, vx16 v) { vst1q_u16(p, vreinterpretq_u16_s16(v)); }
static inline void vx_store_rgba(uint16_t *p, vx16 r, vx16 g, vx16 b) {
    uint8x8x4_t px;
    px.val[0] = vmovn_u16(vreinterpretq_u16_s16(r));
    px.val[1] = vmovn_u16(vreinterpretq_u16_s16(g));
    px.val[2] = vmovn_u16(vreinterpretq_u16_s16(b));
    px.val[3] = vdup_n_u8(0xFF);
    vst4_u8((uint8_t *)p, px);
}
#else
#define VX_SIMD 0
#endif

#endif /* VELDRIX_SIMD_H */
