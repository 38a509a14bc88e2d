/*
 * Implements the view by sending each editor call to the VST 2 instance through instance(), which
 * yields null once the plug-in's effect no longer matches the one captured at construction.
 * attached opens the editor in the host's window and then restarts the run loop work, and removed
 * stops that work before closing the editor. The run loop work comes from the frame given to
 * setFrame: the view registers a timer and, if the instance reports a descriptor, an event
 * handler, and both reach idle() through RunLoopWork. resize sets resizing_ around the frame's
 * resizeView, so that onSize records acceptance only during that call.
 */
#include "wrappers/vst3/plugin_view.h"

#include "sdk/vst2/vendor_codes.h"
#include "wrappers/vst3/generic_vst3_plugin.h"

namespace vst3wrap {

using namespace vst2;

// The effect is captured once here, and instance() compares it with the plug-in's current effect
// on every call.
View::View(GenericVst3Plugin* plugin) : effect_(plugin->effect()), plugin_(plugin) {}

vst2::AEffect* View::instance() const
{
    // A view that outlived its instance (terminate, then initialize again) talks to nobody.
    return effect_ != nullptr && effect_ == plugin_->effect() ? effect_ : nullptr;
}

tresult PLUGIN_API View::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IPlugView::iid)) {
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API View::attached(void* parent, FIDString type)
{
    vst2::AEffect* effect = instance();
    if (effect == nullptr)
        return kResultOk;
    effect->dispatcher(effect, effEditOpen, 0, 0, parent, 0.0f);
    // Stopping first gives back any run loop and registrations from an earlier attach, so a second
    // attached registers nothing twice.
    stopRunLoopWork();
    startRunLoopWork();
    return kResultOk;
}

tresult PLUGIN_API View::removed()
{
    // Stopped before effEditClose, so no timer or event idle reaches the instance after its editor
    // has closed.
    stopRunLoopWork();
    if (vst2::AEffect* effect = instance())
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
    return kResultOk;
}

void View::startRunLoopWork()
{
    void* loop = nullptr;
    // With no frame, or a frame without IRunLoop, the editor gets no idle calls at all.
    if (frame_ == nullptr || frame_->queryInterface(Linux::IRunLoop::iid, &loop) != kResultOk || loop == nullptr)
        return;
    runLoop_ = static_cast<Linux::IRunLoop*>(loop);
    // The timer fires every kIdleIntervalMs, which at 30 ms is about 33 idle calls a second.
    timerRegistered_ = runLoop_->registerTimer(&work_, kIdleIntervalMs) == kResultOk;
    // The editor's connection exists once the instance has opened its editor.
    VstInt32 descriptor = -1;
    vst2::AEffect* effect = instance();
    // Asked only after effEditOpen. A zero answer or a negative descriptor leaves the timer alone
    // to drive idle.
    if (effect != nullptr && effect->dispatcher(effect, effVendorSpecific, kEditorEventDescriptor, 0, &descriptor,
                                                0.0f) != 0 && descriptor >= 0)
        handlerRegistered_ = runLoop_->registerEventHandler(&work_, descriptor) == kResultOk;
    // Neither registration took, so the reference from queryInterface is given back and the
    // plug-in is not told that the view idles.
    if (!timerRegistered_ && !handlerRegistered_) {
        runLoop_->release();
        runLoop_ = nullptr;
        return;
    }
    plugin_->viewIdles(true);
}

void View::stopRunLoopWork()
{
    if (runLoop_ == nullptr)
        return;
    plugin_->viewIdles(false);
    if (handlerRegistered_)
        runLoop_->unregisterEventHandler(&work_);
    if (timerRegistered_)
        runLoop_->unregisterTimer(&work_);
    handlerRegistered_ = false;
    timerRegistered_ = false;
    // Gives back the reference that queryInterface added in startRunLoopWork.
    runLoop_->release();
    runLoop_ = nullptr;
}

void View::idle()
{
    if (vst2::AEffect* effect = instance())
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.0f);
}

tresult PLUGIN_API View::RunLoopWork::queryInterface(const TUID iid, void** obj)
{
    // FUnknown's id maps to the ITimerHandler base, so one pointer answers both the identity query
    // and the timer query.
    if (FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<Linux::ITimerHandler*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Linux::IEventHandler::iid)) {
        *obj = static_cast<Linux::IEventHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

void PLUGIN_API View::RunLoopWork::onTimer() { view_->idle(); }

// The descriptor is not read, because a timer tick and a ready connection both lead to the same
// idle call.
void PLUGIN_API View::RunLoopWork::onFDIsSet(Linux::FileDescriptor) { view_->idle(); }

tresult PLUGIN_API View::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    vst2::AEffect* effect = instance();
    if (effect == nullptr)
        return kResultFalse;
    // The character goes in the index, keyCode in the value and the modifiers in the float. A
    // nonzero return means the instance used the key.
    const VstIntPtr used = effect->dispatcher(effect, effEditKeyDown, static_cast<VstInt32>(key),
                                               static_cast<VstIntPtr>(keyCode), nullptr,
                                               static_cast<float>(modifiers));
    return used != 0 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API View::getSize(ViewRect* size)
{
    if (size == nullptr)
        return kInvalidArgument;
    // The editor's rectangle as top, left, bottom, right (16-bit), owned by the instance.
    struct EditorRect {
        VstInt16 top, left, bottom, right;
    };
    EditorRect* rect = nullptr;
    // effEditGetRect writes a pointer to the instance's rectangle into rect; rect stays null when
    // there is no instance or the instance writes nothing.
    if (vst2::AEffect* effect = instance())
        effect->dispatcher(effect, effEditGetRect, 0, 0, &rect, 0.0f);
    if (rect == nullptr) {
        // No editor (yet): an empty view rather than an undefined one.
        *size = ViewRect(0, 0, 0, 0);
        return kResultFalse;
    }
    *size = ViewRect(rect->left, rect->top, rect->right, rect->bottom);
    return kResultOk;
}

tresult PLUGIN_API View::onSize(ViewRect* newSize)
{
    // canResize is false, so sizes proposed by the host are refused; only the call made inside
    // resize is accepted.
    if (!resizing_)
        return kResultFalse;
    sizeAccepted_ = true;
    return kResultOk;
}

tresult PLUGIN_API View::setFrame(IPlugFrame* frame)
{
    // A null frame makes later resize and run loop starts do nothing.
    frame_ = frame;
    return kResultOk;
}

bool View::resize(int32 width, int32 height)
{
    if (frame_ == nullptr)
        return false;
    ViewRect rect(0, 0, width, height);
    resizing_ = true;
    // Acceptance is read from sizeAccepted_, which onSize sets only while resizing_ is true, not
    // from resizeView's result.
    frame_->resizeView(this, &rect);
    const bool accepted = sizeAccepted_;
    sizeAccepted_ = false;
    resizing_ = false;
    return accepted;
}

} // namespace vst3wrap
