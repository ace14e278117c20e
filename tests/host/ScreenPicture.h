#pragma once

#include <cstdint>
#include <optional>

// What the X server shows in a part of the screen, reduced to fingerprints:
// enough to tell when a window's picture stops changing. Kept apart from the
// rest of the host so that X11's macros meet nothing of JUCE's.
class ScreenPicture
{
public:
    struct Area
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    struct Fingerprints
    {
        std::uint64_t whole = 0; // the area
        std::uint64_t part = 0;  // the part given in the area's own coordinates
    };

    ScreenPicture();  // opens its own connection to the display in $DISPLAY
    ~ScreenPicture();
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    bool isOpen() const { return display != nullptr; }

    // Nothing when the area cannot be read (off the screen, no display).
    std::optional<Fingerprints> take(Area area, Area part);

private:
    void* display = nullptr;
};

// A bare X server (Xvfb without a window manager) lacks the atoms that a
// window manager creates, and JUCE names some window properties by those
// atoms as it finds them when it first opens the display: with one missing
// it sets a property named by atom 0 and Xlib ends the program. Creates them
// on the display in $DISPLAY, if there is one; call before JUCE opens it.
// Safe to call more than once.
void createWindowManagerAtoms();
