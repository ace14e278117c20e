#pragma once

#include <array>

// A note value that the delay and the grain length can follow at the host tempo.
struct NoteDivision
{
    const char* name;
    double quarterNotes; // length in quarter notes
};

// Plain, dotted and triplet within each note value, in the order of the
// "noteDivision" and "grainDivision" choices (not sorted by length).
inline constexpr std::array<NoteDivision, 13> kNoteDivisions { {
    { "1/16", 0.25 },
    { "1/16D", 0.375 },
    { "1/16T", 1.0 / 6.0 },
    { "1/8", 0.5 },
    { "1/8D", 0.75 },
    { "1/8T", 1.0 / 3.0 },
    { "1/4", 1.0 },
    { "1/4D", 1.5 },
    { "1/4T", 2.0 / 3.0 },
    { "1/2", 2.0 },
    { "1/2D", 3.0 },
    { "1/2T", 4.0 / 3.0 },
    { "1/1", 4.0 },
} };
