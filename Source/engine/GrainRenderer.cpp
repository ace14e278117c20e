#include "GrainRenderer.h"

#include "WindowLut.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#define TAVREL_SSE2 1
#include <emmintrin.h>
#endif

namespace
{
constexpr int tileSize = 64;

// One stretch of a grain whose read head does not wrap round the delay line.
// It is worked in tiles, each pass a plain loop the compiler can vectorise:
// envelope positions, window values, then source samples into the buses. Each
// sample gets exactly the arithmetic of a one-sample-at-a-time loop.
template <bool monoSum, bool tukey, int step>
void renderRun(const Grain& grain, const float* table, const float* __restrict source,
               const float* __restrict otherSource, int count, float& age, float& peak, const GrainBuses& buses,
               int blockPosition) noexcept
{
    const float tilt = grain.tilt;
    const float riseScale = grain.riseScale;
    const float fallScale = grain.fallScale;
    const float tukeySlope = grain.tukeySlope;
    const float inverseLength = grain.inverseLength;
    const float normGain = grain.normGain;
    const float outputLeft = grain.outputGainLeft;
    const float outputRight = grain.outputGainRight;
    const float feedbackLeft = grain.feedbackGainLeft;
    const float feedbackRight = grain.feedbackGainRight;

    float* __restrict wetLeft = buses.wetLeft + blockPosition;
    float* __restrict wetRight = buses.wetRight + blockPosition;
    float* __restrict sendLeft = buses.feedbackLeft + blockPosition;
    float* __restrict sendRight = buses.feedbackRight + blockPosition;

    constexpr int lastPoint = WindowLut::tableSize - 1;
    alignas(32) int32_t indices[tileSize];
    alignas(32) int32_t nextIndices[tileSize];
    alignas(32) float fractions[tileSize];
    alignas(32) float window[tileSize];
    alignas(32) float samples[tileSize];

    for (int base = 0; base < count; base += tileSize)
    {
        const int size = count - base < tileSize ? count - base : tileSize;

        // Where in the window table each sample falls (ages are whole numbers, exact in float),
        // as the table look-up takes it apart: clamped, scaled, split into index and fraction.
        int k = 0;
#if defined(TAVREL_SSE2)
        // Four at a time: min and max of SSE return their first operand exactly when the
        // scalar comparisons below pick it, so the numbers are the same.
        const __m128 tiltV = _mm_set1_ps(tilt);
        const __m128 riseV = _mm_set1_ps(riseScale);
        const __m128 fallV = _mm_set1_ps(fallScale);
        const __m128 slopeV = _mm_set1_ps(tukeySlope);
        const __m128 inverseV = _mm_set1_ps(inverseLength);
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 lastV = _mm_set1_ps(static_cast<float>(lastPoint));
        const __m128i lastI = _mm_set1_epi32(lastPoint);
        const __m128i oneI = _mm_set1_epi32(1);
        for (; k + 4 <= size; k += 4)
        {
            const __m128 ages = _mm_add_ps(_mm_set1_ps(age), _mm_set_ps(static_cast<float>(k + 3), static_cast<float>(k + 2),
                                                                        static_cast<float>(k + 1), static_cast<float>(k)));
            const __m128 phase = _mm_mul_ps(ages, inverseV);
            const __m128 rise = _mm_min_ps(phase, tiltV);
            const __m128 fall = _mm_max_ps(_mm_sub_ps(phase, tiltV), zero);
            __m128 position = _mm_add_ps(_mm_mul_ps(riseV, rise), _mm_mul_ps(fallV, fall));
            if constexpr (tukey)
            {
                const __m128 c = _mm_min_ps(_mm_max_ps(position, zero), one);
                const __m128 edge = _mm_min_ps(_mm_sub_ps(one, c), c);
                position = _mm_mul_ps(half, _mm_min_ps(_mm_mul_ps(slopeV, edge), one));
            }
            position = _mm_min_ps(_mm_max_ps(position, zero), one);
            const __m128 scaled = _mm_mul_ps(lastV, position);
            const __m128i index = _mm_cvttps_epi32(scaled);
            const __m128i next = _mm_add_epi32(_mm_add_epi32(index, oneI), _mm_cmpeq_epi32(index, lastI));
            _mm_store_si128(reinterpret_cast<__m128i*>(indices + k), index);
            _mm_store_si128(reinterpret_cast<__m128i*>(nextIndices + k), next);
            _mm_store_ps(fractions + k, _mm_sub_ps(scaled, _mm_cvtepi32_ps(index)));
        }
#endif
        for (; k < size; ++k)
        {
            const float phase = (age + static_cast<float>(k)) * inverseLength;
            const float rise = phase < tilt ? phase : tilt;
            const float fall = phase - tilt > 0.0f ? phase - tilt : 0.0f;
            float position = riseScale * rise + fallScale * fall;
            if constexpr (tukey)
                position = TiltedEnvelope::taperedPosition(position, tukeySlope);
            position = position > 0.0f ? position : 0.0f;
            position = position < 1.0f ? position : 1.0f;
            const float scaled = static_cast<float>(lastPoint) * position;
            const int32_t index = static_cast<int32_t>(scaled);
            indices[k] = index;
            nextIndices[k] = index + 1 < lastPoint ? index + 1 : lastPoint;
            fractions[k] = scaled - static_cast<float>(index);
        }

        for (k = 0; k < size; ++k)
        {
            const float low = table[indices[k]];
            window[k] = low + (table[nextIndices[k]] - low) * fractions[k];
        }

        const float* __restrict from = source + base * step;
        const float* __restrict otherFrom = otherSource + base * step;
        for (k = 0; k < size; ++k)
            samples[k] = monoSum ? (otherFrom[k * step] + from[k * step]) * 0.5f : from[k * step];

        // The largest magnitude, in eight independent lanes (a maximum does not depend on order).
        float lanes[8] = { peak, peak, peak, peak, peak, peak, peak, peak };
        k = 0;
        for (; k + 8 <= size; k += 8)
            for (int lane = 0; lane < 8; ++lane)
            {
                const float magnitude = std::abs(samples[k + lane]);
                lanes[lane] = lanes[lane] < magnitude ? magnitude : lanes[lane]; // a NaN never gets in
            }
        for (; k < size; ++k)
        {
            const float magnitude = std::abs(samples[k]);
            lanes[0] = lanes[0] < magnitude ? magnitude : lanes[0];
        }
        for (float lane : lanes)
            peak = peak < lane ? lane : peak;

        float* __restrict wl = wetLeft + base;
        float* __restrict wr = wetRight + base;
        float* __restrict sl = sendLeft + base;
        float* __restrict sr = sendRight + base;
        for (k = 0; k < size; ++k)
        {
            const float v = window[k] * samples[k] * normGain;
            wl[k] += v * outputLeft;
            wr[k] += v * outputRight;
            sl[k] += v * feedbackLeft;
            sr[k] += v * feedbackRight;
        }

        age += static_cast<float>(size); // exact: grains are far shorter than 2^24 samples
    }
}

template <int step>
void renderRunOf(const Grain& grain, const float* table, const float* source, const float* other, int count,
                 float& age, float& peak, const GrainBuses& buses, int blockPosition) noexcept
{
    const bool monoSum = grain.sourceChannel < 0;
    if (monoSum && grain.useTukeyTaper)
        renderRun<true, true, step>(grain, table, source, other, count, age, peak, buses, blockPosition);
    else if (monoSum)
        renderRun<true, false, step>(grain, table, source, other, count, age, peak, buses, blockPosition);
    else if (grain.useTukeyTaper)
        renderRun<false, true, step>(grain, table, source, other, count, age, peak, buses, blockPosition);
    else
        renderRun<false, false, step>(grain, table, source, other, count, age, peak, buses, blockPosition);
}
} // namespace

