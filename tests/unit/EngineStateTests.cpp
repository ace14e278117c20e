// Sizing, clearing and seeding the engine: prepareToPlay, reset and the
// small helpers the audio path relies on.
#include "PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class EngineState : public ::testing::Test
{
protected:
    void setParameter(const char* id, float plainValue)
    {
        auto* parameter = processor.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
    }

    TemporaryHome home;
    TavrelProcessor processor;
    EngineProbe probe { processor };
};

TEST_F(EngineState, prepare_sizes_the_engine_for_the_sample_rate_and_block_size)
{
    struct Case
    {
        double sampleRate;
        int blockSize;
        int delayLength, busSize, rampSteps;
        int diffuser[4];
    };
    const Case cases[] = {
        { 44100.0, 512, 617401, 512, 882, { 207, 366, 613, 957 } },
        { 48000.0, 0, 672001, 1, 960, { 226, 398, 667, 1042 } },
    };
    for (const auto& c : cases)
    {
        processor.prepareToPlay(c.sampleRate, c.blockSize);
        EXPECT_EQ(probe.delayLength(), c.delayLength);
        EXPECT_EQ(probe.delayBuffer().getNumChannels(), 2);
        EXPECT_EQ(probe.delayBuffer().getNumSamples(), c.delayLength);
        EXPECT_EQ(probe.busSize(), c.busSize);
        EXPECT_EQ(probe.busChannels(), 2);
        for (int stage = 0; stage < 4; ++stage)
            for (int side = 0; side < 2; ++side)
                EXPECT_EQ(probe.diffuserLength(side, stage), c.diffuser[stage]) << c.sampleRate << " stage " << stage;

        // The ramp length shows as the number of steps a new target takes.
        auto& mix = probe.mixSmoothed();
        EXPECT_FALSE(mix.isSmoothing()) << "smoothers start at the parameter values";
        mix.setTargetValue(mix.getTargetValue() + 0.5f);
        mix.skip(c.rampSteps - 1);
        EXPECT_TRUE(mix.isSmoothing()) << c.sampleRate;
        mix.skip(1);
        EXPECT_FALSE(mix.isSmoothing()) << c.sampleRate;
    }
}

TEST_F(EngineState, a_second_prepare_at_the_same_rate_keeps_the_delay_line_but_clears_it)
{
    processor.prepareToPlay(48000.0, 256);
    const float* memory = probe.delayBuffer().getReadPointer(0);
    const_cast<juce::AudioBuffer<float>&>(probe.delayBuffer()).setSample(1, 1234, 0.5f);

    processor.prepareToPlay(48000.0, 256);
    EXPECT_EQ(probe.delayBuffer().getReadPointer(0), memory);
    EXPECT_EQ(probe.delayBuffer().getSample(1, 1234), 0.0f);
}

TEST_F(EngineState, cut_filters_start_on_the_current_cutoffs_clamped_below_nyquist)
{
    setParameter("lowCut", 20.0f);
    setParameter("highCut", 20000.0f);
    processor.prepareToPlay(32000.0, 128);
    EXPECT_EQ(probe.lastLowCutHz(), 20.0f);
    EXPECT_EQ(probe.lastHighCutHz(), 15680.0f);

    // Only a value below the bottom takes the bottom: a cut-off that is not a number takes the top.
    processor.apvts.getRawParameterValue("lowCut")->store(NAN);
    processor.apvts.getRawParameterValue("highCut")->store(NAN);
    processor.prepareToPlay(32000.0, 128);
    EXPECT_EQ(probe.lastLowCutHz(), 15680.0f);
    EXPECT_EQ(probe.lastHighCutHz(), 15680.0f);

    setParameter("lowCut", 250.0f);
    setParameter("highCut", 3000.0f);
    processor.prepareToPlay(48000.0, 128);
    const auto highPass = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass(48000.0, 250.0f);
    const auto lowPass = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass(48000.0, 3000.0f);
    // JUCE keeps b0 b1 b2 a1 a2 (a0 is 1).
    const int kept[] = { 0, 1, 2, 4, 5 };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_FLOAT_EQ(probe.lowCutCoefficients()[i], highPass[static_cast<size_t>(kept[i])]) << i;
        EXPECT_FLOAT_EQ(probe.highCutCoefficients()[i], lowPass[static_cast<size_t>(kept[i])]) << i;
    }

    // A change made while processing is off reaches the coefficients only through the audio path.
    setParameter("lowCut", 500.0f);
    processor.reset();
    EXPECT_EQ(probe.lastLowCutHz(), 250.0f);
    EXPECT_FLOAT_EQ(probe.lowCutCoefficients()[0], highPass[0]);
    EXPECT_EQ(probe.lowCutSmoothed().getCurrentValue(), 500.0f);
}

