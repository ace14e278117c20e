// Sizing, clearing and seeding the engine: prepare, reset and the small
// helpers the audio path relies on. The engine runs here on its own.
#include "PluginProcessor.h"
#include "engine/EngineMaths.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// Holds an engine without a processor around it. The engine gets the parameters with every
// prepare, reset and process call, so a test changes a field first and then makes the call that
// should notice it.
class EngineState : public ::testing::Test
{
protected:
    // One block of noise through the engine, as the processor hands it over.
    void playBlock(int size = 64)
    {
        // The seed is fixed, so every call of the same size plays the same noise, between -0.5 and
        // 0.5. The engine must have been prepared first, and the tests keep the size within the
        // prepared one.
        juce::AudioBuffer<float> block(2, size);
        juce::Random random(5);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < size; ++i)
                block.setSample(channel, i, random.nextFloat() - 0.5f);
        engine.process(block, 2, 2, parameters, {});
    }

    GrainEngineParameters parameters;
    GrainEngine engine;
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
    // The lengths follow the rate: 14 x 44100 + 1 = 617401 and 14 x 48000 + 1 = 672001 samples of
    // delay line, and ramps of 20 ms, 882 and 960 steps. The second row also shows that a block
    // size of 0 is raised to 1.
    const Case cases[] = {
        { 44100.0, 512, 617401, 512, 882, { 207, 366, 613, 957 } },
        { 48000.0, 0, 672001, 1, 960, { 226, 398, 667, 1042 } },
    };
    for (const auto& c : cases)
    {
        // The same engine takes both cases in turn, so the second also proves that a change of
        // rate resizes what the first had set up.
        engine.prepare(c.sampleRate, c.blockSize, parameters);
        const auto& line = engine.getDelayLine();
        EXPECT_EQ(line.getLength(), c.delayLength);
        EXPECT_EQ(line.getBuffer().getNumChannels(), 2);
        EXPECT_EQ(line.getBuffer().getNumSamples(), c.delayLength);
        EXPECT_EQ(engine.getPreparedBlockSize(), c.busSize);
        EXPECT_EQ(engine.getFeedbackReturn().getNumSamples(), c.busSize);
        EXPECT_EQ(engine.getFeedbackReturn().getNumChannels(), 2);
        for (int stage = 0; stage < 4; ++stage)
            EXPECT_EQ(engine.getFeedbackPath().getDiffuser().getStageLength(stage), c.diffuser[stage])
                << c.sampleRate << " stage " << stage;

        // The ramp length shows as the number of steps a new target takes.
        auto mix = engine.getOutputMix().getMixRamp();
        // The ramp is a copy, so the steps taken below do not disturb the engine's own.
        EXPECT_FALSE(mix.isSmoothing()) << "ramps start at the parameter values";
        // Any target other than the current one starts a full ramp. At 48 kHz it must still be
        // moving after 959 steps and be done after the 960th.
        mix.setTargetValue(mix.getTargetValue() + 0.5f);
        mix.skip(c.rampSteps - 1);
        EXPECT_TRUE(mix.isSmoothing()) << c.sampleRate;
        mix.skip(1);
        EXPECT_FALSE(mix.isSmoothing()) << c.sampleRate;
    }
}

TEST_F(EngineState, a_second_prepare_at_the_same_rate_keeps_the_delay_line_but_clears_it)
{
    engine.prepare(48000.0, 256, parameters);
    playBlock();
    // This is a reference into the engine, so after the second prepare it shows the new contents,
    // while the pointer kept below remembers where the memory was.
    const auto& line = engine.getDelayLine().getBuffer();
    const float* memory = line.getReadPointer(0);
    // Without a recorded value here, the zero expected after the second prepare would prove
    // nothing.
    ASSERT_NE(line.getSample(1, 10), 0.0f) << "the input was recorded";

    engine.prepare(48000.0, 256, parameters);
    EXPECT_EQ(line.getReadPointer(0), memory);
    EXPECT_EQ(line.getSample(1, 10), 0.0f);
    EXPECT_EQ(engine.getDelayLine().getSamplesWritten(), 0);
}

