#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The engine's memory: a two-channel circular recording of the input plus the
// processed feedback, 14 seconds long. The write position counts samples since
// the last prepare or reset; grains read by that count.
class DelayLine
{
public:
    // Sizes the line for a sample rate (allocates; keeps the allocation at the same rate) and clears it.
    void prepare(double sampleRate);
    // Marks the engine unprepared: a line of length 0 records nothing.
    void release() noexcept { delayLength = 0; }
    // Clears the recording and starts the count again; allocates nothing.
    void clear() noexcept;

    // Audio thread: writes samples [start, start + count) of input plus feedback
    // return. While the freeze fade is up it re-writes the line from one loop
    // length back instead, crossfading while the fade moves; the fade advances
    // one step per written sample.
    void record(const float* inLeft, const float* inRight, const float* returnLeft, const float* returnRight, int start,
                int count, juce::SmoothedValue<float>& freezeFade, int loopLength) noexcept;

    int getLength() const noexcept { return delayLength; }
    int64_t getSamplesWritten() const noexcept { return samplesWritten; }
    int getWriteIndex() const noexcept { return writeIndex; }
    const float* getLeft() const noexcept { return delayBuffer.getReadPointer(0); }
    const float* getRight() const noexcept { return delayBuffer.getReadPointer(1); }
    const juce::AudioBuffer<float>& getBuffer() const noexcept { return delayBuffer; }

private:
    juce::AudioBuffer<float> delayBuffer;
    int32_t delayLength = 0; // samples per channel; 0 until prepared
    int32_t writeIndex = 0;  // always samplesWritten modulo delayLength
    int64_t samplesWritten = 0;
};
