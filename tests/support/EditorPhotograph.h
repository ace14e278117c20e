#pragma once

#include "support/WaitFor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <utility>

// Photographs the top-left 940 x 693 of the X screen, where a test's editor
// window stands (a test or a host showing it at the origin), into a PNG file at the X level (what the user sees, past
// the web view), and loads it back; an invalid image after a failure.
inline juce::Image photographEditor(const juce::File& file)
{
    file.deleteFile();
    juce::ChildProcess grab;
    if (! grab.start(juce::StringArray { "import", "-window", "root", "-crop", "940x693+0+0", "+repage",
                                         file.getFullPathName() }))
    {
        ADD_FAILURE() << "ImageMagick's import did not start";
        return {};
    }
    if (! grab.waitForProcessToFinish((int) std::chrono::milliseconds(patience).count()) || grab.getExitCode() != 0)
    {
        ADD_FAILURE() << "import failed: " << grab.readAllProcessOutput();
        return {};
    }
    return juce::ImageFileFormat::loadFrom(file);
}

// How much of a photograph is the page's warm paper (its gradient, and the
// panels' translucent fill over it), as a share of the pixels sampled; a
// blank white or black view (the browser's fallback) is never warm.
inline double paperShare(const juce::Image& image)
{
    int paper = 0, sampled = 0;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
        {
            const auto colour = image.getPixelAt(x, y);
            const int red = colour.getRed(), green = colour.getGreen(), blue = colour.getBlue();
            const bool light = red >= 0xd8 && green >= 0xc8 && blue >= 0xb0;
            const bool warm = red >= green && green >= blue && red - blue >= 0x10;
            paper += (light && warm) ? 1 : 0;
            ++sampled;
        }
    return sampled > 0 ? (double) paper / sampled : 0.0;
}

inline bool samePicture(const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Photographs the editor until the window shows the page drawn and standing
// still (two photographs alike, mostly paper): the web view's window may
// lag behind the page it has laid out. The last photograph stays in the file.
inline juce::Image photographDrawnEditor(const juce::File& file)
{
    juce::Image previous, latest;
    const auto drawn = waitFor("the window to show the page drawn and standing still", [&] {
        previous = std::exchange(latest, photographEditor(file));
        return latest.isValid() && paperShare(latest) > 0.5 && samePicture(previous, latest);
    });
    EXPECT_TRUE(drawn) << "last photograph: " << paperShare(latest) * 100.0 << " % paper";
    return latest;
}
