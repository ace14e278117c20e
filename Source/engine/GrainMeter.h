#pragma once

#include "Grain.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

// One sounding grain as the editor draws it. Written by the audio thread,
// copied by the message thread under the snapshot's sequence counter.
struct GrainMeterEntry
{
    std::atomic<float> ageMs { 0.0f };    // how far behind the write head the read head is
    std::atomic<float> lengthMs { 0.0f };
    std::atomic<float> phase { 0.0f };    // 0 to 1 through the grain's life
    std::atomic<float> pan { 0.0f };      // 0 hard left, 0.5 centre, 1 hard right
    std::atomic<float> level { 0.0f };    // output gain relative to the feedback gain
    std::atomic<float> forward { 0.0f };  // 1 forward, 0 reversed
    std::atomic<float> peak { 0.0f };     // largest source magnitude since the previous snapshot
};

constexpr int kGrainMeterSize = GrainPool::maxGrains;
using GrainMeterEntries = std::array<GrainMeterEntry, kGrainMeterSize>;

// The message thread's copy of one published snapshot.
struct GrainMeterSnapshot
{
    struct Entry
    {
        float ageMs = 0.0f;
        float lengthMs = 0.0f;
        float phase = 0.0f;
        float pan = 0.0f;
        float level = 0.0f;
        bool forward = false;
        float peak = 0.0f;
    };

    uint32_t sequence = 0;
    int32_t count = 0;
    std::array<Entry, kGrainMeterSize> entries {};
};

// Audio thread: publishes every sounding grain (in slot order, as the pool's
// mask of sounding slots has them) between two increments of `sequence` (odd
// while writing) and clears each grain's peak. No lock, no wait.
void publishGrainSnapshot(std::atomic<uint32_t>& sequence, std::atomic<int32_t>& count, GrainMeterEntries& entries,
                          GrainPool& pool, double sampleRate, int64_t samplesWritten) noexcept;

// Any thread: copies one consistent snapshot, making at most four attempts
// without waiting; false when every attempt met a write in progress. Any
// counter with std::atomic's load will do, so that a writer can be held busy
// for a given number of readings.
template <typename SequenceCounter>
bool readGrainSnapshot(const SequenceCounter& sequence, const std::atomic<int32_t>& count,
                       const GrainMeterEntries& entries, GrainMeterSnapshot& snapshot) noexcept
{
    const auto relaxed = std::memory_order_relaxed;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const uint32_t before = sequence.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;

        const int32_t n = std::clamp(count.load(relaxed), 0, kGrainMeterSize);
        for (int i = 0; i < n; ++i)
        {
            const auto& from = entries[static_cast<size_t>(i)];
            auto& to = snapshot.entries[static_cast<size_t>(i)];
            to.ageMs = from.ageMs.load(relaxed);
            to.lengthMs = from.lengthMs.load(relaxed);
            to.phase = from.phase.load(relaxed);
            to.pan = from.pan.load(relaxed);
            to.level = from.level.load(relaxed);
            to.forward = from.forward.load(relaxed) > 0.5f;
            to.peak = from.peak.load(relaxed);
        }

        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(relaxed) == before)
        {
            snapshot.sequence = before;
            snapshot.count = n;
            return true;
        }
    }
    return false;
}

// The seven status values of one block, as the editor shows them.
struct MeterStatus
{
    int32_t activeGrains = 0; // most grains sounding at the end of any chunk
    float overlap = 0.0f;
    float delayMs = 0.0f;
    int32_t delaySource = 0; // a DelaySource
    bool freezeEngaged = false;
    float grainMs = 0.0f;
    int32_t grainSource = 0; // a GrainSource
};

// What the audio thread publishes after every block and the editor reads: the
// status values, the input and output peaks and the grain snapshot. Written
// only by the audio thread; nothing here locks or waits.
struct EngineMeters
{
    // Audio thread: relaxed stores, so one reading may combine two blocks.
    void publishStatus(const MeterStatus& status) noexcept;
    // Audio thread: every sounding grain of the pool; clears each grain's peak.
    void publishGrains(GrainPool& pool, double sampleRate, int64_t samplesWritten) noexcept;
    // Audio thread: raises both peaks; a reader's exchange with 0 loses no rise.
    void raisePeaks(float input, float output) noexcept;
    // Between audio calls: no grain sounds, the freeze is off and the peaks are 0;
    // the other status values keep their last values.
    void clearActivity() noexcept;

    // Any thread: the last snapshot, false after four attempts that met a write in progress.
    bool readGrains(GrainMeterSnapshot& snapshot) const noexcept;
    // The last status values, each loaded once.
    MeterStatus readStatus() const noexcept;

    std::atomic<int32_t> meterActiveGrains { 0 };
    std::atomic<float> meterOverlap { 0.0f };
    std::atomic<float> meterDelayMs { 0.0f };
    std::atomic<int32_t> meterDelaySource { 0 };
    std::atomic<bool> meterFreezeEngaged { false };
    std::atomic<float> meterGrainMs { 0.0f };
    std::atomic<int32_t> meterGrainSource { 0 };
    std::atomic<float> peakIn { 0.0f };
    std::atomic<float> peakOut { 0.0f };
    std::atomic<uint32_t> grainMeterSeq { 0 }; // odd while the snapshot is written
    std::atomic<int32_t> grainMeterCount { 0 };
    GrainMeterEntries grainMeter;
};
