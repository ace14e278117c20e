#include "RealInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

bool turnMouseWheel(int x, int y, int notches)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool available = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    if (available)
    {
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XSync(display, False);
        const unsigned int button = notches > 0 ? 4 : 5;
        for (int notch = 0; notch < std::abs(notches); ++notch)
        {
            // A notch is one press and release of the wheel's button; apart
            // from each other, as a hand turns a wheel.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            XTestFakeButtonEvent(display, button, True, 0);
            XTestFakeButtonEvent(display, button, False, 0);
            XSync(display, False);
        }
    }
    XCloseDisplay(display);
    return available;
}
