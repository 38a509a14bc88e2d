// The organ: one flue pipe at a time from a rank of 61 open cylindrical pipes (notes 36 to 96). The
// pitch input chooses the pipe; the jet-drive mouth (jet_pipe.h) speaks into its left end, its
// right end radiates, and the output is the pressure at the mouth scaled per note.

#include "modules/wave_guide/jet_instruments.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/phase_delay.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "modules/wave_guide/jet_pipe.h"
#include "platform/convert.h"

#include <algorithm>
#include <new>
#include <mutex>
#include <cstring>
#include <cstdio>
#include <atomic>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kLowestPipe = 36;
constexpr int kHighestPipe = 96;
constexpr int kPipes = kHighestPipe - kLowestPipe + 1;
constexpr int kRows = 128;

// Pipe 36 first, metres.
constexpr float kPipeLengths[kPipes] = {
    2.45f, 2.33f, 2.17f, 2.05f, 1.92f, 1.82f, 1.72f, 1.6f,  1.5f,  1.42f, 1.34f, 1.27f, 1.17f, 1.13f, 1.07f, 1.01f,
    0.95f, 0.9f,  0.85f, 0.8f,  0.75f, 0.71f, 0.67f, 0.63f, 0.59f, 0.55f, 0.51f, 0.47f, 0.44f, 0.41f, 0.38f, 0.36f,
    0.33f, 0.32f, 0.3f,  0.29f, 0.28f, 0.26f, 0.24f, 0.22f, 0.2f,  0.19f, 0.18f, 0.17f, 0.16f, 0.15f, 0.14f, 0.13f,
    0.12f, 0.11f, 0.1f,  0.09f, 0.08f, 0.08f, 0.08f, 0.08f, 0.07f, 0.07f, 0.06f, 0.06f, 0.06f};
constexpr float kPipeRadii[kPipes] = {
    0.024f,   0.023f,   0.023f,   0.023f,   0.023f,  0.022f,   0.022f,   0.021f,  0.021f,   0.02f,    0.0198f,
    0.0188f,  0.0178f,  0.0097f,  0.0096f,  0.0095f, 0.0094f,  0.0093f,  0.0092f, 0.0091f,  0.009f,   0.0089f,
    0.0088f,  0.00875f, 0.00877f, 0.00866f, 0.00855f, 0.00844f, 0.00833f, 0.00822f, 0.00811f, 0.008f,  0.00789f,
    0.00778f, 0.00767f, 0.00756f, 0.0075f,  0.00745f, 0.0074f,  0.00735f, 0.00735f, 0.0073f,  0.00725f, 0.0072f,
    0.00715f, 0.0071f,  0.00705f, 0.0071f,  0.007f,   0.00695f, 0.0069f, 0.00685f, 0.0068f,  0.0068f,  0.0067f,
    0.00675f, 0.0066f,  0.00655f, 0.0065f,  0.0064f,  0.0063f};

// The voicing of the rank: values at some notes, the notes between them following a straight line
// (gains on a logarithmic scale), trims of that line for some pipes, and the value used outside
// the rank.
struct VoicingPoint {
    int note;
    float value;
};
// A factor on the line's value for a run of pipes that the line does not suit.
struct VoicingTrim {
    int first;
    int last;
    float factor;
};
struct Voicing {
    std::vector<VoicingPoint> points;
    float outside;
    bool logarithmic;
    std::vector<VoicingTrim> trims = {};
};

const Voicing kPressureGain = {{{36, 5.0f}, {48, 13.8f}, {60, 34.67f}, {72, 109.0f}, {84, 396.0f}, {96, 1613.0f}},
                               0.0f, true};
// Pipes 37 to 41 and 49 to 56 are wide for their length (the bass pipes, and the first of the
// narrower scale from 49): their bore's impedance is low against the mouth's end-correction
// inertance, and with the line's jet width they overblow to the twelfth, their third harmonic
// louder than the note. A narrower mouth raises that inertance and holds them on their
// fundamental; the bass ones take a louder output to stand level with their neighbours.
const Voicing kOutputGain = {{{36, 0.15f}, {48, 0.04f}, {60, 0.01f}, {72, 0.002833f}, {84, 0.001175f}, {96, 0.000357f}},
                             0.004f,
                             true,
                             {{37, 40, 1.2f}, {41, 41, 1.1f}}};
const Voicing kJetWidth = {
    {{36, 0.028024f}, {60, 0.013591f}, {96, 0.016968f}}, 0.013f, false,
    {{37, 37, 0.5f}, {38, 38, 0.45f}, {39, 40, 0.5f}, {41, 41, 0.85f}, {49, 51, 0.4f}, {52, 55, 0.5f}, {56, 56, 0.85f}}};
const Voicing kFlueLabiumDist = {{{36, 0.00585f}, {60, 0.004024f}, {96, 0.003457f}}, 0.004f, false};
const Voicing kDeltaD = {{{36, 0.008504f}, {60, 0.004f}, {83, 0.004f}, {96, 0.003858f}}, 0.004f, false};

float onLine(const Voicing& voicing, int note)
{
    for (std::size_t i = 1; i < voicing.points.size(); ++i) {
        const VoicingPoint& a = voicing.points[i - 1];
        const VoicingPoint& b = voicing.points[i];
        if (note > b.note)
            continue;
        const double f = static_cast<double>(note - a.note) / static_cast<double>(b.note - a.note);
        if (voicing.logarithmic)
            return static_cast<float>(a.value * std::pow(static_cast<double>(b.value) / a.value, f));
        return static_cast<float>(a.value + (b.value - a.value) * f);
    }
    return voicing.points.back().value;
}

