// What the "Save Preset" and "Load Preset" dialogs do with the file the user
// chose: save by name or export, load keeping the mix, and what they answer.
#include "editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "support/LogCapture.h"
#include "support/PresetTestHelpers.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace PresetTestHelpers;

namespace
{
// Content of the files that exist before a save. It is not a preset, so any write over such a file
// shows when the text is read back.
constexpr const char* untouched = "untouched";

class PresetDialogs : public ::testing::Test
{
protected:
    // "{user}", "{factory}", "{presets}" and "{elsewhere}" stand for the User
    // and Factory preset folders, the presets folder that holds them and a
    // folder outside the presets; "" is no file at all.
    juce::File resolve(const juce::String& path) const
    {
        // A default File is how these tests express both a cancelled dialog and the absence of an
        // agreement to replace something.
        if (path.isEmpty())
            return {};
        const auto presets = processor.presetManager.getPresetsFolder();
        return juce::File(path.replace("{user}", presets.getChildFile("User").getFullPathName())
                              .replace("{factory}", presets.getChildFile("Factory").getFullPathName())
                              .replace("{presets}", presets.getFullPathName())
                              .replace("{elsewhere}", home.path().getChildFile("Elsewhere").getFullPathName()));
    }

    // Creates missing parent folders first, so a case can name a path in "{elsewhere}" or
    // "{user}/Live" without preparing it. An existing file is overwritten.
    juce::File write(const juce::String& path, const juce::String& text) const
    {
        const auto file = resolve(path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText(text);
        return file;
    }

    // Must stay above the processor: members are constructed in this order and destroyed in
    // reverse, so the temporary home outlasts the processor that works in it.
    TemporaryHome home;
    TavrelProcessor processor;
};

// A missing file or the "untouched" text parses to a void var, whose "plugin" reads as an empty
// string, so both give false rather than an error. The mix is compared exactly, which requires the
// value to survive the trip through JSON text unchanged.
bool holdsPresetOfTheCurrentValues(const juce::File& file, TavrelProcessor& processor)
{
    const auto state = juce::JSON::parse(file.loadFileAsString());
    return state["plugin"].toString() == "Tavrel"
           && juce::exactlyEqual((double) state["parameters"]["mix"], (double) normalised(processor, "mix"));
}

TEST_F(PresetDialogs, the_save_dialog_saves_by_name_anywhere_in_the_presets_folder_and_exports_elsewhere)
{
    struct Case
    {
        const char* description;
        std::vector<const char*> existing; // files already there, each holding "untouched"
        const char* chosen;
        // Compared as text, so the order of the properties and the spacing count as well as the
        // values.
        const char* answer;
        const char* written; // where the preset lands; nullptr when nothing is written
        // The current preset name afterwards. It stays "Default", the name set before each case,
        // when nothing is saved.
        const char* currentName;
        const char* agreedToReplace = ""; // the file the user agreed to replace when asked
    };

    // Inside the presets folder only the name of the chosen path counts: "{user}/Live/Set
    // Two.json" lands in "{user}/Set Two.json" and is listed. Outside, the preset stays in the
    // chosen folder and is not listed. Only a .json ending is taken off the name, so "Pad v1.2"
    // becomes "Pad v1.2.json" and not "Pad v1.json". If the resulting file exists and is not the
    // very file chosen, the save needs agreedToReplace to name that same file.
    const Case cases[] = {
        { "cancelled", {}, "", R"({"success": false, "name": "", "listed": false})", nullptr, "Default" },
        { "a new name in the User folder", {}, "{user}/Night Walk.json", R"({"success": true, "name": "Night Walk", "listed": true})",
          "{user}/Night Walk.json", "Night Walk" },
        { "a name without extension in the User folder", {}, "{user}/Plain", R"({"success": true, "name": "Plain", "listed": true})",
          "{user}/Plain.json", "Plain" },
        { "a subfolder of the User folder saves into the User folder itself", {}, "{user}/Live/Set Two.json",
          R"({"success": true, "name": "Set Two", "listed": true})", "{user}/Set Two.json", "Set Two" },
        { "a name the list shows sanitised is answered sanitised", {}, "{user}/Dry:Wet.json",
          R"({"success": true, "name": "Dry_Wet", "listed": true})", "{user}/Dry_Wet.json", "Dry_Wet" },
        { "the user preset the dialog asked about is replaced", { "{user}/Taken.json" }, "{user}/Taken.json",
          R"({"success": true, "name": "Taken", "listed": true})", "{user}/Taken.json", "Taken" },
        { "a factory preset's name", {}, "{user}/Reverse Bloom.json", R"({"success": false, "name": "Reverse Bloom", "listed": false})",
          nullptr, "Default" },
        { "a typed name keeps every dot but a .json extension", {}, "{user}/Pad v1.2",
          R"({"success": true, "name": "Pad v1.2", "listed": true})", "{user}/Pad v1.2.json", "Pad v1.2" },
        { ".json in any case is the extension", {}, "{user}/Loud.JSON", R"({"success": true, "name": "Loud", "listed": true})",
          "{user}/Loud.json", "Loud" },
        { "another extension outside stays in the name of a .json file beside it", {}, "{elsewhere}/Export.txt",
          R"({"success": true, "name": "Export.txt", "listed": false})", "{elsewhere}/Export.txt.json", "Export.txt" },
        { "a typed name with dots outside", { "{elsewhere}/Pad v1.json" }, "{elsewhere}/Pad v1.2",
          R"({"success": true, "name": "Pad v1.2", "listed": false})", "{elsewhere}/Pad v1.2.json", "Pad v1.2" },
        { "a .json file outside that the dialog asked about is replaced", { "{elsewhere}/Old.json" },
          "{elsewhere}/Old.json", R"({"success": true, "name": "Old", "listed": false})", "{elsewhere}/Old.json", "Old" },
        // Files the dialog did not ask about: replaced only once the user agreed.
        { "a name typed outside without extension would replace its .json file", { "{elsewhere}/Keep.json" },
          "{elsewhere}/Keep", R"({"success": false, "name": "Keep", "listed": false})", nullptr, "Default" },
        { "which is replaced once the user agreed", { "{elsewhere}/Keep.json" }, "{elsewhere}/Keep",
          R"({"success": true, "name": "Keep", "listed": false})", "{elsewhere}/Keep.json", "Keep", "{elsewhere}/Keep.json" },
        { "a user preset's name typed without extension would replace it", { "{user}/Taken.json" }, "{user}/Taken",
          R"({"success": false, "name": "Taken", "listed": false})", nullptr, "Default" },
        { "which is replaced once the user agreed", { "{user}/Taken.json" }, "{user}/Taken",
          R"({"success": true, "name": "Taken", "listed": true})", "{user}/Taken.json", "Taken", "{user}/Taken.json" },
        { "an agreement to replace another file is none for this one", { "{user}/Taken.json" }, "{user}/Taken",
          R"({"success": false, "name": "Taken", "listed": false})", nullptr, "Default", "{user}/Other.json" },
        { "a subfolder's name would replace a user preset nobody asked about", { "{user}/Taken.json" },
          "{user}/Live/Taken.json", R"({"success": false, "name": "Taken", "listed": false})", nullptr, "Default" },
        // Anywhere in the presets folder is the library: what lands in Factory
        // would be a factory preset the page cannot delete.
        { "a file chosen in the Factory folder saves into the User folder", {}, "{factory}/Extra.json",
          R"({"success": true, "name": "Extra", "listed": true})", "{user}/Extra.json", "Extra" },
        { "a factory preset picked in the Factory folder is refused", { "{factory}/Glacier.json" },
          "{factory}/Glacier.json", R"({"success": false, "name": "Glacier", "listed": false})", nullptr, "Default" },
        { "a file chosen in the presets folder itself saves into the User folder", {}, "{presets}/Loose",
          R"({"success": true, "name": "Loose", "listed": true})", "{user}/Loose.json", "Loose" },
    };

    for (const auto& c : cases)
    {
        // All cases share one processor, and a successful save changes the current name, so both
        // the name and the mix are set afresh each time.
        processor.presetManager.setCurrentPresetName("Default");
        setNormalised(processor, "mix", 0.25f);
        std::vector<juce::File> existing;
        for (const auto* path : c.existing)
            existing.push_back(write(path, untouched));

        const auto answer = saveChosenPresetFile(processor, resolve(c.chosen), resolve(c.agreedToReplace));

        EXPECT_EQ(juce::JSON::toString(answer, true), c.answer) << c.description;
        EXPECT_EQ(processor.presetManager.getCurrentPresetName(), c.currentName) << c.description;
        // With nullptr there is no preset to look for; the checks below then make sure that
        // nothing was overwritten or created.
        if (c.written != nullptr)
        {
            EXPECT_TRUE(holdsPresetOfTheCurrentValues(resolve(c.written), processor)) << c.description;
        }
        for (const auto& file : existing)
        {
            // Only the file the preset was meant to replace may change. In "a typed name with dots
            // outside", for example, "Pad v1.json" must keep its text while "Pad v1.2.json" is
            // written beside it.
            if (c.written == nullptr || file != resolve(c.written))
            {
                EXPECT_EQ(file.loadFileAsString(), untouched) << c.description;
            }
        }

        // Nothing lands where the user pointed unless that is where the preset belongs.
        const auto chosen = resolve(c.chosen);
        // A chosen file that was there before the save is left out of the check below, since it
        // rightly still exists after a refusal.
        const bool chosenExisted = std::find(existing.begin(), existing.end(), chosen) != existing.end();
        // Choosing "{user}/Plain" must leave no bare "Plain" next to "Plain.json". For "Loud.JSON"
        // the outcome of the comparison depends on the platform: where file names ignore case,
        // juce::File treats it as equal to "Loud.json" and the check is skipped.
        if (chosen != juce::File() && ! chosenExisted && (c.written == nullptr || chosen != resolve(c.written)))
        {
            EXPECT_FALSE(chosen.exists()) << c.description;
        }

        // Several cases use the same names, such as Taken.json and Keep.json, and a leftover would
        // turn a later save into a refusal. Where the preset replaced an existing file, the second
        // deletion finds nothing left to delete, which does no harm.
        for (const auto& file : existing)
            file.deleteFile();
        if (c.written != nullptr)
            resolve(c.written).deleteFile();
    }
}

// The dialog asks only about the file picked in it; the editor asks about the
// file a save would replace besides that one.
TEST_F(PresetDialogs, a_save_that_would_replace_a_file_the_dialog_did_not_ask_about_names_that_file)
{
    // One set of files serves all the cases below, since the function under test is only asked for
    // an answer and no save follows.
    write("{user}/Taken.json", untouched);
    write("{elsewhere}/Keep.json", untouched);
    // A folder bearing the name a save would use: it exists, but it is not a file that could be
    // replaced.
    resolve("{user}/Folder.json").createDirectory();

    // Each pair is the chosen path and the file to ask about, with "" for none.
    // "{user}/Live/Taken" leads to "{user}/Taken.json" because saves from subfolders land in User
    // itself, whereas "{user}/Taken.json" is the picked file and needs no second question.
    const std::pair<const char*, const char*> cases[] = {
        { "", "" },
        { "{user}/Taken", "{user}/Taken.json" },
        { "{user}/Taken.json", "" },
        { "{user}/Live/Taken", "{user}/Taken.json" },
        { "{user}/Fresh", "" },
        { "{elsewhere}/Keep", "{elsewhere}/Keep.json" },
        { "{elsewhere}/Keep.json", "" },
        { "{user}/Reverse Bloom", "" }, // a factory preset's name is refused whatever the answer
        { "{user}/Folder", "" },        // only a file is ever replaced
    };

    for (const auto& [chosen, replaced] : cases)
        EXPECT_EQ(fileASaveWouldReplaceUnasked(processor, resolve(chosen)), resolve(replaced)) << chosen;
}

TEST_F(PresetDialogs, the_load_dialog_loads_keeping_the_mix_and_refuses_what_is_no_preset)
{
    // Its mix of 0.8 differs from the 0.35 set before each load, so a load that took the mix from
    // the file would be noticed.
    const juce::String preset = R"({"parameters": {"mix": 0.8, "feedback": 0.9}, "version": "1.22.2", "plugin": "Tavrel"})";
    // Pads with trailing spaces, which JSON permits, so the two size cases differ from the normal
    // preset in length alone. The length is counted in UTF-8 bytes, as it will be on disk: 1048576
    // bytes must load and 1048577 must not.
    const auto paddedTo = [&](juce::int64 size) {
        return preset + juce::String::repeatedString(" ", (int) (size - (juce::int64) preset.getNumBytesAsUTF8()));
    };
    const auto mebibyte = (juce::int64) 1024 * 1024;

    struct Case
    {
        const char* description;
        const char* chosen;
        juce::String content; // written to chosen unless void
        const char* answer;
        // Selects the checks after the call: the file's feedback and name have been taken over, or
        // nothing has changed at all.
        bool loads;
        const char* logLine; // what is logged; "" for nothing in particular
    };

    // The order matters, because files written by one case stay for the next ones. "{user}/Warm
    // Room.json" has to exist already when the files of the same name in "{elsewhere}" and
    // "{user}/Live" are loaded, to show that these are not mistaken for the listed preset.
    // "listed" is true only for a file directly in User whose name no factory preset has.
    const Case cases[] = {
        { "cancelled", "", {}, R"({"success": false, "name": "", "listed": false})", false, "" },
        { "a file that is not there", "{elsewhere}/Gone.json", {}, R"({"success": false, "name": "", "listed": false})", false, "" },
        { "a folder", "{elsewhere}", {}, R"({"success": false, "name": "", "listed": false})", false, "" },
        { "a file that is not JSON", "{elsewhere}/Broken.json", "{not json", R"({"success": false, "name": "Broken", "listed": false})",
          false, "[PresetManager] Failed to parse preset file: " },
        { "a preset from anywhere", "{elsewhere}/Warm Room.json", preset, R"({"success": true, "name": "Warm Room", "listed": false})",
          true, "[PresetManager] Preset loaded from file: " },
        // The dialog opens in User: the file picked there is the listed preset of its name.
        { "a user preset's own file", "{user}/Warm Room.json", preset,
          R"({"success": true, "name": "Warm Room", "listed": true})", true, "" },
        { "a file elsewhere named like that user preset", "{elsewhere}/Warm Room.json", preset,
          R"({"success": true, "name": "Warm Room", "listed": false})", true, "" },
        { "a file of that name in a subfolder of User", "{user}/Live/Warm Room.json", preset,
          R"({"success": true, "name": "Warm Room", "listed": false})", true, "" },
        { "a User file named like a factory preset, which the list loads instead", "{user}/Glacier.json", preset,
          R"({"success": true, "name": "Glacier", "listed": false})", true, "" },
        { "a preset of exactly 1 MiB", "{user}/Big.json", paddedTo(mebibyte), R"({"success": true, "name": "Big", "listed": true})",
          true, "" },
        { "a file larger than 1 MiB is not read", "{elsewhere}/Huge.json", paddedTo(mebibyte + 1),
          R"({"success": false, "name": "Huge", "listed": false})", false, "[PresetDialog] Too large to be a preset: " },
        // Applied, these would send every parameter to its default.
        { "another plug-in's preset", "{elsewhere}/Other.json",
          R"({"parameters": {"cutoff": 0.5, "resonance": 0.9}, "plugin": "Other"})",
          R"({"success": false, "name": "Other", "listed": false})", false, "[PresetManager] No parameters of Tavrel in preset file: " },
        { "an empty object", "{elsewhere}/Empty.json", "{}", R"({"success": false, "name": "Empty", "listed": false})", false,
          "[PresetManager] No parameters of Tavrel in preset file: " },
        { "parameters that are not an object", "{user}/Listed.json", R"({"parameters": [0.8, 0.9]})",
          R"({"success": false, "name": "Listed", "listed": false})", false, "[PresetManager] No parameters of Tavrel in preset file: " },
        { "one of our parameters is enough", "{elsewhere}/Sparse.json", R"({"parameters": {"feedback": 0.9}})",
          R"({"success": true, "name": "Sparse", "listed": false})", true, "[PresetManager] Preset loaded from file: " },
    };

    for (const auto& c : cases)
    {
        // The "a folder" case writes no file and chooses this folder itself, so it has to be
        // created here. It also makes "Gone.json" a missing file in a folder that exists.
        resolve("{elsewhere}").createDirectory();
        // Cases without content must write nothing: their chosen path is no file, a file meant to
        // be missing, or a folder.
        if (! c.content.isEmpty())
            write(c.chosen, c.content);
        // With the parameters away from their defaults, a refused file that still reset some of
        // them would show up in the comparison with the snapshot. The mix is set after this call,
        // which would otherwise move it again.
        moveEveryParameterOffDefault(processor);
        setNormalised(processor, "mix", 0.35f);
        processor.presetManager.setCurrentPresetName("Before");
        // Taken once the setup is complete, so it holds the state the load starts from, including
        // the mix of 0.35.
        const auto before = normalisedValues(processor);

        // Created after the setup and anew for each case, so the line count below concerns this
        // load alone.
        LogCapture log;
        const auto answer = loadChosenPresetFile(processor, resolve(c.chosen));

        EXPECT_EQ(juce::JSON::toString(answer, true), c.answer) << c.description;
        // Holds for both outcomes. "Sparse.json" has no mix at all, and there too the value must
        // stay at 0.35 instead of going to its default.
        EXPECT_NEAR(normalised(processor, "mix"), 0.35f, 1.0e-6f) << c.description << ": the mix stays";
        if (c.loads)
        {
            // Each content that loads carries a feedback of 0.9, including the sparse one, so this
            // one value proves that the file was applied.
            EXPECT_NEAR(normalised(processor, "feedback"), 0.9f, 1.0e-6f) << c.description;
            EXPECT_EQ(processor.presetManager.getCurrentPresetName(), answer["name"].toString()) << c.description;
        }
        else
        {
            // Compares the whole set of values, not just those named in the file, so a partly
            // applied file fails as well.
            EXPECT_EQ(normalisedValues(processor), before) << c.description;
            EXPECT_EQ(processor.presetManager.getCurrentPresetName(), "Before") << c.description;
        }
        if (juce::String(c.logLine).isNotEmpty())
        {
            // Exactly one line is expected, so a load that reports the same problem twice fails.
            // The assertion also ends the test before lines[0] is read from an empty list.
            ASSERT_EQ(log.lines.size(), 1) << c.description;
            // The logged line is the message followed directly by the full path of the chosen
            // file.
            EXPECT_EQ(log.lines[0], c.logLine + resolve(c.chosen).getFullPathName()) << c.description;
        }
    }
}
} // namespace
