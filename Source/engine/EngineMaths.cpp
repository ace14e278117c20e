#include "EngineMaths.h"

// Hashes the instance count with the address into a seed that is never zero.
uint32_t makeSeed(uint32_t instanceCount, uintptr_t address) noexcept
{
    const uint32_t x = (instanceCount * 0x9E3779B9u) ^ (static_cast<uint32_t>(address) >> 4);
    return x == 0x12345678u ? 0x12345678u : (x ^ 0x12345678u);
}
