/*
 * Runs a tempo clock whose three outlets carry a square clock, a run gate and a one-sample reset
 * pulse, while the shared block publishes the effective tempo and half period to other modules.
 * The tempo comes from parameters, loaded text or tap presses. When sync is on and the engine has
 * handed over a sync port, it comes instead from the port's tempo and play state. A tempo
 * modulator parameter scales the base tempo by two to its power. Several events only set flags
 * (force, resetPending, tapPending) that process acts on at the start of the next block.
 * master_sync_input copies three engine-supplied buffers to its outlets, and master_recorder_trig
 * copies its first inlet into a buffer handed over by dispatch.
 */
#include "modules/generic/transport.h"

#include "engine/family_support.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/sync_port.h"
#include "parameters/direct_parameter.h"
#include "platform/clock.h"
#include "platform/text.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// kTempoWhole carries the whole tempo minus 1 (see applyEvent); kTapped reports the tapped tempo;
// kTempoModulator is the DirectParameter registered at creation.
enum : int {
    kTempoWhole = 2,
    kTempoDecimal = 3,
    kSync = 4,
    kRun = 5,
    kStop = 6,
    kTempoBpm = 8,
    kSyncAlt = 9,
    kTempoModulator = 10,
    kTap = 100,
    kTapped = 101,
};

struct TransportState {
    // Read by the tempo handle other modules hold on the transport (effective_tempo); kept first.
    transport_module_state shared{};
    float sampleRate = 0.0f;
    float tempo = 120.0f;
    float baseTempo = 120.0f;
    float phase = 0.0f;
    float halfPeriod = 0.0f;  // samples between clock edges; 0 while the tempo is not above 0
    // The present level of the clock outlet, 0 or 1; phase counts samples since its last edge.
    float clock = 0.0f;
    std::uint8_t running = 0;
    // Set when the next block must put 1.0 in the first sample of the reset outlet.
    std::uint8_t resetPending = 0;
    CSyncInputPort* port = nullptr;
    // requested means sync was asked for while no following port was known; following means tempo
    // and run state come from port; force makes the next follow apply the port even if unchanged.
    std::uint8_t requested = 0;
    std::uint8_t following = 0;
    std::uint8_t force = 0;
    // The port values seen at the last applied follow, compared so that unchanged blocks are
    // skipped.
    std::uint8_t lastPlaying = 0;
    float lastTempo = 0.0f;
    double lastPosition = 0.0;
    std::uint8_t tapPending = 0;
    // tapClock marks the last press; tapTempos holds up to three tap tempos in BPM; tapCount is
    // one more than the number stored; tapRestart makes the next press start over; tapHeld ignores
    // further presses until release.
    orv_time_record tapClock = 0;
    float tapTempos[3] = {};
    std::int32_t tapCount = 1;
    std::uint8_t tapRestart = 0;
    std::uint8_t tapHeld = 0;
    DirectParameter modulator;
};

TransportState& stateOf(module_record* record)
{
    return *module_state_as<TransportState>(record);
}

bool portSyncs(const TransportState& s)
{
    // True only when a port is present and it reports that it follows the transport.
    return s.port && s.port->followsTransport();
}

// The half period follows the tempo: 30 x rate / (tempo x 240). A tempo of 0 or below (or not a
// number) would give an infinite or negative period; the clock then stops where it is.
void updateHalfPeriod(TransportState& s)
{
    // At 48000 Hz and 120 BPM this gives 50 samples, so the clock toggles every 50 samples and
    // completes a cycle every 100.
    const float half = 30.0f * s.sampleRate / (s.tempo * 240.0f);
    s.halfPeriod = std::isfinite(half) && half > 0.0f ? half : 0.0f;
    // The shared block is refreshed on every tempo change, including the modulator value.
    s.shared.effective_tempo = s.tempo;
    s.shared.sample_rate = s.sampleRate;
    s.shared.period = s.halfPeriod;
    s.shared.tempo_modulation = s.modulator.value;
}

void modulate(TransportState& s)
{
    // The modulator is an exponent: 1 doubles the base tempo, -1 halves it and 0 leaves it.
    s.tempo = s.baseTempo * fast_exp2(s.modulator.value);
    updateHalfPeriod(s);
}

void report(module_record* record, std::initializer_list<int> ids)
{
    for (int id : ids)
        module_report_parameter(record, id);
}

