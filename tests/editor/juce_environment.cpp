// JUCE's GUI for every editor test program, and X errors kept from ending it.
// GoogleTest first: the X headers that JUCE includes here define macros that clash with it.
#include <gtest/gtest.h>

#include <memory>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/editor/script_support.h"

namespace editor_test {
namespace {

// Counted with the editor hosts' own initialisers, so that the last host a test destroys leaves JUCE
// running for the tests after it.
class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gui_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui_.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui_;
};
[[maybe_unused]] const auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

// A bare X server lacks atoms that JUCE asks for when a window goes on the desktop; Xlib's default
// handler would end the test program over them.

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
