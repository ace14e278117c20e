// The native functions the page calls. Each reads its arguments by position,
// answers with a value whose object keys keep the order they are set in (the
// page and its tests read them in that order), and completes its call exactly
// once before it returns; only the two preset dialogs answer later
// (PresetDialogs.cpp).
#include "PluginEditor.h"

#include <cmath>

std::optional<juce::String> getStringArgument(const juce::Array<juce::var>& args)
{
    if (args.isEmpty() || ! args.getReference(0).isString())
        return std::nullopt;
    return args.getReference(0).toString();
}

// A double beyond int's range would make the conversion undefined, so it
// selects nothing.
int getSlotArgument(const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return -1;

    const auto& first = args.getReference(0);
    if (first.isInt())
        return (int) first;
    if (first.isDouble())
    {
        const auto value = (double) first;
        return std::isfinite(value) && std::abs(value) < 2147483647.0 ? (int) value : -1;
    }
    return -1;
}

juce::var makeAbState(const AbState& state)
{
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("active", state.active);
    object->setProperty("filledA", state.filledA);
    object->setProperty("filledB", state.filledB);
    return result;
}

juce::var makePresetResult(bool success, const juce::String& name, bool listed)
{
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("success", success);
    object->setProperty("name", name);
    object->setProperty("listed", listed);
    return result;
}

namespace
{
using Args = juce::Array<juce::var>;

juce::var makeParameterDefaults(TavrelProcessor& processor)
{
    auto* object = new juce::DynamicObject();
    juce::var defaults(object);

    // Plain units, snapped to each parameter's grid, as the page's knobs show them.
    for (const auto& id : TavrelEditor::sliderParameterIds)
        if (auto* parameter = processor.apvts.getParameter(id))
            object->setProperty(id, (double) parameter->convertFrom0to1(parameter->getDefaultValue()));

    return defaults;
}

juce::var makeWindowCurve(const TavrelProcessor& processor)
{
    juce::Array<juce::var> points;
    for (const float point : processor.getWindowCurve())
        points.add((double) point);
    return points;
}

juce::var makePresetList(const FenwardePresetManager& presetManager)
{
    juce::Array<juce::var> names;
    for (const auto& name : presetManager.getPresetNames())
        names.add(name);
    return names;
}

juce::var makePresetCategories(const FenwardePresetManager& presetManager)
{
    // The built-in table names the category, not the folder: a file in the
    // Factory folder that no factory preset bears counts as "User".
    auto* categories = new juce::DynamicObject();
    juce::var categoriesVar(categories);
    for (const auto& name : presetManager.getPresetNames())
        categories->setProperty(name, getCategoryForPreset(name));

    juce::Array<juce::var> order;
    for (const auto& category : getPresetCategoryOrder())
        order.add(category);

    // The page may offer to delete the current preset only when it is the
    // listed user preset's own file; a file from elsewhere that shares its
    // name is not. Named rather than said yes or no, so that a page still
    // showing an older name cannot take the answer for its own.
    const auto current = presetManager.getCurrentPreset();

    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("order", order);
    object->setProperty("categories", categoriesVar);
    object->setProperty("listedCurrent", current.listed ? current.name : juce::String());
    return result;
}

juce::var savePresetByName(TavrelProcessor& processor, const Args& args)
{
    const auto name = getStringArgument(args);
    return name.has_value() && processor.presetManager.savePreset(*name);
}

juce::var loadPresetByName(TavrelProcessor& processor, const Args& args)
{
    const auto name = getStringArgument(args);
    return name.has_value() && processor.loadPresetKeepingMix(*name);
}

juce::var deletePresetByName(TavrelProcessor& processor, const Args& args)
{
    const auto name = getStringArgument(args);
    return name.has_value() && name->isNotEmpty() && processor.presetManager.deletePreset(*name);
}

juce::var isFactoryPresetByName(TavrelProcessor& processor, const Args& args)
{
    const auto name = getStringArgument(args);
    return name.has_value() && processor.presetManager.isFactoryPreset(*name);
}

juce::var setUiLanguage(TavrelProcessor& processor, const Args& args)
{
    // Whatever the page sent is read as text: "FR" or a number means English.
    if (! args.isEmpty())
        processor.uiLanguage = uiLanguageFromCode(args.getReference(0).toString());
    return uiLanguageCode(processor.uiLanguage.load());
}
} // namespace

