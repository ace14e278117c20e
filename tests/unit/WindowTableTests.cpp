// The grain envelopes: their tables, energy statistics, tilt and taper.
#include "PluginProcessor.h"
#include "engine/WindowLut.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
// Checks the window tables against closed forms computed here in double precision, then the values
// built on them: energy statistics, tilt gain, interpolated lookup and the drawn 128-point curve.
// Most tests share this one const table set, which is built on the first call and lives until the
// program ends, so no test can alter what another sees. The last test goes through a processor and
// compares its curve with one computed directly from the same settings.
const WindowLut& tables()
{
    static const WindowLut lut;
    return lut;
}

double closedHann(double c)
{
    return 0.5 * (1.0 - std::cos(2.0 * M_PI * c));
}

// A plain Gaussian of width 0.18 is still about 0.021 at the ends of the window. Subtracting that
// edge value and dividing by 1 - edge brings the ends to 0 and keeps the peak at 1; the max
// catches rounding just below zero.
double closedGaussian(double c)
{
    const double u = (c - 0.5) / 0.18;
    const double edge = std::exp(-0.5 * (0.5 / 0.18) * (0.5 / 0.18));
    return std::max(0.0, (std::exp(-0.5 * u * u) - edge) / (1.0 - edge));
}

double closedTriangle(double c)
{
    return 1.0 - std::abs(2.0 * c - 1.0);
}

// A raised-cosine attack fills the first 2 % and reaches 1 at c = 0.02, where the decay takes over
// at exactly 1, so the two pieces join without a step. Subtracting exp(-5) makes the decay end at
// 0 instead of about 0.007.
double closedExpoDecay(double c)
{
    if (c < 0.02)
        return 0.5 * (1.0 - std::cos(c * M_PI / 0.02));
    return std::max(0.0, (std::exp(-5.0 * (c - 0.02) / 0.98) - std::exp(-5.0)) / (1.0 - std::exp(-5.0)));
}

// Covers the half-open range from..to of a 2048-point grid whose last index, 2047, lies at
// position 1. The ranges 0..1024 and 1024..2048 therefore hold 1024 points each and share none.
double meanSquareOf(const std::function<double(double)>& window, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double value = window(i / 2047.0);
        sum += value * value;
    }
    return sum / (to - from);
}

TEST(WindowTables, every_table_follows_its_closed_form)
{
    struct Case
    {
        int shape;
        std::function<double(double)> closedForm;
    };
    const Case cases[] = { { WindowLut::hann, closedHann },
                           { WindowLut::gaussian, closedGaussian },
                           { WindowLut::triangular, closedTriangle },
                           { WindowLut::expoDecay, closedExpoDecay } };

    for (const auto& c : cases)
    {
        const auto& table = tables().shapes[static_cast<size_t>(c.shape)];
        ASSERT_EQ(table.size(), 2048u) << c.shape;
        double worst = 0.0;
        for (int i = 0; i < 2048; ++i)
            worst = std::max(worst, std::abs(table[static_cast<size_t>(i)] - c.closedForm(i / 2047.0)));
        EXPECT_LT(worst, c.shape == WindowLut::hann ? 1e-6 : 2e-6) << "shape " << c.shape;
        EXPECT_NEAR(table.front(), 0.0f, 1e-6f) << c.shape;
    }
    EXPECT_TRUE(tables().shapes[WindowLut::tukey].empty()) << "a Tukey envelope is the Hann table read through a taper";
    // Index 41 lies at 41 / 2047 = 0.02003, just past the attack, where the closed form gives
    // about 0.9998.
    EXPECT_NEAR(tables().shapes[WindowLut::expoDecay][41], 1.0f, 2e-3f) << "the decay starts from full level at 2 %";
}

TEST(WindowTables, statistics_give_every_shape_the_energy_of_the_hann_window)
{
    const auto& hann = tables().shapeStats[WindowLut::hann];
    EXPECT_EQ(hann.levelGain, 1.0f);
    EXPECT_EQ(hann.meanSquareFirstHalf, hann.meanSquareSecondHalf);
    EXPECT_EQ(hann.meanFirstHalf, hann.meanSecondHalf);
    EXPECT_NEAR(hann.meanSquare, 0.375, 1e-3) << "the mean of the squared Hann window is 3/8";
    EXPECT_NEAR(hann.mean, 0.5, 1e-3);

    const std::pair<int, std::function<double(double)>> shapes[] = { { WindowLut::gaussian, closedGaussian },
                                                                      { WindowLut::triangular, closedTriangle },
                                                                      { WindowLut::expoDecay, closedExpoDecay } };
    for (const auto& [shape, closedForm] : shapes)
    {
        const auto& stats = tables().shapeStats[static_cast<size_t>(shape)];
        EXPECT_NEAR(stats.meanSquareFirstHalf, meanSquareOf(closedForm, 0, 1024), 1e-5) << shape;
        EXPECT_NEAR(stats.meanSquareSecondHalf, meanSquareOf(closedForm, 1024, 2048), 1e-5) << shape;
        // The gain is a ratio of RMS levels, with Hann as the reference at 1. For the triangle it
        // is sqrt(0.375 / 0.3333), about 1.06.
        EXPECT_NEAR(stats.levelGain, std::sqrt(hann.meanSquare / stats.meanSquare), 1e-6) << shape;
    }
    EXPECT_NEAR(tables().shapeStats[WindowLut::triangular].meanSquare, 1.0 / 3.0, 1e-3);

    const auto& expo = tables().shapeStats[WindowLut::expoDecay];
    // The two halves of the decay carry very different energy, and this is what makes the tilt
    // gain of this shape depend on the tilt.
    EXPECT_GT(expo.meanSquareFirstHalf, 5.0f * expo.meanSquareSecondHalf);
}