void renderGrain(Grain& grain, const float* table, const DelayLineView& delayLine, const GrainBuses& buses, int first,
                 int last) noexcept
{
    const int length = delayLine.length;
    const int step = grain.step > 0 ? 1 : -1;
    const bool monoSum = grain.sourceChannel < 0;
    const float* channel = grain.sourceChannel == 1 ? delayLine.right : delayLine.left;

    float age = static_cast<float>(grain.age);
    float peak = grain.peak;
    int64_t readPosition = grain.readPosition;

    for (int i = first; i < last;)
    {
        int index = static_cast<int>(readPosition % length);
        if (index < 0)
            index += length;
        const int available = step > 0 ? length - index : index + 1;
        const int count = last - i < available ? last - i : available;

        const float* source = monoSum ? delayLine.left + index : channel + index;
        const float* other = delayLine.right + index;
        if (step > 0)
            renderRunOf<1>(grain, table, source, other, count, age, peak, buses, i);
        else
            renderRunOf<-1>(grain, table, source, other, count, age, peak, buses, i);

        readPosition += static_cast<int64_t>(step) * count;
        i += count;
    }

    grain.readPosition = readPosition;
    grain.age += last - first;
    grain.peak = peak;
}

void renderGrains(GrainPool& pool, const WindowLut& tables, const DelayLineView& delayLine, const GrainBuses& buses,
                  int start, int length) noexcept
{
    for (auto& grain : pool.grains)
    {
        if (!grain.active)
            continue;
        const int first = std::max(start, static_cast<int>(grain.startOffset));
        const int last = std::min(start + length, first + grain.length - grain.age);
        grain.startOffset = 0; // from the next chunk on the grain sounds from the chunk's start
        if (last > first)
            renderGrain(grain, tables.tableFor(grain.useTukeyTaper ? WindowLut::tukey : grain.shape), delayLine, buses,
                        first, last);
        if (grain.age >= grain.length)
            grain.active = false;
    }
}
