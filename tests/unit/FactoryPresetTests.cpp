// The factory library: its rows, categories and values, checked against the
// parameter layout.
#include "FactoryPresets.h"
#include "PluginProcessor.h"
#include "support/PresetTestHelpers.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <set>

using namespace PresetTestHelpers;

namespace
{
// Each test holds the factory library up against something independent: the expected names below,
// the processor's live parameter layout or numbers written out by hand. The library rows store
// plain units such as milliseconds and Hz, and the normalising test checks their conversion to the
// 0 to 1 scale. Tests that need ranges or defaults run in a fixture with a real processor, so a
// change to the layout shows up here without editing a second table. The category tests at the end
// need no processor, since they only map names to categories.
const std::pair<const char*, std::vector<const char*>> categories[] = {
    { "Swells", { "Reverse Bloom", "Guitar Swell", "Cathedral Swell", "Pad Riser", "Keys Bloom", "Soft Inhale", "Bowed Swell" } },
    { "Vocals", { "Vocal Halo", "Whisper Trail", "Pre-Echo Lead", "Choir Ghost", "Ducked Wash", "Backwards Chorus", "Spoken Reverse" } },
    { "Rhythmic", { "Rhythmic Reverse", "Quarter Flip", "Dotted Rewind", "Stutter Sixteenths", "Triplet Tumble", "Half Note Reverse", "Bar Rewind" } },
    { "Ambient", { "Slow Wash", "Near-Infinite", "Glacier", "Endless Sky", "Drone Cloud", "Tidal Pool", "Shimmer Fog" } },
    { "Dark", { "Dark Cavern", "Subterranean", "Night Tape", "Muffled Room", "Deep Well", "Smoke", "Low Moan" } },
    { "Glitch & Texture", { "Tight Smear", "Grain Spray", "Shatter", "Scatterbrain", "Crumbs", "Either Way", "Micro Cloud" } },
    { "Lo-Fi & Drive", { "Broken Cassette", "Tube Rewind", "Fuzz Trails", "Radio Ghost", "Worn Vinyl", "Overdriven Loop", "Mono Memory" } },
    { "Motion & Width", { "Wide Rewind", "Seasick", "Warble", "Slow Orbit", "Pendulum", "Stereo Scatter", "Drift Chamber" } },
};

// Finds a row by exact name with a linear search. It returns a reference into the shared library,
// so callers may keep it or loop over its values without copying. A name that matches nothing
// throws with that name in the message, so a typo in a test table fails by itself instead of
// reading a wrong row.
const FactoryPresetDefinition& row(const juce::String& name)
{
    for (const auto& preset : getFactoryPresets())
        if (preset.name == name)
            return preset;
    throw std::runtime_error(("no factory preset " + name).toStdString());
}

class FactoryLibrary : public ::testing::Test
{
protected:
    // Declared before the processor, so it is built first and destroyed last: the processor's
    // whole life falls inside that of the temporary home.
    TemporaryHome home;
    TavrelProcessor processor;
};

TEST_F(FactoryLibrary, holds_56_complete_rows_seven_in_each_category_in_order)
{
    const auto& presets = getFactoryPresets();
    // Comparing addresses shows that two calls hand out the same object, which the references
    // returned by row() depend on.
    EXPECT_EQ(&presets, &getFactoryPresets()) << "built once";
    ASSERT_EQ(presets.size(), 56u);

    std::set<juce::String> layoutIds;
    for (auto* p : processor.getParameters())
        layoutIds.insert(dynamic_cast<juce::RangedAudioParameter*>(p)->getParameterID());

    std::set<juce::String> namesIgnoringCase;
    for (const auto& preset : presets)
    {
        // Comparing whole sets catches both kinds of mistake in a row: a parameter it leaves out
        // and an id the layout doesn't have.
        std::set<juce::String> ids;
        for (const auto& entry : preset.parameterValues)
            ids.insert(entry.first);
        EXPECT_EQ(ids, layoutIds) << preset.name;
        EXPECT_FALSE(preset.name.containsAnyOf("/\\:")) << preset.name << " must keep its name as a file";
        namesIgnoringCase.insert(preset.name.toLowerCase());
    }
    // A set ignores a repeated entry, so two names that differ only in case would leave 55 here.
    EXPECT_EQ(namesIgnoringCase.size(), 56u) << "names are unique, also ignoring case";

    // Rows are gathered in library order, so the comparison by index also checks their order
    // within the category. Eight categories of seven make 56, the full size of the library, so a
    // row with a misspelt category can't slip through: its proper category would come up one
    // short.
    for (const auto& [category, names] : categories)
    {
        std::vector<const char*> found;
        for (const auto& preset : presets)
            if (preset.category == category)
                found.push_back(preset.name.toRawUTF8());
        // Stops the test on a wrong count, because the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(found.size(), names.size()) << category;
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_STREQ(found[i], names[i]) << category;
    }

    // The library as a whole isn't sorted by category: two Swells come first, then a Vocals row,
    // while Cathedral Swell comes later. The check above can't see this overall order, so the
    // first eight places and the last are pinned here.
    const char* firstRows[] = { "Reverse Bloom", "Guitar Swell", "Vocal Halo",   "Slow Wash",
                                "Tight Smear",   "Dark Cavern",  "Near-Infinite", "Rhythmic Reverse" };
    for (size_t i = 0; i < std::size(firstRows); ++i)
        EXPECT_EQ(presets[i].name, firstRows[i]);
    EXPECT_EQ(presets.back().name, "Drift Chamber");
}

TEST_F(FactoryLibrary, rows_take_the_base_values_unless_they_set_their_own)
{
    // The values are in plain units, as the rows store them, not on the 0 to 1 scale.
    struct Case
    {
        const char* preset;
        const char* id;
        float value;
    };
    // The table mixes inherited and overridden values of the same parameter. For example,
    // grainTilt is 0.5 in Reverse Bloom and 0.65 in Cathedral Swell, and driftRate is 0.3 in
    // Reverse Bloom and 3 in Warble.
    const Case cases[] = {
        { "Reverse Bloom", "grainTilt", 0.5f },     { "Reverse Bloom", "driftRate", 0.3f },
        { "Reverse Bloom", "density", 53.3f },      { "Reverse Bloom", "grainDivision", 6.0f },
        { "Cathedral Swell", "grainTilt", 0.65f },  { "Cathedral Swell", "diffusion", 45.0f },
        { "Cathedral Swell", "grainShape", 2.0f },  { "Warble", "driftRate", 3.0f },
        { "Dotted Rewind", "syncMode", 1.0f },      { "Dotted Rewind", "noteDivision", 4.0f },
        { "Dotted Rewind", "grainLink", 2.0f },     { "Dotted Rewind", "grainDivision", 3.0f },
        { "Grain Spray", "delayScatter", 150.0f },  { "Grain Spray", "grainCount", 16.0f },
        { "Endless Sky", "regenMakeup", 3.0f },     { "Shimmer Fog", "direction", 30.0f },
        { "Low Moan", "highCut", 700.0f },          { "Mono Memory", "width", 0.0f },
        { "Drone Cloud", "delayTime", 3000.0f },    { "Bar Rewind", "grainSize", 2000.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(row(c.preset).parameterValues.at(c.id), c.value) << c.preset << " " << c.id;

    // "Reverse Bloom" sets nothing of its own: outside the ten values every
    // row sets, it shows the base values, which are the parameters' defaults.
    const std::set<juce::String> setByEveryRow { "syncMode", "noteDivision", "delayTime", "grainSize", "density",
                                                 "feedback", "lowCut",       "highCut",   "width",     "mix" };
    for (const auto& [id, value] : row("Reverse Bloom").parameterValues)
    {
        if (setByEveryRow.count(id) != 0)
            continue;
        // getDefaultValue answers on the 0 to 1 scale, so it must go through the parameter's range
        // before it can be compared with a row's plain value.
        auto& p = parameter(processor, id);
        EXPECT_FLOAT_EQ(value, p.convertFrom0to1(p.getDefaultValue())) << id;
    }
}

TEST_F(FactoryLibrary, every_value_lies_on_its_parameters_range_and_grid)
{
    for (const auto& preset : getFactoryPresets())
    {
        for (const auto& [id, value] : preset.parameterValues)
        {
            const auto& range = parameter(processor, id).getNormalisableRange();
            // The ends are compared exactly, because the tolerance of the grid check below would
            // let a value just past an end through.
            EXPECT_GE(value, range.start) << preset.name << " " << id;
            EXPECT_LE(value, range.end) << preset.name << " " << id;
            // The tolerance grows with the value to allow for float rounding in the snapping:
            // 0.001 for anything up to 1, but 3 for a delay of 3000.
            EXPECT_NEAR(range.snapToLegalValue(value), value, 1.0e-3f * juce::jmax(1.0f, std::abs(value)))
                << preset.name << " " << id << " lies between two steps";
        }
    }
}

TEST_F(FactoryLibrary, normalises_each_value_through_its_parameters_range)
{
    const auto normalisedPresets = normaliseFactoryPresets(processor.apvts);
    ASSERT_EQ(normalisedPresets.size(), 56u);

    // Looks a value up in the normalised copy, not in the library, and throws when no preset has
    // that name.
    const auto value = [&normalisedPresets](const char* preset, const char* id) {
        for (const auto& p : normalisedPresets)
            if (p.name == preset)
                return p.parameterValues.at(id);
        throw std::runtime_error("missing preset");
    };

    struct Case
    {
        const char* preset;
        const char* id;
        float normalised;
    };
    // Several rows can be traced from the plain values tested above: Grain Spray's 16 grains and
    // Dotted Rewind's grainLink of 2 both become 1, the top of their ranges, and Mono Memory's
    // width of 0 stays 0.
    const Case cases[] = {
        { "Reverse Bloom", "mix", 0.4f },         { "Reverse Bloom", "noteDivision", 0.5f },
        { "Rhythmic Reverse", "noteDivision", 1.0f / 3.0f }, { "Dotted Rewind", "grainLink", 1.0f },
        { "Reverse Bloom", "grainCount", 6.0f / 14.0f },     { "Reverse Bloom", "driftRate", 0.5f },
        { "Reverse Bloom", "delayTime", 0.57231f },          { "Near-Infinite", "feedback", 1.0f },
        { "Micro Cloud", "density", 1.0f },       { "Wide Rewind", "width", 1.0f },
        { "Grain Spray", "grainCount", 1.0f },    { "Bar Rewind", "noteDivision", 1.0f },
        { "Mono Memory", "width", 0.0f },         { "Shatter", "grainShape", 1.0f },
    };
    // The tolerance suits the delayTime entry, which is written to five decimals.
    for (const auto& c : cases)
        EXPECT_NEAR(value(c.preset, c.id), c.normalised, 1.0e-5f) << c.preset << " " << c.id;
}

// Only a whole, case-sensitive match counts: "glacier" and "Glacier " with a trailing space both
// fall to User. So does "Lo-Fi & Drive", which is a category but not a preset.
TEST(FactoryCategories, name_the_category_of_exact_factory_names_and_user_for_the_rest)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Glacier", "Ambient" },      { "Reverse Bloom", "Swells" },     { "Lo-Fi & Drive", "User" },
        { "Fuzz Trails", "Lo-Fi & Drive" }, { "glacier", "User" },        { "Glacier ", "User" },
        { "Default", "User" },         { "", "User" },
    };
    // The quotes in the message make a trailing space visible when a case fails.
    for (const auto& [name, category] : cases)
        EXPECT_EQ(getCategoryForPreset(name), category) << "'" << name << "'";

    // The eight library categories keep the order of the table at the top, and User comes last.
    const juce::StringArray order { "Swells", "Vocals",           "Rhythmic",      "Ambient", "Dark",
                                    "Glitch & Texture", "Lo-Fi & Drive", "Motion & Width", "User" };
    EXPECT_EQ(getPresetCategoryOrder(), order);
}
} // namespace