TEST(WindowTables, a_tukey_grain_uses_the_statistics_of_its_nearest_taper)
{
    const auto& lut = tables();
    struct Case
    {
        int shape;
        float taper;
        const WindowStats* expected;
    };
    // Entry k stands for a taper of (k + 1) / 100, so 0.5 finds entry 49. The taper 0.125 lies
    // halfway between entries 11 and 12 and takes 11, while 0.135 takes 13. Tapers beyond the
    // range take the end entries, NaN takes the first, and a shape index out of range takes the
    // nearest shape.
    const Case cases[] = {
        { WindowLut::tukey, 0.005f, &lut.tukeyStats[0] },   { WindowLut::tukey, 0.01f, &lut.tukeyStats[0] },
        { WindowLut::tukey, 0.5f, &lut.tukeyStats[49] },    { WindowLut::tukey, 0.125f, &lut.tukeyStats[11] },
        { WindowLut::tukey, 0.135f, &lut.tukeyStats[13] },  { WindowLut::tukey, 5.0f, &lut.tukeyStats[99] },
        { WindowLut::tukey, NAN, &lut.tukeyStats[0] },      { 7, 0.5f, &lut.shapeStats[WindowLut::expoDecay] },
        { -1, 0.5f, &lut.shapeStats[WindowLut::hann] },     { WindowLut::gaussian, 0.1f, &lut.shapeStats[2] },
    };
    // Addresses are compared, so an entry that merely holds equal numbers does not pass.
    for (const auto& c : cases)
        EXPECT_EQ(&lut.getStats(c.shape, c.taper), c.expected) << "shape " << c.shape << ", taper " << c.taper;

    const auto& fullTaper = lut.tukeyStats[99];
    EXPECT_NEAR(fullTaper.levelGain, 1.0f, 1e-6f) << "taper 1 is the Hann window";
    EXPECT_EQ(fullTaper.meanSquareFirstHalf, fullTaper.meanSquareSecondHalf);

    // A narrow taper is nearly flat: its energy approaches 1, so it is turned down.
    EXPECT_NEAR(lut.tukeyStats[0].meanSquare, 1.0f, 0.01f);
    // The gain is sqrt(0.375 / meanSquare), which nears sqrt(0.375), about 0.61, as the mean
    // square nears 1.
    EXPECT_NEAR(lut.tukeyStats[0].levelGain, std::sqrt(0.375f), 0.01f);
}

TEST(WindowTables, tilt_gain_keeps_the_energy_of_a_tilted_window)
{
    const auto& lut = tables();
    // At tilt 0.5 both halves keep their length, so the gain must be exactly 1 for all five
    // shapes.
    for (int shape = 0; shape < 5; ++shape)
        for (float taper : { 0.01f, 0.5f, 1.0f })
            EXPECT_EQ(lut.getTiltGain(shape, 0.5f, taper), 1.0f) << shape;

    const auto& expo = lut.shapeStats[WindowLut::expoDecay];
    // A tilt t gives the first half of the window the share t of the grain, so the energy becomes
    // the average of the two halves weighted by t and 1 - t. The callers pass 0.05 and 0.95
    // because the tilt is held to that range.
    const auto expected = [&](float t) {
        return std::sqrt(expo.meanSquare / ((1.0f - t) * expo.meanSquareSecondHalf + t * expo.meanSquareFirstHalf));
    };
    EXPECT_FLOAT_EQ(lut.getTiltGain(WindowLut::expoDecay, 0.0f, 0.5f), expected(0.05f));
    EXPECT_FLOAT_EQ(lut.getTiltGain(WindowLut::expoDecay, 1.0f, 0.5f), expected(0.95f));
    EXPECT_FLOAT_EQ(lut.getTiltGain(WindowLut::expoDecay, NAN, 0.5f), expected(0.95f))
        << "only a tilt below 0.05 takes 0.05";
    // A small tilt shortens the loud first half and needs a boost. If that half held five times
    // the energy of the second, tilt 0.2 would give sqrt(3 / 1.8), about 1.29.
    EXPECT_GT(lut.getTiltGain(WindowLut::expoDecay, 0.2f, 0.5f), 1.0f);
    EXPECT_LT(lut.getTiltGain(WindowLut::expoDecay, 0.8f, 0.5f), 1.0f);
}

