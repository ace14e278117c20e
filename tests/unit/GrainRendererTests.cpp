// Grain rendering at every lane width against the per-sample formulas: the same
// buses, peaks and read heads, bit for bit, whatever the shape, taper, tilt,
// direction and source, across the delay line's wrap.
#include "engine/GrainRenderer.h"
#include "engine/WindowLut.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace
{
// Renders the same grains twice, once with renderPlainly's per-sample loop and once with
// renderGrain or renderGrains, then compares read position, age, peak and bus samples for exact
// equality. Both sides take their windows from the one WindowLut returned here, built on the first
// call and kept, so a difference cannot come from separately built tables. The buses start out
// holding noise instead of zeros, which shows that rendering adds to what is there. Fixed seeds
// make a reported round number lead back to the same grains on the next run.
const WindowLut& tables()
{
    static const WindowLut lut;
    return lut;
}

// One sample at a time, from the formulas.
void renderPlainly(Grain& grain, const std::vector<float>& left, const std::vector<float>& right,
                   std::array<std::vector<float>, 4>& buses, int first, int last)
{
    // Signed 64-bit, so the modulo below stays signed; a size_t here would turn a negative read
    // position into a huge unsigned one.
    const auto length = static_cast<int64_t>(left.size());
    const float* table = tables().tableFor(grain.useTukeyTaper ? WindowLut::tukey : grain.shape);
    for (int i = first; i < last; ++i)
    {
        // readPosition is an absolute sample count and is wrapped only here. The second modulo
        // handles negatives, whose remainder is negative in C++: with 4099 samples, -1 gives -1,
        // then 4098.
        const auto at = static_cast<size_t>(((grain.readPosition % length) + length) % length);
        const float x = grain.sourceChannel < 0 ? (right[at] + left[at]) * 0.5f
                                                : (grain.sourceChannel == 0 ? left[at] : right[at]);
        // Taken from the raw source sample, before window and gains, and only ever raised, so a
        // grain carries its peak from call to call.
        grain.peak = std::max(grain.peak, std::abs(x));
        const float p = static_cast<float>(grain.age) * grain.inverseLength;
        // Bends time so that the window's middle falls at tilt. With tilt 0.25 the scales are 2
        // and 2/3: p = 0.25 gives 0.5, p = 0.625 gives 0.5 + 0.25 = 0.75, and p = 1 gives 1.
        float position = grain.riseScale * std::min(grain.tilt, p) + grain.fallScale * std::max(0.0f, p - grain.tilt);
        if (grain.useTukeyTaper)
        {
            // Uses the distance to the nearer edge, so only the table's rising half, 0 to 0.5, is
            // looked up. With slope 4, c = 0.125 gives 0.25, and c from 0.25 to 0.75 stays on the
            // plateau at 0.5.
            const float c = std::clamp(position, 0.0f, 1.0f);
            position = 0.5f * std::min(1.0f, grain.tukeySlope * std::min(c, 1.0f - c));
        }
        // The order of the products matters: each one rounds, and the results are compared bit for
        // bit.
        const float v = tables().lookup(table, position) * x * grain.normGain;
        const auto bus = static_cast<size_t>(i);
        buses[0][bus] += v * grain.outputGainLeft;
        buses[1][bus] += v * grain.outputGainRight;
        buses[2][bus] += v * grain.feedbackGainLeft;
        buses[3][bus] += v * grain.feedbackGainRight;
        grain.readPosition += grain.step;
        grain.age += 1;
    }
}

// Draws a grain whose derived fields agree with each other, already under way and with at least
// one sample left. Adding, removing or reordering a draw changes every later grain from the same
// seed.
Grain randomGrain(juce::Random& random, int64_t samplesWritten, int lineLength)
{
    Grain grain;
    grain.active = true;
    grain.length = 2 + random.nextInt(3000);
    grain.age = random.nextInt(grain.length);
    grain.inverseLength = 1.0f / static_cast<float>(grain.length);
    grain.normGain = 0.2f + random.nextFloat();
    grain.outputGainLeft = random.nextFloat();
    grain.outputGainRight = random.nextFloat();
    grain.feedbackGainLeft = random.nextFloat();
    grain.feedbackGainRight = random.nextFloat();
    grain.shape = random.nextInt(5);
    grain.useTukeyTaper = grain.shape == WindowLut::tukey;
    // The tapered share runs from 0.01 to 1, which gives slopes from 200 down to 2.
    grain.tukeySlope = grain.useTukeyTaper ? 1.0f / (0.5f * (0.01f + 0.99f * random.nextFloat())) : 0.0f;
    // Staying between 0.05 and 0.95 keeps both divisions below away from zero.
    grain.tilt = 0.05f + 0.9f * random.nextFloat();
    grain.riseScale = 0.5f / grain.tilt;
    grain.fallScale = 0.5f / (1.0f - grain.tilt);
    grain.step = random.nextBool() ? 1 : -1;
    grain.sourceChannel = random.nextInt(3) - 1;
    // Starts between the newest sample and lineLength - 2 samples before it, so the first read is
    // of something still held in the line.
    grain.readPosition = samplesWritten - 1 - random.nextInt(lineLength - 1);
    return grain;
}

TEST(GrainRendering, every_lane_width_renders_what_the_formulas_give)
{
    // An odd length, so the line's end does not fall on a multiple of four or eight samples.
    constexpr int lineLength = 4099;
    constexpr int blockSize = 700;
    juce::Random random(17);
    std::vector<float> left(lineLength), right(lineLength);
    for (int i = 0; i < lineLength; ++i)
    {
        left[static_cast<size_t>(i)] = random.nextFloat() * 2.0f - 1.0f;
        right[static_cast<size_t>(i)] = random.nextFloat() * 2.0f - 1.0f;
    }
    // 12420 samples written puts the write index at 123, so the line has lapped and a backward
    // read from the newest sample soon crosses from index 0 to 4098.
    const int64_t samplesWritten = 3 * lineLength + 123;
    const DelayLineView line { left.data(), right.data(), lineLength, static_cast<int>(samplesWritten % lineLength),
                               samplesWritten };

    // Tries only widths up to the widest one reported for this machine.
    std::vector<GrainLanes> widths { GrainLanes::one };
    if (widestGrainLanes() != GrainLanes::one)
        widths.push_back(GrainLanes::four);
    if (widestGrainLanes() == GrainLanes::eight)
        widths.push_back(GrainLanes::eight);

    for (int round = 0; round < 300; ++round)
    {
        const Grain start = randomGrain(random, samplesWritten, lineLength);
        const int first = random.nextInt(blockSize);
        // At least one sample and never past the block: first = 650 with a draw of 99 gives
        // min(700, 750) = 700. The grain's end does not limit it, so age may run past length and
        // both sides must carry on alike.
        const int last = std::min(blockSize, first + random.nextInt(blockSize) + 1);
        std::array<std::vector<float>, 4> initial;
        for (auto& bus : initial)
        {
            bus.resize(blockSize);
            for (auto& value : bus)
                value = random.nextFloat() - 0.5f;
        }

        Grain expectedGrain = start;
        auto expected = initial;
        renderPlainly(expectedGrain, left, right, expected, first, last);

        for (const auto width : widths)
        {
            Grain grain = start;
            auto buses = initial;
            renderGrain(grain, tables().pairTableFor(grain.useTukeyTaper ? WindowLut::tukey : grain.shape), line,
                        { buses[0].data(), buses[1].data(), buses[2].data(), buses[3].data() }, first, last, width);
            const auto widthName = static_cast<int>(width);
            ASSERT_EQ(grain.readPosition, expectedGrain.readPosition) << "round " << round << ", width " << widthName;
            ASSERT_EQ(grain.age, expectedGrain.age);
            ASSERT_EQ(grain.peak, expectedGrain.peak) << "round " << round << ", width " << widthName;
            // Compares the whole block, so samples outside first to last must still hold their
            // initial noise.
            for (size_t bus = 0; bus < 4; ++bus)
                for (size_t i = 0; i < static_cast<size_t>(blockSize); ++i)
                    ASSERT_EQ(buses[bus][i], expected[bus][i])
                        << "round " << round << ", width " << widthName << ", bus " << bus << ", position " << i;
        }
    }
}
TEST(GrainRendering, a_pool_renders_as_its_grains_one_after_the_other)
{
    // Grains rendered together (two of a kind over the same samples go through
    // at once) must leave every bus sample as the grains do in slot order.
    constexpr int lineLength = 4099;
    constexpr int blockSize = 512;
    juce::Random random(23);
    std::vector<float> left(lineLength), right(lineLength);
    for (int i = 0; i < lineLength; ++i)
    {
        left[static_cast<size_t>(i)] = random.nextFloat() * 2.0f - 1.0f;
        right[static_cast<size_t>(i)] = random.nextFloat() * 2.0f - 1.0f;
    }
    const int64_t samplesWritten = 5 * lineLength + 77;
    const DelayLineView line { left.data(), right.data(), lineLength, static_cast<int>(samplesWritten % lineLength),
                               samplesWritten };

    for (int round = 0; round < 100; ++round)
    {
        // Runs of grains of one kind, some starting inside the chunk, some ending in it, some wrapping.
        GrainPool pool;
        const Grain model = randomGrain(random, samplesWritten, lineLength);
        for (int slot = 0; slot < GrainPool::maxGrains; ++slot)
        {
            if (random.nextInt(4) == 0)
                continue;
            Grain grain = random.nextInt(3) == 0 ? randomGrain(random, samplesWritten, lineLength) : model;
            // Redrawn for copies of the model too: they share shape, gains, direction and source,
            // but not place or age.
            grain.readPosition = samplesWritten - 1 - random.nextInt(lineLength - 1);
            grain.age = random.nextInt(grain.length);
            grain.startOffset = random.nextInt(4) == 0 ? random.nextInt(blockSize) : 0;
            pool.grains[static_cast<size_t>(slot)] = grain;
            // Registers the slot as well as storing the grain; activeSlots is checked against the
            // active flags after rendering.
            pool.occupy(slot);
        }
        const int start = random.nextInt(blockSize / 2);
        const int length = 1 + random.nextInt(blockSize - start);

        std::array<std::vector<float>, 4> expected;
        for (auto& bus : expected)
        {
            bus.resize(blockSize);
            for (auto& value : bus)
                value = random.nextFloat() - 0.5f;
        }
        auto buses = expected;
        GrainPool expectedPool = pool;
        for (auto& grain : expectedPool.grains)
        {
            if (!grain.active)
                continue;
            // An offset already behind the chunk's start means the grain plays from the start.
            const int first = std::max(start, static_cast<int>(grain.startOffset));
            if (first >= start + length)
                continue; // starts after these samples: keeps its start for a later call
            // Stops at the grain's own end. For samples 100 to 300, an offset of 150, length 1000
            // and age 960, it renders 150 to 190; age reaches 1000 and the grain goes inactive.
            const int last = std::min(start + length, first + grain.length - grain.age);
            // The offset counts once; left in place, it would delay the grain again in the next
            // call.
            grain.startOffset = 0;
            renderPlainly(grain, left, right, expected, first, std::max(first, last));
            grain.active = grain.age < grain.length;
        }

        renderGrains(pool, tables(), line, { buses[0].data(), buses[1].data(), buses[2].data(), buses[3].data() },
                     start, length);
        for (size_t slot = 0; slot < GrainPool::maxGrains; ++slot)
        {
            const auto& grain = pool.grains[slot];
            const auto& plain = expectedPool.grains[slot];
            ASSERT_EQ(grain.active, plain.active) << "round " << round << ", slot " << slot;
            ASSERT_EQ((pool.activeSlots >> slot) & 1u, grain.active ? 1u : 0u);
            ASSERT_EQ(grain.age, plain.age);
            ASSERT_EQ(grain.startOffset, plain.startOffset);
            ASSERT_EQ(grain.readPosition, plain.readPosition);
            ASSERT_EQ(grain.peak, plain.peak) << "round " << round << ", slot " << slot;
        }
        for (size_t bus = 0; bus < 4; ++bus)
            for (size_t i = 0; i < static_cast<size_t>(blockSize); ++i)
                ASSERT_EQ(buses[bus][i], expected[bus][i]) << "round " << round << ", bus " << bus << ", position " << i;
    }
}
} // namespace
