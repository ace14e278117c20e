// A/B compare, randomise and the preset loads that keep the mix.
#include "PluginProcessor.h"

const char* const TavrelProcessor::randomisedParameterIds[11] = {
    "jitter",    "delayScatter", "sizeRandom", "gainRandom", "grainShape", "grainTilt",
    "tukeyTaper", "driftRate",   "driftDepth", "diffusion",  "drive",
};

AbSlot TavrelProcessor::captureAbSnapshot() const
{
    auto state = presetManager.createStateObject();
    const auto current = presetManager.getCurrentPreset();
    return { state, current.name, current.listed };
}

AbState TavrelProcessor::getAbState() const
{
    return { currentAbSlot, ! abSlots[0].state.isVoid(), ! abSlots[1].state.isVoid() };
}

AbState TavrelProcessor::abCopy()
{
    abSlots[1 - currentAbSlot] = captureAbSnapshot();
    return getAbState();
}

AbState TavrelProcessor::abSelect(int slot)
{
    if ((slot != 0 && slot != 1) || slot == currentAbSlot)
        return getAbState();

    // The setting being left is kept in the slot being left.
    abSlots[currentAbSlot] = captureAbSnapshot();

    auto& target = abSlots[slot];

    if (target.state.isVoid())
        target = abSlots[currentAbSlot];
    else if (presetManager.applyStateObject(target.state))
        presetManager.setCurrentPreset({ target.presetName, target.presetListed });

    currentAbSlot = slot;
    return getAbState();
}

AbState TavrelProcessor::randomise()
{
    // The setting before randomising stays one click away in the other slot.
    abCopy();

    for (const auto* id : randomisedParameterIds)
    {
        auto* parameter = apvts.getParameter(id);
        if (parameter == nullptr)
            continue;

        float value;
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
            value = choice->convertTo0to1((float) random.nextInt(choice->choices.size()));
        else
            value = random.nextFloat();

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(value);
        parameter->endChangeGesture();
    }

    return getAbState();
}

// The editor's loads leave the mix where the user set it. It is not touched
// at all, so the audio thread never hears the preset's mix in passing.
bool TavrelProcessor::loadPresetKeepingMix(const juce::String& name)
{
    return presetManager.loadPreset(name, { "mix" });
}

bool TavrelProcessor::loadPresetFromFileKeepingMix(const juce::File& file)
{
    return presetManager.loadPresetFromFile(file, { "mix" });
}
