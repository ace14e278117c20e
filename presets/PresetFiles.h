#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// How presets and markers sit on disk: file names, reading and writing.
// Shared by the preset manager, the factory installation and the migration.
namespace PresetFiles
{
// Files above this size are not presets; reading them is refused before parsing.
constexpr juce::int64 maximumFileSize = 1024 * 1024;

// Deeper nesting than this is refused before parsing: a preset needs two levels,
// and JUCE's JSON parser recurses once per level without a limit.
constexpr int maximumNestingDepth = 16;

// "/", "\" and ":" become "_"; nothing else changes (stored files rely on it).
juce::String sanitiseName(const juce::String& name);

// The file "<sanitised name>.json" directly inside folder, or a default File
// when the name could only name something elsewhere.
juce::File fileForName(const juce::File& folder, const juce::String& name);

// The file named fileName directly inside folder, or a default File when the
// result would lie anywhere else. JUCE reads a name that starts with "~" as a
// home folder of its own, so the path is put together here instead.
juce::File childOf(const juce::File& folder, const juce::String& fileName);

// True when text nests arrays and objects deeper than maximumDepth (strings
// are skipped, so brackets inside them do not count).
bool jsonNestsDeeperThan(const juce::String& text, int maximumDepth);

// True for a regular file, links followed. A named pipe, a device, a folder,
// a dangling link or a link loop is not one: such an entry in a preset folder
// is passed over as if it were not there.
bool isRegularFile(const juce::File& file);

// The text of a regular file of at most maximumFileSize bytes (a UTF-8 or
// UTF-16 byte-order mark honoured), or nothing. Every preset, marker and
// picked file is read here: the file is checked before it is opened, opened
// without blocking (a named pipe put in its place meanwhile is refused, not
// waited on), and read no further than one byte past the limit, whatever size
// it reports (a file can grow while it is read; files under /proc report 0).
std::optional<juce::String> readText(const juce::File& file);

// The parsed file: a void var when it is not a regular file, unreadable, too
// large, too deeply nested or not JSON.
juce::var read(const juce::File& file);

// Writes text (UTF-8, no byte-order mark) through a temporary file beside the
// target, then moves it over the target. False, with the target untouched,
// when any step fails: the temporary file cannot be written in full, or the
// target cannot be replaced or is anything but a regular file (a folder, a
// named pipe, a device, a dangling link): only a file is ever replaced.
bool writeText(const juce::File& target, const juce::String& text);

// A preset file: the state as one line of JSON.
bool write(const juce::File& target, const juce::var& state);

// A marker is current when it is a regular file whose trimmed text is exactly version.
bool isMarkerCurrent(const juce::File& marker, const juce::String& version);
} // namespace PresetFiles
