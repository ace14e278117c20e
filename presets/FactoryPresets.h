#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

// One row of the factory library: every parameter in its own plain units
// (ms, Hz, %, a choice's index, 0 or 1 for "freeze").
struct FactoryPresetDefinition
{
    juce::String name;
    juce::String category;
    std::map<juce::String, float> parameterValues;
};

// A factory preset ready to be written: the same IDs with normalised values.
struct FactoryPreset
{
    juce::String name;
    std::map<juce::String, float> parameterValues;
};

// The 56 factory presets in library order, built on first use and kept.
const std::vector<FactoryPresetDefinition>& getFactoryPresets();

// Builds the complete rows; getFactoryPresets keeps the one result.
std::vector<FactoryPresetDefinition> buildFactoryPresets();

// The category of the factory preset with exactly this name, else "User".
juce::String getCategoryForPreset(const juce::String& presetName);

// The preset browser's category order: the eight factory categories, then "User".
juce::StringArray getPresetCategoryOrder();

// The library with every value normalised by the parameter of its ID (snapped
// to the parameter's grid first); an ID that names no parameter keeps its value.
std::vector<FactoryPreset> normaliseFactoryPresets(juce::AudioProcessorValueTreeState& parameters);
