#include "PluginProcessor.h"
#include "PluginEditor.h"

TavrelProcessor::TavrelProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "Parameters", createParameterLayout())
{
    const auto fetch = [this](const char* id) {
        auto* value = apvts.getRawParameterValue(id);
        jassert(value != nullptr);
        return value;
    };

    delayTimeParam = fetch("delayTime");
    syncModeParam = fetch("syncMode");
    noteDivisionParam = fetch("noteDivision");
    grainSizeParam = fetch("grainSize");
    grainLinkParam = fetch("grainLink");
    grainDivisionParam = fetch("grainDivision");
    densityParam = fetch("density");
    feedbackParam = fetch("feedback");
    lowCutParam = fetch("lowCut");
    highCutParam = fetch("highCut");
    widthParam = fetch("width");
    mixParam = fetch("mix");
    jitterParam = fetch("jitter");
    delayScatterParam = fetch("delayScatter");
    sizeRandomParam = fetch("sizeRandom");
    gainRandomParam = fetch("gainRandom");
    grainTiltParam = fetch("grainTilt");
    grainShapeParam = fetch("grainShape");
    grainCountParam = fetch("grainCount");
    tukeyTaperParam = fetch("tukeyTaper");
    freezeParam = fetch("freeze");
    directionParam = fetch("direction");
    regenMakeupParam = fetch("regenMakeup");
    freezeLengthParam = fetch("freezeLength");
    sourceModeParam = fetch("sourceMode");
    duckParam = fetch("duck");
    driftRateParam = fetch("driftRate");
    driftDepthParam = fetch("driftDepth");
    diffusionParam = fetch("diffusion");
    driveParam = fetch("drive");
}

TavrelProcessor::~TavrelProcessor() = default;

const juce::String TavrelProcessor::getName() const
{
    return pluginName;
}

void TavrelProcessor::prepareToPlay(double, int)
{
}

void TavrelProcessor::releaseResources()
{
    // Buffers stay allocated until the processor goes: reactivation is then free.
}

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

double TavrelProcessor::getTailLengthSeconds() const
{
    return 54.0;
}

bool TavrelProcessor::acceptsMidi() const
{
    return false;
}

bool TavrelProcessor::producesMidi() const
{
    return false;
}

bool TavrelProcessor::isMidiEffect() const
{
    return false;
}

void TavrelProcessor::reset()
{
}

juce::AudioProcessorEditor* TavrelProcessor::createEditor()
{
    return new TavrelEditor(*this);
}

bool TavrelProcessor::hasEditor() const
{
    return true;
}

int TavrelProcessor::getNumPrograms()
{
    return 1;
}

int TavrelProcessor::getCurrentProgram()
{
    return 0;
}

void TavrelProcessor::setCurrentProgram(int)
{
}

const juce::String TavrelProcessor::getProgramName(int)
{
    return {};
}

void TavrelProcessor::changeProgramName(int, const juce::String&)
{
}

void TavrelProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary(*xml, destData);
}

void TavrelProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary(data, sizeInBytes))
        if (xml->hasTagName(apvts.state.getType()))
            apvts.replaceState(juce::ValueTree::fromXml(*xml));
}

bool TavrelProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input.size() == 0 || output.size() == 0)
        return false;

    const auto isMonoOrStereo = [](const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    return isMonoOrStereo(input) && isMonoOrStereo(output) && output.size() >= input.size();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavrelProcessor();
}
