#pragma once

#include "Grain.h"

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

// Audio thread: publishes every sounding grain between two increments of
// `sequence` (odd while writing) and clears each grain's peak. No lock, no wait.
void publishGrainSnapshot(std::atomic<uint32_t>& sequence, std::atomic<int32_t>& count, GrainMeterEntries& entries,
                          GrainPool& pool, double sampleRate, int64_t samplesWritten) noexcept;

// Any thread: copies one consistent snapshot, making at most four attempts
// without waiting; false when every attempt met a write in progress.
bool readGrainSnapshot(const std::atomic<uint32_t>& sequence, const std::atomic<int32_t>& count,
                       const GrainMeterEntries& entries, GrainMeterSnapshot& snapshot) noexcept;
