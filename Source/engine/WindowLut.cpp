/*
 * Tabulates the grain envelopes when constructed and measures the energy in each half of them, so
 * that grains can be read by interpolation and matched in loudness. The tables come first, then
 * the step tables derived from them, then the statistics, which read the finished Hann table. A
 * Tukey window is that Hann table read through a warped position, with figures kept for each whole
 * percent of taper. The free functions turn a tilt and a taper into a table position and evaluate
 * one phase or a whole curve.
 */
#include "WindowLut.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;

// Picks the tukeyStats entry nearest to a taper. A taper of 0.5 gives 50, less 1 is entry 49,
// which buildTukeyStats measured at (49 + 1) x 0.01.
int tukeyIndex(float taper) noexcept
{
    const float product = clampFloat(taper, 0.01f, 1.0f) * 100.0f;
    const int index = static_cast<int>(std::nearbyint(product)) - 1; // ties to even
    return std::clamp(index, 0, WindowLut::numTukeyTapers - 1);
}

// Equal halves stay exactly equal: a symmetric window must not pick up a tilt
// from rounding.
void equaliseHalves(float& first, float& second) noexcept
{
    // The tolerance is relative, a millionth of the larger half, so a window whose halves really
    // differ, such as expoDecay, keeps them apart.
    if (std::max(first, second) * 1e-6f >= std::abs(first - second))
    {
        const float average = (first + second) * 0.5f;
        first = average;
        second = average;
    }
}
} // namespace

WindowLut::WindowLut()
{
    buildTables();
}

void WindowLut::buildTables()
{
    for (int shape = 0; shape < numShapes; ++shape)
        if (shape != tukey)
            shapes[static_cast<size_t>(shape)].assign(static_cast<size_t>(tableSize), 0.0f);

    // The Gaussian's value at either end, where u = 0.5 / 0.18 and half its square is about 3.858.
    // Subtracting it and rescaling brings the ends to 0 while the peak stays at 1.
    const float gaussianEdge = std::exp(-3.8580244f);
    const float gaussianRescale = 1.0f / (1.0f - gaussianEdge);
    const float decayEnd = std::exp(-5.0f);
    const float decayRescale = 1.0f / (1.0f - decayEnd);

    for (int i = 0; i < tableSize; ++i)
    {
        const float c = static_cast<float>(i) / static_cast<float>(tableSize - 1);
        const auto at = static_cast<size_t>(i);

        shapes[hann][at] = (1.0f - std::cos(c * twoPi)) * 0.5f;

        const float u = (c - 0.5f) / 0.18f;
        const float g = std::exp(-0.5f * u * u);
        shapes[gaussian][at] = std::max(0.0f, (g - gaussianEdge) * gaussianRescale);

        shapes[triangular][at] = 1.0f - std::abs(2.0f * c - 1.0f);

        // A 2 % raised-cosine attack, then an exponential decay to 0 at the end.
        const float decay = c < 0.02f ? (1.0f - std::cos(c * pi / 0.02f)) * 0.5f
                                      : (std::exp(-5.0f * (c - 0.02f) / 0.98f) - decayEnd) * decayRescale;
        // Both pieces reach 1 at c = 0.02, so the attack meets the decay without a jump.
        shapes[expoDecay][at] = std::max(0.0f, decay);
    }

    for (int shape = 0; shape < numShapes; ++shape)
    {
        if (shape == tukey)
            continue;
        const auto& table = shapes[static_cast<size_t>(shape)];
        auto& pairs = pairTables[static_cast<size_t>(shape)];
        pairs.assign(static_cast<size_t>(2 * tableSize), 0.0f);
        for (int i = 0; i < tableSize; ++i)
        {
            const auto next = static_cast<size_t>(std::min(i + 1, tableSize - 1));
            pairs[static_cast<size_t>(2 * i)] = table[static_cast<size_t>(i)];
            pairs[static_cast<size_t>(2 * i + 1)] = table[next] - table[static_cast<size_t>(i)];
        }
    }

    // Must run before buildTukeyStats, whose gains are relative to the Hann mean square stored
    // here.
    computeShapeStats();
    buildTukeyStats();
}

// Measures points 0 to 1023 and 1024 to 2047 separately, because a tilt stretches one half and
// squeezes the other. levelGain stays at 1 for the caller to set.
WindowStats WindowLut::measureWindow(const float* window)
{
    const int half = tableSize / 2;
    const auto measureHalf = [window](int from, int to, float& mean, float& meanSquare) {
        double sum = 0.0;
        double sumOfSquares = 0.0;
        for (int i = from; i < to; ++i)
        {
            const double value = window[i];
            sum += value;
            sumOfSquares += value * value;
        }
        const double count = std::max(1, to - from);
        mean = static_cast<float>(sum / count);
        meanSquare = static_cast<float>(sumOfSquares / count);
    };

    WindowStats stats;
    measureHalf(0, half, stats.meanFirstHalf, stats.meanSquareFirstHalf);
    measureHalf(half, tableSize, stats.meanSecondHalf, stats.meanSquareSecondHalf);
    stats.meanSquare = (stats.meanSquareSecondHalf + stats.meanSquareFirstHalf) * 0.5f;
    stats.mean = (stats.meanSecondHalf + stats.meanFirstHalf) * 0.5f;
    equaliseHalves(stats.meanSquareFirstHalf, stats.meanSquareSecondHalf);
    equaliseHalves(stats.meanFirstHalf, stats.meanSecondHalf);
    return stats;
}

