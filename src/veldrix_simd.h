/*
 * Small portable vector layer for the decoder's hot loops: eight signed
 * 16-bit lanes. SSE2 on x86-64, NEON on little-endian ARM, nothing
 * elsewhere (VX_SIMD stays 0 and the callers use their scalar code, which
 * gives the same bytes). Define VELDRIX_NO_SIMD to force the scalar code.
 * VELDRIX_EMULATE_DSP (tests only) makes any build take the ARMv7E-M paths
 * below: no vector passes, the lane kernels on the plain-C lane operations.
 *
 * Besides the plain lane operations:
 *   vxp  vx_pair(a, b)            a, b taken together for vxp_dot
 *   vxw  vxp_dot(p, ka, kb)       a*ka + b*kb per lane, exact in 32 bits
 *                                 (ka, kb not both -32768)
 *   vxw  vxw_add(x, y)            32-bit lane sum
 *   vx16 vxw_shrn(x, n)           (int16_t)(x >> n) per lane, 1 <= n <= 16
 *   vx_load_cols<N>(blk, c)       c[j][k] = blk[8k + j] for j < N (N = 2, 4, 8)
 *   vx_store_rows_u8(out, p)      out[8k + j] = clamp(p[j][k], 0, 255)
 *   vx16 vx_load_sum2x2(p, q)     lanes 0-3: 2x2 sums of the two 8-byte rows
 *                                 at p, lanes 4-7: the same at q
 *   vx16 vx_load_pairsum(p)       lane i: p[2i] + p[2i + 1] (16 bytes)
 *   vx_store_u8x8(p, v)           p[i] = clamp(lane i, 0, 255), 8 bytes
 *   vx16 vx_load4u_2(p, q)        lanes 0-3: the bytes p[0..3], 4-7: q[0..3]
 *   vx16 vx_load2u_x4(p)          lanes 0-3: p[0], lanes 4-7: p[1]
 */
#ifndef VELDRIX_SIMD_H
#define VELDRIX_SIMD_H

#include <stdint.h>

#if defined(VELDRIX_EMULATE_DSP) && !defined(VELDRIX_NO_SIMD)
#define VELDRIX_NO_SIMD
#endif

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

struct vxw { __m128i lo, hi; };
struct vxp { __m128i lo, hi; };  /* interleaved a0 b0 a1 b1 ... */
static inline vxp vx_pair(vx16 a, vx16 b) {
    vxp p = { _mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b) };
    return p;
}
static inline vxw vxp_dot(vxp p, int16_t ka, int16_t kb) {
    const __m128i k = _mm_set1_epi32((int)(((uint32_t)(uint16_t)kb << 16) | (uint16_t)ka));
    vxw r = { _mm_madd_epi16(p.lo, k), _mm_madd_epi16(p.hi, k) };
    return r;
}
static inline vxw vxw_add(vxw x, vxw y) {
    vxw r = { _mm_add_epi32(x.lo, y.lo), _mm_add_epi32(x.hi, y.hi) };
    return r;
}
/* Bits n..n+15 sign-extended, so the pack never saturates. */
#define vxw_shrn(x, n)                                                   \
    _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32((x).lo, 16 - (n)), 16), \
                    _mm_srai_epi32(_mm_slli_epi32((x).hi, 16 - (n)), 16))

