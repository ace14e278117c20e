#include "FeedbackPath.h"

#include "EngineMaths.h"
#include "Saturator.h"
#include "Simd.h"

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
    diffuser.process(filtered, diffused, run);

    return saturate(filtered, diffused, diffusion, drive, returnLeft, returnRight, run);
}

// Mixes the diffused signal into the filtered one and saturates, both channels
// at once. Diffusion 0 leaves the filtered signal exactly; the drive keeps the
// return within +-1. Returns false when the return is not finite.
bool FeedbackPath::saturate(const float* filtered, const float* diffused, const float* diffusion, const float* drive,
                            float* returnLeft, float* returnRight, int count) noexcept
{
    int k = 0;
    float sum = 0.0f; // only its finiteness counts: every value is within +-1 or NaN
#if TAVREL_SSE2
    // The tanh's arguments first, two stereo samples per vector (left, right,
    // left, right); then the tanh, in its quicker form when every argument of
    // the run is small, and the division by the drive only when it is above 1.
    alignas(16) float arguments[2 * runSize];
    const int paired = count & ~3;
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 largest = _mm_setzero_ps();
    __m128 driven = _mm_setzero_ps();
    for (int at = 0; at < paired; at += 2)
    {
        const __m128 f = _mm_load_ps(filtered + 2 * at);
        const __m128 d = _mm_load_ps(diffused + 2 * at);
        const __m128 amount = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(diffusion + at)));
        const __m128 gain = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(drive + at)));
        const __m128 gains = _mm_unpacklo_ps(gain, gain);
        const __m128 mixed = _mm_add_ps(f, _mm_mul_ps(_mm_sub_ps(d, f), _mm_unpacklo_ps(amount, amount)));
        const __m128 isDriven = _mm_cmpgt_ps(gains, one);
        const __m128 argument = _mm_or_ps(_mm_and_ps(isDriven, _mm_mul_ps(mixed, gains)), _mm_andnot_ps(isDriven, mixed));
        _mm_store_ps(arguments + 2 * at, argument);
        largest = _mm_max_ps(tanhApproximation::magnitude4(argument), largest);
        driven = _mm_or_ps(driven, isDriven);
    }
    const bool allSmall =
        _mm_movemask_ps(_mm_cmplt_ps(largest, _mm_set1_ps(tanhApproximation::smallLimit))) == 0xF;
    const bool anyDriven = _mm_movemask_ps(driven) != 0;

    __m128 sums = _mm_setzero_ps();
    const auto shapePair = [&](int at) {
        const __m128 argument = _mm_load_ps(arguments + 2 * at);
        const __m128 shaped = allSmall ? fastTanhOfSmall4(argument) : fastTanh4(argument);
        if (!anyDriven)
            return shaped;
        const __m128 gain = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(drive + at)));
        const __m128 gains = _mm_unpacklo_ps(gain, gain);
        const __m128 isDriven = _mm_cmpgt_ps(gains, one);
        return _mm_or_ps(_mm_and_ps(isDriven, _mm_div_ps(shaped, gains)), _mm_andnot_ps(isDriven, shaped));
    };
    for (; k < paired; k += 4)
    {
        const __m128 first = shapePair(k);
        const __m128 second = shapePair(k + 2);
        sums = _mm_add_ps(sums, _mm_add_ps(first, second));
        _mm_storeu_ps(returnLeft + k, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(returnRight + k, _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sums);
    sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
    for (; k < count; ++k)
    {
        const float left = filtered[2 * k];
        const float right = filtered[2 * k + 1];
        returnLeft[k] = driveShape(left + (diffused[2 * k] - left) * diffusion[k], drive[k]);
        returnRight[k] = driveShape(right + (diffused[2 * k + 1] - right) * diffusion[k], drive[k]);
        sum += returnLeft[k] + returnRight[k];
    }
    return std::isfinite(sum);
}
