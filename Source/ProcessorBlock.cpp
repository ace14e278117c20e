// One audio block of the grain engine.
#include "PluginProcessor.h"

// Audio thread: allocates nothing and takes no lock.
void TavrelProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    if (buffer.getNumSamples() == 0 || numChannels == 0)
        return;

    const int numIn = juce::jmin(numChannels, getTotalNumInputChannels());
    const int numOut = juce::jmin(numChannels, getTotalNumOutputChannels());

    // Dry pass: a mono input feeds every output channel.
    for (int channel = numIn; channel < numOut; ++channel)
        buffer.copyFrom(channel, 0, buffer, 0, 0, buffer.getNumSamples());
}
