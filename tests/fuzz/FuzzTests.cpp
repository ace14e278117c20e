// Hostile hosts: random and extreme parameters every block, any block size,
// odd tempos and sample rates. CI also runs this under AddressSanitizer and
// UndefinedBehaviorSanitizer (float-to-integer overflow included).
#include "support/RenderedAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// A transport whose tempo and time signature change at the test's will.
class ChangingPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        // With no position the host reports nothing at all. Otherwise a tempo or signature that is
        // switched off stays unset in the result, so the processor also meets partial answers.
        if (!hasPosition)
            return {};
        PositionInfo info;
        if (hasTempo)
            info.setBpm(bpm);
        if (hasSignature)
            info.setTimeSignature(signature);
        return info;
    }

    bool hasPosition = true, hasTempo = true, hasSignature = true;
    double bpm = 120.0;
    TimeSignature signature;
};

// Each end of the normalised range comes up one time in six. nextFloat stays below 1, so exactly 1
// comes only from its own case.
float extremeOrRandom(juce::Random& random)
{
    switch (random.nextInt(6))
    {
        case 0: return 0.0f;
        case 1: return 1.0f;
        default: return random.nextFloat();
    }
}

double hostileTempo(juce::Random& random)
{
    // The draw below picks among twelve entries, so its bound must change with this list. One draw
    // in three takes an ordinary tempo from 0 up to 400 instead.
    const double tempos[] = { 0.0, -120.0, 1e-9, 0.5, 1.0, 120.0, 999.0, 1e9, 1e300,
                              std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity() };
    return random.nextInt(3) == 0 ? random.nextDouble() * 400.0 : tempos[random.nextInt(12)];
}

// A failed ASSERT leaves only this function; the calling test goes on with its next block.
void expectFiniteMeters(TavrelProcessor& processor, const juce::String& where)
{
    const auto meter = processor.getGrainMeterObject();
    for (const char* key : { "overlap", "delayMs", "grainMs", "peakIn", "peakOut" })
        ASSERT_TRUE(std::isfinite(static_cast<double>(meter[key]))) << key << " at " << where;
    if (const auto* grains = meter["grains"].getArray())
    {
        for (const auto& grain : *grains)
            for (int field = 0; field < 7; ++field)
                ASSERT_TRUE(std::isfinite(static_cast<double>(grain[field]))) << "grain field " << field << " at " << where;
    }
}

class HostileHost : public ::testing::TestWithParam<double>
{
};

TEST_P(HostileHost, output_and_meters_stay_finite_and_bounded)
{
    const double sampleRate = GetParam();
    // Seeding from the rate makes each run repeatable. Adding or reordering a draw changes every
    // value drawn after it.
    juce::Random random(static_cast<juce::int64>(sampleRate));
    const int preparedSize = 1 + random.nextInt(700);
    const int inputs = 1 + random.nextInt(2);
    // Outputs never number fewer than inputs: stereo in always gives stereo out, while mono in may
    // give either.
    const int outputs = juce::jmax(inputs, 1 + random.nextInt(2));
    RenderedAudio audio(sampleRate, preparedSize, inputs, outputs);
    ChangingPlayHead playHead;
    audio.processor->setPlayHead(&playHead);
    audio.prepare();

    auto& parameters = audio.processor->getParameters();
    juce::MidiBuffer midi;
    float largest = 0.0f;
    for (int blockIndex = 0; blockIndex < 2000; ++blockIndex)
    {
        for (auto* parameter : parameters)
            if (random.nextInt(4) == 0)
                parameter->setValueNotifyingHost(extremeOrRandom(random));
        playHead.hasPosition = random.nextInt(8) != 0;
        playHead.hasTempo = random.nextInt(8) != 0;
        playHead.hasSignature = random.nextBool();
        playHead.bpm = hostileTempo(random);
        // Both parts range from -3 to 16, so zero, negative and non-power-of-two denominators
        // occur.
        playHead.signature = { random.nextInt(20) - 3, random.nextInt(20) - 3 };

        // Over 2000 blocks this resets about 33 times and prepares again about 17 times, with the
        // parameters left wherever they stand.
        if (random.nextInt(60) == 0)
            audio.processor->reset();
        if (random.nextInt(120) == 0)
            audio.prepare();

        // A prepared size of 700 gives blocks of 0 to 2101 samples.
        const int size = random.nextInt(3 * preparedSize + 2); // 0 to well past the prepared size
        juce::AudioBuffer<float> block(juce::jmax(inputs, outputs), size);
        // About one sample in fifty is a full-scale spike; the others lie from -1 to just below 1.
        for (int channel = 0; channel < inputs; ++channel)
            for (int i = 0; i < size; ++i)
                block.setSample(channel, i, random.nextInt(50) == 0 ? 1.0f : random.nextFloat() * 2.0f - 1.0f);
        audio.processor->processBlock(block, midi);

        for (int channel = 0; channel < outputs; ++channel)
            for (int i = 0; i < size; ++i)
            {
                const float value = block.getSample(channel, i);
                // This must come before the maximum: std::max keeps its first argument when the
                // second is NaN, so a NaN would leave no trace in largest.
                ASSERT_TRUE(std::isfinite(value)) << "block " << blockIndex << ", sample " << i;
                largest = std::max(largest, std::abs(value));
            }
        if (blockIndex % 10 == 0)
            expectFiniteMeters(*audio.processor, "block " + juce::String(blockIndex));
    }
    // The play head is declared after the audio, so it is destroyed first; the processor must not
    // keep a pointer to it.
    audio.processor->setPlayHead(nullptr);
    // 64 is about 36 dB above full scale, so this catches runaway feedback or gain, not a merely
    // loud output.
    EXPECT_LT(largest, 64.0f);
}

INSTANTIATE_TEST_SUITE_P(SampleRates, HostileHost,
                         ::testing::Values(8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0,
                                           192000.0),
                         [](const ::testing::TestParamInfo<double>& param) {
                             // Test names allow no decimal point, so the cast turns 44100.0 into
                             // 44100Hz.
                             return std::to_string(static_cast<int>(param.param)) + "Hz";
                         });
} // namespace
