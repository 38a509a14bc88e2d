// The flute: one bore of 13 cylindrical sections with 12 tone holes between them, driven at its
// mouth end by the jet-drive mouth (jet_pipe.h). The pitch chooses a fingering row: the holes it
// lists close and all others open, each cross-fading its areas over 128 steps 4 samples apart. The
// output is the pressure at the mouth.

#include "modules/wave_guide/jet_instruments.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "modules/wave_guide/jet_pipe.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kTubes = 13;
constexpr int kChimneys = 12;
constexpr int kRows = 128;
constexpr float kBoreRadius = 0.008176f;
constexpr float kChimneyLength = 0.008f;
constexpr float kTubeLengths[kTubes] = {0.25f, 0.02f, 0.02f, 0.02f, 0.03f, 0.03f, 0.03f,
                                        0.03f, 0.03f, 0.03f, 0.04f, 0.05f, 0.07f};
constexpr float kChimneyRadii[kChimneys] = {0.0034f, 0.0032f, 0.003f,  0.0026f, 0.0027f, 0.0028f,
                                            0.0028f, 0.0026f, 0.0026f, 0.0023f, 0.0026f, 0.0031f};

// Rows 60 to 91: pressure gains.
constexpr int kFirstPlayed = 60;
constexpr int kLastPlayed = 91;
constexpr float kPressureGains[kLastPlayed - kFirstPlayed + 1] = {
    21.0f,  27.0f,  30.7f,  30.0f,  31.75f, 37.64f, 45.52f, 49.0f,  60.4f,  72.0f,  71.0f,
    81.56f, 98.71f, 79.5f,  82.5f,  105.0f, 104.0f, 130.0f, 131.6f, 155.0f, 175.0f, 185.8f,
    200.0f, 200.4f, 225.0f, 267.0f, 371.6f, 330.0f, 366.0f, 560.0f, 541.6f, 491.0f};

float deltaDOf(int row)
{
    switch (row) {
    case 86: return 0.003543f;
    case 87:
    case 88: return 0.002992f;
    case 89:
    case 90: return 0.003543f;
    case 91: return 0.003858f;
    default: return 0.004f;
    }
}

// The holes closed for a note, in table order.
std::vector<int> closedChimneys(int row)
{
    std::vector<int> closed;
    const auto range = [&](int last) {
        for (int k = 1; k <= last; ++k)
            closed.push_back(k);
    };
    if (row == 60)
        range(12);
    else if (row >= 61 && row <= 71)
        range(72 - row);
    else if (row >= 73 && row <= 83)
        range(84 - row);
    else if (row == 85)
        range(11);
    else if (row == 86)
        range(10);
    else if (row == 87)
        closed = {1, 2, 3, 4, 6};
    else if (row == 88)
        range(3);
    else if (row == 89)
        range(2);
    else if (row == 90)
        closed = {1, 3, 4, 5, 6, 7, 8, 10, 11};
    else if (row == 91)
        closed = {4, 5, 6, 7, 8, 10, 11};
    return closed;
}

// The sections of the bore take at every rate above 44.1 kHz the times they take at 44.1 kHz,
// where the flute is voiced: cut into whole cells, the short sections lose up to a third of their
// length, a different part at every rate, and the upper registers' cross-fingerings, which rest on
// them, sounded up to two semitones off at 48 and 96 kHz. (Below 44.1 kHz the lines stay cut.)
bool sectionsKeepTheirTimes(float rate)
{
    return rate > 44100.0f;
}

// Section k's delay each way at `rate`, in samples: its whole cells at 44.1 kHz, in time.
double sectionDelay(float rate, int k)
{
    const std::int64_t cells = resonator_line_cells(44100.0f, kTubeLengths[k]) / 2 - 1;
    return static_cast<double>(cells) * static_cast<double>(rate) / 44100.0;
}

std::string tubeName(int k)
{
    return "tube_" + std::to_string(k);
}

