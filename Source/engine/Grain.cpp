/*
 * Turns one block's settings into grain start values, then starts individual grains from them.
 * makeGrainStartValues does the work that is the same for a whole block: overlap, spacing, level
 * compensation and the limits for the random draws. startGrain then spends those values together
 * with the running generator state in GrainDraws, and fills a free pool slot with what a grain
 * needs to sound. A slot's active flag and its bit in activeSlots must agree, so both change
 * together.
 */
#include "Grain.h"

#include "BlockValues.h"
#include "EngineMaths.h"
#include "WindowLut.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;
constexpr float halfPi = static_cast<float>(3.14159265358979323846 / 2.0);
} // namespace

void GrainPool::freeAll() noexcept
{
    for (auto& grain : grains)
        grain.active = false;
    activeSlots = 0;
    nextSlot = 0;
}

int GrainPool::countActive() const noexcept
{
#if defined(__GNUC__)
    return __builtin_popcount(activeSlots);
#else
    int active = 0;
    // Each pass clears the lowest set bit, so the loop runs once per sounding grain: 1010 becomes
    // 1000, then 0, which counts 2.
    for (uint32_t slots = activeSlots; slots != 0; slots &= slots - 1)
        ++active;
    return active;
#endif
}

GrainStartValues makeGrainStartValues(const BlockValues& v, const BlockTimes& times, const WindowLut& tables,
                                      double sr, int delayLength) noexcept
{
    GrainStartValues g {};
    g.delaySamples = times.delaySamples;
    g.grainSamples = times.grainSamples;
    g.shortestGrain = times.shortestGrain;
    g.longestGrain = times.longestGrain;

    // The cloud keeps its loudness whatever the overlap, the window, its tilt and its taper.
    const auto& stats = tables.getStats(v.shape, v.taper);
    const float tiltGain = tables.getTiltGain(v.shape, v.tilt, v.taper);
    // Density moves the overlap from 2 at 0 % to the grain count at 100 %: 50 % with 10 grains
    // gives 2 + 0.5 * 8 = 6.
    const float overlap = 2.0f + v.density * 0.01f * (v.grainCount - 2.0f);
    g.overlap = overlap;
    g.spacing = static_cast<int>(clampToInteger(static_cast<float>(g.grainSamples) / overlap, 1, maxSamples));
    g.normGain = tiltGain * stats.levelGain / std::sqrt(overlap);
    // The limits keep both divisors below, tilt and 1 - tilt, away from zero.
    g.tilt = clampFloat(v.tilt, 0.05f, 0.95f);
    const float tiltedMean = g.tilt * stats.meanFirstHalf + (1.0f - g.tilt) * stats.meanSecondHalf;
    const float tiltedEnergy = g.tilt * stats.meanSquareFirstHalf + (1.0f - g.tilt) * stats.meanSquareSecondHalf;
    const float sendLevel = tiltedMean * tiltGain * stats.levelGain;
    const float baseSend = sendLevel > 0.0f ? tables.shapeStats[WindowLut::hann].mean / sendLevel : 1.0f;
    // Up to an overlap of 8 the send is unchanged; beyond it the send falls with the square root,
    // so 32 halves it.
    g.feedbackGain = overlap > 8.0f ? baseSend * std::pow(overlap / 8.0f, -0.5f) : baseSend;
    // Grains that add in phase sum to overlap * mean, uncorrelated ones to sqrt(overlap * energy);
    // this is the ratio of the second to the first. Overlap 4, mean 0.5 and energy 0.375 give
    // about 0.61.
    g.forwardGain = (tiltedMean > 0.0f && tiltedEnergy > 0.0f && overlap > 0.0f)
                        ? std::sqrt(tiltedEnergy / overlap) / tiltedMean
                        : 1.0f;
    // A tilt of 0.25 gives 2 here, so a quarter of the grain's life maps to 0.5, the middle of the
    // window.
    g.riseScale = 0.5f / g.tilt;
    g.fallScale = 0.5f / (1.0f - g.tilt);
    g.useTukey = v.shape == WindowLut::tukey;
    g.tukeySlope = g.useTukey ? 1.0f / (0.5f * v.taper) : 0.0f;
    g.shape = v.shape;

    // A reverse grain that starts at the longest delay and reads the longest
    // grain backwards still reads inside the delay line.
    g.scatterSamples = static_cast<int>(clampToInteger(static_cast<double>(v.scatterMs) * 0.001 * sr, 0, maxSamples));
    g.longestDelay = std::max(1, delayLength - 2 * g.longestGrain - 1);
    // Fifty milliseconds, or the block's own delay when that is shorter, so the floor never
    // lengthens a short delay.
    g.shortestDelay =
        std::min(std::max(1, static_cast<int>(clampToInteger(0.05 * sr, 0, maxSamples))), g.delaySamples);

    g.sizeRandom = v.sizeRandom;
    g.gainDepth = std::min(v.gainRandom, 1.0f) * 0.75f;
    // A uniform draw in -1 to 1 has a mean square of 1/3, so this undoes the power the random gain
    // adds: depth 0.75 gives about 0.92.
    g.gainNormaliser = 1.0f / std::sqrt(1.0f + g.gainDepth * g.gainDepth / 3.0f);
    g.width = v.width;
    g.forwardShare = v.forwardShare;
    g.stereoSource = v.stereoSource;
    g.driftDepth = v.driftDepth;
    g.driftRate = v.driftRate;
    return g;
}

