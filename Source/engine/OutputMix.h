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

    // Audio thread: mixes `count` samples in place. `left` and
    // `right` hold the input and receive the output (`right` is null for a mono
    // output; a mono input reads `left` for both sides). Returns the largest
    // input and output magnitudes.
    Peaks process(float* left, float* right, bool stereoInput, const float* wetLeft, const float* wetRight, int count,
                  float duckAmount) noexcept;

    const juce::SmoothedValue<float>& getMixRamp() const noexcept { return mixSmoothed; }

    // Samples that one pass mixes; longer blocks are mixed in passes.
    static constexpr int maxPass = 256;

private:
    // The wet signal's gain per sample: follows the input's level (advancing the
    // follower on every sample, whatever the amount) and ducks by it.
    void followInput(const float* left, const float* right, int count, float duckAmount, float* gains) noexcept;
    // The dry and wet gains per sample while the mix ramps.
    void rampGains(int count, float* dry, float* wet) noexcept;
    Peaks mixPass(float* left, float* right, bool stereoInput, const float* wetLeft, const float* wetRight, int count,
                  float duckAmount) noexcept;

    juce::SmoothedValue<float> mixSmoothed;
    float duckEnvelope = 0.0f;
    float steadyMix = 0.0f; // the last mix at rest, and its dry and wet gains
    float steadyDry = 1.0f;
    float steadyWet = 0.0f;
    float attack = 0.0f;  // follower coefficient while the level rises (5 ms)
    float release = 0.0f; // and while it falls (250 ms)
};
