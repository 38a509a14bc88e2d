/*
 * Implements the VST 2 host callback for the in-process instance. Each call goes first to the
 * listener stored in the effect's resvd1 field and then to a few fixed answers. The instance is
 * created so that this routing is in place before it opens.
 */
#include "standalone/plugin_host.h"

#include <cstring>

namespace orv::vst {

vst2::VstIntPtr standaloneHostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                       vst2::VstIntPtr value, void* ptr, float opt)
{
    if (effect && effect->resvd1) {
        auto* listener = reinterpret_cast<AudioMasterListener*>(effect->resvd1);
        if (const vst2::VstIntPtr answer = listener->handleAudioMasterCall(effect, opcode, index, value, ptr, opt))
            return answer;
    }
    switch (opcode) {
    case vst2::audioMasterVersion:
        return 1;
    case vst2::audioMasterGetProductString:
        if (!ptr)
            return 0;
        std::memcpy(ptr, kStandaloneProductString, sizeof kStandaloneProductString);
        return 1;
    default:
        return 0;
    }
}

vst2::AEffect* createPluginInstance(vst2::AEffect* (*entry)(vst2::audioMasterCallback), AudioMasterListener* listener)
{
    vst2::AEffect* effect = entry(standaloneHostCallback);
    if (!effect)
        return nullptr;
    // Stored before effOpen, so host calls made while the plug-in opens already reach the
    // listener.
    effect->resvd1 = reinterpret_cast<vst2::VstIntPtr>(listener);
    effect->dispatcher(effect, vst2::effOpen, 0, 0, nullptr, 0.0f);
    return effect;
}

} // namespace orv::vst
