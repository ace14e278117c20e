// Freeze: when it engages, how long its loop is, and that the delay line then
// repeats the loop instead of recording.
#include "support/CaseName.h"
#include "support/RenderedAudio.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// These tests render noise through the whole processor, switch freeze on and read the result from
// the engine's latch, its delay line and the meter object. The first finds the block in which
// freeze engages, the second checks the loop length for each choice, tempo and time signature, and
// the last compares the delay line with itself one loop earlier. Freeze takes effect while audio
// is processed, so a block has to run after the parameter changes and before anything is read.
TEST(Freeze, waits_until_a_whole_grain_is_recorded)
{
    // 44.1 kHz, 200 ms grains: 8820 samples must be recorded; blocks of 512 start at multiples of 512.
    RenderedAudio audio(44100.0, 512);
    audio.set({ { "syncMode", 0.0f }, { "grainSize", 200.0f }, { "freeze", 1.0f } });
    audio.prepare();
    audio.processor->reset();

    auto block = audio.noise(512.0 / 44100.0, 0.3f);
    for (int b = 0; b < 20; ++b)
    {
        audio.process(block);
        const bool engaged = audio.processor->getGrainMeterObject()["freezeEngaged"];
        // b * 512 is what was recorded before block b began: 8704 samples for block 17, too few,
        // and 9216 for block 18, the first to engage.
        EXPECT_EQ(engaged, b * 512 >= 8820) << "block " << b;
    }
}

struct LoopCase
{
    const char* name;
    float freezeLength;
    // No value means that no play head is attached at all, which differs from a play head without
    // a time signature, written as 0 over 0.
    std::optional<double> tempo;
    int numerator, denominator;
    double recordedSeconds;
    double expectedSeconds; // negative: the reach of the grains
};

const LoopCase loopCases[] = {
    { "ring after 2 s loops what was recorded", 0, std::nullopt, 0, 0, 2.0, 2.0 },
    { "two bars of 3/4 at 120", 3, 120.0, 3, 4, 4.5, 3.0 },
    { "two bars of 6/8 at 120", 3, 120.0, 6, 8, 4.5, 3.0 },
    { "two bars of 7/8 at 120 count 3.5 beats", 3, 120.0, 7, 8, 4.5, 3.5 },
    { "two bars of 4/4 at 120", 3, 120.0, 4, 4, 4.5, 4.0 },
    { "two bars with no time signature", 3, 120.0, 0, 0, 4.5, 4.0 },
    { "one bar at 90", 2, 90.0, 4, 4, 4.5, 8.0 / 3.0 },
    { "two bars engaged early loop what was recorded", 3, 120.0, 4, 4, 2.0, 2.0 },
    { "one bar without a tempo reaches as far as the grains", 2, std::nullopt, 0, 0, 2.0, -1.0 },
    { "delay reaches as far as the grains", 1, std::nullopt, 0, 0, 2.0, -1.0 },
};

class FreezeLoop : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P(FreezeLoop, loop_length_follows_the_choice)
{
    const auto& c = GetParam();
    RenderedAudio audio(48000.0, 480);
    audio.set({ { "syncMode", 0.0f }, { "delayTime", 500.0f }, { "grainSize", 200.0f }, { "freezeLength", c.freezeLength } });
    FixedPlayHead playHead(c.tempo.value_or(0.0), c.numerator, c.denominator);
    if (c.tempo)
        audio.processor->setPlayHead(&playHead);
    audio.prepare();
    const auto& engine = audio.processor->getEngine();

    auto before = audio.noise(c.recordedSeconds, 0.3f);
    audio.process(before);
    audio.set("freeze", 1.0f);
    auto block = audio.noise(0.01, 0.3f);
    audio.process(block);
    // The play head is a local declared after audio and so is destroyed first; detaching it keeps
    // the processor from holding a dangling pointer.
    audio.processor->setPlayHead(nullptr);

    ASSERT_TRUE(engine.getFreezeLatch().isEngaged());
    // D + 2 G + 20 ms, with no drift, scatter or size random.
    const int reach = 24000 + 2 * 9600 + 960;
    const int expected = c.expectedSeconds < 0 ? reach : audio.samples(c.expectedSeconds);
    EXPECT_EQ(engine.getFreezeLatch().getLoopLength(), expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Choices, FreezeLoop, ::testing::ValuesIn(loopCases), CaseName());

TEST(Freeze, the_delay_line_repeats_its_loop_and_records_nothing_new)
{
    RenderedAudio audio(48000.0, 512);
    audio.set({ { "syncMode", 0.0f }, { "delayTime", 300.0f }, { "grainSize", 100.0f }, { "freezeLength", 1.0f },
                { "feedback", 70.0f } });
    audio.prepare();
    const auto& engine = audio.processor->getEngine();

    auto before = audio.noise(1.0, 0.3f);
    audio.process(before);
    audio.set("freeze", 1.0f);
    auto frozen = audio.noise(2.0, 0.9f, 5);
    audio.process(frozen);

    const int loop = engine.getFreezeLatch().getLoopLength();
    // With a loop of 0, each sample below would be compared with itself and the test would prove
    // nothing.
    ASSERT_GT(loop, 1);
    const auto& line = engine.getDelayLine().getBuffer();
    const int length = engine.getDelayLine().getLength();
    // The write index is the next place to fill. At index 0 this gives -1, which the added length
    // below wraps to the end of the buffer.
    const int newest = engine.getDelayLine().getWriteIndex() - 1;
    // Everything written after the 20 ms fade repeats the sample one loop earlier.
    for (int back = 0; back < audio.samples(1.9) - loop; ++back)
    {
        const int at = (newest - back + length) % length;
        const int earlier = (at - loop + length) % length;
        for (int channel = 0; channel < 2; ++channel)
            ASSERT_EQ(line.getSample(channel, at), line.getSample(channel, earlier)) << back;
    }

    // Changing the delay while frozen keeps the loop; releasing and freezing again recomputes it.
    audio.set("delayTime", 1000.0f);
    audio.process(frozen);
    EXPECT_EQ(engine.getFreezeLatch().getLoopLength(), loop);
    audio.set("freeze", 0.0f);
    auto block = audio.silence(0.01);
    audio.process(block);
    EXPECT_FALSE(audio.processor->getGrainMeterObject()["freezeEngaged"]);
    audio.set("freeze", 1.0f);
    audio.process(block);
    EXPECT_EQ(engine.getFreezeLatch().getLoopLength(), 48000 + 2 * 4800 + 960) << "1000 ms delay + two 100 ms grains + 20 ms";
}
} // namespace
