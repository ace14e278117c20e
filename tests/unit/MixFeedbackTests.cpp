// The output stage and the feedback loop: the dry/wet mix, feedback that dies
// away or stays bounded, ducking and the guard against NaN.
#include "support/RenderedAudio.h"

#include <gtest/gtest.h>

namespace
{
TEST(MixAndFeedback, mix_zero_returns_the_input_exactly_in_every_layout)
{
    for (auto [inputs, outputs] : { std::pair { 2, 2 }, std::pair { 1, 2 }, std::pair { 1, 1 } })
    {
        RenderedAudio audio(48000.0, 512, inputs, outputs);
        audio.set({ { "mix", 0.0f }, { "feedback", 100.0f }, { "diffusion", 60.0f }, { "duck", 50.0f } });
        audio.prepare();

        auto buffer = audio.noise(2.0, 0.8f, inputs);
        for (int channel = 0; channel < inputs; ++channel) // different channels where there are two
            for (int i = 0; i < buffer.getNumSamples(); i += 3)
                buffer.setSample(channel, i, buffer.getSample(channel, i) * (channel == 0 ? 1.0f : -0.5f));
        const juce::AudioBuffer<float> input(buffer);
        audio.process(buffer, 480);

        for (int channel = 0; channel < outputs; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ(buffer.getSample(channel, i), input.getSample(juce::jmin(channel, inputs - 1), i))
                    << inputs << " -> " << outputs << ", channel " << channel << ", sample " << i;
    }
}

TEST(MixAndFeedback, without_feedback_the_echoes_end_once_the_grains_have_passed)
{
    RenderedAudio audio;
    audio.set({ { "syncMode", 0.0f }, { "delayTime", 400.0f }, { "grainSize", 200.0f }, { "feedback", 0.0f },
                { "mix", 100.0f }, { "diffusion", 100.0f } });
    audio.prepare();

    auto buffer = audio.noise(0.3, 0.5f);
    auto tail = audio.silence(1.5);
    audio.process(buffer);
    audio.process(tail);

    // The last input sample is 0.3 s in; the farthest grain reads it 400 ms + two grain lengths later.
    const int silentFrom = audio.samples(0.3 + 0.4 + 0.4) - audio.samples(0.3) + 64;
    double earlier = 0.0;
    for (int i = 0; i < audio.samples(0.5); ++i)
        earlier += std::abs(tail.getSample(0, i));
    EXPECT_GT(earlier, 1.0) << "the burst is heard in the tail";
    for (int i = silentFrom; i < tail.getNumSamples(); ++i)
        ASSERT_EQ(tail.getSample(0, i), 0.0f) << i;
}

TEST(MixAndFeedback, full_feedback_with_diffusion_and_drive_stays_finite_and_bounded)
{
    for (float drive : { 0.0f, 100.0f })
    {
        RenderedAudio audio;
        audio.set({ { "feedback", 100.0f }, { "regenMakeup", 6.0f }, { "diffusion", 100.0f }, { "drive", drive },
                    { "lowCut", 20.0f }, { "highCut", 20000.0f }, { "mix", 100.0f }, { "density", 100.0f },
                    { "grainCount", 16.0f }, { "direction", 50.0f } });
        audio.prepare();

        auto buffer = audio.noise(4.0, 1.0f);
        auto tail = audio.silence(8.0);
        audio.process(buffer);
        audio.process(tail);

        // The feedback return is within +-1 (+-1/8 at full drive), so the delay line holds at most
        // the input plus 1, and the grains' normalised sum stays within a few times that.
        float largest = 0.0f;
        for (auto* part : { &buffer, &tail })
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < part->getNumSamples(); ++i)
                {
                    const float value = part->getSample(channel, i);
                    ASSERT_TRUE(std::isfinite(value));
                    largest = std::max(largest, std::abs(value));
                }
        EXPECT_LT(largest, 4.0f) << "drive " << drive;
        EXPECT_GT(meanPower(tail, 0, tail.getNumSamples() - 48000, tail.getNumSamples()), 1e-4)
            << "full feedback keeps the cloud alive";
    }
}

TEST(MixAndFeedback, a_nan_input_is_neither_recorded_nor_fed_back)
{
    RenderedAudio audio;
    audio.set({ { "feedback", 80.0f }, { "diffusion", 50.0f }, { "mix", 50.0f } });
    audio.prepare();
    const auto& engine = audio.processor->getEngine();

    auto buffer = audio.noise(1.0, 0.5f);
    buffer.setSample(0, 1000, std::nanf(""));
    buffer.setSample(1, 20000, INFINITY);
    audio.process(buffer);
    audio.processor->getGrainMeterObject(); // the bad samples themselves pass to the output and its peak
    auto tail = audio.noise(3.0, 0.5f, 2);
    audio.process(tail);

    for (int channel = 0; channel < 2; ++channel)
    {
        const float* line = engine.getDelayLine().getBuffer().getReadPointer(channel);
        for (int i = 0; i < engine.getDelayLine().getLength(); ++i)
            ASSERT_TRUE(std::isfinite(line[i])) << "delay line sample " << i;
        for (int i = 0; i < tail.getNumSamples(); ++i)
            ASSERT_TRUE(std::isfinite(tail.getSample(channel, i))) << "output sample " << i;
    }
    const auto meter = audio.processor->getGrainMeterObject();
    EXPECT_TRUE(std::isfinite(static_cast<double>(meter["peakOut"])));
}

TEST(MixAndFeedback, a_feedback_path_gone_non_finite_is_dropped_and_starts_clean_again)
{
    RenderedAudio audio;
    audio.set({ { "feedback", 80.0f }, { "diffusion", 50.0f }, { "mix", 50.0f } });
    audio.prepare();
    const auto& engine = audio.processor->getEngine();
    auto warmUp = audio.noise(1.0, 0.5f);
    audio.process(warmUp);

    // A feedback amount that is not a number turns the whole return into NaN.
    audio.processor->apvts.getRawParameterValue("feedback")->store(NAN);
    auto poisoned = audio.noise(0.5, 0.5f, 2);
    audio.process(poisoned);
    for (int channel = 0; channel < 2; ++channel)
    {
        const float* line = engine.getDelayLine().getBuffer().getReadPointer(channel);
        for (int i = 0; i < engine.getDelayLine().getLength(); ++i)
            ASSERT_TRUE(std::isfinite(line[i])) << "delay line sample " << i;
    }

    // With a number again the return comes back: the filters and diffusers hold no NaN.
    audio.set("feedback", 80.0f);
    auto healed = audio.noise(0.5, 0.5f, 3);
    audio.process(healed);
    double returned = 0.0;
    for (int i = 0; i < audio.blockSize; ++i)
    {
        const float value = engine.getFeedbackReturn().getSample(0, i);
        ASSERT_TRUE(std::isfinite(value)) << i;
        returned += std::abs(value);
    }
    EXPECT_GT(returned, 0.0);
}

TEST(Ducking, a_steady_input_turns_the_wet_signal_down_by_the_duck_amount)
{
    // Duck 100 %: an envelope of 0.1 halves the wet signal, one of 0.9 leaves a tenth.
    for (auto [level, wetGain] : { std::pair { 0.1f, 0.5f }, std::pair { 0.9f, 0.1f } })
    {
        juce::AudioBuffer<float> outputs[2];
        for (int ducked = 0; ducked < 2; ++ducked)
        {
            RenderedAudio audio;
            audio.set({ { "duck", ducked == 1 ? 100.0f : 0.0f }, { "mix", 100.0f }, { "width", 0.0f } });
            audio.prepare();
            auto buffer = audio.silence(3.0);
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), level, buffer.getNumSamples());
            audio.process(buffer);
            outputs[ducked] = buffer;
        }

        // Mix 100 % leaves a dry term of cos(pi/2) in single precision, about -4.4e-8 of the input.
        const float dry = std::cos(juce::MathConstants<float>::halfPi) * level;
        for (int i = 48000 * 2; i < outputs[0].getNumSamples(); i += 97)
        {
            const float open = outputs[0].getSample(0, i) - dry;
            const float ducked = outputs[1].getSample(0, i) - dry;
            if (std::abs(open) > 1e-3f)
            {
                ASSERT_NEAR(ducked / open, wetGain, 1e-3f) << "level " << level << ", sample " << i;
            }
        }
    }
}
} // namespace
