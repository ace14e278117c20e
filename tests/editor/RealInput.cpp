#include "RealInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
// Opens the display, runs the input if the test extension is there, and
// flushes it to the server before closing. False when there is no extension
// or the input could not be sent.
template <typename Input>
bool withTestExtension(Input&& input)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    bool sent = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    if (sent)
    {
        sent = input(display);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return sent;
}

// A short gap between the parts of a press, as a hand leaves, so that the
// web view sees a press and a release rather than one burst.
void pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// A notch is one press and release of the wheel's button: X button 4 up, 5
// down. A hand's notches come apart; a fast spin's reach the server at once.
bool sendNotches(int x, int y, int notches, bool oneByOne)
{
    return withTestExtension([&](Display* display) {
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XSync(display, False);
        const unsigned int button = notches > 0 ? 4 : 5;
        for (int notch = 0; notch < std::abs(notches); ++notch)
        {
            if (oneByOne || notch == 0)
                pause();
            XTestFakeButtonEvent(display, button, True, 0);
            XTestFakeButtonEvent(display, button, False, 0);
            if (oneByOne)
                XSync(display, False);
        }
        return true;
    });
}
} // namespace

bool turnMouseWheel(int x, int y, int notches)
{
    return sendNotches(x, y, notches, true);
}

bool spinMouseWheel(int x, int y, int notches)
{
    return sendNotches(x, y, notches, false);
}

bool movePointer(int x, int y)
{
    return withTestExtension([&](Display* display) { return XTestFakeMotionEvent(display, -1, x, y, 0) != 0; });
}

bool clickAt(int x, int y)
{
    return withTestExtension([&](Display* display) {
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XSync(display, False);
        pause();
        XTestFakeButtonEvent(display, 1, True, 0);
        XSync(display, False);
        pause();
        return XTestFakeButtonEvent(display, 1, False, 0) != 0;
    });
}

int shownPopupWindows()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return -1;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int popups = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.override_redirect
                && attributes.map_state == IsViewable)
                ++popups;
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return popups;
}

bool pressKey(const char* keySymbolName)
{
    if (! setKeyDown(keySymbolName, true))
        return false;
    pause();
    return setKeyDown(keySymbolName, false);
}

bool setKeyDown(const char* keySymbolName, bool down)
{
    return withTestExtension([&](Display* display) {
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keySymbolName));
        return code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, 0) != 0;
    });
}
