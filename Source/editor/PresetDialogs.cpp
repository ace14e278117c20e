// The "Save Preset" and "Load Preset" dialogs: one at a time, answered when
// they close, and never once the editor (and with it the page) is gone.
#include "PluginEditor.h"
#include "PresetFiles.h"

namespace
{
void log(const juce::String& message)
{
    juce::Logger::writeToLog("[PresetDialog] " + message);
}

// The dialog asked about the file the user picked, and only about that one; a
// preset written anywhere else must not replace a file that is already there.
bool wouldReplaceAnotherFile(const juce::File& target, const juce::File& chosen)
{
    return target != juce::File() && target != chosen && target.exists();
}
} // namespace

juce::var saveChosenPresetFile(TavrelProcessor& processor, const juce::File& chosen)
{
    if (chosen == juce::File())
        return makePresetResult(false, {});

    auto& presets = processor.presetManager;
    const auto name = chosen.getFileNameWithoutExtension();
    const auto presetsFolder = presets.getPresetsFolder();
    const auto userFolder = presetsFolder.getChildFile("User");

    if (chosen.isAChildOf(presetsFolder))
    {
        // A file picked anywhere in the presets folder saves a user preset by
        // name, into the User folder itself, so that the list shows it. One
        // written into Factory would be a factory preset the page cannot
        // delete and the next version's installation may overwrite.
        const auto target = PresetFiles::fileForName(userFolder, name);
        if (wouldReplaceAnotherFile(target, chosen))
        {
            log("Not replacing " + target.getFullPathName() + " with a preset chosen as " + chosen.getFullPathName());
            return makePresetResult(false, name);
        }

        const bool saved = presets.savePreset(name);
        // The page shows the name the list will show: the sanitised one.
        return makePresetResult(saved, saved ? PresetFiles::sanitiseName(name) : name);
    }

    const auto target = chosen.hasFileExtension("json") ? chosen : chosen.withFileExtension("json");

    if (wouldReplaceAnotherFile(target, chosen))
    {
        log("Not replacing " + target.getFullPathName() + " with a preset chosen as " + chosen.getFullPathName());
        return makePresetResult(false, name);
    }

    const bool saved = presets.savePresetToFile(target);
    return makePresetResult(saved, saved ? target.getFileNameWithoutExtension() : name);
}

juce::var loadChosenPresetFile(TavrelProcessor& processor, const juce::File& chosen)
{
    // A named pipe or a device is no more a preset than a folder is: refused
    // unopened, so a pick can never block or flood the host.
    if (! PresetFiles::isRegularFile(chosen))
        return makePresetResult(false, {});

    const auto name = chosen.getFileNameWithoutExtension();

    // No preset comes near this size; a huge file is not read at all.
    if (chosen.getSize() > PresetFiles::maximumFileSize)
    {
        log("Too large to be a preset: " + chosen.getFullPathName());
        return makePresetResult(false, name);
    }

    return makePresetResult(processor.loadPresetFromFileKeepingMix(chosen), name);
}

void TavrelEditor::setFileDialogLauncherForTesting(FileDialogLauncher launcher)
{
    fileDialogLauncher = std::move(launcher);
}

void TavrelEditor::launchPresetDialog(bool saving, Completion completion)
{
    if (fileDialogOpen)
    {
        completion(makePresetResult(false, {}));
        return;
    }
    fileDialogOpen = true;

    // The dialog starts in the User folder, made here if need be: on a fresh
    // install it does not exist yet, and a dialog opened elsewhere would
    // export the first save outside the library.
    const auto folder = processorRef.presetManager.getPresetsFolder().getChildFile("User");
    folder.createDirectory();
    const juce::String title = saving ? "Save Preset" : "Load Preset";

    // The save dialog asks before it lets the user pick an existing file.
    const int dialogFlags = saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                   | juce::FileBrowserComponent::warnAboutOverwriting
                             : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    auto whenClosed = [editor = juce::Component::SafePointer<TavrelEditor>(this), saving,
                       completion = std::move(completion)](const juce::File& chosen) {
        // The page went with the editor: there is nobody left to answer.
        if (editor == nullptr)
            return;

        editor->fileDialogOpen = false;
        auto& owner = editor->processorRef;
        completion(saving ? saveChosenPresetFile(owner, chosen) : loadChosenPresetFile(owner, chosen));
    };

    if (fileDialogLauncher)
    {
        fileDialogLauncher(title, dialogFlags, folder, std::move(whenClosed));
        return;
    }

    // The editor holds the chooser, which must outlive its dialog; the
    // callback holds nothing of it.
    fileChooser = std::make_shared<juce::FileChooser>(title, folder, "*.json", true, false, nullptr);
    fileChooser->launchAsync(dialogFlags, [whenClosed = std::move(whenClosed)](const juce::FileChooser& chooser) {
        whenClosed(chooser.getResult());
    });
}
