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

    // The current preset: its name, and whether it came from the listed user
    // preset's own file (the User file that loading it by name reads). A file
    // loaded from elsewhere may share a listed preset's name without being it,
    // and only the listed one's file may be offered for deletion.
    struct CurrentPreset
    {
        juce::String name;
        bool listed = false;
    };

    // Read and set by a host saving or restoring state, possibly on another
    // thread than the editor's, so the two are kept together under a lock.
    CurrentPreset getCurrentPreset() const;
    void setCurrentPreset(const CurrentPreset& current);

    juce::String getCurrentPresetName() const;
    // A name alone says nothing of the file it came from: it is not the listed one.
    void setCurrentPresetName(const juce::String& name);

    static constexpr const char* version = "1.22.2";
    static constexpr const char* factoryMarkerName = ".factory-version";
    static constexpr const char* migrationMarkerName = ".user-migration-version";

    juce::AudioProcessorValueTreeState& apvts;
    const juce::String pluginName;

private:
    juce::File getFactoryFolder() const;
    juce::File getUserFolder() const;
    // The file the list holds under this name when that is a user preset: its
    // User file, unless a factory preset of that name shadows it.
    bool isListedUserFile(const juce::File& file, const juce::String& name) const;
    juce::String stepThroughPresets(int step);
    bool holdsAnyParameter(const juce::var& state) const;

    CurrentPreset currentPreset { "Default", false };
    int currentPresetIndex = -1;
    mutable juce::SpinLock currentPresetLock;

    JUCE_DECLARE_NON_COPYABLE(FenwardePresetManager)
};
