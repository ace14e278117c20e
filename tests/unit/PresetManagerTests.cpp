// The preset manager's operations by name: load, save, export, import,
// delete, list and step, with their answers, log lines and current name.
#include "FenwardePresetManager.h"
#include "PluginProcessor.h"
#include "support/LogCapture.h"
#include "support/PresetTestHelpers.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <functional>

using namespace PresetTestHelpers;

namespace
{
// Names one parameter the plug-in knows, so the text is accepted on both ways in: loading by name
// takes even "{}", while importing a file refuses one that names no parameter of the plug-in.
const juce::String mixAt80 = R"({"parameters": {"mix": 0.8}, "version": "1.22.2", "plugin": "Tavrel"})";

// One processor with its own temporary home, made anew for each table row or test, so that files,
// the current name and the remembered list place never leak from one check into the next.
struct Presets
{
    // The processor is made in the body, once home exists. Since home is also declared before it,
    // the processor is destroyed first, and its whole life falls inside that of the temporary
    // home.
    Presets() { processor = std::make_unique<TavrelProcessor>(); }

    juce::File folder(const char* name) const { return manager().getPresetsFolder().getChildFile(name); }
    juce::File user(const juce::String& fileName) const { return folder("User").getChildFile(fileName); }

    // Creates the parent folder first, so a test can name a nested path such as "Any/My:
    // Sound.txt" or "Sub/Deep.json" without preparing it. An existing file is replaced, not
    // appended to.
    juce::File write(const juce::File& file, const juce::String& text) const
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText(text);
        return file;
    }

    FenwardePresetManager& manager() const { return processor->presetManager; }

    TemporaryHome home;
    std::unique_ptr<TavrelProcessor> processor;
};

