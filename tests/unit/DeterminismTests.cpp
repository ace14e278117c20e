// The same input gives the same output: after prepare or reset, and whatever
// the host's block sizes.
#include "support/RenderedAudio.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Every random draw, drift, scatter and the whole feedback path in play.
const std::map<std::string, float> busySettings = {
    { "syncMode", 0.0f },    { "delayTime", 350.0f },  { "grainSize", 120.0f },  { "jitter", 70.0f },
    { "delayScatter", 200.0f }, { "sizeRandom", 60.0f }, { "gainRandom", 80.0f }, { "direction", 40.0f },
    { "sourceMode", 1.0f },  { "driftDepth", 60.0f },  { "driftRate", 2.0f },    { "feedback", 85.0f },
    { "diffusion", 70.0f },  { "drive", 40.0f },       { "duck", 30.0f },        { "grainShape", 1.0f },
    { "tukeyTaper", 0.3f },  { "width", 90.0f },       { "density", 90.0f },     { "grainCount", 12.0f },
};

void expectIdentical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, const char* what)
{
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ(a.getSample(channel, i), b.getSample(channel, i)) << what << ", channel " << channel << ", sample " << i;
}

TEST(Determinism, an_instance_replays_the_same_output_after_prepare_and_after_reset)
{
    RenderedAudio audio;
    audio.set(busySettings);
    const auto input = audio.noise(3.0, 0.5f);

    audio.prepare();
    auto first = input;
    audio.process(first);

    audio.processor->reset();
    auto afterReset = input;
    audio.process(afterReset);
    expectIdentical(first, afterReset, "after reset");

    audio.prepare();
    auto afterPrepare = input;
    audio.process(afterPrepare);
    expectIdentical(first, afterPrepare, "after prepare");

    double power = meanPower(first, 0, 0, first.getNumSamples());
    EXPECT_GT(power, 1e-3) << "the comparison is of real audio";
}

TEST(Determinism, output_does_not_depend_on_the_block_sizes_the_host_uses)
{
    // One instance: its seeds are its own, and every prepare replays them.
    RenderedAudio audio(48000.0, 512);
    audio.set(busySettings);
    const auto render = [&audio](int blockSize) {
        audio.prepare();
        auto buffer = audio.noise(3.0, 0.5f);
        audio.process(buffer, blockSize);
        return buffer;
    };

    const auto reference = render(512);
    expectIdentical(reference, render(48000 * 3), "one long block split into prepared-size blocks");
    expectIdentical(reference, render(37), "blocks of 37 samples");
    expectIdentical(reference, render(256), "blocks of 256 samples");
}

// A transport that notes, each time the processor asks it for the tempo (once
// at the start of every block the engine runs), how far the engine has recorded.
class BlockStartRecorder : public juce::AudioPlayHead
{
public:
    explicit BlockStartRecorder(const GrainEngine& engineToWatch) : engine(engineToWatch) { starts.reserve(16); }

    juce::Optional<PositionInfo> getPosition() const override
    {
        starts.push_back(engine.getDelayLine().getSamplesWritten());
        PositionInfo info;
        info.setBpm(120.0);
        return info;
    }

    const GrainEngine& engine;
    mutable std::vector<int64_t> starts;
};

TEST(BlockFrame, a_long_block_is_processed_as_complete_prepared_size_blocks)
{
    RenderedAudio audio(48000.0, 512);
    audio.set("syncMode", 1.0f); // the engine asks the transport at every block
    BlockStartRecorder transport(audio.processor->getEngine());
    audio.processor->setPlayHead(&transport);
    audio.prepare();
    auto block = audio.noise(1541.0 / 48000.0, 0.2f);
    ASSERT_EQ(block.getNumSamples(), 1541);

    const int before = audio.processor->getGrainMeterObject()["grainSeq"];
    audio.process(block, 1541);
    const int after = audio.processor->getGrainMeterObject()["grainSeq"];
    audio.processor->setPlayHead(nullptr);
    EXPECT_EQ(transport.starts, (std::vector<int64_t> { 0, 512, 1024, 1536 }))
        << "sub-blocks of 512, 512, 512 and 5 samples, in order";
    EXPECT_EQ(audio.processor->getEngine().getDelayLine().getSamplesWritten(), 1541);
    EXPECT_EQ(after - before, 2 * 4) << "each sub-block publishes";

    // Empty blocks, without samples or without channels, change nothing, meters included.
    juce::AudioBuffer<float> noSamples(2, 0);
    juce::AudioBuffer<float> noChannels(0, 64);
    juce::MidiBuffer midi;
    audio.processor->processBlock(noSamples, midi);
    audio.processor->processBlock(noChannels, midi);
    EXPECT_EQ(static_cast<int>(audio.processor->getGrainMeterObject()["grainSeq"]), after);
}
} // namespace
