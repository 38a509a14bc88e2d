/*
 * Queries X windows over a connection opened for each call and closed before the call returns, so
 * no Xlib state is kept between calls. childWindowsOf copies the direct children XQueryTree
 * reports, and exposeWindow clears the whole window with exposures on.
 */
#include "x_children.h"

#include "tests/real_host/x_screen.h"

#include <X11/Xlib.h>

std::vector<unsigned long> childWindowsOf(unsigned long window)
{
    std::vector<unsigned long> found;
    Display* display = openDisplayPatiently();
    if (display == nullptr)
        return found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree returns zero on failure, leaving the list empty; on success the children array is
    // freed with XFree.
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i)
            found.push_back(children[i]);
        if (children != nullptr)
            XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

bool exposeWindow(unsigned long window)
{
    Display* display = openDisplayPatiently();
    if (display == nullptr)
        return false;
    // A zero width and height clear the whole window from its origin; True makes the server send
    // an Expose event.
    XClearArea(display, window, 0, 0, 0, 0, True);
    // Flushes the request to the server before the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}
