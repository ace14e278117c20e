// Writes down what the editor hands its page, for the page bench's stand-in of
// the editor (support/native-double.js): the relay lists, the native
// functions, what each parameter attachment sends, the answers that need the
// real processor, a walk through the state the editor keeps between calls
// (which the stand-in must answer alike), and the paths the resource
// provider serves. Everything comes from the plug-in's own code, so the bench
// repeats no parameter number.
//
// Usage: TavrelPageFixture <output.json> <page folder> <JUCE front-end folder>
#include "editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <utility>
#include <vector>

namespace
{
using Property = std::pair<const char*, juce::var>;

// An object whose keys keep the order given, as the editor's answers do.
juce::var makeObject(std::initializer_list<Property> properties)
{
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    for (const auto& [name, value] : properties)
        object->setProperty(name, value);
    return result;
}

juce::var toVar(const juce::StringArray& strings)
{
    juce::Array<juce::var> array;
    for (const auto& string : strings)
        array.add(string);
    return array;
}

// A page edit as the slider relay and its attachment carry it out: the relay
// holds the value as a float, the attachment normalises it through the
// parameter, the parameter stores it, and the relay is sent the plain value
// of what was stored. Each sample is [sent, echoed].
juce::var sliderSamples(juce::RangedAudioParameter& parameter)
{
    const auto range = parameter.getNormalisableRange();
    const double start = range.start;
    const double end = range.end;
    const double interval = range.interval;

    juce::Array<double> sent { start, end, start - (end - start) * 0.5, end + (end - start) * 0.5,
                               start + interval * 10.5, start + interval * 0.49 };
    for (int eighth = 1; eighth < 8; ++eighth)
        sent.add((double) range.convertFrom0to1((float) eighth / 8.0f) + interval * 0.37 * eighth);

    juce::Array<juce::var> samples;
    for (const double value : sent)
    {
        const auto normalised = parameter.convertTo0to1((float) value);
        samples.add(juce::Array<juce::var> { value, (double) parameter.convertFrom0to1(normalised) });
    }
    return samples;
}

// What the parameter stores when sent the value a fiftieth of its travel in
// from either end (one nudge of a knob): [from the start, from the end]. The
// page works the value out in double precision, as here.
juce::var fiftiethIn(juce::RangedAudioParameter& parameter)
{
    const auto range = parameter.getNormalisableRange();
    const auto stored = [&](double proportion) {
        const double sent = range.start + (range.end - range.start) * std::pow(proportion, 1.0 / range.skew);
        return (double) parameter.convertFrom0to1(parameter.convertTo0to1((float) sent));
    };
    return juce::Array<juce::var> { stored(0.02), stored(0.98) };
}

// The same for a combo box, whose relay carries normalised values: the
// attachment turns the value into an index, stores it, and the relay is sent
// the stored index normalised again. Half-way values show the rounding.
juce::var comboBoxSamples(juce::RangedAudioParameter& parameter, int choiceCount)
{
    const double last = choiceCount - 1;
    juce::Array<double> sent { 0.0, 1.0, -0.5, 1.5 };
    for (int index = 0; index < choiceCount; ++index)
        for (const double offset : { -0.3, 0.2, 0.5 })
            sent.add((index + offset) / last);

    juce::Array<juce::var> samples;
    for (const double value : sent)
    {
        const auto stored = parameter.convertTo0to1(parameter.convertFrom0to1((float) value));
        const auto echoed = parameter.convertTo0to1(parameter.convertFrom0to1(stored));
        samples.add(juce::Array<juce::var> { value, (double) echoed });
    }
    return samples;
}

// What each attachment sends as "propertiesChanged" (as JUCE's Web*ParameterAttachment
// builds it), with the parameter's default, plain and normalised.
juce::var describeParameters(TavrelProcessor& processor, juce::String& error)
{
    auto* parameters = new juce::DynamicObject();
    juce::var result(parameters);

    const auto find = [&](const juce::String& id) -> juce::RangedAudioParameter* {
        auto* parameter = processor.apvts.getParameter(id);
        if (parameter == nullptr)
            error << "the editor lists " << id << ", which is no parameter\n";
        return parameter;
    };

    for (const auto& id : TavrelEditor::sliderParameterIds)
        if (auto* parameter = find(id))
        {
            const auto range = parameter->getNormalisableRange();
            const int numSteps = range.interval > 0 ? (int) ((range.end - range.start) / range.interval) + 1
                                                    : juce::AudioProcessor::getDefaultNumParameterSteps();
            const auto defaultNormalised = parameter->getDefaultValue();
            parameters->setProperty(
                id, makeObject({ { "kind", "slider" },
                                 { "properties", makeObject({ { "start", range.start },
                                                              { "end", range.end },
                                                              { "skew", range.skew },
                                                              { "name", parameter->getName(100) },
                                                              { "label", parameter->getLabel() },
                                                              { "numSteps", numSteps },
                                                              { "interval", range.interval },
                                                              { "parameterIndex", parameter->getParameterIndex() } }) },
                                 { "symmetricSkew", range.symmetricSkew },
                                 { "default", (double) parameter->convertFrom0to1(defaultNormalised) },
                                 { "defaultNormalised", defaultNormalised },
                                 { "samples", sliderSamples(*parameter) },
                                 { "fiftiethIn", fiftiethIn(*parameter) } }));
        }

    for (const auto& id : TavrelEditor::comboBoxParameterIds)
        if (auto* parameter = find(id))
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter);
            const auto choices = choice != nullptr ? choice->choices : juce::StringArray {};
            const auto defaultNormalised = parameter->getDefaultValue();
            parameters->setProperty(
                id, makeObject({ { "kind", "comboBox" },
                                 { "properties", makeObject({ { "name", parameter->getName(100) },
                                                              { "parameterIndex", parameter->getParameterIndex() },
                                                              { "choices", toVar(choices) } }) },
                                 { "default", juce::roundToInt(parameter->convertFrom0to1(defaultNormalised)) },
                                 { "defaultNormalised", defaultNormalised },
                                 { "samples", comboBoxSamples(*parameter, choices.size()) } }));
        }

    for (const auto& id : TavrelEditor::toggleParameterIds)
        if (auto* parameter = find(id))
        {
            const auto defaultNormalised = parameter->getDefaultValue();
            parameters->setProperty(
                id, makeObject({ { "kind", "toggle" },
                                 { "properties", makeObject({ { "name", parameter->getName(100) },
                                                              { "parameterIndex", parameter->getParameterIndex() } }) },
                                 { "default", parameter->convertFrom0to1(defaultNormalised) >= 0.5f },
                                 { "defaultNormalised", defaultNormalised } }));
        }

    return result;
}