float voiced(const Voicing& voicing, int note)
{
    if (note < kLowestPipe || note > kHighestPipe)
        return voicing.outside;
    float value = onLine(voicing, note);
    for (const VoicingTrim& trim : voicing.trims)
        if (note >= trim.first && note <= trim.last)
            value *= trim.factor;
    return value;
}

std::string pipeName(int note)
{
    return "tube_" + std::to_string(note);
}

// The rank with the given pipe lengths (metres, pipe 36 first).
void build_organ_pipes(t_resonator& network, const float* lengths)
{
    free_resonator_network(network);
    network.elements.resize(kPipes);
    for (int k = 0; k < kPipes; ++k)
        resonator_add_element(network, network.elements[static_cast<std::size_t>(k)], pipeName(kLowestPipe + k),
                              kPipeRadii[k], lengths[k], kElementCylinder);
    network.endings.resize(kPipes);
    for (int k = 0; k < kPipes; ++k)
        resonator_set_ending(network, network.endings[static_cast<std::size_t>(k)], pipeName(kLowestPipe + k),
                             kEndRight, kEndingOpen);
    network.rows.resize(kRows);
    for (int r = 1; r <= kRows; ++r) {
        t_fingering_row& row = network.rows[static_cast<std::size_t>(r - 1)];
        row.row = r;
        row.count = 1;
        row.name = pipeName(std::clamp(r, kLowestPipe, kHighestPipe));
    }
    resolve_pipe_rows(network);
    // Placeholders bound to the lowest pipe: the mouth reads the impedance of its end.
    network.inputs.resize(1);
    resonator_set_input(network, network.inputs[0], pipeName(kLowestPipe), kEndLeft, kInputPressure);
    network.outputs.resize(1);
    resonator_set_output(network, network.outputs[0], pipeName(kLowestPipe), kEndRight, sum_output_tick);
}

void organ_note_tables(t_jet_pipe& s)
{
    for (std::size_t k = 0; k < s.control.size(); ++k) {
        t_flute_control& c = s.control[k];
        const int note = static_cast<int>(k) + 1;
        const t_resonator_element* pipe = s.network.rows[k].element;
        const float r = pipe ? pipe->radius_left : kPipeRadii[0];
        c.pipe_area = dsp::kPiF * (r * r);
        c.pressure_gain = voiced(kPressureGain, note);
        c.output_gain = voiced(kOutputGain, note);
        c.jet_width = voiced(kJetWidth, note);
        c.flue_labium_dist = voiced(kFlueLabiumDist, note);
        c.delta_d = voiced(kDeltaD, note);
        compute_control_entry(s, c);
    }
}

// Clears `count` cells walking `next` from `cell`.
void clearCells(t_cell_float* cell, int count)
{
    for (int i = 0; i < count && cell; ++i, cell = cell->next)
        cell->value = 0.0f;
}

