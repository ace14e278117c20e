// Installing the factory presets and migrating older user presets, each once
// per version, at every construction of the processor; and the migration's
// rule applied to every older preset file when it is loaded.
#include "FenwardePresetManager.h"
#include "PluginProcessor.h"
#include "UserPresetMigration.h"
#include "editor/PluginEditor.h"
#include "support/LogCapture.h"
#include "support/PresetTestHelpers.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <utility>

using namespace PresetTestHelpers;

namespace
{
// Every test gets an empty temporary home, and the work under test happens as a side effect of
// constructing a processor: the constructor writes the factory library, migrates the User folder
// and leaves a version marker for each job. A test therefore puts files in place first, calls
// construct(), then compares the disk and the log. The path helpers create nothing, so a test
// makes the folders it needs.
class Installation : public ::testing::Test
{
protected:
    juce::File presetsFolder() const { return home.path().getChildFile("Library/Tavrel/Presets"); }
    juce::File factory(const juce::String& name = {}) const
    {
        // With no name this answers the Factory folder itself, which factoryFileCount() relies on.
        const auto folder = presetsFolder().getChildFile("Factory");
        return name.isEmpty() ? folder : folder.getChildFile(name);
    }
    juce::File factoryMarker() const { return factory(".factory-version"); }
    juce::File migrationMarker() const { return presetsFolder().getChildFile(".user-migration-version"); }
    juce::File user(const juce::String& name) const { return presetsFolder().getChildFile("User").getChildFile(name); }

    // A folder named like a preset is not counted, nor is the marker, which lacks the .json
    // ending.
    int factoryFileCount() const { return factory().findChildFiles(juce::File::findFiles, false, "*.json").size(); }

    // Constructs (and drops) a processor, answering what it logged.
    juce::StringArray construct()
    {
        // Capturing has to begin before the processor exists, because the lines of interest come
        // from its constructor. The result is copied before either local is destroyed, so it holds
        // nothing logged during destruction.
        LogCapture log;
        TavrelProcessor processor;
        return log.lines;
    }

