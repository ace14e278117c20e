#include "GrainRenderer.h"

#include "Simd.h"
#include "WindowLut.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Eight lanes where the compiler can build a function for AVX2 alone; the
// processor is asked whether it has AVX2 when the plug-in loads.
#if TAVREL_SSE2 && defined(__GNUC__)
#define TAVREL_AVX2 1
#include <immintrin.h>
#endif

namespace
{
#if TAVREL_AVX2
GrainLanes findWidestLanes() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? GrainLanes::eight : GrainLanes::four;
}
#elif TAVREL_SSE2
GrainLanes findWidestLanes() noexcept
{
    return GrainLanes::four;
}
#else
GrainLanes findWidestLanes() noexcept
{
    return GrainLanes::one;
}
#endif

// Decided before any audio runs, so the audio thread only reads it.
const GrainLanes widestLanes = findWidestLanes();

constexpr float lastPoint = static_cast<float>(WindowLut::tableSize - 1);

// A sample's window value as the plain formulas give it: where the tilted (and,
// for a Tukey grain, tapered) envelope is at this age, and the table read there
// with linear interpolation.
template <bool tukey>
inline float windowAt(const Grain& g, const float* pairs, float age) noexcept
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

// The four buses of one stretch, from the stretch's first block position on.
struct StretchBuses
{
    float* __restrict wetLeft;
    float* __restrict wetRight;
    float* __restrict sendLeft;
    float* __restrict sendRight;
};

// Samples [k, count) of a stretch one at a time: sample k reads source[k * step]
// (and, for the mono sum, otherSource too).
template <bool monoSum, bool tukey, int step>
inline void renderOneByOne(const Grain& g, const float* pairs, const float* source, const float* otherSource, int k,
                           int count, float age, float& peak, const StretchBuses& b) noexcept
{
    for (; k < count; ++k)
    {
        const float window = windowAt<tukey>(g, pairs, age + static_cast<float>(k));
        const float sample = monoSum ? (otherSource[k * step] + source[k * step]) * 0.5f : source[k * step];
        const float magnitude = std::abs(sample);
        peak = peak < magnitude ? magnitude : peak;
        const float v = window * sample * g.normGain;
        b.wetLeft[k] += v * g.outputGainLeft;
        b.wetRight[k] += v * g.outputGainRight;
        b.sendLeft[k] += v * g.feedbackGainLeft;
        b.sendRight[k] += v * g.feedbackGainRight;
    }
}

#if TAVREL_SSE2
// Four samples at a time, each with exactly the scalar arithmetic: SSE's min and
// max return their first operand exactly where the scalar comparisons pick it,
// and nothing is fused or reordered. The last few samples go one by one.
template <bool monoSum, bool tukey, int step>
inline void renderByFour(const Grain& g, const float* pairs, const float* source, const float* otherSource, int count,
                         float age, float& peak, const StretchBuses& b) noexcept
{
    const __m128 tilt = _mm_set1_ps(g.tilt);
    const __m128 riseScale = _mm_set1_ps(g.riseScale);
    const __m128 fallScale = _mm_set1_ps(g.fallScale);
    const __m128 tukeySlope = _mm_set1_ps(g.tukeySlope);
    const __m128 inverseLength = _mm_set1_ps(g.inverseLength);
    const __m128 normGain = _mm_set1_ps(g.normGain);
    const __m128 outputLeft = _mm_set1_ps(g.outputGainLeft);
    const __m128 outputRight = _mm_set1_ps(g.outputGainRight);
    const __m128 feedbackLeft = _mm_set1_ps(g.feedbackGainLeft);
    const __m128 feedbackRight = _mm_set1_ps(g.feedbackGainRight);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 last = _mm_set1_ps(lastPoint);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    __m128 ages = _mm_add_ps(_mm_set1_ps(age), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f)); // whole numbers, exact
    __m128 peaks = _mm_set1_ps(peak);

    int k = 0;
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

        // Each lane's point and step in one read; the indices leave the vector two at a time.
        const auto lowTwo = static_cast<uint64_t>(_mm_cvtsi128_si64(index));
        const auto highTwo = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index)));
        const auto pairAt = [pairs](uint64_t lane) {
            return reinterpret_cast<const __m64*>(pairs + 2 * static_cast<uint32_t>(lane));
        };
        __m128 firstPairs = _mm_loadl_pi(zero, pairAt(lowTwo));
        firstPairs = _mm_loadh_pi(firstPairs, pairAt(lowTwo >> 32));
        __m128 secondPairs = _mm_loadl_pi(zero, pairAt(highTwo));
        secondPairs = _mm_loadh_pi(secondPairs, pairAt(highTwo >> 32));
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
        _mm_storeu_ps(b.wetLeft + k, _mm_add_ps(_mm_loadu_ps(b.wetLeft + k), _mm_mul_ps(v, outputLeft)));
        _mm_storeu_ps(b.wetRight + k, _mm_add_ps(_mm_loadu_ps(b.wetRight + k), _mm_mul_ps(v, outputRight)));
        _mm_storeu_ps(b.sendLeft + k, _mm_add_ps(_mm_loadu_ps(b.sendLeft + k), _mm_mul_ps(v, feedbackLeft)));
        _mm_storeu_ps(b.sendRight + k, _mm_add_ps(_mm_loadu_ps(b.sendRight + k), _mm_mul_ps(v, feedbackRight)));
        ages = _mm_add_ps(ages, _mm_set1_ps(4.0f));
    }

    peaks = _mm_max_ps(peaks, _mm_movehl_ps(peaks, peaks));
    peak = _mm_cvtss_f32(_mm_max_ss(peaks, _mm_shuffle_ps(peaks, peaks, 1))); // a maximum does not depend on order

    renderOneByOne<monoSum, tukey, step>(g, pairs, source, otherSource, k, count, age, peak, b);
}
#endif

