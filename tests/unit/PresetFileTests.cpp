// Preset files: the state object, the one-line JSON text, file names, and
// what happens with hostile files and failed writes.
#include "FenwardePresetManager.h"
#include "PluginProcessor.h"
#include "PresetFiles.h"
#include "support/LogCapture.h"
#include "support/PresetTestHelpers.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PresetTestHelpers;

namespace
{
// GoogleTest builds a new fixture per test, so a test starts with its own empty home and its own
// processor, and files saved by one test are not there for the next.
class PresetFile : public ::testing::Test
{
protected:
    juce::File presetsFolder() const { return processor.presetManager.getPresetsFolder(); }
    juce::File userFolder() const { return presetsFolder().getChildFile("User"); }

    // Put together by hand: getChildFile would read a name starting with "~" as a path of its own.
    juce::File userFile(const juce::String& fileName) const { return inside(userFolder(), fileName); }
    static juce::File inside(const juce::File& folder, const juce::String& fileName)
    {
        return juce::File(folder.getFullPathName() + "/" + fileName);
    }

    // Replaces a file of the same name, so a loop can reuse one name for all its cases.
    juce::File writeUserFile(const juce::String& fileName, const juce::String& text)
    {
        auto file = userFile(fileName);
        file.getParentDirectory().createDirectory();
        file.replaceWithText(text);
        return file;
    }

