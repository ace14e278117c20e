#pragma once

#include <juce_core/juce_core.h>

// The keys of a "getGrainMeter" answer, in the order the page receives them;
// an answer whose grain snapshot could not be read ends after "peakOut".
inline juce::StringArray grainMeterKeys(bool withGrains = true)
{
    juce::StringArray keys { "active",  "overlap",     "delayMs", "delaySource", "freezeEngaged",
                             "grainMs", "grainSource", "peakIn",  "peakOut" };
    if (withGrains)
        keys.addArray({ "grains", "grainSeq" });
    return keys;
}
