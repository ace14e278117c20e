#pragma once

#include "Biquad.h"

#include <juce_audio_basics/juce_audio_basics.h>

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
    void start(float lowCutHz, float highCutHz) noexcept;
    // Between audio calls: the ramps jump to these values; the coefficients follow
    // on the first sample processed.
    void snapRamps(float lowCutHz, float highCutHz) noexcept;
    void setTargets(float lowCutHz, float highCutHz) noexcept;
    // Clears the filters' state; coefficients stay.
    void clear() noexcept;
    // The next sample renews the coefficients.
    void restartGrid() noexcept { cutUpdateCountdown = 0; }

    // Audio thread: filters `count` stereo samples in place, interleaved
    // (left, right, left, ...): low cut first, then high cut, the coefficients
    // renewed every 32 samples. Each sample gets exactly the arithmetic of
    // four separate biquads run one sample at a time.
    void process(float* stereo, int count) noexcept;

    float getLowCutHz() const noexcept { return lastLowCutHz; }
    float getHighCutHz() const noexcept { return lastHighCutHz; }
    const juce::SmoothedValue<float>& getLowCutRamp() const noexcept { return lowCutSmoothed; }
    const BiquadCoefficients& getLowCutCoefficients() const noexcept { return lowCut; }
    const BiquadCoefficients& getHighCutCoefficients() const noexcept { return highCut; }

private:
    // Steps the cut-offs by 32 samples and renews the coefficients whose cut-off
    // changed; returns whether the high cut's did.
    bool updateCoefficients(bool& lowChanged) noexcept;
    void makeLowCut() noexcept;
    void makeHighCut() noexcept;
    void setLanes(int firstLane, const BiquadCoefficients& values) noexcept;

    BiquadCoefficients lowCut;  // high-pass of the feedback
    BiquadCoefficients highCut; // low-pass of the feedback
    // The four filters as lanes, in this order: low cut left, low cut right,
    // high cut left, high cut right.
    alignas(16) float laneB0[4] {};
    alignas(16) float laneB1[4] {};
    alignas(16) float laneB2[4] {};
    alignas(16) float laneA1[4] {};
    alignas(16) float laneA2[4] {};
    alignas(16) float state0[4] {};
    alignas(16) float state1[4] {};
    float lastLowCutHz = -1.0f;
    float lastHighCutHz = -1.0f;
    int32_t cutUpdateCountdown = 0;
    juce::SmoothedValue<float> lowCutSmoothed;
    juce::SmoothedValue<float> highCutSmoothed;
    float sampleRate = 44100.0f;
};