TEST(PresetManager, answers_each_operation_with_its_result_log_line_and_current_name)
{
    // One row: setUp prepares files or state, operation is the single call under test, and the
    // other fields are what must be seen afterwards. An empty setUp is allowed and skipped,
    // because calling an empty std::function would throw.
    struct Case
    {
        const char* description;
        std::function<void(Presets&)> setUp;
        std::function<bool(Presets&)> operation;
        bool result;
        juce::String logLine; // "{home}" stands for the home folder; empty: no line
        juce::String currentName;
    };

    // The rows pin how names are derived. By name, separators become underscores, so
    // "Nothing:here" is looked up as "Nothing_here" and "A/B" collides with the factory file
    // A_B.json. An import keeps the file's own name without its extension, as in "My: Sound". An
    // export swaps a foreign extension for .json ("My.Preset" gives "My.json") but leaves one that
    // already says json in capitals.
    const Case cases[] = {
        { "load an empty name", {}, [](Presets& p) { return p.manager().loadPreset(""); }, false, "", "Default" },
        { "load a missing name", {}, [](Presets& p) { return p.manager().loadPreset("Nothing:here"); }, false,
          "[PresetManager] Preset not found: Nothing_here", "Default" },
        { "load a user preset", [](Presets& p) { p.write(p.user("Mine.json"), mixAt80); },
          [](Presets& p) { return p.manager().loadPreset("Mine"); }, true, "[PresetManager] Preset loaded: Mine", "Mine" },
        { "load a user preset that is not JSON", [](Presets& p) { p.write(p.user("Broken.json"), "{mix"); },
          [](Presets& p) { return p.manager().loadPreset("Broken"); }, false, "", "Default" },
        { "load a user preset holding {}", [](Presets& p) { p.write(p.user("Empty.json"), "{}"); },
          [](Presets& p) { return p.manager().loadPreset("Empty"); }, true, "[PresetManager] Preset loaded: Empty",
          "Empty" },
        { "import a missing file", {},
          [](Presets& p) { return p.manager().loadPresetFromFile(p.home.path().getChildFile("gone.json")); }, false,
          "[PresetManager] File not found: {home}/gone.json", "Default" },
        { "import a file that is not JSON", [](Presets& p) { p.write(p.home.path().getChildFile("bad.json"), "{mix"); },
          [](Presets& p) { return p.manager().loadPresetFromFile(p.home.path().getChildFile("bad.json")); }, false,
          "[PresetManager] Failed to parse preset file: {home}/bad.json", "Default" },
        // Loaded by name, a stored "{}" still applies (above); a file from
        // anywhere that names none of our parameters is another plug-in's.
        { "import a file holding {}", [](Presets& p) { p.write(p.home.path().getChildFile("empty.json"), "{}"); },
          [](Presets& p) { return p.manager().loadPresetFromFile(p.home.path().getChildFile("empty.json")); }, false,
          "[PresetManager] No parameters of Tavrel in preset file: {home}/empty.json", "Default" },
        { "import a preset", [](Presets& p) { p.write(p.home.path().getChildFile("Any/My: Sound.txt"), mixAt80); },
          [](Presets& p) { return p.manager().loadPresetFromFile(p.home.path().getChildFile("Any/My: Sound.txt")); },
          true, "[PresetManager] Preset loaded from file: {home}/Any/My: Sound.txt", "My: Sound" },
        { "save an empty name", {}, [](Presets& p) { return p.manager().savePreset(""); }, false, "", "Default" },
        { "save over a factory preset", {}, [](Presets& p) { return p.manager().savePreset("Glacier"); }, false,
          "[PresetManager] Cannot overwrite factory preset: Glacier", "Default" },
        { "save over a factory preset by a name that sanitises to it",
          [](Presets& p) { p.write(p.folder("Factory").getChildFile("A_B.json"), "{}"); },
          [](Presets& p) { return p.manager().savePreset("A/B"); }, false,
          "[PresetManager] Cannot overwrite factory preset: A/B", "Default" },
        { "save a name with separators", {}, [](Presets& p) { return p.manager().savePreset("Verse/Chorus"); }, true,
          "[PresetManager] Preset saved: Verse_Chorus", "Verse_Chorus" },
        { "export with another extension", {},
          [](Presets& p) { return p.manager().savePresetToFile(p.home.path().getChildFile("New/Thing.txt")); }, true,
          "[PresetManager] Preset saved to file: {home}/New/Thing.json", "Thing" },
        { "export with the extension in capitals", {},
          [](Presets& p) { return p.manager().savePresetToFile(p.home.path().getChildFile("Thing.JSON")); }, true,
          "[PresetManager] Preset saved to file: {home}/Thing.JSON", "Thing" },
        { "export a name with a dot", {},
          [](Presets& p) { return p.manager().savePresetToFile(p.home.path().getChildFile("My.Preset")); }, true,
          "[PresetManager] Preset saved to file: {home}/My.json", "My" },
        { "delete an empty name", {}, [](Presets& p) { return p.manager().deletePreset(""); }, false, "", "Default" },
        { "delete a factory preset", {}, [](Presets& p) { return p.manager().deletePreset("Glacier"); }, false,
          "[PresetManager] Cannot delete factory preset: Glacier", "Default" },
        { "delete a missing user preset", {}, [](Presets& p) { return p.manager().deletePreset("Nothing"); }, false, "",
          "Default" },
        { "delete a user preset", [](Presets& p) { p.write(p.user("Mine.json"), mixAt80); },
          [](Presets& p) { return p.manager().deletePreset("Mine"); }, true, "", "Default" },
        { "delete the current preset", [](Presets& p) { p.write(p.user("Mine.json"), mixAt80); p.manager().loadPreset("Mine"); },
          [](Presets& p) { return p.manager().deletePreset("Mine"); }, true, "", "Default" },
    };

    for (const auto& c : cases)
    {
        // A new processor per row makes "Default" the starting name everywhere and lets the rows
        // stand in any order.
        Presets presets;
        if (c.setUp)
            c.setUp(presets);

        // Capturing starts only after setUp. The row that deletes the current preset loads it
        // first, and that load's own log line would otherwise break the row's expectation of no
        // line.
        LogCapture log;
        EXPECT_EQ(c.operation(presets), c.result) << c.description;

        // The home folder differs from row to row and is known only now, so the placeholder is
        // filled in here rather than in the table.
        const auto expectedLine = c.logLine.replace("{home}", presets.home.path().getFullPathName());
        // All captured lines are joined before comparing, so an extra line fails the row just as a
        // wrong one does.
        EXPECT_EQ(log.lines.joinIntoString("\n"), expectedLine) << c.description;
        EXPECT_EQ(presets.manager().getCurrentPresetName(), c.currentName) << c.description;
    }
}

TEST(PresetManager, saves_and_exports_the_current_values_and_imports_without_copying)
{
    Presets presets;
    // The value 0.8 is what both files must carry. Every later check moves the parameter off it
    // and expects it back.
    setNormalised(*presets.processor, "mix", 0.8f);
    ASSERT_TRUE(presets.manager().savePreset("Loud"));
    // Given without an extension on purpose: the export adds .json, which is why the import below
    // has to ask for withFileExtension("json").
    const auto exported = presets.home.path().getChildFile("Elsewhere/Loud copy");
    ASSERT_TRUE(presets.manager().savePresetToFile(exported));

    // Moves the parameter away, so that finding 0.8 after the load proves the value came from the
    // file and not from what was still set.
    setNormalised(*presets.processor, "mix", 0.1f);
    ASSERT_TRUE(presets.manager().loadPreset("Loud"));
    EXPECT_NEAR(normalised(*presets.processor, "mix"), 0.8f, 1.0e-6f);

    // Needed a second time: the load above has just restored 0.8, and an import that did nothing
    // would pass unnoticed.
    setNormalised(*presets.processor, "mix", 0.1f);
    ASSERT_TRUE(presets.manager().loadPresetFromFile(exported.withFileExtension("json")));
    EXPECT_NEAR(normalised(*presets.processor, "mix"), 0.8f, 1.0e-6f);
    EXPECT_EQ(presets.manager().getCurrentPresetName(), "Loud copy");
    EXPECT_FALSE(presets.user("Loud copy.json").exists()) << "an import stays where it is";

    ASSERT_TRUE(presets.manager().deletePreset("Loud"));
    EXPECT_FALSE(presets.user("Loud.json").exists());
}

