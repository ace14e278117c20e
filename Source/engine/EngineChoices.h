#pragma once

#include <cstdint>

// The engine's readings of its choice parameters (indices of their choice lists).
enum class GrainLink : int32_t
{
    free = 0,        // grain length from "grainSize"
    equalsDelay = 1, // grain length = the delay time in use
    division = 2,    // grain length = "grainDivision" at the host tempo
};

enum class FreezeLength : int32_t
{
    ring = 0,   // everything recorded so far, up to the whole delay line
    delay = 1,  // the farthest reach of any grain
    oneBar = 2,
    twoBars = 3,
};

enum class SourceMode : int32_t
{
    monoSum = 0,
    stereo = 1, // each grain reads the channel on its own pan side
};

// Where the delay time in use came from, as the editor shows it.
enum class DelaySource : int32_t
{
    free = 0,
    tempo = 1,
    fallback = 2, // sync on but the host gives no tempo
    clamped = 3,  // the tempo value lay outside 50 to 4000 ms
};

// Where the grain length in use came from.
enum class GrainSource : int32_t
{
    free = 0,
    delay = 1,
    tempo = 2,
    fallback = 3,
    clamped = 4,
};

inline constexpr const char* kDelaySourceNames[] = { "free", "tempo", "fallback", "clamped" };
inline constexpr const char* kGrainSourceNames[] = { "free", "delay", "tempo", "fallback", "clamped" };
