/*
 * Divides a filter's numerator and feedback values by its a0, so that the filter loop need not
 * divide.
 */
#include "Biquad.h"

#include <juce_core/juce_core.h>

BiquadCoefficients normaliseBiquad(const std::array<float, 6>& values) noexcept
{
    const float a0 = values[3];
    const float a0Inverse = !juce::approximatelyEqual(a0, 0.0f) ? 1.0f / a0 : 0.0f;
    // Index 3 is left out, since a0 itself becomes 1.
    return { values[0] * a0Inverse, values[1] * a0Inverse, values[2] * a0Inverse, values[4] * a0Inverse,
             values[5] * a0Inverse };
}