// The editor's own answer to a call of one of its processor functions (every
// native function but the two dialogs), computed by the very functions the
// editor registers.
juce::var answerAsTheEditor(TavrelProcessor& processor, const juce::String& function,
                            const juce::Array<juce::var>& args)
{
    const auto answer = answerProcessorNativeFunction(processor, function, args);
    jassert(answer.has_value());
    return answer.value_or(juce::var());
}

// The answers of the functions that read the processor, as a fresh processor
// gives them: factory presets installed, no audio processed yet.
juce::var describeAnswers(TavrelProcessor& processor)
{
    juce::var answers(new juce::DynamicObject());
    for (const auto* function : { "getParameterDefaults", "getWindowCurve", "getGrainMeter", "getUiLanguage",
                                  "getAbState", "getCurrentPreset", "getPresetList", "getPresetCategories" })
        answers.getDynamicObject()->setProperty(function, answerAsTheEditor(processor, function, {}));
    return answers;
}

// A walk through what the editor keeps between calls (the language, the A/B
// slots, the presets, the current name and whether it is the listed preset's
// own file), with the host moving parameters on the way, answered by a fresh
// processor as the editor answers it. Each step is [function, arguments,
// answer]; "setParameter" [id, plain value, choice index or on/off] is the
// host's move and has no answer, "parameter" [id] answers what the parameter
// stores, read the same way.
//
// The two dialog functions, "savePresetWithDialog" and "loadPresetFromFile",
// cannot be called here: they open a native file dialog, which needs the
// editor's window (NativeFunctionTests in tests/editor call them through the
// real editor). "chooseFile" [dialog function, "User" or "Elsewhere"] stands
// for the user picking "Warm Room.json" in that folder: its answer is what
// the editor's dialog does with the file when it closes (saveChosenPresetFile
// or loadChosenPresetFile), which is also what the dialog answers.
juce::var describeJourney()
{
    TemporaryHome home;
    TavrelProcessor processor;
    const auto language = "zh-Hans";
    processor.uiLanguage = uiLanguageFromCode(language);
    const auto firstFactory = processor.presetManager.getPresetNames()[0];

    // A preset of the same name as a user preset, from another folder. It
    // holds the mix alone, which the load keeps: no parameter the walk reads
    // afterwards depends on what the load changed.
    const auto elsewhere = home.path().getChildFile("Elsewhere");
    elsewhere.createDirectory();
    elsewhere.getChildFile("Warm Room.json")
        .replaceWithText(R"({"parameters": {"mix": 0.9}, "version": "1.22.2", "plugin": "Tavrel"})");
    const auto chosenFile = [&](const juce::var& folder) {
        return (folder.toString() == "User" ? processor.presetManager.getPresetsFolder().getChildFile("User")
                                            : elsewhere)
            .getChildFile("Warm Room.json");
    };

    const auto parameterNamed = [&](const juce::var& id) -> juce::RangedAudioParameter& {
        auto* parameter = processor.apvts.getParameter(id.toString());
        jassert(parameter != nullptr);
        return *parameter;
    };
    const auto isToggle = [](const juce::var& id) { return TavrelEditor::toggleParameterIds.contains(id.toString()); };
    const auto isChoice = [](const juce::var& id) { return TavrelEditor::comboBoxParameterIds.contains(id.toString()); };
    const auto with = [](auto... values) { return juce::Array<juce::var> { juce::var(values)... }; };

    const std::vector<std::pair<const char*, juce::Array<juce::var>>> steps {
        { "getUiLanguage", with() },
        { "setUiLanguage", with(1) },
        { "setUiLanguage", with() },
        { "setUiLanguage", with("FR") },
        { "setUiLanguage", with("fr") },
        { "getAbState", with() },
        { "abSelect", with("1") },
        { "abSelect", with(1.9) },
        { "setParameter", with("mix", 80) },
        { "setParameter", with("grainShape", 3) },
        { "setParameter", with("freeze", true) },
        { "abSelect", with(-0.5) },
        { "parameter", with("mix") },
        { "parameter", with("grainShape") },
        { "parameter", with("freeze") },
        { "abSelect", with(2) },
        { "abSelect", with(1) },
        { "parameter", with("mix") },
        { "parameter", with("grainShape") },
        { "abCopy", with() },
        { "abSelect", with(0) },
        { "parameter", with("mix") },
        { "randomise", with() },
        { "parameter", with("mix") },
        { "abSelect", with(1) },
        { "parameter", with("density") },
        { "parameter", with("grainShape") },
        { "getCurrentPreset", with() },
        { "selectPreviousPreset", with() },
        { "selectNextPreset", with() },
        { "savePreset", with(firstFactory) },
        { "savePreset", with("My/Take") },
        { "getCurrentPreset", with() },
        { "savePreset", with("a\\b:c") },
        { "savePreset", with("") },
        { "savePreset", with(7) },
        { "getCurrentPreset", with() },
        { "isFactoryPreset", with("My_Take") },
        { "isFactoryPreset", with(firstFactory) },
        { "getPresetList", with() },
        { "selectNextPreset", with() },
        { "selectPreviousPreset", with() },
        { "getPresetCategories", with() },
        { "loadPreset", with(firstFactory) },
        { "getCurrentPreset", with() },
        { "getPresetCategories", with() },
        { "loadPreset", with("Nowhere") },
        { "loadPreset", with("My/Take") },
        { "getCurrentPreset", with() },
        { "getPresetCategories", with() },
        { "deletePreset", with(firstFactory) },
        { "deletePreset", with("My/Take") },
        { "getCurrentPreset", with() },
        { "selectNextPreset", with() },
        { "deletePreset", with(7) },
        { "deletePreset", with("") },
        { "deletePreset", with("a_b_c") },
        { "getPresetCategories", with() },
        // The listed preset's own file, a file of its name from elsewhere,
        // and each carried through A/B recall with its slot.
        { "savePreset", with("Warm Room") },
        { "abCopy", with() },
        { "chooseFile", with("loadPresetFromFile", "Elsewhere") },
        { "getPresetCategories", with() },
        { "setParameter", with("mix", 20) },
        { "abSelect", with(0) },
        { "getCurrentPreset", with() },
        { "getPresetCategories", with() },
        { "abSelect", with(1) },
        { "getPresetCategories", with() },
        { "chooseFile", with("savePresetWithDialog", "User") },
        { "getPresetCategories", with() },
        // The walk ends on a recall that moves the mix away from the host's
        // last move, so that only a recall reaching the page leaves it there.
        { "setParameter", with("mix", 50) },
        { "abSelect", with(0) },
        { "parameter", with("mix") },
        { "getPresetCategories", with() },
    };

    juce::Array<juce::var> walk;
    for (const auto& [function, args] : steps)
    {
        const juce::String name(function);
        if (name == "setParameter")
        {
            auto& parameter = parameterNamed(args[0]);
            const auto normalised = isToggle(args[0]) ? ((bool) args[1] ? 1.0f : 0.0f)
                                                      : parameter.convertTo0to1((float) args[1]);
            parameter.setValueNotifyingHost(normalised);
            walk.add(juce::Array<juce::var> { name, args });
            continue;
        }

        juce::var answer;
        if (name == "parameter")
        {
            auto& parameter = parameterNamed(args[0]);
            const auto plain = parameter.convertFrom0to1(parameter.getValue());
            answer = isToggle(args[0]) ? juce::var(plain >= 0.5f)
                     : isChoice(args[0]) ? juce::var(juce::roundToInt(plain))
                                         : juce::var((double) plain);
        }
        else if (name == "chooseFile")
        {
            answer = args[0].toString() == "savePresetWithDialog" ? saveChosenPresetFile(processor, chosenFile(args[1]))
                                                                  : loadChosenPresetFile(processor, chosenFile(args[1]));
        }
        else
        {
            answer = answerAsTheEditor(processor, name, args);
        }
        walk.add(juce::Array<juce::var> { name, args, answer });
    }
    return makeObject({ { "uiLanguage", language }, { "steps", walk } });
}

