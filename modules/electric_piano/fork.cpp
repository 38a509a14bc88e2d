#include "modules/electric_piano/fork.h"

#include "engine/fast_math.h"
#include "engine/midi_input_state.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "modules/electric_piano/midi_attachment.h"
#include "modules/electric_piano/tine_modes.h"
#include "modules/electric_piano/tine_resonator.h"
#include "modules/electric_piano/tine_voice_record.h"
#include "parameters/parameter_t.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using namespace tine_fork;

constexpr std::int32_t kRecomputeInterval = 20;
// Tine references (rad/s at middle C): the one a parameter event for "old_new" gives, and the two
// a loaded "old_new" line chooses between.
constexpr float kTineOmegaByEvent = 11671.02f;
constexpr float kTineOmegaOld = 10257.347f;
constexpr float kTineOmegaNew = 12081.971f;
// The balance 0..1 turns the tine amplitude from cos to sin over 1.570795: a shade under π/2
// (dsp::kHalfPiF), and kept at this value.
constexpr float kHalfPiApprox = 1.570795f;

// Release dampings of the tine and its overtone, divided by the release time (the tone bar's is
// kToneReleaseDamping). The fork's dampings follow 2^pitch itself (the voice's its square root).
constexpr float kTineReleaseDamping = 38.33797f;
constexpr float kOvertoneReleaseDamping = 26.83658f;


struct ForkModule {
    float sampleRate;
    std::int32_t held;
    std::int32_t countdown;
    float releaseTime;  // seconds
    float f1, f2;       // the force one and two samples ago

    TineResonator tone;
    float toneAmplitude;
    float toneDampingPerSample;
    float toneDamping;
    float toneOmega;  // ω_tone / sr

    TineResonator tine;
    float tineDampFreq;
    float tineAmplitude;  // before the balance
    float tineAmplitudeCos;
    float tineDampingPerSample;
    float tineDamping;
    float tineOmega;  // ω_tine / sr

    TineResonator overtone;
    float overtoneAmplitudeSin;

    TineResonator noise;
    float noiseDampFreq;
    float noiseAmplitude;
    float noiseDampingPerSample;
    float noiseDamping;
    float noiseOmega;  // ω_noise / sr

    float previousPitch;
    float previousNoisePitch;

    std::int32_t midiSlot;
    midi_input_state* midiState;  // not owned

    Parameter_T<LinearDriver, ParameterIntValue> oldNew;
    Parameter_T<LinearDriver, ParameterFloatValue> tineBalance;
    Parameter_T<LinearDriver, ParameterFloatValue> noisePitch;
};

ForkModule& state(module_record* record)
{
    return *module_state_as<ForkModule>(record);
}

// The tine's and the overtone's amplitudes from the tine amplitude and the balance. Parameter
// events and loads; real-time safe.
void updateBalance(ForkModule& s)
{
    const float balance = s.tineBalance.value();
    s.tineAmplitudeCos = s.tineAmplitude * std::cos(kHalfPiApprox * balance);
    s.overtoneAmplitudeSin = s.tineAmplitude * std::sin(kHalfPiApprox * balance);
}

// `pitchForFrequency` and `noisePitch` set the angles (the previous sample's in a quick
// recompute); the tine gains track the current pitch. Audio thread; real-time safe.
void recompute(ForkModule& s, TineDamping damping, float pitchForFrequency, float noisePitch, float pitch)
{
    const float sr = s.sampleRate;
    const float pf = fast_exp2(pitchForFrequency);
    const float quick = kQuickDampingPerSecond / sr;
    const float releaseScale = s.releaseTime * sr;
    const float tineGain = kTineGain / sr * kTineGainScale;
    const float keyTracking = fast_exp2((s.tineDampFreq - 1.0f) * pitch);

    setTineMode(s.tone, damping,
                {s.toneOmega * pf, s.toneDampingPerSample * pf * kHalvingToNatural,
                 kToneReleaseDamping * pf / releaseScale, kToneGain / sr * s.toneAmplitude, kToneAngleLimit},
                quick);
    setTineMode(s.tine, damping,
                {s.tineOmega * pf, s.tineDampingPerSample * kHalvingToNatural * pf,
                 kTineReleaseDamping * pf / releaseScale, tineGain * s.tineAmplitudeCos * keyTracking,
                 kTineAngleLimit},
                quick);
    setTineMode(s.overtone, damping,
                {s.tineOmega * kOvertoneRatio * pf, s.tineDampingPerSample * kOvertoneHeldDamping * pf,
                 kOvertoneReleaseDamping * pf / releaseScale, tineGain * s.overtoneAmplitudeSin * keyTracking,
                 kTineAngleLimit},
                quick);
    // The noise resonance follows noise_pitch in octaves, not the key, whatever the damping case.
    s.noise.set(fast_exp2(noisePitch) * s.noiseOmega, s.noiseDampingPerSample * kHalvingToNatural,
                tineGain * s.noiseAmplitude * std::pow(pf, s.noiseDampFreq - 1.0f), kToneAngleLimit);
}

