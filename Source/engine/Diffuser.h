#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One Schroeder all-pass stage (gain 0.7) on both channels of the feedback; its
// delay is the stage's length, set when the engine is prepared. The two
// channels' memories are interleaved (left, right, left, ...) and always at the
// same position, so one pass runs both. With input x, the stage gives
// y = memory - 0.7 x and keeps x + 0.7 y in its memory.
struct AllpassStage
{
    std::vector<float> buffer; // 2 x length
    int32_t index = 0;         // in samples

    int length() const noexcept { return static_cast<int>(buffer.size() / 2); }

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

// Four all-pass stages in a row on both channels: smears the feedback into a
// wash without colouring its spectrum.
class Diffuser
{
public:
    // Sizes the stages for a sample rate (allocates) and clears them.
    void prepare(float sampleRate);
    void clear() noexcept;
    // Audio thread: `count` interleaved stereo samples from `input` through the
    // four stages into `output` (which may be `input`).
    void process(const float* input, float* output, int count) noexcept;
    int getStageLength(int stage) const noexcept { return stages[static_cast<size_t>(stage)].length(); }

private:
    std::array<AllpassStage, 4> stages;
};
