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

    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("order", order);
    object->setProperty("categories", categoriesVar);
    return result;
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

juce::StringArray TavrelEditor::getNativeFunctionNames()
{
    juce::StringArray names;
    for (const auto& entry : nativeFunctions)
        names.add(entry.name);
    return names;
}

bool TavrelEditor::callNativeFunction(const juce::String& name, const juce::Array<juce::var>& args,
                                      juce::WebBrowserComponent::NativeFunctionCompletion completion)
{
    for (const auto& entry : nativeFunctions)
        if (name == entry.name)
        {
            (this->*entry.function)(args, std::move(completion));
            return true;
        }
    return false;
}

void TavrelEditor::getParameterDefaults(const NativeFunctionArgs&, Completion completion)
{
    completion(makeParameterDefaults(processorRef));
}

void TavrelEditor::getGrainMeter(const NativeFunctionArgs&, Completion completion)
{
    completion(processorRef.getGrainMeterObject());
}

void TavrelEditor::getWindowCurve(const NativeFunctionArgs&, Completion completion)
{
    completion(makeWindowCurve(processorRef));
}

void TavrelEditor::getUiLanguage(const NativeFunctionArgs&, Completion completion)
{
    completion(uiLanguageCode(processorRef.uiLanguage.load()));
}

void TavrelEditor::setUiLanguage(const NativeFunctionArgs& args, Completion completion)
{
    if (! args.isEmpty())
    {
        // Whatever the page sent is read as text: "FR" or a number means English.
        processorRef.uiLanguage = uiLanguageFromCode(args.getReference(0).toString());
    }
    completion(uiLanguageCode(processorRef.uiLanguage.load()));
}

void TavrelEditor::getAbState(const NativeFunctionArgs&, Completion completion)
{
    completion(makeAbState(processorRef.getAbState()));
}

void TavrelEditor::abSelect(const NativeFunctionArgs& args, Completion completion)
{
    completion(makeAbState(processorRef.abSelect(getSlotArgument(args))));
}

void TavrelEditor::abCopy(const NativeFunctionArgs&, Completion completion)
{
    completion(makeAbState(processorRef.abCopy()));
}

void TavrelEditor::randomise(const NativeFunctionArgs&, Completion completion)
{
    completion(makeAbState(processorRef.randomise()));
}

void TavrelEditor::savePreset(const NativeFunctionArgs& args, Completion completion)
{
    const auto name = getStringArgument(args);
    completion(name.has_value() && processorRef.presetManager.savePreset(*name));
}

void TavrelEditor::loadPreset(const NativeFunctionArgs& args, Completion completion)
{
    const auto name = getStringArgument(args);
    completion(name.has_value() && processorRef.loadPresetKeepingMix(*name));
}

void TavrelEditor::getPresetList(const NativeFunctionArgs&, Completion completion)
{
    completion(makePresetList(processorRef.presetManager));
}

void TavrelEditor::getCurrentPreset(const NativeFunctionArgs&, Completion completion)
{
    completion(processorRef.presetManager.getCurrentPresetName());
}

void TavrelEditor::selectNextPreset(const NativeFunctionArgs&, Completion completion)
{
    completion(processorRef.presetManager.getNextPresetName());
}

void TavrelEditor::selectPreviousPreset(const NativeFunctionArgs&, Completion completion)
{
    completion(processorRef.presetManager.getPreviousPresetName());
}

void TavrelEditor::deletePreset(const NativeFunctionArgs& args, Completion completion)
{
    const auto name = getStringArgument(args);
    completion(name.has_value() && name->isNotEmpty() && processorRef.presetManager.deletePreset(*name));
}

void TavrelEditor::isFactoryPreset(const NativeFunctionArgs& args, Completion completion)
{
    const auto name = getStringArgument(args);
    completion(name.has_value() && processorRef.presetManager.isFactoryPreset(*name));
}

void TavrelEditor::getPresetCategories(const NativeFunctionArgs&, Completion completion)
{
    completion(makePresetCategories(processorRef.presetManager));
}

void TavrelEditor::savePresetWithDialog(const NativeFunctionArgs&, Completion completion)
{
    launchPresetDialog(true, std::move(completion));
}

void TavrelEditor::loadPresetFromFile(const NativeFunctionArgs&, Completion completion)
{
    launchPresetDialog(false, std::move(completion));
}
