#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// Points HOME at a fresh, empty folder for as long as it lives, so that
// presets a processor writes never land in the developer's home.
class TemporaryHome
{
public:
    TemporaryHome()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("tavrel-home-", "", false))
    {
        folder.createDirectory();
        if (const char* old = std::getenv("HOME"))
            previousHome = old;
        ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        if (previousHome.isNotEmpty())
            ::setenv("HOME", previousHome.toRawUTF8(), 1);
        else
            ::unsetenv("HOME");
        folder.deleteRecursively();
    }

    const juce::File& path() const { return folder; }

private:
    juce::File folder;
    juce::String previousHome;

    JUCE_DECLARE_NON_COPYABLE(TemporaryHome)
};
