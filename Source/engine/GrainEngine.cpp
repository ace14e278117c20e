#include "GrainEngine.h"

#include "EngineMaths.h"
#include "GrainRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Process-wide count of engines, so that two instances built at the same
// address still play different grain patterns.
std::atomic<uint32_t> instanceCounter { 0 };

// Sample rates the engine can hold a 14-second delay line for.
bool isUsableSampleRate(double sampleRate) noexcept
{
    return std::isfinite(sampleRate) && sampleRate > 0.0 && sampleRate <= 768000.0;
}
} // namespace

uint32_t makeInstanceSeed(const void* address) noexcept
{
    const uint32_t count = instanceCounter.fetch_add(1);
    return makeSeed(count, reinterpret_cast<uintptr_t>(address));
}

GrainEngine::GrainEngine() : instanceSeed(makeInstanceSeed(this))
{
    reseedGenerators();
}

void GrainEngine::prepare(double sampleRate, int maximumBlockSize, const GrainEngineParameters& parameters)
{
    if (!isUsableSampleRate(sampleRate))
    {
        // No coefficients or ramps can be made for this rate: stay unprepared and pass audio through.
        delayLine.release();
        return;
    }

    currentSampleRate = sampleRate;
    blockSetup.valid = false; // the values in samples change with the rate
    delayLine.prepare(sampleRate);
    grainPool.freeAll();
    reseedGenerators();

    const int busSize = std::max(1, maximumBlockSize);
    for (auto* bus : { &wetBus, &feedbackBus, &feedbackReturn })
    {
        bus->setSize(2, busSize, false, false, true);
        bus->clear();
    }

    feedbackPath.prepare(sampleRate);
    outputMix.prepare(sampleRate);
    freezeLatch.prepare(sampleRate);

    const auto values = readBlockValues(parameters);
    feedbackPath.start(values);
    outputMix.start(values.mix);
    freezeLatch.reset();
}

void GrainEngine::reset(const GrainEngineParameters& parameters) noexcept
{
    blockSetup.valid = false; // the ramps start again from the parameters of now
    delayLine.clear();
    grainPool.freeAll();
    meters.clearActivity();
    wetBus.clear();
    feedbackBus.clear();
    feedbackReturn.clear();
    reseedGenerators();

    const auto values = readBlockValues(parameters);
    feedbackPath.restart(values);
    outputMix.start(values.mix);
    freezeLatch.reset();
}

// Both generators restart from the instance seed, so an instance repeats its
// grain pattern after every prepare and reset.
void GrainEngine::reseedGenerators() noexcept
{
    scheduler.reset(instanceSeed);
    grainDraws.randomState = instanceSeed;
    grainDraws.panSide = 1.0f;
}

bool GrainEngine::followsHostTempo(const GrainEngineParameters& parameters) const noexcept
{
    const auto values = readBlockValues(parameters);
    const bool barLoop = values.freezeLength == FreezeLength::oneBar || values.freezeLength == FreezeLength::twoBars;
    return values.syncOn || values.grainLink == GrainLink::division
           || (values.freezeOn && barLoop && !freezeLatch.isEngaged());
}

// Audio thread: one block, stage by stage.
void GrainEngine::process(juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs,
                          const GrainEngineParameters& parameters, const HostTempo& tempo) noexcept
{
    const int count = buffer.getNumSamples();
    jassert(count <= getPreparedBlockSize());

    // Block values, delay and grain times, grain values and the ramps' targets:
    // worked out again only when the parameters or the tempo changed.
    if (!sameSetUp(parameters, tempo))
    {
        setUpBlock(parameters, tempo);
        setRampTargets(blockSetup.values);
    }
    const auto& values = blockSetup.values;
    const auto& times = blockSetup.times;
    const auto& grainValues = blockSetup.grainValues;
    freezeLatch.update(values, times, tempo, delayLine.getSamplesWritten(), delayLine.getLength(), currentSampleRate);

    const float* inLeft = buffer.getReadPointer(0);
    const float* inRight = numInputs > 1 ? buffer.getReadPointer(1) : inLeft;
    clearBuses(count);

    // Chunks: a grain never reads a sample before its chunk has written it.
    const int limit = chunkLimit(grainValues, count);
    int mostActive = 0;
    for (int position = 0; position < count;)
    {
        const int length = chunkLength(position, count, limit);
        const int triggers = scheduler.schedule(length, grainValues.spacing, values.jitter);
        startGrains(grainValues, triggers, position);
        renderGrains(position, length);
        runFeedbackPath(position, length, values.makeupGain);
        recordChunk(inLeft, inRight, position, length);
        mostActive = std::max(mostActive, grainPool.countActive());
        position += length;
    }

    publishMeters(times, grainValues.overlap, mostActive);
    mixOutput(buffer.getWritePointer(0), numOutputs > 1 ? buffer.getWritePointer(1) : nullptr, numInputs > 1, count,
              values.duckAmount);
}

