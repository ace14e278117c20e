#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <unistd.h>

// Points HOME at a fresh, empty folder for as long as it lives, so that
// presets a processor writes never land in the developer's home. The folder
// is named after the process too: test processes running side by side would
// otherwise pick the same free name and share, then delete, one home.
class TemporaryHome
{
public:
    TemporaryHome()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("tavrel-home-" + juce::String((int) ::getpid()) + "-", "", false))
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
