#include "GrainRenderer.h"

#include "WindowLut.h"

#include <cmath>

namespace
{
// One stretch of a grain whose read head does not wrap round the delay line,
// so the source is a plain strided pointer. The per-sample work is only what
// the envelope needs: a phase, the tilt warp, a table read and four adds.
template <bool monoSum, bool tukey>
void renderRun(const Grain& grain, const float* table, const float* source, const float* otherSource, int step,
               int count, float& age, float& peak, const GrainBuses& buses, int blockPosition) noexcept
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

    float* wetLeft = buses.wetLeft + blockPosition;
    float* wetRight = buses.wetRight + blockPosition;
    float* sendLeft = buses.feedbackLeft + blockPosition;
    float* sendRight = buses.feedbackRight + blockPosition;

    for (int k = 0; k < count; ++k)
    {
        const long offset = static_cast<long>(k) * step;
        const float x = monoSum ? (otherSource[offset] + source[offset]) * 0.5f : source[offset];
        const float magnitude = std::abs(x);
        peak = peak < magnitude ? magnitude : peak;

        const float phase = age * inverseLength;
        const float rise = phase < tilt ? phase : tilt;
        const float fall = phase - tilt > 0.0f ? phase - tilt : 0.0f;
        float position = riseScale * rise + fallScale * fall;
        if constexpr (tukey)
            position = TiltedEnvelope::taperedPosition(position, tukeySlope);

        const float v = WindowLut::lookupTable(table, position) * x * normGain;
        wetLeft[k] += v * outputLeft;
        wetRight[k] += v * outputRight;
        sendLeft[k] += v * feedbackLeft;
        sendRight[k] += v * feedbackRight;
        age += 1.0f; // exact: grains are far shorter than 2^24 samples
    }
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
        if (monoSum)
        {
            if (grain.useTukeyTaper)
                renderRun<true, true>(grain, table, source, other, step, count, age, peak, buses, i);
            else
                renderRun<true, false>(grain, table, source, other, step, count, age, peak, buses, i);
        }
        else
        {
            if (grain.useTukeyTaper)
                renderRun<false, true>(grain, table, source, other, step, count, age, peak, buses, i);
            else
                renderRun<false, false>(grain, table, source, other, step, count, age, peak, buses, i);
        }

        readPosition += static_cast<int64_t>(step) * count;
        i += count;
    }

    grain.readPosition = readPosition;
    grain.age += last - first;
    grain.peak = peak;
}
