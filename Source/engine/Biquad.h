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

// A second-order filter in transposed direct form II with exactly the
// arithmetic of JUCE's juce::dsp::IIR::Filter<float> for a biquad, written out
// here so that a sample costs no call and no check of the filter's order.
struct Biquad
{
    float processSample(float x) noexcept
    {
        const float output = (coefficients.b0 * x) + state0;
        state0 = (coefficients.b1 * x) - (coefficients.a1 * output) + state1;
        state1 = (coefficients.b2 * x) - (coefficients.a2 * output);
        return output;
    }

    void clear() noexcept
    {
        state0 = 0.0f;
        state1 = 0.0f;
    }

    BiquadCoefficients coefficients;
    float state0 = 0.0f;
    float state1 = 0.0f;
};
