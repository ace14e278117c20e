// A/B compare, randomise and the editor's preset loads that keep the mix.
#include "PluginProcessor.h"
#include "support/LogCapture.h"
#include "support/PresetTestHelpers.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace PresetTestHelpers;

namespace
{
// GoogleTest builds a new fixture for each test, so every test starts with a processor at its
// defaults, slot A active and neither slot filled.
class AbCompare : public ::testing::Test
{
protected:
    // HostEvents notes a parameter by its index, so the tests turn an ID into that index to tell
    // whose event they see.
    int indexOf(const juce::String& id)
    {
        return parameter(processor, id).getParameterIndex();
    }

    // The order of these two members matters: home is built first and destroyed last, so HOME
    // already points at the temporary folder while the processor is built and still does while it
    // is torn down.
    TemporaryHome home;
    TavrelProcessor processor;
};

// Slot A is 0 and slot B is 1. The context is printed with a failure, which is the only way to
// tell which step of a table went wrong.
void expectState(const AbState& state, int active, bool filledA, bool filledB, const std::string& context)
{
    EXPECT_EQ(state.active, active) << context;
    EXPECT_EQ(state.filledA, filledA) << context;
    EXPECT_EQ(state.filledB, filledB) << context;
}

// Each slot keeps its preset's name and whether that preset came from the
// listed user preset's own file: B's "Alpha" here is a file of that name from
// elsewhere, which must not be taken for the listed "Alpha" when recalled.
TEST_F(AbCompare, switches_between_two_settings_each_with_its_preset_name_and_file)
{
    auto& presets = processor.presetManager;
    struct Step
    {
        const char* description;
        std::function<AbState()> action;
        int active;
        bool filledA, filledB;
        float mix;
        const char* presetName;
        bool presetListed;
    };

    // The steps are one long sequence, not separate cases: each starts from the state the one
    // before it left, so moving, adding or removing a step changes what the later rows must
    // expect. Both slots count as filled from the first real switch on.
    const Step steps[] = {
        { "a fresh processor", [&] { return processor.getAbState(); }, 0, false, false, 0.35f, "Default", false },
        { "set up A's sound",
          [&] {
              setNormalised(processor, "mix", 0.2f);
              presets.setCurrentPreset({ "Alpha", true });
              return processor.getAbState();
          },
          0, false, false, 0.2f, "Alpha", true },
        { "select the empty B: it starts as a copy of A", [&] { return processor.abSelect(1); }, 1, true, true, 0.2f,
          "Alpha", true },
        { "set up B's sound",
          [&] {
              // These edits touch only the live sound. B's slot takes them when the next step
              // leaves B, and A must still answer with 0.2 and its listed "Alpha".
              setNormalised(processor, "mix", 0.9f);
              presets.setCurrentPreset({ "Alpha", false });
              return processor.getAbState();
          },
          1, true, true, 0.9f, "Alpha", false },
        { "select A: its mix and preset come back", [&] { return processor.abSelect(0); }, 0, true, true, 0.2f,
          "Alpha", true },
        { "select B again", [&] { return processor.abSelect(1); }, 1, true, true, 0.9f, "Alpha", false },
        { "select the active slot", [&] { return processor.abSelect(1); }, 1, true, true, 0.9f, "Alpha", false },
        { "select slot 2", [&] { return processor.abSelect(2); }, 1, true, true, 0.9f, "Alpha", false },
        { "select slot -1", [&] { return processor.abSelect(-1); }, 1, true, true, 0.9f, "Alpha", false },
        { "name B's sound",
          [&] {
              // Only the preset name changes here, with no parameter moved. Going to A and back
              // must still bring "Beta", so leaving a slot has to store the name along with the
              // values.
              presets.setCurrentPreset({ "Beta", true });
              return processor.getAbState();
          },
          1, true, true, 0.9f, "Beta", true },
        { "select A", [&] { return processor.abSelect(0); }, 0, true, true, 0.2f, "Alpha", true },
        { "select B: its name comes back", [&] { return processor.abSelect(1); }, 1, true, true, 0.9f, "Beta", true },
        { "copy B into A",
          [&] {
              // B is still active, so the copy takes B's live sound, 0.5 and an unlisted "Beta",
              // not what B held at the last switch. The active slot stays 1; the next step finds
              // the same sound in A, replacing its 0.2.
              setNormalised(processor, "mix", 0.5f);
              presets.setCurrentPreset({ "Beta", false });
              return processor.abCopy();
          },
          1, true, true, 0.5f, "Beta", false },
        { "select A: it holds the copy", [&] { return processor.abSelect(0); }, 0, true, true, 0.5f, "Beta", false },
    };

    for (const auto& step : steps)
    {
        // The action runs inside this call, before the mix and the preset are read below. The
        // state it returns and a separate query must agree, as either may be used to draw the
        // buttons.
        expectState(step.action(), step.active, step.filledA, step.filledB, step.description);
        expectState(processor.getAbState(), step.active, step.filledA, step.filledB, step.description);
        EXPECT_NEAR(normalised(processor, "mix"), step.mix, 1.0e-6f) << step.description;
        const auto current = presets.getCurrentPreset();
        EXPECT_EQ(current.name, step.presetName) << step.description;
        EXPECT_EQ(current.listed, step.presetListed) << step.description;
    }
}

// Slot 0 is the active one on a fresh processor and the others do not exist. Had any of the calls
// stored the sound, a filled flag would have turned true.
TEST_F(AbCompare, selecting_the_active_or_an_unknown_slot_takes_no_snapshot)
{
    for (int slot : { 0, 2, -1, 1000 })
        expectState(processor.abSelect(slot), 0, false, false, "slot " + std::to_string(slot));
}

TEST_F(AbCompare, recalling_a_slot_sets_each_parameter_once_without_gestures)
{
    // The first switch fills both slots with the defaults. The moves that follow belong to B and
    // are stored there on the way back to A, so A and B then differ in every parameter.
    processor.abSelect(1);
    moveEveryParameterOffDefault(processor);
    const auto setB = normalisedValues(processor);
    processor.abSelect(0);

    // Listening starts only now, so the events of the set-up above are not counted.
    HostEvents host(processor);
    processor.abSelect(1);

    EXPECT_EQ(normalisedValues(processor), setB);
    // Exactly one change each: none would mean a parameter was left out, two that it passed
    // through some other value on its way.
    for (int index = 0; index < processor.getParameters().size(); ++index)
        EXPECT_EQ(host.valueChangesOf(index), 1) << index;
    // The kinds are 'v' for a value change, 'b' for the begin of a gesture and 'e' for its end. A
    // recall may send only the first.
    for (const auto& event : host.events)
        EXPECT_EQ(event.kind, 'v');
}

TEST_F(AbCompare, randomise_draws_the_eleven_texture_parameters_each_in_one_gesture)
{
    // A keeps the defaults from this switch, while B is moved away from them. The last check of
    // this test depends on that difference.
    processor.abSelect(1);
    moveEveryParameterOffDefault(processor);
    processor.presetManager.setCurrentPresetName("Kept");
    const auto before = normalisedValues(processor);

    HostEvents host(processor);
    expectState(processor.randomise(), 1, true, true, "randomise while B is active");

    // Eleven parameters with three events each, begin, value and end, make 33. This is an ASSERT
    // because the loop below indexes the events up to 32.
    ASSERT_EQ(host.events.size(), 33u);
    const std::set<juce::String> randomised(std::begin(TavrelProcessor::randomisedParameterIds),
                                            std::end(TavrelProcessor::randomisedParameterIds));
    // The draws come in this fixed order, so parameter i owns events 3i to 3i + 2: "drive", the
    // last at i = 10, has events 30, 31 and 32.
    const char* order[] = { "jitter",     "delayScatter", "sizeRandom", "gainRandom", "grainShape", "grainTilt",
                            "tukeyTaper", "driftRate",    "driftDepth", "diffusion",  "drive" };
    for (size_t i = 0; i < std::size(order); ++i)
    {
        const int index = indexOf(order[i]);
        EXPECT_EQ(host.events[3 * i].kind, 'b') << order[i];
        EXPECT_EQ(host.events[3 * i + 1].kind, 'v') << order[i];
        EXPECT_EQ(host.events[3 * i + 2].kind, 'e') << order[i];
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(host.events[3 * i + k].index, index) << order[i];
    }

    // Only the parameters outside the randomised set are compared. A randomised one may by chance
    // land on its old value, so nothing is claimed about those.
    for (const auto& [id, value] : normalisedValues(processor))
    {
        if (randomised.count(id) == 0)
        {
            EXPECT_EQ(value, before.at(id)) << id << " is not randomised";
        }
    }
    EXPECT_EQ(processor.presetManager.getCurrentPresetName(), "Kept");

    // A held the defaults until now. That it answers with the values from before the draw shows
    // that randomise stored them in the inactive slot, which makes this switch an undo.
    processor.abSelect(0);
    EXPECT_EQ(normalisedValues(processor), before) << "the setting before randomising waits in the other slot";
}

// Two hundred rounds make a chance failure negligible. With even draws, one given shape out of
// five is missed with a probability of 0.8 to the power 200, about 4e-20, and the lowest tenth of
// a range with 0.9 to the power 200, about 7e-10.
TEST_F(AbCompare, randomise_lands_choices_on_every_valid_index_and_floats_inside_the_range)
{
    std::set<float> shapes;
    std::map<juce::String, std::pair<float, float>> spread;

    for (int i = 0; i < 200; ++i)
    {
        processor.randomise();
        shapes.insert(normalised(processor, "grainShape"));
        for (const auto* id : TavrelProcessor::randomisedParameterIds)
        {
            const auto value = normalised(processor, id);
            // A new entry starts inside out, low at 1 and high at 0, so the first value sets both
            // ends. In later rounds try_emplace leaves the entry alone and hands back the one
            // already there.
            auto& [low, high] = spread.try_emplace(id, 1.0f, 0.0f).first->second;
            low = juce::jmin(low, value);
            high = juce::jmax(high, value);
        }
    }

    // Five choices sit at index / 4 in normalised form. These fractions are exact in a float, so a
    // set can compare them without a tolerance.
    EXPECT_EQ(shapes, (std::set<float> { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f }));
    for (const auto& [id, range] : spread)
    {
        EXPECT_LT(range.first, 0.1f) << id;
        EXPECT_GT(range.second, 0.9f) << id;
        EXPECT_GE(range.first, 0.0f) << id;
        EXPECT_LE(range.second, 1.0f) << id;
    }
}

TEST_F(AbCompare, the_editors_preset_loads_keep_the_mix_and_a_failed_load_changes_nothing)
{
    auto& presets = processor.presetManager;
    // The preset is saved with a mix of 0.8, well away from the 0.35 set before each load, so a
    // mix taken from the preset would show at once.
    setNormalised(processor, "mix", 0.8f);
    setNormalised(processor, "feedback", 0.9f);
    ASSERT_TRUE(presets.savePreset("Loud"));
    const auto exported = home.path().getChildFile("Loud export.json");
    ASSERT_TRUE(presets.savePresetToFile(exported));
    const auto brokenFile = home.path().getChildFile("Broken.json");
    // A lone brace is not complete JSON, so the file exists but cannot be parsed. That is a
    // different failure from a name that is not found.
    brokenFile.replaceWithText("{");

    struct Case
    {
        const char* description;
        std::function<bool()> load;
        bool loaded;
    };
    const Case cases[] = {
        { "by name", [&] { return processor.loadPresetKeepingMix("Loud"); }, true },
        { "from a file", [&] { return processor.loadPresetFromFileKeepingMix(exported); }, true },
        { "a missing name", [&] { return processor.loadPresetKeepingMix("Missing"); }, false },
        { "a broken file", [&] { return processor.loadPresetFromFileKeepingMix(brokenFile); }, false },
    };

    for (const auto& c : cases)
    {
        // The order counts: this call moves the mix as well, so the mix is set to 0.35 after it.
        // It also undoes what the previous case loaded.
        moveEveryParameterOffDefault(processor);
        setNormalised(processor, "mix", 0.35f);
        presets.setCurrentPresetName("Before");
        const auto before = normalisedValues(processor);

        HostEvents host(processor);
        LogCapture log;
        EXPECT_EQ(c.load(), c.loaded) << c.description;

        EXPECT_NEAR(normalised(processor, "mix"), 0.35f, 1.0e-6f) << c.description;
        // The value alone would not reveal a mix that was overwritten and then put back; the count
        // of changes does.
        EXPECT_EQ(host.valueChangesOf(indexOf("mix")), 0) << c.description << ": the mix is never touched";
        if (c.loaded)
        {
            EXPECT_NEAR(normalised(processor, "feedback"), 0.9f, 1.0e-6f) << c.description;
            EXPECT_EQ(normalised(processor, "jitter"), 0.0f) << c.description << ": the preset's value";
            // There are 30 parameters, and all but the mix change once: 29 events in total, which
            // leaves no room for gestures.
            EXPECT_EQ(host.events.size(), 29u) << c.description << ": every other parameter once";
            EXPECT_NE(presets.getCurrentPresetName(), "Before") << c.description;
        }
        else
        {
            EXPECT_EQ(normalisedValues(processor), before) << c.description;
            // No event at all, so a failed load must find its fault before it sets the first
            // parameter, rather than set some and restore them.
            EXPECT_TRUE(host.events.empty()) << c.description;
            EXPECT_EQ(presets.getCurrentPresetName(), "Before") << c.description;
            EXPECT_EQ(log.lines.size(), 1) << c.description << ": the preset manager says why";
        }
    }
}
} // namespace
