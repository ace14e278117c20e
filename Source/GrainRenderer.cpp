/*
 * Adds one grain's windowed source samples to the wet and feedback buses for part of a block.
 * renderGrain cuts the span wherever the read head wraps round the delay line, renderRunOf picks
 * the loop built for the grain's source and taper, and renderRun does the arithmetic. The running
 * age and peak pass by reference from run to run; the grain's own fields change only at the end.
 */
#include "GrainRenderer.h"

#include "WindowLut.h"

#include <cmath>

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

    // __restrict promises the compiler that the four buses overlap neither each other nor the
    // delay line; buses sharing memory would give undefined results.
    float* __restrict wetLeft = buses.wetLeft + blockPosition;
    float* __restrict wetRight = buses.wetRight + blockPosition;
    float* __restrict sendLeft = buses.feedbackLeft + blockPosition;
    float* __restrict sendRight = buses.feedbackRight + blockPosition;

    alignas(32) float positions[tileSize];
    alignas(32) float window[tileSize];
    alignas(32) float samples[tileSize];

    for (int base = 0; base < count; base += tileSize)
    {
        // The last tile takes what is left: a count of 150 is worked as 64, 64 and 22.
        const int size = count - base < tileSize ? count - base : tileSize;

        // Where in the window table each sample falls (ages are whole numbers, exact in float).
        for (int k = 0; k < size; ++k)
        {
            const float phase = (age + static_cast<float>(k)) * inverseLength;
            // rise stops growing at the tilt point and fall starts there, so each side of the peak
            // has its own scale. With tilt 0.5 and both scales 1, phase 0.7 gives rise 0.5, fall
            // 0.2 and position 0.7.
            const float rise = phase < tilt ? phase : tilt;
            const float fall = phase - tilt > 0.0f ? phase - tilt : 0.0f;
            float position = riseScale * rise + fallScale * fall;
            if constexpr (tukey)
                position = TiltedEnvelope::taperedPosition(position, tukeySlope);
            positions[k] = position;
        }

        for (int k = 0; k < size; ++k)
            window[k] = WindowLut::lookupTable(table, positions[k]);

        // In a reversed run the second tile starts 64 samples before source, and k * step then
        // walks further down.
        const float* __restrict from = source + base * step;
        const float* __restrict otherFrom = otherSource + base * step;
        // For a mono sum, source is the left channel and otherSource the right. Otherwise
        // otherFrom is not read.
        for (int k = 0; k < size; ++k)
            samples[k] = monoSum ? (otherFrom[k * step] + from[k * step]) * 0.5f : from[k * step];

        // The peak is taken before window and gains and starts from the grain's stored value, so
        // it holds the largest magnitude until the meter snapshot clears it.
        for (int k = 0; k < size; ++k)
        {
            const float magnitude = std::abs(samples[k]);
            peak = peak < magnitude ? magnitude : peak; // a NaN never gets in
        }

        float* __restrict wl = wetLeft + base;
        float* __restrict wr = wetRight + base;
        float* __restrict sl = sendLeft + base;
        float* __restrict sr = sendRight + base;
        // Adding rather than assigning lets overlapping grains share the buses.
        for (int k = 0; k < size; ++k)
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

// The source and taper choices are made once per run here, as template arguments, so the sample
// loops carry no test for them.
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

// Covers block positions from first up to but not including last. first must not exceed last,
// because the age advances by their difference even if the loop does not run.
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
        // The remainder keeps the sign of readPosition: with a length of 100, position -3 gives
        // -3, which the next step turns into index 97. The length must not be zero.
        int index = static_cast<int>(readPosition % length);
        if (index < 0)
            index += length;
        // Samples left before the wrap, counting the one at index. With a length of 100, going
        // forward from index 90 leaves 10; going backward from index 3 leaves 4 (3, 2, 1, 0).
        const int available = step > 0 ? length - index : index + 1;
        const int count = last - i < available ? last - i : available;

        const float* source = monoSum ? delayLine.left + index : channel + index;
        const float* other = delayLine.right + index;
        if (step > 0)
            renderRunOf<1>(grain, table, source, other, count, age, peak, buses, i);
        else
            renderRunOf<-1>(grain, table, source, other, count, age, peak, buses, i);

        // The position stays absolute and unwrapped; only index is folded into the line.
        readPosition += static_cast<int64_t>(step) * count;
        i += count;
    }

    grain.readPosition = readPosition;
    // The whole-number age is advanced separately, so the float copy is never written back.
    grain.age += last - first;
    grain.peak = peak;
}
