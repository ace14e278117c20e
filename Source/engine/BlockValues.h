#pragma once

#include "EngineChoices.h"
#include "EngineParameters.h"

#include <cstdint>

// The parameters as one block uses them: scaled, clamped, and each choice an
// index in its list. Read once at the start of every block.
struct BlockValues
{
    float delayTime;    // ms, the free delay
    float grainSize;    // ms, the free grain length
    float density;      // %
    float width;        // amount, not clamped
    bool syncOn;
    float jitter;       // amount, limited to 1 where used
    float scatterMs;
    float sizeRandom;   // amount, limited to 1 where used
    float gainRandom;   // amount, limited to 1 where used
    int shape;          // WindowLut::WindowShape
    float tilt;         // mapped: 0.05 to 0.95, exactly 0.5 in the middle
    float taper;        // 0.01 to 1
    float forwardShare; // 0 to 1
    float makeupGain;   // linear
    bool stereoSource;
    float driftDepth;   // 0 to 1
    float driftRate;    // Hz, 0.02 to 5
    float duckAmount;   // 0 to 1
    float diffusion;    // 0 to 1
    float drive;        // saturator gain, 1 to 8
    float feedback;     // amount, not clamped
    float mix;          // amount, not clamped
    float lowCutHz;     // clamped where the filters are made
    float highCutHz;
    bool freezeOn;
    int delayNote;      // index into kNoteDivisions
    GrainLink grainLink;
    int grainNote;      // index into kNoteDivisions
    FreezeLength freezeLength;
    float grainCount;   // 2 to 16
};

BlockValues readBlockValues(const GrainEngineParameters& parameters) noexcept;

// The delay and the grain length a block uses, and where each came from.
struct BlockTimes
{
    float delayMs;
    DelaySource delaySource;
    float grainMs; // before size randomisation
    GrainSource grainSource;
    int delaySamples;  // D
    int grainSamples;  // G
    int shortestGrain; // of a randomised size
    int longestGrain;
};

// The free times, or note values at the host's tempo.
BlockTimes resolveTimes(const BlockValues& values, const HostTempo& tempo, double sampleRate) noexcept;
