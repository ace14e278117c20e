/*
 * Carries meter values from the audio thread to readers through atomics. Grain entries travel as
 * one snapshot guarded by a sequence counter, which goes odd before the first entry is stored and
 * even after the last, so a reader can tell a torn copy and try again. Status values and peaks sit
 * outside that counter as independent atomics. Publishing also writes to the pool: it caches pan
 * and level in each grain and restarts its peak.
 */
#include "GrainMeter.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

void publishGrainSnapshot(std::atomic<uint32_t>& sequence, std::atomic<int32_t>& count, GrainMeterEntries& entries,
                          GrainPool& pool, double sampleRate, int64_t samplesWritten) noexcept
{
    // At 48000 Hz a sample lasts about 0.0208 ms, so 480 samples show as 10 ms; a rate of 0 makes
    // the times 0 instead of dividing by it.
    const float msPerSample = sampleRate > 0.0 ? static_cast<float>(1000.0 / sampleRate) : 0.0f;

    const uint32_t start = sequence.load(std::memory_order_relaxed); // only this thread writes it
    sequence.store(start + 1, std::memory_order_relaxed);
    // Keeps the entry stores below from becoming visible ahead of the odd number; it pairs with
    // the acquire fence in readGrainSnapshot.
    std::atomic_thread_fence(std::memory_order_release);

    int32_t n = 0;
    for (uint32_t slots = pool.activeSlots; slots != 0; slots &= slots - 1)
    {
        auto& grain = pool.grains[static_cast<size_t>(lowestSlot(slots))];
        // A skipped grain uses up no entry, so the entries stay packed from 0 to n - 1.
        if (grain.length <= 0)
            continue;

        auto& entry = entries[static_cast<size_t>(n++)];
        const auto relaxed = std::memory_order_relaxed;
        // Subtracts as 64-bit integers before converting, because a float could not hold large
        // sample positions exactly.
        entry.ageMs.store(static_cast<float>(samplesWritten - grain.readPosition) * msPerSample, relaxed);
        entry.lengthMs.store(static_cast<float>(grain.length) * msPerSample, relaxed);
        entry.phase.store(std::clamp(static_cast<float>(grain.age) * grain.inverseLength, 0.0f, 1.0f), relaxed);
        // Worked out once per grain and reused while the flag stays set, so code that changes a
        // grain's gains must also clear it.
        if (!grain.meterValuesKnown)
        {
            // The factor is 2/pi, which maps 0 to pi/2 onto 0 to 1: equal positive gains give
            // pi/4, hence 0.5.
            grain.meterPan = std::atan2(grain.feedbackGainRight, grain.feedbackGainLeft) * 0.63661975f;
            const float feedbackLevel = std::hypot(grain.feedbackGainLeft, grain.feedbackGainRight);
            // Output gains of 0.3 and 0.4 over feedback gains of 0.6 and 0.8 give 0.5 / 1.0 = 0.5;
            // with no feedback gain the level falls back to 1.
            grain.meterLevel = feedbackLevel > 0.0f
                                   ? std::hypot(grain.outputGainLeft, grain.outputGainRight) / feedbackLevel
                                   : 1.0f;
            grain.meterValuesKnown = true;
        }
        entry.pan.store(grain.meterPan, relaxed);
        entry.level.store(grain.meterLevel, relaxed);
        entry.forward.store(grain.step > 0 ? 1.0f : 0.0f, relaxed);
        entry.peak.store(grain.peak, relaxed);
        // The renderers only ever raise the peak, so without this it would hold the maximum of the
        // grain's whole life.
        grain.peak = 0.0f;
    }
    count.store(n, std::memory_order_relaxed);

    // From 4 the counter goes to 5 and then 6; the release order means a reader that loads 6 also
    // sees the count and entries stored before it.
    sequence.store(start + 2, std::memory_order_release);
}

void EngineMeters::publishStatus(const MeterStatus& status) noexcept
{
    const auto relaxed = std::memory_order_relaxed;
    meterActiveGrains.store(status.activeGrains, relaxed);
    meterOverlap.store(status.overlap, relaxed);
    meterDelayMs.store(status.delayMs, relaxed);
    meterDelaySource.store(status.delaySource, relaxed);
    meterFreezeEngaged.store(status.freezeEngaged, relaxed);
    meterGrainMs.store(status.grainMs, relaxed);
    meterGrainSource.store(status.grainSource, relaxed);
}

void EngineMeters::publishGrains(GrainPool& pool, double sampleRate, int64_t samplesWritten) noexcept
{
    publishGrainSnapshot(grainMeterSeq, grainMeterCount, grainMeter, pool, sampleRate, samplesWritten);
}

void EngineMeters::raisePeaks(float input, float output) noexcept
{
    updatePeakAtomic(peakIn, input);
    updatePeakAtomic(peakOut, output);
}

void EngineMeters::clearActivity() noexcept
{
    const auto relaxed = std::memory_order_relaxed;
    meterActiveGrains.store(0, relaxed);
    meterFreezeEngaged.store(false, relaxed);
    // The old entries stay in place, but readers copy only as many as the count says.
    grainMeterCount.store(0, relaxed);
    peakIn.store(0.0f, relaxed);
    peakOut.store(0.0f, relaxed);
}

bool EngineMeters::readGrains(GrainMeterSnapshot& snapshot) const noexcept
{
    // On failure the snapshot's entries may be partly overwritten while its sequence and count
    // keep their former values, so use the entries only after true.
    return readGrainSnapshot(grainMeterSeq, grainMeterCount, grainMeter, snapshot);
}

MeterStatus EngineMeters::readStatus() const noexcept
{
    const auto relaxed = std::memory_order_relaxed;
    MeterStatus status;
    status.activeGrains = meterActiveGrains.load(relaxed);
    status.overlap = meterOverlap.load(relaxed);
    status.delayMs = meterDelayMs.load(relaxed);
    status.delaySource = meterDelaySource.load(relaxed);
    status.freezeEngaged = meterFreezeEngaged.load(relaxed);
    status.grainMs = meterGrainMs.load(relaxed);
    status.grainSource = meterGrainSource.load(relaxed);
    return status;
}
