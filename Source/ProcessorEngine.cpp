// The grain engine's life cycle on the processor: sizing and clearing its
// state, the small audio-thread helpers it calls, and the meters.
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// Process-wide count of processors, so that two instances built at the same
// address still play different grain patterns.
std::atomic<uint32_t> instanceCounter { 0 };

// Sample rates the engine can hold a 14-second delay line for.
bool isUsableSampleRate(double sampleRate) noexcept
{
    return std::isfinite(sampleRate) && sampleRate > 0.0 && sampleRate <= 768000.0;
}

// Only a value below the bottom takes the bottom; anything else, a NaN included,
// is at most 0.49 x sr, which wins where a very low rate puts it below the bottom.
float clampCutoff(float hz, float lowest, float sampleRate) noexcept
{
    if (hz < lowest)
        return lowest;
    return std::min(0.49f * sampleRate, hz);
}
} // namespace

uint32_t TavrelProcessor::makeInstanceSeed(const void* address) noexcept
{
    const uint32_t count = instanceCounter.fetch_add(1);
    return makeSeed(count, reinterpret_cast<uintptr_t>(address));
}

float TavrelProcessor::nextRandomFloat() noexcept
{
    return nextRandom(schedulerRandomState);
}

void TavrelProcessor::reseedGenerators() noexcept
{
    grainRandomState = instanceSeed;
    schedulerRandomState = deriveSchedulerState(instanceSeed);
    panSide = 1.0f;
}

void TavrelProcessor::snapSmoothersToParameters() noexcept
{
    const auto value = [](const std::atomic<float>* parameter) {
        return parameter->load(std::memory_order_relaxed);
    };
    feedbackSmoothed.setCurrentAndTargetValue(value(feedbackParam) * 0.01f);
    mixSmoothed.setCurrentAndTargetValue(value(mixParam) * 0.01f);
    lowCutSmoothed.setCurrentAndTargetValue(value(lowCutParam));
    highCutSmoothed.setCurrentAndTargetValue(value(highCutParam));
    diffusionSmoothed.setCurrentAndTargetValue(std::clamp(value(diffusionParam) * 0.01f, 0.0f, 1.0f));
    driveSmoothed.setCurrentAndTargetValue(driveGainFromPercent(value(driveParam)));
    freezeFade.setCurrentAndTargetValue(0.0f);
    freezeEngaged = false;
    freezeLoopLength = 1;
    duckEnvelope = 0.0f;
}

// The same values serve both filters of a pair; the existing coefficient
// objects are overwritten, so nothing is allocated once they hold a biquad.
void TavrelProcessor::assignCutCoefficients(bool lowCut, bool highCut) noexcept
{
    using Coefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    const auto sampleRate = static_cast<double>(static_cast<float>(currentSampleRate));
    if (lowCut)
    {
        const auto values = Coefficients::makeHighPass(sampleRate, lastLowCutHz);
        *lowCutLeft.coefficients = values;
        *lowCutRight.coefficients = values;
    }
    if (highCut)
    {
        const auto values = Coefficients::makeLowPass(sampleRate, lastHighCutHz);
        *highCutLeft.coefficients = values;
        *highCutRight.coefficients = values;
    }
}

void TavrelProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (!isUsableSampleRate(sampleRate))
    {
        // No coefficients or ramps can be made for this rate: stay unprepared and pass audio through.
        delayLength = 0;
        return;
    }

    currentSampleRate = sampleRate;
    delayLength = static_cast<int32_t>(14.0 * sampleRate) + 1;
    delayBuffer.setSize(2, delayLength, false, false, true);
    delayBuffer.clear();

    writeIndex = 0;
    samplesWritten = 0;
    samplesUntilNextGrain = 0;
    for (auto& grain : grainPool.grains)
        grain.active = false;
    grainPool.nextSlot = 0;
    reseedGenerators();

    const int busSize = std::max(1, maximumExpectedSamplesPerBlock);
    for (auto* bus : { &wetBus, &feedbackBus, &feedbackReturn })
    {
        bus->setSize(2, busSize, false, false, true);
        bus->clear();
    }

    for (auto* smoother : { &feedbackSmoothed, &mixSmoothed, &lowCutSmoothed, &highCutSmoothed, &diffusionSmoothed,
                            &driveSmoothed, &freezeFade })
        smoother->reset(sampleRate, 0.02);
    snapSmoothersToParameters();

    // Coefficients first: a filter sizes its state for the order of its
    // coefficients when it is reset, and would otherwise do so (allocating)
    // on its first sample on the audio thread.
    const float sr = static_cast<float>(sampleRate);
    lastLowCutHz = clampCutoff(lowCutSmoothed.getCurrentValue(), 20.0f, sr);
    lastHighCutHz = clampCutoff(highCutSmoothed.getCurrentValue(), 500.0f, sr);
    cutUpdateCountdown = 0;
    assignCutCoefficients(true, true);
    for (auto* filter : { &lowCutLeft, &lowCutRight, &highCutLeft, &highCutRight })
        filter->reset();

    for (size_t stage = 0; stage < 4; ++stage)
    {
        const auto length = static_cast<size_t>(diffuserStageLength(sr, kDiffuserStageMs[stage]));
        for (auto* diffuser : { &diffuserLeft, &diffuserRight })
        {
            (*diffuser)[stage].buffer.assign(length, 0.0f);
            (*diffuser)[stage].index = 0;
        }
    }
}