TEST_F(EngineState, cut_filters_start_on_the_current_cutoffs_clamped_below_nyquist)
{
    const auto& filters = engine.getFeedbackPath().getCutFilters();
    parameters.lowCut = 20.0f;
    parameters.highCut = 20000.0f;
    // Nyquist is 16000 Hz at this rate and the limit is 0.49 of the rate, 15680 Hz. The high cut
    // of 20000 is brought down to it, the low cut of 20 passes unchanged.
    engine.prepare(32000.0, 128, parameters);
    EXPECT_EQ(filters.getLowCutHz(), 20.0f);
    EXPECT_EQ(filters.getHighCutHz(), 15680.0f);

    // Only a value below the bottom takes the bottom: a cut-off that is not a number takes the top.
    parameters.lowCut = NAN;
    parameters.highCut = NAN;
    engine.prepare(32000.0, 128, parameters);
    EXPECT_EQ(filters.getLowCutHz(), 15680.0f);
    EXPECT_EQ(filters.getHighCutHz(), 15680.0f);

    parameters.lowCut = 250.0f;
    parameters.highCut = 3000.0f;
    engine.prepare(48000.0, 128, parameters);
    const auto highPass = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass(48000.0, 250.0f);
    const auto lowPass = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass(48000.0, 3000.0f);
    // JUCE orders the six values b0, b1, b2, a0, a1, a2. The a0 at index 3 must be 1, or the
    // others would have to be divided by it before they could be compared.
    const auto expectCoefficients = [](const BiquadCoefficients& c, const std::array<float, 6>& v) {
        EXPECT_FLOAT_EQ(c.b0, v[0]);
        EXPECT_FLOAT_EQ(c.b1, v[1]);
        EXPECT_FLOAT_EQ(c.b2, v[2]);
        EXPECT_EQ(v[3], 1.0f);
        EXPECT_FLOAT_EQ(c.a1, v[4]);
        EXPECT_FLOAT_EQ(c.a2, v[5]);
    };
    expectCoefficients(filters.getLowCutCoefficients(), highPass);
    expectCoefficients(filters.getHighCutCoefficients(), lowPass);

    // A change made while processing is off reaches the coefficients only through the audio path.
    parameters.lowCut = 500.0f;
    // Reset jumps the ramp to 500 Hz but leaves the coefficients at 250. A single sample of audio
    // is then enough to bring them up to date.
    engine.reset(parameters);
    EXPECT_EQ(filters.getLowCutHz(), 250.0f);
    EXPECT_FLOAT_EQ(filters.getLowCutCoefficients().b0, highPass[0]);
    EXPECT_EQ(filters.getLowCutRamp().getCurrentValue(), 500.0f);
    playBlock(1);
    EXPECT_EQ(filters.getLowCutHz(), 500.0f);
}

TEST_F(EngineState, an_unusable_sample_rate_leaves_the_engine_unprepared)
{
    TemporaryHome home;
    TavrelProcessor played;
    juce::MidiBuffer midi;
    // Zero, negative, not a number, infinite, and a rate that is finite but far too high: 14
    // seconds at 1e12 would not fit an int sample count.
    for (double rate : { 0.0, -44100.0, std::nan(""), double(INFINITY), 1e12 })
    {
        GrainEngine fresh;
        fresh.prepare(rate, 512, parameters);
        EXPECT_FALSE(fresh.isPrepared()) << rate;
        EXPECT_TRUE(std::isfinite(fresh.getFeedbackPath().getCutFilters().getLowCutHz())) << rate;

        // A processor offered the rate passes its audio through untouched, a
        // mono input to both outputs: a fresh one whose first prepare it is,
        // and one that played at 48 kHz before.
        for (const bool playedBefore : { false, true })
            for (int inputs : { 2, 1 })
            {
                std::unique_ptr<TavrelProcessor> newProcessor;
                // Only the chosen side of the conditional runs, so a new processor is built just
                // for the fresh case, and newProcessor owns it until the end of this round. The
                // played one is shared by all rates and prepared at 48 kHz again each time.
                auto& processor = playedBefore ? played : *(newProcessor = std::make_unique<TavrelProcessor>());
                processor.setPlayConfigDetails(inputs, 2, playedBefore ? 48000.0 : rate, 64);
                if (playedBefore)
                    processor.prepareToPlay(48000.0, 64);
                processor.prepareToPlay(rate, 64);
                juce::AudioBuffer<float> buffer(2, 64);
                juce::Random random(3);
                // With one input the second channel is filled with 9, far outside the noise, so it
                // is obvious if the processor leaves it instead of copying the input over it.
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < 64; ++i)
                        buffer.setSample(channel, i, channel < inputs ? random.nextFloat() - 0.5f : 9.0f);
                // processBlock works in place, so the input is copied before the call.
                const juce::AudioBuffer<float> input(buffer);
                processor.processBlock(buffer, midi);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < 64; ++i)
                        ASSERT_EQ(buffer.getSample(channel, i), input.getSample(std::min(channel, inputs - 1), i))
                            << rate << (playedBefore ? ", after 48 kHz, " : ", fresh, ") << inputs
                            << " inputs, channel " << channel << ", sample " << i;
            }
    }

    engine.prepare(48000.0, 64, parameters);
    engine.prepare(std::nan(""), 64, parameters);
    EXPECT_FALSE(engine.isPrepared()) << "a failed prepare does not keep processing at the old rate";
}

