/*
 * Advances the tempo-following sync ports one block at a time, either at the port's own tempo or
 * from the host transport attached to it, and provides the division table and the lookup of a
 * graph's transport module. A bound port refreshes both timing states from the transport before it
 * moves on, so previous and current then differ only in position.
 */
#include "engine/sync_port.h"

#include "engine/engine_tables.h"
#include "engine/family_support.h"
#include "engine/module.h"

#include <cstring>

namespace {

// Beats covered by `frames` frames at `tempo` beats per minute, in single precision.
float beatsOver(std::int32_t frames, float sampleRate, float tempo)
{
    // Frames per beat are sampleRate / tempo * 60. At 48000 Hz and 120 BPM that is 24000, so 512
    // frames add about 0.0213 beats.
    return static_cast<float>(frames) / (sampleRate / tempo * 60.0f);
}

} // namespace

bool CSyncInputPort::followsTransport() const
{
    return false;
}

bool CSyncInputPort::isSynced() const
{
    return followsTransport();
}

double CSyncInputPort::advance(std::int32_t frames, float sampleRate)
{
    previous = current;
    current.position += beatsOver(frames, sampleRate, current.tempo);
    return current.position;
}

bool OrvSyncInputPort::followsTransport() const
{
    return true;
}

double OrvSyncInputPort::advance(std::int32_t frames, float sampleRate)
{
    if (!transport)
        return CSyncInputPort::advance(frames, sampleRate);
    previous.tempo = static_cast<float>(transport->tempo);
    previous.playing = transport->playing;
    // While the transport is stopped, the port keeps the position it had reached and goes on
    // counting from it at the transport's tempo.
    previous.position = transport->playing ? transport->position : current.position;
    current = previous;
    current.position += beatsOver(frames, sampleRate, current.tempo);
    return current.position;
}

float get_sync_division_count()
{
    return static_cast<float>(kSyncDivisionCount);
}

const char* get_sync_division_text()
{
    return kSyncDivisionPanelLabels;
}

float TransportModuleHandle::presetTempoOrDefault() const
{
    if (!record_)
        return 120.0f;
    return module_state_as<transport_module_state>(record_)->effective_tempo;
}

TransportModuleHandle findTransportModule(module_record* record)
{
    if (record && record->type_name && std::strcmp(record->type_name, "transport") == 0)
        return TransportModuleHandle(record);
    return TransportModuleHandle();
}
