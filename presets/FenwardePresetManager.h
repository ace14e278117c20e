#pragma once

#include "FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Presets by name: loads them into the parameters, saves, exports and imports
// them as one-line JSON files, lists and steps through them, deletes user
// presets, protects the factory ones and keeps the current preset's name.
// Presets live in ~/Library/<plug-in>/Presets, in "Factory" and "User".
// Failures are answered with false and, where it helps, a "[PresetManager]" log line.
class FenwardePresetManager
{
public:
    FenwardePresetManager(juce::AudioProcessorValueTreeState& parameterState, const juce::String& pluginName);

    juce::File getPresetsFolder() const;

    // Every parameter's normalised value under "parameters", then "version" and "plugin".
    juce::var createStateObject() const;

    // Sets every parameter once: to its value under "parameters" when that is
    // a finite number, else to its default. The parameters named in
    // parametersToKeep are not touched. False, changing nothing, when state is
    // not an object.
    bool applyStateObject(const juce::var& state, const juce::StringArray& parametersToKeep = {});

    bool loadPreset(const juce::String& name, const juce::StringArray& parametersToKeep = {});
    // Imports a file from anywhere; refuses one whose "parameters" names none
    // of this plug-in's parameters, which loading by name would still apply.
    bool loadPresetFromFile(const juce::File& file, const juce::StringArray& parametersToKeep = {});
    bool savePreset(const juce::String& name);
    bool savePresetToFile(const juce::File& file);
    bool isFactoryPreset(const juce::String& name) const;
    juce::StringArray getPresetNames() const;
    juce::String getNextPresetName();
    juce::String getPreviousPresetName();
    bool deletePreset(const juce::String& name);

    // Writes the factory files unless this version's marker is in place; the
    // marker follows only when every file was written.
    void installFactoryPresets(const std::vector<FactoryPreset>& presets);

    // The name may be read and set by a host saving or restoring state on
    // another thread than the editor's, so it is kept under a lock.
    juce::String getCurrentPresetName() const;
    void setCurrentPresetName(const juce::String& name);

    static constexpr const char* version = "1.22.2";
    static constexpr const char* factoryMarkerName = ".factory-version";
    static constexpr const char* migrationMarkerName = ".user-migration-version";

    juce::AudioProcessorValueTreeState& apvts;
    const juce::String pluginName;

private:
    juce::File getFactoryFolder() const;
    juce::File getUserFolder() const;
    juce::String stepThroughPresets(int step);
    bool holdsAnyParameter(const juce::var& state) const;

    juce::String currentPresetName { "Default" };
    int currentPresetIndex = -1;
    mutable juce::SpinLock currentPresetNameLock;

    JUCE_DECLARE_NON_COPYABLE(FenwardePresetManager)
};
