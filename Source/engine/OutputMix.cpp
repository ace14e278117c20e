/*
 * Blends the wet signal into the output buffers in place, which arrive holding the dry input, with
 * an equal-power crossfade and a wet gain that can duck under a loud input. The block is cut into
 * passes no longer than the stack arrays; each pass first fills its duck, dry and wet gains, then
 * mixes with them and reports its peaks. The envelope and the mix ramp carry over between passes
 * and calls, so the coefficients and the starting mix must be set before the first block.
 */
#include "OutputMix.h"

#include "EngineMaths.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float halfPi = static_cast<float>(3.14159265358979323846 / 2.0);
constexpr float monoWet = 0.70710677f; // each wet channel into a mono output: a centred grain keeps its level
} // namespace

void OutputMix::prepare(double sampleRate)
{
    mixSmoothed.reset(sampleRate, 0.02);
    const float sr = static_cast<float>(sampleRate);
    // One-pole coefficients: after 5 ms of attack or 250 ms of release, about 37 % of the gap to
    // the level is left. At 48 kHz the attack is exp(-1/240), about 0.9958. A rate of 0 gives a
    // coefficient of 0, so the envelope jumps straight to the level.
    attack = sampleRate > 0.0 ? std::exp(-1.0f / (0.005f * sr)) : 0.0f;
    release = sampleRate > 0.0 ? std::exp(-1.0f / (0.25f * sr)) : 0.0f;
}

void OutputMix::start(float mix) noexcept
{
    // Sets the mix without a ramp, and the cleared envelope lets the wet begin unducked.
    mixSmoothed.setCurrentAndTargetValue(mix);
    duckEnvelope = 0.0f;
}

OutputMix::Peaks OutputMix::process(float* left, float* right, bool stereoInput, const float* wetLeft,
                                    const float* wetRight, int count, float duckAmount) noexcept
{
    Peaks peaks;
    for (int i = 0; i < count; i += maxPass)
    {
        const int pass = std::min(count - i, maxPass);
        const auto passPeaks = mixPass(left + i, right != nullptr ? right + i : nullptr, stereoInput, wetLeft + i,
                                       wetRight + i, pass, duckAmount);
        peaks.input = std::max(peaks.input, passPeaks.input);
        peaks.output = std::max(peaks.output, passPeaks.output);
    }
    return peaks;
}

// The follower alone, one sample after the other: the only recursion of the mix.
void OutputMix::followInput(const float* left, const float* right, int count, float duckAmount, float* gains) noexcept
{
    float envelope = duckEnvelope;
    for (int i = 0; i < count; ++i)
    {
        const float level = (std::abs(left[i]) + std::abs(right[i])) * 0.5f;
        const float coefficient = level > envelope ? attack : release;
        envelope = level + (envelope - level) * coefficient;
        // A NaN or infinity would otherwise stay in the recursion and spoil every later gain.
        if (!std::isfinite(envelope))
            envelope = 0.0f;
        gains[i] = envelope;
    }
    duckEnvelope = envelope;

    // The envelope has been followed even with ducking off, so raising the amount later starts
    // from the current input level. At full amount an envelope of 0.1 gives 1 - 0.1 / 0.2 = 0.5;
    // the added 0.1 also keeps silence from dividing 0 by 0.
    if (duckAmount <= 0.0f)
        std::fill(gains, gains + count, 1.0f);
    else
        for (int i = 0; i < count; ++i)
            gains[i] = 1.0f - gains[i] / (gains[i] + 0.1f) * duckAmount;
}

void OutputMix::rampGains(int count, float* dry, float* wet) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        // Cosine and sine of one angle keep the squares of the two gains summing to 1: a mix of
        // 0.5 gives about 0.707 each.
        const float m = mixSmoothed.getNextValue() * halfPi;
        dry[i] = std::cos(m);
        wet[i] = std::sin(m);
    }
}