std::int32_t wholeOf(float tempo)
{
    const float t = std::trunc(tempo);
    const std::int32_t whole = platform::saturatingCast<std::int32_t>(t);
    // A fraction above 0.9499 rounds up, matching decimalOf: 120.96 gives 121 and decimal 0, so
    // the pair reads 121.0.
    return tempo - t > 0.9499f ? whole + 1 : whole;
}

std::int32_t decimalOf(float tempo)
{
    const float fraction = tempo - std::trunc(tempo);
    // Rounds the fraction to tenths: 120.34 gives 3.899, truncated to 3, and 120.96 gives 10,
    // wrapped to 0 by % 10.
    return platform::saturatingCast<std::int32_t>(fraction * 10.0f + 0.499f) % 10;
}

void follow(module_record* record, TransportState& s)
{
    const std::uint8_t playing = s.port->current.playing ? 1 : 0;
    const float tempo = s.port->current.tempo;
    // Returns early when nothing changed and no force is pending.
    if (!s.force && playing == s.lastPlaying && tempo == s.lastTempo)
        return;
    // A change from stopped to playing queues a reset pulse.
    if (!s.lastPlaying && playing)
        s.resetPending = 1;
    s.running = playing;
    // While following, baseTempo is left alone; only tempo takes the port's tempo times the
    // modulator factor.
    s.tempo = tempo * fast_exp2(s.modulator.value);
    updateHalfPeriod(s);
    s.force = 0;
    report(record, {kSync, kSyncAlt, kTempoWhole, kTempoDecimal, kRun});
    s.lastPlaying = playing;
    s.lastTempo = tempo;
    s.lastPosition = s.port->current.position;
}

void process(module_record* record, int frames)
{
    TransportState& s = stateOf(record);
    // Following runs first, so this block's run gate and clock already use the port's state.
    if (s.following && s.port)
        follow(record, s);
    if (s.tapPending) {
        s.tapPending = 0;
        // The tapped tempo is reported here on the audio thread, in the first block after tap set
        // tapPending.
        module_report_parameter(record, kTapped);
    }
    float* clock = module_get_output_buffer(record, 1);
    float* run = module_get_output_buffer(record, 2);
    float* reset = module_get_output_buffer(record, 3);
    // Run holds one value for the whole block; reset is cleared before any pending pulse is
    // written into its first sample.
    for (int i = 0; i < frames; ++i) {
        reset[i] = 0.0f;
        run[i] = s.running ? 1.0f : 0.0f;
    }
    if (s.resetPending && frames > 0) {
        reset[0] = 1.0f;
        s.resetPending = 0;
    }
    for (int i = 0; i < frames; ++i) {
        // With halfPeriod 0 the phase and clock are frozen and the outlet holds its level.
        if (s.halfPeriod > 0.0f) {
            s.phase += 1.0f;
            // With halfPeriod 50 the phase runs 1..50 and the 51st sample flips the clock, leaving
            // phase at 1.
            if (s.halfPeriod < s.phase) {
                s.phase -= s.halfPeriod;
                // A phase left far beyond a new, shorter period starts over instead of toggling at
                // every sample.
                if (s.phase > s.halfPeriod)
                    s.phase = 0.0f;
                s.clock = s.clock != 0.0f ? 0.0f : 1.0f;
            }
        }
        clock[i] = s.clock;
    }
}

// A value below 1 turns sync off; kSyncAlt (restoreTempo) also rebuilds tempo from baseTempo,
// dropping a followed tempo, while kSync keeps it. A value of 1 or more follows at once if the
// port follows the transport; otherwise the request is kept until dispatch delivers a port.
void setSync(module_record* record, TransportState& s, float v, bool restoreTempo)
{
    if (v < 1.0f) {
        if (restoreTempo)
            modulate(s);
        s.requested = 0;
        s.following = 0;
    } else if (portSyncs(s)) {
        s.following = 1;
    } else {
        s.requested = 1;
        s.following = 0;
    }
    s.force = 1;
    report(record, {kTempoWhole, kTempoDecimal});
}