// Only the listed user preset's own file may be offered for deletion, so the
// current preset carries whether it came from that file: a file of the same
// name elsewhere, a factory preset or a User file a factory preset shadows is
// another file than the one deleting by name removes.
TEST(PresetManager, notes_whether_the_current_preset_is_the_listed_user_presets_own_file)
{
    // Here operation returns true when the whole sequence went as meant, including an expected
    // refusal, so one EXPECT_TRUE serves every row. The listed flag is then checked apart from the
    // name, since several rows share a name and differ only in the flag.
    struct Case
    {
        const char* description;
        std::function<bool(Presets&)> operation;
        juce::String currentName;
        bool listed;
    };

    // Has the same file name as the user preset but lies in another folder, so only a comparison
    // of the full file, not of the name, can tell the two apart.
    const auto elsewhere = [](Presets& p) { return p.home.path().getChildFile("Elsewhere/Warm Room.json"); };
    // "Tape:Room.json" lies in the User folder, yet loading by name would look for "Tape_Room", so
    // the import must not count as listed. "Smoke" and "Glacier" rely on factory presets of those
    // names being present. The refused load shows that a failure leaves both the name and the flag
    // of the earlier preset in place.
    const Case cases[] = {
        { "a fresh processor", [](Presets&) { return true; }, "Default", false },
        { "load a user preset by name", [](Presets& p) { return p.manager().loadPreset("Warm Room"); }, "Warm Room",
          true },
        { "load a factory preset by name", [](Presets& p) { return p.manager().loadPreset("Glacier"); }, "Glacier",
          false },
        { "load by name a user preset that a factory preset shadows",
          [](Presets& p) { return p.manager().loadPreset("Smoke"); }, "Smoke", false },
        { "import a file of a user preset's name from elsewhere",
          [&](Presets& p) { return p.manager().loadPresetFromFile(elsewhere(p)); }, "Warm Room", false },
        { "import the user preset's own file",
          [](Presets& p) { return p.manager().loadPresetFromFile(p.user("Warm Room.json")); }, "Warm Room", true },
        { "import a User file that a factory preset shadows",
          [](Presets& p) { return p.manager().loadPresetFromFile(p.user("Smoke.json")); }, "Smoke", false },
        { "import a User file whose name does not name it",
          [](Presets& p) { return p.manager().loadPresetFromFile(p.user("Tape:Room.json")); }, "Tape:Room", false },
        { "save by name", [](Presets& p) { return p.manager().savePreset("New/Take"); }, "New_Take", true },
        { "export elsewhere under a user preset's name",
          [&](Presets& p) { return p.manager().savePresetToFile(elsewhere(p)); }, "Warm Room", false },
        { "export onto the user preset's own file",
          [](Presets& p) { return p.manager().savePresetToFile(p.user("Warm Room.json")); }, "Warm Room", true },
        { "a name alone", [](Presets& p) { return p.manager().setCurrentPresetName("Warm Room"), true; }, "Warm Room",
          false },
        { "a refused load after the listed one",
          [](Presets& p) { return p.manager().loadPreset("Warm Room") && ! p.manager().loadPreset("Broken"); },
          "Warm Room", true },
        { "delete the current preset",
          [](Presets& p) { return p.manager().loadPreset("Warm Room") && p.manager().deletePreset("Warm Room"); },
          "Default", false },
    };

    for (const auto& c : cases)
    {
        Presets presets;
        // Every row gets the same files, whether it uses them or not, so a row differs from its
        // neighbours only by its operation.
        for (const auto* name : { "Warm Room.json", "Smoke.json", "Tape:Room.json" })
            presets.write(presets.user(name), mixAt80);
        // Text that cannot be parsed, for the row that needs a load to be refused after a good
        // one.
        presets.write(presets.user("Broken.json"), "{mix");
        presets.write(elsewhere(presets), mixAt80);

        EXPECT_TRUE(c.operation(presets)) << c.description;
        const auto current = presets.manager().getCurrentPreset();
        EXPECT_EQ(current.name, c.currentName) << c.description;
        EXPECT_EQ(current.listed, c.listed) << c.description;
    }
}

