#include "CutFilters.h"
#include "Simd.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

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

void CutFilters::start(float lowCutHz, float highCutHz) noexcept
{
    snapRamps(lowCutHz, highCutHz);
    lastLowCutHz = clampCutoff(lowCutSmoothed.getCurrentValue(), 20.0f, sampleRate);
    lastHighCutHz = clampCutoff(highCutSmoothed.getCurrentValue(), 500.0f, sampleRate);
    cutUpdateCountdown = 0;
    makeLowCut();
    makeHighCut();
    setLanes(0, lowCut);
    setLanes(2, highCut);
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
    std::fill(std::begin(state0), std::end(state0), 0.0f);
    std::fill(std::begin(state1), std::end(state1), 0.0f);
}

// Second-order Butterworth through the bilinear transform, as JUCE makes them.
void CutFilters::makeLowCut() noexcept
{
    lowCut = normaliseBiquad(
        juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass(static_cast<double>(sampleRate), lastLowCutHz));
}

void CutFilters::makeHighCut() noexcept
{
    highCut = normaliseBiquad(
        juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass(static_cast<double>(sampleRate), lastHighCutHz));
}

void CutFilters::setLanes(int firstLane, const BiquadCoefficients& values) noexcept
{
    for (int lane = firstLane; lane < firstLane + 2; ++lane)
    {
        laneB0[lane] = values.b0;
        laneB1[lane] = values.b1;
        laneB2[lane] = values.b2;
        laneA1[lane] = values.a1;
        laneA2[lane] = values.a2;
    }
}

bool CutFilters::updateCoefficients(bool& lowChanged) noexcept
{
    const float lowHz = clampCutoff(lowCutSmoothed.skip(32), 20.0f, sampleRate);
    const float highHz = clampCutoff(highCutSmoothed.skip(32), 500.0f, sampleRate);

    lowChanged = !juce::exactlyEqual(lowHz, lastLowCutHz);
    const bool highChanged = !juce::exactlyEqual(highHz, lastHighCutHz);
    if (lowChanged)
    {
        lastLowCutHz = lowHz;
        makeLowCut();
    }
    if (highChanged)
    {
        lastHighCutHz = highHz;
        makeHighCut();
    }
    return highChanged;
}

#if TAVREL_SSE2
namespace
{
// One transposed-direct-form-II step of the four lanes, JUCE's operations in JUCE's order.
struct FourBiquads
{
    __m128 b0, b1, b2, a1, a2, s0, s1;

    __m128 step(__m128 in) noexcept
    {
        const __m128 out = _mm_add_ps(_mm_mul_ps(b0, in), s0);
        s0 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, in), _mm_mul_ps(a1, out)), s1);
        s1 = _mm_sub_ps(_mm_mul_ps(b2, in), _mm_mul_ps(a2, out));
        return out;
    }

    // A step whose lanes outside `active` keep their state.
    __m128 stepLanes(__m128 in, __m128 active) noexcept
    {
        const __m128 old0 = s0;
        const __m128 old1 = s1;
        const __m128 out = step(in);
        s0 = _mm_or_ps(_mm_and_ps(active, s0), _mm_andnot_ps(active, old0));
        s1 = _mm_or_ps(_mm_and_ps(active, s1), _mm_andnot_ps(active, old1));
        return out;
    }
};

__m128 loadPair(const float* stereo) noexcept
{
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(stereo)));
}

void storeHighPair(float* stereo, __m128 out) noexcept
{
    _mm_storeh_pi(reinterpret_cast<__m64*>(stereo), out);
}
} // namespace

// The four filters run as the lanes of one vector, the high cut one sample
// behind the low cut: step k takes sample k through the low cuts and sample
// k - 1 (the low cuts' previous output) through the high cuts. A coefficient
// change therefore reaches the high-cut lanes one step after the low-cut lanes.
void CutFilters::process(float* stereo, int count) noexcept
{
    if (count <= 0)
        return;

    FourBiquads f;
    const auto load = [&f, this] {
        f.b0 = _mm_load_ps(laneB0);
        f.b1 = _mm_load_ps(laneB1);
        f.b2 = _mm_load_ps(laneB2);
        f.a1 = _mm_load_ps(laneA1);
        f.a2 = _mm_load_ps(laneA2);
    };
    load();
    f.s0 = _mm_load_ps(state0);
    f.s1 = _mm_load_ps(state1);
    const __m128 lowLanes = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));

    // Renews the coefficients when the grid says so: the low-cut lanes at once,
    // the high-cut lanes after the step that finishes the previous sample.
    bool highPending = false;
    const auto updateIfDue = [&] {
        if (cutUpdateCountdown > 0)
            return;
        bool lowChanged = false;
        highPending = updateCoefficients(lowChanged);
        cutUpdateCountdown = 32;
        if (lowChanged)
        {
            setLanes(0, lowCut);
            load();
        }
    };
    const auto applyPendingHigh = [&] {
        if (!highPending)
            return;
        setLanes(2, highCut);
        load();
        highPending = false;
    };

    // The first sample through the low cuts only.
    updateIfDue();
    __m128 out = f.stepLanes(loadPair(stereo), lowLanes);
    applyPendingHigh();
    --cutUpdateCountdown;

    for (int k = 1; k < count;)
    {
        updateIfDue();
        const int run = std::min(count - k, static_cast<int>(cutUpdateCountdown));

        out = f.step(_mm_movelh_ps(loadPair(stereo + 2 * k), out));
        storeHighPair(stereo + 2 * (k - 1), out);
        applyPendingHigh();
        for (int i = k + 1; i < k + run; ++i)
        {
            out = f.step(_mm_movelh_ps(loadPair(stereo + 2 * i), out));
            storeHighPair(stereo + 2 * (i - 1), out);
        }
        cutUpdateCountdown -= run;
        k += run;
    }

    // The last sample through the high cuts only.
    out = f.stepLanes(_mm_movelh_ps(_mm_setzero_ps(), out), _mm_castsi128_ps(_mm_set_epi32(-1, -1, 0, 0)));
    storeHighPair(stereo + 2 * (count - 1), out);

    _mm_store_ps(state0, f.s0);
    _mm_store_ps(state1, f.s1);
}
#else
// Four separate biquads, one sample at a time.
void CutFilters::process(float* stereo, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        if (cutUpdateCountdown <= 0)
        {
            bool lowChanged = false;
            if (updateCoefficients(lowChanged))
                setLanes(2, highCut);
            if (lowChanged)
                setLanes(0, lowCut);
            cutUpdateCountdown = 32;
        }
        --cutUpdateCountdown;
        for (int channel = 0; channel < 2; ++channel)
        {
            float x = stereo[2 * k + channel];
            for (int lane = channel; lane < 4; lane += 2)
            {
                const float output = (laneB0[lane] * x) + state0[lane];
                state0[lane] = (laneB1[lane] * x) - (laneA1[lane] * output) + state1[lane];
                state1[lane] = (laneB2[lane] * x) - (laneA2[lane] * output);
                x = output;
            }
            stereo[2 * k + channel] = x;
        }
    }
}
#endif
