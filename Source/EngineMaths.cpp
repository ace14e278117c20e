/*
 * Derives a seed that is never zero and a diffuser stage length of at least one sample.
 */
#include "EngineMaths.h"
#include "Diffuser.h"

uint32_t makeSeed(uint32_t instanceCount, uintptr_t address) noexcept
{
    const uint32_t x = (instanceCount * 0x9E3779B9u) ^ (static_cast<uint32_t>(address) >> 4);
    // The xor would give zero for exactly this x, so the constant itself is returned.
    return x == 0x12345678u ? 0x12345678u : (x ^ 0x12345678u);
}

int diffuserStageLength(float sampleRate, float stageMs) noexcept
{
    const float seconds = stageMs * 0.001f;
    const float product = sampleRate * seconds;
    // Negated so that NaN also returns 1.
    if (!(product < 1.0e9f))
        return 1;
    const long rounded = std::lrint(product); // ties to even
    return rounded > 1 ? static_cast<int>(rounded) : 1;
}
