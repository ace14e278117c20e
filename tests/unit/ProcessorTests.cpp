/*
 * Checks what the processor tells its host and what it does with audio before it has been
 * prepared. A fixture gives each test its own processor inside a temporary home. The tests cover
 * the single fixed program, the answers on bypass, precision and MPE, the channel layouts and the
 * unprepared pass-through.
 */
#include "PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

namespace
{
class Processor : public ::testing::Test
{
protected:
    TemporaryHome home;
    TavrelProcessor processor;
};

TEST_F(Processor, offers_one_program_named_default_that_cannot_be_changed)
{
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    // Indexes outside the single program, such as -1 and 99, must give the same name rather than
    // fail.
    for (int index : { -1, 0, 1, 99 })
        EXPECT_EQ(processor.getProgramName(index), "Default") << index;

    processor.changeProgramName(0, "Renamed");
    processor.setCurrentProgram(3);
    EXPECT_EQ(processor.getProgramName(0), "Default");
    EXPECT_EQ(processor.getCurrentProgram(), 0);
}

TEST_F(Processor, keeps_its_own_bypass_to_the_host)
{
    EXPECT_EQ(processor.getBypassParameter(), nullptr);
    EXPECT_FALSE(processor.supportsDoublePrecisionProcessing());
    EXPECT_FALSE(processor.supportsMPE());
    EXPECT_EQ(processor.getName(), "Tavrel");
}

TEST_F(Processor, accepts_mono_or_stereo_sides_with_no_more_inputs_than_outputs)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },          { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },      { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },   { Set::mono(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false }, { Set::createLCR(), Set::createLCR(), false },
        { Set::mono(), Set::discreteChannels(2), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    // Asked directly, because JUCE's checkBusesLayoutSupported turns down a differing bus count
    // before it reaches the processor's own rule.
    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE(processor.isBusesLayoutSupported(noBuses)) << "a side without a bus counts as disabled";
}

TEST_F(Processor, before_prepare_a_mono_input_reaches_both_outputs)
{
    // Sets channels, rate and block size without calling prepareToPlay, which is the state under
    // test.
    processor.setPlayConfigDetails(1, 2, 48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample(0, i, static_cast<float>(i) * 0.01f);
        // A marker that must be overwritten: 99 left in the second output would mean that the mono
        // input was not copied across.
        buffer.setSample(1, i, 99.0f);
    }
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);

    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ(buffer.getSample(0, i), static_cast<float>(i) * 0.01f);
        EXPECT_EQ(buffer.getSample(1, i), buffer.getSample(0, i));
    }
}
} // namespace
