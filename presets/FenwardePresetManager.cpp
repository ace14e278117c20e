/*
 * Moves presets between the plug-in's parameters and JSON files, using PresetFiles for the disk
 * work. Loading reads a file into a state object, updates its times, applies it to the parameters
 * and only then records the current preset; saving runs the other way, from createStateObject to a
 * file. The Factory folder is consulted before User throughout, so a factory name hides a user
 * preset of the same name. What counts as factory is decided by the files on disk, so
 * installFactoryPresets has to run before those names are protected. The current preset is shared
 * between threads under a spin lock.
 */
#include "FenwardePresetManager.h"
#include "PresetFiles.h"
#include "UserPresetMigration.h"

#include <cmath>

namespace
{
void log(const juce::String& message)
{
    juce::Logger::writeToLog("[PresetManager] " + message);
}

// A preset file as it is to be applied. One saved by a version with narrower
// time ranges keeps its times however it arrives: picked from anywhere, or
// copied into User after the migration ran. The file itself is left as it is.
juce::var readPresetForApplying(const juce::File& file, const juce::AudioProcessorValueTreeState& parameterState)
{
    // A file that cannot be read or parsed gives a void var, which holds no object: migration is
    // skipped and the void var goes back for the caller to refuse. Otherwise root points into
    // state itself, so the object migrated is the one returned.
    auto state = PresetFiles::read(file);
    if (auto* root = state.getDynamicObject())
        migratePresetTimes(*root, parameterState);
    return state;
}
} // namespace

// The manager keeps a reference to parameterState, which must therefore outlive it. Nothing is
// written to disk here; installing the factory files is a separate call.
FenwardePresetManager::FenwardePresetManager(juce::AudioProcessorValueTreeState& parameterState,
                                             const juce::String& name)
    : apvts(parameterState), pluginName(name)
{
}

juce::File FenwardePresetManager::getPresetsFolder() const
{
    // Only the path is put together. The folders are created when something is first written, so
    // readers must cope with their absence.
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile("Library")
        .getChildFile(pluginName)
        .getChildFile("Presets");
}

juce::File FenwardePresetManager::getFactoryFolder() const
{
    return getPresetsFolder().getChildFile("Factory");
}

juce::File FenwardePresetManager::getUserFolder() const
{
    return getPresetsFolder().getChildFile("User");
}

bool FenwardePresetManager::isListedUserFile(const juce::File& file, const juce::String& name) const
{
    // fileForName answers a default File for a name it cannot place in the folder. Without the
    // first test, a default file would equal that answer and pass as listed.
    return file != juce::File() && file == PresetFiles::fileForName(getUserFolder(), name) && ! isFactoryPreset(name);
}