#if TAVREL_AVX2
#define TAVREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// One grain eight samples at a time: the four-lane arithmetic on AVX2 registers.
// Built for AVX2 alone and run only where the processor has it.
template <bool monoSum, bool tukey, int step>
struct EightLaneGrain
{
    TAVREL_AVX2_INLINE EightLaneGrain(const Grain& g, const float* pairTable, const float* sourceSamples,
                                      const float* otherSamples, float age, float peak) noexcept
        : tilt(_mm256_set1_ps(g.tilt)),
          riseScale(_mm256_set1_ps(g.riseScale)),
          fallScale(_mm256_set1_ps(g.fallScale)),
          tukeySlope(_mm256_set1_ps(g.tukeySlope)),
          inverseLength(_mm256_set1_ps(g.inverseLength)),
          normGain(_mm256_set1_ps(g.normGain)),
          outputLeft(_mm256_set1_ps(g.outputGainLeft)),
          outputRight(_mm256_set1_ps(g.outputGainRight)),
          feedbackLeft(_mm256_set1_ps(g.feedbackGainLeft)),
          feedbackRight(_mm256_set1_ps(g.feedbackGainRight)),
          ages(_mm256_add_ps(_mm256_set1_ps(age), _mm256_set_ps(7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f))),
          peaks(_mm256_set1_ps(peak)),
          pairs(reinterpret_cast<const double*>(pairTable)),
          source(sourceSamples),
          otherSource(otherSamples)
    {
    }

    // Samples per tile: where a tile's samples read the window table is worked
    // out first, for all its groups of eight at once, so that each group's
    // table reads start from numbers already in memory rather than at the end
    // of a long chain of arithmetic.
    static constexpr int tileGroups = 8;

    // Where the next `groups` groups of eight samples read the window table.
    TAVREL_AVX2_INLINE void locate(int groups, int32_t* indices, float* fractions) noexcept
    {
        const __m256 zero = _mm256_setzero_ps();
        const __m256 one = _mm256_set1_ps(1.0f);
        const __m256 half = _mm256_set1_ps(0.5f);
        for (int group = 0; group < groups; ++group)
        {
            const __m256 phase = _mm256_mul_ps(ages, inverseLength);
            const __m256 rise = _mm256_min_ps(phase, tilt);
            const __m256 fall = _mm256_max_ps(_mm256_sub_ps(phase, tilt), zero);
            __m256 position = _mm256_add_ps(_mm256_mul_ps(riseScale, rise), _mm256_mul_ps(fallScale, fall));
            if constexpr (tukey)
            {
                const __m256 c = _mm256_min_ps(_mm256_max_ps(position, zero), one);
                const __m256 edge = _mm256_min_ps(_mm256_sub_ps(one, c), c);
                position = _mm256_mul_ps(half, _mm256_min_ps(_mm256_mul_ps(tukeySlope, edge), one));
            }
            position = _mm256_min_ps(_mm256_max_ps(position, zero), one);
            const __m256 scaled = _mm256_mul_ps(_mm256_set1_ps(lastPoint), position);
            const __m256i index = _mm256_cvttps_epi32(scaled);
            _mm256_store_si256(reinterpret_cast<__m256i*>(indices + 8 * group), index);
            _mm256_store_ps(fractions + 8 * group, _mm256_sub_ps(scaled, _mm256_cvtepi32_ps(index)));
            ages = _mm256_add_ps(ages, _mm256_set1_ps(8.0f));
        }
    }

