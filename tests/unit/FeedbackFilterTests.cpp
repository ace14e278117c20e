// The feedback path's own biquads against JUCE's IIR filter, whose arithmetic
// they write out: the same samples, bit for bit.
#include "engine/CutFilters.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

// The reference: four JUCE filters, one sample at a time, renewed on the same
// 32-sample grid from the same ramps.
struct JuceCutFilters
{
    // Starts with settled ramps, so the first design uses the given cut-offs with no glide. Each
    // filter gets a coefficients object of its own, which process later overwrites in place.
    JuceCutFilters(double rate, float lowHz, float highHz) : sampleRate(static_cast<float>(rate))
    {
        // A 20 ms ramp lasts 882 samples at 44.1 kHz and 1920 at 96 kHz.
        for (auto* ramp : { &low, &high })
            ramp->reset(rate, 0.02);
        low.setCurrentAndTargetValue(lowHz);
        high.setCurrentAndTargetValue(highHz);
        lastLow = clamp(lowHz, 20.0f);
        lastHigh = clamp(highHz, 500.0f);
        for (int side = 0; side < 2; ++side)
        {
            lowCut[side].coefficients = new juce::dsp::IIR::Coefficients<float>(lowCutDesign());
            highCut[side].coefficients = new juce::dsp::IIR::Coefficients<float>(highCutDesign());
            lowCut[side].reset();
            highCut[side].reset();
        }
    }

    void process(float* stereo, int count)
    {
        for (int k = 0; k < count; ++k)
        {
            // The countdown starts at 0, so samples 0, 32, 64 and so on renew the filters. It
            // carries over between calls, which keeps the grid independent of how the signal is
            // cut into pieces.
            if (countdown-- <= 0)
            {
                countdown = 31;
                // skip moves the ramp on by 32 samples and returns the value it reaches there, so
                // a group of 32 is filtered with the cut-off of its end, not its start.
                const float lowHz = clamp(low.skip(32), 20.0f);
                const float highHz = clamp(high.skip(32), 500.0f);
                if (!juce::exactlyEqual(lowHz, lastLow))
                    for (auto& filter : lowCut)
                        *filter.coefficients = ArrayCoefficients::makeHighPass(sampleRate, lastLow = lowHz);
                if (!juce::exactlyEqual(highHz, lastHigh))
                    for (auto& filter : highCut)
                        *filter.coefficients = ArrayCoefficients::makeLowPass(sampleRate, lastHigh = highHz);
            }
            // The low cut runs before the high cut. Swapping them would round differently and
            // break the bit-for-bit match.
            for (int side = 0; side < 2; ++side)
                stereo[2 * k + side] = highCut[side].processSample(lowCut[side].processSample(stereo[2 * k + side]));
        }
    }

    // The upper limit keeps the design below half the sample rate: at 44.1 kHz it is 21609 Hz.
    float clamp(float hz, float lowest) const { return hz < lowest ? lowest : std::min(0.49f * sampleRate, hz); }
    std::array<float, 6> lowCutDesign() const { return ArrayCoefficients::makeHighPass(sampleRate, lastLow); }
    std::array<float, 6> highCutDesign() const { return ArrayCoefficients::makeLowPass(sampleRate, lastHigh); }

    float sampleRate;
    juce::SmoothedValue<float> low, high;
    float lastLow, lastHigh;
    int countdown = 0;
    juce::dsp::IIR::Filter<float> lowCut[2], highCut[2];
};

TEST(FeedbackFilters, both_channels_together_match_four_juce_filters_one_sample_at_a_time)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        CutFilters ours;
        ours.prepare(rate);
        ours.start(150.0f, 9000.0f);
        JuceCutFilters reference(rate, 150.0f, 9000.0f);

        // Pieces of any length, 1 sample included, while the cut-offs sweep.
        juce::Random random(static_cast<juce::int64>(rate));
        for (int piece = 0; piece < 400; ++piece)
        {
            if (piece % 40 == 0)
            {
                const float lowHz = 20.0f + random.nextFloat() * 1980.0f;
                const float highHz = 500.0f + random.nextFloat() * 19500.0f;
                ours.setTargets(lowHz, highHz);
                reference.low.setTargetValue(lowHz);
                reference.high.setTargetValue(highHz);
            }
            // About a third of the pieces hold 1 to 3 samples and the rest 1 to 300, so pieces
            // both fall inside a 32-sample group and span several.
            const int count = random.nextInt(3) == 0 ? 1 + random.nextInt(3) : 1 + random.nextInt(300);
            std::vector<float> signal(static_cast<size_t>(2 * count));
            for (auto& x : signal)
                x = random.nextFloat() * 2.0f - 1.0f;
            // Copied before processing, because both sides filter in place.
            auto expected = signal;

            ours.process(signal.data(), count);
            reference.process(expected.data(), count);
            for (size_t i = 0; i < signal.size(); ++i)
                ASSERT_EQ(signal[i], expected[i]) << rate << " Hz, piece " << piece << ", value " << i;
        }
        // Without this, the test would also pass if neither side ever followed its targets.
        EXPECT_NE(ours.getLowCutHz(), 150.0f) << "the cut-offs moved";
    }
}
} // namespace
