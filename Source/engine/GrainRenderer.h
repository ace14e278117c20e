#pragma once

#include "Grain.h"

#include <cstdint>

class WindowLut;

// The delay line as the grains read it.
struct DelayLineView
{
    const float* left;
    const float* right;
    int length;
    int writeIndex;         // samplesWritten modulo length
    int64_t samplesWritten; // the grains' time base
};

// The four buses a grain adds into, indexed by block position.
struct GrainBuses
{
    float* wetLeft;
    float* wetRight;
    float* feedbackLeft;
    float* feedbackRight;
};

// How many samples of a grain one step renders: one at a time, four with
// SSE2, eight with AVX2. Every width gives the same bits.
enum class GrainLanes
{
    one,
    four,
    eight,
};

// The widest this processor runs; AVX2 is asked of the processor once, when the plug-in loads.
GrainLanes widestGrainLanes() noexcept;

// Audio thread: renders block positions [first, last) of one sounding grain,
// reading the delay line forwards or backwards through its tilted envelope
// (`pairs` is its window table with each point's step to the next, from
// WindowLut::pairTableFor), and advances the grain.
void renderGrain(Grain& grain, const float* pairs, const DelayLineView& delayLine, const GrainBuses& buses, int first,
                 int last, GrainLanes lanes = widestGrainLanes()) noexcept;

// Audio thread: renders every sounding grain over block positions
// [start, start + length) in slot order, and frees each grain that reaches its
// end. A grain that starts after them waits for a later call.
void renderGrains(GrainPool& pool, const WindowLut& tables, const DelayLineView& delayLine, const GrainBuses& buses,
                  int start, int length) noexcept;