    // Lives as long as the test, so several construct() calls in one test see the same disk, as
    // successive launches would.
    TemporaryHome home;
};

TEST_F(Installation, the_first_run_writes_the_library_and_both_markers)
{
    EXPECT_EQ(construct(), juce::StringArray { "[PresetManager] Factory presets initialized: 56" });

    EXPECT_EQ(factoryFileCount(), 56);
    // The count alone would accept a wrong name in place of a right one; together the two checks
    // fix the exact set.
    for (const auto& preset : getFactoryPresets())
        EXPECT_TRUE(factory(preset.name + ".json").existsAsFile()) << preset.name;
    EXPECT_EQ(factoryMarker().loadFileAsString(), "1.22.2");
    EXPECT_EQ(migrationMarker().loadFileAsString(), "1.22.2");
    // With no user presets to migrate, construction does not create their folder.
    EXPECT_FALSE(presetsFolder().getChildFile("User").exists());

    const auto glacier = juce::JSON::parse(factory("Glacier.json"));
    EXPECT_TRUE((bool) glacier["factory"]);
    // Null unless "parameters" is an object, hence the assertion before it is used.
    auto* parameters = glacier["parameters"].getDynamicObject();
    ASSERT_NE(parameters, nullptr);
    const auto& properties = parameters->getProperties();
    // Both names begin with "delay", and 'S' comes before 'T', so delayScatter is first.
    EXPECT_EQ(properties.getName(0).toString(), "delayScatter") << "keys in code-point order";
    EXPECT_EQ(properties.getName(1).toString(), "delayTime");
    EXPECT_EQ(properties.getName(properties.size() - 1).toString(), "width");
}

// The cases share one library, so each sets the marker and the preset afresh and does not depend
// on what the case before left.
TEST_F(Installation, a_current_marker_leaves_the_library_alone_and_a_stale_one_rewrites_it)
{
    construct();

    struct Case
    {
        const char* marker;
        bool current;
    };
    // Surrounding white space is ignored, but the rest must match as text. "1.22.20" rules out a
    // prefix match and also shows that a later version counts as stale, and "1.22.2 beta" is
    // refused although its leading numbers are the current ones.
    const Case cases[] = {
        { "1.22.2", true },   { "1.22.2\n", true },  { "  1.22.2  ", true }, { "1.22.1", false },
        { "1.22.20", false }, { "v1.22.2", false },  { "", false },          { "1.22.2 beta", false },
    };

    for (const auto& c : cases)
    {
        factoryMarker().replaceWithText(c.marker);
        // This text is the telltale: it survives if the library is left alone, and since it is not
        // JSON, a Glacier.json that parses to an object must have been rewritten.
        factory("Glacier.json").replaceWithText("edited by hand");

        const auto log = construct();

        if (c.current)
        {
            EXPECT_TRUE(log.isEmpty()) << "'" << c.marker << "'";
            EXPECT_EQ(factory("Glacier.json").loadFileAsString(), "edited by hand") << "'" << c.marker << "'";
        }
        else
        {
            EXPECT_EQ(log, juce::StringArray { "[PresetManager] Factory presets initialized: 56" }) << "'" << c.marker << "'";
            EXPECT_TRUE(juce::JSON::parse(factory("Glacier.json")).isObject()) << "'" << c.marker << "'";
            EXPECT_EQ(factoryMarker().loadFileAsString(), "1.22.2");
        }
    }
}

TEST_F(Installation, a_file_that_cannot_be_written_keeps_the_marker_stale_until_it_can)
{
    // Creating the inner file also creates its parent, so Glacier.json becomes a folder that is
    // not empty and cannot simply be replaced by a file.
    factory("Glacier.json/inside.txt").create(); // a folder where a preset belongs

    // One blocked preset does not stop the others: 56 - 1 = 55 are written. Withholding the marker
    // is what makes the next construction try again.
    EXPECT_EQ(construct(), juce::StringArray { "[PresetManager] Factory presets initialized: 55" });
    EXPECT_FALSE(factoryMarker().exists());
    EXPECT_TRUE(factory("Glacier.json").isDirectory());

    factory("Glacier.json").deleteRecursively();
    EXPECT_EQ(construct(), juce::StringArray { "[PresetManager] Factory presets initialized: 56" });
    EXPECT_EQ(factoryMarker().loadFileAsString(), "1.22.2");
}

TEST_F(Installation, a_folder_in_place_of_the_marker_lets_the_library_be_written_every_time)
{
    // The folder can neither be read as a current version nor be overwritten with one, so both
    // constructions below do the full work and still report success.
    factoryMarker().getChildFile("inside.txt").create();

    EXPECT_EQ(construct(), juce::StringArray { "[PresetManager] Factory presets initialized: 56" });
    EXPECT_EQ(construct(), juce::StringArray { "[PresetManager] Factory presets initialized: 56" });
    EXPECT_TRUE(factoryMarker().isDirectory());
    EXPECT_EQ(factoryFileCount(), 56);
}

TEST_F(Installation, a_processor_constructs_completely_when_the_presets_cannot_be_stored)
{
    struct Case
    {
        const char* description;
        const char* plainFile; // relative to the home folder
        // The expected answer of savePreset(). A file in place of Factory leaves its sibling User
        // usable, while a file in place of Library blocks every folder beneath it.
        bool userPresetsWork;
    };
    const Case cases[] = {
        { "a plain file named Factory", "Library/Tavrel/Presets/Factory", true },
        { "a plain file named Library", "Library", false },
    };

    for (const auto& c : cases)
    {
        // Each case needs its own home: the first creates Library as a folder, where the second
        // has to put a plain file.
        TemporaryHome freshHome;
        const auto blocker = freshHome.path().getChildFile(c.plainFile);
        blocker.getParentDirectory().createDirectory();
        blocker.replaceWithText("in the way");

        LogCapture log;
        TavrelProcessor processor;

        EXPECT_EQ(log.lines, juce::StringArray { "[PresetManager] Factory presets initialized: 0" }) << c.description;
        EXPECT_EQ(blocker.loadFileAsString(), "in the way") << c.description;
        for (auto* p : processor.getParameters())
            EXPECT_EQ(p->getValue(), p->getDefaultValue()) << c.description << ": " << p->getName(64);
        EXPECT_EQ(processor.uiLanguage.load(), uiLanguageEnglish) << c.description;
        EXPECT_EQ(processor.presetManager.getCurrentPresetName(), "Default") << c.description;
        // Has to come before savePreset(), which in the first case adds a preset to the list.
        EXPECT_TRUE(processor.presetManager.getPresetNames().isEmpty()) << c.description;
        EXPECT_EQ(processor.presetManager.savePreset("Mine"), c.userPresetsWork) << c.description;
    }
}

// ---------------------------------------------------------------------------

class Migration : public Installation
{
protected:
    // The time in ms that a stored position of id means on the current range.
    static float milliseconds(TavrelProcessor& processor, const char* id, const juce::var& file)
    {
        // Comparing times rather than positions lets a test see through a change of range. A
        // missing key reads as position 0, the shortest time.
        return parameter(processor, id).getNormalisableRange().convertFrom0to1((float) file["parameters"][id]);
    }
};

// The old delay range ran from 50 to 2000 ms with 316 at the centre, the old grain range from 50
// to 500 with 158. So a stored 0.5 means 316 and 158 ms, and 1.7 is limited to 1, which is 2000
// ms. Delay positions are converted for versions before 1.0.1, grain positions for those before
// 1.5.0.
TEST_F(Migration, rewrites_older_user_presets_so_they_keep_their_times)
{
    struct Case
    {
        const char* file;
        const char* text;
        float delayMs; // < 0: file must stay byte for byte
        float grainMs;
    };
    const Case cases[] = {
        { "NoVersion.json", R"({"parameters": {"delayTime": 1.0, "grainSize": 0.0, "mix": 0.3}, "plugin": "Tavrel"})", 2000.0f, 50.0f },
        { "Centre.json", R"({"version": "1.0.0", "parameters": {"delayTime": 0.5, "grainSize": 0.5}})", 316.0f, 158.0f },
        { "AboveOne.json", R"({"version": "0.9", "parameters": {"delayTime": 1.7, "grainSize": 1}})", 2000.0f, 500.0f },
        { "Grain only.json", R"({"version": "1.0.1", "parameters": {"delayTime": 0.5, "grainSize": 1.0}})", -2.0f, 500.0f },
        { "Current.json", R"({"version": "1.5.0", "parameters": {"delayTime": 1.0, "grainSize": 1.0}})", -1.0f, -1.0f },
        { "Number.json", R"({"version": 1.5, "parameters": {"delayTime": 1.0, "grainSize": 1.0}})", -1.0f, -1.0f },
        { "NoParameters.json", R"({"version": "0.1.0", "plugin": "Tavrel"})", -1.0f, -1.0f },
        { "NotJson.json", "delayTime = 1", -1.0f, -1.0f },
        { "Array.json", "[1.0]", -1.0f, -1.0f },
        { "Nested.json", R"({"parameters": {"delayTime": [[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]}})", -1.0f, -1.0f },
    };

    // The files must be in place before the processor is constructed, since the migration runs
    // then.
    for (const auto& c : cases)
    {
        user(c.file).getParentDirectory().createDirectory();
        user(c.file).replaceWithText(c.text);
    }

    // Files that cannot be read, even by root: a link to nothing, and an
    // old preset too large to be one.
    const auto dangling = user("Dangling.json");
    // The object called on is the target and the argument is the link, so this makes Dangling.json
    // point at the absent nowhere.json.
    ASSERT_TRUE(home.path().getChildFile("nowhere.json").createSymbolicLink(dangling, true));
    // The padding is 1,126,400 spaces, which JSON allows, so size alone keeps this otherwise
    // ordinary old preset from being rewritten.
    const auto huge = R"({"parameters": {"delayTime": 1.0}})" + juce::String::repeatedString(" ", 1100 * 1024);
    user("Huge.json").replaceWithText(huge);

    TavrelProcessor processor;

    EXPECT_TRUE(dangling.isSymbolicLink());
    // Following the link must still find nothing: a write through it would have created
    // nowhere.json.
    EXPECT_FALSE(dangling.existsAsFile());
    EXPECT_EQ(user("Huge.json").loadFileAsString(), huge);

    for (const auto& c : cases)
    {
        const auto text = user(c.file).loadFileAsString();
        // Both times must be negative for the byte comparison. "Grain only.json" has -2 and 500,
        // so it goes on: its version and grain change while its delay position stays 0.5.
        if (c.delayMs < -0.5f && c.grainMs < -0.5f)
        {
            EXPECT_EQ(text, c.text) << c.file << " stays untouched";
            continue;
        }

        const auto file = juce::JSON::parse(text);
        ASSERT_TRUE(file.isObject()) << c.file;
        EXPECT_EQ(file["version"].toString(), "1.22.2") << c.file;
        // The tolerance is a thousandth of the time, such as 2 ms at 2000, to allow for rounding
        // in the stored position.
        if (c.delayMs > 0.0f)
            EXPECT_NEAR(milliseconds(processor, "delayTime", file), c.delayMs, c.delayMs * 1.0e-3f) << c.file;
        else
            EXPECT_EQ((double) file["parameters"]["delayTime"], 0.5) << c.file << ": delayTime stays";
        EXPECT_NEAR(milliseconds(processor, "grainSize", file), c.grainMs, c.grainMs * 1.0e-3f) << c.file;
    }

    const auto noVersion = juce::JSON::parse(user("NoVersion.json"));
    const auto& keys = noVersion.getDynamicObject()->getProperties();
    ASSERT_EQ(keys.size(), 3);
    EXPECT_EQ(keys.getName(0).toString(), "parameters");
    EXPECT_EQ(keys.getName(2).toString(), "version") << "a missing version is appended last";
    EXPECT_DOUBLE_EQ((double) noVersion["parameters"]["mix"], 0.3) << "other values stay";

    // Files that are unreadable or no presets do not hold the marker back, unlike a rewrite that
    // fails.
    EXPECT_EQ(migrationMarker().loadFileAsString(), "1.22.2");
}

TEST_F(Migration, runs_once_per_version)
{
    // Writes the current marker while there is nothing to migrate, so the old preset added next
    // arrives too late.
    construct();
    const juce::String old = R"({"parameters": {"delayTime": 1.0}})";
    user("Old.json").getParentDirectory().createDirectory();
    user("Old.json").replaceWithText(old);

    construct();
    EXPECT_EQ(user("Old.json").loadFileAsString(), old) << "the marker is current";

    migrationMarker().replaceWithText("1.22.1");
    construct();
    EXPECT_NE(user("Old.json").loadFileAsString(), old);
    EXPECT_EQ(migrationMarker().loadFileAsString(), "1.22.2");
}

TEST_F(Migration, a_failed_rewrite_keeps_the_file_and_the_marker_stale)
{
    // The temporary file beside a 253-byte name needs a longer name than the
    // file system allows, so the rewrite fails even for root.
    const auto longName = juce::String::repeatedString("n", 248) + ".json";
    const juce::String old = R"({"parameters": {"delayTime": 1.0}})";
    user(longName).getParentDirectory().createDirectory();
    // Appending writes straight to the file. replaceWithText() goes through a temporary file
    // beside it and would fail on this name just as the migration does.
    ASSERT_TRUE(user(longName).appendText(old));

    construct();

    EXPECT_EQ(user(longName).loadFileAsString(), old);
    EXPECT_FALSE(migrationMarker().exists()) << "the next instance tries again";
}

// A file from a version with the narrower ranges that the migration never
// saw: copied into User after it ran, or picked from anywhere through the
// Load dialog. Applied, it plays the times it was saved with.
TEST_F(Migration, an_old_preset_applied_after_the_migration_ran_keeps_its_times_however_it_arrives)
{
    TavrelProcessor processor;
    // If the migration were still pending, a later conversion could not be credited to loading.
    ASSERT_EQ(migrationMarker().loadFileAsString(), "1.22.2");

    // Rebuilds a former range: it starts at 50 ms, and the skew puts the given centre at position
    // 0.5.
    const auto oldRange = [](float end, float centre) {
        juce::NormalisableRange<float> range(50.0f, end, 0.01f);
        range.setSkewForCentre(centre);
        return range;
    };
    // 1000 ms lies at about 0.779 on the old delay range, and 300 ms at about 0.752 on the old
    // grain range. These positions go into the files.
    const auto oldDelay = oldRange(2000.0f, 316.0f).convertTo0to1(1000.0f);
    const auto oldGrain = oldRange(500.0f, 158.0f).convertTo0to1(300.0f);
    // What a position means on today's range, used both to read results back and to work out what
    // an unconverted position should play.
    const auto now = [&](const char* id, float position) {
        return parameter(processor, id).getNormalisableRange().convertFrom0to1(position);
    };
    // The version text brings its own leading comma and lands after the closed "parameters"
    // object; empty, it leaves a file with no version at all.
    const auto presetText = [&](const char* version) {
        return juce::String(R"({"parameters": {"delayTime": )") + juce::String(oldDelay, 9) + R"(, "grainSize": )"
               + juce::String(oldGrain, 9) + "}" + version + "}";
    };

    struct Case
    {
        const char* description;
        const char* version; // the text after "parameters"
        float delayMs;
        float grainMs;
    };
    const Case cases[] = {
        { "a preset without a version is from the first one", "", 1000.0f, 300.0f },
        { "before 1.0.1 both times", R"(, "version": "1.0.0")", 1000.0f, 300.0f },
        { "from 1.0.1 to 1.5.0 the grain only", R"(, "version": "1.2.0")", now("delayTime", oldDelay), 300.0f },
        { "this version's file is applied as it stands", R"(, "version": "1.22.2")", now("delayTime", oldDelay),
          now("grainSize", oldGrain) },
    };

    const auto elsewhere = home.path().getChildFile("Elsewhere");
    elsewhere.createDirectory();
    // Each route writes the text to its own place, loads it and answers whether that succeeded, so
    // the loop below can treat them alike.
    const std::pair<const char*, std::function<bool(const juce::String& text)>> arrivals[] = {
        { "copied into User, then loaded by name from the list",
          [&](const juce::String& text) {
              user("Copied.json").replaceWithText(text);
              return processor.loadPresetKeepingMix("Copied");
          } },
        { "its User file picked in the Load dialog",
          [&](const juce::String& text) {
              user("Copied.json").replaceWithText(text);
              return (bool) loadChosenPresetFile(processor, user("Copied.json"))["success"];
          } },
        { "picked from elsewhere in the Load dialog",
          [&](const juce::String& text) {
              elsewhere.getChildFile("Old.json").replaceWithText(text);
              return (bool) loadChosenPresetFile(processor, elsewhere.getChildFile("Old.json"))["success"];
          } },
    };

    user("Copied.json").getParentDirectory().createDirectory();
    for (const auto& c : cases)
    {
        for (const auto& [arrival, load] : arrivals)
        {
            const auto text = presetText(c.version);
            // Clears what the previous load set; otherwise a load that applied nothing could pass
            // on leftover values.
            setNormalised(processor, "delayTime", 0.0f);
            setNormalised(processor, "grainSize", 0.0f);

            ASSERT_TRUE(load(text)) << c.description << ", " << arrival;
            EXPECT_NEAR(now("delayTime", normalised(processor, "delayTime")), c.delayMs, c.delayMs * 1.0e-3f)
                << c.description << ", " << arrival;
            EXPECT_NEAR(now("grainSize", normalised(processor, "grainSize")), c.grainMs, c.grainMs * 1.0e-3f)
                << c.description << ", " << arrival;
        }
        // Conversion touches the values being applied, not the file, so loading it again starts
        // from the same old positions.
        EXPECT_EQ(user("Copied.json").loadFileAsString(), presetText(c.version)) << c.description << ": the file stays";
    }
}

TEST(MigrateParameterValue, rewrites_only_a_stored_number_it_can_read)
{
    TemporaryHome home;
    TavrelProcessor processor;
    auto* delayTime = processor.apvts.getParameter("delayTime");
    juce::NormalisableRange<float> oldRange(50.0f, 2000.0f, 0.01f);
    oldRange.setSkewForCentre(316.0f);

    juce::DynamicObject::Ptr parameters = new juce::DynamicObject();
    // A missing object, parameter or key is each answered with false rather than dereferenced or
    // filled in.
    EXPECT_FALSE(migrateParameterValue(nullptr, "delayTime", oldRange, delayTime));
    EXPECT_FALSE(migrateParameterValue(parameters.get(), "delayTime", oldRange, nullptr));
    EXPECT_FALSE(migrateParameterValue(parameters.get(), "delayTime", oldRange, delayTime)) << "no such key";

    // Text that is not a finite number must be left as found, not turned into a position.
    parameters->setProperty("delayTime", "nan");
    EXPECT_FALSE(migrateParameterValue(parameters.get(), "delayTime", oldRange, delayTime));
    EXPECT_EQ(parameters->getProperty("delayTime").toString(), "nan");

    // Position 0 is the low end and converts to 0 again, so the answer means "converted", not
    // "changed".
    parameters->setProperty("delayTime", 0.0);
    EXPECT_TRUE(migrateParameterValue(parameters.get(), "delayTime", oldRange, delayTime)) << "true even when unchanged";
    EXPECT_DOUBLE_EQ((double) parameters->getProperty("delayTime"), 0.0);
}

// The number is major * 10000 + minor * 100 + patch, so 1.22.2 gives 10000 + 2200 + 2 = 12202.
// Missing, empty or non-numeric parts count as 0 but keep their place, which is why "v1.2.3" gives
// 203, and a fourth part is ignored.
TEST(ParseVersionNumber, reads_major_minor_and_patch_without_overflowing)
{
    // 214748.36.47 comes to exactly 2147483647, the largest int. One more major step would
    // overflow, so the result is held at the limit, and at the smallest int for a huge negative
    // part.
    constexpr int largest = std::numeric_limits<int>::max();
    const std::pair<const char*, int> cases[] = {
        { "1.22.2", 12202 },  { "1.0.0", 10000 },     { "1.5.0", 10500 },      { "1.0.1", 10001 },
        { "", 0 },            { "3", 30000 },         { "1.5", 10500 },        { " 1.5.0\n", 10500 },
        { "1..2", 10002 },    { "1.x.2", 10002 },     { "1.2.3.4", 10203 },    { "1.2beta.3", 10203 },
        { "-1.0.0", -10000 }, { "v1.2.3", 203 },      { "214748.36.47", largest }, { "214749.0.0", largest },
        { "99999999999999999999.0.0", largest },      { "1.99999999999999999999.0", largest },
        { "-99999999999999999999", std::numeric_limits<int>::min() },
    };
    for (const auto& [text, number] : cases)
        EXPECT_EQ(parseVersionNumber(text), number) << "'" << text << "'";
}
} // namespace