void WindowLut::computeShapeStats()
{
    for (int shape = 0; shape < numShapes; ++shape)
        if (shape != tukey)
            shapeStats[static_cast<size_t>(shape)] = measureWindow(shapes[static_cast<size_t>(shape)].data());

    // A gain is the square root of an energy ratio: Hann's mean square is about 0.375 and the
    // triangle's about 0.333, so the triangle gets about 1.06.
    const float hannMeanSquare = shapeStats[hann].meanSquare;
    for (int shape = 0; shape < numShapes; ++shape)
    {
        auto& stats = shapeStats[static_cast<size_t>(shape)];
        if (shape != tukey)
            stats.levelGain = stats.meanSquare > 0.0f ? std::sqrt(hannMeanSquare / stats.meanSquare) : 1.0f;
    }
}

void WindowLut::buildTukeyStats()
{
    std::vector<float> scratch(static_cast<size_t>(tableSize));
    const float hannMeanSquare = shapeStats[hann].meanSquare;
    const float* hannTable = shapes[hann].data();

    for (int k = 0; k < numTukeyTapers; ++k)
    {
        const float taper = clampFloat(static_cast<float>(k + 1) * 0.01f, 0.01f, 1.0f);
        // Each edge takes half the taper, so a taper of 0.5 gives a slope of 4 and an edge that
        // ends at c = 0.25.
        const float slope = 1.0f / (taper * 0.5f);
        for (int j = 0; j < tableSize; ++j)
        {
            const float c = clampFloat(static_cast<float>(j) / static_cast<float>(tableSize - 1), 0.0f, 1.0f);
            // Reads the Hann table's rising half from both ends inwards: with slope 4, c = 0.125
            // reads position 0.25, and c from 0.25 to 0.75 stays at 0.5. This has to match
            // TiltedEnvelope::taperedPosition, or the figures would describe a different window.
            scratch[static_cast<size_t>(j)] = lookup(hannTable, 0.5f * std::min(1.0f, slope * std::min(1.0f - c, c)));
        }

        auto stats = measureWindow(scratch.data());
        stats.levelGain = stats.meanSquare > 0.0f ? std::sqrt(hannMeanSquare / stats.meanSquare) : 1.0f;
        tukeyStats[static_cast<size_t>(k)] = stats;
    }
}

// A negative shape takes Hann and one past the end takes the last shape, as in tableFor, so
// figures and table belong together.
const WindowStats& WindowLut::getStats(int shape, float taper) const noexcept
{
    if (shape < 0)
        return shapeStats[hann];
    if (shape == tukey)
        return tukeyStats[static_cast<size_t>(tukeyIndex(taper))];
    return shapeStats[static_cast<size_t>(std::min(shape, numShapes - 1))];
}

// Weights each half's energy by the share of the grain's life it fills. Halves of 0.3 and 0.1 at a
// tilt of 0.75 give 0.25 x 0.1 + 0.75 x 0.3 = 0.25 against an average of 0.2, so the gain is
// sqrt(0.8), about 0.89.
float WindowLut::getTiltGain(int shape, float tilt, float taper) const noexcept
{
    const auto& stats = getStats(shape, taper);
    const float t = tilt < 0.05f ? 0.05f : std::min(0.95f, tilt); // only a tilt below 0.05 takes 0.05
    const float energy = (1.0f - t) * stats.meanSquareSecondHalf + t * stats.meanSquareFirstHalf;
    // The negated test also catches a NaN energy.
    if (!(energy > 0.0f))
        return 1.0f;
    return std::sqrt(stats.meanSquare / energy);
}

const float* WindowLut::tableFor(int shape) const noexcept
{
    if (shape == tukey || shape < 0)
        return shapes[hann].data();
    return shapes[static_cast<size_t>(std::min(shape, numShapes - 1))].data();
}

float mapGrainTilt(float tilt) noexcept
{
    const float t = clampFloat(tilt, 0.0f, 1.0f);
    // Keeping away from 0 and 1 bounds both scales in makeTiltedEnvelope to about 10.
    return clampFloat(0.5f + (t - 0.5f) * 0.9f, 0.05f, 0.95f);
}

TiltedEnvelope makeTiltedEnvelope(int shape, float tilt, float taper) noexcept
{
    TiltedEnvelope envelope;
    envelope.tilt = mapGrainTilt(tilt);
    // The rise covers table positions 0 to 0.5 and the fall the rest. A knob at 0.75 maps to
    // 0.725, giving scales of about 0.69 and 1.82.
    envelope.riseScale = 0.5f / envelope.tilt;
    envelope.fallScale = 0.5f / (1.0f - envelope.tilt);
    envelope.useTukeyTaper = shape == WindowLut::tukey;
    envelope.tukeySlope = envelope.useTukeyTaper ? 1.0f / (clampFloat(taper, 0.01f, 1.0f) * 0.5f) : 0.0f;
    return envelope;
}

float evaluateTiltedEnvelope(const WindowLut& tables, int shape, const TiltedEnvelope& envelope, float phase) noexcept
{
    const float* table = envelope.useTukeyTaper ? tables.shapes[WindowLut::hann].data() : tables.tableFor(shape);
    return WindowLut::lookupTable(table, envelope.tablePosition(phase));
}

std::array<float, 128> computeWindowCurve(const WindowLut& tables, int shape, float tilt, float taper) noexcept
{
    const auto envelope = makeTiltedEnvelope(shape, tilt, taper);
    std::array<float, 128> curve {};
    for (int i = 0; i < 128; ++i)
        curve[static_cast<size_t>(i)] = evaluateTiltedEnvelope(tables, shape, envelope, static_cast<float>(i) / 127.0f);
    return curve;
}