// The block values, the delay and grain times and the grain values follow from
// the parameters, the tempo and the sample rate alone, so a block that brings
// the same ones as the last reuses them.
bool GrainEngine::sameSetUp(const GrainEngineParameters& parameters, const HostTempo& tempo) const noexcept
{
    return blockSetup.valid && tempo.known == blockSetup.tempo.known
           && juce::exactlyEqual(tempo.bpm, blockSetup.tempo.bpm) && tempo.numerator == blockSetup.tempo.numerator
           && tempo.denominator == blockSetup.tempo.denominator
           && std::memcmp(&parameters, &blockSetup.parameters, sizeof parameters) == 0;
}

void GrainEngine::setUpBlock(const GrainEngineParameters& parameters, const HostTempo& tempo) noexcept
{
    blockSetup.parameters = parameters;
    blockSetup.tempo = tempo;
    blockSetup.values = readBlockValues(parameters);
    blockSetup.times = resolveTimes(blockSetup.values, tempo, currentSampleRate);
    blockSetup.grainValues = makeGrainStartValues(blockSetup.values, blockSetup.times, windowTables, currentSampleRate,
                                                  delayLine.getLength());
    blockSetup.valid = true;
}

void GrainEngine::setRampTargets(const BlockValues& values) noexcept
{
    feedbackPath.setTargets(values);
    outputMix.setTarget(values.mix);
}

void GrainEngine::clearBuses(int count) noexcept
{
    for (auto* bus : { &wetBus, &feedbackBus })
        for (int channel = 0; channel < 2; ++channel)
            std::fill_n(bus->getWritePointer(channel), count, 0.0f);
}

// No chunk outlasts the shortest delay a grain of this block can get.
int GrainEngine::chunkLimit(const GrainStartValues& grainValues, int count) const noexcept
{
    const int limit = (grainValues.scatterSamples > 0 || grainValues.driftDepth > 0.0f) ? grainValues.shortestDelay
                                                                                          : grainValues.delaySamples;
    return std::max(1, std::min(count, limit));
}

// Nor the distance of a forward grain's read head behind the write head.
int GrainEngine::chunkLength(int position, int count, int limit) const noexcept
{
    int64_t length = limit;
    const int64_t written = delayLine.getSamplesWritten();
    for (uint32_t slots = grainPool.activeSlots; slots != 0; slots &= slots - 1)
    {
        const auto& grain = grainPool.grains[static_cast<size_t>(lowestSlot(slots))];
        if (grain.step > 0)
            length = std::min(length, written - grain.readPosition);
    }
    return static_cast<int>(std::min<int64_t>(count - position, std::max<int64_t>(1, length)));
}

void GrainEngine::startGrains(const GrainStartValues& grainValues, int triggers, int chunkStart) noexcept
{
    const int64_t chunkSample = delayLine.getSamplesWritten();
    for (int t = 0; t < triggers; ++t)
    {
        const int offset = scheduler.offsets()[t];
        startGrain(grainPool, grainDraws, grainValues, chunkSample + offset, chunkStart + offset, currentSampleRate);
    }
}

void GrainEngine::renderGrains(int chunkStart, int length) noexcept
{
    const DelayLineView line { delayLine.getLeft(), delayLine.getRight(), delayLine.getLength(),
                               delayLine.getWriteIndex(), delayLine.getSamplesWritten() };
    const GrainBuses buses { wetBus.getWritePointer(0), wetBus.getWritePointer(1), feedbackBus.getWritePointer(0),
                             feedbackBus.getWritePointer(1) };
    // A few hundred samples at a time, so that the four buses stay in the
    // processor's nearest cache while every grain adds into them.
    constexpr int stretch = 256;
    for (int start = chunkStart; start < chunkStart + length; start += stretch)
        ::renderGrains(grainPool, windowTables, line, buses, start, std::min(stretch, chunkStart + length - start));
}

void GrainEngine::runFeedbackPath(int chunkStart, int length, float makeupGain) noexcept
{
    feedbackPath.process(feedbackBus.getReadPointer(0) + chunkStart, feedbackBus.getReadPointer(1) + chunkStart,
                         feedbackReturn.getWritePointer(0) + chunkStart, feedbackReturn.getWritePointer(1) + chunkStart,
                         length, makeupGain);
}

void GrainEngine::recordChunk(const float* inLeft, const float* inRight, int chunkStart, int length) noexcept
{
    delayLine.record(inLeft, inRight, feedbackReturn.getReadPointer(0), feedbackReturn.getReadPointer(1), chunkStart,
                     length, freezeLatch.getFade(), freezeLatch.getLoopLength());
}

void GrainEngine::publishMeters(const BlockTimes& times, float overlap, int mostActive) noexcept
{
    MeterStatus status;
    status.activeGrains = mostActive;
    status.overlap = overlap;
    status.delayMs = times.delayMs;
    status.delaySource = static_cast<int32_t>(times.delaySource);
    status.freezeEngaged = freezeLatch.isEngaged();
    status.grainMs = times.grainMs;
    status.grainSource = static_cast<int32_t>(times.grainSource);
    meters.publishStatus(status);
    meters.publishGrains(grainPool, currentSampleRate, delayLine.getSamplesWritten());
}

void GrainEngine::mixOutput(float* left, float* right, bool stereoInput, int count, float duckAmount) noexcept
{
    const auto peaks =
        outputMix.process(left, right, stereoInput, wetBus.getReadPointer(0), wetBus.getReadPointer(1), count, duckAmount);
    meters.raisePeaks(peaks.input, peaks.output);
}
