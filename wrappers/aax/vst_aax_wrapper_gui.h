#pragma once
// The editor of an AAX wrapper instance: places the VST 2 instance's own editor into the host's
// window, reports its size, and takes it away again. While it is open, the instance's size-window
// requests resize the host's view container (aaxWrapperHostCallback).

#include "sdk/aax/aax.h"

namespace aaxwrap {

class VSTAAXWrapper;

class VSTAAXWrapperGUI : public aax::AAX_CEffectGUI {
public:
    aax::AAX_Result getViewSize(aax::ViewSize* size) const override;
    void createViewContents() override {}
    void openEditor() override;
    void closeEditor() override;
    // The instrument's editor has no event loop of its own on Linux: it draws and takes input during
    // its idle calls.
    void idle() override;

private:
    VSTAAXWrapper* wrapper() const;
};

// The GUI create procedure (procedure id 1); null when allocation fails.
aax::AAX_CEffectGUI* createVSTAAXWrapperGUI();

} // namespace aaxwrap