void startGrain(GrainPool& pool, GrainDraws& draws, const GrainStartValues& values, int64_t startSample,
                int blockPosition, double sr) noexcept
{
    // The draws, in their fixed order, each only when it applies.
    float drift = 1.0f;
    if (values.driftDepth > 0.0f && sr > 0.0)
    {
        // A sine of the absolute sample position: it restarts with every prepare and reset.
        const double angle = twoPi * values.driftRate * static_cast<double>(startSample) / sr;
        drift = 1.0f + 0.25f * values.driftDepth * static_cast<float>(std::sin(angle));
    }
    int delay = static_cast<int>(clampToInteger(static_cast<float>(values.delaySamples) * drift, 0, maxSamples));
    if (values.scatterSamples > 0)
    {
        const float r = nextRandom(draws.randomState);
        delay += static_cast<int>((2.0f * r - 1.0f) * static_cast<float>(values.scatterSamples));
    }
    // On a short delay line longestDelay can fall below shortestDelay; the inner max then lets the
    // shortest delay win.
    delay = delay < values.shortestDelay ? values.shortestDelay
                                         : std::min(delay, std::max(values.shortestDelay, values.longestDelay));

    int grainLength = values.grainSamples;
    if (values.sizeRandom > 0.0f)
    {
        const float r = nextRandom(draws.randomState);
        const float sized = static_cast<float>(values.grainSamples)
                            * (1.0f + (2.0f * r - 1.0f) * std::min(values.sizeRandom, 1.0f));
        grainLength = static_cast<int>(clampToInteger(sized, values.shortestGrain, values.longestGrain));
    }

    float gain = 1.0f;
    if (values.gainDepth > 0.0f)
    {
        const float r = nextRandom(draws.randomState);
        gain = std::max(0.0f, 1.0f + (2.0f * r - 1.0f) * values.gainDepth) * values.gainNormaliser;
    }

    // Consecutive grains alternate sides, each between half and all of the width from the centre.
    draws.panSide = -draws.panSide;
    const float panDraw = nextRandom(draws.randomState);
    // Width 0 gives a quarter turn's middle, equal on both sides; width 1 puts the right side
    // between 0.75 and 1 of the quarter turn. Cosine and sine of it keep the power constant.
    const float angle = (0.5f + 0.5f * values.width * draws.panSide * (0.5f + 0.5f * panDraw)) * halfPi;

    bool forward = false;
    if (values.forwardShare > 0.0f)
        forward = values.forwardShare > nextRandom(draws.randomState);

    int slot = -1;
    for (int k = 0; k < GrainPool::maxGrains; ++k)
    {
        const int candidate = (pool.nextSlot + k) % GrainPool::maxGrains;
        if (!pool.grains[static_cast<size_t>(candidate)].active)
        {
            slot = candidate;
            break;
        }
    }
    if (slot < 0)
        return; // every slot sounds: this grain is lost, its draws stay spent

    pool.nextSlot = (slot + 1) % GrainPool::maxGrains;
    pool.occupy(slot);
    auto& grain = pool.grains[static_cast<size_t>(slot)];
    const float cosine = std::cos(angle);
    const float sine = std::sin(angle);
    const float outputGain = forward ? gain * values.forwardGain : gain;
    // An absolute sample index, not a place in the line, so it can be negative before enough has
    // been recorded.
    grain.readPosition = startSample - delay;
    grain.age = 0;
    grain.length = grainLength;
    grain.inverseLength = 1.0f / static_cast<float>(grainLength);
    grain.normGain = values.normGain;
    grain.feedbackGainLeft = cosine * values.feedbackGain;
    grain.feedbackGainRight = sine * values.feedbackGain;
    grain.outputGainLeft = outputGain * cosine;
    grain.outputGainRight = outputGain * sine;
    grain.startOffset = blockPosition;
    grain.shape = values.shape;
    grain.tilt = values.tilt;
    grain.riseScale = values.riseScale;
    grain.fallScale = values.fallScale;
    grain.useTukeyTaper = values.useTukey;
    grain.tukeySlope = values.tukeySlope;
    grain.step = forward ? 1 : -1;
    // With a stereo source the grain reads the channel of the side it is panned to.
    grain.sourceChannel = values.stereoSource ? (draws.panSide > 0.0f ? 1 : 0) : -1;
    grain.peak = 0.0f;
    // The slot may hold the pan and level of an earlier grain, so they must be worked out afresh.
    grain.meterValuesKnown = false;
}
