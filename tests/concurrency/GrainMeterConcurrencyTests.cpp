// The grain snapshot and the peaks under a real writer and a real reader
// thread; CI also runs this under ThreadSanitizer.
#include "EngineMaths.h"
#include "GrainMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// At this rate a sample lasts 1 ms, so lengths in samples read back as the same number of
// milliseconds.
constexpr double oneMsPerSample = 1000.0;

// Block k sounds 1 + k % 32 grains, each of length k + 1 samples, so any mix
// of two blocks in one copy shows as unequal lengths or a wrong count.
void soundBlock(GrainPool& pool, int block)
{
    // At least one grain sounds in each block, so the reader can rely on entry 0. Block 31 fills
    // 32 slots and block 32 only one, which is why the loop also releases slots.
    const int sounding = 1 + block % GrainPool::maxGrains;
    for (int slot = 0; slot < GrainPool::maxGrains; ++slot)
    {
        auto& grain = pool.grains[static_cast<size_t>(slot)];
        if (slot < sounding)
            pool.occupy(slot);
        else
            pool.release(slot);
        grain.length = block + 1;
        grain.inverseLength = 1.0f / static_cast<float>(block + 1);
        // Published with 0 as the last argument, this must read back as an age of block ms: -41 as
        // 41.
        grain.readPosition = -static_cast<int64_t>(block);
        grain.peak = static_cast<float>(block);
    }
}

TEST(GrainSnapshotThreads, every_successful_read_belongs_to_one_block_and_every_peak_reaches_one_reader)
{
    constexpr int blocks = 100000;
    std::atomic<uint32_t> sequence { 0 };
    std::atomic<int32_t> count { 0 };
    GrainMeterEntries entries;
    std::atomic<float> peak { 0.0f };
    std::atomic<bool> writing { true };

    std::thread writer([&] {
        GrainPool pool;
        for (int block = 0; block < blocks; ++block)
        {
            soundBlock(pool, block);
            publishGrainSnapshot(sequence, count, entries, pool, oneMsPerSample, 0);
            updatePeakAtomic(peak, static_cast<float>(block + 1)); // rises with every block
        }
        // Stored after the last snapshot and peak, so a reader that sees false can also see both.
        writing.store(false);
    });

    int successfulReads = 0;
    int failedReads = 0;
    uint32_t lastSequence = 0;
    std::vector<float> takenPeaks;
    std::thread reader([&] {
        GrainMeterSnapshot snapshot;
        bool more = true;
        while (more)
        {
            // Read before the peak and the snapshot, not after: once it is false, this pass still
            // runs with the writer finished, so the last peak is collected and at least one read
            // meets no writer.
            more = writing.load();
            if (const float taken = peak.exchange(0.0f); taken > 0.0f)
                takenPeaks.push_back(taken);

            if (!readGrainSnapshot(sequence, count, entries, snapshot))
            {
                // Giving up while the writer keeps publishing is allowed, so it is counted and not
                // failed.
                ++failedReads;
                continue;
            }
            ++successfulReads;
            ASSERT_EQ(snapshot.sequence % 2, 0u);
            ASSERT_GE(snapshot.sequence, lastSequence);
            lastSequence = snapshot.sequence;
            // Nothing has been published yet, so there is no block to compare with.
            if (snapshot.sequence == 0)
                continue;

            // Entry 0 names the block the rest must match: a length of 34 means block 33, hence 2
            // grains. These whole numbers are small enough for a float to hold exactly, so
            // equality is a fair test.
            const int block = static_cast<int>(snapshot.entries[0].lengthMs) - 1;
            ASSERT_EQ(snapshot.count, 1 + block % GrainPool::maxGrains) << "count of another block";
            for (int i = 0; i < snapshot.count; ++i)
            {
                const auto& entry = snapshot.entries[static_cast<size_t>(i)];
                ASSERT_EQ(entry.lengthMs, static_cast<float>(block + 1)) << "entry " << i << " of another block";
                ASSERT_EQ(entry.ageMs, static_cast<float>(block));
                ASSERT_EQ(entry.peak, static_cast<float>(block));
            }
        }
        if (const float taken = peak.exchange(0.0f); taken > 0.0f)
            takenPeaks.push_back(taken);
    });

    // A failed ASSERT in the reader only leaves its lambda, so both joins are reached. The plain
    // counters and takenPeaks are read only after them.
    writer.join();
    reader.join();

    EXPECT_GT(successfulReads, 0);
    // Each publication moves the sequence on by two.
    EXPECT_EQ(sequence.load(), 2u * blocks);
    ASSERT_FALSE(takenPeaks.empty());
    for (size_t i = 1; i < takenPeaks.size(); ++i)
        ASSERT_GT(takenPeaks[i], takenPeaks[i - 1]) << "a peak was taken twice";
    EXPECT_EQ(takenPeaks.back(), static_cast<float>(blocks)) << "the last rise was lost";
    std::printf("%d consistent reads, %d reads gave up after four attempts\n", successfulReads, failedReads);
}
} // namespace
