#pragma once
// For editor tests that put windows of their own on the desktop (menus, popups): an editor host kept
// open meanwhile brings what the editor relies on in a real host, JUCE's GUI support and the X error
// handler that lets a bare X server's missing atoms pass.

#include "editor/orv_gui_imp.h"
#include "platform/lock.h"

#include <thread>

namespace editor_test {

class DesktopSupport {
public:
    DesktopSupport()
        : host_(createGuiImp(nullptr, "package.preload.app = function() end", nullptr, nullptr, 10, 10, 1.0f, 1,
                             nullptr))
    {
    }
    ~DesktopSupport() { destroyGuiImp(host_); }
    DesktopSupport(const DesktopSupport&) = delete;
    DesktopSupport& operator=(const DesktopSupport&) = delete;

private:
    OrvGUIImp* host_;
};

// Whether another thread could take the lock now (it is recursive: the test's own thread always can).
inline bool lockIsFree(orv_mutex lock)
{
    bool free = false;
    std::thread([&] {
        free = mutex_try_lock(lock);
        if (free)
            mutex_unlock(lock);
    }).join();
    return free;
}

} // namespace editor_test
