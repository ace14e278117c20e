// The feedback saturator's tanh: how far it may lie from std::tanh, and the
// properties the feedback path relies on.
#include "engine/Saturator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Compares the fast tanh with std::tanh over a sweep of float bit patterns, then checks its
// special values and its four-lane forms. The helpers turn bits into floats and back, so the sweep
// can step through the exponents with NaNs included, and the checks can tell apart values that
// compare equal. One input list feeds both the accuracy test and the lane test.
float fromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t bitsOf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Units in the last place between two finite floats of the same sign or zero.
int64_t ulpsBetween(float a, float b)
{
    // The bits of a negative float grow as its value falls, so they are mirrored below zero:
    // 0x80000000 (-0) becomes 0 and 0x80000001 becomes -1. The two zeros then lie 0 apart.
    const auto ordered = [](float x) {
        const auto bits = static_cast<int64_t>(bitsOf(x));
        return bits >= 0x80000000LL ? 0x80000000LL - bits : bits;
    };
    return std::llabs(ordered(a) - ordered(b));
}

// Every 251st float, both signs, plus the places where the approximation changes hands.
std::vector<float> inputsAcrossTheRange()
{
    std::vector<float> inputs;
    // The counter has 64 bits because a 32-bit one would wrap before reaching 2^32 and never end
    // the loop. The step is odd, so the low mantissa bits vary too.
    for (uint64_t bits = 0; bits < 0x100000000ULL; bits += 251)
        inputs.push_back(fromBits(static_cast<uint32_t>(bits)));
    for (float edge : { tanhApproximation::smallLimit, tanhApproximation::largestDoubled * 0.5f, 9.0f, 1e-30f })
        for (int step = -64; step <= 64; ++step)
        {
            // Adding to the bits of a positive float moves it by that many units in the last
            // place, so each edge gets 64 neighbours on either side.
            const float near = fromBits(static_cast<uint32_t>(static_cast<int64_t>(bitsOf(edge)) + step));
            inputs.push_back(near);
            inputs.push_back(-near);
        }
    return inputs;
}

TEST(Saturator, fast_tanh_stays_within_two_units_in_the_last_place_of_std_tanh)
{
    int64_t worstUlps = 0;
    float worstDifference = 0.0f;
    for (float x : inputsAcrossTheRange())
    {
        // A NaN has no meaningful distance in units, so the next test covers it instead.
        if (std::isnan(x))
            continue;
        const float ours = fastTanh(x);
        const float reference = std::tanh(x);
        ASSERT_LE(std::abs(ours), 1.0f) << x;
        worstUlps = std::max(worstUlps, ulpsBetween(ours, reference));
        worstDifference = std::max(worstDifference, std::abs(ours - reference));
        ASSERT_LE(ulpsBetween(ours, reference), 2) << "tanh(" << x << ")";
    }
    EXPECT_LE(worstDifference, tanhErrorBound);
    EXPECT_GE(worstUlps, 1) << "the comparison sees the approximation";
}

TEST(Saturator, fast_tanh_is_odd_and_keeps_the_values_the_feedback_path_relies_on)
{
    const float infinity = std::numeric_limits<float>::infinity();
    // The zeros are compared by bits because 0.0f == -0.0f would hide a lost sign.
    EXPECT_EQ(bitsOf(fastTanh(0.0f)), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(fastTanh(-0.0f)), bitsOf(-0.0f));
    EXPECT_EQ(fastTanh(infinity), 1.0f);
    EXPECT_EQ(fastTanh(-infinity), -1.0f);
    EXPECT_EQ(fastTanh(1e30f), 1.0f);
    EXPECT_TRUE(std::isnan(fastTanh(std::nanf("")))) << "a NaN must reach the non-finite guard";
    EXPECT_EQ(fastTanh(1e-30f), 1e-30f);
    for (float x : { 0.001f, 0.3f, 0.55f, 1.0f, 4.0f, 9.4f })
        EXPECT_EQ(fastTanh(-x), -fastTanh(x)) << x;

    // The saturator keeps the return within 1 / drive.
    EXPECT_EQ(driveShape(100.0f, 8.0f), 0.125f);
    EXPECT_NEAR(driveShape(0.05f, 8.0f), std::tanh(0.4f) / 8.0f, saturatorErrorBound);
}

#if defined(__SSE2__) || defined(_M_X64)
TEST(Saturator, four_lanes_give_the_same_bits_as_one)
{
    const auto inputs = inputsAcrossTheRange();
    for (size_t i = 0; i + 4 <= inputs.size(); i += 4)
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, fastTanh4(_mm_loadu_ps(inputs.data() + i)));
        // Comparing bits lets identical NaNs match and keeps -0 distinct from 0.
        for (size_t k = 0; k < 4; ++k)
            ASSERT_EQ(bitsOf(lanes[k]), bitsOf(fastTanh(inputs[i + k]))) << inputs[i + k];
    }

    // The quicker form for a run of small arguments, NaN among them.
    std::vector<float> small;
    // The test is negated because any comparison with NaN is false, so x < smallLimit would drop
    // the NaNs.
    for (float x : inputs)
        if (!(std::abs(x) >= tanhApproximation::smallLimit))
            small.push_back(x);
    for (size_t i = 0; i + 4 <= small.size(); i += 4)
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, fastTanhOfSmall4(_mm_loadu_ps(small.data() + i)));
        for (size_t k = 0; k < 4; ++k)
            ASSERT_EQ(bitsOf(lanes[k]), bitsOf(fastTanh(small[i + k]))) << small[i + k];
    }
}
#endif
} // namespace
