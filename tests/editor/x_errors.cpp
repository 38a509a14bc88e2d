// A bare X server lacks atoms that JUCE asks for when a window goes on the desktop; Xlib's default
// handler would end the test program over them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/editor/script_support.h"

namespace editor_test {
namespace {

int ignoreError(::Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

void ignoreXErrors()
{
    static const bool installed = [] {
        if (juce::XWindowSystem::getInstance()->getDisplay())
            juce::X11Symbols::getInstance()->xSetErrorHandler(ignoreError);
        return true;
    }();
    (void)installed;
}

} // namespace editor_test
