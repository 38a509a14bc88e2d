#pragma once
// The host's side of the editor view in the VST 3 wrapper's tests: a frame that records the sizes the
// view asks for (and accepts them unless told not to), and one that also offers the Linux run loop,
// keeping the one timer and the one event handler a view registers. Both live on the test's stack.

#include "tests/vst3/vst3_fixture.h"

#include <poll.h>

namespace vst3test {

class Frame : public StackObject<IPlugFrame> {
public:
    bool accept = true;
    int requests = 0;
    ViewRect last{};
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override
    {
        ++requests;
        last = *rect;
        return accept ? view->onSize(rect) : kResultFalse;
    }
};

// A frame whose run loop keeps the one timer and the one event handler a view registers.
class FrameWithRunLoop : public Frame, public Linux::IRunLoop {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            *obj = static_cast<Linux::IRunLoop*>(this);
            ++references;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++references); }
    uint32 PLUGIN_API release() override { return static_cast<uint32>(--references); }
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        events = handler;
        descriptor = fd;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        if (handler != events)
            return kInvalidArgument;
        events = nullptr;
        descriptor = -1;
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        timer = handler;
        interval = milliseconds;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        if (handler != timer)
            return kInvalidArgument;
        timer = nullptr;
        return kResultOk;
    }
    // One round of the host's loop: the handler when the registered descriptor has something to read
    // within the timer's interval, else the timer. True when the handler ran.
    bool runOnce()
    {
        pollfd watched{descriptor, POLLIN, 0};
        if (events != nullptr && ::poll(&watched, 1, static_cast<int>(interval)) > 0 && (watched.revents & POLLIN) != 0) {
            events->onFDIsSet(descriptor);
            return true;
        }
        if (timer != nullptr)
            timer->onTimer();
        return false;
    }

    Linux::ITimerHandler* timer = nullptr;
    Linux::TimerInterval interval = 0;
    Linux::IEventHandler* events = nullptr;
    Linux::FileDescriptor descriptor = -1;
    int references = 0;
};

} // namespace vst3test
