#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct BlockValues;
struct BlockTimes;
class WindowLut;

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
    // The pan and level the meters show, worked out from the gains at the grain's
    // first snapshot: they stay as they are for the grain's life.
    bool meterValuesKnown = false;
    float meterPan = 0.0f;
    float meterLevel = 0.0f;
};

struct GrainPool
{
    static constexpr int maxGrains = 32;
    std::array<Grain, maxGrains> grains {};
    int32_t nextSlot = 0; // where the search for a free slot starts
    // Bit k set while grains[k] sounds: the engine walks the sounding grains
    // without visiting every slot. Kept by occupy, release and freeAll.
    uint32_t activeSlots = 0;

    void occupy(int slot) noexcept
    {
        grains[static_cast<size_t>(slot)].active = true;
        activeSlots |= uint32_t { 1 } << slot;
    }
    void release(int slot) noexcept
    {
        grains[static_cast<size_t>(slot)].active = false;
        activeSlots &= ~(uint32_t { 1 } << slot);
    }
    void freeAll() noexcept;
    int countActive() const noexcept;
};

// The lowest slot whose bit is set in a non-empty set of slots.
inline int lowestSlot(uint32_t slots) noexcept
{
#if defined(__GNUC__)
    return __builtin_ctz(slots);
#else
    int slot = 0;
    while ((slots & 1u) == 0)
    {
        slots >>= 1;
        ++slot;
    }
    return slot;
#endif
}

// Everything a grain start needs that stays the same through one block.
struct GrainStartValues
{
    int delaySamples;  // D
    int shortestDelay; // Dmin
    int longestDelay;  // Dmax
    int grainSamples;  // G
    int shortestGrain; // Gmin
    int longestGrain;  // Gmax
    int spacing;       // S
    int scatterSamples;
    float overlap;      // O
    float normGain;     // level of a grain in a cloud of O
    float feedbackGain; // into the feedback buses
    float forwardGain;  // extra output gain of a forward grain
    float tilt;
    float riseScale;
    float fallScale;
    bool useTukey;
    float tukeySlope;
    int shape;
    float sizeRandom;
    float gainDepth;      // gr
    float gainNormaliser; // gn
    float width;
    float forwardShare;
    bool stereoSource;
    float driftDepth;
    float driftRate;
};

// The grain values of one block: overlap and spacing, the level compensations
// for the window, its tilt and taper, and the bounds of every random draw.
GrainStartValues makeGrainStartValues(const BlockValues& values, const BlockTimes& times, const WindowLut& tables,
                                      double sampleRate, int delayLength) noexcept;

// The two values that decide the draws of a grain start: the per-grain
// generator and the side the next grain goes to.
struct GrainDraws
{
    uint32_t randomState = 1;
    float panSide = 1.0f; // flips before every grain; the first grain after a reset goes left
};

// Audio thread: draws a grain's delay, length, gain, pan and direction in their
// fixed order and starts it in the next free slot, sounding from block position
// `blockPosition`. With every slot sounding the grain is lost and its draws stay spent.
void startGrain(GrainPool& pool, GrainDraws& draws, const GrainStartValues& values, int64_t startSample,
                int blockPosition, double sampleRate) noexcept;