// Block process. Audio thread; real-time safe.
void fork_process(module_record* record, int n)
{
    ForkModule& s = state(record);
    const float* damper = module_get_input_buffer(record, 1);
    const float* force = module_get_input_buffer(record, 2);
    const float* pitchIn = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    if (!damper || !force || !pitchIn || !out)
        return;

    const float noisePitch = s.noisePitch.value();
    bool pitchMoved = false;
    bool noiseMoved = false;
    bool quick = false;  // lasts until the end of the block
    for (int i = 0; i < n; ++i) {
        const float p = pitchIn[i];
        pitchMoved |= p != s.previousPitch;
        noiseMoved |= noisePitch != s.previousNoisePitch;
        // In double precision: a float 0.1 (0.100000001…) counts as key down.
        const bool keyDown = static_cast<double>(damper[i]) > 0.1;
        bool update = false;
        if (keyDown && !s.held) {
            s.held = 1;
            update = true;
        } else if (!keyDown && s.held) {
            s.held = 0;
            quick = pitchMoved;
            update = true;
        } else {
            update = s.countdown == 0 && (pitchMoved || noiseMoved);
        }
        if (update) {
            const TineDamping damping = s.held ? TineDamping::Held : quick ? TineDamping::Quick : TineDamping::Release;
            if (quick)
                recompute(s, damping, s.previousPitch, s.previousNoisePitch, p);
            else
                recompute(s, damping, p, noisePitch, p);
            pitchMoved = false;
            noiseMoved = false;
        }
        if (--s.countdown < 0)
            s.countdown = kRecomputeInterval;

        const float x = force[i] - s.f2;
        s.f2 = s.f1;
        s.f1 = force[i];
        out[i] = s.tone.run(x) + s.tine.run(x) + s.overtone.run(x) + s.noise.run(x);
        s.previousPitch = p;
        s.previousNoisePitch = noisePitch;
    }
}

// The tick does nothing: the fork runs only in blocks.
void fork_tick(module_record*) {}

float decibels(float db)
{
    return std::pow(10.0f, db * 0.05f);
}

// A rate change rescales every per-sample frequency and damping (the resonators' coefficients
// follow at their next recompute). Rates that are not positive are ignored.
void changeSampleRate(ForkModule& s, float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    const float ratio = s.sampleRate / rate;
    s.toneOmega *= ratio;
    s.tineOmega *= ratio;
    s.noiseOmega *= ratio;
    s.sampleRate = rate;
    s.toneDampingPerSample = s.toneDamping / rate;
    s.tineDampingPerSample = s.tineDamping / rate;
    s.noiseDampingPerSample = s.noiseDamping / rate;
}

// The held panel position v of an event of kind 1 or 2, as the parameter's own MIDI value.
template <typename P>
void setFromMidi(P& parameter, const parameter_event& event, float v)
{
    if (event.kind == kParameterEventMidiValue)
        parameter.setMidiValue(static_cast<std::int32_t>(v));
    else
        parameter.setMidiFloat(v);
}

// Audio thread (parameter events between blocks); real-time safe.
int fork_set_parameter(module_record* record, parameter_event* event)
{
    float v = 0.0f;
    if (!event || !parameter_event_midi(event, v))
        return 0;
    ForkModule& s = state(record);
    // Every id but the rate maps a panel position through decibels or exponentials, which take one
    // far outside the panel past a float: positions are held to the panel.
    if (event->parameter_id != kSampleRateId)
        v = module_panel_range(v);
    switch (event->parameter_id) {
    case kSampleRateId: changeSampleRate(s, v); break;
    case kReleaseTimeId: s.releaseTime = 2.0f * decibels(0.234375f * v - 20.0f); break;
    case kAmplitudeToneId: s.toneAmplitude = decibels((0.5f * v + 64.0f) * 0.4375f - 50.0f); break;
    case kDampingToneId:
        s.toneDamping = 1024.0f * std::exp(-(0.5f * v + 64.0f) / 14.0f);
        s.toneDampingPerSample = s.toneDamping / s.sampleRate;
        break;
    case kAmplitudeTineId:
        s.tineAmplitude = decibels(0.4375f * v - 50.0f);
        updateBalance(s);
        break;
    case kDampingTineId:
        s.tineDamping = 1024.0f * std::exp(-(0.5f * v + 32.0f) / 14.0f);
        s.tineDampingPerSample = s.tineDamping / s.sampleRate;
        break;
    case kDampFreqTineId: s.tineDampFreq = v / 32.0f - 1.0f; break;
    case kTineBalanceId:
        setFromMidi(s.tineBalance, *event, v);
        updateBalance(s);
        break;
    case kNoisePitchId: setFromMidi(s.noisePitch, *event, v); break;
    case kAmplitudeNoiseId: s.noiseAmplitude = decibels(0.4375f * v - 50.0f); break;
    case kDampingNoiseId:
        s.noiseDamping = 1024.0f * std::exp(-0.5f * v / 14.0f);
        s.noiseDampingPerSample = s.noiseDamping / s.sampleRate;
        break;
    case kDampFreqNoiseId: s.noiseDampFreq = v / 32.0f - 1.0f; break;
    case kOldNewId:
        setFromMidi(s.oldNew, *event, v);
        s.tineOmega = kTineOmegaByEvent / s.sampleRate;
        break;
    default: break;
    }
    return 0;
}

