#include "PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <benchmark/benchmark.h>

namespace
{
// One block of noise, so that prepare and reset find audio to clear (an
// untouched buffer knows it is clear and skips the work).
void playOneBlock(TavrelProcessor& processor)
{
    juce::AudioBuffer<float> block(2, 512);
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
        playOneBlock(processor);
        state.ResumeTiming();
        processor.reset();
    }
}
BENCHMARK(resetProcessor)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