template <int N>
static inline void vx_load_cols(const int16_t *p, vx16 *c) {
    __m128i r0 = vx_load(p), r1 = vx_load(p + 8), r2 = vx_load(p + 16), r3 = vx_load(p + 24);
    __m128i r4 = vx_load(p + 32), r5 = vx_load(p + 40), r6 = vx_load(p + 48), r7 = vx_load(p + 56);
    __m128i a = _mm_unpacklo_epi16(r0, r1), cc = _mm_unpacklo_epi16(r2, r3);
    __m128i e = _mm_unpacklo_epi16(r4, r5), g = _mm_unpacklo_epi16(r6, r7);
    __m128i ac0 = _mm_unpacklo_epi32(a, cc), eg0 = _mm_unpacklo_epi32(e, g);
    c[0] = _mm_unpacklo_epi64(ac0, eg0);
    c[1] = _mm_unpackhi_epi64(ac0, eg0);
    if (N > 2) {
        __m128i ac1 = _mm_unpackhi_epi32(a, cc), eg1 = _mm_unpackhi_epi32(e, g);
        c[2] = _mm_unpacklo_epi64(ac1, eg1);
        c[3] = _mm_unpackhi_epi64(ac1, eg1);
    }
    if (N > 4) {
        __m128i b = _mm_unpackhi_epi16(r0, r1), d = _mm_unpackhi_epi16(r2, r3);
        __m128i f = _mm_unpackhi_epi16(r4, r5), h = _mm_unpackhi_epi16(r6, r7);
        __m128i bd0 = _mm_unpacklo_epi32(b, d), fh0 = _mm_unpacklo_epi32(f, h);
        __m128i bd1 = _mm_unpackhi_epi32(b, d), fh1 = _mm_unpackhi_epi32(f, h);
        c[4] = _mm_unpacklo_epi64(bd0, fh0);
        c[5] = _mm_unpackhi_epi64(bd0, fh0);
        c[6] = _mm_unpacklo_epi64(bd1, fh1);
        c[7] = _mm_unpackhi_epi64(bd1, fh1);
    }
}
static inline void vx_store_rows_u8(uint8_t *out, const vx16 *p) {
    __m128i a = _mm_packus_epi16(p[0], p[4]), b = _mm_packus_epi16(p[1], p[5]);
    __m128i c = _mm_packus_epi16(p[2], p[6]), d = _mm_packus_epi16(p[3], p[7]);
    __m128i u0 = _mm_unpacklo_epi8(a, b), u1 = _mm_unpackhi_epi8(a, b);
    __m128i u2 = _mm_unpacklo_epi8(c, d), u3 = _mm_unpackhi_epi8(c, d);
    __m128i v0 = _mm_unpacklo_epi16(u0, u2), v1 = _mm_unpackhi_epi16(u0, u2);
    __m128i v2 = _mm_unpacklo_epi16(u1, u3), v3 = _mm_unpackhi_epi16(u1, u3);
    _mm_storeu_si128((__m128i *)(void *)out, _mm_unpacklo_epi32(v0, v2));
    _mm_storeu_si128((__m128i *)(void *)(out + 16), _mm_unpackhi_epi32(v0, v2));
    _mm_storeu_si128((__m128i *)(void *)(out + 32), _mm_unpacklo_epi32(v1, v3));
    _mm_storeu_si128((__m128i *)(void *)(out + 48), _mm_unpackhi_epi32(v1, v3));
}
static inline vx16 vx_load4u_2(const uint8_t *p, const uint8_t *q) {
    uint32_t a, b;
    __builtin_memcpy(&a, p, 4);
    __builtin_memcpy(&b, q, 4);
    __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128((int)a), _mm_cvtsi32_si128((int)b));
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
static inline vx16 vx_load2u_x4(const uint8_t *p) {
    return _mm_unpacklo_epi64(_mm_set1_epi16(p[0]), _mm_set1_epi16(p[1]));
}
static inline void vx_store_u8x8(uint8_t *p, vx16 v) { _mm_storel_epi64((__m128i *)(void *)p, _mm_packus_epi16(v, v)); }
static inline vx16 vx_load_pairsum(const uint8_t *p) {
    const __m128i a = _mm_loadu_si128((const __m128i *)(const void *)p);
    return _mm_add_epi16(_mm_and_si128(a, _mm_set1_epi16(0xFF)), _mm_srli_epi16(a, 8));
}
static inline vx16 vx_load_sum2x2(const uint8_t *p, const uint8_t *q) {
    const __m128i z = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    __m128i a = _mm_loadu_si128((const __m128i *)(const void *)p), b = _mm_loadu_si128((const __m128i *)(const void *)q);
    __m128i va = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpackhi_epi8(a, z));
    __m128i vb = _mm_add_epi16(_mm_unpacklo_epi8(b, z), _mm_unpackhi_epi8(b, z));
    return _mm_packs_epi32(_mm_madd_epi16(va, one), _mm_madd_epi16(vb, one));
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
struct vxw { int32x4_t lo, hi; };
struct vxp { int16x8_t a, b; };
static inline vxp vx_pair(vx16 a, vx16 b) {
    vxp p = { a, b };
    return p;
}
static inline vxw vxp_dot(vxp p, int16_t ka, int16_t kb) {
    vxw r = { vmlal_n_s16(vmull_n_s16(vget_low_s16(p.a), ka), vget_low_s16(p.b), kb),
              vmlal_n_s16(vmull_n_s16(vget_high_s16(p.a), ka), vget_high_s16(p.b), kb) };
    return r;
}
static inline vxw vxw_add(vxw x, vxw y) {
    vxw r = { vaddq_s32(x.lo, y.lo), vaddq_s32(x.hi, y.hi) };
    return r;
}
#define vxw_shrn(x, n) vcombine_s16(vshrn_n_s32((x).lo, (n)), vshrn_n_s32((x).hi, (n)))