double noteFrequency(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// The delay, in samples, that the loop of a pipe adds to its cells at omega: the radiating end's
// low-pass and the mouth's reflection (its end-correction inertia), both inverting, so each is
// counted from half a turn. The jet's pull on the pitch is not in it: organ_tune_pipes measures it.
double loopFilterDelay(const t_ending& ending, const t_flute_control& c, double omega)
{
    const double end = dsp::firstOrderPhaseDelay(ending.b0, ending.b0, ending.a1, omega);
    // The mouth's reflection of the incoming wave y into the outgoing w:
    // w = k_out (k_y y - k_wy1 y1 - k_wy2 y2 + k_wy1 w1 + k_wy2 w2), negated to count from 0 Hz.
    const double k = c.k_out;
    const double mouth = dsp::biquadPhaseDelay(-k * c.k_y, k * c.k_wy1, k * c.k_wy2, -k * c.k_wy1, -k * c.k_wy2, omega);
    return end + mouth;
}

// The coefficient a of the all-pass (a + z⁻¹) / (1 + a z⁻¹) whose phase delay at omega is d
// (0.2 to 2.8 samples): bisection on the exact phase delay, which falls as a rises.
float allPassFor(double d, double omega)
{
    double low = -0.95;
    double high = 0.95;
    for (int i = 0; i < 60; ++i) {
        const double a = 0.5 * (low + high);
        if (dsp::firstOrderPhaseDelay(a, 1.0, a, omega) > d)
            low = a;
        else
            high = a;
    }
    return static_cast<float>(0.5 * (low + high));
}

// The pipe lengths and tuning all-passes that make each pipe's loop last `loop[k]` samples at its
// note (pipe 36 first), with the rank's present endings and mouths: the even count of cells, and
// the all-pass that, with the pipe's ending and the mouth, makes up the rest. The cells hold a
// round trip of cells - 2 samples; the all-pass covers the remaining 0.5 to 2.5 samples, where it
// is flat and close to its nominal delay.
void organ_rank_for_loops(const t_jet_pipe& s, const std::array<double, kPipes>& loop,
                          std::array<float, kPipes>& lengths, std::array<float, kPipes>& tuning)
{
    const double rate = s.network.sample_rate;
    for (int k = 0; k < kPipes; ++k) {
        const int note = kLowestPipe + k;
        const t_fingering_row& row = s.network.rows[static_cast<std::size_t>(note - 1)];
        const t_flute_control& c = s.control[static_cast<std::size_t>(note - 1)];
        const double omega = 2.0 * dsp::kPi * noteFrequency(note) / rate;
        const double rest = loop[static_cast<std::size_t>(k)] -
                            (row.ending ? loopFilterDelay(*row.ending, c, omega) : 0.0);
        const int roundTrip = std::max(2, 2 * static_cast<int>(std::floor((rest - 0.5) / 2.0)));
        const int cells = roundTrip + 2;
        lengths[static_cast<std::size_t>(k)] =
            static_cast<float>((cells / 2 - 1 + 0.5) / (static_cast<double>(kInverseSpeedOfSound) * rate));
        tuning[static_cast<std::size_t>(k)] = allPassFor(std::clamp(rest - roundTrip, 0.2, 2.8), omega);
    }
}

// The rank built with the given pipe lengths and tuning all-passes (pipe 36 first), and its note
// tables with the set-up's own mends of the voicing: `width` and `level` (1 where none) are the
// factors on a pipe's jet width and on its output gain.
void organ_build_rank(t_jet_pipe& s, const std::array<float, kPipes>& lengths, const std::array<float, kPipes>& tuning,
                      const std::array<float, kPipes>& width, const std::array<float, kPipes>& level)
{
    build_organ_pipes(s.network, lengths.data());
    s.pipe_tuning.assign(kRows, 0.0f);
    for (int r = 1; r <= kRows; ++r)
        s.pipe_tuning[static_cast<std::size_t>(r - 1)] =
            tuning[static_cast<std::size_t>(std::clamp(r, kLowestPipe, kHighestPipe) - kLowestPipe)];
    organ_note_tables(s);
    for (int k = 0; k < kPipes; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        if (width[i] == 1.0f && level[i] == 1.0f)
            continue;
        t_flute_control& c = s.control[static_cast<std::size_t>(kLowestPipe + k - 1)];
        c.jet_width = std::max(c.jet_width * width[i], s.jet_width_min);
        c.output_gain *= level[i];
        compute_control_entry(s, c);
    }
}

// The rank built so that each pipe's loop lasts `loop[k]` samples at its note.
void organ_build_tuned_rank(t_jet_pipe& s, const std::array<double, kPipes>& loop,
                            const std::array<float, kPipes>& width, const std::array<float, kPipes>& level)
{
    std::array<float, kPipes> lengths{};
    std::array<float, kPipes> tuning{};
    organ_rank_for_loops(s, loop, lengths, tuning);
    organ_build_rank(s, lengths, tuning, width, level);
}

void organ_select_pipe(t_jet_pipe& s, int r);
float organ_sample(t_jet_pipe& s, int r, float pressure, bool first, bool updates, const JetNoiseFilter& noise,
                   const t_jet_filter* table);

// The settled stretch at the end of a sounding that organ_sounding_period measures from.
int soundingWindow(double expected)
{
    return std::max(4096, 6 * static_cast<int>(expected));
}

// Blows the sounding pipe of `note` for `count` samples at `pressure` into `sound`.
void organ_blow_pipe(t_jet_pipe& s, int note, float pressure, int count, std::vector<float>& sound)
{
    sound.resize(static_cast<std::size_t>(count));
    const JetNoiseFilter noise = jet_noise_filter(s);
    const t_jet_filter* table = jet_filter_table(s);
    for (int i = 0; i < count; ++i)
        sound[static_cast<std::size_t>(i)] = organ_sample(s, note, pressure, i % 256 == 0, true, noise, table);
}

// The period, in samples, of the last `window` samples of `sound`: the lag of the strongest
// autocorrelation within a third of an octave of `expected`, refined between its neighbours.
// 0 when there is none (the pipe does not speak).
double organ_period_of(const std::vector<float>& sound, int window, double expected)
{
    const float* x = sound.data() + (static_cast<int>(sound.size()) - window);
    const int low = static_cast<int>(expected * 0.89);
    const int high = static_cast<int>(expected * 1.13) + 1;
    const auto correlation = [&](int lag) {
        double sum = 0.0;
        for (int i = 0; i + lag < window; ++i)
            sum += static_cast<double>(x[i]) * x[i + lag];
        return sum / (window - lag);
    };
    int best = 0;
    double bestValue = 0.0;
    for (int lag = low; lag <= high; ++lag) {
        const double v = correlation(lag);
        if (v > bestValue) {
            bestValue = v;
            best = lag;
        }
    }
    if (best <= low || best >= high)
        return 0.0;
    const double before = correlation(best - 1);
    const double after = correlation(best + 1);
    const double curvature = before - 2.0 * bestValue + after;
    return curvature < 0.0 ? best + 0.5 * (before - after) / curvature : static_cast<double>(best);
}

// The period, in samples, at which pipe `note` settles from rest under the wind `pressure` (1 is
// full wind), without turbulence noise. 0 when the pipe does not speak.
double organ_sounding_period(t_jet_pipe& s, int note, float pressure, double expected, std::vector<float>& sound)
{
    const int window = soundingWindow(expected);
    organ_select_pipe(s, note);
    organ_blow_pipe(s, note, pressure, std::max(12000, 24 * static_cast<int>(expected)) + window, sound);
    return organ_period_of(sound, window, expected);
}

// The winds at which the set-up measures how far a pipe falls below full wind (first the higher),
// and the wind deficits (full_wind_velocity / steady_velocity - 1) they give.
constexpr int kLowWinds = 2;
constexpr float kLowWind[kLowWinds] = {0.925f, 0.85f};

double windDeficit(float wind)
{
    return 1.0 / std::sqrt(static_cast<double>(wind)) - 1.0;
}

// The shortening through no shortening at full wind and `shortening[i]` samples at kLowWind[i].
t_jet_pipe::WindShortening fitWindShortening(const std::array<double, kLowWinds>& shortening)
{
    const double xa = windDeficit(kLowWind[0]);
    const double xb = windDeficit(kLowWind[1]);
    const double det = xa * xb * (xb - xa);
    t_jet_pipe::WindShortening w;
    w.linear = static_cast<float>((shortening[0] * xb * xb - shortening[1] * xa * xa) / det);
    w.square = static_cast<float>((shortening[1] * xa - shortening[0] * xb) / det);
    w.deficit_reach = static_cast<float>(xb);
    return w;
}

// The magnitude of the partial at `cycles` per sample in x[0, n) under a Hann window.
double partialMagnitude(const float* x, int n, double cycles)
{
    double re = 0.0;
    double im = 0.0;
    for (int i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * dsp::kPi * i / n);
        const double phase = 2.0 * dsp::kPi * cycles * i;
        re += window * x[i] * std::cos(phase);
        im -= window * x[i] * std::sin(phase);
    }
    return std::sqrt(re * re + im * im);
}