const ProcessorNativeFunctionEntry processorNativeFunctions[18] = {
    { "getParameterDefaults", [](TavrelProcessor& p, const Args&) { return makeParameterDefaults(p); } },
    { "getGrainMeter", [](TavrelProcessor& p, const Args&) { return p.getGrainMeterObject(); } },
    { "getWindowCurve", [](TavrelProcessor& p, const Args&) { return makeWindowCurve(p); } },
    { "getUiLanguage", [](TavrelProcessor& p, const Args&) { return juce::var(uiLanguageCode(p.uiLanguage.load())); } },
    { "setUiLanguage", setUiLanguage },
    { "getAbState", [](TavrelProcessor& p, const Args&) { return makeAbState(p.getAbState()); } },
    { "abSelect", [](TavrelProcessor& p, const Args& args) { return makeAbState(p.abSelect(getSlotArgument(args))); } },
    { "abCopy", [](TavrelProcessor& p, const Args&) { return makeAbState(p.abCopy()); } },
    { "randomise", [](TavrelProcessor& p, const Args&) { return makeAbState(p.randomise()); } },
    { "savePreset", savePresetByName },
    { "loadPreset", loadPresetByName },
    { "getPresetList", [](TavrelProcessor& p, const Args&) { return makePresetList(p.presetManager); } },
    { "getCurrentPreset",
      [](TavrelProcessor& p, const Args&) { return juce::var(p.presetManager.getCurrentPresetName()); } },
    { "selectNextPreset", [](TavrelProcessor& p, const Args&) { return juce::var(p.presetManager.getNextPresetName()); } },
    { "selectPreviousPreset",
      [](TavrelProcessor& p, const Args&) { return juce::var(p.presetManager.getPreviousPresetName()); } },
    { "deletePreset", deletePresetByName },
    { "isFactoryPreset", isFactoryPresetByName },
    { "getPresetCategories", [](TavrelProcessor& p, const Args&) { return makePresetCategories(p.presetManager); } },
};

std::optional<juce::var> answerProcessorNativeFunction(TavrelProcessor& processor, const juce::String& name,
                                                       const juce::Array<juce::var>& args)
{
    for (const auto& entry : processorNativeFunctions)
        if (name == entry.name)
            return entry.answer(processor, args);
    return std::nullopt;
}

const TavrelEditor::DialogFunctionEntry TavrelEditor::dialogFunctions[2] = {
    { "savePresetWithDialog", &TavrelEditor::savePresetWithDialog },
    { "loadPresetFromFile", &TavrelEditor::loadPresetFromFile },
};

juce::StringArray TavrelEditor::getNativeFunctionNames()
{
    juce::StringArray names;
    for (const auto& entry : processorNativeFunctions)
        names.add(entry.name);
    for (const auto& entry : dialogFunctions)
        names.add(entry.name);
    return names;
}

bool TavrelEditor::callNativeFunction(const juce::String& name, const juce::Array<juce::var>& args,
                                      juce::WebBrowserComponent::NativeFunctionCompletion completion)
{
    if (auto answer = answerProcessorNativeFunction(processorRef, name, args))
    {
        completion(std::move(*answer));
        return true;
    }

    for (const auto& entry : dialogFunctions)
        if (name == entry.name)
        {
            (this->*entry.function)(args, std::move(completion));
            return true;
        }
    return false;
}

void TavrelEditor::savePresetWithDialog(const NativeFunctionArgs&, Completion completion)
{
    launchPresetDialog(true, std::move(completion));
}

void TavrelEditor::loadPresetFromFile(const NativeFunctionArgs&, Completion completion)
{
    launchPresetDialog(false, std::move(completion));
}
