#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

// One Schroeder all-pass stage (gain 0.7) of a feedback diffuser; its delay is
// the buffer's size, set when the engine is prepared.
struct AllpassStage
{
    std::vector<float> buffer;
    int32_t index = 0;

    // Audio thread.
    float process(float input) noexcept
    {
        const float delayed = buffer[static_cast<size_t>(index)];
        const float output = delayed - 0.7f * input;
        buffer[static_cast<size_t>(index)] = input + 0.7f * output;
        if (++index >= static_cast<int32_t>(buffer.size()))
            index = 0;
        return output;
    }

    // Audio thread: runs `count` samples in place. Each slot is read and then
    // rewritten by the same sample, so the samples of a stretch are independent.
    void processRun(float* data, int count) noexcept
    {
        const int size = static_cast<int>(buffer.size());
        for (int done = 0; done < count;)
        {
            const int piece = count - done < size - index ? count - done : size - index;
            float* __restrict delayed = buffer.data() + index;
            float* __restrict x = data + done;
            for (int k = 0; k < piece; ++k)
            {
                const float output = delayed[k] - 0.7f * x[k];
                delayed[k] = x[k] + 0.7f * output;
                x[k] = output;
            }
            index += piece;
            if (index >= size)
                index = 0;
            done += piece;
        }
    }

    void clear() noexcept
    {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        index = 0;
    }
};

// The four stage times of a diffuser, shortest first.
inline constexpr float kDiffuserStageMs[4] = { 4.7f, 8.3f, 13.9f, 21.7f };

// A stage's length in samples at `sampleRate`, never below 1.
int diffuserStageLength(float sampleRate, float stageMs) noexcept;

// Four all-pass stages in a row: smears the feedback into a wash without
// colouring its spectrum.
class Diffuser
{
public:
    // Sizes the stages for a sample rate (allocates) and clears them.
    void prepare(float sampleRate);
    void clear() noexcept;
    // Audio thread: `count` samples through the four stages in place.
    void process(float* data, int count) noexcept;
    int getStageLength(int stage) const noexcept { return static_cast<int>(stages[static_cast<size_t>(stage)].buffer.size()); }

private:
    std::array<AllpassStage, 4> stages;
};
