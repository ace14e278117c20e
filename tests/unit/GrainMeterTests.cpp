// What the editor reads of the engine: status values, peaks and the grain snapshot.
#include "PluginProcessor.h"
#include "support/GrainMeterKeys.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

namespace
{
// These tests play both sides of the meters: they write as the audio thread would, through
// raisePeaks and publishGrains or by running real blocks, and then read as the editor does. Peaks
// are taken by the answer that reports them, while the grain snapshot stays until the next one is
// published. A sequence counter guards the snapshot: it is odd during a write, and a reader that
// keeps meeting a write gives up and answers without grains. The fixture's own pool lets a test
// lay out grains by hand, apart from those of the engine.
class GrainMeters : public ::testing::Test
{
protected:
    // Clears the slot before occupying it, so nothing that occupy stores in the grain is wiped.
    // The length is 4800 samples, 100 ms at 48 kHz, and its inverse has to be kept in step with
    // it. The returned reference points into the pool, so later edits are what gets published.
    Grain& soundingGrain(int slot)
    {
        auto& grain = pool.grains[static_cast<size_t>(slot)];
        grain = Grain {};
        pool.occupy(slot);
        grain.length = 4800;
        grain.inverseLength = 1.0f / 4800.0f;
        return grain;
    }

    // Properties come back in the order they were added, so comparing this list checks the order
    // of the keys as well as their names.
    juce::StringArray keysOf(const juce::var& object)
    {
        juce::StringArray keys;
        for (const auto& property : object.getDynamicObject()->getProperties())
            keys.add(property.name.toString());
        return keys;
    }

    // The engine's writer side, which the audio thread drives after every block.
    EngineMeters& meters() { return processor.getEngine().getMeters(); }

