// The entry points of the VST 2 plug-in library tinewood_vst.so: VSTPluginMain and, for older hosts,
// the same function under the name main, and the wrappers' tinewoodOriginalLibrary (sdk/vst2/export.h).
// Only these (and the scripts' MIME core) are exported.

#include "plugin/parameter_converter.h"
#include "plugin/vst_plugin.h"
#include "platform/paths.h"
#include "sdk/vst2/export.h"

#include <mutex>

// Host's thread: answers the host's new instance, or null when the host answers 0 to the version
// query.
extern "C" TW_VST2_EXPORT vst2::AEffect* VSTPluginMain(vst2::audioMasterCallback host)
{
    static std::once_flag once;
    std::call_once(once, useInstrumentSynth);
    return createTinewoodPlugin(host);
}

TW_VST2_MAIN_ALIAS

// Wrapper's thread, before its first VSTPluginMain: this library is a private copy of installedPath.
extern "C" TW_VST2_EXPORT void tinewoodOriginalLibrary(const char* installedPath)
{
    if (installedPath && *installedPath)
        platform::setOriginalLibrary(installedPath);
}
