/*
 * Times the plugin processor's construction, prepare, reset and block processing with Google
 * Benchmark. The processing runs first fill the delay line untimed and estimate how many grains
 * sound at once, then time the blocks and relate the two as counters. Each benchmark function
 * makes its own temporary home before its processor, and main holds the JUCE set-up and a silent
 * logger around the whole run.
 */
#include "PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

namespace
{
// One block of noise, so that prepare and reset find audio to clear (an
// untouched buffer knows it is clear and skips the work).
void playOneBlock(TavrelProcessor& processor)
{
    juce::AudioBuffer<float> block(2, 512);
    // The fixed seed gives the same noise on every call, so iterations and runs are comparable.
    juce::Random random(3);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
            block.setSample(channel, i, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);
}

void constructProcessor(benchmark::State& state)
{
    TemporaryHome home;
    for (auto _ : state)
    {
        // Lives for one iteration, so its destruction is timed along with its construction.
        TavrelProcessor processor;
        benchmark::DoNotOptimize(&processor);
    }
}
BENCHMARK(constructProcessor)->Unit(benchmark::kMillisecond);

// The first prepare allocates the 14-second delay line; later ones at the same
// rate only clear it.
void prepareToPlay(benchmark::State& state)
{
    TemporaryHome home;
    TavrelProcessor processor;
    const double sampleRate = static_cast<double>(state.range(0));
    // Takes the allocation out of the measurement, leaving the loop to time repeated prepares at
    // an unchanged rate.
    processor.prepareToPlay(sampleRate, 512);
    for (auto _ : state)
    {
        state.PauseTiming();
        playOneBlock(processor);
        state.ResumeTiming();
        processor.prepareToPlay(sampleRate, 512);
    }
}
BENCHMARK(prepareToPlay)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

void resetProcessor(benchmark::State& state)
{
    TemporaryHome home;
    TavrelProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    for (auto _ : state)
    {
        state.PauseTiming();
        // Dirties the buffers again with the clock stopped; without it, later iterations would
        // find nothing to clear.
        playOneBlock(processor);
        state.ResumeTiming();
        processor.reset();
    }
}
BENCHMARK(resetProcessor)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// processBlock on a full delay line.

const std::map<std::string, float> heavySettings = {
    { "grainCount", 16.0f }, { "density", 100.0f },    { "jitter", 100.0f },   { "delayScatter", 500.0f },
    { "sizeRandom", 100.0f }, { "gainRandom", 100.0f }, { "driftDepth", 100.0f }, { "sourceMode", 1.0f },
    { "feedback", 90.0f },   { "diffusion", 100.0f },  { "drive", 100.0f },
};

// Samples that the grains rendered in one block: an active grain renders every
// sample of the block until it ends, a new one as many as its age.
int64_t grainSamplesOfBlock(const GrainPool& before, const GrainPool& after, int blockSize)
{
    int64_t total = 0;
    for (size_t slot = 0; slot < before.grains.size(); ++slot)
    {
        const auto& old = before.grains[slot];
        const auto& now = after.grains[slot];
        // A grain that merely went on has aged by exactly one block. Any other age means that the
        // slot was taken by a new grain.
        const bool sameGrain = old.active && now.active && now.age == old.age + blockSize;
        // A grain of length 1000 at age 900 adds 100 in a block of 512. If its slot then holds a
        // new grain of age 50, the branch below adds 50 more, 150 in all.
        if (old.active)
            total += std::min(old.length - old.age, blockSize);
        if (now.active && !sameGrain)
            total += now.age;
    }
    return total;
}

void processBlock(benchmark::State& state, bool heavy, double sampleRate)
{
    const int blockSize = static_cast<int>(state.range(0));
    TemporaryHome home;
    TavrelProcessor processor;
    if (heavy)
        for (const auto& [id, value] : heavySettings)
        {
            auto* parameter = processor.apvts.getParameter(id);
            // heavySettings holds values in the parameters' own units, while the setter expects 0
            // to 1.
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
        }
    processor.prepareToPlay(sampleRate, blockSize);

    juce::AudioBuffer<float> block(2, blockSize);
    juce::Random random(11);
    const auto refill = [&] {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                block.setSample(channel, i, (random.nextFloat() - 0.5f) * 0.5f);
    };
    juce::MidiBuffer midi;

    // Fill the 14-second delay line, and count the grain work of a stretch of blocks.
    const auto& engine = processor.getEngine();
    // Fifteen seconds, a little more than the line holds: at 48 kHz in blocks of 512 that is
    // 720000 / 512, or 1406 whole blocks.
    const int fillBlocks = static_cast<int>(15.0 * sampleRate) / blockSize;
    int64_t grainSamples = 0;
    int64_t countedSamples = 0;
    for (int b = 0; b < fillBlocks; ++b)
    {
        refill();
        // Has to be a copy: a reference would show the pool after the block, and there would be
        // nothing to compare.
        const GrainPool before = engine.getGrainPool();
        processor.processBlock(block, midi);
        // Counts the second half only, when the grain activity has had time to settle.
        if (b >= fillBlocks / 2)
        {
            grainSamples += grainSamplesOfBlock(before, engine.getGrainPool(), blockSize);
            countedSamples += blockSize;
        }
    }
    // Refilling stays outside the timed loop, so that the loop measures the processing and not the
    // noise generator.
    refill();

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        processor.processBlock(block, midi);
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const double blocks = static_cast<double>(state.iterations());
    // For example, 1000 blocks of 512 at 48 kHz are 10.67 s of audio; done in 0.1 s, they run at
    // about 107 times real time.
    const double audioSeconds = blocks * blockSize / sampleRate;
    const double grainSamplesPerSample = static_cast<double>(grainSamples) / static_cast<double>(countedSamples);
    state.counters["xRealTime"] = audioSeconds / seconds;
    state.counters["grainsPerSample"] = grainSamplesPerSample;
    // Assumes that the grain activity counted during the fill also holds in the timed loop. With 8
    // grains per sample, the same 0.1 s over 4096000 grain samples is about 24 ns each.
    state.counters["nsPerGrainSample"] = seconds * 1e9 / (blocks * blockSize * grainSamplesPerSample);
}

void processDefault(benchmark::State& state) { processBlock(state, false, 48000.0); }
void processHeavy(benchmark::State& state) { processBlock(state, true, 48000.0); }
void processDefault96k(benchmark::State& state) { processBlock(state, false, 96000.0); }
void processHeavy96k(benchmark::State& state) { processBlock(state, true, 96000.0); }

BENCHMARK(processDefault)->Arg(512)->Arg(32)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(processHeavy)->Arg(512)->Arg(32)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(processDefault96k)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(processHeavy96k)->Arg(512)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Every processor built here installs its factory presets into a fresh
    // home and says so; the measurements' report is clearer without it.
    struct SilentLogger final : juce::Logger
    {
        void logMessage(const juce::String&) override {}
    } silentLogger;
    juce::Logger::setCurrentLogger(&silentLogger);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // JUCE keeps a plain pointer to the logger, so it must be withdrawn before silentLogger goes
    // out of scope.
    juce::Logger::setCurrentLogger(nullptr);
    return 0;
}
