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

// The settings, the values made from them and the clock and phase that both keep; each starts with
// its own division and wave.
struct SyncLfoCore {
    SyncLfoCore(std::int32_t firstSteps, std::int32_t firstWave) : steps(firstSteps), wave(firstWave) {}

    float sampleRate = 44100.0f;
    std::int32_t clockSource = 0;  // 0 internal, 1 inlet 1, others none
    std::int32_t coarse = 120;     // beats per minute, stored as panel value + 1
    std::int32_t fine = 0;         // tenths of a beat per minute
    std::int32_t steps;            // division index
    std::int32_t wave;
    std::int32_t polarity = 0;
    std::int32_t pulseWidth = 64;  // 0..127
    float tempoWhole = 120.0f;
    float tempoTenths = 0.0f;
    float tempo = 120.0f;
    float sign = 1.0f;
    float shapePoint = 0.0f;  // where the triangle turns
    float squareWidth = 0.0f;
    float riseSlope = 0.0f;
    float fallSlope = 0.0f;
    float riseOffset = 0.0f;
    float fallOffset = 1.0f;
    float phase = 0.0f;
    float increment = 0.0f;
    std::int32_t edgeCount = 0;
    std::int32_t edgesPerCycle = 0;
    float randomValue = 0.0f;
    float clockLevel = 0.0f;
    std::int32_t edgeLatch = 0;
    float samplesPerToggle = 0.0f;
    float toggleAccumulator = 0.0f;
};

// The fields behind kSyncLfoIntegerLabels, in their order.
inline constexpr std::int32_t SyncLfoCore::*kSyncLfoIntegerFields[kSyncLfoIntegerCount] = {
    &SyncLfoCore::clockSource, &SyncLfoCore::coarse,   &SyncLfoCore::fine,       &SyncLfoCore::steps,
    &SyncLfoCore::wave,        &SyncLfoCore::polarity, &SyncLfoCore::pulseWidth,
};

// The seven settings as saved-text lines under their labels.
void sync_lfo_write_integers(std::ostream& output, const char* prefix, const SyncLfoCore& s);

// Takes a saved-text line if `name` is one of the seven labels; true when it was.
bool sync_lfo_read_integer(SyncLfoCore& s, const char* name, const char* value);

// The panel value of setting k (0 .. 6): the tempo coarse value is kept as panel value + 1.
std::int32_t sync_lfo_panel_integer(const SyncLfoCore& s, int k);

// Sets setting k (0 .. 6) from its panel value.
void sync_lfo_set_panel_integer(SyncLfoCore& s, int k, std::int32_t a);

// The tempo of coarse beats per minute and fine tenths, and the own clock's toggle spacing at it.
void sync_lfo_tempo(SyncLfoCore& s);

// The wave's sign: polarity 0 upright, 1 inverted, any other leaves it.
void sync_lfo_polarity(SyncLfoCore& s);

// A new sample rate and the toggle spacing at it; a rate that is not above 0 is ignored (the
// clock divides by it).
void sync_lfo_sample_rate(SyncLfoCore& s, int rate);
