#pragma once
// orv::TempDialogWindow: the window of a dialog that editor scripts open over the editor. A script
// can move it by dragging any of its components (platformGUI.startDraggingWindow). Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace orv {

class TempDialogWindow : public juce::DialogWindow {
public:
    using juce::DialogWindow::DialogWindow;
};

} // namespace orv
