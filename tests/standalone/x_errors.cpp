// Xlib's types, through JUCE's own inclusion of them (before any other JUCE header).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "x_errors.h"

namespace standalone_test {

namespace {

int ignoreXError(::Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

void ignoreXErrors()
{
    // Loads Xlib's functions and opens the display first: before that the symbol table holds none.
    juce::XWindowSystem::getInstance();
    juce::X11Symbols::getInstance()->xSetErrorHandler(ignoreXError);
}

} // namespace standalone_test