    // The window times the source sample times the level, for the eight samples
    // from k on, whose table places `indices` and `fractions` hold.
    TAVREL_AVX2_INLINE __m256 value(int k, const int32_t* indices, const float* fractions) noexcept
    {
        // Each lane's point and step as one 64-bit read (plain reads beat the
        // gather instruction here). The two vectors take lanes 0, 1, 4, 5 and
        // 2, 3, 6, 7, so that the in-lane shuffles below put every point and
        // step back in sample order.
        const double* table = pairs;
        const __m128d p01 = _mm_loadh_pd(_mm_load_sd(table + indices[0]), table + indices[1]);
        const __m128d p23 = _mm_loadh_pd(_mm_load_sd(table + indices[2]), table + indices[3]);
        const __m128d p45 = _mm_loadh_pd(_mm_load_sd(table + indices[4]), table + indices[5]);
        const __m128d p67 = _mm_loadh_pd(_mm_load_sd(table + indices[6]), table + indices[7]);
        const __m256 firstPairs = _mm256_castpd_ps(_mm256_insertf128_pd(_mm256_castpd128_pd256(p01), p45, 1));
        const __m256 secondPairs = _mm256_castpd_ps(_mm256_insertf128_pd(_mm256_castpd128_pd256(p23), p67, 1));
        const __m256 points = _mm256_shuffle_ps(firstPairs, secondPairs, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 steps = _mm256_shuffle_ps(firstPairs, secondPairs, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 window = _mm256_add_ps(points, _mm256_mul_ps(steps, _mm256_load_ps(fractions)));

        __m256 samples;
        const __m256 half = _mm256_set1_ps(0.5f);
        if constexpr (step > 0)
        {
            samples = _mm256_loadu_ps(source + k);
            if constexpr (monoSum)
                samples = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(otherSource + k), samples), half);
        }
        else
        {
            samples = _mm256_loadu_ps(source - k - 7);
            if constexpr (monoSum)
                samples = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(otherSource - k - 7), samples), half);
            samples = _mm256_permutevar8x32_ps(samples, _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        }
        peaks = _mm256_max_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), samples), peaks); // a NaN never gets in
        return _mm256_mul_ps(_mm256_mul_ps(window, samples), normGain);
    }

    // The largest magnitude read, with the peak it started from (a maximum does not depend on order).
    TAVREL_AVX2_INLINE float peak() const noexcept
    {
        __m128 four = _mm_max_ps(_mm256_castps256_ps128(peaks), _mm256_extractf128_ps(peaks, 1));
        four = _mm_max_ps(four, _mm_movehl_ps(four, four));
        return _mm_cvtss_f32(_mm_max_ss(four, _mm_shuffle_ps(four, four, 1)));
    }

    __m256 tilt, riseScale, fallScale, tukeySlope, inverseLength, normGain;
    __m256 outputLeft, outputRight, feedbackLeft, feedbackRight;
    __m256 ages, peaks;
    const double* pairs;
    const float* source;
    const float* otherSource;
};

// A bus from sample k on, plus one grain's eight values through its gain.
TAVREL_AVX2_INLINE void addToBus(float* bus, int k, __m256 v, __m256 gain) noexcept
{
    _mm256_storeu_ps(bus + k, _mm256_add_ps(_mm256_loadu_ps(bus + k), _mm256_mul_ps(v, gain)));
}

// And plus a second grain's after the first's, as if they were rendered one after the other.
TAVREL_AVX2_INLINE void addToBus(float* bus, int k, __m256 v, __m256 gain, __m256 w, __m256 otherGain) noexcept
{
    const __m256 first = _mm256_add_ps(_mm256_loadu_ps(bus + k), _mm256_mul_ps(v, gain));
    _mm256_storeu_ps(bus + k, _mm256_add_ps(first, _mm256_mul_ps(w, otherGain)));
}

