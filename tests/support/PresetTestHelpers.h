/*
 * Reads and moves a processor's parameters by ID, in normalised values from 0 to 1, and records
 * what its listeners are told. Lookups by ID go through parameter(), so a misspelt ID throws
 * instead of passing unnoticed. Writes go through setValueNotifyingHost, so a HostEvents created
 * beforehand logs the changes in the order they arrive.
 */
#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

// Small helpers shared by the preset, state and A/B tests.
namespace PresetTestHelpers
{
inline juce::File fixture(const juce::String& relativePath)
{
    return juce::File(TAVREL_FIXTURES_DIR).getChildFile(relativePath);
}

inline juce::RangedAudioParameter& parameter(TavrelProcessor& processor, const juce::String& id)
{
    auto* found = processor.apvts.getParameter(id);
    if (found == nullptr)
        throw std::runtime_error(("no parameter " + id).toStdString());
    return *found;
}

inline float normalised(TavrelProcessor& processor, const juce::String& id)
{
    return parameter(processor, id).getValue();
}

inline void setNormalised(TavrelProcessor& processor, const juce::String& id, float value)
{
    parameter(processor, id).setValueNotifyingHost(value);
}

// Every parameter's normalised value by ID.
inline std::map<juce::String, float> normalisedValues(TavrelProcessor& processor)
{
    std::map<juce::String, float> values;
    // A parameter that is not a RangedAudioParameter is left out of the map.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            values[ranged->getParameterID()] = ranged->getValue();
    return values;
}

// Moves every parameter away from its default, so that a reset shows.
inline void moveEveryParameterOffDefault(TavrelProcessor& processor)
{
    // Jumps to the end of the range farther from the default: 0.3 goes to 1, while 0.5 or 0.8 goes
    // to 0. Each value so moves by at least half the range.
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost(p->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
}

// Records what the host would hear from the processor: gestures and values.
class HostEvents final : public juce::AudioProcessorListener
{
public:
    struct Event
    {
        char kind; // 'b'egin, 'v'alue, 'e'nd
        int index;
        float value;
    };

    // The destructor unregisters from the same processor, which must therefore outlive this
    // recorder.
    explicit HostEvents(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostEvents() override { processor.removeListener(this); }

    // Counts values only; gesture events with the same index are passed over.
    int valueChangesOf(int index) const
    {
        int count = 0;
        for (const auto& e : events)
            count += (e.kind == 'v' && e.index == index) ? 1 : 0;
        return count;
    }

    std::vector<Event> events;

private:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        events.push_back({ 'v', index, value });
    }
    // The base class leaves this pure virtual, so it needs a body even though nothing is recorded.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        // The 0 only fills the field: value has a meaning for 'v' events alone.
        events.push_back({ 'b', index, 0.0f });
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.push_back({ 'e', index, 0.0f });
    }

    juce::AudioProcessor& processor;
};
} // namespace PresetTestHelpers
