/*
 * Records input plus feedback into a circular stereo buffer, or repeats what the buffer already
 * holds while frozen. The freeze fade picks the path: settled at zero it writes in plain runs,
 * otherwise it goes sample by sample. Both paths advance the write index and the running count
 * together, which keeps the two in step.
 */
#include "DelayLine.h"

#include <algorithm>
#include <cmath>

void DelayLine::prepare(double sampleRate)
{
    delayLength = static_cast<int32_t>(14.0 * sampleRate) + 1;
    // The last argument reuses memory that is large enough, so old audio may remain until the
    // clear below.
    delayBuffer.setSize(2, delayLength, false, false, true);
    delayBuffer.clear();
    writeIndex = 0;
    samplesWritten = 0;
}

void DelayLine::clear() noexcept
{
    delayBuffer.clear();
    writeIndex = 0;
    samplesWritten = 0;
}

void DelayLine::record(const float* inLeft, const float* inRight, const float* returnLeft, const float* returnRight,
                       int start, int count, juce::SmoothedValue<float>& freezeFade, int loopLength) noexcept
{
    float* left = delayBuffer.getWritePointer(0);
    float* right = delayBuffer.getWritePointer(1);
    // One bad input sample must not poison 14 seconds of delay line (or a loop forever).
    const auto finiteOrZero = [](float x) { return std::isfinite(x) ? x : 0.0f; };

    if (!freezeFade.isSmoothing() && freezeFade.getCurrentValue() <= 0.0f)
    {
        for (int i = start; i < start + count;)
        {
            // A run ends at the buffer's end, so the inner loop needs no wrap test; a block that
            // crosses the end takes a second run from index 0.
            const int run = std::min(start + count - i, delayLength - writeIndex);
            for (int k = 0; k < run; ++k, ++i)
            {
                left[writeIndex + k] = finiteOrZero(inLeft[i]) + returnLeft[i];
                right[writeIndex + k] = finiteOrZero(inRight[i]) + returnRight[i];
            }
            writeIndex += run;
            if (writeIndex >= delayLength)
                writeIndex = 0;
            samplesWritten += run;
        }
        return;
    }

    // At least 1, so that the source is never the slot about to be written.
    const int loop = std::max(1, loopLength);
    for (int i = start; i < start + count; ++i)
    {
        const float fade = freezeFade.getNextValue();
        // One added length is enough only while the loop is no longer than the line. With index
        // 100, loop 1000 and length 672001, -900 becomes 671101.
        int source = writeIndex - loop; // the position written one loop length earlier
        if (source < 0)
            source += delayLength;
        const float a = finiteOrZero(inLeft[i]) + returnLeft[i];
        const float b = finiteOrZero(inRight[i]) + returnRight[i];
        if (fade <= 0.0f)
        {
            left[writeIndex] = a;
            right[writeIndex] = b;
        }
        else if (fade >= 1.0f)
        {
            // Copied without any gain, so a held loop does not fade as it repeats.
            left[writeIndex] = left[source];
            right[writeIndex] = right[source];
        }
        else
        {
            left[writeIndex] = fade * left[source] + (1.0f - fade) * a;
            right[writeIndex] = fade * right[source] + (1.0f - fade) * b;
        }
        if (++writeIndex >= delayLength)
            writeIndex = 0;
        ++samplesWritten;
    }
}