    TemporaryHome home;
    TavrelProcessor processor;
    GrainPool pool;
};

TEST_F(GrainMeters, a_fresh_processor_answers_zeros_and_an_empty_snapshot_in_key_order)
{
    const auto answer = processor.getGrainMeterObject();
    EXPECT_EQ(keysOf(answer), grainMeterKeys());
    // Comparing the text also pins the number types: counts print as 0, measurements as 0.0.
    EXPECT_EQ(juce::JSON::toString(answer, true),
              R"({"active": 0, "overlap": 0.0, "delayMs": 0.0, "delaySource": "free", "freezeEngaged": false, )"
              R"("grainMs": 0.0, "grainSource": "free", "peakIn": 0.0, "peakOut": 0.0, "grains": [], "grainSeq": 0})");
}

TEST_F(GrainMeters, each_peak_reaches_exactly_one_answer)
{
    // The highest value since the last answer wins on each side: 0.5 over 0.3 for the input, 0.75
    // over 0.25 for the output.
    meters().raisePeaks(0.5f, 0.25f);
    meters().raisePeaks(0.3f, 0.75f);
    const auto first = processor.getGrainMeterObject();
    EXPECT_EQ(static_cast<double>(first["peakIn"]), 0.5);
    EXPECT_EQ(static_cast<double>(first["peakOut"]), 0.75);

    const auto second = processor.getGrainMeterObject();
    EXPECT_EQ(static_cast<double>(second["peakIn"]), 0.0);
    EXPECT_EQ(static_cast<double>(second["peakOut"]), 0.0);
    // Reading doesn't move the counter; only a write to the snapshot does.
    EXPECT_EQ(second["grainSeq"], first["grainSeq"]);
}

TEST_F(GrainMeters, the_snapshot_shows_every_sounding_grain_as_the_page_draws_it)
{
    auto& left = soundingGrain(3);
    left.readPosition = 96000 - 4800; // 100 ms behind the write head
    // The phase is age over length, 1200 / 4800 = 0.25. The published ageMs comes from the read
    // position instead, which is why it is 100 ms and not 25.
    left.age = 1200;
    left.feedbackGainLeft = 0.5f;
    left.feedbackGainRight = 0.0f;
    left.outputGainLeft = 0.25f;
    left.outputGainRight = 0.0f;
    left.step = -1;
    left.peak = 0.4f;

    // Pan follows the feedback gains, so this grain sits fully right although both its output
    // gains are 0. Level is output gain over feedback gain: 0 / 1 here and 0.25 / 0.5 = 0.5 for
    // the grain before.
    auto& right = soundingGrain(7);
    right.readPosition = 96000 - 480;
    right.feedbackGainLeft = 0.0f;
    right.feedbackGainRight = 1.0f;
    right.outputGainLeft = 0.0f;
    right.outputGainRight = 0.0f;
    right.step = 1;

    auto& silentDivisor = soundingGrain(9);
    silentDivisor.feedbackGainLeft = silentDivisor.feedbackGainRight = 0.0f;

    soundingGrain(12).length = 0; // never published

    meters().publishGrains(pool, 48000.0, 96000);
    GrainMeterSnapshot snapshot;
    ASSERT_TRUE(processor.readGrainMeter(snapshot));
    // One finished write moves the counter by two: odd while writing, even again afterwards.
    EXPECT_EQ(snapshot.sequence, 2u);
    ASSERT_EQ(snapshot.count, 3);

    // Entries are packed in slot order, so slots 3, 7 and 9 become entries 0, 1 and 2.
    const auto& a = snapshot.entries[0];
    EXPECT_FLOAT_EQ(a.ageMs, 100.0f);
    EXPECT_FLOAT_EQ(a.lengthMs, 100.0f);
    EXPECT_FLOAT_EQ(a.phase, 0.25f);
    EXPECT_EQ(a.pan, 0.0f);
    EXPECT_FLOAT_EQ(a.level, 0.5f);
    EXPECT_FALSE(a.forward);
    EXPECT_EQ(a.peak, 0.4f);
    EXPECT_EQ(left.peak, 0.0f) << "a grain's peak covers only what it read since the last snapshot";

    const auto& b = snapshot.entries[1];
    EXPECT_FLOAT_EQ(b.pan, 1.0f);
    EXPECT_TRUE(b.forward);
    EXPECT_EQ(b.level, 0.0f);
    EXPECT_EQ(snapshot.entries[2].level, 1.0f) << "no feedback gain: level 1";

    const auto answer = processor.getGrainMeterObject();
    const auto* grains = answer["grains"].getArray();
    ASSERT_EQ(grains->size(), 3);
    EXPECT_EQ(juce::JSON::toString((*grains)[0], true), "[100.0, 100.0, 0.25, 0.0, 0.5, 0, 0.400000005960464]");
    // The direction must be a 0 or 1 integer in the array, not a boolean.
    EXPECT_TRUE((*grains)[1][5].isInt());
}

// A sequence counter whose writer is busy (the count odd) for its first readings.
struct BusyCounter
{
    // Answers an odd 1 for the first busyReadings calls and a steady, even 2 after that. The count
    // is mutable because load has to be const, like that of a real atomic.
    uint32_t load(std::memory_order) const noexcept { return readings++ < busyReadings ? 1u : 2u; }

