#pragma once

#include "BlockValues.h"
#include "CutFilters.h"
#include "Diffuser.h"

#include <juce_audio_basics/juce_audio_basics.h>

// What the grains send back into the delay line, made into the feedback return:
// feedback amount and makeup, low and high cut, four-stage diffusion and a
// saturating drive that keeps the return within +-1.
class FeedbackPath
{
public:
    // Message thread: ramps, diffuser lengths (allocates) and filters for a sample rate.
    void prepare(double sampleRate);
    // Everything starts on these values, with no ramp running and clear memories;
    // the filters get their coefficients at once.
    void start(const BlockValues& values);
    // Between audio calls: clear memories and the ramps on these values; the
    // filter coefficients follow on the first sample.
    void restart(const BlockValues& values) noexcept;
    // Once per block: where the ramps head.
    void setTargets(const BlockValues& values) noexcept;
    // Clears the filters' and diffusers' memories, keeping every size and coefficient.
    void clear() noexcept;

    // Audio thread: the return for `count` samples of send. A chunk whose return
    // is not finite (only a NaN gets there) returns silence and clears the path,
    // so the NaN is never fed back.
    void process(const float* sendLeft, const float* sendRight, float* returnLeft, float* returnRight, int count,
                 float makeupGain) noexcept;

    const CutFilters& getCutFilters() const noexcept { return cutFilters; }
    const Diffuser& getDiffuser() const noexcept { return diffuser; }

private:
    // Returns false when the run's return is not finite.
    bool processRun(const float* sendLeft, const float* sendRight, float* returnLeft, float* returnRight, int count,
                    float makeupGain) noexcept;

    static bool saturate(const float* filtered, const float* diffused, const float* diffusion, const float* drive,
                         float* returnLeft, float* returnRight, int count) noexcept;

    Diffuser diffuser;
    CutFilters cutFilters;
    juce::SmoothedValue<float> feedbackSmoothed;
    juce::SmoothedValue<float> diffusionSmoothed;
    juce::SmoothedValue<float> driveSmoothed;
};