template <bool monoSum, bool tukey, int step>
TAVREL_AVX2_INLINE void renderByEight(const Grain& g, const float* pairs, const float* source, const float* otherSource,
                                      int count, float age, float& peak, const StretchBuses& b) noexcept
{
    using Lanes = EightLaneGrain<monoSum, tukey, step>;
    Lanes lanes(g, pairs, source, otherSource, age, peak);
    alignas(32) int32_t indices[8 * Lanes::tileGroups];
    alignas(32) float fractions[8 * Lanes::tileGroups];
    int k = 0;
    while (k + 8 <= count)
    {
        const int groups = std::min(Lanes::tileGroups, (count - k) / 8);
        lanes.locate(groups, indices, fractions);
        for (int group = 0; group < groups; ++group, k += 8)
        {
            const __m256 v = lanes.value(k, indices + 8 * group, fractions + 8 * group);
            addToBus(b.wetLeft, k, v, lanes.outputLeft);
            addToBus(b.wetRight, k, v, lanes.outputRight);
            addToBus(b.sendLeft, k, v, lanes.feedbackLeft);
            addToBus(b.sendRight, k, v, lanes.feedbackRight);
        }
    }
    peak = lanes.peak();
    renderOneByOne<monoSum, tukey, step>(g, pairs, source, otherSource, k, count, age, peak, b);
}
#endif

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

template <bool monoSum, bool tukey, int step>
inline void renderOneByOneOnly(const Grain& g, const float* pairs, const float* source, const float* otherSource,
                               int count, float age, float& peak, const StretchBuses& b) noexcept
{
    renderOneByOne<monoSum, tukey, step>(g, pairs, source, otherSource, 0, count, age, peak, b);
}

// Walks a grain's block positions [first, last) in stretches whose read head
// does not wrap round the delay line.
struct StretchWalker
{
    int index;    // ring position of the stretch's first sample
    int position; // block position of the stretch's first sample
    int last;
    int step;
    int length; // of the delay line

    // The next stretch's length; 0 when the grain is done.
    int next() const noexcept
    {
        const int available = step > 0 ? length - index : index + 1;
        return last - position < available ? last - position : available;
    }

    void advance(int count) noexcept
    {
        index += step * count;
        if (index >= length)
            index = 0;
        else if (index < 0)
            index = length - 1;
        position += count;
    }
};

// One grain's block positions [first, last), stretch by stretch, with the
// stretch kernel `render`, after which the grain has advanced. A macro rather
// than a shared template: the AVX2 renderer must hold the whole walk in one
// function built for AVX2, so that its kernel is inlined and nothing is called
// per stretch.
#define TAVREL_RENDER_GRAIN(render)                                                                                    \
    const float* channel = monoSum ? line.left : (g.sourceChannel == 1 ? line.right : line.left);                      \
    float age = static_cast<float>(g.age); /* exact: grains are far shorter than 2^24 samples */                       \
    float peak = g.peak;                                                                                               \
    StretchWalker walk { ringIndex(g.readPosition, line), first, last, step, line.length };                            \
    for (int count = walk.next(); count > 0; count = walk.next())                                                      \
    {                                                                                                                  \
        const int at = walk.position;                                                                                  \
        render<monoSum, tukey, step>(g, pairs, channel + walk.index, line.right + walk.index, count, age, peak,         \
                                     { buses.wetLeft + at, buses.wetRight + at, buses.feedbackLeft + at,               \
                                       buses.feedbackRight + at });                                                    \
        age += static_cast<float>(count);                                                                              \
        walk.advance(count);                                                                                           \
    }                                                                                                                  \
    g.readPosition += static_cast<int64_t>(step) * (last - first);                                                     \
    g.age += last - first;                                                                                             \
    g.peak = peak;

using GrainRenderer = void (*)(Grain&, const float*, const DelayLineView&, const GrainBuses&, int, int) noexcept;

template <bool monoSum, bool tukey, int step>
void renderGrainOneByOne(Grain& g, const float* pairs, const DelayLineView& line, const GrainBuses& buses, int first,
                         int last) noexcept
{
    TAVREL_RENDER_GRAIN(renderOneByOneOnly)
}

#if TAVREL_SSE2
template <bool monoSum, bool tukey, int step>
void renderGrainByFour(Grain& g, const float* pairs, const DelayLineView& line, const GrainBuses& buses, int first,
                       int last) noexcept
{
    TAVREL_RENDER_GRAIN(renderByFour)
}
#endif

