/*
 * Gives tests direct access to a processor's engine state by forwarding to the processor it holds
 * by reference. Nothing is cached: numbers are read at the moment of the call, and reference
 * results are the engine's own objects, which change as it runs. A few members write state or
 * trigger engine steps, so that a test can set up a situation without processing audio up to it.
 */
#pragma once

#include "PluginProcessor.h"

// The tests' window on the engine state that the processor keeps private.
class EngineProbe
{
public:
    // Keeps only a reference, so the processor must outlive the probe.
    explicit EngineProbe(TavrelProcessor& processorToInspect) : processor(processorToInspect) {}

    int delayLength() const { return processor.delayLength; }
    const juce::AudioBuffer<float>& delayBuffer() const { return processor.delayBuffer; }
    int64_t samplesWritten() const { return processor.samplesWritten; }
    int writeIndex() const { return processor.writeIndex; }
    int busSize() const { return processor.wetBus.getNumSamples(); }
    int busChannels() const { return processor.wetBus.getNumChannels(); }
    const juce::AudioBuffer<float>& feedbackReturn() const { return processor.feedbackReturn; }
    // Side 0 is left and any other value is right; stage goes unchecked into the index, so it must
    // name an existing stage.
    int diffuserLength(int side, int stage) const
    {
        const auto& diffuser = side == 0 ? processor.diffuserLeft : processor.diffuserRight;
        return static_cast<int>(diffuser[static_cast<size_t>(stage)].buffer.size());
    }
    juce::SmoothedValue<float>& mixSmoothed() { return processor.mixSmoothed; }
    juce::SmoothedValue<float>& lowCutSmoothed() { return processor.lowCutSmoothed; }
    juce::SmoothedValue<float>& freezeFade() { return processor.freezeFade; }
    float lastLowCutHz() const { return processor.lastLowCutHz; }
    float lastHighCutHz() const { return processor.lastHighCutHz; }
    // Read from the left filter, while the high cut below is read from the right one.
    const float* lowCutCoefficients() const { return processor.lowCutLeft.coefficients->getRawCoefficients(); }
    const float* highCutCoefficients() const { return processor.highCutRight.coefficients->getRawCoefficients(); }
    uint32_t instanceSeed() const { return processor.instanceSeed; }
    uint32_t grainRandomState() const { return processor.grainRandomState; }
    uint32_t schedulerRandomState() const { return processor.schedulerRandomState; }
    void setInstanceSeed(uint32_t seed) { processor.instanceSeed = seed; } // takes effect at the next prepare or reset
    float nextSchedulerDraw() { return processor.nextRandomFloat(); }
    GrainPool& grainPool() { return processor.grainPool; }
    bool freezeEngaged() const { return processor.freezeEngaged; }
    int freezeLoopLength() const { return processor.freezeLoopLength; }
    float duckEnvelope() const { return processor.duckEnvelope; }
    void publishGrainMeter() { processor.publishGrainMeter(); }
    // Changes the count alone: writeIndex and the delay buffer stay as they were.
    void setSamplesWritten(int64_t value) { processor.samplesWritten = value; }
    void setPublishedCount(int32_t count) { processor.grainMeterCount.store(count); }
    void raisePeaks(float in, float out)
    {
        updatePeakAtomic(processor.peakIn, in);
        updatePeakAtomic(processor.peakOut, out);
    }

private:
    TavrelProcessor& processor;
};
