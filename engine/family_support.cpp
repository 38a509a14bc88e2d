/*
 * Keeps the transport-synced modules in step with the master transport record: a transport
 * module's effective tempo and period, a synced delay's read distance, and a synced LFO's phase
 * step. Each updater compares the transport with the last tempo and run state it saw, and returns
 * early unless something changed or its pending flag is set. It then recomputes, clears pending
 * and stores the new last values.
 */
#include "engine/family_support.h"

#include <cmath>

#include "engine/fast_math.h"
#include "engine/host_listener.h"
#include "engine/module.h"
#include "platform/convert.h"

namespace {

constexpr std::int32_t kTransportReportedParameters[] = {4, 9, 2, 3, 5};
constexpr std::int32_t kDelayFactorParameter = 5;

void reportIfListed(module_record* module, std::int32_t parameterId)
{
    if (module && module->listed && module->listener)
        module->listener->parameterChanged(module, parameterId);
}

} // namespace

void transport_notify_parameters(module_record* module)
{
    // Reports the five fixed ids whether or not the module is listed; transport_update_tempo
    // checks listed before calling this.
    if (!module || !module->listener)
        return;
    for (std::int32_t id : kTransportReportedParameters)
        module->listener->parameterChanged(module, id);
}

void transport_update_tempo(module_record* module, transport_module_state* state)
{
    if (!state || !state->transport)
        return;
    const master_transport_record& t = *state->transport;
    const std::int32_t running = t.running ? 1 : 0;
    if (!state->pending) {
        if (running == state->last_running && t.tempo == state->last_tempo)
            return;
        state->pending = 1;
    }
    // started is set only on a stop-to-run transition and is never cleared in this function.
    if (!state->last_running && running)
        state->started = 1;
    state->last_running = running;

    const float factor = fast_exp2(state->tempo_modulation);
    state->effective_tempo = factor * t.tempo;
    // This reduces to sample_rate / (8·effective_tempo): at 48000 Hz, tempo 120 and no modulation,
    // the period is 50.
    state->period = 30.0f * state->sample_rate / (240.0f * state->effective_tempo);
    state->pending = 0;

    if (module && module->listed)
        transport_notify_parameters(module);

    // A stopped transport leaves the last seen run state cleared.
    state->last_running = running;
    state->last_tempo = t.tempo;
    state->last_position = t.position;
}

void delay_update_sync_time(module_record* module, synced_delay_state* delay)
{
    if (!delay || !delay->transport)
        return;
    const float tempo = delay->transport->tempo;
    if (!delay->pending) {
        if (tempo == delay->last_tempo) {
            delay->last_tempo = tempo;
            return;
        }
        delay->pending = 1;
    }
    // A tempo of 0 (or below, or not a number) has no beat length: halving the factor would run it
    // down to 0 and leave the delay dead after the tempo came back. Wait for a usable tempo.
    if (!(tempo > 0.0f))
        return;

    const float seconds = delay->note_value * 60.0f / tempo;
    float factor = delay->factor;
    // saturatingCast keeps a huge product from overflowing. The loop then halves factor, and with
    // it the length, until the length is below kSyncedDelayRingLength.
    std::int32_t length = platform::saturatingCast<std::int32_t>(seconds * factor);
    bool halved = false;
    while (length > kSyncedDelayRingLength - 1 && factor > 0.0f) {
        factor *= 0.5f;
        length = platform::saturatingCast<std::int32_t>(seconds * factor);
        halved = true;
    }
    if (halved) {
        delay->factor = factor;
        // The halved factor is stored, so the delay stays shorter afterwards; only a listed module
        // reports it.
        reportIfListed(module, kDelayFactorParameter);
    }
    if (delay->sync)
        delay->read_position = delay->write_position - length + kSyncedDelayRingLength;
    delay->pending = 0;
    delay->last_tempo = tempo;
}

void lfo_update_sync(synced_lfo_state* lfo)
{
    if (!lfo || !lfo->transport)
        return;
    const master_transport_record& t = *lfo->transport;
    const std::int32_t running = t.running ? 1 : 0;
    const bool justStarted = running && !lfo->last_running;
    if (!lfo->pending) {
        if (!justStarted && t.tempo == lfo->last_tempo) {
            // With the tempo unchanged and no new start, a stopped transport clears last_running,
            // so the next start counts as justStarted.
            if (!running)
                lfo->last_running = 0;
            return;
        }
        if (!justStarted)
            lfo->pending = 1;
    }
    if (justStarted) {
        // Resynchronise the phase with the song position.
        const float phase = static_cast<float>(std::fmod(t.position, static_cast<double>(lfo->cycle_length))) /
                            lfo->cycle_length;
        lfo->phase = phase;
        if (lfo->waveform == 0)
            lfo->waveform_output = phase < 0.5f ? 1.0f - 4.0f * phase : 4.0f * phase - 1.0f;
        else
            lfo->waveform_output = phase < 0.5f ? 1.0f : -1.0f;
    }
    // With cycle_value 1, tempo 120 and cycle_length 100, the step is 1/(0.5·100) = 0.02.
    lfo->phase_increment = 1.0f / ((lfo->cycle_value * 60.0f / t.tempo) * lfo->cycle_length);
    lfo->pending = 0;
    lfo->last_running = running;
    lfo->last_tempo = t.tempo;
    lfo->last_position = t.position;
}
