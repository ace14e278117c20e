#include "OutputMix.h"

#include "EngineMaths.h"

#include <cmath>

void OutputMix::prepare(double sampleRate)
{
    mixSmoothed.reset(sampleRate, 0.02);
    const float sr = static_cast<float>(sampleRate);
    attack = sampleRate > 0.0 ? std::exp(-1.0f / (0.005f * sr)) : 0.0f;
    release = sampleRate > 0.0 ? std::exp(-1.0f / (0.25f * sr)) : 0.0f;
}

void OutputMix::start(float mix) noexcept
{
    mixSmoothed.setCurrentAndTargetValue(mix);
    duckEnvelope = 0.0f;
}

float OutputMix::duckGain(float left, float right, float duckAmount) noexcept
{
    const float level = (std::abs(left) + std::abs(right)) * 0.5f;
    const float coefficient = level > duckEnvelope ? attack : release;
    duckEnvelope = level + (duckEnvelope - level) * coefficient;
    if (!std::isfinite(duckEnvelope))
        duckEnvelope = 0.0f;
    if (duckAmount <= 0.0f)
        return 1.0f;
    return 1.0f - duckEnvelope / (duckEnvelope + 0.1f) * duckAmount;
}

OutputMix::Peaks OutputMix::process(float* outLeft, float* outRight, bool stereoInput, const float* wetLeft,
                                    const float* wetRight, int count, float duckAmount) noexcept
{
    constexpr float halfPi = static_cast<float>(3.14159265358979323846 / 2.0);
    const bool mixSteady = !mixSmoothed.isSmoothing();
    const float steadyMix = mixSmoothed.getTargetValue() * halfPi;
    const float steadyDry = std::cos(steadyMix);
    const float steadyWet = std::sin(steadyMix);
    Peaks peaks;

    for (int i = 0; i < count; ++i)
    {
        float dry = steadyDry;
        float wet = steadyWet;
        if (!mixSteady)
        {
            const float m = mixSmoothed.getNextValue() * halfPi;
            dry = std::cos(m);
            wet = std::sin(m);
        }

        if (outRight != nullptr)
        {
            const float xLeft = outLeft[i];
            const float xRight = stereoInput ? outRight[i] : xLeft;
            const float duck = duckGain(xLeft, xRight, duckAmount);
            outLeft[i] = duck * wet * wetLeft[i] + xLeft * dry;
            outRight[i] = duck * wet * wetRight[i] + xRight * dry;
            updatePeak(peaks.input, xLeft);
            updatePeak(peaks.input, xRight);
            updatePeak(peaks.output, outLeft[i]);
            updatePeak(peaks.output, outRight[i]);
        }
        else
        {
            const float x = outLeft[i];
            const float duck = duckGain(x, x, duckAmount);
            outLeft[i] = (wetLeft[i] + wetRight[i]) * (duck * wet * 0.70710677f) + x * dry;
            updatePeak(peaks.input, x);
            updatePeak(peaks.output, outLeft[i]);
        }
    }
    return peaks;
}
