#pragma once
// The X server's screen read back through a connection of the test's own (what xwd -root sees).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;

// A connection to the default display (XOpenDisplay's), asked for again for up to two seconds when
// the server drops it unanswered; null when there is none.
_XDisplay* openDisplayPatiently();

class XScreen {
public:
    XScreen();
    ~XScreen();
    bool available() const;
    // A mapped top-level window, as a host makes for a plug-in's editor; 0 when none can be made.
    unsigned long createWindow(int x, int y, int width, int height);
    void destroyWindow(unsigned long window);
    // The area's pixels as 0xRRGGBB, row by row; empty when it cannot be read.
    std::vector<std::uint32_t> grab(int x, int y, int width, int height) const;
    // Synthetic input through the XTEST extension, as a user's mouse would give it.
    bool movePointer(int x, int y);
    bool button(int number, bool down);
    // A key by its X keysym name ("Return", "Down", "minus", "6").
    bool key(const char* name, bool down);

    // Windows of other programs on this server. A window whose title (the UTF-8 title a toolkit
    // sets, else the plain one) starts with `prefix`, among the root's children and their children;
    // 0 when there is none.
    unsigned long findWindow(const std::string& prefix) const;
    // The window's area on the screen; false when the window is gone or not shown.
    bool windowArea(unsigned long window, int& x, int& y, int& width, int& height) const;
    // Asks the window's program to close it, as a window manager's close button does.
    bool requestClose(unsigned long window);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};
