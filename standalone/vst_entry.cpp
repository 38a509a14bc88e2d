// VSTPluginMain of the standalone program, exported like the plug-in library's: the program creates
// its one instance through it, in-process, with its own host callback.

#include "standalone/vst_entry.h"

#include "plugin/parameter_converter.h"
#include "plugin/vst_plugin.h"
#include "sdk/vst2/export.h"

#include <mutex>

// Message thread: the program's new instance, or null when the host answers 0 to the version query.
extern "C" TW_VST2_EXPORT vst2::AEffect* VSTPluginMain(vst2::audioMasterCallback host)
{
    static std::once_flag once;
    std::call_once(once, useInstrumentSynth);
    return createTinewoodPlugin(host);
}
