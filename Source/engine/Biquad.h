#pragma once

#include <array>

// A second-order filter's coefficients as the filter uses them, divided by a0.
struct BiquadCoefficients
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

// The six values b0, b1, b2, a0, a1, a2 of a coefficient maker, each multiplied
// by 1 / a0 as JUCE's IIR coefficients store them (a0 of 0 gives all zeros).
BiquadCoefficients normaliseBiquad(const std::array<float, 6>& values) noexcept;