OutputMix::Peaks OutputMix::mixPass(float* outLeft, float* outRight, bool stereoInput, const float* wetLeft,
                                    const float* wetRight, int count, float duckAmount) noexcept
{
    // The aligned loads below need these 16-byte boundaries; the channel buffers have no such
    // guarantee and use unaligned ones.
    alignas(16) float duck[maxPass];
    alignas(16) float dry[maxPass];
    alignas(16) float wet[maxPass];

    // A mono input (or output) ducks by its one channel, read for both sides.
    const float* inRight = (outRight != nullptr && stereoInput) ? outRight : outLeft;
    // Must come before the mixing loops, which overwrite the input it reads.
    followInput(outLeft, inRight, count, duckAmount, duck);

    if (mixSmoothed.isSmoothing())
    {
        rampGains(count, dry, wet);
    }
    else
    {
        // A mix at rest keeps its two gains until it moves again.
        const float target = mixSmoothed.getTargetValue();
        if (!juce::exactlyEqual(target, steadyMix))
        {
            steadyMix = target;
            steadyDry = std::cos(target * halfPi);
            steadyWet = std::sin(target * halfPi);
        }
        std::fill(dry, dry + count, steadyDry);
        std::fill(wet, wet + count, steadyWet);
    }

    // Equal power, sample by sample; the largest magnitudes in independent lanes
    // (a maximum does not depend on order, and a NaN never gets in).
    alignas(16) float inputPeaks[4] = {};
    alignas(16) float outputPeaks[4] = {};
    int i = 0;
#if TAVREL_SSE2
    // Negative zero has only its sign bit set, so clearing that bit gives the absolute value.
    const __m128 signBit = _mm_set1_ps(-0.0f);
    __m128 inputLanes = _mm_setzero_ps();
    __m128 outputLanes = _mm_setzero_ps();
    const auto magnitude = [signBit](__m128 x) { return _mm_andnot_ps(signBit, x); };
    if (outRight != nullptr)
    {
        for (; i + 4 <= count; i += 4)
        {
            // Both inputs are read before either store: with a mono input inRight is outLeft, and
            // storing the left first would feed the mixed result into the right's dry part.
            const __m128 xLeft = _mm_loadu_ps(outLeft + i);
            const __m128 xRight = _mm_loadu_ps(inRight + i);
            const __m128 duckedWet = _mm_mul_ps(_mm_load_ps(duck + i), _mm_load_ps(wet + i));
            const __m128 dryGain = _mm_load_ps(dry + i);
            const __m128 yLeft = _mm_add_ps(_mm_mul_ps(duckedWet, _mm_loadu_ps(wetLeft + i)), _mm_mul_ps(xLeft, dryGain));
            const __m128 yRight =
                _mm_add_ps(_mm_mul_ps(duckedWet, _mm_loadu_ps(wetRight + i)), _mm_mul_ps(xRight, dryGain));
            _mm_storeu_ps(outLeft + i, yLeft);
            _mm_storeu_ps(outRight + i, yRight);
            // The running maximum must stay the second operand, because _mm_max_ps returns the
            // second when either is NaN.
            inputLanes = _mm_max_ps(magnitude(xLeft), inputLanes);
            inputLanes = _mm_max_ps(magnitude(xRight), inputLanes);
            outputLanes = _mm_max_ps(magnitude(yLeft), outputLanes);
            outputLanes = _mm_max_ps(magnitude(yRight), outputLanes);
        }
    }
    else
    {
        const __m128 centre = _mm_set1_ps(monoWet);
        for (; i + 4 <= count; i += 4)
        {
            const __m128 x = _mm_loadu_ps(outLeft + i);
            const __m128 gain = _mm_mul_ps(_mm_mul_ps(_mm_load_ps(duck + i), _mm_load_ps(wet + i)), centre);
            const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(wetLeft + i), _mm_loadu_ps(wetRight + i)), gain),
                                        _mm_mul_ps(x, _mm_load_ps(dry + i)));
            _mm_storeu_ps(outLeft + i, y);
            inputLanes = _mm_max_ps(magnitude(x), inputLanes);
            outputLanes = _mm_max_ps(magnitude(y), outputLanes);
        }
    }
    _mm_store_ps(inputPeaks, inputLanes);
    _mm_store_ps(outputPeaks, outputLanes);
#endif
    if (outRight != nullptr)
    {
        // Takes the last one to three samples after the vector loop, or the whole pass without
        // SSE2. The vector loop stops at a multiple of 4, so i & 3 carries on in the matching
        // lanes.
        for (; i < count; ++i)
        {
            const float xLeft = outLeft[i];
            const float xRight = inRight[i];
            const float yLeft = duck[i] * wet[i] * wetLeft[i] + xLeft * dry[i];
            const float yRight = duck[i] * wet[i] * wetRight[i] + xRight * dry[i];
            outLeft[i] = yLeft;
            outRight[i] = yRight;
            updatePeak(inputPeaks[i & 3], xLeft);
            updatePeak(inputPeaks[i & 3], xRight);
            updatePeak(outputPeaks[i & 3], yLeft);
            updatePeak(outputPeaks[i & 3], yRight);
        }
    }
    else
    {
        for (; i < count; ++i)
        {
            const float x = outLeft[i];
            // The products are grouped as in the vector loop; regrouping only one of them could
            // change the last bits.
            const float y = (wetLeft[i] + wetRight[i]) * (duck[i] * wet[i] * monoWet) + x * dry[i];
            outLeft[i] = y;
            updatePeak(inputPeaks[i & 3], x);
            updatePeak(outputPeaks[i & 3], y);
        }
    }

    Peaks peaks;
    for (int lane = 0; lane < 4; ++lane)
    {
        updatePeak(peaks.input, inputPeaks[lane]);
        updatePeak(peaks.output, outputPeaks[lane]);
    }
    return peaks;
}
