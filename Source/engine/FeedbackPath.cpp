#include "FeedbackPath.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
// Samples per pass of the stages; the stack holds a few of these.
constexpr int runSize = 32;
} // namespace

void FeedbackPath::prepare(double sampleRate)
{
    for (auto* smoother : { &feedbackSmoothed, &diffusionSmoothed, &driveSmoothed })
        smoother->reset(sampleRate, 0.02);
    cutFilters.prepare(sampleRate);
    diffuserLeft.prepare(static_cast<float>(sampleRate));
    diffuserRight.prepare(static_cast<float>(sampleRate));
}

void FeedbackPath::start(const BlockValues& values)
{
    restart(values);
    cutFilters.start(values.lowCutHz, values.highCutHz);
}

void FeedbackPath::restart(const BlockValues& values) noexcept
{
    feedbackSmoothed.setCurrentAndTargetValue(values.feedback);
    diffusionSmoothed.setCurrentAndTargetValue(values.diffusion);
    driveSmoothed.setCurrentAndTargetValue(values.drive);
    cutFilters.snapRamps(values.lowCutHz, values.highCutHz);
    cutFilters.restartGrid();
    clear();
}

void FeedbackPath::setTargets(const BlockValues& values) noexcept
{
    diffusionSmoothed.setTargetValue(values.diffusion);
    driveSmoothed.setTargetValue(values.drive);
    feedbackSmoothed.setTargetValue(values.feedback);
    cutFilters.setTargets(values.lowCutHz, values.highCutHz);
}

void FeedbackPath::clear() noexcept
{
    cutFilters.clear();
    diffuserLeft.clear();
    diffuserRight.clear();
}

void FeedbackPath::process(const float* sendLeft, const float* sendRight, float* returnLeft, float* returnRight,
                           int count, float makeupGain) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < count;)
    {
        // Runs end on the cut filters' update grid.
        const int toUpdate = cutFilters.samplesToNextUpdate();
        const int run = std::min({ count - i, runSize, toUpdate > 0 ? toUpdate : runSize });
        processRun(sendLeft + i, sendRight + i, returnLeft + i, returnRight + i, run, makeupGain);
        for (int k = i; k < i + run; ++k)
            sum += returnLeft[k] + returnRight[k];
        i += run;
    }

    // Only a NaN gets a bounded signal here: drop it rather than feed it back.
    if (!std::isfinite(sum))
    {
        clear();
        std::fill(returnLeft, returnLeft + count, 0.0f);
        std::fill(returnRight, returnRight + count, 0.0f);
    }
}

// Each stage over the whole run in turn: the stages hold separate states, so
// every sample gets the same arithmetic as when it passes all stages before the
// next sample.
void FeedbackPath::processRun(const float* sendLeft, const float* sendRight, float* returnLeft, float* returnRight,
                              int run, float makeupGain) noexcept
{
    alignas(32) float feedback[runSize];
    alignas(32) float diffusion[runSize];
    alignas(32) float drive[runSize];
    alignas(32) float left[runSize];
    alignas(32) float right[runSize];
    alignas(32) float diffusedLeft[runSize];
    alignas(32) float diffusedRight[runSize];

    // A smoother at rest gives its target every step.
    const auto steps = [run](juce::SmoothedValue<float>& smoother, float* values, float scale) {
        if (smoother.isSmoothing())
            for (int k = 0; k < run; ++k)
                values[k] = smoother.getNextValue() * scale;
        else
            std::fill(values, values + run, smoother.getTargetValue() * scale);
    };
    steps(feedbackSmoothed, feedback, makeupGain);
    steps(diffusionSmoothed, diffusion, 1.0f);
    steps(driveSmoothed, drive, 1.0f);
    for (int k = 0; k < run; ++k)
    {
        left[k] = feedback[k] * sendLeft[k];
        right[k] = feedback[k] * sendRight[k];
    }

    cutFilters.process(left, right, run);

    // The stages always run, so their memory follows the signal whatever the amount.
    std::copy(left, left + run, diffusedLeft);
    std::copy(right, right + run, diffusedRight);
    diffuserLeft.process(diffusedLeft, run);
    diffuserRight.process(diffusedRight, run);

    for (int k = 0; k < run; ++k)
    {
        const float mixedLeft = left[k] + (diffusedLeft[k] - left[k]) * diffusion[k];
        const float mixedRight = right[k] + (diffusedRight[k] - right[k]) * diffusion[k];
        returnLeft[k] = driveShape(mixedLeft, drive[k]);
        returnRight[k] = driveShape(mixedRight, drive[k]);
    }
}
