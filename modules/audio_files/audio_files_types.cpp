#include "modules/family_types.h"

#include "modules/audio_files/nks_recorder.h"

namespace {

constexpr ModuleTypeRow kAudioFilesTypes[] = {
    // In the category "Lua Synth Custom Modules".
    customClassType<NKSRecorder>(),
};

} // namespace

std::span<const ModuleTypeRow> audioFilesModuleTypes()
{
    return kAudioFilesTypes;
}
