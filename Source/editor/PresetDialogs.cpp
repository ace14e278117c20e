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
// preset written anywhere else must not replace a file that is already there
// unless the user agreed to that too.
bool wouldReplaceAnotherFile(const juce::File& target, const juce::File& chosen)
{
    return target != juce::File() && target != chosen && target.exists();
}

// Where a save of the chosen file goes, and under which name.
struct SaveTarget
{
    juce::String name;
    juce::File file;
    bool byName; // a user preset saved by name, rather than an export
};

SaveTarget whereSaveGoes(const FenwardePresetManager& presets, const juce::File& chosen)
{
    // Only ".json" is a preset's extension: a typed "Pad v1.2" is named so,
    // not "Pad v1". Linux file choosers add no extension of their own.
    const auto fileName = chosen.getFileName();
    const bool typedExtension = fileName.endsWithIgnoreCase(".json");
    const auto name = typedExtension ? fileName.dropLastCharacters(5) : fileName;
    const auto presetsFolder = presets.getPresetsFolder();

    // A file picked anywhere in the presets folder saves a user preset by
    // name, into the User folder itself, so that the list shows it. One
    // written into Factory would be a factory preset the page cannot
    // delete and the next version's installation may overwrite.
    if (chosen.isAChildOf(presetsFolder))
        return { name, PresetFiles::fileForName(presetsFolder.getChildFile("User"), name), true };

    return { name, typedExtension ? chosen : PresetFiles::childOf(chosen.getParentDirectory(), fileName + ".json"),
             false };
}
} // namespace

juce::File fileASaveWouldReplaceUnasked(TavrelProcessor& processor, const juce::File& chosen)
{
    if (chosen == juce::File())
        return {};

    const auto& presets = processor.presetManager;
    const auto target = whereSaveGoes(presets, chosen);

    // A factory preset's name is refused whatever the answer; and only a file
    // is ever replaced, so nothing else is worth a question.
    if (target.byName && presets.isFactoryPreset(target.name))
        return {};
    return wouldReplaceAnotherFile(target.file, chosen) && PresetFiles::isRegularFile(target.file) ? target.file
                                                                                                    : juce::File();
}

juce::var saveChosenPresetFile(TavrelProcessor& processor, const juce::File& chosen, const juce::File& agreedToReplace)
{
    if (chosen == juce::File())
        return makePresetResult(false, {});

    auto& presets = processor.presetManager;
    const auto target = whereSaveGoes(presets, chosen);

    if (wouldReplaceAnotherFile(target.file, chosen) && target.file != agreedToReplace)
    {
        log("Not replacing " + target.file.getFullPathName() + " with a preset chosen as " + chosen.getFullPathName());
        return makePresetResult(false, target.name);
    }

    if (target.byName)
    {
        const bool saved = presets.savePreset(target.name);
        // The page shows the name the list will show: the sanitised one.
        return makePresetResult(saved, saved ? PresetFiles::sanitiseName(target.name) : target.name,
                                saved && presets.getCurrentPreset().listed);
    }

    const bool saved = presets.savePresetToFile(target.file);
    return makePresetResult(saved, saved ? target.file.getFileNameWithoutExtension() : target.name,
                            saved && presets.getCurrentPreset().listed);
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

    if (! processor.loadPresetFromFileKeepingMix(chosen))
        return makePresetResult(false, name);

    // The dialog opens in User: the file picked there may well be the one the
    // list loads under its name, which the preset manager has noted.
    return makePresetResult(true, name, processor.presetManager.getCurrentPreset().listed);
}

void TavrelEditor::setFileDialogLauncherForTesting(FileDialogLauncher launcher)
{
    fileDialogLauncher = std::move(launcher);
}

void TavrelEditor::setReplaceQuestionForTesting(ReplaceQuestion question)
{
    replaceQuestion = std::move(question);
}

void TavrelEditor::askBeforeReplacing(const juce::File& existing, std::function<void(bool replace)> answered)
{
    if (replaceQuestion)
    {
        replaceQuestion(existing, std::move(answered));
        return;
    }

    // The words of the file dialog's own question. The editor holds the box,
    // so it closes with the editor, unanswered.
    const auto options = juce::MessageBoxOptions::makeOptionsOkCancel(
        juce::MessageBoxIconType::WarningIcon, "File already exists",
        "There's already a file called: " + existing.getFullPathName() + "\n\nAre you sure you want to overwrite it?",
        "Overwrite", "Cancel", this);
    replaceQuestionBox = juce::AlertWindow::showScopedAsync(
        options, [answered = std::move(answered)](int button) { answered(button == 1); });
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

        auto& owner = editor->processorRef;
        if (! saving)
        {
            editor->fileDialogOpen = false;
            completion(loadChosenPresetFile(owner, chosen));
            return;
        }

        // The dialog asked only about the file picked in it; typing the name of
        // an existing preset without ".json" gets the same question here. The
        // dialog counts as open until it is answered.
        const auto existing = fileASaveWouldReplaceUnasked(owner, chosen);
        if (existing == juce::File())
        {
            editor->fileDialogOpen = false;
            completion(saveChosenPresetFile(owner, chosen));
            return;
        }

        editor->askBeforeReplacing(existing, [editor, chosen, existing, completion](bool replace) {
            if (editor == nullptr)
                return;
            editor->fileDialogOpen = false;
            // Declined, it is a cancel: nothing was refused.
            completion(replace ? saveChosenPresetFile(editor->processorRef, chosen, existing)
                               : makePresetResult(false, {}));
        });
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