bool sameBytes(const juce::WebBrowserComponent::Resource& resource, const juce::File& file)
{
    juce::MemoryBlock bytes;
    return file.loadFileAsData(bytes) && bytes == juce::MemoryBlock(resource.data.data(), resource.data.size());
}

// The resource provider's table, found by asking it for "/" and for every
// file of the page folder and of JUCE's front-end library: what it serves,
// from which file (relative to the page folder) and as what type.
juce::var describeResources(const juce::File& pageFolder, const juce::File& juceFolder, juce::String& error)
{
    struct Candidate
    {
        juce::String path;
        juce::String file;
        juce::File source;
    };

    std::vector<Candidate> candidates { { "/", "index.html", pageFolder.getChildFile("index.html") } };
    for (const auto& file : pageFolder.findChildFiles(juce::File::findFiles, true))
    {
        const auto relative = file.getRelativePathFrom(pageFolder).replaceCharacter('\\', '/');
        candidates.push_back({ "/" + relative, relative, file });
    }
    for (const auto& file : juceFolder.findChildFiles(juce::File::findFiles, false))
        candidates.push_back({ "/js/juce/" + file.getFileName(), "js/juce/" + file.getFileName(), file });

    std::sort(candidates.begin() + 1, candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.path < b.path; });

    juce::Array<juce::var> resources;
    for (const auto& candidate : candidates)
    {
        const auto resource = TavrelEditor::serveResource(candidate.path);
        if (! resource.has_value())
            continue;
        if (! sameBytes(*resource, candidate.source))
            error << candidate.path << " is not served from " << candidate.source.getFullPathName() << "\n";
        resources.add(makeObject(
            { { "path", candidate.path }, { "file", candidate.file }, { "mimeType", resource->mimeType } }));
    }
    return resources;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: TavrelPageFixture <output.json> <page folder> <JUCE front-end folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    struct SilentLogger final : juce::Logger
    {
        void logMessage(const juce::String&) override {}
    } silentLogger;
    juce::Logger::setCurrentLogger(&silentLogger);

    const juce::File output(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    const juce::File pageFolder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));
    const juce::File juceFolder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[3]));

    juce::String error;
    juce::var fixture;
    {
        // The processor installs the factory presets into this home.
        TemporaryHome home;
        TavrelProcessor processor;

        juce::StringArray randomised;
        for (const char* id : TavrelProcessor::randomisedParameterIds)
            randomised.add(id);

        fixture = makeObject({ { "sliders", toVar(TavrelEditor::sliderParameterIds) },
                               { "comboBoxes", toVar(TavrelEditor::comboBoxParameterIds) },
                               { "toggles", toVar(TavrelEditor::toggleParameterIds) },
                               { "nativeFunctions", toVar(TavrelEditor::getNativeFunctionNames()) },
                               { "parameters", describeParameters(processor, error) },
                               { "randomisedParameterIds", toVar(randomised) },
                               { "answers", describeAnswers(processor) },
                               { "journey", describeJourney() },
                               { "resources", describeResources(pageFolder, juceFolder, error) } });
    }
    juce::Logger::setCurrentLogger(nullptr);

    if (error.isNotEmpty())
    {
        std::cerr << "TavrelPageFixture: " << error;
        return 1;
    }

    // JUCE's writer, as the web view uses it for every event: the page sees
    // these numbers exactly as it would see the editor's.
    const auto text = juce::JSON::toString(fixture) + "\n";
    if (! output.getParentDirectory().createDirectory() || ! output.replaceWithText(text))
    {
        std::cerr << "TavrelPageFixture: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "TavrelPageFixture: wrote " << output.getFullPathName() << "\n";
    return 0;
}