// Called between audio calls: allocates nothing and takes no lock.
void TavrelProcessor::reset()
{
    delayBuffer.clear();
    writeIndex = 0;
    samplesWritten = 0;

    for (auto& grain : grainPool.grains)
        grain.active = false;
    grainPool.nextSlot = 0;
    samplesUntilNextGrain = 0;

    meterActiveGrains.store(0, std::memory_order_relaxed);
    meterFreezeEngaged.store(false, std::memory_order_relaxed);
    grainMeterCount.store(0, std::memory_order_relaxed);
    peakIn.store(0.0f, std::memory_order_relaxed);
    peakOut.store(0.0f, std::memory_order_relaxed);

    resetDiffusers();
    cutUpdateCountdown = 0;

    wetBus.clear();
    feedbackBus.clear();
    feedbackReturn.clear();

    reseedGenerators();
    snapSmoothersToParameters();
}

// Audio thread: steps the cut-offs by 32 samples and renews only the
// coefficients whose cut-off changed.
void TavrelProcessor::updateCutFilters() noexcept
{
    const float sr = static_cast<float>(currentSampleRate);
    const float lowHz = clampCutoff(lowCutSmoothed.skip(32), 20.0f, sr);
    const float highHz = clampCutoff(highCutSmoothed.skip(32), 500.0f, sr);

    const bool lowChanged = !juce::exactlyEqual(lowHz, lastLowCutHz);
    const bool highChanged = !juce::exactlyEqual(highHz, lastHighCutHz);
    lastLowCutHz = lowChanged ? lowHz : lastLowCutHz;
    lastHighCutHz = highChanged ? highHz : lastHighCutHz;
    if (lowChanged || highChanged)
        assignCutCoefficients(lowChanged, highChanged);
}

// Audio thread: clears the feedback path's memories, keeping every size.
void TavrelProcessor::resetDiffusers() noexcept
{
    for (auto* filter : { &lowCutLeft, &lowCutRight, &highCutLeft, &highCutRight })
        filter->reset();
    for (auto& stage : diffuserLeft)
        stage.clear();
    for (auto& stage : diffuserRight)
        stage.clear();
}

// Audio thread, end of every processed block.
void TavrelProcessor::publishGrainMeter() noexcept
{
    publishGrainSnapshot(grainMeterSeq, grainMeterCount, grainMeter, grainPool, currentSampleRate, samplesWritten);
}

bool TavrelProcessor::readGrainMeter(GrainMeterSnapshot& snapshot) const noexcept
{
    return readGrainSnapshot(grainMeterSeq, grainMeterCount, grainMeter, snapshot);
}

void TavrelProcessor::setGrainMeterWriteInProgressForTesting(bool inProgress) noexcept
{
    const bool odd = (grainMeterSeq.load() & 1u) != 0;
    if (odd != inProgress)
        grainMeterSeq.fetch_add(1);
}

juce::var TavrelProcessor::getGrainMeterObject()
{
    const auto relaxed = std::memory_order_relaxed;
    const int active = meterActiveGrains.load(relaxed);
    const float overlap = meterOverlap.load(relaxed);
    const float delayMs = meterDelayMs.load(relaxed);
    const int delaySource = std::clamp(meterDelaySource.load(relaxed), 0, 3);
    const bool freeze = meterFreezeEngaged.load(relaxed);
    const float grainMs = meterGrainMs.load(relaxed);
    const int grainSource = std::clamp(meterGrainSource.load(relaxed), 0, 4);

    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("active", active);
    object->setProperty("overlap", static_cast<double>(overlap));
    object->setProperty("delayMs", static_cast<double>(delayMs));
    object->setProperty("delaySource", kDelaySourceNames[delaySource]);
    object->setProperty("freezeEngaged", freeze);
    object->setProperty("grainMs", static_cast<double>(grainMs));
    object->setProperty("grainSource", kGrainSourceNames[grainSource]);
    object->setProperty("peakIn", static_cast<double>(peakIn.exchange(0.0f)));
    object->setProperty("peakOut", static_cast<double>(peakOut.exchange(0.0f)));

    GrainMeterSnapshot snapshot;
    if (readGrainMeter(snapshot))
    {
        juce::Array<juce::var> grains;
        for (int i = 0; i < snapshot.count; ++i)
        {
            const auto& entry = snapshot.entries[static_cast<size_t>(i)];
            grains.add(juce::Array<juce::var> { static_cast<double>(entry.ageMs), static_cast<double>(entry.lengthMs),
                                                static_cast<double>(entry.phase), static_cast<double>(entry.pan),
                                                static_cast<double>(entry.level), entry.forward ? 1 : 0,
                                                static_cast<double>(entry.peak) });
        }
        object->setProperty("grains", grains);
        object->setProperty("grainSeq", static_cast<int>(snapshot.sequence & 0x3FFFFFFFu));
    }
    return result;
}

std::array<float, 128> TavrelProcessor::getWindowCurve() const
{
    const auto plain = [this](const char* id, float fallback) {
        if (auto* parameter = apvts.getParameter(id))
            return parameter->convertFrom0to1(std::clamp(parameter->getValue(), 0.0f, 1.0f));
        return fallback;
    };
    const int shape = juce::roundToInt(plain("grainShape", 0.0f));
    return computeWindowCurve(windowTables, shape, plain("grainTilt", 0.5f), plain("tukeyTaper", 0.5f));
}
