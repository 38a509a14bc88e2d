#pragma once
// A JUCE program that is not a JUCEApplication (a test) gets no X error handler from JUCE, and a bare
// Xvfb lacks atoms that JUCE's windows ask for: Xlib's default handler would end the test. Call once
// before the first window; X errors are ignored from then on.

namespace standalone_test {

void ignoreXErrors();

} // namespace standalone_test
