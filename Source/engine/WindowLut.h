#pragma once

#include <array>
#include <cstddef>
#include <vector>

// Energy figures of one grain envelope, used to keep a grain cloud equally
// loud whatever its shape, tilt and taper.
struct WindowStats
{
    float meanSquareFirstHalf = 0.0f;
    float meanSquareSecondHalf = 0.0f;
    float meanSquare = 0.0f;
    float meanFirstHalf = 0.0f;
    float meanSecondHalf = 0.0f;
    float mean = 0.0f;
    float levelGain = 1.0f; // gives this window the energy of the Hann window
};

// The grain envelopes as tables, with their statistics. Built once, then only
// read, so the audio and message threads share it without locks.
class WindowLut
{
public:
    // The index of the "grainShape" choice.
    enum WindowShape
    {
        hann = 0,
        tukey = 1, // the Hann table read through a taper; no table of its own
        gaussian = 2,
        triangular = 3,
        expoDecay = 4,
    };

    static constexpr int numShapes = 5;
    static constexpr int numTukeyTapers = 100;

    WindowLut();

    // Linear interpolation of `table` (tableSize points) at x in [0, 1]; NaN reads point 0.
    float lookup(const float* table, float x) const noexcept { return lookupTable(table, x); }

    static float lookupTable(const float* table, float x) noexcept
    {
        x = x > 0.0f ? x : 0.0f; // also maps NaN to 0
        x = x < 1.0f ? x : 1.0f;
        const float position = static_cast<float>(tableSize - 1) * x;
        const int index = static_cast<int>(position);
        const int next = index + 1 < tableSize - 1 ? index + 1 : tableSize - 1;
        return table[index] + (table[next] - table[index]) * (position - static_cast<float>(index));
    }

    const WindowStats& getStats(int shape, float taper) const noexcept;
    float getTiltGain(int shape, float tilt, float taper) const noexcept;

    // The table a grain of this shape reads (Tukey reads the Hann table).
    const float* tableFor(int shape) const noexcept;

    // The same table with each point followed by its step to the next point
    // (0 after the last), so one read gives what a linear interpolation needs:
    // point + step x fraction is exactly lookup's point + (next - point) x fraction.
    const float* pairTableFor(int shape) const noexcept
    {
        if (shape == tukey || shape < 0)
            return pairTables[hann].data();
        return pairTables[static_cast<size_t>(shape < numShapes - 1 ? shape : numShapes - 1)].data();
    }

    static constexpr int tableSize = 2048;
    std::array<std::vector<float>, numShapes> shapes;
    std::array<std::vector<float>, numShapes> pairTables; // 2 x tableSize each; none for Tukey
    std::array<WindowStats, numShapes> shapeStats;
    std::array<WindowStats, numTukeyTapers> tukeyStats;

private:
    void buildTables();
    void computeShapeStats();
    void buildTukeyStats();
    static WindowStats measureWindow(const float* window);
};

// How a grain's envelope is read: the tilt moves the table's middle to the
// phase `tilt`, and a Tukey grain holds that middle between its tapers.
struct TiltedEnvelope
{
    float tilt = 0.5f;       // mapped tilt, 0.05 to 0.95
    float riseScale = 1.0f;  // 0.5 / tilt
    float fallScale = 1.0f;  // 0.5 / (1 - tilt)
    bool useTukeyTaper = false;
    float tukeySlope = 0.0f; // 1 / (taper * 0.5)

    // Table position for the phase p in [0, 1] of the grain's life.
    float tablePosition(float phase) const noexcept
    {
        const float rise = phase < tilt ? phase : tilt;
        const float fall = phase - tilt > 0.0f ? phase - tilt : 0.0f;
        float position = fallScale * fall + riseScale * rise;
        if (useTukeyTaper)
            position = taperedPosition(position, tukeySlope);
        return position;
    }

    static float taperedPosition(float position, float slope) noexcept
    {
        float c = position > 0.0f ? position : 0.0f;
        c = c < 1.0f ? c : 1.0f;
        const float edge = (1.0f - c) < c ? (1.0f - c) : c;
        const float scaled = slope * edge;
        return 0.5f * (scaled < 1.0f ? scaled : 1.0f);
    }
};

// The knob's tilt (0 to 1) as the engine uses it: 0.05 to 0.95, exactly 0.5 in the middle.
float mapGrainTilt(float tilt) noexcept;

// The envelope for a grain of the given shape, tilt (knob value) and taper.
TiltedEnvelope makeTiltedEnvelope(int shape, float tilt, float taper) noexcept;

// The tilted envelope's value at phase p.
float evaluateTiltedEnvelope(const WindowLut& tables, int shape, const TiltedEnvelope& envelope, float phase) noexcept;

// The envelope as the editor draws it: 128 points from p = 0 to 1, no gain applied.
std::array<float, 128> computeWindowCurve(const WindowLut& tables, int shape, float tilt, float taper) noexcept;
