// Entries in a preset folder that are not plain preset files: a named pipe,
// a link to an endless device, a link loop, a folder named like a preset, and
// a file that reads on past the size limit after reporting less. Construction,
// the list, loading by name and the dialogs pass each over (or refuse it when
// it is picked) quickly, and leave it as it was. A hang ends the program
// through the deadline instead of stalling the run.
#include "editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "support/CaseName.h"
#include "support/Deadline.h"
#include "support/LogCapture.h"
#include "support/PresetTestHelpers.h"
#include "support/TemporaryHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace PresetTestHelpers;
using namespace std::chrono_literals;

namespace
{
struct OddEntry
{
    std::string name;
    std::function<bool(const juce::File&)> make;
    // A regular file once its link is followed: only a read can tell that it
    // is no preset, so it is listed, and refused when it is read.
    bool readable;
};

// Each makes the entry at the given path.
bool makeNamedPipe(const juce::File& at)
{
    return ::mkfifo(at.getFullPathName().toRawUTF8(), 0644) == 0;
}

bool makeFolderWithAFile(const juce::File& at)
{
    return at.getChildFile("inside.json").create().wasOk();
}

bool makeLinkTo(const char* target, const juce::File& at)
{
    return ::symlink(target, at.getFullPathName().toRawUTF8()) == 0;
}

const OddEntry oddEntries[] = {
    { "a named pipe", makeNamedPipe, false },
    { "a link to an endless device", [](const juce::File& at) { return makeLinkTo("/dev/zero", at); }, false },
    { "a link loop", [](const juce::File& at) { return makeLinkTo(at.getFileName().toRawUTF8(), at); }, false },
    { "a folder named like a preset", makeFolderWithAFile, false },
    // Files under /proc report a size of 0 and read on, as a file that grows
    // while it is read does; this one holds far more than the limit.
    { "a file that reads on past the limit", [](const juce::File& at) { return makeLinkTo("/proc/self/pagemap", at); },
      true },
};

void PrintTo(const OddEntry& entry, std::ostream* stream)
{
    *stream << entry.name;
}

// What stands at a path, links not followed: its kind, a link's target, a
// folder's entries, a file's text.
std::string describe(const juce::File& entry)
{
    const auto path = entry.getFullPathName();
    struct stat info;
    if (::lstat(path.toRawUTF8(), &info) != 0)
        return "nothing";

    if (S_ISLNK(info.st_mode))
    {
        char target[4096];
        const auto length = ::readlink(path.toRawUTF8(), target, sizeof(target));
        return "link to " + std::string(target, (size_t) juce::jmax<ssize_t>(0, length));
    }
    if (S_ISFIFO(info.st_mode))
        return "named pipe";
    if (S_ISREG(info.st_mode))
        return "file: " + entry.loadFileAsString().toStdString();
    if (! S_ISDIR(info.st_mode))
        return "other";

    auto children = entry.findChildFiles(juce::File::findFilesAndDirectories, false, "*");
    children.sort();
    std::string folder = "folder {";
    for (const auto& child : children)
        folder += " " + child.getFileName().toStdString() + ": " + describe(child) + ";";
    return folder + " }";
}

class OddPresetEntry : public ::testing::TestWithParam<OddEntry>
{
protected:
    void make(const juce::File& at) const
    {
        at.getParentDirectory().createDirectory();
        ASSERT_TRUE(GetParam().make(at)) << GetParam().name << " at " << at.getFullPathName();
    }

