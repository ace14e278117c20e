/*
 * Builds the parameter layout from which the processor's constructor creates its value tree state.
 * Small helpers turn each entry into a range and a parameter, and the layout takes ownership of
 * it. The ID strings are the link to the rest of the program: the constructor fetches raw values
 * by them, randomise looks parameters up by them and saved states match on them, so a renamed ID
 * must change everywhere and no longer matches older states.
 */
#include "PluginProcessor.h"

#include "engine/NoteDivisions.h"

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Values snap to steps of interval counted from start: with 0 to 100 and 0.1, 33.33 becomes 33.3.
juce::NormalisableRange<float> linearRange(float start, float end, float interval)
{
    return { start, end, interval };
}

// The knob's middle lands on `centre`: musically useful for ranges that span
// decades (milliseconds, hertz).
juce::NormalisableRange<float> skewedRange(float start, float end, float interval, float centre)
{
    juce::NormalisableRange<float> range(start, end, interval);
    // centre must lie strictly between start and end, as the skew comes from the logarithm of its
    // proportion. For 50 to 4000 with centre 316 that is 266 / 3950, about 0.067, giving a skew of
    // about 0.26.
    range.setSkewForCentre(centre);
    return range;
}

// defaultValue is in the range's own units, not 0 to 1. Without a unit the parameter keeps an
// empty label.
void addFloat(Layout& layout, const char* id, const char* name, juce::NormalisableRange<float> range,
              float defaultValue, const char* unit = nullptr)
{
    auto attributes = juce::AudioParameterFloatAttributes();
    if (unit != nullptr)
        attributes = attributes.withLabel(unit);

    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID(id, 1), name, range, defaultValue,
                                                           attributes));
}

// defaultIndex counts from zero. The state stores the index, not the text, so reordering choices
// changes what saved states mean.
void addChoice(Layout& layout, const char* id, const char* name, const juce::StringArray& choices, int defaultIndex)
{
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID(id, 1), name, choices, defaultIndex));
}

// Keeps the order of kNoteDivisions, so a parameter's index is also the index into that table.
juce::StringArray noteDivisionNames()
{
    juce::StringArray names;
    for (const auto& division : kNoteDivisions)
        names.add(division.name);
    return names;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout TavrelProcessor::createParameterLayout()
{
    Layout layout;
    // One list serves noteDivision and grainDivision, so equal indices name the same division.
    // Their default of 6 needs at least seven entries.
    const auto divisions = noteDivisionNames();

    addFloat(layout, "delayTime", "Delay Time", skewedRange(50.0f, 4000.0f, 0.01f, 316.0f), 500.0f, "ms");
    addChoice(layout, "syncMode", "Sync Mode", { "Free", "Sync" }, 1);
    addChoice(layout, "noteDivision", "Note Division", divisions, 6);
    addFloat(layout, "grainSize", "Grain Size", skewedRange(50.0f, 4000.0f, 0.01f, 316.0f), 200.0f, "ms");
    addFloat(layout, "density", "Density", linearRange(0.0f, 100.0f, 0.1f), 60.0f, "%");
    addFloat(layout, "feedback", "Feedback", linearRange(0.0f, 100.0f, 0.1f), 40.0f, "%");
    // The two cut ranges overlap from 500 to 2000 Hz; the layout itself does not keep lowCut below
    // highCut.
    addFloat(layout, "lowCut", "Low Cut", skewedRange(20.0f, 2000.0f, 0.01f, 200.0f), 100.0f, "Hz");
    addFloat(layout, "highCut", "High Cut", skewedRange(500.0f, 20000.0f, 0.01f, 3162.0f), 8000.0f, "Hz");
    addFloat(layout, "width", "Width", linearRange(0.0f, 100.0f, 0.1f), 60.0f, "%");
    addFloat(layout, "mix", "Mix", linearRange(0.0f, 100.0f, 0.1f), 35.0f, "%");
    addFloat(layout, "jitter", "Jitter", linearRange(0.0f, 100.0f, 0.1f), 0.0f, "%");
    addFloat(layout, "delayScatter", "Delay Scatter", linearRange(0.0f, 500.0f, 0.1f), 0.0f, "ms");
    addFloat(layout, "sizeRandom", "Size Random", linearRange(0.0f, 100.0f, 0.1f), 0.0f, "%");
    addFloat(layout, "gainRandom", "Gain Random", linearRange(0.0f, 100.0f, 0.1f), 0.0f, "%");
    addFloat(layout, "grainTilt", "Grain Tilt", linearRange(0.0f, 1.0f, 0.001f), 0.5f);
    addChoice(layout, "grainShape", "Grain Shape", { "Hann", "Tukey", "Gaussian", "Triangular", "Expo-Decay" }, 0);
    // An interval of 1 gives whole numbers, though the raw value is still a float. The top of 16
    // is half of GrainPool::maxGrains.
    addFloat(layout, "grainCount", "Grain Count", linearRange(2.0f, 16.0f, 1.0f), 8.0f);
    // The range starts at 0.01, so the taper cannot be set to zero.
    addFloat(layout, "tukeyTaper", "Tukey Taper", linearRange(0.01f, 1.0f, 0.01f), 0.5f);
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID("freeze", 1), "Freeze", false));
    addChoice(layout, "freezeLength", "Freeze Length", { "Ring", "Delay", "1 Bar", "2 Bars" }, 0);
    addFloat(layout, "direction", "Direction", linearRange(0.0f, 100.0f, 0.1f), 0.0f, "%");
    addFloat(layout, "regenMakeup", "Regen Makeup", linearRange(0.0f, 6.0f, 0.1f), 0.0f, "dB");
    addChoice(layout, "sourceMode", "Source Mode", { "Mono Sum", "Stereo" }, 0);
    addFloat(layout, "duck", "Duck", linearRange(0.0f, 100.0f, 0.1f), 0.0f, "%");
    // The default equals the centre, so the knob starts in its middle position.
    addFloat(layout, "driftRate", "Drift Rate", skewedRange(0.02f, 5.0f, 0.01f, 0.3f), 0.3f, "Hz");
    addFloat(layout, "driftDepth", "Drift Depth", linearRange(0.0f, 100.0f, 0.1f), 0.0f, "%");
    addFloat(layout, "diffusion", "Diffusion", linearRange(0.0f, 100.0f, 0.1f), 0.0f, "%");
    addFloat(layout, "drive", "Drive", linearRange(0.0f, 100.0f, 0.1f), 0.0f, "%");
    addChoice(layout, "grainLink", "Grain Link", { "Free", "= Delay", "Division" }, 0);
    addChoice(layout, "grainDivision", "Grain Division", divisions, 6);

    return layout;
}