template <int N>
static inline void vx_load_cols(const int16_t *p, vx16 *c) {
    int16x8x2_t a = vzipq_s16(vld1q_s16(p), vld1q_s16(p + 8));
    int16x8x2_t b = vzipq_s16(vld1q_s16(p + 16), vld1q_s16(p + 24));
    int16x8x2_t e = vzipq_s16(vld1q_s16(p + 32), vld1q_s16(p + 40));
    int16x8x2_t g = vzipq_s16(vld1q_s16(p + 48), vld1q_s16(p + 56));
    int32x4x2_t ac = vzipq_s32(vreinterpretq_s32_s16(a.val[0]), vreinterpretq_s32_s16(b.val[0]));
    int32x4x2_t eg = vzipq_s32(vreinterpretq_s32_s16(e.val[0]), vreinterpretq_s32_s16(g.val[0]));
    c[0] = vcombine_s16(vreinterpret_s16_s32(vget_low_s32(ac.val[0])), vreinterpret_s16_s32(vget_low_s32(eg.val[0])));
    c[1] = vcombine_s16(vreinterpret_s16_s32(vget_high_s32(ac.val[0])), vreinterpret_s16_s32(vget_high_s32(eg.val[0])));
    if (N > 2) {
        c[2] = vcombine_s16(vreinterpret_s16_s32(vget_low_s32(ac.val[1])), vreinterpret_s16_s32(vget_low_s32(eg.val[1])));
        c[3] = vcombine_s16(vreinterpret_s16_s32(vget_high_s32(ac.val[1])), vreinterpret_s16_s32(vget_high_s32(eg.val[1])));
    }
    if (N > 4) {
        int32x4x2_t bd = vzipq_s32(vreinterpretq_s32_s16(a.val[1]), vreinterpretq_s32_s16(b.val[1]));
        int32x4x2_t fh = vzipq_s32(vreinterpretq_s32_s16(e.val[1]), vreinterpretq_s32_s16(g.val[1]));
        c[4] = vcombine_s16(vreinterpret_s16_s32(vget_low_s32(bd.val[0])), vreinterpret_s16_s32(vget_low_s32(fh.val[0])));
        c[5] = vcombine_s16(vreinterpret_s16_s32(vget_high_s32(bd.val[0])), vreinterpret_s16_s32(vget_high_s32(fh.val[0])));
        c[6] = vcombine_s16(vreinterpret_s16_s32(vget_low_s32(bd.val[1])), vreinterpret_s16_s32(vget_low_s32(fh.val[1])));
        c[7] = vcombine_s16(vreinterpret_s16_s32(vget_high_s32(bd.val[1])), vreinterpret_s16_s32(vget_high_s32(fh.val[1])));
    }
}
static inline void vx_store_rows_u8(uint8_t *out, const vx16 *p) {
    uint8x16_t a = vcombine_u8(vqmovun_s16(p[0]), vqmovun_s16(p[4]));
    uint8x16_t b = vcombine_u8(vqmovun_s16(p[1]), vqmovun_s16(p[5]));
    uint8x16_t c = vcombine_u8(vqmovun_s16(p[2]), vqmovun_s16(p[6]));
    uint8x16_t d = vcombine_u8(vqmovun_s16(p[3]), vqmovun_s16(p[7]));
    uint8x16x2_t u01 = vzipq_u8(a, b), u23 = vzipq_u8(c, d);
    uint16x8x2_t v01 = vzipq_u16(vreinterpretq_u16_u8(u01.val[0]), vreinterpretq_u16_u8(u23.val[0]));
    uint16x8x2_t v23 = vzipq_u16(vreinterpretq_u16_u8(u01.val[1]), vreinterpretq_u16_u8(u23.val[1]));
    uint32x4x2_t w01 = vzipq_u32(vreinterpretq_u32_u16(v01.val[0]), vreinterpretq_u32_u16(v23.val[0]));
    uint32x4x2_t w23 = vzipq_u32(vreinterpretq_u32_u16(v01.val[1]), vreinterpretq_u32_u16(v23.val[1]));
    vst1q_u8(out, vreinterpretq_u8_u32(w01.val[0]));
    vst1q_u8(out + 16, vreinterpretq_u8_u32(w01.val[1]));
    vst1q_u8(out + 32, vreinterpretq_u8_u32(w23.val[0]));
    vst1q_u8(out + 48, vreinterpretq_u8_u32(w23.val[1]));
}
static inline vx16 vx_load4u_2(const uint8_t *p, const uint8_t *q) {
    uint32_t a, b;
    __builtin_memcpy(&a, p, 4);
    __builtin_memcpy(&b, q, 4);
    uint32x2_t v = vset_lane_u32(b, vdup_n_u32(a), 1);
    return vreinterpretq_s16_u16(vmovl_u8(vreinterpret_u8_u32(v)));
}
static inline vx16 vx_load2u_x4(const uint8_t *p) {
    return vreinterpretq_s16_u16(vcombine_u16(vdup_n_u16(p[0]), vdup_n_u16(p[1])));
}
static inline vx16 vx_load_pairsum(const uint8_t *p) { return vreinterpretq_s16_u16(vpaddlq_u8(vld1q_u8(p))); }
static inline void vx_store_u8x8(uint8_t *p, vx16 v) { vst1_u8(p, vqmovun_s16(v)); }
static inline vx16 vx_load_sum2x2(const uint8_t *p, const uint8_t *q) {
    uint16x8_t a = vpaddlq_u8(vld1q_u8(p)), b = vpaddlq_u8(vld1q_u8(q));
    uint16x4_t sa = vadd_u16(vget_low_u16(a), vget_high_u16(a));
    uint16x4_t sb = vadd_u16(vget_low_u16(b), vget_high_u16(b));
    return vreinterpretq_s16_u16(vcombine_u16(sa, sb));
}
#else
#define VX_SIMD 0
#endif