    // The order of these members matters. HOME must point at the temporary folder before the
    // processor is constructed, and members are destroyed in reverse, so the processor is gone
    // before the folder is deleted and HOME is put back.
    TemporaryHome home;
    TavrelProcessor processor;
    FenwardePresetManager& presets = processor.presetManager;
};

TEST_F(PresetFile, files_are_written_as_one_line_exactly_like_their_references)
{
    // The test does not create the Exports folder itself, so the export has to make the missing
    // parent folder too.
    const auto exported = home.path().getChildFile("Exports/Default state.json");
    ASSERT_TRUE(presets.savePresetToFile(exported));

    struct Case
    {
        const char* what;
        juce::File written;
        const char* reference;
    };
    const Case cases[] = {
        { "the default state exported", exported, "presets/default-state.json" },
        { "a factory preset as installed", presetsFolder().getChildFile("Factory/Reverse Bloom.json"),
          "presets/Reverse Bloom.json" },
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock written, reference;
        ASSERT_TRUE(c.written.loadFileAsData(written)) << c.what;
        ASSERT_TRUE(fixture(c.reference).loadFileAsData(reference)) << c.what;
        // The text comparison gives a readable difference on failure. The byte comparison after it
        // also catches what a conversion to text could hide.
        EXPECT_EQ(written.toString(), reference.toString()) << c.what;
        EXPECT_TRUE(written == reference) << c.what;

        // Applied and taken again, the reference's parameters come back as they were written.
        moveEveryParameterOffDefault(processor);
        const auto state = juce::JSON::parse(reference.toString());
        ASSERT_TRUE(presets.applyStateObject(state)) << c.what;
        // The copied var shares ownership of the parameters object, so it stays valid after the
        // temporary state object is gone. The reference below holds no ownership and relies on
        // state staying alive.
        const auto taken = presets.createStateObject()["parameters"];
        const auto& expected = state["parameters"].getDynamicObject()->getProperties();
        // The loop below visits only the names in the reference, so without the size check an
        // extra parameter in the new state would go unnoticed.
        EXPECT_EQ(taken.getDynamicObject()->getProperties().size(), expected.size()) << c.what;
        for (const auto& parameter : expected)
            EXPECT_EQ(juce::JSON::toString(taken[parameter.name]), juce::JSON::toString(parameter.value))
                << c.what << ": " << parameter.name.toString();
    }
}

TEST_F(PresetFile, applying_a_state_sets_the_listed_values_and_defaults_for_the_rest)
{
    struct Case
    {
        const char* text;
        bool accepted;
        std::map<juce::String, float> expected; // empty: nothing changes
    };
    // An accepted state may still change nothing: without a parameters object the values stay as
    // they were. Once a parameter is set, the unlisted ones go to their defaults. The text "0.25"
    // counts as a number and true as 1, while "nan", "inf" and 1e999 are treated as if not listed,
    // so feedback, width and density end at their defaults.
    const Case cases[] = {
        { "{}", true, {} },
        { R"({"parameters": [0.5]})", true, {} },
        { R"({"parameters": 3})", true, {} },
        { R"({"parameters": {"mix": 0.8}})", true, { { "mix", 0.8f } } },
        { R"({"parameters": {"noSuchParameter": 1, "mix": 0.8}})", true, { { "mix", 0.8f } } },
        { R"({"parameters": {"mix": "0.25", "freeze": true}, "plugin": "Other", "factory": true})", true,
          { { "mix", 0.25f }, { "freeze", 1.0f } } },
        { R"({"parameters": {"mix": 0.8, "feedback": "nan", "width": "inf", "density": 1e999}})", true,
          { { "mix", 0.8f } } },
        { "[1, 2]", false, {} },
        { "42", false, {} },
        { "", false, {} },
    };

    for (const auto& c : cases)
    {
        // Off their defaults, parameters that were left alone can be told from parameters that
        // were reset.
        moveEveryParameterOffDefault(processor);
        const auto before = normalisedValues(processor);

        EXPECT_EQ(presets.applyStateObject(juce::JSON::parse(c.text)), c.accepted) << c.text;

        // An empty map stands for "keep everything". With { mix: 0.8 }, mix must be 0.8 and the
        // others at their defaults; with an empty map each must still have its value from before.
        const bool resets = ! c.expected.empty();
        for (auto* p : processor.getParameters())
        {
            auto& ranged = *dynamic_cast<juce::RangedAudioParameter*>(p);
            const auto id = ranged.getParameterID();
            float expected = before.at(id);
            if (resets)
                expected = c.expected.count(id) != 0 ? c.expected.at(id) : ranged.getDefaultValue();
            EXPECT_NEAR(ranged.getValue(), expected, 1.0e-6f) << c.text << ": " << id;
            EXPECT_TRUE(std::isfinite(processor.apvts.getRawParameterValue(id)->load())) << c.text << ": " << id;
        }
    }
}

TEST_F(PresetFile, applying_a_state_sets_each_parameter_once_straight_to_its_final_value)
{
    // Moved before the host starts to watch, so that these changes are not counted as part of the
    // load.
    moveEveryParameterOffDefault(processor);
    HostEvents host(processor);

    ASSERT_TRUE(presets.applyStateObject(juce::JSON::parse(R"({"parameters": {"mix": 0.8, "grainShape": 0.5}})")));

    const auto& parameters = processor.getParameters();
    // Unlisted parameters count as well. A load that first reset everything and then set mix to
    // 0.8 would report two changes for mix and fail here.
    for (int index = 0; index < parameters.size(); ++index)
        EXPECT_EQ(host.valueChangesOf(index), 1) << parameters[index]->getName(64);

    for (const auto& event : host.events)
    {
        ASSERT_EQ(event.kind, 'v') << "a load opens no gesture";
        EXPECT_FLOAT_EQ(event.value, parameters[event.index]->getValue()) << "only final values pass";
    }
}

TEST_F(PresetFile, hostile_or_damaged_files_are_refused_before_they_are_parsed)
{
    // The first text is 40,000 brackets that are never closed, the second is valid JSON with 20
    // nested arrays beside a usable mix value. Only a limit on depth can refuse the second.
    juce::String deepArray, deepInsideParameters = R"({"parameters": {"mix": 0.9, "x": )";
    for (int i = 0; i < 40000; ++i)
        deepArray << "[";
    for (int i = 0; i < 20; ++i)
        deepInsideParameters << "[";
    deepInsideParameters << "1";
    for (int i = 0; i < 20; ++i)
        deepInsideParameters << "]";
    deepInsideParameters << "}}";

    // Trailing spaces are legal in JSON, so only the size can be the reason to refuse this: 28
    // characters of JSON plus 1,048,576 spaces is just over 1 MiB.
    const juce::String oversized = R"({"parameters": {"mix": 0.9}})" + juce::String::repeatedString(" ", 1024 * 1024);

    struct Case
    {
        const char* description;
        juce::String text;
    };
    const Case cases[] = {
        { "40,000 opening brackets", deepArray },
        { "20 levels inside parameters", deepInsideParameters },
        { "valid JSON over 1 MiB", oversized },
        { "an empty file", "" },
        { "not JSON", "mix = 0.9" },
        { "a top-level array", "[0.9]" },
    };

    for (const auto& c : cases)
    {
        const auto file = writeUserFile("Hostile.json", c.text);
        const auto mixBefore = normalised(processor, "mix");
        LogCapture log;

        EXPECT_FALSE(presets.loadPreset("Hostile")) << c.description;
        EXPECT_FALSE(presets.loadPresetFromFile(file)) << c.description;

        // The two refused loads together are expected to leave exactly this one line in the log.
        EXPECT_EQ(log.lines.joinIntoString("\n"), "[PresetManager] Failed to parse preset file: " + file.getFullPathName())
            << c.description;
        // Three of the texts carry 0.9, so a file applied in part before it was refused would show
        // up in the mix value.
        EXPECT_EQ(normalised(processor, "mix"), mixBefore) << c.description;
        EXPECT_EQ(presets.getCurrentPresetName(), "Default") << c.description;
    }

    // The 100 brackets are far more than the 20 levels refused above, so a check that counted
    // brackets without regard to strings would refuse this file.
    const auto withBracketsInText = writeUserFile("Brackets.json", R"({"parameters": {"mix": 0.9}, "note": ")"
                                                                      + juce::String::repeatedString("[", 100) + "\"}");
    EXPECT_TRUE(presets.loadPresetFromFile(withBracketsInText)) << "brackets inside strings do not count as nesting";
    EXPECT_NEAR(normalised(processor, "mix"), 0.9f, 1.0e-6f);
}