double rmsOf(const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / n);
}

// Whether a pipe sounding at `period` samples (its settled stretch the last `window` of `sound`)
// speaks on its octave or twelfth rather than its note: its second or third harmonic comes near
// its fundamental. The margin keeps the fundamental ahead under the turbulence noise and at a
// slightly weaker wind, which the set-up's quiet sounding at full wind does not hear.
bool overblows(const std::vector<float>& sound, int window, double period)
{
    const float* x = sound.data() + (sound.size() - static_cast<std::size_t>(window));
    const double h1 = partialMagnitude(x, window, 1.0 / period);
    return std::max(partialMagnitude(x, window, 2.0 / period), partialMagnitude(x, window, 3.0 / period)) >
           0.8 * h1;
}

// A pipe that overblows at full wind gets a narrower flue, as a voicer would narrow its mouth:
// the mouth's end-correction inertance grows against the bore's impedance, which holds the pipe
// on its fundamental. The jet width shrinks by 7 % at a time (to the narrowest the model
// allows) until the pipe speaks on its note, so that it ends little narrower than it needs (a
// narrow jet makes a pipe follow its loop unevenly), and its output gain makes up for any change
// of loudness. `width` and `level` gather the pipe's mends; answers the period it settles on at the
// end, 0 when it does not speak.
double organ_mend_overblowing(t_jet_pipe& s, int note, double expected, double measured, std::vector<float>& sound,
                              float& width, float& level)
{
    const int window = soundingWindow(expected);
    const auto settled = [&] { return sound.data() + (sound.size() - static_cast<std::size_t>(window)); };
    const double before = rmsOf(settled(), window);
    t_flute_control& c = s.control[static_cast<std::size_t>(note - 1)];
    bool mended = false;
    for (int step = 0; step < 12 && measured > 0.0 && overblows(sound, window, measured); ++step) {
        if (c.jet_width <= s.jet_width_min)
            break;
        const float narrower = std::max(c.jet_width * 0.93f, s.jet_width_min);
        width *= narrower / c.jet_width;
        c.jet_width = narrower;
        compute_control_entry(s, c);
        measured = organ_sounding_period(s, note, 1.0f, expected, sound);
        mended = true;
    }
    const double after = rmsOf(settled(), window);
    if (mended && measured > 0.0 && after > 0.0) {
        const float gain = static_cast<float>(before / after);
        level *= gain;
        c.output_gain *= gain;
    }
    return measured;
}

// What the set-up's tuning pass (organ_measure_tuning) leaves behind at one sample rate: each
// pipe's length, tuning all-pass, mends of its jet width and output gain and wind shortening, and
// the sounding values of the last pipe it blew. The module keeps those until its first note
// chooses a pipe: the parameters read its jet width and labium distance, and the rank's note
// tables are worked out with that labium distance.
struct OrganSoundingValues {
    t_flute_control mouth;  // the fields organ_select_pipe copies from a note's entry
    t_jet_pipe::WindShortening windShortening;
    float vortexGain, jetDelayFactor, fullWindVelocity, jetFilterLag, jetDelayExact, tuningX1, tuningY1;
};

struct OrganTuning {
    std::array<float, kPipes> lengths{};
    std::array<float, kPipes> tuning{};
    std::array<float, kPipes> width{};
    std::array<float, kPipes> level{};
    std::array<t_jet_pipe::WindShortening, kPipes> wind{};
    OrganSoundingValues last{};
};

OrganSoundingValues organ_sounding_values(const t_jet_pipe& s)
{
    OrganSoundingValues v;
    t_flute_control& c = v.mouth;
    c.jet_delay_rest = s.jet_delay_rest;
    c.pressure_gain = s.pressure_gain;
    c.output_gain = s.output_gain;
    copy_mouth_values(s, c);
    v.windShortening = s.wind_shortening;
    v.vortexGain = s.vortex_gain;
    v.jetDelayFactor = s.jet_delay_factor;
    v.fullWindVelocity = s.full_wind_velocity;
    v.jetFilterLag = s.jet_filter_lag;
    v.jetDelayExact = s.jet_delay_exact;
    v.tuningX1 = s.tuning_x1;
    v.tuningY1 = s.tuning_y1;
    return v;
}

