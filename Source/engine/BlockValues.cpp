/*
 * Turns the raw parameters into what one block works with, in two steps. The first scales
 * percentages, limits ranges and turns choices into indices; the second takes that result with the
 * host tempo and sample rate and settles the delay and grain length in milliseconds and samples.
 * Neither step keeps state, so equal inputs give equal results.
 */
#include "BlockValues.h"

#include "EngineMaths.h"
#include "NoteDivisions.h"
#include "WindowLut.h"

#include <algorithm>
#include <cmath>

namespace
{
int toSamples(double value, int64_t low, int64_t high) noexcept
{
    return static_cast<int>(clampToInteger(value, low, high));
}

// Milliseconds of a note value at a tempo; a tempo below 1 beat per minute counts as 1.
double noteMs(int note, double bpm) noexcept
{
    // A division of 1 quarter note at 120 bpm gives 60000 * 1 / 120 = 500 ms.
    return 60000.0 * kNoteDivisions[static_cast<size_t>(note)].quarterNotes / std::max(bpm, 1.0);
}
} // namespace

BlockValues readBlockValues(const GrainEngineParameters& p) noexcept
{
    BlockValues v {};
    v.delayTime = p.delayTime;
    v.grainSize = p.grainSize;
    v.density = p.density;
    v.width = p.width * 0.01f;
    v.syncOn = p.syncMode >= 0.5f;
    v.jitter = p.jitter * 0.01f;
    v.scatterMs = p.delayScatter;
    v.sizeRandom = p.sizeRandom * 0.01f;
    v.gainRandom = p.gainRandom * 0.01f;
    v.shape = choiceIndex(p.grainShape, 4);
    v.tilt = mapGrainTilt(p.grainTilt);
    v.taper = clampFloat(p.tukeyTaper, 0.01f, 1.0f);
    v.forwardShare = clampFloat(p.direction * 0.01f, 0.0f, 1.0f);
    // Decibels to linear gain, capped at 6 dB: 6 * 0.05 = 0.3, and 10^0.3 is about 1.995. Zero or
    // a negative value gives exactly 1.
    v.makeupGain = p.regenMakeup > 0.0f ? std::pow(10.0f, std::min(p.regenMakeup, 6.0f) * 0.05f) : 1.0f;
    v.stereoSource = p.sourceMode >= 0.5f;
    v.driftDepth = clampFloat(p.driftDepth * 0.01f, 0.0f, 1.0f);
    v.driftRate = clampFloat(p.driftRate, 0.02f, 5.0f);
    v.duckAmount = clampFloat(p.duck * 0.01f, 0.0f, 1.0f);
    v.diffusion = clampFloat(p.diffusion * 0.01f, 0.0f, 1.0f);
    v.drive = driveGainFromPercent(p.drive);
    v.feedback = p.feedback * 0.01f;
    v.mix = p.mix * 0.01f;
    v.lowCutHz = p.lowCut;
    v.highCutHz = p.highCut;
    v.freezeOn = p.freeze >= 0.5f;
    v.delayNote = choiceIndex(p.noteDivision, 12);
    v.grainLink = static_cast<GrainLink>(choiceIndex(p.grainLink, 2));
    v.grainNote = choiceIndex(p.grainDivision, 12);
    // The second argument is the highest index of the list, not its size: 3 here is
    // FreezeLength::twoBars.
    v.freezeLength = static_cast<FreezeLength>(choiceIndex(p.freezeLength, 3));
    v.grainCount = clampFloat(p.grainCount, 2.0f, 16.0f);
    return v;
}

BlockTimes resolveTimes(const BlockValues& v, const HostTempo& tempo, double sr) noexcept
{
    BlockTimes times {};

    // The delay: free, or a note value at the host tempo, kept within 50 ms to 4 s.
    double delayMs = v.delayTime;
    // With sync on, this stands unless the host's tempo is known; the free delay time is then
    // used.
    times.delaySource = v.syncOn ? DelaySource::fallback : DelaySource::free;
    if (v.syncOn && tempo.known)
    {
        const double tempoMs = noteMs(v.delayNote, tempo.bpm);
        delayMs = std::clamp(tempoMs, 50.0, 4000.0);
        // Judged on the value before clamping: 4 quarter notes at 40 bpm are 6000 ms, which
        // becomes 4000 and is reported as clamped, while exactly 4000 counts as tempo.
        times.delaySource = (tempoMs < 50.0 || tempoMs > 4000.0) ? DelaySource::clamped : DelaySource::tempo;
    }
    times.delayMs = static_cast<float>(delayMs);

    // The grain length, before size randomisation.
    times.grainMs = v.grainSize;
    times.grainSource = GrainSource::free;
    if (v.grainLink == GrainLink::equalsDelay)
    {
        // Needs the delay settled above. A free delay has not been limited there, so the grain's
        // own range is applied here.
        times.grainMs = std::clamp(times.delayMs, 50.0f, 4000.0f);
        times.grainSource = GrainSource::delay;
    }
    else if (v.grainLink == GrainLink::division)
    {
        // Stays, along with the free grain size, when the tempo is unknown or not above 0.
        times.grainSource = GrainSource::fallback;
        if (tempo.known && tempo.bpm > 0.0)
        {
            const double tempoMs = noteMs(v.grainNote, tempo.bpm);
            times.grainSource = (tempoMs < 50.0 || tempoMs > 4000.0) ? GrainSource::clamped : GrainSource::tempo;
            times.grainMs = static_cast<float>(std::clamp(tempoMs, 50.0, 4000.0));
        }
    }

    times.shortestGrain = std::max(2, toSamples(0.05 * sr, 0, maxSamples));
    // Never below the shortest, so the two always form a valid range; at 48 kHz they are 2400 and
    // 192000 samples.
    times.longestGrain = std::max(times.shortestGrain, toSamples(4.0 * sr, 0, maxSamples));
    times.delaySamples = toSamples(static_cast<double>(times.delayMs) * 0.001 * sr, 1, maxSamples);
    // The lower bound is 2 rather than shortestGrain, so a free grain size under 50 ms is not
    // lengthened here.
    times.grainSamples = toSamples(static_cast<double>(times.grainMs) * 0.001 * sr, 2, times.longestGrain);
    return times;
}
