#pragma once

#include "ScopedEnvironmentVariable.h"

#include <juce_core/juce_core.h>

#include <unistd.h>

// Points HOME at a fresh, empty folder for as long as it lives, so that
// presets a processor writes never land in the developer's home. The folder
// is named after the process too: test processes running side by side would
// otherwise pick the same free name and share, then delete, one home.
class TemporaryHome
{
public:
    TemporaryHome()
        : folder(makeFolder()),
          home("HOME", folder.getFullPathName())
    {
    }

    ~TemporaryHome() { folder.deleteRecursively(); }

    const juce::File& path() const { return folder; }

private:
    static juce::File makeFolder()
    {
        auto made = juce::File::getSpecialLocation(juce::File::tempDirectory)
                        .getNonexistentChildFile("tavrel-home-" + juce::String((int) ::getpid()) + "-", "", false);
        made.createDirectory();
        return made;
    }

    juce::File folder;
    ScopedEnvironmentVariable home;

    JUCE_DECLARE_NON_COPYABLE(TemporaryHome)
};
