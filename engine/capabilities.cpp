#include "engine/capabilities.h"

namespace {

struct CapabilityEntry {
    Capability code;
    const char* name;
    bool sentByScripts;  // setCapability has a form for it
};

// Code order: the position is the code.
constexpr CapabilityEntry kCapabilities[kCapabilityNameCount] = {
    {Capability::MidiIn, "midi_in", false},
    {Capability::MidiOut, "midi_out", false},
    {Capability::AudioIn, "audio_in", false},
    {Capability::AudioOut, "audio_out", false},
    {Capability::AudioSend, "audio_send", false},
    {Capability::StartStopSend, "start_stop_send", false},
    {Capability::PolyCpuTimeSaver, "poly_cpu_time_saver", false},
    {Capability::CpuTimeSaver, "cpu_time_saver", false},
    {Capability::HostSync, "host_sync", false},
    {Capability::VirtualSyncInput, "virtual_sync_input", false},
    {Capability::MasterFilter, "master_filter", true},
    {Capability::WrappedEffects, "wrapped_effects", false},
    {Capability::CanStopVoice, "can_stop_voice", false},
    {Capability::WakeUp, "wake_up", false},
    {Capability::WrapModule, "wrap_module", false},
    {Capability::WrapPreset, "wrap_preset", false},
    {Capability::ModuleProxyDeclaration, "module_proxy_declaration", true},
    {Capability::Pointer, "pointer", true},
    {Capability::ModuleMode, "module_mode", true},
    {Capability::DataBuffer, "data_buffer", true},
    {Capability::ProxyModulator, "proxy_modulator", true},
    {Capability::ProxyPolyModulator, "proxy_poly_modulator", true},
    {Capability::ProxyMultiModulator, "proxy_multi_modulator", true},
    {Capability::ProxyMixedModulator, "proxy_mixed_modulator", true},
    {Capability::MultiPointer, "multi_pointer", true},
};

constexpr bool entriesInCodeOrder()
{
    for (int i = 0; i < kCapabilityNameCount; ++i)
        if (static_cast<int>(kCapabilities[i].code) != i)
            return false;
    return true;
}
static_assert(entriesInCodeOrder());

} // namespace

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
    return code >= 0 && code < kCapabilityNameCount && kCapabilities[code].sentByScripts;
}

std::int32_t scriptCapabilityCode(std::string_view name)
{
    const std::int32_t code = capabilityCode(name);
    return isScriptCapability(code) ? code : -1;
}

std::string unknownCapabilityError(std::string_view name)
{
    std::string message = "Unknown capability: ";
    message.append(name);
    return message;
}
