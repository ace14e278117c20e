// The engine's audio-thread entry points allocate nothing and take no lock,
// on every path a host can drive them through.
#include "PluginProcessor.h"
#include "RealtimeGuard.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace
{
// A host transport with a fixed tempo and time signature.
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    FixedPlayHead(double tempo, int numerator, int denominator) : bpm(tempo), signature { numerator, denominator } {}

    // Only tempo and time signature are filled in. Every other field of the position stays unset,
    // so the processor is driven as by a host that reports no place on its timeline.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(signature);
        return info;
    }

private:
    double bpm;
    TimeSignature signature;
};

// Takes the value in the parameter's own units and normalises it, since the host-side setter
// expects 0 to 1. A failed ASSERT_NE returns from this helper only: the test that called it
// carries on, already marked as failed.
void setParameter(TavrelProcessor& processor, const std::string& id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

// One row of the table below. Rows are filled by position, so the order of the fields matters, and
// fields left off the end take the defaults here: "mono in and out" stops after 1, 1 and so runs
// with no play head, in 4/4, without NaN input.
struct Scenario
{
    const char* name;
    // Plain values by parameter id. A parameter that is not listed keeps the value a new processor
    // gives it.
    std::map<std::string, float> parameters;
    int inputs = 2, outputs = 2;
    double tempo = 0.0; // 0: no play head
    int numerator = 4, denominator = 4;
    bool nanInput = false;
};

const Scenario scenarios[] = {
    { "defaults, no host tempo", {} },
    { "defaults at 120 bpm", {}, 2, 2, 120.0 },
    { "mono in, stereo out", { { "sourceMode", 1.0f } }, 1, 2, 90.0 },
    { "mono in and out", { { "duck", 80.0f } }, 1, 1 },
    { "heavy: every random and the whole feedback path",
      { { "grainCount", 16.0f }, { "density", 100.0f }, { "jitter", 100.0f }, { "delayScatter", 500.0f },
        { "sizeRandom", 100.0f }, { "gainRandom", 100.0f }, { "direction", 50.0f }, { "sourceMode", 1.0f },
        { "feedback", 90.0f }, { "diffusion", 100.0f }, { "drive", 100.0f }, { "driftDepth", 100.0f },
        { "regenMakeup", 6.0f }, { "duck", 50.0f }, { "grainShape", 1.0f }, { "grainTilt", 0.1f } } },
    { "freeze over a ring, short grains", { { "freeze", 1.0f }, { "grainSize", 50.0f } } },
    { "freeze over two bars of 7/8, grain link division",
      { { "freeze", 1.0f }, { "freezeLength", 3.0f }, { "grainLink", 2.0f }, { "grainSize", 50.0f } }, 2, 2, 140.0, 7,
      8 },
    { "forward grains at the shortest delay", { { "syncMode", 0.0f }, { "delayTime", 50.0f }, { "direction", 100.0f } } },
    { "a NaN input resets the feedback path", { { "feedback", 100.0f } }, 2, 2, 0.0, 4, 4, true },
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Scenario's namespace. It
// makes a failure show the scenario's name rather than a generic dump of the struct.
void PrintTo(const Scenario& scenario, std::ostream* stream)
{
    *stream << scenario.name;
}

class RealtimeEngine : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(RealtimeEngine, process_block_allocates_nothing_and_takes_no_lock)
{
    const auto& scenario = GetParam();
    // Declared before the processor so that it is also destroyed after it.
    TemporaryHome home;
    TavrelProcessor processor;
    for (const auto& [id, value] : scenario.parameters)
        setParameter(processor, id, value);

    FixedPlayHead playHead(scenario.tempo, scenario.numerator, scenario.denominator);
    if (scenario.tempo > 0.0)
        processor.setPlayHead(&playHead);

    constexpr int blockSize = 512;
    processor.setPlayConfigDetails(scenario.inputs, scenario.outputs, 48000.0, blockSize);
    // processBlock works in place, so one buffer must hold the larger side: 1 input and 2 outputs
    // need 2 channels.
    const int channels = juce::jmax(scenario.inputs, scenario.outputs);
    juce::AudioBuffer<float> block(channels, blockSize);
    // 1541 samples: more than the 512 promised to prepareToPlay, and no multiple of it.
    juce::AudioBuffer<float> oversized(channels, 3 * blockSize + 5);
    juce::AudioBuffer<float> empty(channels, 0);
    juce::MidiBuffer midi;
    // A fixed seed gives every run the same noise.
    juce::Random random(1);
    const auto fill = [&](juce::AudioBuffer<float>& buffer, int blockIndex) {
        // Noise from -0.5 up to, but not including, 0.5.
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(channel, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
        // With nanInput set, one NaN goes into blocks 3, 10, 17 and so on to 59. Block 10 is an
        // oversized one too, so that path also meets a NaN. The blocks between are clean noise,
        // which exercises the processing after a NaN as well.
        if (scenario.nanInput && blockIndex % 7 == 3)
            buffer.setSample(0, 17, std::nanf(""));
    };

    // Unprepared blocks pass through; they are guarded too.
    {
        // Filled before the guard exists, so that only the processor's work is counted.
        fill(block, 0);
        RealtimeGuard guard;
        processor.processBlock(block, midi);
        EXPECT_EQ(guard.counts().total(), 0) << "unprepared pass-through";
    }

    processor.prepareToPlay(48000.0, blockSize);
    // The second round follows reset() without another prepareToPlay, so the same blocks also run
    // from the state a reset leaves.
    for (int round = 0; round < 2; ++round)
    {
        for (int blockIndex = 0; blockIndex < 60; ++blockIndex)
        {
            // Blocks 10, 30 and 50 of each round are oversized.
            auto& buffer = blockIndex % 20 == 10 ? oversized : block;
            fill(buffer, blockIndex);
            RealtimeGuard guard;
            processor.processBlock(buffer, midi);
            processor.processBlock(empty, midi);
            // Copied before the assertion, because the guard is still counting while a failure
            // message is built, and building it allocates.
            const auto counts = guard.counts();
            ASSERT_EQ(counts.total(), 0) << scenario.name << ", round " << round << ", block " << blockIndex
                                         << ": allocations " << counts.allocations << ", releases "
                                         << counts.deallocations << ", locks " << counts.mutexLocks;
        }

        RealtimeGuard guard;
        processor.reset(); // the next round starts with the first block after a reset
        EXPECT_EQ(guard.counts().total(), 0) << scenario.name << ": reset";
    }
    // The play head is declared after the processor and so is destroyed first: the processor must
    // let go of it here.
    processor.setPlayHead(nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, RealtimeEngine, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& scenarioInfo) {
                             // Test names may hold only letters, digits and underscores, which the
                             // scenario names break with spaces and commas, so the row's index is
                             // used: scenario_0, scenario_1.
                             return "scenario_" + std::to_string(scenarioInfo.index);
                         });

TEST(RealtimeMeters, reset_and_meter_publishing_allocate_nothing_and_take_no_lock)
{
    TemporaryHome home;
    TavrelProcessor processor;
    auto& meters = processor.getEngine().getMeters();
    processor.prepareToPlay(44100.0, 256);
    GrainPool pool;
    // Every slot is occupied before the guard starts, so publishing has a full pool to go through
    // and the set-up is not counted.
    for (int slot = 0; slot < GrainPool::maxGrains; ++slot)
    {
        pool.occupy(slot);
        pool.grains[static_cast<size_t>(slot)].length = 1000;
    }

    RealtimeGuard guard;
    meters.publishGrains(pool, 44100.0, 5000);
    meters.raisePeaks(0.5f, 0.25f);
    processor.reset();
    // Published again so that the first call after a reset is covered too.
    meters.publishGrains(pool, 44100.0, 5000);
    EXPECT_EQ(guard.counts().total(), 0);
}
} // namespace
