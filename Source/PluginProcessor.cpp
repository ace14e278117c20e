#include "PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <cmath>
#include <string_view>

TavrelProcessor::TavrelProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "Parameters", createParameterLayout()),
      presetManager(apvts, pluginName)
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

    // The factory library is written once per version, and presets saved by
    // older versions are brought up to the current parameter ranges.
    {
        const auto factoryPresets = normaliseFactoryPresets(apvts);
        presetManager.installFactoryPresets(factoryPresets);
        migrateUserPresets();
    }
}

TavrelProcessor::~TavrelProcessor() = default;

const juce::String TavrelProcessor::getName() const
{
    return pluginName;
}

void TavrelProcessor::releaseResources()
{
    // Buffers stay allocated until the processor goes: reactivation is then free.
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

// JUCE's VST3 wrapper publishes one program whenever a processor reports
// any; validators count a nameless one as an error and hosts list it blank.
const juce::String TavrelProcessor::getProgramName(int)
{
    return "Default";
}

void TavrelProcessor::changeProgramName(int, const juce::String&)
{
}

const char* uiLanguageCode(int language)
{
    switch (language)
    {
        case uiLanguageFrench: return "fr";
        case uiLanguageChinese: return "zh-Hans";
        default: return "en";
    }
}

int uiLanguageFromCode(const juce::String& code)
{
    if (code == "fr")
        return uiLanguageFrench;
    if (code == "zh-Hans")
        return uiLanguageChinese;
    return uiLanguageEnglish;
}

namespace
{

// A saved state nests two levels deep. JUCE's XML parser recurses once per
// level, so a hostile chunk of a few hundred thousand "<a>" would overflow the
// host's stack; such a chunk is refused before it is parsed.
constexpr int maximumStateNesting = 64;

bool xmlNestsDeeperThan(std::string_view text, int maximumDepth)
{
    int depth = 0;
    size_t position = 0;

    while ((position = text.find('<', position)) != std::string_view::npos)
    {
        const auto rest = text.substr(position);

        if (rest.substr(0, 2) == "</")
        {
            depth = juce::jmax(0, depth - 1);
            position += 2;
            continue;
        }

        // Comments, CDATA, declarations and processing instructions open nothing.
        std::string_view closing;
        if (rest.substr(0, 4) == "<!--")
            closing = "-->";
        else if (rest.substr(0, 9) == "<![CDATA[")
            closing = "]]>";
        else if (rest.substr(0, 2) == "<?")
            closing = "?>";
        else if (rest.substr(0, 2) == "<!")
            closing = ">";

        if (! closing.empty())
        {
            const auto end = text.find(closing, position + 2);
            if (end == std::string_view::npos)
                return false;
            position = end + closing.size();
            continue;
        }

        // An element: find the end of its tag, stepping over quoted attribute values.
        auto end = position + 1;
        char quote = 0;
        for (; end < text.size(); ++end)
        {
            const char c = text[end];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }

        const bool selfClosing = end < text.size() && text[end - 1] == '/';
        if (! selfClosing && ++depth > maximumDepth)
            return true;

        position = end;
    }

    return false;
}

bool isTooDeepForParsing(const void* data, int sizeInBytes)
{
    // The same framing that getXmlFromBinary reads: magic, length, then the text.
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != 0x21324356)
        return false;

    const auto length = (int) juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    if (length <= 0)
        return false;

    const auto* text = static_cast<const char*>(data) + 8;
    return xmlNestsDeeperThan({ text, (size_t) juce::jmin(sizeInBytes - 8, length) }, maximumStateNesting);
}

// The name of the current preset when it came from the listed user preset's
// own file. Only a state that names that same preset as current counts: older
// versions write no such attribute (they wrote the current name whatever file
// it came from) and carry one they restored forward unchanged.
constexpr const char* listedPresetAttribute = "listedPreset";
} // namespace

void TavrelProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    apvts.state.setProperty("uiLanguage", uiLanguageCode(uiLanguage.load()), nullptr);

    auto xml = apvts.copyState().createXml();
    if (xml == nullptr)
        return;

    const auto current = presetManager.getCurrentPreset();
    xml->setAttribute("currentPreset", current.name);
    if (current.listed)
        xml->setAttribute(listedPresetAttribute, current.name);
    else
        xml->removeAttribute(listedPresetAttribute);
    copyXmlToBinary(*xml, destData);
}

void TavrelProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (isTooDeepForParsing(data, sizeInBytes))
        return;

    auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return;

    if (xml->hasTagName(apvts.state.getType().toString()))
    {
        // A state saved before a parameter existed lacks its PARAM: that
        // parameter takes its default instead of keeping the value it had.
        // A value that is not a finite number would reach the audio thread
        // as one, so it takes the default too, and so does a missing value,
        // written out so that later saves carry it.
        for (auto* parameter : getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            if (ranged == nullptr)
                continue;

            const auto& id = ranged->getParameterID();
            const auto defaultValue = (double) ranged->convertFrom0to1(ranged->getDefaultValue());
            bool listed = false;

            for (auto* child : xml->getChildIterator())
            {
                if (child->getStringAttribute("id") != id)
                    continue;

                listed = true;
                if (! child->hasAttribute("value")
                    || ! std::isfinite((float) child->getStringAttribute("value").getDoubleValue()))
                    child->setAttribute("value", defaultValue);
            }

            if (! listed)
            {
                auto* child = xml->createNewChildElement("PARAM");
                child->setAttribute("id", id);
                child->setAttribute("value", defaultValue);
            }
        }

        apvts.replaceState(juce::ValueTree::fromXml(*xml));
    }

    // A state that does not say the current preset is the listed one's file
    // (an older one among them) cannot tell it from a file loaded from
    // elsewhere under the same name: it is not offered for deletion.
    const auto name = xml->hasAttribute("currentPreset") ? xml->getStringAttribute("currentPreset")
                                                         : juce::String("Default");
    const bool listed = xml->hasAttribute("currentPreset") && xml->hasAttribute(listedPresetAttribute)
                        && xml->getStringAttribute(listedPresetAttribute) == name;
    presetManager.setCurrentPreset({ name, listed });

    if (apvts.state.hasProperty("uiLanguage"))
        uiLanguage = uiLanguageFromCode(apvts.state.getProperty("uiLanguage").toString());

    // No longer used by anything; dropped so that later saves do not carry it on.
    apvts.state.removeProperty("mixLock", nullptr);
    // Kept beside the current name instead; each save writes it afresh.
    apvts.state.removeProperty(listedPresetAttribute, nullptr);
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
