/*
 * Holds the factory presets as a compact table and expands it into complete sets of parameter
 * values. Each row gives ten fixed values and the few others that differ from a shared base, and
 * the expansion merges the three sources into one map per preset. The expanded list is built once
 * and shared by the category lookup and the normalising step, which turns copies of it into the 0
 * to 1 values that parameters use. Up to that step, values are in the parameters' own units.
 */
#include "FactoryPresets.h"

#include <utility>

namespace
{
// The values every row starts from; they equal the parameters' defaults.
const std::pair<const char*, float> baseValues[] = {
    { "jitter", 0.0f },     { "delayScatter", 0.0f }, { "sizeRandom", 0.0f },  { "gainRandom", 0.0f },
    { "grainTilt", 0.5f },  { "grainShape", 0.0f },   { "grainCount", 8.0f },  { "tukeyTaper", 0.5f },
    { "freeze", 0.0f },     { "direction", 0.0f },    { "regenMakeup", 0.0f }, { "sourceMode", 0.0f },
    { "duck", 0.0f },       { "driftRate", 0.3f },    { "driftDepth", 0.0f },  { "diffusion", 0.0f },
    { "drive", 0.0f },      { "freezeLength", 0.0f }, { "grainLink", 0.0f },   { "grainDivision", 6.0f },
};

// The ten parameters every row sets, in the order of a row's values.
const char* const rowParameterIds[] = { "syncMode", "noteDivision", "delayTime", "grainSize", "density",
                                        "feedback", "lowCut",       "highCut",   "width",     "mix" };

// One line of the preset table. The values have no names of their own: position i belongs to
// rowParameterIds[i], so changing the order of either one shifts values onto other parameters. An
// initialiser with fewer than ten numbers still compiles and fills the rest with 0, which would
// set the last one, mix, to 0 without a warning. Parameters outside those ten go into ownValues,
// and only where they differ from the base.
struct FactoryRow
{
    // Also the key that getCategoryForPreset searches by, where the first match wins, so two rows
    // should not share a name.
    const char* name;
    const char* category;
    float values[10];
    std::vector<std::pair<const char*, float>> ownValues;
};

// The order in which getPresetCategoryOrder returns the categories. Rows spell their category as
// plain text and nothing checks it against this list, so a new category has to be added here too,
// or presets would carry one that the order lacks.
const char* const categoryOrder[] = { "Swells", "Vocals",           "Rhythmic",      "Ambient",
                                      "Dark",   "Glitch & Texture", "Lo-Fi & Drive", "Motion & Width" };
} // namespace