// The MIDI value each id reports for its value; -1 for ids the module does not have.
std::int32_t reportedMidi(const ForkModule& s, int id)
{
    auto decibelMidi = [](float x) { return (20.0f * std::log10(x) + 50.0f) * 2.2857143f + 0.5f; };
    auto dampingMidi = [](float x) { return -14.0f * std::log(x / 1024.0f) + 0.5f; };
    switch (id) {
    case kReleaseTimeId: return module_midi_report((std::log10(s.releaseTime / 2.0f) + 1.0f) * 85.333336f + 0.5f);
    case kAmplitudeToneId: return module_midi_report(std::trunc(decibelMidi(s.toneAmplitude)) * 2.0f - 128.0f);
    case kDampingToneId: return module_midi_report(std::trunc(dampingMidi(s.toneDamping)) * 2.0f - 128.0f);
    case kAmplitudeTineId: return module_midi_report(decibelMidi(s.tineAmplitude));
    case kDampingTineId: return module_midi_report(std::trunc(dampingMidi(s.tineDamping)) * 2.0f - 64.0f);
    case kDampFreqTineId: return module_midi_report((1.0f + s.tineDampFreq) * 32.0f + 0.5f);
    case kTineBalanceId: return module_midi_report(static_cast<float>(s.tineBalance.getMidiValue()));
    case kNoisePitchId: return module_midi_report(static_cast<float>(s.noisePitch.getMidiValue()));
    case kAmplitudeNoiseId: return module_midi_report(decibelMidi(s.noiseAmplitude));
    case kDampingNoiseId: return module_midi_report(std::trunc(dampingMidi(s.noiseDamping)) * 2.0f);
    case kDampFreqNoiseId: return module_midi_report((1.0f + s.noiseDampFreq) * 32.0f + 0.5f);
    case kOldNewId: return module_midi_report(static_cast<float>(s.oldNew.getMidiValue()));
    default: return -1;
    }
}

// Audio or control thread; real-time safe. Ids the module does not have report 0 and answer 1.
int fork_get_parameter(module_record* record, int id, parameter_event* out)
{
    if (!out)
        return 1;
    const std::int32_t midi = reportedMidi(state(record), id);
    module_fill_int_event(record, id, midi < 0 ? 0 : midi, out);
    return midi < 0 ? 1 : 0;
}

// Control thread.
int fork_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    const ForkModule& s = state(record);
    const ParameterLine lines[] = {
        {" release_time     ", s.releaseTime},
        {" damping_tone     ", s.toneDamping},
        {" amplitude_tone   ", s.toneAmplitude},
        {" damping_tine     ", s.tineDamping},
        {" damp_freq_tine   ", s.tineDampFreq},
        {" amplitude_tine   ", s.tineAmplitude},
        {" tine_balance     ", s.tineBalance.value()},
        {" noise_pitch      ", s.noisePitch.value()},
        {" damping_noise    ", s.noiseDamping},
        {" damp_freq_noise  ", s.noiseDampFreq},
        {" amplitude_noise  ", s.noiseAmplitude},
        {" old_new      ", static_cast<float>(s.oldNew.store.value)},
    };
    module_write_parameter_lines(output, prefix, lines, ParameterLineEnd::NewlineFlush);
    return 0;
}