std::string chimneyName(int k)
{
    return "chimney_" + std::to_string(k);
}

void create_pipes_chimneys_flute(t_resonator& network)
{
    free_resonator_network(network);
    network.ramp_period = 4;
    network.ramp_step = 0.0078125f;
    network.current_row = 0;
    network.elements.resize(kTubes + kChimneys);
    // Tube 1 some cells longer in each direction (one per 6 kHz of rate: the loop's reach in
    // samples grows with the rate): the mouth's read of the returning wave takes them back
    // (flute_bind_mouth), and can take back more or less to trim the loop onto the note.
    const float cell = 1.0f / (kInverseSpeedOfSound * network.sample_rate);
    const float longer = std::max(2.0f, std::round(network.sample_rate / 6000.0f));
    for (int k = 0; k < kTubes; ++k) {
        float length = kTubeLengths[k];
        if (k == 0)
            length += longer * cell;
        else if (sectionsKeepTheirTimes(network.sample_rate))
            length = (std::ceil(sectionDelay(network.sample_rate, k)) + 0.5f) * cell;
        resonator_add_element(network, network.elements[static_cast<std::size_t>(k)], tubeName(k + 1), kBoreRadius,
                              length, kElementCylinder);
    }
    for (int k = 0; k < kChimneys; ++k)
        resonator_add_element(network, network.elements[static_cast<std::size_t>(kTubes + k)], chimneyName(k + 1),
                              kChimneyRadii[k], kChimneyLength, kElementChimney);
    network.endings.resize(1);
    resonator_set_ending(network, network.endings[0], tubeName(kTubes), kEndRight, kEndingOpen);
    network.nodes.resize(kChimneys);
    for (int k = 1; k <= kChimneys; ++k) {
        t_resonator_node& node = network.nodes[static_cast<std::size_t>(k - 1)];
        node.left_count = 1;
        node.right_count = 2;
        resonator_name_branch(node, 0, tubeName(k), kBranchLeftOfNode);
        resonator_name_branch(node, 1, chimneyName(k), kBranchRightOfNode);
        resonator_name_branch(node, 2, tubeName(k + 1), kBranchRightOfNode);
        create_node(network, node);
    }
    // Each section's lines are a whole number of samples long; its junctions read the returning
    // waves younger by the rest, half at each end (tube 13's far end is the open ending, so its
    // junction takes the whole rest).
    if (sectionsKeepTheirTimes(network.sample_rate))
        for (int k = 1; k < kTubes; ++k) {
            const double delay = sectionDelay(network.sample_rate, k);
            const auto rest = static_cast<float>(std::ceil(delay) - delay);
            network.nodes[static_cast<std::size_t>(k - 1)].right_in_advance = k + 1 == kTubes ? 2.0f * rest : rest;
            if (k + 1 < kTubes)
                network.nodes[static_cast<std::size_t>(k)].left_in_advance = rest;
        }
    network.rows.resize(kRows);
    for (int r = 1; r <= kRows; ++r) {
        t_fingering_row& row = network.rows[static_cast<std::size_t>(r - 1)];
        row.row = r;
        for (int k : closedChimneys(r))
            row.names.push_back(chimneyName(k));
        row.count = static_cast<std::int32_t>(row.names.size());
    }
    network.inputs.resize(1);
    resonator_set_input(network, network.inputs[0], tubeName(1), kEndLeft, kInputPressure);
    network.outputs.resize(1);
    resonator_set_output(network, network.outputs[0], tubeName(1), kEndLeft, sum_output_tick);
    resolve_chimney_rows(network);
}

