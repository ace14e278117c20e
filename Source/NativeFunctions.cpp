/*
 * Holds the bodies that fit the editor's NativeFunctionMember signature. Each one leaves its
 * arguments unread and calls its completion exactly once, and none touches the state of the editor
 * or the processor.
 */
#include "PluginEditor.h"

// The native functions the page calls. Until the engine's meters, the preset
// manager and A/B compare are wired in, each answers its call at once with an
// empty value, so that no promise of the page is left waiting; the real
// answers arrive with those parts.

void TavrelEditor::getParameterDefaults(const NativeFunctionArgs&, Completion completion)
{
    // A default-constructed var is void, which is distinct from false, zero or an empty array.
    completion(juce::var());
}

// Reads no grain snapshot, so the call does not meet the audio thread's sequence counter.
void TavrelEditor::getGrainMeter(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::getWindowCurve(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::getUiLanguage(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

// The processor's uiLanguage keeps its value, and so does the language code written into saved
// states.
void TavrelEditor::setUiLanguage(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::getAbState(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

// The processor's own abSelect is not called, so currentAbSlot and both stored slots stay as they
// are.
void TavrelEditor::abSelect(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::abCopy(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

// Changes no parameter and takes no A/B copy; both happen in TavrelProcessor::randomise.
void TavrelEditor::randomise(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::savePreset(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::loadPreset(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::getPresetList(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::getCurrentPreset(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::selectNextPreset(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::selectPreviousPreset(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::deletePreset(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

// The answer is void rather than a bool, so it states neither yes nor no.
void TavrelEditor::isFactoryPreset(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::getPresetCategories(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

// Opens no dialog: the completion runs before the return, and fileChooser and fileDialogOpen are
// left alone.
void TavrelEditor::savePresetWithDialog(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}

void TavrelEditor::loadPresetFromFile(const NativeFunctionArgs&, Completion completion)
{
    completion(juce::var());
}
