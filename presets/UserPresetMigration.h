#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Older user presets stored "delayTime" and "grainSize" as positions on
// narrower ranges; the migration rewrites them so they keep their time in ms.

// Converts, in place, the "delayTime" and "grainSize" positions of a preset
// written before their ranges widened (as its "version" says; a preset
// without one is from the first version) to the positions of the same times
// on the current ranges. False when nothing needed converting. Every preset
// file goes through it when it is applied, wherever it came from, and the
// files in User once more when the migration rewrites them.
bool migratePresetTimes(juce::DynamicObject& root, const juce::AudioProcessorValueTreeState& parameterState);

// The old knob position of id, read through oldRange and stored again as the
// position of the same time on the parameter's current range. False when
// there is nothing to rewrite.
bool migrateParameterValue(juce::DynamicObject* parameters, const juce::String& id,
                           const juce::NormalisableRange<float>& oldRange, juce::RangedAudioParameter* parameter);

// "major.minor.patch" as major * 10000 + minor * 100 + patch; missing or
// non-numeric parts count 0, and numbers too large for an int saturate.
int parseVersionNumber(const juce::String& text);
