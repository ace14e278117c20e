/*
 * Passes interleaved stereo through four all-pass stages in series, each with its own circular
 * memory and position. Stage lengths come from the sample rate in prepare, which must run before
 * process: a length of at least 1 is what lets the main loop advance.
 */
#include "Diffuser.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>

int diffuserStageLength(float sampleRate, float stageMs) noexcept
{
    const float seconds = stageMs * 0.001f;
    const float product = sampleRate * seconds;
    // Written as a negation so that a NaN also takes this exit, before the conversion to an
    // integer.
    if (!(product < 1.0e9f))
        return 1;
    // At 48 kHz a stage of 4.7 ms is 225.6 samples, which rounds to 226.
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

// Sample by sample, all four stages in a row, in stretches in which no stage's
// position wraps: within one, each memory slot is read and then rewritten by
// the same sample, so two stereo samples go through together.
void Diffuser::process(const float* input, float* output, int count) noexcept
{
    constexpr float gain = 0.7f;
    for (int done = 0; done < count;)
    {
        // The stage nearest its end sets the stretch: from cleared positions at 48 kHz, a block of
        // 512 starts with 226 samples.
        int stretch = count - done;
        for (const auto& stage : stages)
            stretch = std::min(stretch, stage.length() - static_cast<int>(stage.index));

        float* memory[4];
        // Doubled because the position counts stereo samples while the buffer holds two floats for
        // each.
        for (size_t s = 0; s < stages.size(); ++s)
            memory[s] = stages[s].buffer.data() + 2 * stages[s].index;
        const float* in = input + 2 * done;
        float* out = output + 2 * done;

        int k = 0;
#if TAVREL_SSE2
        const __m128 gains = _mm_set1_ps(gain);
        for (; k + 4 <= 2 * stretch; k += 4)
        {
            __m128 x = _mm_loadu_ps(in + k);
            for (float* m : memory)
            {
                const __m128 y = _mm_sub_ps(_mm_loadu_ps(m + k), _mm_mul_ps(gains, x));
                _mm_storeu_ps(m + k, _mm_add_ps(x, _mm_mul_ps(gains, y)));
                // One stage's output is the next one's input.
                x = y;
            }
            _mm_storeu_ps(out + k, x);
        }
#endif
        // Takes the last stereo sample of an odd stretch, or the whole stretch without SSE2.
        for (; k < 2 * stretch; ++k)
        {
            float x = in[k];
            for (float* m : memory)
            {
                const float y = m[k] - gain * x;
                m[k] = x + gain * y;
                x = y;
            }
            out[k] = x;
        }

        for (auto& stage : stages)
        {
            stage.index += stretch;
            // The stretch never passes a stage's end, so a wrap lands exactly on the length and 0
            // is the right restart.
            if (stage.index >= stage.length())
                stage.index = 0;
        }
        done += stretch;
    }
}