void organ_take_sounding_values(t_jet_pipe& s, const OrganSoundingValues& v)
{
    const t_flute_control& c = v.mouth;
    s.jet_delay_rest = c.jet_delay_rest;
    s.pressure_gain = c.pressure_gain;
    s.output_gain = c.output_gain;
    s.jet_width = c.jet_width;
    s.flue_labium_dist = c.flue_labium_dist;
    s.jet_flow_scale = c.jet_flow_scale;
    s.jet_gain = c.jet_gain;
    s.flue_area = c.flue_area;
    s.pipe_area = c.pipe_area;
    s.k_wy2 = c.k_wy2;
    s.k_dq = c.k_dq;
    s.pipe_admittance = c.pipe_admittance;
    s.k_dqin = c.k_dqin;
    s.vortex_loss = c.vortex_loss;
    s.k_out = c.k_out;
    s.k_y = c.k_y;
    s.k_wy1 = c.k_wy1;
    s.wind_shortening = v.windShortening;
    s.vortex_gain = v.vortexGain;
    s.jet_delay_factor = v.jetDelayFactor;
    s.full_wind_velocity = v.fullWindVelocity;
    s.jet_filter_lag = v.jetFilterLag;
    s.jet_delay_exact = v.jetDelayExact;
    s.tuning_x1 = v.tuningX1;
    s.tuning_y1 = v.tuningY1;
}

// Tunes the rank once at set-up. The pipes' nominal lengths give the pitch only roughly (four of
// the highest share one length), and the jet pulls each pipe off the resonance of its bore, so each
// pipe's loop is first cut to its note from its cells, ending and mouth, then sounded, and its
// loop shortened or lengthened by what it measured off its note, twice; a pipe whose second
// step was still large (more than 0.6 % of its period) takes a third. A pipe heard overblowing
// is first mended (organ_mend_overblowing), so that it is tuned as it will speak.
//
// A weaker wind slows the jet and the pipe falls flat, far more than a flue pipe does, and more
// steeply the weaker the wind. On each round each pipe is therefore also sounded from rest at
// 92.5 % and at 85 % of the wind: the first time without any shortening of its loop, the second
// time with a shortening as long as the fall it showed; as the jet makes a pipe follow its loop
// only in part, the two falls at each wind give the shortening that brings it back to its note (a
// secant step).
OrganTuning organ_measure_tuning(t_jet_pipe& s)
{
    const double rate = s.network.sample_rate;
    std::array<double, kPipes> loop{};
    std::array<std::array<double, kLowWinds>, kPipes> firstFall{};
    std::array<std::array<double, kLowWinds>, kPipes> shortening{};
    std::array<double, kPipes> lastStep{};
    for (int k = 0; k < kPipes; ++k)
        loop[static_cast<std::size_t>(k)] = rate / noteFrequency(kLowestPipe + k);
    std::array<float, kPipes> width;
    std::array<float, kPipes> level;
    width.fill(1.0f);
    level.fill(1.0f);
    organ_build_tuned_rank(s, loop, width, level);
    s.pipe_wind_shortening.clear();
    std::vector<float> sound;
    s.quiet = true;
    for (int pass = 0; pass < 3; ++pass) {
        for (int k = 0; k < kPipes; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            const int note = kLowestPipe + k;
            const double period = rate / noteFrequency(note);
            // A third round only for the pipes whose last step was large: a pipe mended to a
            // narrow jet follows its loop unevenly (a first step of 15 samples can move its period
            // by twice as much).
            if (pass == 2 && std::abs(lastStep[i]) <= 0.006 * period)
                continue;
            double measured = organ_sounding_period(s, note, 1.0f, period, sound);
            measured = organ_mend_overblowing(s, note, period, measured, sound, width[i], level[i]);
            if (measured <= 0.0)
                continue;
            loop[i] += period - measured;
            lastStep[i] = period - measured;
            for (int w = 0; w < kLowWinds; ++w) {
                const std::size_t j = static_cast<std::size_t>(w);
                const double low = organ_sounding_period(s, note, kLowWind[w], period, sound);
                if (low <= 0.0)
                    break;
                const double fall = low - measured;  // samples, with the present shortening
                if (pass == 0) {
                    firstFall[i][j] = fall;
                    shortening[i][j] = std::max(0.0, fall);
                } else if (firstFall[i][j] - fall > 0.05 * firstFall[i][j]) {
                    const double grown = shortening[i][j] * firstFall[i][j] / (firstFall[i][j] - fall);
                    shortening[i][j] = std::clamp(grown, 0.0, 4.0 * shortening[i][j]);
                }
            }
        }
        if (pass == 2)
            break;  // the last round's rank is built by organ_apply_tuning
        organ_build_tuned_rank(s, loop, width, level);
        s.pipe_wind_shortening.assign(kRows, t_jet_pipe::WindShortening{});
        for (int r = 1; r <= kRows; ++r)
            s.pipe_wind_shortening[static_cast<std::size_t>(r - 1)] = fitWindShortening(
                shortening[static_cast<std::size_t>(std::clamp(r, kLowestPipe, kHighestPipe) - kLowestPipe)]);
    }
    s.quiet = false;
    OrganTuning tuning;
    organ_rank_for_loops(s, loop, tuning.lengths, tuning.tuning);
    tuning.width = width;
    tuning.level = level;
    for (int k = 0; k < kPipes; ++k)
        tuning.wind[static_cast<std::size_t>(k)] = fitWindShortening(shortening[static_cast<std::size_t>(k)]);
    tuning.last = organ_sounding_values(s);
    return tuning;
}