// Control thread. A block without an "old_new" line leaves the tine at the event reference.
int fork_load_parameters(module_record* record, std::istream& input)
{
    ForkModule& s = state(record);
    s.oldNew.setValue(0.0f);
    s.tineOmega = kTineOmegaByEvent / s.sampleRate;
    ParameterWord word;
    ParameterWord text;
    while (read_parameter_pair(input, word, text)) {
        const char* name = word.text;
        const float value = static_cast<float>(platform::parseDouble(text.text));
        if (std::strcmp(name, "release_time") == 0) {
            s.releaseTime = value;
        } else if (std::strcmp(name, "old_new") == 0) {
            s.oldNew.setValue(value);
            s.tineOmega = (s.oldNew.store.value != 0 ? kTineOmegaOld : kTineOmegaNew) / s.sampleRate;
        } else if (std::strcmp(name, "damping_tone") == 0) {
            s.toneDamping = value;
            s.toneDampingPerSample = value / s.sampleRate;
        } else if (std::strcmp(name, "damping_tine") == 0) {
            s.tineDamping = value;
            s.tineDampingPerSample = value / s.sampleRate;
        } else if (std::strcmp(name, "damping_noise") == 0) {
            s.noiseDamping = value;
            s.noiseDampingPerSample = value / s.sampleRate;
        } else if (std::strcmp(name, "amplitude_tone") == 0) {
            s.toneAmplitude = value;
        } else if (std::strcmp(name, "amplitude_tine") == 0) {
            s.tineAmplitude = value;
        } else if (std::strcmp(name, "amplitude_noise") == 0) {
            s.noiseAmplitude = value;
        } else if (std::strcmp(name, "damp_freq_tine") == 0) {
            s.tineDampFreq = value;
        } else if (std::strcmp(name, "damp_freq_noise") == 0) {
            s.noiseDampFreq = value;
        } else if (std::strcmp(name, "tine_balance") == 0) {
            s.tineBalance.setValue(value);
        } else if (std::strcmp(name, "noise_pitch") == 0) {
            s.noisePitch.setValue(value);
        }
    }
    updateBalance(s);
    module_report_parameters(record, {kReleaseTimeId, kDampingToneId, kAmplitudeToneId, kDampingTineId,
                                      kDampFreqTineId, kAmplitudeTineId, kTineBalanceId, kNoisePitchId,
                                      kDampingNoiseId, kDampFreqNoiseId, kAmplitudeNoiseId, kOldNewId});
    return 0;
}

// Audio or control thread; real-time safe.
void fork_reset(module_record* record)
{
    ForkModule& s = state(record);
    s.f1 = s.f2 = 0.0f;
    s.tone.clearOutputs();
    s.tine.clearOutputs();
    s.overtone.clearOutputs();
    s.noise.clearOutputs();
    s.held = 0;
    s.countdown = 0;
}

// The fork keeps the graph's MIDI input state but reads nothing from it.
constexpr RecordType kForkType{tine_fork::kTypeId, 3, 1,
    {.tick = fork_tick, .process = fork_process, .apply_parameter_event = fork_set_parameter,
     .write_parameters = fork_write_parameters, .read_parameters = fork_load_parameters,
     .get_parameter_event = fork_get_parameter, .dispatch = midi_attachment_dispatch<ForkModule>,
     .can_do = midi_attachment_can_do<ForkModule>, .reset = fork_reset}};

// The fork's state at the rate of its line and the references' modes. Control thread.
void setUpFork(module_record*, ForkModule& s, float rate, const tine_modes::VoiceReferences& references)
{
    s.sampleRate = rate;
    s.countdown = kRecomputeInterval;
    s.releaseTime = 1.0f;
    s.toneAmplitude = 1.0f;
    s.toneDamping = static_cast<float>(references.tone.decay);
    s.toneDampingPerSample = static_cast<float>(references.tone.decay / rate);
    s.toneOmega = static_cast<float>(references.tone.omega / rate);
    s.tineAmplitude = 1.0f;
    s.tineAmplitudeCos = 1.0f;
    s.tineDamping = static_cast<float>(references.tine.decay);
    s.tineDampingPerSample = static_cast<float>(references.tine.decay / rate);
    s.tineOmega = static_cast<float>(references.tine.omega / rate);
    s.overtoneAmplitudeSin = 1.0f;
    s.noiseAmplitude = 1.0f;
    s.noiseDamping = static_cast<float>(references.noise.decay);
    s.noiseDampingPerSample = static_cast<float>(references.noise.decay / rate);
    s.noiseOmega = static_cast<float>(references.noise.omega / rate);
    s.midiSlot = kMidiOmniSlot;
    s.midiState = nullptr;
    parameters_init({
        {s.tineBalance, kTineBalanceId, 0.0f, 1.0f, 0.5f, "tine_balance", UnitNumber},
        {s.noisePitch, kNoisePitchId, -4.5f, 5.5f, 0.0f, "noise_pitch", UnitNumber},
        {s.oldNew, kOldNewId, 0.0f, 1.0f, 0.0f, "old_new", UnitNumber},
    });
}

} // namespace

module_record* create_fork(const char* init)
{
    return tine_voice_new<ForkModule>(kForkType, init, setUpFork);
}
