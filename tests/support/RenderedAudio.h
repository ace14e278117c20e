#pragma once

#include "PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>

// A host transport with a fixed tempo and, optionally, a time signature.
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    explicit FixedPlayHead(double tempo, int numerator = 0, int denominator = 0)
        : bpm(tempo), signature { numerator, denominator }
    {
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        if (signature.numerator != 0)
            info.setTimeSignature(signature);
        return info;
    }

private:
    double bpm;
    TimeSignature signature;
};

// A processor in a fresh home, with helpers to set plain parameter values and
// to run audio through it in blocks, as a host does.
class RenderedAudio
{
public:
    explicit RenderedAudio(double rate = 48000.0, int preparedBlockSize = 512, int inputs = 2, int outputs = 2)
        : sampleRate(rate), blockSize(preparedBlockSize), numInputs(inputs), numOutputs(outputs)
    {
        processor = std::make_unique<TavrelProcessor>();
        processor->setPlayConfigDetails(inputs, outputs, rate, preparedBlockSize);
    }

    void set(const std::string& id, float plainValue)
    {
        auto* parameter = processor->apvts.getParameter(id);
        jassert(parameter != nullptr);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
    }

    void set(const std::map<std::string, float>& values)
    {
        for (const auto& [id, value] : values)
            set(id, value);
    }

    // The value the engine reads (snapped to the parameter's interval).
    float raw(const std::string& id) const { return processor->apvts.getRawParameterValue(id)->load(); }

    void prepare() { processor->prepareToPlay(sampleRate, blockSize); }

    // Processes `audio` in place, in blocks of `size` samples (the prepared size by default).
    void process(juce::AudioBuffer<float>& audio, int size = 0)
    {
        size = size > 0 ? size : blockSize;
        juce::MidiBuffer midi;
        for (int start = 0; start < audio.getNumSamples(); start += size)
        {
            juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                           juce::jmin(size, audio.getNumSamples() - start));
            processor->processBlock(block, midi);
        }
    }

    juce::AudioBuffer<float> silence(double seconds) const
    {
        juce::AudioBuffer<float> audio(juce::jmax(numInputs, numOutputs), samples(seconds));
        audio.clear();
        return audio;
    }

    juce::AudioBuffer<float> noise(double seconds, float level, int seed = 1) const
    {
        auto audio = silence(seconds);
        juce::Random random(seed);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float value = (random.nextFloat() * 2.0f - 1.0f) * level;
            for (int channel = 0; channel < numInputs; ++channel)
                audio.setSample(channel, i, value);
        }
        return audio;
    }

    int samples(double seconds) const { return static_cast<int>(std::lround(seconds * sampleRate)); }

    TemporaryHome home;
    double sampleRate;
    int blockSize;
    int numInputs, numOutputs;
    std::unique_ptr<TavrelProcessor> processor;
};

// Mean power of one channel over [from, to).
inline double meanPower(const juce::AudioBuffer<float>& audio, int channel, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double>(audio.getSample(channel, i)) * audio.getSample(channel, i);
    return sum / (to - from);
}
