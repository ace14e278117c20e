/*
 * Finds and instantiates a VST3 bundle's plug-in through JUCE, and holds the path that the command
 * line hands to the tests.
 */
#include "PluginHost.h"

namespace PluginHost
{
juce::File& bundleUnderTest()
{
    // Built on first use and empty until main() stores a path, so read it from running tests, not
    // from static initialisers.
    static juce::File bundle;
    return bundle;
}

std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& bundle, double sampleRate, int blockSize,
                                                juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());

    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    return format.createInstanceFromDescription(*types[0], sampleRate, blockSize, error);
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(256) == name)
            return parameter;
    return nullptr;
}
} // namespace PluginHost