TEST(PresetManager, a_factory_preset_shadows_a_user_preset_of_the_same_name)
{
    Presets presets;
    // The user file says 0.8 and the factory preset 0.55, so the value of "mix" after loading
    // shows which of the two was read.
    presets.write(presets.user("Glacier.json"), mixAt80);

    ASSERT_TRUE(presets.manager().loadPreset("Glacier"));
    EXPECT_NEAR(normalised(*presets.processor, "mix"), 0.55f, 1.0e-6f) << "the factory Glacier mixes at 55 %";
    // Deleting by name resolves to the factory preset and is refused. The user file behind it must
    // survive, which the next line checks.
    EXPECT_FALSE(presets.manager().deletePreset("Glacier"));
    EXPECT_TRUE(presets.user("Glacier.json").existsAsFile());
}

TEST(PresetManager, lists_both_folders_once_per_exact_name_sorted_ignoring_case)
{
    Presets presets;
    // Removes the presets put there for the processor, so the list holds only what this test
    // writes.
    presets.folder("Factory").deleteRecursively();
    for (auto name : { "Beta.json", "alpha.json" })
        presets.write(presets.folder("Factory").getChildFile(name), "{}");
    // "Beta" is in both folders and counts once, while "beta" differs in case and counts as a name
    // of its own. The text file and the preset in a subfolder must be left out, and so must the
    // folder named like a preset that is created below. That leaves five names: .Gamma_temp1a2b,
    // alpha, Beta, beta and Gamma.
    for (auto name : { "Beta.json", "beta.json", "Gamma.json", ".Gamma_temp1a2b.json", "notes.txt", "Sub/Deep.json" })
        presets.write(presets.user(name), "{}");
    presets.user("Folder.json").createDirectory();

    const auto names = presets.manager().getPresetNames();

    ASSERT_EQ(names.size(), 5) << names.joinIntoString(", ");
    EXPECT_EQ(names[0], ".Gamma_temp1a2b") << "a left-over temporary file is listed";
    EXPECT_EQ(names[1], "alpha");
    // Sorting ignores case, so these two compare as equal and either order is accepted.
    EXPECT_TRUE((names[2] == "Beta" && names[3] == "beta") || (names[2] == "beta" && names[3] == "Beta"))
        << names.joinIntoString(", ");
    EXPECT_EQ(names[4], "Gamma");
}

TEST(PresetManager, with_no_preset_folders_the_list_is_empty_and_stepping_keeps_the_name)
{
    Presets presets;
    presets.folder("Factory").deleteRecursively();

    EXPECT_TRUE(presets.manager().getPresetNames().isEmpty());
    // With nothing to step to, both directions answer with the current name instead of an empty
    // one.
    EXPECT_EQ(presets.manager().getNextPresetName(), "Default");
    EXPECT_EQ(presets.manager().getPreviousPresetName(), "Default");
}

TEST(PresetManager, steps_through_the_list_with_wrap_around_and_remembers_where_it_was)
{
    Presets presets;
    presets.folder("Factory").deleteRecursively();
    for (auto name : { "A", "B", "C", "D" })
        presets.write(presets.user(juce::String(name) + ".json"), "{}");
    auto& manager = presets.manager();

    // The steps share one manager and build on each other, so their order matters. Asking for the
    // next or previous name only reads: both questions are put to the same state, and neither
    // loads anything.
    struct Step
    {
        std::function<void()> action;
        const char* next;
        const char* previous;
    };
    // With A, B, C and D listed, D steps on to A and A steps back to D. Deleting C, at index 2,
    // leaves A, B and D. The remembered index 2 then gives index 3 as next, which wraps round to
    // A, and index 1 as previous, which is B.
    const Step steps[] = {
        { [] {}, "A", "A" }, // "Default" is not listed and nothing was remembered yet
        { [&] { manager.loadPreset("B"); }, "C", "A" },
        { [&] { manager.loadPreset("D"); }, "A", "C" },
        { [&] { manager.loadPreset("A"); }, "B", "D" },
        { [&] { manager.loadPreset("C"); }, "D", "B" },
        // The current preset goes: its remembered place stands in, so "D",
        // which moves into that place, is passed over.
        { [&] { EXPECT_TRUE(manager.deletePreset("C")); }, "A", "B" },
    };

    for (size_t i = 0; i < std::size(steps); ++i)
    {
        steps[i].action();
        EXPECT_EQ(manager.getNextPresetName(), steps[i].next) << "step " << i;
        EXPECT_EQ(manager.getPreviousPresetName(), steps[i].previous) << "step " << i;
    }
    // The deletion has put the name back to "Default", so the last step's answers came from the
    // remembered place and not from the name.
    EXPECT_EQ(manager.getCurrentPresetName(), "Default");
}
} // namespace
