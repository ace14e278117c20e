#pragma once

// Input through the X server itself, as a user's mouse gives it to the web
// view (the page cannot tell it from the real thing). Kept apart from the
// tests so that X11's macros meet nothing of JUCE's or GoogleTest's.

// Moves the pointer to (x, y) on the screen and turns the wheel by whole
// notches: positive upwards (X button 4), negative downwards (button 5).
// False when the X server offers no test extension.
bool turnMouseWheel(int x, int y, int notches);