TEST(WindowTables, lookup_interpolates_and_holds_its_ends)
{
    const auto& lut = tables();
    const float* table = lut.shapes[WindowLut::gaussian].data();
    EXPECT_EQ(lut.lookup(table, -0.5f), table[0]);
    EXPECT_EQ(lut.lookup(table, 0.0f), table[0]);
    EXPECT_EQ(lut.lookup(table, 1.0f), table[2047]);
    EXPECT_EQ(lut.lookup(table, 3.0f), table[2047]);
    // Position 0.5 falls at index 1023.5, midway between two entries, so the result is their mean.
    EXPECT_FLOAT_EQ(lut.lookup(table, 0.5f), 0.5f * (table[1023] + table[1024]));
    EXPECT_EQ(lut.lookup(table, NAN), table[0]) << "a NaN position reads the start, never out of the table";
    EXPECT_EQ(lut.lookup(table, INFINITY), table[2047]);
}

TEST(WindowTables, the_drawn_curve_moves_its_peak_with_the_tilt)
{
    const auto& lut = tables();
    const auto hann = computeWindowCurve(lut, WindowLut::hann, 0.5f, 0.5f);
    EXPECT_EQ(hann[0], 0.0f);
    EXPECT_NEAR(hann[127], 0.0f, 1e-6f);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(hann[static_cast<size_t>(i)], hann[static_cast<size_t>(127 - i)], 1e-5f) << i;

    const auto tukeyFull = computeWindowCurve(lut, WindowLut::tukey, 0.5f, 1.0f);
    for (size_t i = 0; i < 128; ++i)
        EXPECT_NEAR(tukeyFull[i], hann[i], 1e-5f) << i;

    const auto tukeyFlat = computeWindowCurve(lut, WindowLut::tukey, 0.5f, 0.01f);
    EXPECT_NEAR(tukeyFlat[0], 0.0f, 1e-6f);
    EXPECT_NEAR(tukeyFlat[127], 0.0f, 1e-6f);
    // The points are 1 / 127 = 0.0079 apart and each flank of a 0.01 taper spans 0.005, so every
    // point but the two ends already lies on the flat part.
    for (size_t i = 1; i < 127; ++i)
        EXPECT_NEAR(tukeyFlat[i], 1.0f, 1e-6f) << i;

    // max_element returns the first of equal maxima, so a flat top would report its left edge.
    // Dividing by 127 puts the last point at position 1.
    const auto peakAt = [](const std::array<float, 128>& curve) {
        return static_cast<float>(std::max_element(curve.begin(), curve.end()) - curve.begin()) / 127.0f;
    };
    EXPECT_NEAR(peakAt(computeWindowCurve(lut, WindowLut::hann, 1.0f, 0.5f)), 0.95f, 0.01f);
    EXPECT_NEAR(peakAt(computeWindowCurve(lut, WindowLut::hann, 0.0f, 0.5f)), 0.05f, 0.01f);
    // The decay peaks at 0.02 of the window, which is 0.04 of its first half, and at the lowest
    // tilt that half takes 0.05 of the grain. The peak at 0.002 falls between points 0 and 1, so
    // the tolerance has to span more than one grid step.
    EXPECT_NEAR(peakAt(computeWindowCurve(lut, WindowLut::expoDecay, 0.0f, 0.5f)), 0.04f * 0.05f, 0.01f);
    for (float value : computeWindowCurve(lut, WindowLut::expoDecay, 0.3f, 0.5f))
        EXPECT_TRUE(value >= 0.0f && value <= 1.0f);
}
TEST(WindowTables, the_processor_draws_the_curve_of_its_current_shape_tilt_and_taper)
{
    // The home is declared before the processor so that it is destroyed after it.
    TemporaryHome home;
    TavrelProcessor processor;
    const auto set = [&processor](const char* id, float plain) {
        auto* parameter = processor.apvts.getParameter(id);
        // setValueNotifyingHost expects a value from 0 to 1, so the plain value is converted
        // first. The id must name an existing parameter, as the pointer is used directly.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
    };
    set("grainShape", 1.0f);
    set("grainTilt", 0.3f);
    set("tukeyTaper", 0.25f);

    const auto expected = computeWindowCurve(processor.getWindowTables(), WindowLut::tukey, 0.3f, 0.25f);
    // The curves are compared without a tolerance, so the settings must come through the parameter
    // conversion unchanged.
    EXPECT_EQ(processor.getWindowCurve(), expected);
}
} // namespace
