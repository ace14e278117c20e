#pragma once

#include "Simd.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The feedback path's saturator and the hyperbolic tangent it is made of: the
// library's tanh is a call per sample and channel, this one runs four at a time.
//
// fastTanh stays within 2 units in the last place of std::tanh, and within
// 1.2e-7 (2^-23) of it, for every float (measured over all 2^32 of them against
// glibc's tanhf). It is odd, exactly 0 at 0, never beyond +-1, +-1 at
// +-infinity, and NaN for NaN (which the feedback path's guard relies on). The
// four-lane version gives the same bits. Below |x| = 0.55 it is x + x^3 P(x^2);
// above, 1 - 2 / (e^2|x| + 1) with e^2|x| from 2^n and a polynomial, |x| held
// at 9.5, past which the result rounds to 1.
namespace tanhApproximation
{
inline constexpr float smallLimit = 0.55f;
inline constexpr float largestDoubled = 19.0f;
// (tanh(a) - a) / a^3 in u = a^2 over [0, 0.3025]
inline constexpr float p4 = -6.610227749e-03f;
inline constexpr float p3 = 2.130938880e-02f;
inline constexpr float p2 = -5.390942842e-02f;
inline constexpr float p1 = 1.333311349e-01f;
inline constexpr float p0 = -3.333333135e-01f;
// (e^r - 1 - r) / r^2 over |r| <= ln 2 / 2
inline constexpr float e4 = 1.392617589e-03f;
inline constexpr float e3 = 8.363173343e-03f;
inline constexpr float e2 = 4.166655615e-02f;
inline constexpr float e1 = 1.666657776e-01f;
inline constexpr float e0 = 0.5f;
inline constexpr float log2e = 1.442695022f;
inline constexpr float ln2High = 0.693145751953125f; // few bits: n x ln2High is exact
inline constexpr float ln2Low = 1.4286067653e-06f;
} // namespace tanhApproximation

inline float fastTanh(float x) noexcept
{
    using namespace tanhApproximation;
    if (std::isnan(x))
        return x;
    const float a = x < 0.0f ? -x : x;

    float result;
    if (a < smallLimit)
    {
        const float u = a * a;
        const float p = (((p4 * u + p3) * u + p2) * u + p1) * u + p0;
        result = a + (a * u) * p;
    }
    else
    {
        const float doubled = a + a;
        const float y = doubled < largestDoubled ? doubled : largestDoubled;
        const int32_t n = static_cast<int32_t>(y * log2e + 0.5f);
        const float nf = static_cast<float>(n);
        const float r = (y - nf * ln2High) - nf * ln2Low;
        const float e = (((e4 * r + e3) * r + e2) * r + e1) * r + e0;
        const float expR = 1.0f + (r + (r * r) * e);
        const uint32_t scaleBits = static_cast<uint32_t>(n + 127) << 23;
        float scale;
        std::memcpy(&scale, &scaleBits, sizeof scale);
        result = 1.0f - 2.0f / (expR * scale + 1.0f);
    }
    return std::copysign(result, x);
}

#if TAVREL_SSE2
namespace tanhApproximation
{
// tanh of four magnitudes below smallLimit.
inline __m128 small4(__m128 a) noexcept
{
    const __m128 u = _mm_mul_ps(a, a);
    __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(p4), u), _mm_set1_ps(p3));
    p = _mm_add_ps(_mm_mul_ps(p, u), _mm_set1_ps(p2));
    p = _mm_add_ps(_mm_mul_ps(p, u), _mm_set1_ps(p1));
    p = _mm_add_ps(_mm_mul_ps(p, u), _mm_set1_ps(p0));
    return _mm_add_ps(a, _mm_mul_ps(_mm_mul_ps(a, u), p));
}

// tanh of four magnitudes from smallLimit on.
inline __m128 large4(__m128 a) noexcept
{
    const __m128 doubled = _mm_add_ps(a, a);
    const __m128 largest = _mm_set1_ps(largestDoubled);
    const __m128 below = _mm_cmplt_ps(doubled, largest);
    const __m128 y = _mm_or_ps(_mm_and_ps(below, doubled), _mm_andnot_ps(below, largest));
    const __m128i n = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(y, _mm_set1_ps(log2e)), _mm_set1_ps(0.5f)));
    const __m128 nf = _mm_cvtepi32_ps(n);
    const __m128 r = _mm_sub_ps(_mm_sub_ps(y, _mm_mul_ps(nf, _mm_set1_ps(ln2High))), _mm_mul_ps(nf, _mm_set1_ps(ln2Low)));
    __m128 e = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(e4), r), _mm_set1_ps(e3));
    e = _mm_add_ps(_mm_mul_ps(e, r), _mm_set1_ps(e2));
    e = _mm_add_ps(_mm_mul_ps(e, r), _mm_set1_ps(e1));
    e = _mm_add_ps(_mm_mul_ps(e, r), _mm_set1_ps(e0));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 expR = _mm_add_ps(one, _mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(r, r), e)));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
    return _mm_sub_ps(one, _mm_div_ps(_mm_set1_ps(2.0f), _mm_add_ps(_mm_mul_ps(expR, scale), one)));
}

// The sign of x on a magnitude, and x itself where x is NaN.
inline __m128 finish4(__m128 x, __m128 magnitude) noexcept
{
    const __m128 result = _mm_or_ps(magnitude, _mm_and_ps(_mm_set1_ps(-0.0f), x));
    const __m128 isNumber = _mm_cmpord_ps(x, x);
    return _mm_or_ps(_mm_and_ps(isNumber, result), _mm_andnot_ps(isNumber, x));
}

inline __m128 magnitude4(__m128 x) noexcept
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
}
} // namespace tanhApproximation

// Four at a time, the same operations as fastTanh: both branches, then a choice per lane.
inline __m128 fastTanh4(__m128 x) noexcept
{
    using namespace tanhApproximation;
    const __m128 a = magnitude4(x);
    const __m128 isSmall = _mm_cmplt_ps(a, _mm_set1_ps(smallLimit));
    return finish4(x, _mm_or_ps(_mm_and_ps(isSmall, small4(a)), _mm_andnot_ps(isSmall, large4(a))));
}

// The same bits as fastTanh4 when no lane's magnitude reaches smallLimit (NaN lanes included).
inline __m128 fastTanhOfSmall4(__m128 x) noexcept
{
    using namespace tanhApproximation;
    return finish4(x, small4(magnitude4(x)));
}
#endif

// How far fastTanh may lie from std::tanh, and the saturator (whose division
// rounds its own result) from the same formula with std::tanh.
inline constexpr float tanhErrorBound = 1.2e-7f;         // 2^-23, 2 units in the last place at 0.5
inline constexpr float saturatorErrorBound = 2.4e-7f;    // 2^-22

// The feedback saturator: tanh(x), or tanh(x * drive) / drive above a drive of
// 1, so the return always lies within +-1, and within +-1 / drive.
inline float driveShape(float x, float drive) noexcept
{
    if (drive <= 1.0f)
        return fastTanh(x);
    return fastTanh(x * drive) / drive;
}
