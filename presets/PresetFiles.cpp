#include "PresetFiles.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace PresetFiles
{
namespace
{
// True when anything at all stands at the path, a dangling link or a link loop included.
bool entryExists(const juce::File& file)
{
#if JUCE_WINDOWS
    return file.exists();
#else
    struct stat info;
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0;
#endif
}

#if ! JUCE_WINDOWS
// A descriptor that is closed however the read ends.
struct OpenedFile
{
    explicit OpenedFile(const juce::File& file)
        : descriptor(::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }

    ~OpenedFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    const int descriptor;

    JUCE_DECLARE_NON_COPYABLE(OpenedFile)
};
#endif
} // namespace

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

bool isRegularFile(const juce::File& file)
{
    if (file == juce::File())
        return false;
#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    struct stat info;
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
#endif
}

std::optional<juce::String> readText(const juce::File& file)
{
    // Opening a named pipe would wait for a writer, and a device may never
    // end: only regular files are opened at all.
    if (! isRegularFile(file))
        return std::nullopt;

#if JUCE_WINDOWS
    juce::FileInputStream stream(file);
    if (! stream.openedOk() || stream.getTotalLength() > maximumFileSize)
        return std::nullopt;

    const auto readSome = [&stream](char* destination, size_t count) -> juce::int64 {
        return stream.read(destination, (int) count);
    };
#else
    const OpenedFile opened(file);

    // The entry may have been replaced since the check above: what counts is
    // what was opened. A file that reports more than the limit is not read.
    struct stat info;
    if (opened.descriptor < 0 || ::fstat(opened.descriptor, &info) != 0 || ! S_ISREG(info.st_mode)
        || info.st_size > maximumFileSize)
        return std::nullopt;

    const auto readSome = [&opened](char* destination, size_t count) -> juce::int64 {
        for (;;)
        {
            const auto result = ::read(opened.descriptor, destination, count);
            if (result >= 0 || errno != EINTR)
                return (juce::int64) result;
        }
    };
#endif

    // One byte past the limit is enough to know the file is too large.
    constexpr auto mostToRead = (size_t) maximumFileSize + 1;
    juce::MemoryOutputStream data;
    char chunk[16384];

    while (data.getDataSize() < mostToRead)
    {
        const auto count = readSome(chunk, juce::jmin(sizeof(chunk), mostToRead - data.getDataSize()));
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        data.write(chunk, (size_t) count);
    }

    if (data.getDataSize() > (size_t) maximumFileSize)
        return std::nullopt;

    return data.toString();
}

juce::var read(const juce::File& file)
{
    const auto text = readText(file);

    if (! text.has_value() || jsonNestsDeeperThan(*text, maximumNestingDepth))
        return {};

    return juce::JSON::parse(*text);
}

bool writeText(const juce::File& target, const juce::String& text)
{
    // JUCE's replaceWithText moves the temporary file over the target even
    // when writing it fell short, which would replace a good preset with a
    // truncated one and still answer true: check every step here instead.
    if (target == juce::File() || (entryExists(target) && ! isRegularFile(target)))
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
    const auto text = readText(marker);
    return text.has_value() && text->trim().compare(version) == 0;
}
} // namespace PresetFiles
