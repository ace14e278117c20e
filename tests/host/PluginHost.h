#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Loads the plug-in from its VST3 bundle through JUCE's VST3 hosting, exactly
// as a DAW would; nothing of the plug-in's own code is linked in.
namespace PluginHost
{
// The bundle the host tests load; set from the command line.
juce::File& bundleUnderTest();

// Loads the first (only) plug-in of the bundle. Fails the caller with the
// returned message when the result is null.
std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& bundle, double sampleRate, int blockSize,
                                                juce::String& error);

// The hosted parameter with the given display name, or null.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, const juce::String& name);
} // namespace PluginHost