// Every preset comes out with the same 30 parameters: ten from the row and 20 that start from the
// base. "Dotted Rewind", for example, sets its ten, replaces grainDivision with 3 and grainLink
// with 2, and takes the other 18 from baseValues. In the table, rows with syncMode 1 vary
// noteDivision and keep delayTime at 500, while rows with syncMode 0 keep noteDivision at 6. A new
// parameter needs an entry in baseValues, or only the rows that name it would set it.
std::vector<FactoryPresetDefinition> buildFactoryPresets()
{
    // name, category, { syncMode, noteDivision, delayTime, grainSize, density, feedback,
    // lowCut, highCut, width, mix }, { values that replace the base values }
    const std::vector<FactoryRow> rows = {
        { "Reverse Bloom", "Swells", { 0.0f, 6.0f, 500.0f, 200.0f, 53.3f, 40.0f, 100.0f, 8000.0f, 60.0f, 40.0f }, {} },
        { "Guitar Swell", "Swells", { 0.0f, 6.0f, 700.0f, 300.0f, 47.5f, 45.0f, 120.0f, 6500.0f, 55.0f, 55.0f }, {} },
        { "Vocal Halo", "Vocals", { 0.0f, 6.0f, 380.0f, 180.0f, 65.0f, 30.0f, 300.0f, 7000.0f, 70.0f, 25.0f }, {} },
        { "Slow Wash", "Ambient", { 0.0f, 6.0f, 1400.0f, 450.0f, 18.3f, 65.0f, 80.0f, 5000.0f, 85.0f, 50.0f }, {} },
        { "Tight Smear", "Glitch & Texture", { 0.0f, 6.0f, 180.0f, 70.0f, 88.3f, 35.0f, 150.0f, 11000.0f, 35.0f, 45.0f }, {} },
        { "Dark Cavern", "Dark", { 0.0f, 6.0f, 850.0f, 320.0f, 59.2f, 70.0f, 220.0f, 1800.0f, 75.0f, 55.0f }, {} },
        { "Near-Infinite", "Ambient", { 0.0f, 6.0f, 900.0f, 350.0f, 65.0f, 100.0f, 180.0f, 2500.0f, 80.0f, 50.0f }, {} },
        { "Rhythmic Reverse", "Rhythmic", { 1.0f, 4.0f, 500.0f, 120.0f, 76.7f, 50.0f, 140.0f, 9000.0f, 50.0f, 45.0f }, {} },
        { "Cathedral Swell", "Swells", { 0.0f, 6.0f, 1200.0f, 600.0f, 55.0f, 55.0f, 90.0f, 6000.0f, 80.0f, 50.0f }, { { "diffusion", 45.0f }, { "grainShape", 2.0f }, { "grainTilt", 0.65f } } },
        { "Pad Riser", "Swells", { 0.0f, 6.0f, 900.0f, 800.0f, 70.0f, 50.0f, 150.0f, 7000.0f, 70.0f, 45.0f }, { { "diffusion", 30.0f }, { "driftDepth", 10.0f }, { "driftRate", 0.2f }, { "grainShape", 2.0f } } },
        { "Keys Bloom", "Swells", { 0.0f, 6.0f, 600.0f, 250.0f, 55.0f, 35.0f, 180.0f, 9000.0f, 65.0f, 35.0f }, { { "diffusion", 20.0f } } },
        { "Soft Inhale", "Swells", { 0.0f, 6.0f, 450.0f, 400.0f, 40.0f, 25.0f, 120.0f, 8000.0f, 50.0f, 40.0f }, { { "grainShape", 3.0f }, { "grainTilt", 0.75f } } },
        { "Bowed Swell", "Swells", { 0.0f, 6.0f, 1000.0f, 700.0f, 60.0f, 60.0f, 100.0f, 5500.0f, 75.0f, 50.0f }, { { "diffusion", 35.0f }, { "grainShape", 1.0f }, { "tukeyTaper", 0.8f } } },
        { "Whisper Trail", "Vocals", { 0.0f, 6.0f, 320.0f, 150.0f, 60.0f, 25.0f, 400.0f, 10000.0f, 70.0f, 22.0f }, { { "diffusion", 15.0f } } },
        { "Pre-Echo Lead", "Vocals", { 0.0f, 6.0f, 250.0f, 250.0f, 30.0f, 20.0f, 250.0f, 8000.0f, 40.0f, 25.0f }, { { "duck", 50.0f }, { "grainLink", 1.0f } } },
        { "Choir Ghost", "Vocals", { 0.0f, 6.0f, 700.0f, 350.0f, 70.0f, 45.0f, 300.0f, 6000.0f, 90.0f, 35.0f }, { { "diffusion", 50.0f }, { "driftDepth", 15.0f }, { "driftRate", 0.25f }, { "sizeRandom", 20.0f } } },
        { "Ducked Wash", "Vocals", { 0.0f, 6.0f, 800.0f, 400.0f, 55.0f, 55.0f, 250.0f, 7000.0f, 80.0f, 45.0f }, { { "diffusion", 40.0f }, { "duck", 70.0f } } },
        { "Backwards Chorus", "Vocals", { 0.0f, 6.0f, 400.0f, 200.0f, 65.0f, 30.0f, 200.0f, 9000.0f, 85.0f, 30.0f }, { { "driftDepth", 30.0f }, { "driftRate", 1.2f }, { "sourceMode", 1.0f } } },
        { "Spoken Reverse", "Vocals", { 0.0f, 6.0f, 600.0f, 600.0f, 20.0f, 15.0f, 150.0f, 9000.0f, 30.0f, 50.0f }, { { "grainLink", 1.0f } } },
        { "Quarter Flip", "Rhythmic", { 1.0f, 6.0f, 500.0f, 500.0f, 25.0f, 35.0f, 120.0f, 9000.0f, 50.0f, 40.0f }, { { "grainLink", 1.0f } } },
        { "Dotted Rewind", "Rhythmic", { 1.0f, 4.0f, 500.0f, 250.0f, 50.0f, 45.0f, 150.0f, 8000.0f, 60.0f, 40.0f }, { { "grainDivision", 3.0f }, { "grainLink", 2.0f } } },
        { "Stutter Sixteenths", "Rhythmic", { 1.0f, 0.0f, 500.0f, 125.0f, 40.0f, 40.0f, 200.0f, 10000.0f, 40.0f, 45.0f }, { { "grainLink", 1.0f }, { "grainShape", 1.0f }, { "tukeyTaper", 0.2f } } },
        { "Triplet Tumble", "Rhythmic", { 1.0f, 5.0f, 500.0f, 170.0f, 45.0f, 50.0f, 150.0f, 8500.0f, 65.0f, 40.0f }, { { "grainLink", 1.0f } } },
        { "Half Note Reverse", "Rhythmic", { 1.0f, 9.0f, 500.0f, 1000.0f, 30.0f, 40.0f, 100.0f, 7000.0f, 60.0f, 45.0f }, { { "grainLink", 1.0f } } },
        { "Bar Rewind", "Rhythmic", { 1.0f, 12.0f, 500.0f, 2000.0f, 35.0f, 30.0f, 100.0f, 7500.0f, 70.0f, 40.0f }, { { "duck", 40.0f }, { "grainLink", 1.0f } } },
        { "Glacier", "Ambient", { 0.0f, 6.0f, 2500.0f, 1500.0f, 70.0f, 75.0f, 100.0f, 4000.0f, 90.0f, 55.0f }, { { "diffusion", 60.0f }, { "driftDepth", 10.0f }, { "driftRate", 0.05f }, { "grainShape", 2.0f } } },
        { "Endless Sky", "Ambient", { 0.0f, 6.0f, 1800.0f, 1000.0f, 65.0f, 85.0f, 150.0f, 6000.0f, 95.0f, 50.0f }, { { "diffusion", 55.0f }, { "grainCount", 12.0f }, { "regenMakeup", 3.0f }, { "sourceMode", 1.0f } } },
        { "Drone Cloud", "Ambient", { 0.0f, 6.0f, 3000.0f, 2000.0f, 80.0f, 80.0f, 60.0f, 3500.0f, 85.0f, 60.0f }, { { "diffusion", 70.0f }, { "grainCount", 12.0f }, { "jitter", 30.0f }, { "sizeRandom", 30.0f } } },
        { "Tidal Pool", "Ambient", { 0.0f, 6.0f, 1600.0f, 900.0f, 50.0f, 60.0f, 120.0f, 5000.0f, 80.0f, 45.0f }, { { "diffusion", 35.0f }, { "driftDepth", 40.0f }, { "driftRate", 0.1f } } },
        { "Shimmer Fog", "Ambient", { 0.0f, 6.0f, 1200.0f, 500.0f, 75.0f, 65.0f, 400.0f, 12000.0f, 90.0f, 45.0f }, { { "diffusion", 50.0f }, { "direction", 30.0f }, { "sourceMode", 1.0f } } },
        { "Subterranean", "Dark", { 0.0f, 6.0f, 1100.0f, 450.0f, 55.0f, 65.0f, 40.0f, 900.0f, 60.0f, 50.0f }, { { "diffusion", 40.0f } } },
        { "Night Tape", "Dark", { 0.0f, 6.0f, 750.0f, 300.0f, 50.0f, 55.0f, 150.0f, 1500.0f, 50.0f, 45.0f }, { { "driftDepth", 15.0f }, { "driftRate", 0.4f }, { "drive", 25.0f } } },
        { "Muffled Room", "Dark", { 0.0f, 6.0f, 300.0f, 150.0f, 70.0f, 35.0f, 100.0f, 1200.0f, 45.0f, 40.0f }, { { "diffusion", 60.0f } } },
        { "Deep Well", "Dark", { 0.0f, 6.0f, 2000.0f, 700.0f, 45.0f, 70.0f, 60.0f, 1100.0f, 70.0f, 50.0f }, { { "diffusion", 30.0f }, { "grainShape", 2.0f } } },
        { "Smoke", "Dark", { 0.0f, 6.0f, 900.0f, 500.0f, 65.0f, 50.0f, 200.0f, 2200.0f, 85.0f, 40.0f }, { { "diffusion", 45.0f }, { "sizeRandom", 15.0f } } },
        { "Low Moan", "Dark", { 0.0f, 6.0f, 1400.0f, 1000.0f, 60.0f, 60.0f, 30.0f, 700.0f, 40.0f, 55.0f }, { { "grainShape", 2.0f } } },
        { "Grain Spray", "Glitch & Texture", { 0.0f, 6.0f, 400.0f, 60.0f, 90.0f, 30.0f, 200.0f, 12000.0f, 90.0f, 40.0f }, { { "delayScatter", 150.0f }, { "gainRandom", 40.0f }, { "grainCount", 16.0f }, { "jitter", 70.0f }, { "sizeRandom", 50.0f } } },
        { "Shatter", "Glitch & Texture", { 0.0f, 6.0f, 250.0f, 50.0f, 60.0f, 45.0f, 300.0f, 14000.0f, 80.0f, 45.0f }, { { "gainRandom", 70.0f }, { "grainShape", 4.0f }, { "jitter", 50.0f } } },
        { "Scatterbrain", "Glitch & Texture", { 0.0f, 6.0f, 700.0f, 120.0f, 70.0f, 40.0f, 150.0f, 10000.0f, 75.0f, 40.0f }, { { "delayScatter", 400.0f }, { "jitter", 40.0f }, { "sizeRandom", 60.0f } } },
        { "Crumbs", "Glitch & Texture", { 0.0f, 6.0f, 150.0f, 55.0f, 50.0f, 25.0f, 400.0f, 11000.0f, 60.0f, 35.0f }, { { "gainRandom", 60.0f }, { "grainShape", 3.0f }, { "jitter", 80.0f } } },
        { "Either Way", "Glitch & Texture", { 0.0f, 6.0f, 500.0f, 180.0f, 60.0f, 40.0f, 150.0f, 9000.0f, 60.0f, 40.0f }, { { "direction", 50.0f }, { "jitter", 30.0f } } },
        { "Micro Cloud", "Glitch & Texture", { 0.0f, 6.0f, 90.0f, 50.0f, 100.0f, 20.0f, 250.0f, 13000.0f, 70.0f, 35.0f }, { { "grainCount", 16.0f }, { "jitter", 60.0f }, { "sizeRandom", 30.0f } } },
        { "Broken Cassette", "Lo-Fi & Drive", { 0.0f, 6.0f, 650.0f, 280.0f, 50.0f, 50.0f, 250.0f, 3500.0f, 40.0f, 45.0f }, { { "driftDepth", 35.0f }, { "driftRate", 0.6f }, { "drive", 45.0f }, { "gainRandom", 20.0f } } },
        { "Tube Rewind", "Lo-Fi & Drive", { 0.0f, 6.0f, 550.0f, 220.0f, 55.0f, 55.0f, 120.0f, 6000.0f, 55.0f, 40.0f }, { { "drive", 40.0f } } },
        { "Fuzz Trails", "Lo-Fi & Drive", { 0.0f, 6.0f, 400.0f, 150.0f, 60.0f, 60.0f, 300.0f, 4500.0f, 50.0f, 40.0f }, { { "drive", 75.0f } } },
        { "Radio Ghost", "Lo-Fi & Drive", { 0.0f, 6.0f, 900.0f, 350.0f, 45.0f, 45.0f, 600.0f, 3000.0f, 20.0f, 45.0f }, { { "drive", 30.0f }, { "jitter", 20.0f } } },
        { "Worn Vinyl", "Lo-Fi & Drive", { 0.0f, 6.0f, 1200.0f, 500.0f, 50.0f, 50.0f, 200.0f, 4000.0f, 50.0f, 40.0f }, { { "driftDepth", 25.0f }, { "driftRate", 0.33f }, { "drive", 20.0f } } },
        { "Overdriven Loop", "Lo-Fi & Drive", { 0.0f, 6.0f, 1000.0f, 400.0f, 60.0f, 75.0f, 180.0f, 5000.0f, 65.0f, 45.0f }, { { "diffusion", 20.0f }, { "drive", 60.0f } } },
        { "Mono Memory", "Lo-Fi & Drive", { 0.0f, 6.0f, 700.0f, 300.0f, 45.0f, 40.0f, 300.0f, 3200.0f, 0.0f, 45.0f }, { { "drive", 35.0f } } },
        { "Wide Rewind", "Motion & Width", { 0.0f, 6.0f, 600.0f, 250.0f, 60.0f, 40.0f, 120.0f, 9000.0f, 100.0f, 40.0f }, { { "sourceMode", 1.0f } } },
        { "Seasick", "Motion & Width", { 0.0f, 6.0f, 700.0f, 300.0f, 55.0f, 45.0f, 150.0f, 7000.0f, 80.0f, 40.0f }, { { "driftDepth", 70.0f }, { "driftRate", 0.4f } } },
        { "Warble", "Motion & Width", { 0.0f, 6.0f, 350.0f, 180.0f, 60.0f, 35.0f, 150.0f, 8500.0f, 60.0f, 35.0f }, { { "driftDepth", 50.0f }, { "driftRate", 3.0f } } },
        { "Slow Orbit", "Motion & Width", { 0.0f, 6.0f, 1100.0f, 500.0f, 65.0f, 55.0f, 100.0f, 7000.0f, 95.0f, 45.0f }, { { "diffusion", 25.0f }, { "driftDepth", 30.0f }, { "driftRate", 0.08f }, { "sourceMode", 1.0f } } },
        { "Pendulum", "Motion & Width", { 0.0f, 6.0f, 800.0f, 400.0f, 50.0f, 45.0f, 120.0f, 8000.0f, 90.0f, 40.0f }, { { "direction", 40.0f }, { "driftDepth", 20.0f }, { "driftRate", 0.5f } } },
        { "Stereo Scatter", "Motion & Width", { 0.0f, 6.0f, 500.0f, 150.0f, 70.0f, 40.0f, 150.0f, 10000.0f, 100.0f, 40.0f }, { { "delayScatter", 200.0f }, { "jitter", 40.0f }, { "sourceMode", 1.0f } } },
        { "Drift Chamber", "Motion & Width", { 0.0f, 6.0f, 1300.0f, 600.0f, 60.0f, 60.0f, 100.0f, 6000.0f, 85.0f, 45.0f }, { { "diffusion", 50.0f }, { "driftDepth", 40.0f }, { "driftRate", 0.15f } } },
    };

    std::vector<FactoryPresetDefinition> presets;
    presets.reserve(rows.size());

    for (const auto& row : rows)
    {
        FactoryPresetDefinition preset { row.name, row.category, {} };

        // Pairs ids and values by position. The count comes from the id list, so an eleventh id
        // would also need a larger values array in FactoryRow, or the loop would read past its
        // end.
        for (size_t i = 0; i < std::size(rowParameterIds); ++i)
            preset.parameterValues[rowParameterIds[i]] = row.values[i];

        // Assignment overwrites, so an own value that repeats one of the ten ids would replace the
        // row's positional value, and a repeated own id would keep its last value.
        for (const auto& [id, value] : row.ownValues)
            preset.parameterValues[id] = value;

        // emplace leaves an id that is already there untouched, so this pass only fills gaps.
        // Assigning with [] at this point would undo the rows' own values: the grainLink of
        // "Dotted Rewind" would fall from 2 back to 0.
        for (const auto& [id, value] : baseValues)
            preset.parameterValues.emplace(id, value); // a row's own value wins

        // Moving hands over the map with its 30 entries instead of copying it; preset is not used
        // again in this pass.
        presets.push_back(std::move(preset));
    }

    return presets;
}

