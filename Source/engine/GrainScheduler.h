#pragma once

#include <array>
#include <cstdint>

// When grains start: a countdown of the spacing between grains, stretched at
// random by the jitter, that runs on across chunks and blocks.
class GrainScheduler
{
public:
    static constexpr int maxTriggersPerChunk = 2048;

    // The countdown at 0 (the first sample starts a grain) and the jitter's generator at its seed.
    void reset(uint32_t instanceSeed) noexcept;

    // Audio thread: the samples of a chunk of `length` at which grains start,
    // `spacing` apart on average; returns how many, each offset in offsets().
    // Past maxTriggersPerChunk a due grain is lost, and the countdown still reloads.
    int schedule(int length, int spacing, float jitter) noexcept;

    const int32_t* offsets() const noexcept { return triggerOffsets.data(); }
    uint32_t getRandomState() const noexcept { return schedulerRandomState; }

private:
    int32_t samplesUntilNextGrain = 0;
    uint32_t schedulerRandomState = 1;
    std::array<int32_t, maxTriggersPerChunk> triggerOffsets {};
};
