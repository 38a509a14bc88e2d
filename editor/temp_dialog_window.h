#pragma once
// orv::TempDialogWindow: the window of a dialog that editor scripts open over the editor: no frame,
// no title bar, and no key of its own (Escape does not close it; the dialog's script decides). A
// script can move it by dragging any of its components (platformGUI.startDraggingWindow). Message
// thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace orv {

class TempDialogWindow : public juce::DialogWindow {
public:
    using juce::DialogWindow::DialogWindow;

    using juce::DialogWindow::getBorderThickness;

    bool keyPressed(const juce::KeyPress&) override { return false; }
    juce::BorderSize<int> getBorderThickness() override { return border_; }
    // Hiding ends a modal run with the result 0.
    void closeButtonPressed() override
    {
        setVisible(false);
        exitModalState(0);
    }

private:
    juce::BorderSize<int> border_{0, 0, 0, 0};
};

} // namespace orv
