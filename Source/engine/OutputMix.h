#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The heard output: the grains' wet signal, ducked by the input's level, mixed
// with the dry input at equal power.
class OutputMix
{
public:
    // Message thread: the mix ramp and the ducking follower's time constants for a sample rate.
    void prepare(double sampleRate);
    // The mix jumps to `mix` (an amount, 1 all wet) and the follower starts from silence.
    void start(float mix) noexcept;
    void setTarget(float mix) noexcept { mixSmoothed.setTargetValue(mix); }

    struct Peaks
    {
        float input = 0.0f;
        float output = 0.0f;
    };

    // Audio thread: mixes `count` samples in place. `left` and `right` hold the
    // input and receive the output (`right` is null for a mono output; a mono
    // input reads `left` for both sides). Returns the largest input and output
    // magnitudes.
    Peaks process(float* left, float* right, bool stereoInput, const float* wetLeft, const float* wetRight, int count,
                  float duckAmount) noexcept;

    const juce::SmoothedValue<float>& getMixRamp() const noexcept { return mixSmoothed; }
    float getDuckEnvelope() const noexcept { return duckEnvelope; }

private:
    // The ducking gain for one input pair; advances the follower.
    float duckGain(float left, float right, float duckAmount) noexcept;

    juce::SmoothedValue<float> mixSmoothed;
    float duckEnvelope = 0.0f;
    float attack = 0.0f;  // follower coefficient while the level rises (5 ms)
    float release = 0.0f; // and while it falls (250 ms)
};