// The shared, read-only list that the other functions here work from, in table order.
const std::vector<FactoryPresetDefinition>& getFactoryPresets()
{
    // Built on the first call and kept until the program ends, so references to it stay valid. C++
    // guarantees that the initialisation runs once even if several threads arrive together, but
    // the first caller pays for building and allocating the whole list.
    static const std::vector<FactoryPresetDefinition> presets = buildFactoryPresets();
    return presets;
}

// Searches the factory list by exact name. The name is all it sees, so a user's preset that is
// called "Glacier" is reported as "Ambient" like the factory one.
juce::String getCategoryForPreset(const juce::String& presetName)
{
    for (const auto& preset : getFactoryPresets())
        if (preset.name == presetName)
            return preset.category;

    return "User";
}

juce::StringArray getPresetCategoryOrder()
{
    juce::StringArray order;
    for (const auto* category : categoryOrder)
        order.add(category);
    // Comes after the factory categories, and must be spelled like the fallback in
    // getCategoryForPreset for the two to match.
    order.add("User");
    return order;
}

// Converts every definition for one plugin instance's parameters, keeping the table's order and
// names. The ranges are read from the parameter tree passed in, so the table needs no knowledge of
// limits, steps or skew, and a changed range takes effect at the next call. The parameters
// themselves are only read.
std::vector<FactoryPreset> normaliseFactoryPresets(juce::AudioProcessorValueTreeState& parameters)
{
    std::vector<FactoryPreset> presets;
    presets.reserve(getFactoryPresets().size());

    for (const auto& definition : getFactoryPresets())
    {
        // Copies the definition's values, because the loop below overwrites them in place and the
        // shared list has to stay in plain units for the next call.
        FactoryPreset preset { definition.name, definition.parameterValues };

        for (auto& [id, value] : preset.parameterValues)
        {
            // An id that the tree does not know gives null, and its value then stays as the table
            // has it, not normalised.
            if (auto* parameter = parameters.getParameter(id))
            {
                const auto& range = parameter->getNormalisableRange();
                // Snapping comes first: it pulls the value inside the range and onto its step, so
                // the conversion starts from a value the parameter can really take. On a range of
                // 0 to 100 without skew, 40 becomes 0.4; with a skew, the result differs although
                // the table's value is the same.
                value = range.convertTo0to1(range.snapToLegalValue(value));
            }
        }

        presets.push_back(std::move(preset));
    }

    return presets;
}
