#pragma once
// The host's window onto the VST 2 instance's own editor: opens and closes it in the host's window,
// reports its rectangle, passes keys on, and carries out the instance's own resize requests through
// the host's IPlugFrame. A VST 3 host sends no editor idle calls: while the editor is open the view
// asks the frame's run loop for a timer and gives the instance its idle call from there, and has the
// run loop watch the editor's X server connection (an event handler), so that window events are
// handled as they arrive; both are unregistered when the view is removed. Host main thread only. The
// plug-in that made the view owns it.

#include "sdk/vst2/abi.h"
#include "wrappers/vst3/vst3_sdk.h"

namespace vst3wrap {

using namespace Steinberg;

class GenericVst3Plugin;

class View : public IPlugView {
public:
    explicit View(GenericVst3Plugin* plugin);
    // A view that goes while attached leaves nothing registered with the host's run loop.
    virtual ~View() { stopRunLoopWork(); }

    // The instance asks for a new size: true when the host accepted it (answered with onSize).
    bool resize(int32 width, int32 height);

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 0; }
    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override { return kResultOk; }
    tresult PLUGIN_API attached(void* parent, FIDString type) override;
    tresult PLUGIN_API removed() override;
    tresult PLUGIN_API onWheel(float distance) override { return kResultFalse; }
    tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override { return kResultFalse; }
    tresult PLUGIN_API getSize(ViewRect* size) override;
    tresult PLUGIN_API onSize(ViewRect* newSize) override;
    tresult PLUGIN_API onFocus(TBool state) override { return kResultOk; }
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override;
    tresult PLUGIN_API canResize() override { return kResultFalse; }
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override { return kResultFalse; }

    // The editor's idle rate while it is open, in milliseconds.
    static constexpr Linux::TimerInterval kIdleIntervalMs = 30;

private:
    // What the view registers with the run loop, as its timer and as the handler of the editor's
    // connection: both give the instance its editor idle call, which works off the editor's pending
    // events. Owned by the view.
    class RunLoopWork : public Linux::ITimerHandler, public Linux::IEventHandler {
    public:
        explicit RunLoopWork(View* view) : view_(view) {}
        tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        void PLUGIN_API onTimer() override;
        void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override;

    private:
        View* view_;
    };

    vst2::AEffect* instance() const;
    void idle();
    void startRunLoopWork();
    void stopRunLoopWork();

    vst2::AEffect* effect_; // not owned
    GenericVst3Plugin* plugin_; // not owned
    IPlugFrame* frame_ = nullptr; // no reference taken
    RunLoopWork work_{this};
    Linux::IRunLoop* runLoop_ = nullptr; // a reference while the timer or the handler is registered
    bool timerRegistered_ = false;
    bool handlerRegistered_ = false;
    bool resizing_ = false;
    bool sizeAccepted_ = false;
};

} // namespace vst3wrap