void flute_note_tables(t_jet_pipe& s)
{
    for (std::size_t k = 0; k < s.control.size(); ++k) {
        t_flute_control& c = s.control[k];
        const int row = static_cast<int>(k) + 1;
        c.pipe_area = s.pipe_area;
        c.pressure_gain = row >= kFirstPlayed && row <= kLastPlayed ? kPressureGains[row - kFirstPlayed] : 0.0f;
        c.delta_d = deltaDOf(row);
        c.flue_labium_dist = s.flue_labium_dist;
        c.jet_width = s.jet_width;
        compute_control_entry(s, c);
    }
}

void flute_bind_mouth(t_jet_pipe& s)
{
    s.pipe_area = 412.24802f / s.network.inputs[0].impedance;
    s.pressure_gain = 0.0f;
    jet_pipe_bind_pipe(s);
    s.network.current_row = 0;
    t_resonator_element& first = s.network.elements[0];
    s.mouth_write = first.line.head;
    s.mouth_read = first.line.tail;
    // The cells tube 1 was built longer by: reading that much younger gives the bore's own loop.
    const std::int64_t own = resonator_line_cells(s.network.sample_rate, kTubeLengths[0]);
    auto extra = static_cast<float>(std::max<std::int64_t>(0, first.line.count - std::max<std::int64_t>(own, 2)));
    if (sectionsKeepTheirTimes(s.network.sample_rate))
        extra = std::max(0.0f, static_cast<float>(first.line.count - 2) -
                                   2.0f * static_cast<float>(sectionDelay(s.network.sample_rate, 0)));
    s.trim_most = std::max(0.0f, 0.5f * static_cast<float>(first.line.count) - 3.0f);
    s.trim_base = std::min(extra, s.trim_most);
    s.row_trim.assign(kRows, s.trim_base);
    s.tracker = t_jet_pipe::PitchTracker{};
}

double noteFrequency(int row)
{
    return 440.0 * std::pow(2.0, (row - 69) / 12.0);
}

// The wave coming back to the mouth, `trim` samples short of tube 1's oldest cell (read between
// two cells).
float returningWave(const t_jet_pipe& s, float trim)
{
    const int whole = static_cast<int>(trim);
    const t_cell_float* cell = s.mouth_read;
    for (int i = 0; i < whole; ++i)
        cell = cell->prev;
    const float f = trim - static_cast<float>(whole);
    return f == 0.0f ? cell->value : cell->value + f * (cell->prev->value - cell->value);
}

// The tracker follows row r: a band-pass (Q 2) on its note, and a fresh count that lets the new
// note settle before it trims. Rows the flute does not play are not tracked.
void trackRow(t_jet_pipe& s, int r)
{
    t_jet_pipe::PitchTracker& t = s.tracker;
    t = t_jet_pipe::PitchTracker{};
    if (r < kFirstPlayed || r > kLastPlayed)
        return;
    const double rate = s.network.sample_rate;
    t.period = rate / noteFrequency(r);
    const double w = dsp::kTwoPi * noteFrequency(r) / rate;
    const double alpha = std::sin(w) / 4.0;
    t.b0 = static_cast<float>(alpha / (1.0 + alpha));
    t.a1 = static_cast<float>(-2.0 * std::cos(w) / (1.0 + alpha));
    t.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
    // At least 1024 samples and 4 periods a step: the trim moves some 40 times a second or less.
    // The first 60 ms of a note are its attack, whose pitch the trim does not follow.
    t.wanted = std::max(4, static_cast<int>(std::ceil(1024.0 / t.period)));
    t.skip = std::max(2, static_cast<int>(std::ceil(0.06 * rate / (t.wanted * t.period))));
}

// The band-passed mouth pressure's level below which the tracker takes no step (breath noise).
constexpr float kTrackedLevel = 1.0f;

