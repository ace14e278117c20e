#include "CutFilters.h"

#include <algorithm>

// Inlines JUCE's per-sample filter calls into the loop that interleaves them.
#if defined(__GNUC__)
#define TAVREL_FLATTEN __attribute__((flatten))
#else
#define TAVREL_FLATTEN
#endif

namespace
{
// Only a value below the bottom takes the bottom; anything else, a NaN included,
// is at most 0.49 x sr, which wins where a very low rate puts it below the bottom.
float clampCutoff(float hz, float lowest, float sampleRate) noexcept
{
    if (hz < lowest)
        return lowest;
    return std::min(0.49f * sampleRate, hz);
}
} // namespace

void CutFilters::prepare(double rate)
{
    sampleRate = static_cast<float>(rate);
    lowCutSmoothed.reset(rate, 0.02);
    highCutSmoothed.reset(rate, 0.02);
}

void CutFilters::start(float lowCutHz, float highCutHz)
{
    snapRamps(lowCutHz, highCutHz);
    // Coefficients first: a filter sizes its state for the order of its
    // coefficients when it is reset, and would otherwise do so (allocating)
    // on its first sample on the audio thread.
    lastLowCutHz = clampCutoff(lowCutSmoothed.getCurrentValue(), 20.0f, sampleRate);
    lastHighCutHz = clampCutoff(highCutSmoothed.getCurrentValue(), 500.0f, sampleRate);
    cutUpdateCountdown = 0;
    assignCoefficients(true, true);
    clear();
}

void CutFilters::snapRamps(float lowCutHz, float highCutHz) noexcept
{
    lowCutSmoothed.setCurrentAndTargetValue(lowCutHz);
    highCutSmoothed.setCurrentAndTargetValue(highCutHz);
}

void CutFilters::setTargets(float lowCutHz, float highCutHz) noexcept
{
    lowCutSmoothed.setTargetValue(lowCutHz);
    highCutSmoothed.setTargetValue(highCutHz);
}

void CutFilters::clear() noexcept
{
    for (auto* filter : { &lowCutLeft, &lowCutRight, &highCutLeft, &highCutRight })
        filter->reset();
}

// The same values serve both filters of a pair; the existing coefficient
// objects are overwritten, so nothing is allocated once they hold a biquad.
void CutFilters::assignCoefficients(bool lowCut, bool highCut) noexcept
{
    using Coefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    if (lowCut)
    {
        const auto values = Coefficients::makeHighPass(static_cast<double>(sampleRate), lastLowCutHz);
        *lowCutLeft.coefficients = values;
        *lowCutRight.coefficients = values;
    }
    if (highCut)
    {
        const auto values = Coefficients::makeLowPass(static_cast<double>(sampleRate), lastHighCutHz);
        *highCutLeft.coefficients = values;
        *highCutRight.coefficients = values;
    }
}

// Audio thread: steps the cut-offs by 32 samples and renews only the
// coefficients whose cut-off changed.
void CutFilters::updateCoefficients() noexcept
{
    const float lowHz = clampCutoff(lowCutSmoothed.skip(32), 20.0f, sampleRate);
    const float highHz = clampCutoff(highCutSmoothed.skip(32), 500.0f, sampleRate);

    const bool lowChanged = !juce::exactlyEqual(lowHz, lastLowCutHz);
    const bool highChanged = !juce::exactlyEqual(highHz, lastHighCutHz);
    lastLowCutHz = lowChanged ? lowHz : lastLowCutHz;
    lastHighCutHz = highChanged ? highHz : lastHighCutHz;
    if (lowChanged || highChanged)
        assignCoefficients(lowChanged, highChanged);
}

void CutFilters::process(float* left, float* right, int count) noexcept
{
    for (int i = 0; i < count;)
    {
        if (cutUpdateCountdown <= 0)
        {
            updateCoefficients();
            cutUpdateCountdown = 32;
        }
        const int run = std::min(count - i, static_cast<int>(cutUpdateCountdown));
        processRun(left + i, right + i, run);
        cutUpdateCountdown -= run;
        i += run;
    }
}

// The filters hold separate states, so the left and right chains, and the high
// cut one sample behind the low cut, can run interleaved: four independent
// recursions that the processor overlaps.
TAVREL_FLATTEN void CutFilters::processRun(float* left, float* right, int count) noexcept
{
    if (count <= 0)
        return;
    left[0] = lowCutLeft.processSample(left[0]);
    right[0] = lowCutRight.processSample(right[0]);
    for (int k = 1; k < count; ++k)
    {
        left[k] = lowCutLeft.processSample(left[k]);
        right[k] = lowCutRight.processSample(right[k]);
        left[k - 1] = highCutLeft.processSample(left[k - 1]);
        right[k - 1] = highCutRight.processSample(right[k - 1]);
    }
    left[count - 1] = highCutLeft.processSample(left[count - 1]);
    right[count - 1] = highCutRight.processSample(right[count - 1]);
}