TEST_F(PresetFile, a_name_only_ever_names_a_file_directly_inside_its_folder)
{
    struct Case
    {
        const char* name;
        const char* fileName;
    };
    // Slashes, backslashes and colons become underscores; dots, tildes and spaces stay. "../../x"
    // turns into ".._.._x", and ".." becomes harmless as a path once the suffix makes it
    // "...json".
    const Case cases[] = {
        { "a/b", "a_b.json" },         { "a\\b", "a_b.json" },    { "a:b", "a_b.json" },
        { "../../x", ".._.._x.json" }, { "..", "...json" },       { "~x", "~x.json" },
        { "~", "~.json" },             { "~root", "~root.json" }, { " Spaced. ", " Spaced. .json" },
    };

    // JUCE reads a path that starts with "~" as relative to the working
    // folder (or another user's home): decoys there must stay untouched.
    const auto workingFolder = home.path().getChildFile("working");
    workingFolder.createDirectory();
    struct WorkingFolder
    {
        explicit WorkingFolder(const juce::File& folder) { folder.setAsCurrentWorkingDirectory(); }
        ~WorkingFolder() { previous.setAsCurrentWorkingDirectory(); }
        // This initialiser runs before the constructor's body, so it notes the old folder before
        // the switch. The object is local to the test and therefore leaves the working folder
        // before the fixture deletes the home around it.
        juce::File previous = juce::File::getCurrentWorkingDirectory();
    } inWorkingFolder(workingFolder);

    for (const auto& c : cases)
    {
        const auto decoy = inside(workingFolder, c.fileName);
        decoy.replaceWithText(R"({"parameters": {"mix": 0.1}})");

        EXPECT_FALSE(presets.isFactoryPreset(c.name)) << c.name;
        EXPECT_FALSE(presets.loadPreset(c.name)) << c.name << ": only the decoy exists";
        EXPECT_FALSE(presets.deletePreset(c.name)) << c.name;

        // Three different values show where a load reads from: 0.1 is in the decoy, 0.7 is saved,
        // and 0.2 is set just before loading. Only the saved file can bring back 0.7.
        setNormalised(processor, "mix", 0.7f);
        ASSERT_TRUE(presets.savePreset(c.name)) << c.name;
        EXPECT_TRUE(userFile(c.fileName).existsAsFile()) << c.name;
        // The current name is the cleaned one: after saving "a/b" it is "a_b".
        EXPECT_EQ(presets.getCurrentPresetName() + ".json", juce::String(c.fileName)) << c.name;

        setNormalised(processor, "mix", 0.2f);
        EXPECT_TRUE(presets.loadPreset(c.name)) << c.name;
        EXPECT_NEAR(normalised(processor, "mix"), 0.7f, 1.0e-6f) << c.name << ": loaded from the User folder";

        EXPECT_TRUE(presets.deletePreset(c.name)) << c.name;
        EXPECT_FALSE(userFile(c.fileName).exists()) << c.name;
        EXPECT_TRUE(decoy.existsAsFile()) << c.name;
        EXPECT_EQ(decoy.loadFileAsString(), R"({"parameters": {"mix": 0.1}})") << c.name;
        decoy.deleteFile();
    }

    // Here the bare names arrive without a suffix. They would mean the parent folder and the
    // folder itself, so the answer is an empty File.
    EXPECT_EQ(PresetFiles::childOf(home.path(), ".."), juce::File());
    EXPECT_EQ(PresetFiles::childOf(home.path(), ""), juce::File());
}

