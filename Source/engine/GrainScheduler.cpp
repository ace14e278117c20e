/*
 * Turns a grain spacing into a list of due sample offsets for each chunk. The countdown left at
 * the end of one call carries into the next, so chunk boundaries do not shift the grains.
 */
#include "GrainScheduler.h"

#include "EngineMaths.h"

#include <algorithm>

void GrainScheduler::reset(uint32_t instanceSeed) noexcept
{
    samplesUntilNextGrain = 0;
    schedulerRandomState = deriveSchedulerState(instanceSeed);
}

int GrainScheduler::schedule(int length, int spacing, float jitter) noexcept
{
    // Straight to each due sample rather than through every sample of the chunk.
    int triggers = 0;
    for (int i = 0; i < length;)
    {
        const int due = i + std::max(samplesUntilNextGrain, 1) - 1;
        if (due >= length)
        {
            // With length 64, i = 60 and 10 left, due is 69: 6 carry over, and the next chunk's
            // grain falls at offset 5.
            samplesUntilNextGrain -= length - i;
            break;
        }
        if (jitter > 0.0f)
        {
            // Between 10 % and 190 % of the spacing at full jitter.
            const float r = nextRandom(schedulerRandomState);
            const float stretched = static_cast<float>(spacing) * (1.0f + (2.0f * r - 1.0f) * std::min(jitter, 1.0f) * 0.9f);
            samplesUntilNextGrain = static_cast<int>(clampToInteger(stretched, 1, maxSamples));
        }
        else
        {
            samplesUntilNextGrain = spacing;
        }
        if (triggers < maxTriggersPerChunk)
            triggerOffsets[static_cast<size_t>(triggers++)] = due;
        i = due + 1;
    }
    return triggers;
}
