#pragma once

#include "BlockValues.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// Freeze: once engaged, the delay line repeats its last loop length of audio
// instead of recording. The loop length is fixed when the freeze engages and
// kept whatever the parameters do until it is released.
class FreezeLatch
{
public:
    void prepare(double sampleRate) { freezeFade.reset(sampleRate, 0.02); }
    // Idle: not engaged, loop length 1, the fade at 0 with no ramp.
    void reset() noexcept;

    // Audio thread, once per block after the delay and grain lengths are known:
    // releases, waits for one grain length of recording, or engages with a new
    // loop length; then points the fade at the latch.
    void update(const BlockValues& values, const BlockTimes& times, const HostTempo& tempo, int64_t samplesWritten,
                int delayLength, double sampleRate) noexcept;

    bool isEngaged() const noexcept { return freezeEngaged; }
    int getLoopLength() const noexcept { return freezeLoopLength; }
    juce::SmoothedValue<float>& getFade() noexcept { return freezeFade; } // 0 recording, 1 looping
    const juce::SmoothedValue<float>& getFade() const noexcept { return freezeFade; }

private:
    juce::SmoothedValue<float> freezeFade;
    int32_t freezeLoopLength = 1;
    bool freezeEngaged = false;
};
