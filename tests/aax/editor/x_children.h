#pragma once
// The child windows of an X window, through the test's own connection (kept apart from gtest:
// Xlib's macros clash with its headers).

#include <vector>

// The direct children of `window` on the default display; empty when there are none or no display.
std::vector<unsigned long> childWindowsOf(unsigned long window);
// Has the X server ask the window's program to draw all of it again (an Expose event, as when a
// window that covered it goes); false when there is no display.
bool exposeWindow(unsigned long window);