void tap(module_record* record, TransportState& s, float v)
{
    (void)record;
    // A release more than a second after the last press makes the next press start over.
    if (v < 1.0f) {
        s.tapHeld = 0;
        if (clock_elapsed_seconds(&s.tapClock) > 1.0)
            s.tapRestart = 1;
        return;
    }
    // A press counts only once per hold; repeats before release are ignored.
    if (s.tapHeld)
        return;
    s.tapHeld = 1;
    const double e = clock_elapsed_seconds(&s.tapClock);
    // The interval is read before the clock is reset, so e is measured from the previous press.
    clock_read_time(&s.tapClock);
    // A gap over 2 s, a pending restart or a zero interval clears the history; otherwise 60/e is
    // stored, so presses 0.5 s apart give 120, and after three tempos the oldest is shifted out.
    if (e > 2.0 || s.tapRestart || !(e > 0.0)) {
        s.tapTempos[0] = s.tapTempos[1] = s.tapTempos[2] = 0.0f;
        s.tapCount = 1;
        s.tapRestart = 0;
    } else {
        const float t = static_cast<float>(60.0 / e);
        if (s.tapCount < 4) {
            s.tapTempos[s.tapCount - 1] = t;
            ++s.tapCount;
        } else {
            s.tapTempos[0] = s.tapTempos[1];
            s.tapTempos[1] = s.tapTempos[2];
            s.tapTempos[2] = t;
        }
    }
    s.tapPending = 1;
}

float tappedTempo(const TransportState& s)
{
    // With no stored tempo the current tempo is returned.
    if (s.tapCount < 2)
        return s.tempo;
    float sum = 0.0f;
    for (int i = 0; i < s.tapCount - 1; ++i)
        sum += s.tapTempos[i];
    // Averages the tapCount - 1 stored tempos: 120, 118 and 122 give 120. The mean is capped at
    // 999.9, and a non-positive mean gives 0.
    const float mean = sum / static_cast<float>(s.tapCount - 1);
    return mean > 0.0f ? std::fmin(mean, 999.9f) : 0.0f;
}

int applyEvent(module_record* record, parameter_event* event)
{
    TransportState& s = stateOf(record);
    const int id = event->parameter_id;
    if (id == kTempoModulator)
        return module_default_set_parameter(record, event);
    float v = 0.0f;
    if (event->kind == kParameterEventValue)
        v = event->value;
    else if (!parameter_event_midi(event, v))
        return 0;
    if (std::isnan(v))
        return 0;
    switch (id) {
    case kTempoWhole:
        // The value is one less than the whole BPM: with tempo 120.3, v = 119 gives 120.3 again.
        // Base and current tempo are both set without the modulator factor.
        s.baseTempo = s.tempo = v + 1.0f + static_cast<float>(decimalOf(s.tempo)) * 0.1f;
        s.force = 1;
        updateHalfPeriod(s);
        break;
    case kTempoDecimal:
        // Keeps the whole part and replaces the tenth: tempo 120.3 with v = 5 gives 120.5.
        s.baseTempo = s.tempo = v * 0.1f + static_cast<float>(wholeOf(s.tempo));
        s.force = 1;
        updateHalfPeriod(s);
        break;
    case kSync:
        setSync(record, s, v, false);
        break;
    case kSyncAlt:
        setSync(record, s, v, true);
        break;
    case kRun:
        s.running = v > 0.0f ? 1 : 0;
        module_report_parameter(record, kRun);
        break;
    case kStop:
        s.running = 0;
        // Stopping also queues a reset pulse for the next block.
        s.resetPending = 1;
        report(record, {kRun, kStop});
        break;
    case kTempoBpm:
        // Only a plain value event sets the BPM, and the result is scaled by the modulator; MIDI
        // events for this id are dropped.
        if (event->kind == kParameterEventValue) {
            s.baseTempo = v;
            s.force = 1;
            modulate(s);
        }
        break;
    case kTap:
        // Taps are ignored while the tempo follows the port.
        if (!s.following)
            tap(record, s, v);
        break;
    default:
        break;
    }
    return 0;
}

