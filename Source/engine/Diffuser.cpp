#include "Diffuser.h"

#include <cmath>

int diffuserStageLength(float sampleRate, float stageMs) noexcept
{
    const float seconds = stageMs * 0.001f;
    const float product = sampleRate * seconds;
    if (!(product < 1.0e9f))
        return 1;
    const long rounded = std::lrint(product); // ties to even
    return rounded > 1 ? static_cast<int>(rounded) : 1;
}

void Diffuser::prepare(float sampleRate)
{
    for (size_t stage = 0; stage < stages.size(); ++stage)
    {
        const auto length = static_cast<size_t>(diffuserStageLength(sampleRate, kDiffuserStageMs[stage]));
        stages[stage].buffer.assign(2 * length, 0.0f);
        stages[stage].index = 0;
    }
}

void Diffuser::clear() noexcept
{
    for (auto& stage : stages)
        stage.clear();
}

void Diffuser::process(float* stereo, int count) noexcept
{
    for (auto& stage : stages)
        stage.process(stereo, count);
}