#if TAVREL_AVX2
template <bool monoSum, bool tukey, int step>
__attribute__((target("avx2"))) void renderGrainByEight(Grain& g, const float* pairs, const DelayLineView& line,
                                                        const GrainBuses& buses, int first, int last) noexcept
{
    TAVREL_RENDER_GRAIN(renderByEight)
}
#endif

#undef TAVREL_RENDER_GRAIN

// Whether a grain reads `count` samples without its read head wrapping round the delay line.
bool readsWithoutWrapping(const Grain& g, const DelayLineView& line, int count) noexcept
{
    const int index = ringIndex(g.readPosition, line);
    return g.step > 0 ? index + count <= line.length : index - count + 1 >= 0;
}

using GrainPairRenderer = void (*)(Grain&, const float*, Grain&, const float*, const DelayLineView&,
                                   const GrainBuses&, int, int) noexcept;

#if TAVREL_AVX2
// Two grains of one kind over the same block positions, neither wrapping round
// the delay line. Each bus sample gets the first grain's value and then the
// second's, exactly as when they are rendered one after the other; only the
// two grains' arithmetic interleaves, which hides the long chain from a sample's
// age to its window value in short blocks.
template <bool monoSum, bool tukey, int step>
__attribute__((target("avx2"))) void renderPairByEight(Grain& a, const float* pairsA, Grain& b, const float* pairsB,
                                                       const DelayLineView& line, const GrainBuses& buses, int first,
                                                       int last) noexcept
{
    const int count = last - first;
    const auto sourceOf = [&line](const Grain& g) {
        const float* channel = monoSum ? line.left : (g.sourceChannel == 1 ? line.right : line.left);
        return channel + ringIndex(g.readPosition, line);
    };
    const float* sourceA = sourceOf(a);
    const float* sourceB = sourceOf(b);
    const float* rightA = line.right + ringIndex(a.readPosition, line);
    const float* rightB = line.right + ringIndex(b.readPosition, line);
    const float ageA = static_cast<float>(a.age);
    const float ageB = static_cast<float>(b.age);
    float peakA = a.peak;
    float peakB = b.peak;
    const StretchBuses bus { buses.wetLeft + first, buses.wetRight + first, buses.feedbackLeft + first,
                             buses.feedbackRight + first };

    using Lanes = EightLaneGrain<monoSum, tukey, step>;
    Lanes laneA(a, pairsA, sourceA, rightA, ageA, peakA);
    Lanes laneB(b, pairsB, sourceB, rightB, ageB, peakB);
    alignas(32) int32_t indicesA[8 * Lanes::tileGroups];
    alignas(32) float fractionsA[8 * Lanes::tileGroups];
    alignas(32) int32_t indicesB[8 * Lanes::tileGroups];
    alignas(32) float fractionsB[8 * Lanes::tileGroups];
    int k = 0;
    while (k + 8 <= count)
    {
        const int groups = std::min(Lanes::tileGroups, (count - k) / 8);
        laneA.locate(groups, indicesA, fractionsA);
        laneB.locate(groups, indicesB, fractionsB);
        for (int group = 0; group < groups; ++group, k += 8)
        {
            const __m256 v = laneA.value(k, indicesA + 8 * group, fractionsA + 8 * group);
            const __m256 w = laneB.value(k, indicesB + 8 * group, fractionsB + 8 * group);
            addToBus(bus.wetLeft, k, v, laneA.outputLeft, w, laneB.outputLeft);
            addToBus(bus.wetRight, k, v, laneA.outputRight, w, laneB.outputRight);
            addToBus(bus.sendLeft, k, v, laneA.feedbackLeft, w, laneB.feedbackLeft);
            addToBus(bus.sendRight, k, v, laneA.feedbackRight, w, laneB.feedbackRight);
        }
    }
    peakA = laneA.peak();
    peakB = laneB.peak();
    // The last few samples: the first grain's, then the second's.
    renderOneByOne<monoSum, tukey, step>(a, pairsA, sourceA, rightA, k, count, ageA, peakA, bus);
    renderOneByOne<monoSum, tukey, step>(b, pairsB, sourceB, rightB, k, count, ageB, peakB, bus);

    for (auto [grain, peak] : { std::pair<Grain*, float> { &a, peakA }, std::pair<Grain*, float> { &b, peakB } })
    {
        grain->readPosition += static_cast<int64_t>(step) * count;
        grain->age += count;
        grain->peak = peak;
    }
}

