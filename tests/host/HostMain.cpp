/*
 * Turns the command line into one of three runs: the host tests by default, `render` for an
 * offline file, or `editor` for the plug-in's window. Arguments are read once from left to right
 * into local settings, and the chosen run starts only after the whole line has been accepted. The
 * tests get the bundle through PluginHost::bundleUnderTest(), while the other two runs take it as
 * an argument. The run's result becomes the exit code.
 */
#include "EditorWindow.h"
#include "PluginHost.h"
#include "ScreenPicture.h"

#include <gtest/gtest.h>

int renderDemo(const juce::File& bundle, const juce::File& output);

namespace
{
juce::File defaultBundle()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3/Tavrel.vst3");
}

int usage()
{
    std::fputs("usage: tavrel-host [--bundle PATH] [gtest options]   run the host tests\n"
               "       tavrel-host render [--bundle PATH] OUTPUT.wav  render the demo through the bundle\n"
               "       tavrel-host editor [--bundle PATH] [--tone]    show the editor until its window is closed\n"
               "                                                     (--tone: a 440 Hz tone runs through it)\n"
               "       tavrel-host editor [--bundle PATH] --measure SECONDS [--also-measure PID]...\n"
               "                         time the editor's opening, then its processor time idle and with a tone\n",
               stderr);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    createWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;

    ::testing::InitGoogleTest(&argc, argv); // removes the options it knows

    bool render = false;
    bool editor = false;
    EditorRun editorRun;
    juce::File bundle = defaultBundle();
    juce::File output;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument(argv[i]);
        const bool hasValue = i + 1 < argc;
        // The first mode word wins: `render editor` writes to a file called editor, while `editor
        // render` ends in usage(). The editor's options count only after the word `editor`, so
        // `--tone editor` is refused.
        if (argument == "render" && ! editor)
            render = true;
        else if (argument == "editor" && ! render)
            editor = true;
        else if (argument == "--bundle" && hasValue)
            bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (editor && argument == "--tone")
            editorRun.tone = true;
        else if (editor && argument == "--measure" && hasValue && juce::String(argv[i + 1]).getIntValue() > 0)
            editorRun.measureSeconds = juce::String(argv[++i]).getIntValue();
        else if (editor && argument == "--also-measure" && hasValue && juce::String(argv[i + 1]).getIntValue() > 0)
            editorRun.alsoMeasured.push_back((pid_t) juce::String(argv[++i]).getIntValue());
        else if (render && output == juce::File())
            output = juce::File::getCurrentWorkingDirectory().getChildFile(argument);
        else
            return usage();
    }

    if (render)
        return output == juce::File() ? usage() : renderDemo(bundle, output);
    if (editor)
        return runEditor(bundle, editorRun);

    // Has to precede RUN_ALL_TESTS(), since the fixtures load whatever path is stored here.
    PluginHost::bundleUnderTest() = bundle;
    return RUN_ALL_TESTS();
}
