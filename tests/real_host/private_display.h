#pragma once

// Tests that read their windows back from the screen need a display no other test draws on: tests run
// in parallel on one X server, and a window mapped later by another test program covers ours.
// startPrivateDisplay() starts an Xvfb of this program's own (it picks a free display number and
// tells us which) and points DISPLAY at it; stopPrivateDisplay() stops it by its process id. When no
// Xvfb can be started, the display we were given stays in use.
void startPrivateDisplay();
void stopPrivateDisplay();