    int busyReadings;
    mutable int readings = 0;
};

TEST_F(GrainMeters, after_four_failed_attempts_the_answer_leaves_out_the_grains)
{
    // Three attempts that meet a write leave a fourth that reads; four leave none.
    std::atomic<int32_t> count { 1 };
    GrainMeterEntries entries;
    entries[0].ageMs.store(12.5f);
    for (auto [busyReadings, read] : { std::pair { 3, true }, std::pair { 4, false } })
    {
        const BusyCounter sequence { busyReadings };
        GrainMeterSnapshot snapshot;
        // An impossible count, so that any write to the snapshot by a failed read would show.
        snapshot.count = -7;
        EXPECT_EQ(readGrainSnapshot(sequence, count, entries, snapshot), read) << busyReadings << " busy readings";
        EXPECT_EQ(snapshot.count, read ? 1 : -7) << "a failed read leaves the snapshot alone";
        EXPECT_EQ(snapshot.entries[0].ageMs, read ? 12.5f : 0.0f);
    }

    // A writer stuck for good: the answer goes without the grains.
    meters().raisePeaks(0.5f, 0.5f);
    processor.setGrainMeterWriteInProgressForTesting(true);
    GrainMeterSnapshot snapshot;
    EXPECT_FALSE(processor.readGrainMeter(snapshot));

    const auto answer = processor.getGrainMeterObject();
    EXPECT_EQ(keysOf(answer), grainMeterKeys(false));
    EXPECT_EQ(static_cast<double>(answer["peakIn"]), 0.5) << "the peaks are taken all the same";

    processor.setGrainMeterWriteInProgressForTesting(false);
    EXPECT_TRUE(processor.readGrainMeter(snapshot));
}

TEST_F(GrainMeters, a_published_count_out_of_range_is_read_within_the_snapshot)
{
    GrainMeterSnapshot snapshot;
    // The snapshot has room for 32 entries, so 40 is cut to 32, and -3 becomes 0. Storing the
    // count directly leaves the sequence even, so the read itself succeeds.
    for (auto [published, read] : { std::pair { -3, 0 }, std::pair { 40, 32 }, std::pair { 5, 5 } })
    {
        meters().grainMeterCount.store(published);
        ASSERT_TRUE(processor.readGrainMeter(snapshot));
        EXPECT_EQ(snapshot.count, read) << published;
    }
}

TEST_F(GrainMeters, reset_clears_activity_but_keeps_the_last_times_and_sources)
{
    // Sync on without a play head, the grain linked to the delay and freeze on:
    // every status value differs from what a fresh processor answers.
    for (auto [id, plain] : { std::pair { "syncMode", 1.0f }, std::pair { "delayTime", 120.0f },
                              std::pair { "grainLink", 1.0f }, std::pair { "freeze", 1.0f } })
    {
        // The host call takes values on the 0 to 1 scale, so the plain ones are converted first.
        auto* parameter = processor.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
    }
    processor.setPlayConfigDetails(2, 2, 48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    // Forty blocks are 20480 samples, well over the 5760 of one 120 ms grain, so freeze has time
    // to engage. The buffer is filled again each time because processBlock writes its output over
    // the input.
    for (int i = 0; i < 40; ++i)
    {
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill(block.getWritePointer(channel), 0.5f, block.getNumSamples());
        processor.processBlock(block, midi);
    }

    const auto playing = processor.getGrainMeterObject();
    ASSERT_GT(static_cast<int>(playing["active"]), 0);
    ASSERT_GT(playing["grains"].size(), 0);
    ASSERT_TRUE(static_cast<bool>(playing["freezeEngaged"]));
    EXPECT_NEAR(static_cast<double>(playing["delayMs"]), 120.0, 1e-3);
    // Sync is on but no tempo is available, so the delay falls back to the free 120 ms. The linked
    // grain takes the same time from the delay.
    EXPECT_EQ(playing["delaySource"].toString(), "fallback");
    EXPECT_NEAR(static_cast<double>(playing["grainMs"]), 120.0, 1e-3);
    EXPECT_EQ(playing["grainSource"].toString(), "delay");

    processor.processBlock(block, midi); // peaks that no answer has taken yet
    processor.reset();
    const auto answer = processor.getGrainMeterObject();
    EXPECT_EQ(static_cast<int>(answer["active"]), 0);
    EXPECT_FALSE(static_cast<bool>(answer["freezeEngaged"]));
    EXPECT_EQ(answer["grains"].size(), 0);
    EXPECT_EQ(static_cast<double>(answer["peakIn"]), 0.0);
    EXPECT_EQ(static_cast<double>(answer["peakOut"]), 0.0);
    EXPECT_EQ(static_cast<int>(answer["grainSeq"]), static_cast<int>(playing["grainSeq"]) + 2)
        << "the counter is never reset";
    // Comparing as text lets one loop cover both the numbers and the source names.
    for (const char* kept : { "overlap", "delayMs", "delaySource", "grainMs", "grainSource" })
        EXPECT_EQ(answer[kept].toString(), playing[kept].toString()) << kept;
}
} // namespace