// The rank as the tuning pass left it, and the module's state until its first note (see
// OrganTuning). Control thread.
void organ_apply_tuning(t_jet_pipe& s, const OrganTuning& tuning)
{
    organ_take_sounding_values(s, tuning.last);
    organ_build_rank(s, tuning.lengths, tuning.tuning, tuning.width, tuning.level);
    s.pipe_wind_shortening.assign(kRows, t_jet_pipe::WindShortening{});
    for (int r = 1; r <= kRows; ++r)
        s.pipe_wind_shortening[static_cast<std::size_t>(r - 1)] =
            tuning.wind[static_cast<std::size_t>(std::clamp(r, kLowestPipe, kHighestPipe) - kLowestPipe)];
    // The first note starts from rest, as if the rank had never sounded.
    s.network.current_row = 0;
    clearCells(s.jet_line.head, s.jet_line_length);
    s.jet_read = s.jet_line.tail;
    s.jet_write = s.jet_line.head;
    s.jet_delay = s.jet_line_length;
    s.jet_velocity = s.steady_velocity = s.mouth_pressure = s.mouth_flow = 0.0f;
    s.jet_flow_in = s.jet_flow_in_prev = 0.0f;
    s.filter_x1 = s.filter_x2 = 0.0f;
    s.filter_b0 = s.filter_a1 = s.filter_a2 = 0.0f;
    s.noise_x1 = s.noise_x2 = s.noise_y1 = s.noise_y2 = 0.0f;
}

// --- Tunings kept ---
//
// The tuning pass sounds every pipe several times (about a third of a second at 44.1 kHz), which a
// host would see as a stall each time a song loads an organ. What it measures depends on the sample
// rate alone, so the set-up takes it from the tables made beforehand for the common rates
// (organ_tuning_tables.h), or from the tunings it measured before in this process, and measures only
// at a rate it meets for the first time.

struct KeptTuning {
    float rate;
    OrganTuning tuning;
};

#include "modules/wave_guide/organ_tuning_tables.h"

constexpr std::size_t kMostKeptTunings = 16;  // rates measured in one process; later ones are measured each time

std::mutex keptLock;
std::vector<KeptTuning>* kept = nullptr;  // made on first use, never freed (lives as long as the library)
std::atomic<bool> useKept{true};

bool sameRate(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The tuning of the rank at the module's rate: a table's, one measured before, or measured now on
// `s`. Control thread (module creation); may take a lock.
OrganTuning organ_tuning_for(t_jet_pipe& s)
{
    const float rate = s.sample_rate;
    const bool use = useKept.load();
    if (use) {
        for (const KeptTuning& table : kOrganTuningTables)
            if (sameRate(table.rate, rate))
                return table.tuning;
        const std::lock_guard<std::mutex> lock(keptLock);
        if (kept)
            for (const KeptTuning& measured : *kept)
                if (sameRate(measured.rate, rate))
                    return measured.tuning;
    }
    OrganTuning tuning = organ_measure_tuning(s);
    const std::lock_guard<std::mutex> lock(keptLock);
    try {
        if (!kept)
            kept = new std::vector<KeptTuning>();
        bool found = false;
        for (KeptTuning& measured : *kept)
            if (sameRate(measured.rate, rate)) {
                measured.tuning = tuning;  // a fresh measurement (organ_tuning_entry) replaces it
                found = true;
            }
        if (!found && kept->size() < kMostKeptTunings)
            kept->push_back({rate, tuning});
    } catch (const std::bad_alloc&) {
        // Not kept: the next organ at this rate measures again.
    }
    return tuning;
}

void appendFloat(std::string& text, float value)
{
    char number[48];
    std::snprintf(number, sizeof number, "%af", static_cast<double>(value));
    text += number;
}

void appendFloats(std::string& text, const float* values, int count)
{
    text += "{";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += (i % 6 == 0) ? ",\n     " : ", ";
        appendFloat(text, values[i]);
    }
    text += "}";
}

