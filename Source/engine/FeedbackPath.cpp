#include "FeedbackPath.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
// Samples per pass of the stages; the stack holds a few of these, both channels interleaved.
constexpr int runSize = 128;

// A ramp's next `count` values, or its target `count` times when it is at rest.
void rampValues(juce::SmoothedValue<float>& ramp, float* values, int count, float scale) noexcept
{
    if (ramp.isSmoothing())
        for (int k = 0; k < count; ++k)
            values[k] = ramp.getNextValue() * scale;
    else
        std::fill(values, values + count, ramp.getTargetValue() * scale);
}
} // namespace

void FeedbackPath::prepare(double sampleRate)
{
    for (auto* smoother : { &feedbackSmoothed, &diffusionSmoothed, &driveSmoothed })
        smoother->reset(sampleRate, 0.02);
    cutFilters.prepare(sampleRate);
    diffuser.prepare(static_cast<float>(sampleRate));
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
    diffuser.clear();
}

void FeedbackPath::process(const float* sendLeft, const float* sendRight, float* returnLeft, float* returnRight,
                           int count, float makeupGain) noexcept
{
    bool finite = true;
    for (int i = 0; i < count; i += runSize)
    {
        const int run = std::min(count - i, runSize);
        finite &= processRun(sendLeft + i, sendRight + i, returnLeft + i, returnRight + i, run, makeupGain);
    }

    // Only a NaN gets a bounded signal here: drop it rather than feed it back.
    if (!finite)
    {
        clear();
        std::fill(returnLeft, returnLeft + count, 0.0f);
        std::fill(returnRight, returnRight + count, 0.0f);
    }
}

// Each stage over the whole run in turn, both channels at once: the stages hold
// separate states, so every sample gets the same arithmetic as when it passes
// all stages before the next sample.
bool FeedbackPath::processRun(const float* sendLeft, const float* sendRight, float* returnLeft, float* returnRight,
                              int run, float makeupGain) noexcept
{
    alignas(16) float feedback[runSize];
    alignas(16) float diffusion[runSize];
    alignas(16) float drive[runSize];
    alignas(16) float filtered[2 * runSize];
    alignas(16) float diffused[2 * runSize];

    rampValues(feedbackSmoothed, feedback, run, makeupGain);
    rampValues(diffusionSmoothed, diffusion, run, 1.0f);
    rampValues(driveSmoothed, drive, run, 1.0f);
    for (int k = 0; k < run; ++k)
    {
        filtered[2 * k] = feedback[k] * sendLeft[k];
        filtered[2 * k + 1] = feedback[k] * sendRight[k];
    }

    cutFilters.process(filtered, run);

    // The stages always run, so their memory follows the signal whatever the amount.
    std::copy(filtered, filtered + 2 * run, diffused);
    diffuser.process(diffused, run);

    // Diffusion 0 leaves the filtered signal exactly; the drive keeps it within +-1.
    float sums[4] = {};
    for (int k = 0; k < run; ++k)
    {
        const float left = filtered[2 * k];
        const float right = filtered[2 * k + 1];
        returnLeft[k] = driveShape(left + (diffused[2 * k] - left) * diffusion[k], drive[k]);
        returnRight[k] = driveShape(right + (diffused[2 * k + 1] - right) * diffusion[k], drive[k]);
        sums[k & 3] += returnLeft[k] + returnRight[k];
    }
    return std::isfinite(sums[0] + sums[1] + sums[2] + sums[3]);
}
