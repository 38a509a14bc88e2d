/*
 * Maps capability codes to script names through one constant table in which the position is the
 * code, and a compile-time check rejects any reordering. The null-terminated name array is built
 * from the same table. Names are looked up by a linear exact comparison, and codes by direct
 * indexing after a range check. The sentByScripts flag decides which names setCapability may send.
 */
#include "engine/capabilities.h"

namespace {

struct CapabilityEntry {
    ModuleCapability code;
    const char* name;
    bool sentByScripts;  // setCapability has a form for it
};

// Code order: the position is the code.
constexpr CapabilityEntry kCapabilities[kCapabilityNameCount] = {
    {kCapabilityMidiInput, "midi_in", false},
    {kCapabilityMidiOutput, "midi_out", false},
    {kCapabilityAudioInput, "audio_in", false},
    {kCapabilityAudioOutput, "audio_out", false},
    {kCapabilityAudioSend, "audio_send", false},
    {kCapabilityRecorderTrigger, "start_stop_send", false},
    {kCapabilityVoiceTimeSaver, "poly_cpu_time_saver", false},
    {kCapabilityTimeSaverRecord, "cpu_time_saver", false},
    {kCapabilitySyncInput, "host_sync", false},
    {kCapabilityMasterSync, "virtual_sync_input", false},
    {kCapabilityMultimodeFilter, "master_filter", true},
    {kCapabilityWrappedEffects, "wrapped_effects", false},
    {kCapabilityCanStopVoice, "can_stop_voice", false},
    {kCapabilityWakeUp, "wake_up", false},
    {kCapabilityWrapModule, "wrap_module", false},
    {kCapabilityWrapPreset, "wrap_preset", false},
    {kCapabilityProxyDeclaration, "module_proxy_declaration", true},
    {kCapabilityPointer, "pointer", true},
    {kCapabilityModuleMode, "module_mode", true},
    {kCapabilityDataBuffer, "data_buffer", true},
    {kCapabilityProxyModulator, "proxy_modulator", true},
    {kCapabilityProxyPolyModulator, "proxy_poly_modulator", true},
    {kCapabilityProxyMultiModulator, "proxy_multi_modulator", true},
    {kCapabilityProxyMixedModulator, "proxy_mixed_modulator", true},
    {kCapabilityMultiPointer, "multi_pointer", true},
};

// Runs at compile time through the static_assert below, so an entry moved out of its code's
// position stops the build.
constexpr bool entriesInCodeOrder()
{
    for (int i = 0; i < kCapabilityNameCount; ++i)
        if (static_cast<int>(kCapabilities[i].code) != i)
            return false;
    return true;
}
static_assert(entriesInCodeOrder());

} // namespace

// Entry 25 is the null end marker that ends scans over the list.
const char* const kCapabilityNames[kCapabilityNameCount + 1] = {
    kCapabilities[0].name,  kCapabilities[1].name,  kCapabilities[2].name,  kCapabilities[3].name,
    kCapabilities[4].name,  kCapabilities[5].name,  kCapabilities[6].name,  kCapabilities[7].name,
    kCapabilities[8].name,  kCapabilities[9].name,  kCapabilities[10].name, kCapabilities[11].name,
    kCapabilities[12].name, kCapabilities[13].name, kCapabilities[14].name, kCapabilities[15].name,
    kCapabilities[16].name, kCapabilities[17].name, kCapabilities[18].name, kCapabilities[19].name,
    kCapabilities[20].name, kCapabilities[21].name, kCapabilities[22].name, kCapabilities[23].name,
    kCapabilities[24].name, nullptr,
};

std::int32_t capabilityCode(std::string_view name)
{
    // Linear scan over the 25 entries; the first exact match wins.
    for (const CapabilityEntry& entry : kCapabilities)
        if (name == entry.name)
            return static_cast<std::int32_t>(entry.code);
    return -1;
}

const char* capabilityName(std::int32_t code)
{
    if (code < 0 || code >= kCapabilityNameCount)
        return nullptr;
    return kCapabilities[code].name;
}

bool isScriptCapability(std::int32_t code)
{
    // The range check comes before indexing, so the -1 of an unknown name gives false.
    return code >= 0 && code < kCapabilityNameCount && kCapabilities[code].sentByScripts;
}

std::int32_t scriptCapabilityCode(std::string_view name)
{
    // For example "pointer" gives 17, which scripts send, while "midi_in" gives 0, which they do
    // not send, so it comes back as -1.
    const std::int32_t code = capabilityCode(name);
    return isScriptCapability(code) ? code : -1;
}

std::string unknownCapabilityError(std::string_view name)
{
    std::string message = "Unknown capability: ";
    message.append(name);
    return message;
}
