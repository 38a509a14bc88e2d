// The entry of tinewood_aax.so. The wrapper loads the instrument's VST 2 library, tinewood_vst.so,
// from the folder that holds the wrapper library; the host reaches everything else through the
// procedures that AAXDescribeEffects registers.

#include "platform/host_barrier.h"
#include "platform/library.h"
#include "wrappers/aax/vst_aax_wrapper.h"
#include "wrappers/shared/shared_library_loader.h"

namespace {

constexpr const char* kSharedFileName = "tinewood_vst.so";

std::string installFolder()
{
    static const int anchor = 0;
    return wrappers::installationFolderOf(platform::pathOfLibraryContaining(&anchor), 1);
}

// Constructed when the host loads the wrapper, destroyed (library freed, private copy removed) when
// the host unloads it.
struct LoaderInit {
    wrappers::SharedLibraryLoader loader{installFolder(), kSharedFileName, aaxwrap::aaxWrapperHostCallback};
    LoaderInit() { aaxwrap::setPluginLibraryLoader(&loader); }
    ~LoaderInit() { aaxwrap::setPluginLibraryLoader(nullptr); }
} sharedLibraryLoaderInit;

} // namespace

extern "C" __attribute__((visibility("default"))) aax::AAX_Result AAXDescribeEffects(aax::Collection* collection)
{
    // A temporary instance of the instrument is made, and names are copied: nothing may unwind into
    // the platform.
    return platform::answerOrFailure(aax::kResultNullObject,
                                     [collection] { return aaxwrap::describeEffects(collection); });
}
