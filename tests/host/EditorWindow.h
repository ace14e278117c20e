#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/types.h>

#include <vector>

// How `tavrel-host editor` runs.
struct EditorRun
{
    // 0: show the editor until its window is closed. Otherwise: open the
    // editor twice, print how long its picture took to settle each time, then
    // the processor time of the host and of the web view's helpers over this
    // many seconds with the editor idle and as many with a tone running.
    int measureSeconds = 0;
    // Without measuring: run a tone through the plug-in while the editor is open.
    bool tone = false;
    // Further processes (the X server) measured over the same windows.
    std::vector<pid_t> alsoMeasured;
};

// Loads the bundle and opens its editor in a window of its own. Needs an X
// display; runs the message loop on the calling (main) thread.
int runEditor(const juce::File& bundle, const EditorRun& run);
