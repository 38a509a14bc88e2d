/*
 * Links the AAX editor calls to the VST 2 instance's editor. Each method finds its VSTAAXWrapper
 * through the effect-parameters object. openEditor and closeEditor register and clear this GUI as
 * the wrapper's editor, and idle only reaches the instance while this GUI is the registered one.
 */
#include "wrappers/aax/vst_aax_wrapper_gui.h"

#include "wrappers/aax/vst_aax_wrapper.h"

#include <new>

namespace aaxwrap {

using namespace vst2;

// dynamic_cast yields null when the effect-parameters object is absent or is not a VSTAAXWrapper,
// and every method then returns without touching an instance.
VSTAAXWrapper* VSTAAXWrapperGUI::wrapper() const { return dynamic_cast<VSTAAXWrapper*>(effectParameters()); }

void VSTAAXWrapperGUI::openEditor()
{
    VSTAAXWrapper* owner = wrapper();
    if (owner == nullptr)
        return;
    // The GUI is registered before the checks below, so the wrapper names it as its editor even
    // when no native window is opened; closeEditor clears it again.
    owner->setEditor(this);
    aax::ViewContainer* container = viewContainer();
    if (owner->effect() == nullptr || container == nullptr)
        return;
    const std::int32_t type = container->type();
    // Only window-type containers provide the native view that effEditOpen receives; for any other
    // type the instance's editor stays closed.
    if (type != aax::kViewContainerWindow && type != aax::kViewContainerChildWindow)
        return;
    if (void* window = container->nativeView())
        owner->effect()->dispatcher(owner->effect(), effEditOpen, 0, 0, window, 0.0f);
}

void VSTAAXWrapperGUI::closeEditor()
{
    VSTAAXWrapper* owner = wrapper();
    if (owner == nullptr)
        return;
    if (owner->effect() != nullptr)
        owner->effect()->dispatcher(owner->effect(), effEditClose, 0, 0, nullptr, 0.0f);
    // Cleared after effEditClose, so later idle calls from this GUI no longer reach the instance.
    owner->setEditor(nullptr);
}

void VSTAAXWrapperGUI::idle()
{
    VSTAAXWrapper* owner = wrapper();
    // The editor() == this test keeps idle calls from a GUI that is not, or is no longer, the
    // registered editor away from the instance.
    if (owner != nullptr && owner->effect() != nullptr && owner->editor() == this)
        owner->effect()->dispatcher(owner->effect(), effEditIdle, 0, 0, nullptr, 0.0f);
}

aax::AAX_Result VSTAAXWrapperGUI::getViewSize(aax::ViewSize* size) const
{
    VSTAAXWrapper* owner = wrapper();
    if (owner == nullptr || owner->effect() == nullptr || size == nullptr)
        return aax::kResultNullObject;
    ERect* rect = nullptr;
    // The instance writes the address of its own rectangle into rect; null means it gave no size.
    // Example: top 0, bottom 300, left 0, right 500 gives vert 300 and horz 500.
    owner->effect()->dispatcher(owner->effect(), effEditGetRect, 0, 0, &rect, 0.0f);
    if (rect == nullptr)
        return aax::kResultNullObject;
    size->vert = static_cast<float>(rect->bottom - rect->top);
    size->horz = static_cast<float>(rect->right - rect->left);
    return aax::kResultSuccess;
}

aax::AAX_CEffectGUI* createVSTAAXWrapperGUI() { return new (std::nothrow) VSTAAXWrapperGUI(); }

} // namespace aaxwrap