TEST_F(PresetFile, a_folder_in_the_way_makes_the_write_fail_and_stays)
{
    // Both kinds are needed: a plain delete can remove an empty folder but not a full one, so a
    // write that clears its target first would only show with the empty one.
    const auto emptyFolder = userFile("Empty.json");
    const auto fullFolder = userFile("Full.json");
    emptyFolder.createDirectory();
    fullFolder.getChildFile("inside.txt").create();
    const auto exportFolder = home.path().getChildFile("Exports/Folder.json");
    exportFolder.createDirectory();
    const auto plainFile = home.path().getChildFile("plain");
    plainFile.replaceWithText("not a folder");

    LogCapture log;
    EXPECT_FALSE(presets.savePreset("Empty"));
    EXPECT_FALSE(presets.savePreset("Full"));
    EXPECT_FALSE(presets.savePresetToFile(exportFolder));
    // The parent of this path is a plain file, so no folder can be made there.
    EXPECT_FALSE(presets.savePresetToFile(plainFile.getChildFile("Inside.json")));

    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.joinIntoString("\n");
    EXPECT_TRUE(emptyFolder.isDirectory());
    EXPECT_TRUE(fullFolder.getChildFile("inside.txt").existsAsFile());
    EXPECT_TRUE(exportFolder.isDirectory());
    EXPECT_EQ(plainFile.loadFileAsString(), "not a folder");
    EXPECT_EQ(presets.getCurrentPresetName(), "Default");
    // JUCE's TemporaryFile puts "_temp" into the names it makes, which is what this pattern looks
    // for.
    EXPECT_EQ(userFolder().findChildFiles(juce::File::findFiles, false, "*_temp*").size(), 0) << "no temporary file is left";
}

// Runs body in a child process whose files may not grow beyond maximumBytes;
// answers the child's exit code (what body returned).
int runWithFileSizeLimit(rlim_t maximumBytes, const std::function<int()>& body)
{
    // A process that has lowered its hard limit cannot normally raise it again, so the limit is
    // set in a child. The child works on a copy of the memory but on the same files: what body
    // changes in objects is lost to the parent, what it does on disk stays.
    const pid_t child = fork();
    if (child == 0)
    {
        // Without this the kernel ends the child at the first write past the limit.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit { maximumBytes, maximumBytes };
        setrlimit(RLIMIT_FSIZE, &limit);
        // Ends the child without running destructors. Otherwise it would carry on with the test
        // and delete the home the parent is still using. Only the low eight bits reach the parent,
        // so body should return small codes.
        _exit(body());
    }

    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal answers 100 plus its number, for example 111 for signal 11, which
    // stays apart from the codes 0 to 7 used below.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST_F(PresetFile, a_short_write_answers_false_and_keeps_the_earlier_file)
{
    ASSERT_TRUE(presets.savePreset("Kept"));
    const auto exported = home.path().getChildFile("Kept export.json");
    ASSERT_TRUE(presets.savePresetToFile(exported));
    const auto savedText = userFile("Kept.json").loadFileAsString();
    // A name other than "Kept", so that a failed save which still changed the current name can be
    // noticed.
    presets.setCurrentPresetName("Before");

    // Makes the new preset differ from the one on disk; otherwise an overwritten file would look
    // the same as a kept one.
    setNormalised(processor, "mix", 0.9f);
    // The limit has to be smaller than a preset's text, so that the write breaks off partway.
    const int result = runWithFileSizeLimit(64, [this, &exported] {
        const bool saved = presets.savePreset("Kept");
        const bool savedToFile = presets.savePresetToFile(exported);
        const bool nameKept = presets.getCurrentPresetName() == "Before";
        // Expectations that failed in the child would not reach the parent's test result, so the
        // outcome travels as bits: an export that answered true and a changed name give 2 + 4 = 6.
        return (saved ? 1 : 0) | (savedToFile ? 2 : 0) | (nameKept ? 0 : 4);
    });

    EXPECT_EQ(result, 0) << "1: save answered true, 2: export answered true, 4: the current name changed";
    EXPECT_EQ(userFile("Kept.json").loadFileAsString(), savedText);
    EXPECT_EQ(exported.loadFileAsString(), savedText);
    EXPECT_EQ(userFolder().findChildFiles(juce::File::findFiles, false, "*_temp*").size(), 0) << "no temporary file is left";
}
} // namespace
