#pragma once

#include <array>
#include <cstdint>

// One grain of the pool: where it reads, how long it lives and how it sounds.
struct Grain
{
    bool active = false;
    int64_t readPosition = 0; // absolute sample index (samplesWritten time) of the next source sample
    int32_t age = 0;          // samples rendered so far
    int32_t length = 0;       // samples
    float inverseLength = 0.0f;
    float normGain = 0.0f;
    float feedbackGainLeft = 0.70710677f;
    float feedbackGainRight = 0.70710677f;
    float outputGainLeft = 0.70710677f;
    float outputGainRight = 0.70710677f;
    int32_t startOffset = 0; // block position at which a new grain starts; 0 once it has sounded
    int32_t shape = 0;
    float tilt = 0.5f;
    float riseScale = 1.0f;
    float fallScale = 1.0f;
    bool useTukeyTaper = false;
    float tukeySlope = 0.0f;
    int64_t step = -1;          // +1 forward, -1 reversed
    int32_t sourceChannel = -1; // -1 the mono sum, 0 left, 1 right
    float peak = 0.0f;          // largest source magnitude since the last meter snapshot
};

struct GrainPool
{
    static constexpr int maxGrains = 32;
    std::array<Grain, maxGrains> grains {};
    int32_t nextSlot = 0; // where the search for a free slot starts
};