TEST_F(EngineState, an_unusable_sample_rate_leaves_the_engine_unprepared)
{
    for (double rate : { 0.0, -44100.0, std::nan(""), double(INFINITY) })
    {
        TemporaryHome freshHome;
        TavrelProcessor fresh;
        EngineProbe freshProbe(fresh);
        fresh.prepareToPlay(rate, 512);
        EXPECT_EQ(freshProbe.delayLength(), 0) << rate;
        EXPECT_TRUE(std::isfinite(freshProbe.lastLowCutHz())) << rate;
    }

    processor.prepareToPlay(48000.0, 64);
    processor.prepareToPlay(std::nan(""), 64);
    EXPECT_EQ(probe.delayLength(), 0) << "a failed prepare does not keep processing at the old rate";

    {
        processor.setPlayConfigDetails(1, 2, 48000.0, 64);
        juce::AudioBuffer<float> buffer(2, 64);
        for (int i = 0; i < 64; ++i)
            buffer.setSample(0, i, 0.25f);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(buffer.getSample(1, i), 0.25f);
    }
}

TEST_F(EngineState, every_prepare_and_reset_replays_the_same_random_sequence)
{
    processor.prepareToPlay(48000.0, 64);
    const uint32_t seed = probe.instanceSeed();
    EXPECT_NE(seed, 0u);
    EXPECT_EQ(probe.grainRandomState(), seed);
    EXPECT_EQ(probe.schedulerRandomState(), deriveSchedulerState(seed));
    EXPECT_NE(probe.schedulerRandomState(), 0u);

    float first[8];
    for (float& draw : first)
        draw = probe.nextSchedulerDraw();
    processor.reset();
    for (float draw : first)
        EXPECT_EQ(probe.nextSchedulerDraw(), draw);

    TemporaryHome otherHome;
    TavrelProcessor other;
    EXPECT_NE(EngineProbe(other).instanceSeed(), seed);
    EXPECT_NE(makeSeed(1, 0x1000), makeSeed(2, 0x1000)) << "the instance counter separates equal addresses";
    EXPECT_NE(makeSeed(0, 0x123456780), 0u);
}

TEST(EngineMaths, draws_lie_on_a_grid_below_one_and_never_stall)
{
    uint32_t state = 1;
    for (int i = 0; i < 100000; ++i)
    {
        const float draw = nextRandom(state);
        ASSERT_GE(draw, 0.0f);
        ASSERT_LE(draw, 1.0f - 5.9604645e-08f);
        ASSERT_NE(state, 0u);
    }
    EXPECT_EQ(deriveSchedulerState(0x5BF03635u * 0x144CBC89u), 0xA5A5A5A5u) << "the one seed that would give 0";
}

TEST(EngineMaths, drive_gain_runs_from_one_to_eight)
{
    const std::pair<float, float> cases[] = { { -5.0f, 1.0f }, { 0.0f, 1.0f }, { 50.0f, 2.828427f },
                                              { 100.0f, 8.0f }, { 150.0f, 8.0f }, { NAN, 1.0f } };
    for (auto [percent, gain] : cases)
        EXPECT_FLOAT_EQ(driveGainFromPercent(percent), gain) << percent;

    EXPECT_EQ(driveShape(0.3f, 1.0f), std::tanh(0.3f));
    EXPECT_FLOAT_EQ(driveShape(100.0f, 8.0f), 0.125f);
}

TEST(EngineMaths, peaks_only_rise_and_never_hold_a_nan)
{
    float peak = 0.0f;
    for (float x : { 0.5f, -0.75f, 0.25f, NAN, -INFINITY * 0.0f })
        updatePeak(peak, x);
    EXPECT_EQ(peak, 0.75f);

    std::atomic<float> shared { 0.0f };
    for (float x : { 0.5f, 0.25f, NAN, 0.75f, 0.1f })
        updatePeakAtomic(shared, x);
    EXPECT_EQ(shared.load(), 0.75f);
}
} // namespace
