// Where the delay and the grain length come from: free values, the host
// tempo, grain link, and the clamps.
#include "support/CaseName.h"
#include "support/RenderedAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{
// Each row pairs a tempo and link settings with the delay and grain length they must yield, and
// the test checks these twice: as milliseconds and source names in the meter, and as sample counts
// in the first grain. A quarter note lasts 60000 / tempo ms, so 1/8D at 120 bpm gives 250 * 1.5 =
// 375, while a whole note at 30 bpm gives 8000 and is held to 4000. At 0 bpm the delay takes that
// 4000 ms limit, but a grain division falls back to the free value.
struct TempoCase
{
    const char* name;
    std::optional<double> tempo; // none: no play head
    float sync, noteDivision, grainLink, grainDivision;
    double delayMs;
    const char* delaySource;
    double grainMs;
    const char* grainSource;
};

// Note indices: 0 "1/16", 2 "1/16T", 4 "1/8D", 6 "1/4", 12 "1/1". Free values: delay 700 ms, grain 300 ms.
const TempoCase tempoCases[] = {
    { "sync off", 120.0, 0, 6, 0, 6, 700.0, "free", 300.0, "free" },
    { "quarter at 120", 120.0, 1, 6, 0, 6, 500.0, "tempo", 300.0, "free" },
    { "whole note at 30 clamps", 30.0, 1, 12, 0, 6, 4000.0, "clamped", 300.0, "free" },
    { "sixteenth triplet at 300 clamps", 300.0, 1, 2, 0, 6, 50.0, "clamped", 300.0, "free" },
    { "no play head", std::nullopt, 1, 6, 0, 6, 700.0, "fallback", 300.0, "free" },
    { "zero tempo", 0.0, 1, 6, 0, 6, 4000.0, "clamped", 300.0, "free" },
    { "NaN tempo counts as none", std::nan(""), 1, 6, 0, 6, 700.0, "fallback", 300.0, "free" },
    { "infinite tempo counts as none", INFINITY, 1, 6, 2, 6, 700.0, "fallback", 300.0, "fallback" },
    { "grain = delay follows the synced delay", 120.0, 1, 4, 1, 6, 375.0, "tempo", 375.0, "delay" },
    { "grain = delay follows the free delay", 120.0, 0, 4, 1, 6, 700.0, "free", 700.0, "delay" },
    { "grain division at 120", 120.0, 0, 6, 2, 0, 700.0, "free", 125.0, "tempo" },
    { "grain division clamps", 30.0, 0, 6, 2, 12, 700.0, "free", 4000.0, "clamped" },
    { "grain division at 0 bpm falls back", 0.0, 1, 6, 2, 6, 4000.0, "clamped", 300.0, "fallback" },
    { "grain division without a play head", std::nullopt, 0, 6, 2, 6, 700.0, "free", 300.0, "fallback" },
};

class TempoAndLink : public ::testing::TestWithParam<TempoCase>
{
};

TEST_P(TempoAndLink, delay_and_grain_length_follow_their_source)
{
    const auto& c = GetParam();
    RenderedAudio audio(48000.0, 256);
    // The two free values differ, so a length taken from the wrong one shows up in the numbers as
    // well as in the source name.
    audio.set({ { "delayTime", 700.0f }, { "grainSize", 300.0f }, { "syncMode", c.sync },
                { "noteDivision", c.noteDivision }, { "grainLink", c.grainLink }, { "grainDivision", c.grainDivision } });
    FixedPlayHead playHead(c.tempo.value_or(0.0));
    // The 0.0 above is a mere filler when the row has no tempo, because the play head is then not
    // attached. A NaN tempo still counts as present here and does reach the processor.
    if (c.tempo)
        audio.processor->setPlayHead(&playHead);
    audio.prepare();

    auto block = audio.silence(256.0 / 48000.0);
    audio.process(block);
    const auto meter = audio.processor->getGrainMeterObject();
    // The play head is declared after audio and so is destroyed first. Detaching it before the
    // assertions, one of which can return early, leaves the processor no pointer to a dead object.
    audio.processor->setPlayHead(nullptr);

    EXPECT_NEAR(static_cast<double>(meter["delayMs"]), c.delayMs, 1e-3);
    EXPECT_EQ(meter["delaySource"].toString(), c.delaySource);
    EXPECT_NEAR(static_cast<double>(meter["grainMs"]), c.grainMs, 1e-3);
    EXPECT_EQ(meter["grainSource"].toString(), c.grainSource);

    // In samples: the first grain, started at sample 0, is G long and began D samples behind.
    const auto& engine = audio.processor->getEngine();
    // The shortest grain in the table is 125 ms, or 6000 samples, so after one block of 256 the
    // first grain is still running.
    const auto& grain = engine.getGrainPool().grains[0];
    ASSERT_TRUE(grain.active);
    // The cast truncates, so the float step and the order of the factors matter: a product just
    // under a whole number would lose a sample. 500 ms gives 24000.
    const auto samplesOf = [](double ms) { return static_cast<int64_t>(static_cast<float>(ms) * 0.001 * 48000.0); };
    EXPECT_EQ(grain.length, samplesOf(c.grainMs));
    // Taking age * step off the read position winds the grain back to its start. A 500 ms delay
    // puts that start at -24000, hence the minus sign.
    EXPECT_EQ(-(grain.readPosition - grain.age * grain.step), samplesOf(c.delayMs));
}

INSTANTIATE_TEST_SUITE_P(Cases, TempoAndLink, ::testing::ValuesIn(tempoCases), CaseName());
} // namespace
