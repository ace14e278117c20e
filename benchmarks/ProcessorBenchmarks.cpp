#include "PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <benchmark/benchmark.h>

namespace
{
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
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