// One sample of the tracker on the mouth pressure x. Every `wanted` periods, when each of them lay
// within 9 % (some 150 cents) of the note's period (the flute speaks its note, however far the
// cut of its sections or a soft breath has left it, and not an underblown or overblown other
// pitch) and the tone is above breath noise, the row's trim takes 0.8 of the way to
// the note, by the measured ratio of period to trim.
void trackPitch(t_jet_pipe& s, int r, float x)
{
    t_jet_pipe::PitchTracker& t = s.tracker;
    if (!(t.period > 0.0))
        return;
    const float y = t.b0 * (x - t.x2) - t.a1 * t.y1 - t.a2 * t.y2;
    t.x2 = t.x1;
    t.x1 = x;
    const float before = t.y1;
    t.y2 = t.y1;
    t.y1 = dsp::finite_or(y, 0.0f);
    if (!std::isfinite(y)) {
        t.periods = -1;
        return;
    }
    t.since += 1.0;
    t.loudest = std::max(t.loudest, std::fabs(y));
    if (!(before < 0.0f && y >= 0.0f))
        return;
    const double back = 1.0 - static_cast<double>(before) / static_cast<double>(before - y);  // samples since the crossing
    const double elapsed = t.since - back;
    t.since = back;
    if (t.periods < 0) {
        t.periods = 0;
        t.measured = 0.0;
        t.loudest = 0.0f;
        return;
    }
    if (t.periods == 0) {
        t.shortest = t.longest = elapsed;
    } else {
        t.shortest = std::min(t.shortest, elapsed);
        t.longest = std::max(t.longest, elapsed);
    }
    t.measured += elapsed;
    if (++t.periods < t.wanted)
        return;
    const bool onTheNote = t.shortest > 0.91 * t.period && t.longest < 1.09 * t.period;
    const bool heard = t.loudest > kTrackedLevel;
    const double period = t.measured / t.periods;
    t.periods = 0;
    t.measured = 0.0;
    t.loudest = 0.0f;
    if (!onTheNote || !heard)
        return;
    if (t.skip > 0) {
        --t.skip;
        return;
    }
    if (s.row_trim.empty())
        return;
    float& trim = s.row_trim[static_cast<std::size_t>(r - 1)];
    // How much the period follows the trim, from the last two measurements when the trim moved
    // enough between them for the difference to stand above the measurement's own spread. High in
    // the third register the jet's delay sets much of the period, and a sample of trim moves it by
    // a sixth to a half of a sample; the steps grow to match. (A period that moved the other way
    // was still settling from the attack: that pair says nothing.)
    if (t.lastPeriod > 0.0 && std::fabs(trim - t.lastTrim) >= 0.25f) {
        const double follow = (t.lastPeriod - period) / static_cast<double>(trim - t.lastTrim);
        // A note that hardly follows its loop (a soft breath high up, where the jet sets the
        // pitch: a tenth of a sample or less), twice running, is not trimmed further: the trim it
        // would need drives it into another regime. Its trim is held until the next note.
        if (follow >= 0.0) {
            t.slow = follow < 0.12 ? t.slow + 1 : 0;
            if (t.slow >= 2)
                t.held = true;
            t.follow = static_cast<float>(std::clamp(follow, 0.12, 1.2));
        }
    }
    if (t.held)
        return;
    // The trim stays within an eighth of the note's period of the bore's own loop: the loud notes
    // need up to a fifteenth; further, a note is on its way into another regime.
    const float reach = static_cast<float>(0.12 * t.period);
    const float low = std::max(0.0f, s.trim_base - reach);
    const float high = std::min(s.trim_most, s.trim_base + reach);
    const float previous = trim;
    // Each step takes 0.8 of the way; no single step moves more than a tenth of the period.
    const float most = static_cast<float>(0.1 * t.period);
    const float step = std::clamp(0.8f * static_cast<float>(period - t.period) / t.follow, -most, most);
    t.lastPeriod = period;
    t.lastTrim = previous;
    trim = std::clamp(trim + step, low, high);
    t.lastStep = trim - previous;
    // A loop moved by half a sample or more needs a few round trips to settle: the next
    // measurement is not used.
    t.skip = std::fabs(t.lastStep) >= 0.5f ? 1 : 0;
}