// The source text of a table entry (organ_tuning_tables.h) for `tuning` at `rate`.
std::string tuningEntry(float rate, const OrganTuning& t)
{
    std::string text = "    {";
    appendFloat(text, rate);
    text += ",\n     {";
    const std::array<float, kPipes>* rows[] = {&t.lengths, &t.tuning, &t.width, &t.level};
    for (const std::array<float, kPipes>* row : rows) {
        text += "\n     ";
        appendFloats(text, row->data(), kPipes);
        text += ",";
    }
    text += "\n     {{";
    for (int k = 0; k < kPipes; ++k) {
        const t_jet_pipe::WindShortening& w = t.wind[static_cast<std::size_t>(k)];
        const float values[] = {w.linear, w.square, w.deficit_reach};
        text += k == 0 ? "" : (k % 2 == 0 ? ",\n      " : ", ");
        appendFloats(text, values, 3);
    }
    text += "}},";
    const OrganSoundingValues& v = t.last;
    const t_flute_control& c = v.mouth;
    char whole[32];
    std::snprintf(whole, sizeof whole, "{%d, %d, %d, ", c.row, c.entries, c.jet_delay_rest);
    text += "\n     {";
    text += whole;
    const float mouth[] = {c.delta_d,   c.pressure_gain,   c.output_gain, c.jet_width,   c.flue_labium_dist,
                           c.jet_flow_scale, c.vortex_gain, c.jet_gain,   c.flue_area,   c.pipe_area,
                           c.k_wy2,     c.k_dq,            c.pipe_admittance, c.k_dqin,  c.vortex_loss,
                           c.k_out,     c.k_y,             c.k_wy1};
    std::string inner;
    appendFloats(inner, mouth, static_cast<int>(sizeof mouth / sizeof mouth[0]));
    text += inner.substr(1, inner.size() - 2);
    text += "},\n      ";
    const float wind[] = {v.windShortening.linear, v.windShortening.square, v.windShortening.deficit_reach};
    appendFloats(text, wind, 3);
    text += ",\n      ";
    const float rest[] = {v.vortexGain, v.jetDelayFactor, v.fullWindVelocity, v.jetFilterLag,
                          v.jetDelayExact, v.tuningX1, v.tuningY1};
    inner.clear();
    appendFloats(inner, rest, 7);
    text += inner.substr(1, inner.size() - 2);
    text += "}}},\n";
    return text;
}

void organ_bind_first_pipe(t_jet_pipe& s)
{
    s.pipe_area = 412.24802f / s.network.inputs[0].impedance;
    jet_pipe_bind_pipe(s);
    s.sounding_row = &s.network.rows[0];
    s.active_ending = s.sounding_row->ending;
    s.jet_flow_in = 0.0f;
    s.y1 = s.y2 = s.w1 = s.w2 = s.qj1 = s.qj2 = 0.0f;
    s.filter_index = -1;
}

// Makes row r sound: its pipe and the jet line start silent, the mouth takes the note's
// coefficients and starts from rest.
void organ_select_pipe(t_jet_pipe& s, int r)
{
    s.network.current_row = r;
    t_fingering_row& row = s.network.rows[static_cast<std::size_t>(r - 1)];
    const t_flute_control& c = s.control[static_cast<std::size_t>(r - 1)];
    s.sounding_row = &row;
    s.active_ending = row.ending;
    clearCells(row.head, row.cell_count);
    clearCells(s.jet_write, s.jet_line_length);
    s.jet_delay = s.jet_line_length;
    if (t_ending* ending = s.active_ending) {
        ending->read_cursor = row.before_middle;
        ending->write_cursor = row.before_middle->next;
        ending->x1 = ending->y1 = 0.0f;
    }
    s.output_gain = c.output_gain;
    s.pressure_gain = c.pressure_gain;
    s.jet_width = c.jet_width;
    s.jet_flow_scale = c.jet_flow_scale;
    s.k_wy2 = c.k_wy2;
    s.k_dq = c.k_dq;
    s.pipe_admittance = c.pipe_admittance;
    s.vortex_loss = c.vortex_loss;
    s.vortex_gain = c.vortex_loss * s.vortex_ampli;
    s.k_dqin = c.k_dqin;
    s.k_out = c.k_out;
    s.k_y = c.k_y;
    s.k_wy1 = c.k_wy1;
    s.jet_gain = c.jet_gain;
    s.pipe_area = c.pipe_area;
    s.flue_area = c.flue_area;
    s.flue_labium_dist = c.flue_labium_dist;
    s.jet_delay_rest = c.jet_delay_rest;
    s.jet_delay_factor = s.flue_labium_dist / ((1.0f / s.sample_rate) * s.convection_factor);
    s.jet_velocity = s.steady_velocity = s.mouth_pressure = 0.0f;
    s.noise_x1 = s.noise_x2 = s.noise_y1 = s.noise_y2 = 0.0f;
    s.jet_flow_in = 0.0f;
    s.y1 = s.y2 = s.w1 = s.w2 = s.qj1 = s.qj2 = 0.0f;
    s.mouth_flow = 0.0f;
    s.filter_index = -1;
    s.jet_read = s.jet_write->prev;
    s.tuning_x1 = s.tuning_y1 = 0.0f;
    s.wind_shortening = s.pipe_wind_shortening.empty() ? t_jet_pipe::WindShortening{}
                                                       : s.pipe_wind_shortening[static_cast<std::size_t>(r - 1)];
    s.full_wind_velocity = std::sqrt(std::max(0.0f, s.pressure_gain) / 0.6f);
    // The jet filter at full wind is the whole table entry the voicing was made with (the entry of
    // the whole metres per second below the jet's velocity); the blend moves away from it only as
    // the wind falls.
    const float above = s.full_wind_velocity - 1.0f;
    s.jet_filter_lag = above > 0.0f ? above - std::floor(above) : 0.0f;
}

// The most wind deficit the loop is shortened for (about 60 % of the wind: below it the pipes
// barely speak), and the most cells it is shortened by; it stays well inside the returning half of
// the pipe's line.
constexpr float kMostWindDeficit = 0.3f;
constexpr float kMostShortening = 32.0f;

