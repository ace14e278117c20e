#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

// The engine's small numerical helpers: plain numbers in, plain numbers out,
// nothing allocated, safe on the audio thread.

// One xorshift step of `state` (never 0), as a float in [0, 1) on a 2^-24 grid.
inline float nextRandom(uint32_t& state) noexcept
{
    uint32_t s = state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    state = s;
    return static_cast<float>(s >> 8) * 5.9604645e-08f;
}

// Seed of an instance: differs between instances even at the same address.
uint32_t makeSeed(uint32_t instanceCount, uintptr_t address) noexcept;

// The scheduler's generator state derived from the instance seed; never 0.
inline uint32_t deriveSchedulerState(uint32_t seed) noexcept
{
    const uint32_t y = seed * 0x9E3779B9u;
    return y == 0x5BF03635u ? 0xA5A5A5A5u : (y ^ 0x5BF03635u);
}

// Gain of the feedback saturator: 1 at 0 % drive, 8 at 100 %.
inline float driveGainFromPercent(float percent) noexcept
{
    if (!(percent > 0.0f))
        return 1.0f;
    float amount = percent * 0.01f;
    amount = amount < 0.0f ? 0.0f : (amount > 1.0f ? 1.0f : amount);
    return std::pow(8.0f, amount);
}

// Raises `peak` to |x|; a NaN never gets in.
inline void updatePeak(float& peak, float x) noexcept
{
    const float magnitude = std::abs(x);
    if (magnitude > peak)
        peak = magnitude;
}

// Raises a shared peak to x; concurrent raises keep the largest value and a
// reader's exchange with 0 loses no rise.
inline void updatePeakAtomic(std::atomic<float>& peak, float x) noexcept
{
    float current = peak.load(std::memory_order_relaxed);
    while (x > current)
        if (peak.compare_exchange_weak(current, x, std::memory_order_relaxed))
            break;
}

// A double turned into an integer within [low, high]; NaN gives `low`. Keeps
// every conversion of a tempo or time product defined, whatever the host sends.
inline int64_t clampToInteger(double value, int64_t low, int64_t high) noexcept
{
    if (!(value >= static_cast<double>(low)))
        return low;
    if (value >= static_cast<double>(high))
        return high;
    return static_cast<int64_t>(value);
}

// Only a value below `low` (or NaN) takes `low`; anything else is at most `high`.
inline float clampFloat(float value, float low, float high) noexcept
{
    if (!(value >= low))
        return low;
    return value < high ? value : high;
}

// A choice parameter's index: truncated toward zero and kept in its list.
inline int choiceIndex(float value, int last) noexcept
{
    if (!(value >= 0.0f))
        return 0;
    if (value >= static_cast<float>(last))
        return last;
    return static_cast<int>(value);
}

// Longest time, in samples, that the engine ever converts a product into.
inline constexpr int64_t maxSamples = int64_t { 1 } << 30;
