// The gain chain keeps a grain cloud as loud as the Hann window at any
// overlap: shape, tilt, taper, density and width do not change the level.
#include "support/CaseName.h"
#include "support/RenderedAudio.h"

#include <gtest/gtest.h>

namespace
{
struct LevelCase
{
    const char* name;
    float shape, tilt, taper, density, grainCount, width, direction;
};

const LevelCase levelCases[] = {
    { "hann, defaults", 0, 0.5f, 0.5f, 60, 8, 60, 0 },
    { "tukey, narrow taper", 1, 0.5f, 0.2f, 60, 8, 0, 0 },
    { "tukey, wide taper, full width", 1, 0.5f, 0.8f, 50, 12, 100, 0 },
    { "gaussian tilted early", 2, 0.2f, 0.5f, 60, 8, 30, 0 },
    { "triangular tilted late, overlap 16", 3, 0.8f, 0.5f, 100, 16, 60, 0 },
    { "expo-decay, overlap 2", 4, 0.5f, 0.5f, 0, 8, 60, 0 },
    { "expo-decay tilted late", 4, 0.9f, 0.5f, 80, 10, 60, 0 },
    { "forward hann grains, overlap 2", 0, 0.5f, 0.5f, 0, 8, 0, 100 },
    { "forward gaussian grains, overlap 9.2", 2, 0.5f, 0.5f, 60, 14, 0, 100 },
};

class WetLevel : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(WetLevel, noise_comes_back_at_the_power_of_the_hann_window)
{
    const auto& c = GetParam();
    RenderedAudio audio;
    audio.set({ { "syncMode", 0.0f }, { "delayTime", 300.0f }, { "grainSize", 100.0f }, { "feedback", 0.0f },
                { "mix", 100.0f }, { "grainShape", c.shape }, { "grainTilt", c.tilt }, { "tukeyTaper", c.taper },
                { "density", c.density }, { "grainCount", c.grainCount }, { "width", c.width },
                { "direction", c.direction } });
    audio.prepare();

    const float level = 0.5f;
    auto buffer = audio.noise(6.0, level);
    audio.process(buffer);

    // Every grain's window is normalised to the Hann window's energy (3/8 of
    // the source power), shared out over the overlap; the actual overlap is
    // G / S with the spacing truncated to whole samples.
    const double grainSamples = std::trunc(audio.raw("grainSize") * 0.001 * audio.sampleRate);
    const float overlap = 2.0f + audio.raw("density") * 0.01f * (audio.raw("grainCount") - 2.0f);
    const double spacing = std::trunc(static_cast<float>(grainSamples) / overlap);
    const double sourcePower = level * level / 3.0; // uniform noise
    const double hannMeanSquare = audio.processor->getWindowTables().shapeStats[WindowLut::hann].meanSquare;
    const double expected = sourcePower * hannMeanSquare * (grainSamples / spacing) / overlap;

    const int from = audio.samples(1.0);
    const int to = buffer.getNumSamples();
    const double measured = meanPower(buffer, 0, from, to) + meanPower(buffer, 1, from, to);
    EXPECT_NEAR(10.0 * std::log10(measured / expected), 0.0, 0.5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(ShapesTiltsAndOverlaps, WetLevel, ::testing::ValuesIn(levelCases), CaseName());
} // namespace
