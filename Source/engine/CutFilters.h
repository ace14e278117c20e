#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>

// The feedback path's low cut (a second-order high-pass) and high cut (a
// low-pass) on both channels. Their cut-offs follow 20 ms ramps in steps of 32
// samples, on a grid that runs on across chunks and blocks.
class CutFilters
{
public:
    // Message thread: the ramps' length for a sample rate.
    void prepare(double sampleRate);
    // The cut-offs jump to these values and the filters start on them with a clear state.
    void start(float lowCutHz, float highCutHz);
    // Between audio calls: the ramps jump to these values; the coefficients follow
    // on the first sample processed.
    void snapRamps(float lowCutHz, float highCutHz) noexcept;
    void setTargets(float lowCutHz, float highCutHz) noexcept;
    // Clears the filters' state; coefficients stay.
    void clear() noexcept;
    // The next sample renews the coefficients.
    void restartGrid() noexcept { cutUpdateCountdown = 0; }

    // Audio thread: filters `count` samples of both channels in place, low cut
    // first, renewing the coefficients every 32 samples.
    void process(float* left, float* right, int count) noexcept;

    // Samples until the next coefficient update; the caller may work in runs that end there.
    int samplesToNextUpdate() const noexcept { return cutUpdateCountdown; }

    float getLowCutHz() const noexcept { return lastLowCutHz; }
    float getHighCutHz() const noexcept { return lastHighCutHz; }
    const juce::SmoothedValue<float>& getLowCutRamp() const noexcept { return lowCutSmoothed; }
    // b0, b1, b2, a1, a2 (a0 is 1)
    const float* getLowCutCoefficients() const noexcept { return lowCutLeft.coefficients->getRawCoefficients(); }
    const float* getHighCutCoefficients() const noexcept { return highCutRight.coefficients->getRawCoefficients(); }

private:
    void updateCoefficients() noexcept;
    void assignCoefficients(bool lowCut, bool highCut) noexcept;
    void processRun(float* left, float* right, int count) noexcept;

    juce::dsp::IIR::Filter<float> lowCutLeft, lowCutRight;   // high-pass of the feedback
    juce::dsp::IIR::Filter<float> highCutLeft, highCutRight; // low-pass of the feedback
    float lastLowCutHz = -1.0f;
    float lastHighCutHz = -1.0f;
    int32_t cutUpdateCountdown = 0;
    juce::SmoothedValue<float> lowCutSmoothed;
    juce::SmoothedValue<float> highCutSmoothed;
    float sampleRate = 44100.0f;
};
