// The entry points of Tinewood.vst3 (Contents/x86_64-linux/Tinewood.so): the class factory and the
// Linux module entries. The wrapper loads the instrument's VST 2 library, tinewood_vst.so, from the
// folder that holds the bundle.

#include "platform/library.h"
#include "wrappers/shared/shared_library_loader.h"
#include "wrappers/vst3/generic_vst3_plugin.h"
#include "wrappers/vst3/plugin_factory.h"

#define TW_VST3_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kSharedFileName = "tinewood_vst.so";
// Tinewood.so -> x86_64-linux -> Contents -> Tinewood.vst3 -> the folder of the VST 2 library.
constexpr int kBundleDepth = 4;

std::string installFolder()
{
    static const int anchor = 0;
    return wrappers::installationFolderOf(platform::pathOfLibraryContaining(&anchor), kBundleDepth);
}

// Constructed when the host loads the wrapper, destroyed (library freed, private copy removed) when
// the host unloads it.
struct LoaderInit {
    wrappers::SharedLibraryLoader loader{installFolder(), kSharedFileName, vst3wrap::vst3WrapperHostCallback};
    LoaderInit() { vst3wrap::setPluginLibraryLoader(&loader); }
    ~LoaderInit() { vst3wrap::setPluginLibraryLoader(nullptr); }
} sharedLibraryLoaderInit;

} // namespace

TW_VST3_EXPORT Steinberg::IPluginFactory* GetPluginFactory() { return vst3wrap::pluginFactory(); }
TW_VST3_EXPORT bool ModuleEntry(void*) { return true; }
TW_VST3_EXPORT bool ModuleExit() { return true; }
