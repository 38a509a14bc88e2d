/*
 * Opens a private Xlib connection to the default display and uses it to make and remove plain
 * windows, read screen pixels back, inject pointer, button and key input through XTEST, and find,
 * measure and close other programs' windows by title. A static initializer runs before main to
 * enable Xlib threading and install an error handler that ignores every error. XScreen keeps the
 * Display inside a Connection behind a unique_ptr, so the header needs no Xlib types. When the
 * display could not be opened, every method returns 0, false or an empty result. Most calls end
 * with XSync, so the server has handled the request before the method returns.
 */
#include "x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// This program is a JUCE host but not a JUCE application, so JUCE sets X up for no thread and no
// error: a bare Xvfb lacks window-manager atoms that JUCE asks for, and Xlib's default handler would
// end the program on the first such error. Done before main, ahead of every other Xlib call.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

const bool xPrepared = [] {
    XInitThreads();
    XSetErrorHandler(ignoreXError);
    return true;
}();

} // namespace

Display* openDisplayPatiently()
{
    // Xvfb now and then drops a connection that comes just after another one closed, before it
    // answers; asked again a moment later it serves. Without a display there is nothing to wait for.
    const char* name = std::getenv("DISPLAY");
    // Each attempt is followed by a 20 ms sleep, so 100 attempts wait about two seconds.
    // XOpenDisplay(nullptr) reads DISPLAY itself, so when DISPLAY is unset or empty a single try
    // is enough.
    const int attempts = name != nullptr && *name != 0 ? 100 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr))
            return display;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

struct XScreen::Connection {
    Display* display = nullptr;
};

// The Connection is allocated even when opening fails, so the destructor and every method can read
// connection_->display without checking connection_.
XScreen::XScreen() : connection_(std::make_unique<Connection>())
{
    connection_->display = openDisplayPatiently();
}

XScreen::~XScreen()
{
    if (connection_->display)
        XCloseDisplay(connection_->display);
}

bool XScreen::available() const
{
    return connection_->display != nullptr;
}

unsigned long XScreen::createWindow(int x, int y, int width, int height)
{
    Display* display = connection_->display;
    if (!display)
        return 0;
    // The border width is 0 and both border and background are pixel value 0, so a grab of the new
    // window reads 0 until something draws into it.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

void XScreen::destroyWindow(unsigned long window)
{
    if (connection_->display && window) {
        XDestroyWindow(connection_->display, window);
        XSync(connection_->display, False);
    }
}

std::vector<std::uint32_t> XScreen::grab(int x, int y, int width, int height) const
{
    Display* display = connection_->display;
    if (!display || width <= 0 || height <= 0)
        return {};
    // Flushes and waits for this connection's queued drawing and mapping first, so the image
    // reflects them.
    XSync(display, False);
    XImage* shot = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!shot)
        return {};
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(shot, column, row) & 0xFFFFFF));
    XDestroyImage(shot);
    return pixels;
}

bool XScreen::movePointer(int x, int y)
{
    Display* display = connection_->display;
    // Screen -1 means the screen the pointer is on. The coordinates are relative to the root
    // window.
    if (!display || !XTestFakeMotionEvent(display, -1, x, y, CurrentTime))
        return false;
    XSync(display, False);
    return true;
}

bool XScreen::button(int number, bool down)
{
    Display* display = connection_->display;
    // X button numbers: 1 is left, 2 middle, 3 right, and 4 and 5 are wheel up and down.
    if (!display || !XTestFakeButtonEvent(display, static_cast<unsigned>(number), down ? True : False, CurrentTime))
        return false;
    XSync(display, False);
    return true;
}

bool XScreen::key(const char* name, bool down)
{
    Display* display = connection_->display;
    const KeySym symbol = XStringToKeysym(name);
    // A keysym that the current keymap does not map gives keycode 0. A null display also gives 0,
    // so the single !code test rejects both cases before any XTEST call is made.
    const KeyCode code = display && symbol != NoSymbol ? XKeysymToKeycode(display, symbol) : 0;
    if (!code || !XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime))
        return false;
    XSync(display, False);
    return true;
}

namespace {

// Reads _NET_WM_NAME as UTF8_STRING first and falls back to WM_NAME of any type. The length 1024
// is counted in 32-bit units, so up to 4096 bytes are read. Only 8-bit formats are accepted as
// text.
std::string windowTitle(Display* display, Window window)
{
    std::string title;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const Atom utf8Name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (XGetWindowProperty(display, window, utf8Name, 0, 1024, False, utf8, &type, &format, &count, &left, &data) ==
            Success &&
        data && format == 8)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    if (title.empty()) {
        // The plain title in whatever encoding it was stored (XFetchName takes only Latin-1 ones).
        data = nullptr;
        if (XGetWindowProperty(display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &left, &data) == Success &&
            data && format == 8)
            title.assign(reinterpret_cast<const char*>(data), count);
        if (data)
            XFree(data);
    }
    return title;
}

} // namespace

unsigned long XScreen::findWindow(const std::string& prefix) const
{
    Display* display = connection_->display;
    if (!display)
        return 0;
    XSync(display, False);
    // A breadth-first search over two levels: the root's children, then their children, which is
    // where client windows sit when a window manager has reparented them into frames. An empty
    // prefix matches the first window tested.
    std::vector<Window> level{DefaultRootWindow(display)};
    for (int depth = 0; depth < 2; ++depth) {
        std::vector<Window> next;
        for (Window parent : level) {
            Window root = 0, up = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, parent, &root, &up, &children, &count))
                continue;
            for (unsigned int i = 0; i < count; ++i) {
                // XQueryTree lists children from bottom to top of the stacking order, so the
                // lowest matching window at the shallower level wins.
                if (windowTitle(display, children[i]).compare(0, prefix.size(), prefix) == 0) {
                    const Window found = children[i];
                    XFree(children);
                    return found;
                }
                next.push_back(children[i]);
            }
            if (children)
                XFree(children);
        }
        level.swap(next);
    }
    return 0;
}

bool XScreen::windowArea(unsigned long window, int& x, int& y, int& width, int& height) const
{
    Display* display = connection_->display;
    XWindowAttributes attributes;
    // IsViewable requires the window and all of its ancestors to be mapped.
    if (!display || !window || !XGetWindowAttributes(display, window, &attributes) ||
        attributes.map_state != IsViewable)
        return false;
    // Translating the window's origin to root coordinates gives its absolute position, even when
    // the window sits inside a frame. The width and height exclude the border.
    Window child = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

bool XScreen::requestClose(unsigned long window)
{
    Display* display = connection_->display;
    if (!display || !window)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With NoEventMask the event goes to the client that created the window. The result only says
    // the event was sent; the program decides whether to close, so callers must poll windowArea or
    // findWindow to see the outcome.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return sent != 0;
}