// The wave coming back to the mouth: the pipe's oldest cell, or under a weaker wind a younger one
// (read between two cells), so that the loop is shortened as the row's wind shortening says.
float organ_returning_wave(const t_jet_pipe& s, const t_fingering_row& row)
{
    const t_jet_pipe::WindShortening& w = s.wind_shortening;
    if (w.linear == 0.0f && w.square == 0.0f)
        return row.tail->value;
    float x = s.full_wind_velocity / std::max(s.steady_velocity, 1e-3f) - 1.0f;
    x = x > 0.0f ? std::min(x, kMostWindDeficit) : 0.0f;  // a jet run away to not-a-number: none
    const float reach = std::min(x, w.deficit_reach);
    float samples = (w.linear + w.square * reach) * reach;
    if (x > reach)
        samples += (w.linear + 2.0f * w.square * reach) * (x - reach);
    const float most = std::max(0.0f, std::min(kMostShortening, 0.5f * static_cast<float>(row.cell_count) - 3.0f));
    const float shortening = std::clamp(samples, 0.0f, most);
    const int whole = static_cast<int>(shortening);
    const t_cell_float* cell = row.tail;
    for (int i = 0; i < whole; ++i)
        cell = cell->prev;
    const float f = shortening - static_cast<float>(whole);
    return cell->value + f * (cell->prev->value - cell->value);
}

// One sample of the sounding pipe of row r: the mouth blown at `pressure` (before the note's
// gain) answers the wave coming back through the tuning all-pass; returns the scaled mouth
// pressure. The jet delay may grow only when `first`. Audio thread; real-time safe.
float organ_sample(t_jet_pipe& s, int r, float pressure, bool first, bool updates, const JetNoiseFilter& noise,
                   const t_jet_filter* table)
{
    t_fingering_row& row = *s.sounding_row;
    const float p = std::max(0.0f, pressure * s.pressure_gain);
    bool grew = false;
    const float x = organ_returning_wave(s, row);
    const float a = s.pipe_tuning[static_cast<std::size_t>(r - 1)];
    const float incoming = a * (x - s.tuning_y1) + s.tuning_x1;
    s.tuning_x1 = x;
    s.tuning_y1 = incoming;
    const float w = jet_mouth_sample(s, p, incoming, 0.92f, first, updates, noise, table, JetSumOrder::Organ, grew);
    row.head->value = w;
    if (s.active_ending)
        s.active_ending->tick(*s.active_ending);
    row.head = row.head->prev;
    row.tail = row.tail->prev;
    row.before_middle = row.before_middle->prev;
    return s.mouth_pressure * s.output_gain;
}

// Block process. Audio thread; real-time safe.
void organ_process(module_record* record, int frames)
{
    JetPipeBuffers b;
    if (!jet_pipe_buffers(record, b) || frames <= 0)
        return;
    t_jet_pipe& s = jet_pipe_of(record);
    const JetNoiseFilter noise = jet_noise_filter(s);
    const t_jet_filter* table = jet_filter_table(s);
    const bool updates = b.enable[0] != 0.0f;
    for (int i = 0; i < frames; ++i) {
        const int r = jet_pipe_row_of_pitch(b.pitch[i], kRows);
        if (r != s.network.current_row) {
            organ_select_pipe(s, r);
            table = jet_filter_table(s);
        }
        b.out[i] = organ_sample(s, r, b.pressure[i], i == 0, updates, noise, table);
    }
}

// The rank, its voicing and the mouth bound to the first pipe. Control thread.
void build_organ(t_jet_pipe& s)
{
    build_organ_pipes(s.network, kPipeLengths);
    s.smooth_jet = true;
    jet_pipe_derive(s);
    s.jet_read = s.jet_line.tail;
    s.jet_write = s.jet_line.head;
    s.jet_delay_rest = s.jet_delay = s.jet_line_length;
    s.output_gain = 1.0f;
    create_flute_control(s);
    organ_note_tables(s);
    organ_apply_tuning(s, organ_tuning_for(s));
    organ_bind_first_pipe(s);
}

const JetPipeDefaults kOrganDefaults = {
    .canal_length = 0.098031f,
    .canal_height = 0.002f,
    .delta_d = 0.004f,
    .flue_labium_dist = 0.003331f,
    .jet_width = 0.012362f,
    .jet_width_max = 0.04f,
    .constriction_end_correction = 0.0089f,
    .mouth_end_correction = 0.00674f,
    .labium_range = 0.002f,
    .jet_ampli_cst = 0.8614f,
    .jet_ampli_cst_max = 10.0f,
    .b_constant = 0.45f,
    .vortex_ampli = 0.47244f,
    .vortex_ampli_max = 2.5f,
    .noise_ampli = 1.181f,
    .noise_ampli_max = 120.0f,
    .jet_gain = 24284.918f,
};

constexpr RecordType kOrganType = jet_pipe_record_type(organ::kTypeId, organ_process);

} // namespace

module_record* create_organ(const char* init)
{
    return jet_pipe_create(kOrganType, init, kOrganDefaults, build_organ);
}

void organ_use_stored_tunings(bool use)
{
    useKept.store(use);
}

std::string organ_tuning_entry(float rate, bool measured)
{
    if (!measured) {
        for (const KeptTuning& table : kOrganTuningTables)
            if (sameRate(table.rate, rate))
                return tuningEntry(rate, table.tuning);
        return {};
    }
    const bool use = useKept.exchange(false);
    char init[64];
    std::snprintf(init, sizeof init, "%.9g 1024 organ", static_cast<double>(rate));
    module_free_tree(create_organ(init));
    useKept.store(use);
    const std::lock_guard<std::mutex> lock(keptLock);
    if (kept)
        for (const KeptTuning& k : *kept)
            if (sameRate(k.rate, rate))
                return tuningEntry(rate, k.tuning);
    return {};
}
