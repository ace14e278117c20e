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
constexpr float lastPoint = static_cast<float>(WindowLut::tableSize - 1);

// What a grain's stretch needs from the grain itself.
struct GrainShape
{
    float tilt, riseScale, fallScale, tukeySlope, inverseLength, normGain;
    float outputLeft, outputRight, feedbackLeft, feedbackRight;
};

// One sample as the plain formulas give it: where the tilted (and, for a Tukey
// grain, tapered) envelope is at this age, the table read there with linear
// interpolation, the source sample through it into the four buses.
template <bool tukey>
inline float windowAt(const GrainShape& g, const float* pairs, float age) noexcept
{
    const float phase = age * g.inverseLength;
    const float rise = phase < g.tilt ? phase : g.tilt;
    const float fall = phase - g.tilt > 0.0f ? phase - g.tilt : 0.0f;
    float position = g.riseScale * rise + g.fallScale * fall;
    if constexpr (tukey)
        position = TiltedEnvelope::taperedPosition(position, g.tukeySlope);
    position = position > 0.0f ? position : 0.0f; // also maps NaN to 0
    position = position < 1.0f ? position : 1.0f;
    const float scaled = lastPoint * position;
    const int index = static_cast<int>(scaled);
    return pairs[2 * index] + pairs[2 * index + 1] * (scaled - static_cast<float>(index));
}

// One stretch of a grain whose read head does not wrap round the delay line:
// sample k reads source[k * step] (and, for the mono sum, otherSource too).
template <bool monoSum, bool tukey, int step>
void renderRun(const GrainShape& g, const float* pairs, const float* source, const float* otherSource, int count,
               float age, float& peak, const GrainBuses& buses, int blockPosition) noexcept
{
    float* __restrict wetLeft = buses.wetLeft + blockPosition;
    float* __restrict wetRight = buses.wetRight + blockPosition;
    float* __restrict sendLeft = buses.feedbackLeft + blockPosition;
    float* __restrict sendRight = buses.feedbackRight + blockPosition;

    int k = 0;
#if TAVREL_SSE2
    // Four samples at a time, each with exactly the scalar arithmetic: SSE's min
    // and max return their first operand exactly where the scalar comparisons
    // pick it, and nothing is fused or reordered.
    const __m128 tilt = _mm_set1_ps(g.tilt);
    const __m128 riseScale = _mm_set1_ps(g.riseScale);
    const __m128 fallScale = _mm_set1_ps(g.fallScale);
    const __m128 tukeySlope = _mm_set1_ps(g.tukeySlope);
    const __m128 inverseLength = _mm_set1_ps(g.inverseLength);
    const __m128 normGain = _mm_set1_ps(g.normGain);
    const __m128 outputLeft = _mm_set1_ps(g.outputLeft);
    const __m128 outputRight = _mm_set1_ps(g.outputRight);
    const __m128 feedbackLeft = _mm_set1_ps(g.feedbackLeft);
    const __m128 feedbackRight = _mm_set1_ps(g.feedbackRight);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 last = _mm_set1_ps(lastPoint);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    __m128 ages = _mm_add_ps(_mm_set1_ps(age), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f)); // whole numbers, exact
    __m128 peaks = _mm_set1_ps(peak);

    for (; k + 4 <= count; k += 4)
    {
        const __m128 phase = _mm_mul_ps(ages, inverseLength);
        const __m128 rise = _mm_min_ps(phase, tilt);
        const __m128 fall = _mm_max_ps(_mm_sub_ps(phase, tilt), zero);
        __m128 position = _mm_add_ps(_mm_mul_ps(riseScale, rise), _mm_mul_ps(fallScale, fall));
        if constexpr (tukey)
        {
            const __m128 c = _mm_min_ps(_mm_max_ps(position, zero), one);
            const __m128 edge = _mm_min_ps(_mm_sub_ps(one, c), c);
            position = _mm_mul_ps(half, _mm_min_ps(_mm_mul_ps(tukeySlope, edge), one));
        }
        position = _mm_min_ps(_mm_max_ps(position, zero), one);
        const __m128 scaled = _mm_mul_ps(last, position);
        const __m128i index = _mm_cvttps_epi32(scaled);
        const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(index));

        // Each lane's point and step in one read.
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
        __m128 firstPairs = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(pairs + 2 * at[0]));
        firstPairs = _mm_loadh_pi(firstPairs, reinterpret_cast<const __m64*>(pairs + 2 * at[1]));
        __m128 secondPairs = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(pairs + 2 * at[2]));
        secondPairs = _mm_loadh_pi(secondPairs, reinterpret_cast<const __m64*>(pairs + 2 * at[3]));
        const __m128 points = _mm_shuffle_ps(firstPairs, secondPairs, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 steps = _mm_shuffle_ps(firstPairs, secondPairs, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 window = _mm_add_ps(points, _mm_mul_ps(steps, fraction));

        __m128 samples;
        if constexpr (step > 0)
        {
            samples = _mm_loadu_ps(source + k);
            if constexpr (monoSum)
                samples = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(otherSource + k), samples), half);
        }
        else
        {
            samples = _mm_loadu_ps(source - k - 3);
            if constexpr (monoSum)
                samples = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(otherSource - k - 3), samples), half);
            samples = _mm_shuffle_ps(samples, samples, _MM_SHUFFLE(0, 1, 2, 3));
        }
        peaks = _mm_max_ps(_mm_andnot_ps(signBit, samples), peaks); // a NaN never gets in

        const __m128 v = _mm_mul_ps(_mm_mul_ps(window, samples), normGain);
        _mm_storeu_ps(wetLeft + k, _mm_add_ps(_mm_loadu_ps(wetLeft + k), _mm_mul_ps(v, outputLeft)));
        _mm_storeu_ps(wetRight + k, _mm_add_ps(_mm_loadu_ps(wetRight + k), _mm_mul_ps(v, outputRight)));
        _mm_storeu_ps(sendLeft + k, _mm_add_ps(_mm_loadu_ps(sendLeft + k), _mm_mul_ps(v, feedbackLeft)));
        _mm_storeu_ps(sendRight + k, _mm_add_ps(_mm_loadu_ps(sendRight + k), _mm_mul_ps(v, feedbackRight)));
        ages = _mm_add_ps(ages, _mm_set1_ps(4.0f));
    }

    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peaks);
    for (float lane : lanes)
        peak = peak < lane ? lane : peak;
