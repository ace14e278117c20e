/*
 * Builds a real processor for each test and reads its parameters back through the value tree
 * state, so what is checked is what a host would see. The tests look parameters up by id and
 * compare ranges, snapping, labels and choices with literal expectations. The division choices are
 * compared with kNoteDivisions, and a separate test without a processor checks the lengths in that
 * table.
 */
#include "engine/NoteDivisions.h"
#include "PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class ParameterLayout : public ::testing::Test
{
protected:
    // Declared before the processor, so it is constructed first and destroyed last: the temporary
    // home is in place for the processor's whole life.
    TemporaryHome home;
    TavrelProcessor processor;

    juce::RangedAudioParameter& parameter(const char* id)
    {
        auto* found = processor.apvts.getParameter(id);
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }
};

TEST_F(ParameterLayout, every_parameter_has_version_hint_one_and_a_unique_id)
{
    juce::StringArray ids;
    for (auto* each : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(each);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getVersionHint(), 1) << ranged->getParameterID();
        ids.addIfNotAlreadyThere(ranged->getParameterID());
    }
    // A repeated id is not added twice, so a duplicate leaves the count below 30. Adding or
    // removing a parameter means changing this number.
    EXPECT_EQ(ids.size(), 30);
}

TEST_F(ParameterLayout, skewed_ranges_put_their_centre_at_the_middle_of_the_knob)
{
    struct Case
    {
        const char* id;
        float centre;
        double skew;
    };
    // A skew s places the middle of the knob at 0.5^(1/s) of the range: 0.2569139 gives about
    // 0.067, so half a turn covers only the lowest 6.7 % of the span.
    for (const auto& c : { Case { "delayTime", 316.0f, 0.2569139 }, Case { "grainSize", 316.0f, 0.2569139 },
                           Case { "lowCut", 200.0f, 0.2890648 }, Case { "highCut", 3162.0f, 0.3480814 },
                           Case { "driftRate", 0.3f, 0.2408103 } })
    {
        const auto& range = parameter(c.id).getNormalisableRange();
        EXPECT_NEAR(range.skew, c.skew, 5e-7) << c.id;
        EXPECT_FALSE(range.symmetricSkew) << c.id;
        // convertFrom0to1 also snaps to the interval, so the result may miss the exact centre by
        // up to half a step.
        EXPECT_NEAR(parameter(c.id).convertFrom0to1(0.5f), c.centre, 0.006f) << c.id;
    }
}

TEST_F(ParameterLayout, plain_values_snap_to_the_interval)
{
    struct Case
    {
        const char* id;
        float plain;
        float snapped;
    };
    // Values round to the nearest step (7.6 to 8) and are held inside the range: 40 grains become
    // 16, a taper of 0 becomes 0.01.
    for (const auto& c : { Case { "grainCount", 7.6f, 8.0f }, Case { "grainCount", 40.0f, 16.0f },
                           Case { "grainTilt", 0.12345f, 0.123f }, Case { "mix", 35.04f, 35.0f },
                           Case { "tukeyTaper", 0.0f, 0.01f }, Case { "regenMakeup", 2.96f, 3.0f } })
    {
        const auto& range = parameter(c.id).getNormalisableRange();
        EXPECT_NEAR(range.snapToLegalValue(c.plain), c.snapped, 1e-5f) << c.id << " " << c.plain;
    }
}

TEST_F(ParameterLayout, units_show_only_where_a_parameter_has_one)
{
    struct Case
    {
        const char* id;
        const char* label;
    };
    for (const auto& c : { Case { "delayTime", "ms" }, Case { "lowCut", "Hz" }, Case { "mix", "%" },
                           Case { "regenMakeup", "dB" }, Case { "grainTilt", "" }, Case { "grainCount", "" },
                           Case { "tukeyTaper", "" }, Case { "syncMode", "" }, Case { "freeze", "" } })
        EXPECT_EQ(parameter(c.id).getLabel(), juce::String(c.label)) << c.id;
}

TEST_F(ParameterLayout, both_division_choices_list_the_note_divisions_in_table_order)
{
    for (const char* id : { "noteDivision", "grainDivision" })
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter(id));
        ASSERT_NE(choice, nullptr) << id;
        // Stops here on a size mismatch, because the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(choice->choices.size(), static_cast<int>(kNoteDivisions.size()));
        for (size_t i = 0; i < kNoteDivisions.size(); ++i)
            EXPECT_EQ(choice->choices[static_cast<int>(i)], juce::String(kNoteDivisions[i].name));
        EXPECT_EQ(choice->getIndex(), 6) << "a fresh instance follows the tempo in quarter notes";
    }
}

TEST(NoteDivisions, lengths_follow_plain_dotted_and_triplet_values)
{
    // Entries come in threes: plain, dotted, triplet. From 0.25 at index 0 follow 0.375 and about
    // 0.1667.
    for (size_t plain = 0; plain < 12; plain += 3)
    {
        const double length = kNoteDivisions[plain].quarterNotes;
        EXPECT_DOUBLE_EQ(kNoteDivisions[plain + 1].quarterNotes, length * 1.5) << kNoteDivisions[plain + 1].name;
        EXPECT_DOUBLE_EQ(kNoteDivisions[plain + 2].quarterNotes, length * 2.0 / 3.0) << kNoteDivisions[plain + 2].name;
    }
    EXPECT_DOUBLE_EQ(kNoteDivisions.front().quarterNotes, 0.25);
    EXPECT_DOUBLE_EQ(kNoteDivisions.back().quarterNotes, 4.0);
}
} // namespace
