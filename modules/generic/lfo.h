#pragma once
// The generic low-frequency oscillators.
//
//   lfo       no inlet, one outlet (-1 .. +1). Waves by panel value 2: 1 square, 2 cubic sine
//             shape, 3 held random values, anything else a triangle (+1 at the cycle start, -1 at
//             mid-cycle). Panel 1 sets the rate, 0.15 · e^(0.03819241 v) Hz (0.15 .. 19.2 Hz), or,
//             with sync on (panel 7) and a transport-bound sync port from the graph (dispatch
//             code 8), the cycle length among the 24 beat divisions (v = 0 the longest); the phase
//             then follows the host's beat position when the transport starts. Panels 5 and 8 read
//             back 15 × the rate and the division. Lamps 3 and 4 show the cycle's halves, checked
//             every 2500 samples. Saved text: frequency (Hz), wave_type, sync_on_off, sync_value
//             (beats); values read from text are held to what the panel can set.
//             A new lfo plays the triangle until a wave type is applied or loaded.
//   sync_lfo  inlets clock and reset; outlets clock, reset pulse and wave. It counts rising clock
//             edges (its own clock at tempo coarse + fine / 10 beats per minute, 240 edges per
//             beat, or inlet 1; thresholds at 0.1), spreads each cycle over 60 × the division
//             length of panel 4 edges and re-times its phase at every edge, so that the cycle ends
//             on its last edge at the measured edge spacing. Waves by panel 5: 0 triangle turning
//             at pulse width / 127, 1 square, 2 sine shape, 3 random (new value per cycle);
//             panel 6 inverts. A reset (inlet 2 rising to 0.1, or panel 9 set to 1) restarts the
//             cycle and gives one sample of 1 on outlet 2. Saved text: seven integers under their
//             labels (the tempo coarse value as stored, panel value + 1).
//
// Init line "%f %d %63s" for both: sample rate (above 0, else the line is refused), block size
// (ignored), instance name.
//
// Creators run on the control thread; tick and process on the audio thread, allocation-free.

#include "engine/record_module.h"
#include "platform/text.h"

#include <cstdint>
#include <ostream>

struct module_record;

namespace lfo {

inline constexpr const char* kTypeId = "lfo";

// The parameter ids of `lfo`, named after the keys of its saved text (the two read-only displays
// after what they show). Scripts and stored texts use the numbers.
enum ParameterId : int {
    kFrequencyId = 1,
    kWaveTypeId = 2,
    kFrequencyReadoutId = 5,     // read only: 15 x the frequency
    kSyncOnOffId = 7,
    kSyncDivisionReadoutId = 8,  // read only: the nearest division of the cycle length
};

} // namespace lfo

namespace sync_lfo {

inline constexpr const char* kTypeId = "sync_lfo";

// The parameter ids of `sync_lfo`, named after the keys of its saved text (kResetId, which has
// none, after what it does).
enum ParameterId : int {
    kClockSourceId = 1,
    kTempoCoarseId = 2,
    kTempoFineId = 3,
    kStepsId = 4,
    kWaveTypeId = 5,
    kWavePolarityId = 6,
    kPulseWidthId = 7,
    kResetId = 9,
};

} // namespace sync_lfo

module_record* create_lfo(const char* line);
module_record* create_sync_lfo(const char* line);

// What sync_lfo shares with the voice LFO pm_sync_lfo. Any thread.
//
// The seven integer settings of their saved text, each label padded to 21 characters, in this
// order: clock source, tempo coarse, tempo fine, steps, wave type, polarity, pulse width.
constexpr int kSyncLfoIntegerCount = 7;
extern const char* const kSyncLfoIntegerLabels[kSyncLfoIntegerCount];
// The index of the label that `name` spells without its padding; -1 for any other name.
int sync_lfo_integer_index(const char* name);
// Samples between two toggles of their own clock, which rises 240 times per beat.
float sync_lfo_samples_per_toggle(float sample_rate, float tempo);

// Their states share the names of the seven settings and of the values made from them
// (clockSource, coarse, fine, steps, wave, polarity, pulseWidth; tempoWhole, tempoTenths, tempo,
// samplesPerToggle, sign, sampleRate); these serve both.

// The fields behind kSyncLfoIntegerLabels, in their order.
template <typename State>
inline constexpr std::int32_t State::*kSyncLfoIntegerFields[kSyncLfoIntegerCount] = {
    &State::clockSource, &State::coarse,   &State::fine,       &State::steps,
    &State::wave,        &State::polarity, &State::pulseWidth,
};

// The seven settings as saved-text lines under their labels.
template <typename State>
void sync_lfo_write_integers(std::ostream& output, const char* prefix, const State& s)
{
    for (int k = 0; k < kSyncLfoIntegerCount; ++k)
        module_write_parameter_line(output, prefix, kSyncLfoIntegerLabels[k], s.*kSyncLfoIntegerFields<State>[k]);
}

// Takes a saved-text line if `name` is one of the seven labels; true when it was.
template <typename State>
bool sync_lfo_read_integer(State& s, const char* name, const char* value)
{
    const int k = sync_lfo_integer_index(name);
    if (k < 0)
        return false;
    s.*kSyncLfoIntegerFields<State>[k] = platform::parseInt(value);
    return true;
}

// The panel value of setting k (0 .. 6): the tempo coarse value is kept as panel value + 1.
template <typename State>
std::int32_t sync_lfo_panel_integer(const State& s, int k)
{
    const std::int32_t v = s.*kSyncLfoIntegerFields<State>[k];
    return k == 1 && v > INT32_MIN ? v - 1 : v;
}

// Sets setting k (0 .. 6) from its panel value.
template <typename State>
void sync_lfo_set_panel_integer(State& s, int k, std::int32_t a)
{
    s.*kSyncLfoIntegerFields<State>[k] = k == 1 && a < INT32_MAX ? a + 1 : a;
}

// The tempo of coarse beats per minute and fine tenths, and the own clock's toggle spacing at it.
template <typename State>
void sync_lfo_tempo(State& s)
{
    s.tempoWhole = static_cast<float>(s.coarse);
    s.tempoTenths = static_cast<float>(s.fine) * 0.1f;
    s.tempo = s.tempoWhole + s.tempoTenths;
    s.samplesPerToggle = sync_lfo_samples_per_toggle(s.sampleRate, s.tempo);
}

// The wave's sign: polarity 0 upright, 1 inverted, any other leaves it.
template <typename State>
void sync_lfo_polarity(State& s)
{
    if (s.polarity == 0)
        s.sign = 1.0f;
    else if (s.polarity == 1)
        s.sign = -1.0f;
}

// A new sample rate and the toggle spacing at it; a rate that is not above 0 is ignored (the
// clock divides by it).
template <typename State>
void sync_lfo_sample_rate(State& s, int rate)
{
    if (rate <= 0)
        return;
    s.sampleRate = static_cast<float>(rate);
    s.samplesPerToggle = sync_lfo_samples_per_toggle(s.sampleRate, s.tempo);
}
