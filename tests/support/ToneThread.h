#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

// An audio interface's thread in a test or a tool: calls processBlock block
// after block, each block handed over when a block of real time has passed,
// with a 440 Hz sine of amplitude 0.5 (-6 dBFS) in every channel or with
// silence. The processor must be prepared for 48 kHz and 512-sample blocks.
class ToneThread
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    ToneThread(juce::AudioProcessor& processorToRun, int channelCount, bool toneOn = true)
        : processor(processorToRun), channels(channelCount), tone(toneOn)
    {
        thread = std::thread([this] { run(); });
    }

    ~ToneThread()
    {
        running = false;
        thread.join();
    }

    void setTone(bool on) { tone = on; }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        juce::AudioBuffer<float> buffer(channels, blockSize);
        juce::MidiBuffer midi;
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        const double step = twoPi * 440.0 / sampleRate;
        const auto blockTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(blockSize / sampleRate));
        double phase = 0.0;
        auto due = Clock::now();
        while (running)
        {
            const bool on = tone;
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = on ? (float) (0.5 * std::sin(phase)) : 0.0f;
                phase = std::fmod(phase + step, twoPi);
                for (int channel = 0; channel < channels; ++channel)
                    buffer.setSample(channel, i, sample);
            }
            processor.processBlock(buffer, midi);
            due += blockTime;
            std::this_thread::sleep_until(due);
        }
    }

    juce::AudioProcessor& processor;
    const int channels;
    std::atomic<bool> running { true };
    std::atomic<bool> tone;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE(ToneThread)
};
