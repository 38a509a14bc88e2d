#pragma once
// The band-limited edge ring of `pm_vco`. Every discontinuity of the saw and pulse waves (an edge)
// emits one windowed-sinc impulse read from a shared table with sub-sample placement; the live
// impulses are summed into a leaky integrator whose negative is the wave. The times of the edges
// live in a ring of 16 segment records per oscillator: each record marks one edge and the stretch
// of waveform that follows it.
//
// An impulse covers 26 samples and its centre sounds 13 samples after its start, so the wave lags
// the periods that drive it by 13 samples. The oscillator keeps every stretch at least 2 samples
// long, so at most 13 impulses live at once and the ring never restarts a record still sounding.
//
// Plain data and inline-free routines without allocation: audio thread (wave steps), or the
// control thread while the owning module is not processing (ring fills).

#include <cstdint>

constexpr int kPmVcoImpulseTableSize = 833;  // 26 samples at 32 points per sample, plus one
constexpr int kPmVcoImpulseCentre = 13;      // samples from an impulse's start to its centre
constexpr int kPmVcoSegments = 16;

// The shared impulse table: entry k is the windowed sinc at k/32 samples, 1 at entry 416. Filled
// once, on first use (thread-safe); read-only afterwards.
const float* pm_vco_impulse_table();

struct pm_vco_segment {
    float level;            // +1 rising, -1 falling (pulse ring); +1 (saw ring)
    float sub_weight;       // +1, -1 or 0: how the sub amount changes this edge's height
    float height_with_sub;  // level + sub weight x sub amount, or level without a sub
    float time;             // samples since the edge; negative while it lies in the future
    float fraction;         // between table entries `table_index` and the next
    std::int32_t table_index;  // 32 x time at the edge, then +32 per sample
    std::uint8_t active;    // the impulse is still being read
    std::int32_t kind;      // 0: the stretch after this edge lasts period - width; 1: width
    pm_vco_segment* next;
    pm_vco_segment* previous;
    float height;           // the height this edge's impulse is read with, fixed when it starts
};

// One oscillator's wave state: the ring, the integrator and the counters the wave steps keep.
// Holds pointers into itself: never copied.
struct PmVcoEdges {
    pm_vco_segment ring[kPmVcoSegments] = {};
    pm_vco_segment* current = nullptr;
    float y = 0.0f;            // leaky integrator; the wave is -y
    float masterPhase = 0.0f;  // samples since the master cycle restarted (synchronised waves)
    float s = 0.0f;            // the trivial saw, 13 samples ahead of the output
    float k = 0.0f;            // saw slope, -1 / period

    PmVcoEdges() = default;
    PmVcoEdges(const PmVcoEdges&) = delete;
    PmVcoEdges& operator=(const PmVcoEdges&) = delete;
};

// Fills the ring for the pulse and synchronised waves: even records rise (sub weight +1 for
// i mod 4 = 0, -1 for i mod 4 = 2), odd records fall (sub weight 0); kinds alternate 0, 1; all at
// time 0 and inactive. The first record becomes current.
void pm_vco_init_segment_ring(PmVcoEdges& edges);
// The saw's fill: every level +1, sub weights alternating +1 / -1, time -100, inactive, kind 0.
// The first record becomes current.
void pm_vco_init_saw_ring(PmVcoEdges& edges);
// Height with sub of every record for a sub amount a (no sub at 0.01 or less).
void pm_vco_update_heights(PmVcoEdges& edges, float sub_amount);

// Starts an edge x samples ago (0 <= x < 1); an edge found one sample late or more starts at time
// 0.99 (index 31, fraction 0.68) instead.
void pm_vco_start_edge(pm_vco_segment& segment, float x, float height);
// Places an edge at `time` (negative: in the future), active; it adds nothing until its time
// reaches 0.
void pm_vco_schedule_edge(pm_vco_segment& segment, float time, float height);
// This sample's sum of the live impulses: the current record first, then the previous records
// while they are active; every record read moves on by one sample.
float pm_vco_read_impulses(PmVcoEdges& edges);

// The four wave steps, one sample each; they return the wave before any high-pass. `period` is
// the ramped oscillator period (the slave period when synchronised), `width` the pulse width in
// samples, `master` the master period, all in samples.
float pm_vco_pulse_step(PmVcoEdges& edges, float period, float width);
float pm_vco_saw_step(PmVcoEdges& edges, float period);
float pm_vco_sync_pulse_step(PmVcoEdges& edges, float period, float width, float master);
float pm_vco_sync_saw_step(PmVcoEdges& edges, float period, float master);