#endif

    for (; k < count; ++k)
    {
        const float window = windowAt<tukey>(g, pairs, age + static_cast<float>(k));
        const float sample = monoSum ? (otherSource[k * step] + source[k * step]) * 0.5f : source[k * step];
        const float magnitude = std::abs(sample);
        peak = peak < magnitude ? magnitude : peak;
        const float v = window * sample * g.normGain;
        wetLeft[k] += v * g.outputLeft;
        wetRight[k] += v * g.outputRight;
        sendLeft[k] += v * g.feedbackLeft;
        sendRight[k] += v * g.feedbackRight;
    }
}

template <int step>
void renderRunOf(const Grain& grain, const GrainShape& g, const float* pairs, const float* source, const float* other,
                 int count, float age, float& peak, const GrainBuses& buses, int blockPosition) noexcept
{
    const bool monoSum = grain.sourceChannel < 0;
    if (monoSum && grain.useTukeyTaper)
        renderRun<true, true, step>(g, pairs, source, other, count, age, peak, buses, blockPosition);
    else if (monoSum)
        renderRun<true, false, step>(g, pairs, source, other, count, age, peak, buses, blockPosition);
    else if (grain.useTukeyTaper)
        renderRun<false, true, step>(g, pairs, source, other, count, age, peak, buses, blockPosition);
    else
        renderRun<false, false, step>(g, pairs, source, other, count, age, peak, buses, blockPosition);
}

// Where the grain's read head is in the ring: as far behind the write head as
// it is behind in time.
int ringIndex(int64_t readPosition, const DelayLineView& line) noexcept
{
    const int64_t behind = line.samplesWritten - readPosition;
    if (behind >= -static_cast<int64_t>(line.length) && behind <= line.length)
    {
        int index = line.writeIndex - static_cast<int>(behind);
        if (index < 0)
            index += line.length;
        else if (index >= line.length)
            index -= line.length;
        return index;
    }
    const auto index = static_cast<int>(readPosition % line.length);
    return index < 0 ? index + line.length : index;
}
} // namespace

void renderGrain(Grain& grain, const float* pairs, const DelayLineView& delayLine, const GrainBuses& buses, int first,
                 int last) noexcept
{
    const GrainShape shape { grain.tilt,
                             grain.riseScale,
                             grain.fallScale,
                             grain.tukeySlope,
                             grain.inverseLength,
                             grain.normGain,
                             grain.outputGainLeft,
                             grain.outputGainRight,
                             grain.feedbackGainLeft,
                             grain.feedbackGainRight };
    const int length = delayLine.length;
    const int step = grain.step > 0 ? 1 : -1;
    const bool monoSum = grain.sourceChannel < 0;
    const float* channel = grain.sourceChannel == 1 ? delayLine.right : delayLine.left;

    float age = static_cast<float>(grain.age); // exact: grains are far shorter than 2^24 samples
    float peak = grain.peak;
    int index = ringIndex(grain.readPosition, delayLine);

    for (int i = first; i < last;)
    {
        const int available = step > 0 ? length - index : index + 1;
        const int count = last - i < available ? last - i : available;

        const float* source = monoSum ? delayLine.left + index : channel + index;
        const float* other = delayLine.right + index;
        if (step > 0)
            renderRunOf<1>(grain, shape, pairs, source, other, count, age, peak, buses, i);
        else
            renderRunOf<-1>(grain, shape, pairs, source, other, count, age, peak, buses, i);

        age += static_cast<float>(count);
        index += step * count;
        if (index >= length)
            index = 0;
        else if (index < 0)
            index = length - 1;
        i += count;
    }

    grain.readPosition += static_cast<int64_t>(step) * (last - first);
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
            renderGrain(grain, tables.pairTableFor(grain.useTukeyTaper ? WindowLut::tukey : grain.shape), delayLine,
                        buses, first, last);
        if (grain.age >= grain.length)
            grain.active = false;
    }
}