int getEvent(module_record* record, int id, parameter_event* out)
{
    TransportState& s = stateOf(record);
    switch (id) {
    case kTempoWhole: {
        const float t = std::trunc(s.tempo);
        const std::int32_t whole = platform::saturatingCast<std::int32_t>(t);
        // Reports wholeOf(tempo) - 1, the inverse of the kTempoWhole setter.
        module_fill_int_event(record, id, s.tempo - t > 0.9499f ? whole : whole - 1, out);
        return 0;
    }
    case kTempoDecimal:
        module_fill_int_event(record, id, decimalOf(s.tempo), out);
        return 0;
    case kSync:
    case kSyncAlt:
        // Sync reads 1 while following; otherwise it reads the pending request.
        module_fill_int_event(record, id, s.following ? 1 : s.requested, out);
        return 0;
    case kRun:
        module_fill_int_event(record, id, s.running, out);
        return 0;
    case kStop:
        module_fill_int_event(record, id, 0, out);
        return 0;
    case kTempoBpm:
        module_fill_value_event(record, id, s.tempo, out);
        return 0;
    case kTempoModulator:
        return module_default_get_parameter(record, id, out);
    case kTap:
        module_fill_int_event(record, id, 0, out);
        return 0;
    case kTapped:
        // Filled by hand as a MIDI-float event, so the tapped tempo keeps its fraction.
        out->kind = kParameterEventMidiFloat;
        out->parameter_id = id;
        out->module_id = static_cast<std::int32_t>(record->module_id);
        out->midi_float = tappedTempo(s);
        out->owns_text = 0;
        return 0;
    default:
        module_fill_int_event(record, id, 0, out);
        // Unknown ids get a 0 event and answer 1.
        return 1;
    }
}

int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    TransportState& s = stateOf(record);
    // Saves the current tempo, which includes the modulator factor and, while following, the
    // port's tempo; loading it sets baseTempo to that value.
    module_write_parameter_line(output, prefix, " tempo       ", s.tempo);
    module_write_parameter_line(output, prefix, " sync_on_off ", s.following || s.requested ? 1 : 0);
    return 0;
}

int loadParameters(module_record* record, std::istream& input)
{
    TransportState& s = stateOf(record);
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value)) {
        if (std::strcmp(name.text, "tempo") == 0) {
            float t = 0.0f;
            platform::scanC(value.text, "%f", &t);
            s.tempo = s.baseTempo = t;
            updateHalfPeriod(s);
        } else if (std::strcmp(name.text, "sync_on_off") == 0) {
            float v = 0.0f;
            platform::scanC(value.text, "%f", &v);
            // With a following port, 1 or more starts following, exactly 0 stops, and values in
            // between leave sync as it was. Without one, the value only sets requested, which
            // dispatch can later turn into following.
            if (portSyncs(s)) {
                if (v >= 1.0f) {
                    s.following = 1;
                    s.force = 1;
                } else if (v == 0.0f) {
                    s.following = 0;
                    s.requested = 0;
                }
            } else {
                s.following = 0;
                s.requested = v > 0.0f ? 1 : 0;
            }
        }
    }
    // One report after all pairs, so the listener sees the final state.
    report(record, {kSync, kSyncAlt, kTempoWhole, kTempoDecimal, kRun});
    return 0;
}

void setSampleRate(module_record* record, int rate)
{
    TransportState& s = stateOf(record);
    s.sampleRate = static_cast<float>(rate);
    // The tempo and half period are rebuilt from baseTempo and the modulator at the new rate.
    modulate(s);
}

void notify(module_record* record, int id, int)
{
    if (id != kTempoModulator)
        return;
    TransportState& s = stateOf(record);
    // force makes a running follow recompute the tempo with the new modulator even though the port
    // is unchanged.
    s.force = 1;
    modulate(s);
}

int dispatch(module_record* record, int code, ...)
{
    if (code != kCapabilitySyncInput)
        return 0;
    TransportState& s = stateOf(record);
    va_list args;
    va_start(args, code);
    // For kCapabilitySyncInput the single variadic argument is the CSyncInputPort*.
    s.port = va_arg(args, CSyncInputPort*);
    va_end(args);
    // A sync request made before the port arrived becomes following now.
    if (s.requested && portSyncs(s)) {
        s.following = 1;
        s.force = 1;
        s.requested = 0;
    }
    // Returns 1 for the handled capability and 0 for any other code.
    return 1;
}

// --- master_sync_input and master_recorder_trig ---

struct SyncInputState {
    const float* sources[3] = {};  // clock, start/stop gate, reset
};

void syncInputProcess(module_record* record, int frames)
{
    const SyncInputState& s = *module_state_as<SyncInputState>(record);
    for (int k = 0; k < 3; ++k) {
        float* out = module_get_output_buffer(record, k + 1);
        for (int i = 0; i < frames; ++i)
            out[i] = s.sources[k] ? s.sources[k][i] : 0.0f;
    }
}

