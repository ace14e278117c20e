#pragma once

// Input through the X server itself, as a user's mouse and keyboard give it
// to the web view (the page cannot tell it from the real thing). Kept apart
// from the tests so that X11's macros meet nothing of JUCE's or GoogleTest's.
// Each returns false when the X server offers no test extension (or knows
// no such key).

// Moves the pointer to (x, y) on the screen and turns the wheel by whole
// notches: positive upwards (X button 4), negative downwards (button 5).
bool turnMouseWheel(int x, int y, int notches);

// The same, with every notch sent to the server at once, as a wheel spun fast.
bool spinMouseWheel(int x, int y, int notches);

// Moves the pointer to (x, y) on the screen, as a hand resting the mouse there.
bool movePointer(int x, int y);

// Moves the pointer to (x, y) and clicks the left button there.
bool clickAt(int x, int y);

// Presses and releases one key, named as X names its symbol ("Down", "Return").
bool pressKey(const char* keySymbolName);

// Puts one key down, or lets it go. While it is down the X server repeats it
// (its autorepeat is on, as Xvfb's is), as it repeats a key a user's finger
// rests on.
bool setKeyDown(const char* keySymbolName, bool down);

// How many pop-up windows (menus, a select's list: mapped override-redirect
// windows on the root) the screen shows; -1 without a display.
int shownPopupWindows();
