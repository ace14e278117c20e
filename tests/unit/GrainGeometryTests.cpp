// Where and how loud grains replay an impulse, straight from the maths of
// scheduling, delay, window and pan, in stereo and in mono.
#include "support/RenderedAudio.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
struct GeometryCase
{
    const char* name;
    bool forward;
    bool stereoSource;
    int channels = 2; // inputs and outputs
};

class ImpulseGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P(ImpulseGeometry, grains_replay_an_impulse_where_their_delay_window_and_pan_put_it)
{
    const auto& c = GetParam();
    RenderedAudio audio(48000.0, 512, c.channels, c.channels);
    audio.set({ { "syncMode", 0.0f }, { "delayTime", 90.0f }, { "grainSize", 50.0f }, { "density", 0.0f },
                { "feedback", 0.0f }, { "mix", 100.0f }, { "width", 0.0f }, { "direction", c.forward ? 100.0f : 0.0f },
                { "sourceMode", c.stereoSource ? 1.0f : 0.0f } });
    audio.prepare();

    auto buffer = audio.silence(0.25);
    buffer.setSample(0, 0, 1.0f); // left only: the mono sum reads half of it (a mono input feeds both sides)
    audio.process(buffer);

    // The maths: D and G from the parameters, overlap 2 at density 0, one grain every G / 2 samples from sample 0.
    const double sr = audio.sampleRate;
    const int delay = static_cast<int>(audio.raw("delayTime") * 0.001 * sr);
    const int length = static_cast<int>(audio.raw("grainSize") * 0.001 * sr);
    const int spacing = static_cast<int>(static_cast<float>(length) / 2.0f);
    const auto& tables = audio.processor->getWindowTables();
    const auto& hann = tables.shapeStats[WindowLut::hann];
    const float normGain = 1.0f / std::sqrt(2.0f);
    const float forwardGain = std::sqrt(hann.meanSquare / 2.0f) / hann.mean;
    const float centre = 0.5f * juce::MathConstants<float>::halfPi;

    std::vector<double> expected(static_cast<size_t>(buffer.getNumSamples()), 0.0);
    for (int k = 0; k * spacing < buffer.getNumSamples(); ++k)
    {
        const int start = k * spacing;
        const int offset = c.forward ? delay - start : start - delay; // grain age at which it meets the impulse
        if (offset < 0 || offset >= length)
            continue;
        const int when = c.forward ? delay : start + offset;
        const bool readsLeft = k % 2 == 0; // the first grain goes left
        const float source = c.channels == 1 ? 1.0f : c.stereoSource ? (readsLeft ? 1.0f : 0.0f) : 0.5f;
        const float window = tables.lookup(tables.shapes[WindowLut::hann].data(),
                                           static_cast<float>(offset) * (1.0f / static_cast<float>(length)));
        expected[static_cast<size_t>(when)] += window * source * normGain * (c.forward ? forwardGain : 1.0f);
    }

    int echoes = 0;
    for (int i = 1; i < buffer.getNumSamples(); ++i)
    {
        const double want = expected[static_cast<size_t>(i)];
        echoes += want > 1e-4 ? 1 : 0;
        if (c.channels == 1)
        {
            // A mono output folds the centred grain's two equal-power halves back into its own level.
            ASSERT_NEAR(buffer.getSample(0, i), want, 1e-6) << c.name << ", sample " << i;
            continue;
        }
        ASSERT_NEAR(buffer.getSample(0, i), want * std::cos(centre), 1e-6) << c.name << ", sample " << i;
        ASSERT_NEAR(buffer.getSample(1, i), want * std::sin(centre), 1e-6) << c.name << ", sample " << i;
    }
    EXPECT_GE(echoes, 1) << c.name;
    if (!c.forward && !c.stereoSource)
    {
        EXPECT_GE(echoes, 2) << "reversed grains spread the impulse over several echoes";
    }
}

INSTANTIATE_TEST_SUITE_P(DirectionsAndSources, ImpulseGeometry,
                         ::testing::Values(GeometryCase { "reverse, mono sum", false, false },
                                           GeometryCase { "reverse, stereo source", false, true },
                                           GeometryCase { "forward, mono sum", true, false },
                                           GeometryCase { "forward, stereo source", true, true },
                                           GeometryCase { "reverse, mono in and out", false, false, 1 }),
                         [](const ::testing::TestParamInfo<GeometryCase>& param) {
                             return std::string(param.param.forward ? "forward" : "reverse")
                                    + (param.param.channels == 1   ? "_mono_in_and_out"
                                       : param.param.stereoSource ? "_stereo"
                                                                  : "_mono_sum");
                         });

TEST(GrainScheduling, a_grain_starts_every_grain_length_over_overlap_across_blocks)
{
    // 44.1 kHz, a 500 ms grain at overlap 8: one grain every 2756 samples, whatever the block size.
    RenderedAudio audio(44100.0, 300);
    audio.set({ { "syncMode", 0.0f }, { "grainSize", 500.0f }, { "density", 100.0f }, { "grainCount", 8.0f } });
    audio.prepare();
    const auto& engine = audio.processor->getEngine();

    std::set<int64_t> starts;
    auto block = audio.silence(300.0 / 44100.0);
    for (int b = 0; b < 80; ++b)
    {
        audio.process(block);
        for (const auto& grain : engine.getGrainPool().grains)
            if (grain.active)
                starts.insert(engine.getDelayLine().getSamplesWritten() - grain.age);
    }
    ASSERT_GE(starts.size(), 8u);
    int64_t expected = 0;
    for (int64_t start : starts)
    {
        EXPECT_EQ(start, expected);
        expected += 2756;
    }
}
} // namespace
