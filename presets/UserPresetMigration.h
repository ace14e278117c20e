#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Older user presets stored "delayTime" and "grainSize" as positions on
// narrower ranges; the migration rewrites them so they keep their time in ms.

// The old knob position of id, read through oldRange and stored again as the
// position of the same time on the parameter's current range. False when
// there is nothing to rewrite.
bool migrateParameterValue(juce::DynamicObject* parameters, const juce::String& id,
                           const juce::NormalisableRange<float>& oldRange, juce::RangedAudioParameter* parameter);

// "major.minor.patch" as major * 10000 + minor * 100 + patch; missing or
// non-numeric parts count 0, and numbers too large for an int saturate.
int parseVersionNumber(const juce::String& text);
