#include "FreezeLatch.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
// The loop a freeze engaging now repeats, in samples: everything recorded so far
// ("Ring"), the farthest reach of any grain ("Delay"), or one or two bars at the
// host's tempo; never more than was recorded nor than the line holds.
int64_t loopLengthToFreeze(const BlockValues& values, const BlockTimes& times, const HostTempo& tempo,
                         int64_t recorded, int delayLength, double sr) noexcept
{
    const int64_t longestLoop = std::max(1, delayLength - 1);
    if (values.freezeLength == FreezeLength::ring)
        return std::clamp<int64_t>(std::min(recorded, longestLoop), 1, longestLoop);

    // The farthest any grain can reach: stretched delay, scatter, two of the longest grains, 20 ms.
    double reach = std::ceil(times.delaySamples * (1.0 + 0.25 * values.driftDepth)
                             + std::max(static_cast<double>(values.scatterMs), 0.0) * sr / 1000.0
                             + 2.0 * times.grainSamples * (1.0 + std::clamp(values.sizeRandom, 0.0f, 1.0f))
                             + 20.0 * sr / 1000.0);
    if ((values.freezeLength == FreezeLength::oneBar || values.freezeLength == FreezeLength::twoBars) && tempo.known
        && tempo.bpm > 0.0)
    {
        const double beatsPerBar = (tempo.numerator > 0 && tempo.denominator > 0)
                                       ? tempo.numerator * 4.0 / tempo.denominator
                                       : 4.0;
        const double bars = values.freezeLength == FreezeLength::twoBars ? 2.0 : 1.0;
        reach = std::round(bars * beatsPerBar * 60.0 / tempo.bpm * sr);
    }
    const int64_t loop = std::max<int64_t>(times.grainSamples, clampToInteger(reach, 0, maxSamples));
    return std::clamp<int64_t>(std::min(loop, recorded), 1, longestLoop);
}
} // namespace

void FreezeLatch::reset() noexcept
{
    freezeFade.setCurrentAndTargetValue(0.0f);
    freezeEngaged = false;
    freezeLoopLength = 1;
}

void FreezeLatch::update(const BlockValues& values, const BlockTimes& times, const HostTempo& tempo,
                         int64_t samplesWritten, int delayLength, double sampleRate) noexcept
{
    if (!values.freezeOn)
    {
        freezeEngaged = false;
    }
    else if (!freezeEngaged && samplesWritten >= times.grainSamples)
    {
        freezeLoopLength =
            static_cast<int32_t>(loopLengthToFreeze(values, times, tempo, samplesWritten, delayLength, sampleRate));
        freezeEngaged = true;
    }
    freezeFade.setTargetValue(freezeEngaged ? 1.0f : 0.0f);
}