const GrainPairRenderer eightLanePairRenderers[8] = {
    &renderPairByEight<false, false, -1>, &renderPairByEight<false, true, -1>, &renderPairByEight<true, false, -1>,
    &renderPairByEight<true, true, -1>,   &renderPairByEight<false, false, 1>, &renderPairByEight<false, true, 1>,
    &renderPairByEight<true, false, 1>,   &renderPairByEight<true, true, 1>,
};
#endif

// The renderers of each kind of grain, indexed by its direction, source and
// taper (see kindOf).
#define TAVREL_RENDERERS(render)                                                                                       \
    {                                                                                                                  \
        &render<false, false, -1>, &render<false, true, -1>, &render<true, false, -1>, &render<true, true, -1>,         \
            &render<false, false, 1>, &render<false, true, 1>, &render<true, false, 1>, &render<true, true, 1>          \
    }
const GrainRenderer oneByOneRenderers[8] = TAVREL_RENDERERS(renderGrainOneByOne);
#if TAVREL_SSE2
const GrainRenderer fourLaneRenderers[8] = TAVREL_RENDERERS(renderGrainByFour);
#endif
#if TAVREL_AVX2
const GrainRenderer eightLaneRenderers[8] = TAVREL_RENDERERS(renderGrainByEight);
#endif
#undef TAVREL_RENDERERS

int kindOf(const Grain& grain) noexcept
{
    return (grain.step > 0 ? 4 : 0) | (grain.sourceChannel < 0 ? 2 : 0) | (grain.useTukeyTaper ? 1 : 0);
}

const GrainRenderer* renderersFor(GrainLanes lanes) noexcept
{
#if TAVREL_AVX2
    if (lanes == GrainLanes::eight)
        return eightLaneRenderers;
#endif
#if TAVREL_SSE2
    if (lanes != GrainLanes::one)
        return fourLaneRenderers;
#endif
    (void) lanes;
    return oneByOneRenderers;
}
} // namespace

GrainLanes widestGrainLanes() noexcept
{
    return widestLanes;
}

void renderGrain(Grain& grain, const float* pairs, const DelayLineView& delayLine, const GrainBuses& buses, int first,
                 int last, GrainLanes lanes) noexcept
{
    renderersFor(lanes)[kindOf(grain)](grain, pairs, delayLine, buses, first, last);
}

void renderGrains(GrainPool& pool, const WindowLut& tables, const DelayLineView& delayLine, const GrainBuses& buses,
                  int start, int length) noexcept
{
    const GrainLanes lanes = widestGrainLanes();
    const GrainRenderer* renderers = renderersFor(lanes);
    const auto pairTable = [&tables](const Grain& g) {
        return tables.pairTableFor(g.useTukeyTaper ? WindowLut::tukey : g.shape);
    };
    const auto span = [start, length](const Grain& g, int& first, int& last) {
        first = std::max(start, static_cast<int>(g.startOffset));
        last = std::min(start + length, first + g.length - g.age);
    };

    for (uint32_t slots = pool.activeSlots; slots != 0;)
    {
        const int slot = lowestSlot(slots);
        slots &= slots - 1;
        auto& grain = pool.grains[static_cast<size_t>(slot)];
        int first = 0, last = 0;
        span(grain, first, last);
        if (first >= start + length)
            continue; // starts later in the block
        grain.startOffset = 0; // from now on the grain sounds from the start of what is rendered
        if (last > first)
        {
            bool rendered = false;
#if TAVREL_AVX2
            // With the next sounding grain when it is of the same kind and sounds over the same samples.
            if (lanes == GrainLanes::eight && slots != 0)
            {
                const int otherSlot = lowestSlot(slots);
                auto& other = pool.grains[static_cast<size_t>(otherSlot)];
                int otherFirst = 0, otherLast = 0;
                span(other, otherFirst, otherLast);
                const int kind = kindOf(grain);
                if (otherFirst == first && otherLast == last && kindOf(other) == kind
                    && readsWithoutWrapping(grain, delayLine, last - first)
                    && readsWithoutWrapping(other, delayLine, last - first))
                {
                    slots &= slots - 1;
                    other.startOffset = 0;
                    eightLanePairRenderers[kind](grain, pairTable(grain), other, pairTable(other), delayLine, buses,
                                                 first, last);
                    if (other.age >= other.length)
                        pool.release(otherSlot);
                    rendered = true;
                }
            }
#endif
            if (!rendered)
                renderers[kindOf(grain)](grain, pairTable(grain), delayLine, buses, first, last);
        }
        if (grain.age >= grain.length)
            pool.release(slot);
    }
}
