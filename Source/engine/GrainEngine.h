#pragma once

#include "BlockValues.h"
#include "DelayLine.h"
#include "EngineParameters.h"
#include "FeedbackPath.h"
#include "FreezeLatch.h"
#include "Grain.h"
#include "GrainMeter.h"
#include "GrainScheduler.h"
#include "OutputMix.h"
#include "WindowLut.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The granular delay itself, knowing nothing of the plug-in around it: it
// records its input into a 14-second delay line and plays it back as a cloud
// of windowed grains, mostly backwards, with a filtered and saturated feedback
// loop, freeze, ducking and an equal-power dry/wet mix. It is handed plain
// parameter values and the host's tempo once per block.
class GrainEngine
{
public:
    GrainEngine();

    // Sizes, clears and seeds everything for a sample rate and the longest block
    // to come (allocates). At a rate it cannot hold a delay line for, the engine
    // stays unprepared.
    void prepare(double sampleRate, int maximumBlockSize, const GrainEngineParameters& parameters);
    // Clears and re-seeds, keeping every size: the grain pattern starts again.
    // Between audio calls; allocates nothing and takes no lock.
    void reset(const GrainEngineParameters& parameters) noexcept;

    bool isPrepared() const noexcept { return delayLine.getLength() > 0 && getPreparedBlockSize() > 0; }
    int getPreparedBlockSize() const noexcept { return wetBus.getNumSamples(); }

    // Whether a block with these parameters follows the host's tempo, so that the
    // caller asks the host only then.
    bool followsHostTempo(const GrainEngineParameters& parameters) const noexcept;

    // Audio thread: processes one block of at most getPreparedBlockSize() samples
    // in place. Channel 0 (and 1 with a second input) holds the input; channel 0
    // (and 1 with a second output) receives the output. Allocates nothing and
    // takes no lock.
    void process(juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs,
                 const GrainEngineParameters& parameters, const HostTempo& tempo) noexcept;

    const WindowLut& getWindowTables() const noexcept { return windowTables; }
    // The meters' writer side lives here; readers on other threads use their read calls.
    EngineMeters& getMeters() noexcept { return meters; }
    const EngineMeters& getMeters() const noexcept { return meters; }

    // Read-only views of the state, for tests and measurements.
    const DelayLine& getDelayLine() const noexcept { return delayLine; }
    const GrainPool& getGrainPool() const noexcept { return grainPool; }
    const GrainScheduler& getScheduler() const noexcept { return scheduler; }
    const FeedbackPath& getFeedbackPath() const noexcept { return feedbackPath; }
    const OutputMix& getOutputMix() const noexcept { return outputMix; }
    const FreezeLatch& getFreezeLatch() const noexcept { return freezeLatch; }
    const juce::AudioBuffer<float>& getFeedbackReturn() const noexcept { return feedbackReturn; }
    uint32_t getInstanceSeed() const noexcept { return instanceSeed; }
    uint32_t getGrainRandomState() const noexcept { return grainDraws.randomState; }

    // Test seam: another seed for both generators, from the next prepare or reset on.
    void setInstanceSeedForTesting(uint32_t seed) noexcept { instanceSeed = seed; }

private:
    // Everything a block works out from its parameters and the tempo before its first chunk.
    struct BlockSetup
    {
        bool valid = false;
        GrainEngineParameters parameters;
        HostTempo tempo;
        BlockValues values {};
        BlockTimes times {};
        GrainStartValues grainValues {};
    };

    bool sameSetUp(const GrainEngineParameters& parameters, const HostTempo& tempo) const noexcept;
    void setUpBlock(const GrainEngineParameters& parameters, const HostTempo& tempo) noexcept;
    void reseedGenerators() noexcept;
    void setRampTargets(const BlockValues& values) noexcept;
    void clearBuses(int count) noexcept;
    int chunkLimit(const GrainStartValues& grainValues, int count) const noexcept;
    int chunkLength(int position, int count, int limit) const noexcept;
    void startGrains(const GrainStartValues& grainValues, int triggers, int chunkStart) noexcept;
    void renderGrains(int chunkStart, int length) noexcept;
    void runFeedbackPath(int chunkStart, int length, float makeupGain) noexcept;
    void recordChunk(const float* inLeft, const float* inRight, int chunkStart, int length) noexcept;
    void publishMeters(const BlockTimes& times, float overlap, int mostActive) noexcept;
    void mixOutput(float* left, float* right, bool stereoInput, int count, float duckAmount) noexcept;

    DelayLine delayLine;
    WindowLut windowTables;
    GrainPool grainPool;
    GrainScheduler scheduler;
    juce::AudioBuffer<float> wetBus;         // what the grains add to the output
    juce::AudioBuffer<float> feedbackBus;    // what the grains send into the feedback path
    juce::AudioBuffer<float> feedbackReturn; // the processed feedback recorded with the input
    FeedbackPath feedbackPath;
    OutputMix outputMix;
    FreezeLatch freezeLatch;
    double currentSampleRate = 44100.0;
    uint32_t instanceSeed;
    GrainDraws grainDraws;
    EngineMeters meters;
    BlockSetup blockSetup;

    JUCE_DECLARE_NON_COPYABLE(GrainEngine)
};

// A seed for one engine: differs between engines built one after the other,
// even at the same address.
uint32_t makeInstanceSeed(const void* address) noexcept;