constexpr int kGrowthPeriod = 200;

// Block process. Audio thread; real-time safe.
void flute_process(module_record* record, int frames)
{
    JetPipeBuffers b;
    if (!jet_pipe_buffers(record, b) || frames <= 0)
        return;
    t_jet_pipe& s = jet_pipe_of(record);
    t_resonator& network = s.network;
    const JetNoiseFilter noise = jet_noise_filter(s);
    const t_jet_filter* table = jet_filter_table(s);
    const bool updates = b.enable[0] != 0.0f;
    const float pGain = s.pressure_gain;
    int growth = 0;
    for (int i = 0; i < frames; ++i) {
        ++growth;
        const int r = jet_pipe_row_of_pitch(b.pitch[i], kRows);
        if (r != network.current_row) {
            // The new drive gain takes effect with the next block; the fingering and the flow
            // coefficient change at once.
            s.pressure_gain = s.control[static_cast<std::size_t>(r - 1)].pressure_gain;
            select_fingering_row(network, r);
            network.current_row = r;
            s.k_dqin = s.control[static_cast<std::size_t>(r - 1)].k_dqin;
            trackRow(s, r);
        }
        pace_ramps(network);
        const float p = std::max(0.0f, b.pressure[i] * pGain);
        bool grew = false;
        const float incoming = s.row_trim.empty() ? s.mouth_read->value
                                                  : returningWave(s, s.row_trim[static_cast<std::size_t>(r - 1)]);
        const float w = jet_mouth_sample(s, p, incoming, 0.98f, growth == kGrowthPeriod, updates, noise, table,
                                         JetSumOrder::Flute, grew);
        if (grew)
            growth = 0;
        trackPitch(s, r, s.mouth_pressure);
        b.out[i] = s.mouth_pressure * 0.01f;
        s.mouth_write->value = w;
        for (t_resonator_node& node : network.nodes)
            node.tick(node);
        for (t_ending& ending : network.endings)
            ending.tick(ending);
        s.mouth_write = s.mouth_write->prev;
        s.mouth_read = s.mouth_read->prev;
    }
}

// The bore, its fingering and the mouth bound to the first tube. Control thread.
void build_flute(t_jet_pipe& s)
{
    create_pipes_chimneys_flute(s.network);
    jet_pipe_derive(s);
    const float t = 1.0f / s.sample_rate;
    const int c = std::clamp(platform::saturatingCast<int>(std::floor(
                                 s.flue_labium_dist / (s.velocity_table_min * s.convection_factor * t))),
                             1, s.jet_line_length);
    jet_pipe_place_jet(s, c);
    s.filter_index = -1;
    s.y1 = s.y2 = s.w1 = s.w2 = s.qj1 = s.qj2 = 0.0f;
    create_flute_control(s);
    flute_note_tables(s);
    flute_bind_mouth(s);
}

const JetPipeDefaults kFluteDefaults = {
    .canal_length = 0.065512f,
    .canal_height = 0.001f,
    .delta_d = 0.004f,
    .flue_labium_dist = 0.003961f,
    .jet_width = 0.012961f,
    .jet_width_max = 0.05f,
    .constriction_end_correction = 0.00899f,
    .mouth_end_correction = 0.00674f,
    .labium_range = 0.001f,
    .jet_ampli_cst = 1.02f,
    .jet_ampli_cst_max = 5.0f,
    .b_constant = 0.4f,
    .vortex_ampli = 0.98f,
    .vortex_ampli_max = 5.0f,
    .noise_ampli = 0.12f,
    .noise_ampli_max = 10.0f,
    .jet_gain = 19478.551f,
};

constexpr RecordType kFluteType = jet_pipe_record_type(flute_resonator::kTypeId, flute_process);

} // namespace

module_record* create_flute_resonator(const char* init)
{
    return jet_pipe_create(kFluteType, init, kFluteDefaults, build_flute);
}
