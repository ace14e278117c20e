#include "PresetFiles.h"

namespace PresetFiles
{
juce::String sanitiseName(const juce::String& name)
{
    return name.replaceCharacters("/\\:", "___");
}

juce::File fileForName(const juce::File& folder, const juce::String& name)
{
    return childOf(folder, sanitiseName(name) + ".json");
}

juce::File childOf(const juce::File& folder, const juce::String& fileName)
{
    if (fileName.isEmpty() || fileName == "." || fileName == "..")
        return {};

    const juce::File child(folder.getFullPathName() + juce::File::getSeparatorString() + fileName);

    if (child.getParentDirectory() != folder || child.getFileName() != fileName)
        return {};

    return child;
}

bool jsonNestsDeeperThan(const juce::String& text, int maximumDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maximumDepth)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return false;
}

juce::var read(const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > maximumFileSize)
        return {};

    const auto text = file.loadFileAsString();

    if (jsonNestsDeeperThan(text, maximumNestingDepth))
        return {};

    return juce::JSON::parse(text);
}

bool writeText(const juce::File& target, const juce::String& text)
{
    // JUCE's replaceWithText moves the temporary file over the target even
    // when writing it fell short, which would replace a good preset with a
    // truncated one and still answer true: check every step here instead.
    if (target == juce::File() || target.isDirectory())
        return false;

    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    const auto numBytes = text.getNumBytesAsUTF8();

    {
        juce::FileOutputStream stream(temporary.getFile());

        if (! stream.openedOk())
            return false;

        const bool written = stream.write(text.toRawUTF8(), numBytes);
        stream.flush();

        if (! written || stream.getStatus().failed())
            return false;
    }

    if (temporary.getFile().getSize() != (juce::int64) numBytes)
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

bool write(const juce::File& target, const juce::var& state)
{
    return writeText(target, juce::JSON::toString(state, true));
}

bool isMarkerCurrent(const juce::File& marker, const juce::String& version)
{
    if (! marker.existsAsFile() || marker.getSize() > maximumFileSize)
        return false;

    return marker.loadFileAsString().trim().compare(version) == 0;
}
} // namespace PresetFiles