TEST_F(EngineState, every_prepare_and_reset_replays_the_same_random_sequence)
{
    // With these settings both generators have work to do: the jitter draws in the scheduler, and
    // starting grains draws in the engine. Otherwise the checks that the states moved on would
    // fail.
    parameters.jitter = 100.0f;
    parameters.grainSize = 50.0f;
    parameters.density = 100.0f;
    parameters.grainCount = 16.0f;
    engine.prepare(48000.0, 512, parameters);
    const uint32_t seed = engine.getInstanceSeed();
    EXPECT_NE(seed, 0u);
    EXPECT_EQ(engine.getGrainRandomState(), seed);
    // The two generators start from different states, both worked out from the one instance seed,
    // so restoring that seed is enough to replay both.
    EXPECT_EQ(engine.getScheduler().getRandomState(), deriveSchedulerState(seed));
    EXPECT_NE(engine.getScheduler().getRandomState(), 0u);

    for (int block = 0; block < 4; ++block)
        playBlock(512);
    EXPECT_NE(engine.getGrainRandomState(), seed) << "grains started";
    EXPECT_NE(engine.getScheduler().getRandomState(), deriveSchedulerState(seed)) << "the jitter drew";

    engine.reset(parameters);
    EXPECT_EQ(engine.getGrainRandomState(), seed);
    EXPECT_EQ(engine.getScheduler().getRandomState(), deriveSchedulerState(seed));

    // A second engine in the same process must get another seed, or two instances would scatter
    // their grains alike.
    GrainEngine other;
    EXPECT_NE(other.getInstanceSeed(), seed);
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
        // The constant is 2 to the power -24, so the bound is the largest float below 1. A draw
        // scaled to a range therefore cannot come out as a full 1.
        ASSERT_LE(draw, 1.0f - 5.9604645e-08f);
        ASSERT_NE(state, 0u);
    }
    // The unsigned product wraps at 32 bits. For this seed the derived state would be 0, and the
    // fixed value 0xA5A5A5A5 takes its place.
    EXPECT_EQ(deriveSchedulerState(0x5BF03635u * 0x144CBC89u), 0xA5A5A5A5u) << "the one seed that would give 0";
}

TEST(EngineMaths, drive_gain_runs_from_one_to_eight)
{
    // The gain is 8 to the power of percent / 100, so 50 gives the square root of 8, about 2.828.
    // Values outside 0 to 100 take the nearer end, and NaN takes no drive.
    const std::pair<float, float> cases[] = { { -5.0f, 1.0f }, { 0.0f, 1.0f }, { 50.0f, 2.828427f },
                                              { 100.0f, 8.0f }, { 150.0f, 8.0f }, { NAN, 1.0f } };
    for (auto [percent, gain] : cases)
        EXPECT_FLOAT_EQ(driveGainFromPercent(percent), gain) << percent;
}

TEST(EngineMaths, peaks_only_rise_and_never_hold_a_nan)
{
    float peak = 0.0f;
    // Peaks go by magnitude: 0.5, then 0.75 from the negative sample, which 0.25 does not lower.
    // Infinity times zero is NaN too, so the last two values must both be ignored.
    for (float x : { 0.5f, -0.75f, 0.25f, NAN, -INFINITY * 0.0f })
        updatePeak(peak, x);
    EXPECT_EQ(peak, 0.75f);

    std::atomic<float> shared { 0.0f };
    // The atomic version must keep the same rule: 0.5 holds through 0.25 and NaN, rises to 0.75
    // and is not lowered by 0.1.
    for (float x : { 0.5f, 0.25f, NAN, 0.75f, 0.1f })
        updatePeakAtomic(shared, x);
    EXPECT_EQ(shared.load(), 0.75f);
}
} // namespace