    std::string within(const char* what) const { return what + std::string(" with ") + GetParam().name; }
};

TEST_P(OddPresetEntry, a_processor_constructs_past_it_and_leaves_it_alone)
{
    TemporaryHome home;
    const auto presets = home.path().getChildFile("Library/Tavrel/Presets");
    const auto odd = presets.getChildFile("User/Odd.json");
    const juce::File markers[] = { presets.getChildFile("Factory/.factory-version"),
                                   presets.getChildFile(".user-migration-version") };
    make(odd);
    std::vector<std::string> markersBefore;
    for (const auto& marker : markers)
    {
        make(marker);
        markersBefore.push_back(describe(marker));
    }
    const auto old = presets.getChildFile("User/Old.json");
    const juce::String oldText = R"({"parameters": {"delayTime": 1.0}})";
    old.replaceWithText(oldText);
    const auto oddBefore = describe(odd);

    LogCapture log;
    {
        const Deadline deadline(within("constructing a processor"), patience);
        TavrelProcessor processor;
    }

    EXPECT_EQ(log.lines, juce::StringArray { "[PresetManager] Factory presets initialized: 56" });
    EXPECT_EQ(describe(odd), oddBefore);
    EXPECT_NE(old.loadFileAsString(), oldText) << "the migration goes on past it";
    // A marker that reads as something else is stale and is rewritten; one
    // that is not a file stays, and both jobs run again next time.
    for (size_t i = 0; i < std::size(markers); ++i)
        EXPECT_EQ(describe(markers[i]), GetParam().readable ? "file: 1.22.2" : markersBefore[i])
            << markers[i].getFileName();
}

TEST_P(OddPresetEntry, the_list_and_the_operations_by_name_pass_it_over)
{
    TemporaryHome home;
    TavrelProcessor processor;
    auto& presets = processor.presetManager;
    const auto folder = presets.getPresetsFolder();
    make(folder.getChildFile("User/Odd.json"));
    make(folder.getChildFile("Factory/Odd factory.json"));
    const auto before = describe(folder);
    moveEveryParameterOffDefault(processor);
    const auto values = normalisedValues(processor);
    const bool readable = GetParam().readable;

    LogCapture log;
    {
        const Deadline deadline(within("listing and loading by name"), patience);

        const auto names = presets.getPresetNames();
        EXPECT_EQ(names.contains("Odd"), readable);
        EXPECT_EQ(names.contains("Odd factory"), readable);
        EXPECT_EQ(names.size(), readable ? 58 : 56);

        EXPECT_FALSE(presets.loadPreset("Odd"));
        EXPECT_FALSE(presets.loadPreset("Odd factory"));

        // A link to a regular file is a preset like any other: saving over
        // it replaces it and deleting removes it.
        if (! readable)
        {
            EXPECT_FALSE(presets.isFactoryPreset("Odd factory"));
            EXPECT_FALSE(presets.savePreset("Odd"));
            EXPECT_FALSE(presets.deletePreset("Odd"));
        }
    }

    const auto expectedLog = readable ? juce::StringArray {}
                                      : juce::StringArray { "[PresetManager] Preset not found: Odd",
                                                            "[PresetManager] Preset not found: Odd factory" };
    EXPECT_EQ(log.lines, expectedLog);
    EXPECT_EQ(normalisedValues(processor), values);
    EXPECT_EQ(presets.getCurrentPresetName(), "Default");
    EXPECT_EQ(describe(folder), before);
}

TEST_P(OddPresetEntry, the_dialogs_refuse_it_when_it_is_picked)
{
    TemporaryHome home;
    TavrelProcessor processor;
    const juce::File picks[] = { processor.presetManager.getPresetsFolder().getChildFile("User/Odd.json"),
                                 home.path().getChildFile("Elsewhere/Odd.json") };
    for (const auto& pick : picks)
        make(pick);
    const auto before = describe(home.path());
    moveEveryParameterOffDefault(processor);
    const auto values = normalisedValues(processor);
    const bool readable = GetParam().readable;

    for (const auto& pick : picks)
    {
        LogCapture log;
        const Deadline deadline(within("the dialogs"), patience);

        // Only a file is named back, as for a folder picked to load.
        const auto loaded = loadChosenPresetFile(processor, pick);
        EXPECT_EQ(juce::JSON::toString(loaded, true),
                  readable ? R"({"success": false, "name": "Odd", "listed": false})" : R"({"success": false, "name": "", "listed": false})")
            << pick.getFullPathName();
        EXPECT_EQ(log.lines.joinIntoString("\n"),
                  readable ? "[PresetManager] Failed to parse preset file: " + pick.getFullPathName() : "");

        if (! readable)
        {
            const auto saved = saveChosenPresetFile(processor, pick);
            EXPECT_EQ(juce::JSON::toString(saved, true), R"({"success": false, "name": "Odd", "listed": false})")
                << pick.getFullPathName();
        }
    }

    EXPECT_EQ(normalisedValues(processor), values);
    EXPECT_EQ(processor.presetManager.getCurrentPresetName(), "Default");
    EXPECT_EQ(describe(home.path()), before);
}

INSTANTIATE_TEST_SUITE_P(PresetFolder, OddPresetEntry, ::testing::ValuesIn(oddEntries), CaseName());
} // namespace