int syncInputDispatch(module_record* record, int code, ...)
{
    if (code != kCapabilityMasterSync)
        return 0;
    SyncInputState& s = *module_state_as<SyncInputState>(record);
    va_list args;
    va_start(args, code);
    // Takes three pointers in order: clock, start/stop gate and reset.
    for (const float*& source : s.sources)
        source = va_arg(args, const float*);
    va_end(args);
    return 1;
}

struct RecorderTrigState {
    float sampleRate = 0.0f;
    std::int32_t blockSize = 0;
    float* target = nullptr;
};

void recorderProcess(module_record* record, int frames)
{
    RecorderTrigState& s = *module_state_as<RecorderTrigState>(record);
    // Nothing is copied until dispatch has supplied a target.
    if (!s.target)
        return;
    const float* in = module_get_input_buffer(record, 1);
    // Only inlet 1 is copied.
    std::memcpy(s.target, in, sizeof(float) * static_cast<std::size_t>(frames));
}

void recorderTick(module_record* record)
{
    // Copies a single sample through the block path.
    recorderProcess(record, 1);
}

int recorderGet(module_record* record, int id, parameter_event* out)
{
    // Every id reads 0 and answers 1.
    module_fill_int_event(record, id, 0, out);
    return 1;
}

// The notify is installed once the tempo modulator is entered (entering it must not force a
// recomputation).
constexpr RecordType kTransportType{transport::kTypeId, 0, 3,
    {.process = process, .apply_parameter_event = applyEvent, .write_parameters = writeParameters,
     .read_parameters = loadParameters, .get_parameter_event = getEvent, .dispatch = dispatch,
     .can_do = record_can_do_only<kCapabilitySyncInput>, .set_sample_rate = setSampleRate}};

constexpr RecordType kSyncInputType{master_sync_input::kTypeName, 0, 3,
    {.process = syncInputProcess, .apply_parameter_event = module_ignore_parameter_event,
     .write_parameters = module_write_no_parameters, .read_parameters = module_skip_parameter_words,
     .dispatch = syncInputDispatch, .can_do = record_can_do_only<kCapabilityMasterSync>}};

constexpr RecordType kRecorderTrigType{master_recorder_trig::kTypeName, 3, 0,
    {.tick = recorderTick, .process = recorderProcess, .apply_parameter_event = module_ignore_parameter_event,
     .write_parameters = module_write_no_parameters, .read_parameters = module_skip_parameter_words,
     .get_parameter_event = recorderGet,
     .dispatch = record_take_pointer<kCapabilityRecorderTrigger, &RecorderTrigState::target>,  // the recorder's target
     .can_do = record_can_do_only<kCapabilityRecorderTrigger>,
     .set_sample_rate = record_store_sample_rate<RecorderTrigState>}};

} // namespace

module_record* create_transport(const char* line)
{
    TransportState* state = nullptr;
    module_record* record = record_type_new(kTransportType, line, state);
    if (!record)
        return nullptr;
    TransportState& s = *state;
    s.modulator.id = kTempoModulator;
    s.modulator.name = "tempo_modulator";
    // The range is effectively unbounded; the value 0 leaves the tempo at baseTempo.
    s.modulator.min = -1.7e38f;
    s.modulator.max = 1.7e38f;
    s.modulator.value = 0.0f;
    // tapClock starts at creation, so the first press measures its interval from here.
    clock_read_time(&s.tapClock);
    // Publishes the default 120 BPM and the stored rate into shared before the record is used.
    updateHalfPeriod(s);
    module_add_parameter(record, &s.modulator, 0);
    record->notify = notify;
    return record;
}

module_record* create_master_sync_input(const char* line)
{
    module_init_line init;
    if (!module_read_init_line_with_rate(master_sync_input::kTypeId, line, init))
        return nullptr;
    return record_type_make<SyncInputState>(kSyncInputType, init.instance_name);
}

module_record* create_master_recorder_trig(const char* line)
{
    module_init_line init;
    if (!module_read_init_line_with_rate(master_recorder_trig::kTypeId, line, init))
        return nullptr;
    module_record* record = record_type_make<RecorderTrigState>(kRecorderTrigType, init.instance_name);
    if (!record)
        return nullptr;
    RecorderTrigState& s = *module_state_as<RecorderTrigState>(record);
    // Rate and block size come from the init line; the target is filled in later by dispatch.
    s.sampleRate = init.sample_rate;
    s.blockSize = init.block_size;
    return record;
}
