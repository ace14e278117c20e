#include "PluginHost.h"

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
               "       tavrel-host render [--bundle PATH] OUTPUT.wav  render the demo through the bundle\n",
               stderr);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    ::testing::InitGoogleTest(&argc, argv); // removes the options it knows

    bool render = false;
    juce::File bundle = defaultBundle();
    juce::File output;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument(argv[i]);
        if (argument == "render")
            render = true;
        else if (argument == "--bundle" && i + 1 < argc)
            bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (render && output == juce::File())
            output = juce::File::getCurrentWorkingDirectory().getChildFile(argument);
        else
            return usage();
    }

    if (render)
        return output == juce::File() ? usage() : renderDemo(bundle, output);

    PluginHost::bundleUnderTest() = bundle;
    return RUN_ALL_TESTS();
}