/*
 * Two 16-bit lanes in one 32-bit word, lane 0 in the low half: the ARMv7E-M
 * DSP instructions (Cortex-M4, M7, M33) through the ACLE intrinsics where the
 * core has them (VX_DSP 1), the same operations in plain C everywhere else,
 * so that the kernels written with them build, and are tested, on any host.
 *   vx2 vx2_add(a, b), vx2_sub(a, b)   lane sums and differences, mod 2^16
 *   vx2 vx2_usat(a, n)                 signed lanes clamped to 0..2^n - 1
 *   vx2 vx2_bytes02(w), vx2_bytes13(w) bytes 0 and 2 (1 and 3) of w as lanes
 *   vx2 vx2_sbytes02(w), _sbytes13(w)  the same bytes sign-extended
 *   vx2 vx2_add_bytes13(a, w)          a + vx2_bytes13(w)
 *   vx2 vx2_mulsh7(a, k)               (lane * k) >> 7 per lane, the products
 *                                      exact in 32 bits, the results kept
 *                                      modulo 2^16
 *   vx2 vx2_pairsum(w)                 bytes 0 + 1 and 2 + 3 of w as lanes
 *   vx2 vx2_mulsh10(a, k)              (lane * k) >> 10 per lane, likewise
 *   vx2 vx2_dotsh10(a, ka, b, kb)      (lane a * ka + lane b * kb) >> 10
 *   vx2 vx2_mulq15x4(a, k)             ((lane * 4 mod 2^16) * k) >> 15 per lane,
 *                                      |k| < 16384 (the IDCT's first pass)
 *   vx2 vx2_join_lo(a, b)              lane 0 of a, then lane 0 of b
 *   vx2 vx2_join_hi(a, b)              lane 1 of a, then lane 1 of b
 *   vx2 vx2_mulsh8(a, k)               (lane * k) >> 8 per lane, likewise
 *   int vx2_dot(a, b)                  lane 0 of a times lane 0 of b plus lane 1
 *                                      times lane 1, modulo 2^32
 *   int vx2_dotdiff(a, b)              the same with the lane 1 product taken
 *                                      away
 *   int vx2_dotdiff_add(a, b, acc)     vx2_dotdiff(a, b) + acc
 *   vx2 vx2_pack_sh8(lo, hi)           lo >> 8, then hi >> 8, modulo 2^16
 *   uint32_t vx2_swap_bytes(w)         the two bytes of each lane exchanged
 *   uint32_t vx2_ycc565(y12, c, kRB, kG)  one RGB565 pixel: with the chroma
 *                                      lanes c = (b, r), the channels
 *                                      R = y12 + r kRB[0], G = y12 + b kG[0] +
 *                                      r kG[1], B = y12 + b kRB[1] (sums mod
 *                                      2^32), each taken as x >> 12 clamped
 *                                      to 0..255, cut to its 565 field
 *   vx2 vx2_mulsh11(a, k)              (lane * k) >> 11 per lane, likewise
 *   vx2 vx2_hadd(a, b)                 (lane a + lane b) >> 1 per lane (no overflow)
 *   vx2 vx2_sra4(a)                    lane >> 4 per lane (arithmetic)
 *   uint32_t vx_in_register(k)         k, which the compiler then keeps in a
 *                                      register rather than as an immediate
 *                                      (the shifted-operand forms want one)
 */