juce::var FenwardePresetManager::createStateObject() const
{
    // The raw pointer is owned from the moment it is wrapped in a juce::var below, which counts
    // references and frees the object with its last holder.
    auto* parameters = new juce::DynamicObject();

    // getValue is already normalised, the same scale setValueNotifyingHost takes in
    // applyStateObject, so saving and loading need no conversion.
    for (auto* parameter : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            parameters->setProperty(ranged->getParameterID(), (double) ranged->getValue());

    auto* root = new juce::DynamicObject();
    root->setProperty("parameters", juce::var(parameters));
    root->setProperty("version", version);
    root->setProperty("plugin", pluginName);
    return juce::var(root);
}

bool FenwardePresetManager::applyStateObject(const juce::var& state, const juce::StringArray& parametersToKeep)
{
    auto* root = state.getDynamicObject();
    if (root == nullptr)
        return false;

    // An object without usable "parameters" counts as applied although nothing changes, so
    // loadPreset still makes it current. loadPresetFromFile turns such a file away beforehand.
    if (! root->hasProperty("parameters"))
        return true;

    auto* values = root->getProperty("parameters").getDynamicObject();
    if (values == nullptr)
        return true;

    // Each parameter is set once, straight to its final value: a parameter the
    // preset leaves out goes to its default, so the audio thread and the host
    // never see a default pass by on its way to the preset's value. A value
    // that is not a finite number is left out the same way.
    for (const bool metaParameters : { true, false })
    {
        // Meta parameters go in the first pass because setting one may move others. The second
        // pass then gives the ordinary parameters their own values, which stand whatever the first
        // pass did to them.
        for (auto* parameter : apvts.processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            if (ranged == nullptr || ranged->isMetaParameter() != metaParameters)
                continue;

            const auto& id = ranged->getParameterID();
            if (parametersToKeep.contains(id))
                continue;

            auto value = ranged->getDefaultValue();
            const juce::Identifier key(id);

            if (values->hasProperty(key))
            {
                // The finite test comes after narrowing to float, so a double beyond float's
                // range, such as 1e300, is caught too and leaves the default in place.
                const auto stored = (float) static_cast<double>(values->getProperty(key));
                if (std::isfinite(stored))
                    value = stored;
            }

            ranged->setValueNotifyingHost(value);
        }
    }

    return true;
}

bool FenwardePresetManager::loadPreset(const juce::String& name, const juce::StringArray& parametersToKeep)
{
    if (name.isEmpty())
        return false;

    // The sanitised form is what the file is called and what getPresetNames lists, so it is the
    // name to record: "Pad/Soft" becomes "Pad_Soft", which stepThroughPresets can find again.
    const auto sanitised = PresetFiles::sanitiseName(name);
    auto file = PresetFiles::fileForName(getFactoryFolder(), name);

    const bool factory = PresetFiles::isRegularFile(file);
    if (! factory)
        file = PresetFiles::fileForName(getUserFolder(), name);

    if (! PresetFiles::isRegularFile(file))
    {
        log("Preset not found: " + sanitised);
        return false;
    }

    // A failed read stops here, before setCurrentPreset, so the previous preset stays current and
    // the parameters keep their values.
    if (! applyStateObject(readPresetForApplying(file, apvts), parametersToKeep))
        return false;

    setCurrentPreset({ sanitised, ! factory });
    log("Preset loaded: " + sanitised);
    return true;
}

bool FenwardePresetManager::loadPresetFromFile(const juce::File& file, const juce::StringArray& parametersToKeep)
{
    if (! PresetFiles::isRegularFile(file))
    {
        log("File not found: " + file.getFullPathName());
        return false;
    }

    // The file is read once, and both checks and the loading use this one result, so a change on
    // disk in between cannot slip past them.
    const auto state = readPresetForApplying(file, apvts);

    if (state.getDynamicObject() == nullptr)
    {
        log("Failed to parse preset file: " + file.getFullPathName());
        return false;
    }

    // A file from anywhere may be another plug-in's preset, or "{}": applied,
    // it would send every parameter to its default and answer success.
    if (! holdsAnyParameter(state))
    {
        log("No parameters of " + pluginName + " in preset file: " + file.getFullPathName());
        return false;
    }

    // The result can be ignored: false is answered only for a state that is not an object, which
    // was ruled out above.
    applyStateObject(state, parametersToKeep);

    // Picked in User, the file may well be the listed preset's own.
    const auto name = file.getFileNameWithoutExtension();
    setCurrentPreset({ name, isListedUserFile(file, name) });
    log("Preset loaded from file: " + file.getFullPathName());
    return true;
}

bool FenwardePresetManager::savePreset(const juce::String& name)
{
    if (name.isEmpty())
        return false;

    // A user file under a factory name could not be reached by name, since loadPreset looks in
    // Factory first. The check sanitises too, so "A/B" is refused when the factory holds "A_B".
    if (isFactoryPreset(name))
    {
        log("Cannot overwrite factory preset: " + name);
        return false;
    }

    const auto userFolder = getUserFolder();
    userFolder.createDirectory();

    // A folder that could not be created, or a name fileForName cannot place, shows up here as a
    // failed write, and the current preset stays as it was.
    if (! PresetFiles::write(PresetFiles::fileForName(userFolder, name), createStateObject()))
        return false;

    const auto sanitised = PresetFiles::sanitiseName(name);
    setCurrentPreset({ sanitised, true });
    log("Preset saved: " + sanitised);
    return true;
}

bool FenwardePresetManager::savePresetToFile(const juce::File& file)
{
    // Another extension is replaced, not added to: "Lead.txt" is saved as "Lead.json". The name
    // recorded below comes from target, so it matches the file really written.
    const auto target = file.hasFileExtension("json") ? file : file.withFileExtension("json");

    target.getParentDirectory().createDirectory();

    if (! PresetFiles::write(target, createStateObject()))
        return false;

    const auto name = target.getFileNameWithoutExtension();
    setCurrentPreset({ name, isListedUserFile(target, name) });
    log("Preset saved to file: " + target.getFullPathName());
    return true;
}

bool FenwardePresetManager::holdsAnyParameter(const juce::var& state) const
{
    auto* values = state["parameters"].getDynamicObject();
    if (values == nullptr)
        return false;

    // One known ID is enough, whatever its value; parameters the file lacks then go to their
    // defaults in applyStateObject.
    for (auto* parameter : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (values->hasProperty(ranged->getParameterID()))
                return true;

    return false;
}

bool FenwardePresetManager::isFactoryPreset(const juce::String& name) const
{
    return PresetFiles::isRegularFile(PresetFiles::fileForName(getFactoryFolder(), name));
}

juce::StringArray FenwardePresetManager::getPresetNames() const
{
    juce::StringArray names;

    const auto factoryFolder = getFactoryFolder();
    // Only what loadPreset would read is listed: the folder iterator counts a
    // named pipe, a device or a link loop among the files.
    if (factoryFolder.isDirectory())
        for (const auto& file : factoryFolder.findChildFiles(juce::File::findFiles, false, "*.json"))
            if (PresetFiles::isRegularFile(file))
                names.add(file.getFileNameWithoutExtension());

    // A user file sharing a factory name adds no second entry, which agrees with loadPreset: that
    // name loads the factory file.
    const auto userFolder = getUserFolder();
    if (userFolder.isDirectory())
        for (const auto& file : userFolder.findChildFiles(juce::File::findFiles, false, "*.json"))
            if (PresetFiles::isRegularFile(file))
                names.addIfNotAlreadyThere(file.getFileNameWithoutExtension());

    names.sort(true);
    return names;
}

juce::String FenwardePresetManager::getNextPresetName()
{
    return stepThroughPresets(1);
}

juce::String FenwardePresetManager::getPreviousPresetName()
{
    return stepThroughPresets(-1);
}

// Only a name is returned. The current preset moves on when the caller loads it, and until then a
// repeated step gives the same answer.
juce::String FenwardePresetManager::stepThroughPresets(int step)
{
    // The folders are scanned afresh on each step, so files added or removed meanwhile are taken
    // into account.
    const auto names = getPresetNames();
    const int count = names.size();
    const auto current = getCurrentPresetName();

    if (count == 0)
        return current;

    // Once the current preset has left the list (deleted, or renamed by case),
    // the position where it was last seen stands in for it.
    int index = names.indexOf(current);
    if (index >= 0)
        currentPresetIndex = index;
    else
        index = currentPresetIndex;

    // No position has been seen yet, so either direction starts at the first name.
    if (index < 0)
        return names[0];

    // The remembered position may lie past the end of a list that has shrunk: 5 with five names
    // left becomes 4. Adding count keeps the sum from going negative, so stepping back from 0
    // gives (0 - 1 + 5) % 5 = 4, and forward from 4 gives 0.
    index = juce::jmin(index, count - 1);
    return names[(index + step + count) % count];
}

bool FenwardePresetManager::deletePreset(const juce::String& name)
{
    if (name.isEmpty())
        return false;

    if (isFactoryPreset(name))
    {
        log("Cannot delete factory preset: " + name);
        return false;
    }

    // deleteFile also answers true when there was nothing to delete, so the file's presence is
    // tested first.
    const auto file = PresetFiles::fileForName(getUserFolder(), name);
    if (! PresetFiles::isRegularFile(file) || ! file.deleteFile())
        return false;

    // The lock is held across the comparison and the change, so no other thread can set a preset
    // in between. getCurrentPreset and setCurrentPreset must not be called here: they take the
    // same lock, which is not re-entrant.
    const juce::SpinLock::ScopedLockType lock(currentPresetLock);
    if (currentPreset.name == PresetFiles::sanitiseName(name))
        currentPreset = { "Default", false };

    return true;
}

void FenwardePresetManager::installFactoryPresets(const std::vector<FactoryPreset>& presets)
{
    const auto factoryFolder = getFactoryFolder();
    const auto marker = factoryFolder.getChildFile(factoryMarkerName);

    // A marker from another version, or none, leads to every factory file being written again,
    // over those already there.
    if (PresetFiles::isMarkerCurrent(marker, version))
        return;

    factoryFolder.createDirectory();

    int written = 0;

    for (const auto& preset : presets)
    {
        // The values arrive normalised, so the object has the shape createStateObject gives and
        // loads through the same path as a user preset.
        auto* parameters = new juce::DynamicObject();
        for (const auto& [id, value] : preset.parameterValues)
            parameters->setProperty(id, (double) value);

        auto* root = new juce::DynamicObject();
        root->setProperty("parameters", juce::var(parameters));
        root->setProperty("version", version);
        root->setProperty("plugin", pluginName);
        root->setProperty("factory", true);

        if (PresetFiles::write(PresetFiles::fileForName(factoryFolder, preset.name), juce::var(root)))
            ++written;
    }

    // Without every file in place the marker stays stale, so the next
    // instance tries again instead of leaving the library incomplete.
    if (written == (int) presets.size())
        PresetFiles::writeText(marker, version);

    log("Factory presets initialized: " + juce::String(written));
}

FenwardePresetManager::CurrentPreset FenwardePresetManager::getCurrentPreset() const
{
    // The copy to return is made before the lock is released, so name and flag belong together and
    // the caller can use them without locking.
    const juce::SpinLock::ScopedLockType lock(currentPresetLock);
    return currentPreset;
}

void FenwardePresetManager::setCurrentPreset(const CurrentPreset& current)
{
    const juce::SpinLock::ScopedLockType lock(currentPresetLock);
    currentPreset = current;
}

juce::String FenwardePresetManager::getCurrentPresetName() const
{
    return getCurrentPreset().name;
}

void FenwardePresetManager::setCurrentPresetName(const juce::String& name)
{
    setCurrentPreset({ name, false });
}
