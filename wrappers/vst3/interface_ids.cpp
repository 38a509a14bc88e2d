// Identifiers of the editor interfaces, which the SDK sources we compile do not define.
#include "pluginterfaces/gui/iplugview.h"

namespace Steinberg {
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
DEF_CLASS_IID(Linux::ITimerHandler)
DEF_CLASS_IID(Linux::IEventHandler)
DEF_CLASS_IID(Linux::IRunLoop)
} // namespace Steinberg