typedef uint32_t vx2;
#if !defined(VELDRIX_NO_SIMD) && defined(__ARM_FEATURE_SIMD32) && defined(__BYTE_ORDER__) && \
    (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#include <arm_acle.h>
#define VX_DSP_CORE 1
#if !defined(VELDRIX_WITH_DSP_KERNELS) || VELDRIX_WITH_DSP_KERNELS
#define VX_DSP 1
#else
#define VX_DSP 0
#endif
/* The halfword packs have no intrinsic, and the compiler spells them as
 * two or three instructions. */
static inline vx2 vx2_join_lo(vx2 a, vx2 b) {
    vx2 r;
    __asm__("pkhbt %0, %1, %2, lsl #16" : "=r"(r) : "r"(a), "r"(b));
    return r;
}
static inline vx2 vx2_join_hi(vx2 a, vx2 b) {
    vx2 r;
    __asm__("pkhtb %0, %2, %1, asr #16" : "=r"(r) : "r"(a), "r"(b));
    return r;
}
/* (lane * k) >> 16 per lane, k any 32-bit constant: the top 32 bits of the
 * 48-bit products, so (lane * k) >> n is the lane times k * 2^(16 - n). */
static inline vx2 vx2_mulwide(vx2 a, int k) {
    int lo, hi;
    __asm__("smulwb %0, %1, %2" : "=r"(lo) : "r"(k), "r"(a));
    __asm__("smulwt %0, %1, %2" : "=r"(hi) : "r"(k), "r"(a));
    vx2 r;
    __asm__("pkhbt %0, %1, %2, lsl #16" : "=r"(r) : "r"(lo), "r"(hi));
    return r;
}
static inline vx2 vx2_pairsum(uint32_t w) {
    vx2 r;
    __asm__("uxtab16 %0, %1, %2, ror #8" : "=r"(r) : "r"(__uxtb16(w)), "r"(w));
    return r;
}
static inline vx2 vx2_mulsh10(vx2 a, int k) { return vx2_mulwide(a, k * 64); }
static inline vx2 vx2_dotsh10(vx2 a, int ka, vx2 b, int kb) {
    int lo, hi;
    __asm__("smulbb %0, %1, %2" : "=r"(lo) : "r"(a), "r"(ka));
    __asm__("smlabb %0, %1, %2, %3" : "=r"(lo) : "r"(b), "r"(kb), "r"(lo));
    __asm__("smultb %0, %1, %2" : "=r"(hi) : "r"(a), "r"(ka));
    __asm__("smlatb %0, %1, %2, %3" : "=r"(hi) : "r"(b), "r"(kb), "r"(hi));
    vx2 r;
    __asm__("pkhbt %0, %1, %2, lsl #6" : "=r"(r) : "r"(lo >> 10), "r"(hi));
    return r;
}
static inline vx2 vx2_mulsh7(vx2 a, int k) { return vx2_mulwide(a, k * 512); }
static inline vx2 vx2_mulsh11(vx2 a, int k) { return vx2_mulwide(a, k * 32); }
static inline vx2 vx2_hadd(vx2 a, vx2 b) { return (vx2)__shadd16((int16x2_t)a, (int16x2_t)b); }
static inline vx2 vx2_mulsh8(vx2 a, int k) { return vx2_mulwide(a, k * 256); }
static inline int vx2_dot(vx2 a, vx2 b) { return __smuad((int16x2_t)a, (int16x2_t)b); }
static inline int vx2_dotdiff(vx2 a, vx2 b) { return __smusd((int16x2_t)a, (int16x2_t)b); }
static inline int vx2_dotdiff_add(vx2 a, vx2 b, int acc) { return __smlsd((int16x2_t)a, (int16x2_t)b, acc); }
static inline vx2 vx2_pack_sh8(int lo, int hi) {
    vx2 r;
    __asm__("pkhbt %0, %1, %2, lsl #8" : "=r"(r) : "r"(lo >> 8), "r"(hi));
    return r;
}
/* The doubled constant times a lane, top 32 of 48 bits: the Q15 product.
 * Inlined in size builds too (the IDCT's first pass takes it per lane pair). */
static inline __attribute__((always_inline)) vx2 vx2_mulq15x4(vx2 a, int k) {
    return vx2_mulwide((a << 2) & 0xFFFCFFFFu, 2 * k);  // lane 0's top bits kept out of lane 1
}
static inline vx2 vx2_add(vx2 a, vx2 b) { return (vx2)__sadd16((int16x2_t)a, (int16x2_t)b); }
static inline vx2 vx2_sub(vx2 a, vx2 b) { return (vx2)__ssub16((int16x2_t)a, (int16x2_t)b); }
#define vx2_usat(a, n) ((vx2)__usat16((int16x2_t)(a), (n)))
static inline vx2 vx2_bytes02(uint32_t w) { return (vx2)__uxtb16(w); }
static inline vx2 vx2_bytes13(uint32_t w) {
    vx2 r;
    __asm__("uxtb16 %0, %1, ror #8" : "=r"(r) : "r"(w));
    return r;
}
static inline vx2 vx2_sbytes02(uint32_t w) { return (vx2)__sxtb16(w); }
static inline vx2 vx2_add_bytes13(vx2 a, uint32_t w) {
    vx2 r;
    __asm__("uxtab16 %0, %1, %2, ror #8" : "=r"(r) : "r"(a), "r"(w));
    return r;
}
static inline vx2 vx2_sbytes13(uint32_t w) {
    vx2 r;
    __asm__("sxtb16 %0, %1, ror #8" : "=r"(r) : "r"(w));
    return r;
}
/* One block, so that the compiler keeps the pixel's two temporaries in
 * registers: clamping x >> 12 to 0..255 and keeping its top 5 (6) bits is
 * one saturation of x >> 15 (x >> 14). */
static inline uint32_t vx2_ycc565(int y12, vx2 c, vx2 kRB, vx2 kG) {
    int r, g;
    __asm__("smlatb %0, %3, %4, %2\n\t"
            "smlad %1, %3, %5, %2\n\t"
            "smlabt %2, %3, %4, %2\n\t"
            "usat %0, #5, %0, asr #15\n\t"
            "usat %1, #6, %1, asr #14\n\t"
            "usat %2, #5, %2, asr #15\n\t"
            "orr %2, %2, %1, lsl #5\n\t"
            "orr %2, %2, %0, lsl #11"
            : "=&r"(r), "=&r"(g), "+r"(y12)
            : "r"(c), "r"(kRB), "r"(kG));
    return (uint32_t)y12;
}
static inline uint32_t vx_in_register(uint32_t k) {
    __asm__("" : "+r"(k));
    return k;
}
/* rev16: the compiler does not spell the masked shifts as it, and the ACLE
 * intrinsic is missing from GCC 12's header. */
static inline uint32_t vx2_swap_bytes(uint32_t w) {
    uint32_t r;
    __asm__("rev16 %0, %1" : "=r"(r) : "r"(w));
    return r;
}
#else
#ifdef VELDRIX_EMULATE_DSP
#define VX_DSP 1
#define VX_DSP_CORE 1
#else
#define VX_DSP 0
#define VX_DSP_CORE 0
#endif
static inline vx2 vx2_join_lo(vx2 a, vx2 b) { return (a & 0xFFFFu) | (b << 16); }
static inline vx2 vx2_join_hi(vx2 a, vx2 b) { return (a >> 16) | (b & 0xFFFF0000u); }
static inline uint32_t vx2_swap_bytes(uint32_t w) { return ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu); }
static inline vx2 vx2_mulsh7(vx2 a, int k) {
    const int lo = (int16_t)(a & 0xFFFFu) * k, hi = (int16_t)(a >> 16) * k;
    return vx2_join_lo((vx2)(lo >> 7), (vx2)(hi >> 7));
}
static inline vx2 vx2_mulsh10(vx2 a, int k) {
    const int lo = (int16_t)(a & 0xFFFFu) * k, hi = (int16_t)(a >> 16) * k;
    return vx2_join_lo((vx2)(lo >> 10), (vx2)(hi >> 10));
}
static inline vx2 vx2_mulsh11(vx2 a, int k) {
    const int lo = (int16_t)(a & 0xFFFFu) * k, hi = (int16_t)(a >> 16) * k;
    return vx2_join_lo((vx2)(lo >> 11), (vx2)(hi >> 11));
}
static inline vx2 vx2_hadd(vx2 a, vx2 b) {
    return vx2_join_lo((vx2)(((int16_t)(a & 0xFFFFu) + (int16_t)(b & 0xFFFFu)) >> 1),
                       (vx2)(((int16_t)(a >> 16) + (int16_t)(b >> 16)) >> 1));
}
static inline vx2 vx2_dotsh10(vx2 a, int ka, vx2 b, int kb) {
    const int lo = (int16_t)(a & 0xFFFFu) * ka + (int16_t)(b & 0xFFFFu) * kb;
    const int hi = (int16_t)(a >> 16) * ka + (int16_t)(b >> 16) * kb;
    return vx2_join_lo((vx2)(lo >> 10), (vx2)(hi >> 10));
}
static inline vx2 vx2_mulq15x4(vx2 a, int k) {
    const int lo = (int16_t)((a << 2) & 0xFFFFu) * k, hi = (int16_t)((a >> 14) & 0xFFFCu) * k;
    return vx2_join_lo((vx2)(lo >> 15), (vx2)(hi >> 15));
}
static inline vx2 vx2_pairsum(uint32_t w) { return (w & 0x00FF00FFu) + ((w >> 8) & 0x00FF00FFu); }
static inline vx2 vx2_add(vx2 a, vx2 b) { return ((a & 0xFFFF0000u) + (b & 0xFFFF0000u)) | ((a + b) & 0xFFFFu); }
static inline vx2 vx2_sub(vx2 a, vx2 b) { return ((a & 0xFFFF0000u) - (b & 0xFFFF0000u)) | ((a - b) & 0xFFFFu); }
static inline vx2 vx2_usat1(int v, int n) { return (vx2)(v < 0 ? 0 : v > (1 << n) - 1 ? (1 << n) - 1 : v); }
static inline vx2 vx2_usat(vx2 a, int n) {
    return vx2_join_lo(vx2_usat1((int16_t)(a & 0xFFFFu), n), vx2_usat1((int16_t)(a >> 16), n));
}
static inline vx2 vx2_bytes02(uint32_t w) { return w & 0x00FF00FFu; }
static inline vx2 vx2_bytes13(uint32_t w) { return (w >> 8) & 0x00FF00FFu; }
static inline vx2 vx2_sbytes02(uint32_t w) { return vx2_join_lo((vx2)(int8_t)w, (vx2)(int8_t)(w >> 16)); }
static inline vx2 vx2_sbytes13(uint32_t w) { return vx2_sbytes02(w >> 8); }
static inline vx2 vx2_add_bytes13(vx2 a, uint32_t w) { return vx2_add(a, vx2_bytes13(w)); }
static inline uint32_t vx2_lane0(vx2 a) { return (uint32_t)(int16_t)(a & 0xFFFFu); }
static inline uint32_t vx2_lane1(vx2 a) { return (uint32_t)(int16_t)(a >> 16); }
static inline vx2 vx2_mulsh8(vx2 a, int k) {
    const int lo = (int16_t)(a & 0xFFFFu) * k, hi = (int16_t)(a >> 16) * k;
    return vx2_join_lo((vx2)(lo >> 8), (vx2)(hi >> 8));
}
static inline int vx2_dot(vx2 a, vx2 b) { return (int)(vx2_lane0(a) * vx2_lane0(b) + vx2_lane1(a) * vx2_lane1(b)); }
static inline int vx2_dotdiff(vx2 a, vx2 b) { return (int)(vx2_lane0(a) * vx2_lane0(b) - vx2_lane1(a) * vx2_lane1(b)); }
static inline int vx2_dotdiff_add(vx2 a, vx2 b, int acc) { return (int)((uint32_t)vx2_dotdiff(a, b) + (uint32_t)acc); }
static inline vx2 vx2_pack_sh8(int lo, int hi) { return vx2_join_lo((vx2)(lo >> 8), (vx2)(hi >> 8)); }
static inline uint32_t vx2_ycc565(int y12, vx2 c, vx2 kRB, vx2 kG) {
    const uint32_t b = vx2_lane0(c), r = vx2_lane1(c), y = (uint32_t)y12;
    const int R = (int)(y + r * vx2_lane0(kRB)), B = (int)(y + b * vx2_lane1(kRB));
    const int G = (int)(y + b * vx2_lane0(kG) + r * vx2_lane1(kG));
    return (vx2_usat1(R >> 15, 5) << 11) | (vx2_usat1(G >> 14, 6) << 5) | vx2_usat1(B >> 15, 5);
}
static inline uint32_t vx_in_register(uint32_t k) { return k; }
#endif

/* Both forms: the top lane by one shift, the bottom one by a field extract. */
static inline vx2 vx2_sra4(vx2 a) { return vx2_join_lo((vx2)((int32_t)(a << 16) >> 20), (vx2)((int32_t)a >> 20)); }

#endif /* VELDRIX_SIMD_H */
