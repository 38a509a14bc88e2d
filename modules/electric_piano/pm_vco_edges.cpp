#include "modules/electric_piano/pm_vco_edges.h"

#include "engine/dsp/constants.h"
#include "platform/convert.h"

#include <array>
#include <cmath>

namespace {

constexpr int kPointsPerSample = 32;
constexpr int kLastReadIndex = kPmVcoImpulseTableSize - 2;  // 831: every read also takes index + 1
constexpr float kPulseLeak = 0.999995f;
constexpr float kSawLeak = 0.9995f;
constexpr float kLateTime = 0.99f;
constexpr std::int32_t kLateIndex = 31;
constexpr float kLateFraction = 0.68f;
constexpr float kLatestRestart = 0.99f;  // a master restart found late counts as this many samples ago

// Sets time, table index and fraction for an edge `time` samples ago. The index saturates for
// edges very far in the future; they stay silent until they come near.
void place(pm_vco_segment& segment, float time)
{
    segment.time = time;
    const float position = static_cast<float>(kPointsPerSample) * time;
    const float whole = std::floor(position);
    segment.table_index = platform::saturatingCast<std::int32_t>(whole);
    segment.fraction = position - whole;
}

float readOne(pm_vco_segment& segment, const float* table)
{
    float value = 0.0f;
    if (segment.table_index > kLastReadIndex) {
        segment.active = 0;
    } else if (segment.table_index >= 0) {
        const auto i = static_cast<std::size_t>(segment.table_index);
        value = ((1.0f - segment.fraction) * table[i] + segment.fraction * table[i + 1]) * segment.height;
    }
    if (segment.table_index <= kLastReadIndex)  // a finished impulse no longer counts: no overflow
        segment.table_index += kPointsPerSample;
    segment.time += 1.0f;
    return value;
}

// The stretch that follows the current record's edge.
float stretchOf(const pm_vco_segment& segment, float period, float width)
{
    return segment.kind == 0 ? period - width : width;
}

float integrate(PmVcoEdges& edges, float v, float leak)
{
    edges.y = edges.y * leak + v;
    return -edges.y;
}

void advanceTo(PmVcoEdges& edges, float x, float height)
{
    pm_vco_segment* next = edges.current->next;
    pm_vco_start_edge(*next, x, height);
    edges.current = next;
}

// The saw's edge test: q = s / k is minus the samples until the trivial saw reaches 0; the edge
// starts 13 samples before that, at x = q + 13 (late when q >= -12). False when no edge is due.
bool sawEdgeDue(const PmVcoEdges& edges, float& x)
{
    const float q = edges.s / edges.k;
    if (!(q >= -static_cast<float>(kPmVcoImpulseCentre)))
        return false;
    x = q + static_cast<float>(kPmVcoImpulseCentre);
    return true;
}

} // namespace

const float* pm_vco_impulse_table()
{
    static const std::array<float, kPmVcoImpulseTableSize> table = [] {
        std::array<float, kPmVcoImpulseTableSize> t{};
        for (int k = 0; k < kPmVcoImpulseTableSize; ++k) {
            const float u = static_cast<float>(k) / 32.0f - 13.0f;
            t[static_cast<std::size_t>(k)] =
                u == 0.0f ? 1.0f
                          : 0.5f * (std::cos(u * 0.23271057f) + 1.0f) * std::sin(u * dsp::kPiF) / (u * dsp::kPiF);
        }
        return t;
    }();
    return table.data();
}

namespace {

void linkRing(PmVcoEdges& edges)
{
    for (int i = 0; i < kPmVcoSegments; ++i) {
        pm_vco_segment& r = edges.ring[i];
        r.next = &edges.ring[(i + 1) % kPmVcoSegments];
        r.previous = &edges.ring[(i + kPmVcoSegments - 1) % kPmVcoSegments];
    }
    edges.current = &edges.ring[0];
}

} // namespace

void pm_vco_init_segment_ring(PmVcoEdges& edges)
{
    for (int i = 0; i < kPmVcoSegments; ++i) {
        pm_vco_segment& r = edges.ring[i];
        const bool rising = i % 2 == 0;
        r.level = rising ? 1.0f : -1.0f;
        r.sub_weight = rising ? (i % 4 == 0 ? 1.0f : -1.0f) : 0.0f;
        r.height_with_sub = r.level;
        r.height = r.level;
        r.time = 0.0f;
        r.fraction = 0.0f;
        r.table_index = 0;
        r.active = 0;
        r.kind = i % 2;
    }
    linkRing(edges);
}

void pm_vco_init_saw_ring(PmVcoEdges& edges)
{
    for (int i = 0; i < kPmVcoSegments; ++i) {
        pm_vco_segment& r = edges.ring[i];
        r.level = 1.0f;
        r.sub_weight = i % 2 == 0 ? 1.0f : -1.0f;
        r.height_with_sub = r.level;
        r.height = r.level;
        r.time = -100.0f;
        r.fraction = -0.0f;
        r.table_index = -100 * kPointsPerSample;
        r.active = 0;
        r.kind = 0;
    }
    linkRing(edges);
}

void pm_vco_update_heights(PmVcoEdges& edges, float sub_amount)
{
    for (pm_vco_segment& r : edges.ring)
        r.height_with_sub = sub_amount > 0.01f ? r.level + r.sub_weight * sub_amount : r.level;
}

void pm_vco_start_edge(pm_vco_segment& segment, float x, float height)
{
    segment.height = height;
    segment.active = 1;
    if (x >= 1.0f) {
        segment.time = kLateTime;
        segment.table_index = kLateIndex;
        segment.fraction = kLateFraction;
        return;
    }
    place(segment, x);
}

void pm_vco_schedule_edge(pm_vco_segment& segment, float time, float height)
{
    segment.height = height;
    segment.active = 1;
    place(segment, time);
}

float pm_vco_read_impulses(PmVcoEdges& edges)
{
    const float* table = pm_vco_impulse_table();
    pm_vco_segment* current = edges.current;
    float sum = 0.0f;
    if (current->active)
        sum += readOne(*current, table);
    else
        current->time += 1.0f;  // the stretch runs on after its impulse has ended
    pm_vco_segment* r = current->previous;
    for (int n = 1; n < kPmVcoSegments && r->active; ++n, r = r->previous)
        sum += readOne(*r, table);
    return sum;
}

float pm_vco_pulse_step(PmVcoEdges& edges, float period, float width)
{
    const float x = edges.current->time - stretchOf(*edges.current, period, width);
    if (x >= 0.0f)
        advanceTo(edges, x, edges.current->next->height_with_sub);
    return integrate(edges, pm_vco_read_impulses(edges), kPulseLeak);
}

float pm_vco_saw_step(PmVcoEdges& edges, float period)
{
    float x = 0.0f;
    if (sawEdgeDue(edges, x)) {
        advanceTo(edges, x, edges.current->next->height_with_sub);
        edges.s += 1.0f;
    }
    edges.k = -1.0f / period;
    const float v = pm_vco_read_impulses(edges) + edges.k;
    edges.s += edges.k;
    return integrate(edges, v, kSawLeak);
}

float pm_vco_sync_pulse_step(PmVcoEdges& edges, float period, float width, float master)
{
    float d = edges.masterPhase - master;
    float x = edges.current->time - stretchOf(*edges.current, period, width);
    if (!(d >= 0.0f)) {
        edges.masterPhase += 1.0f;
        if (x >= 0.0f)
            advanceTo(edges, x, edges.current->next->level);
    } else {
        if (d >= 1.0f)
            d = kLatestRestart;
        // An edge that fell due before the restart still sounds.
        if (x >= 0.0f && x > d)
            advanceTo(edges, x, edges.current->next->level);
        pm_vco_segment* next = edges.current->next;
        if (next->level > 0.0f) {
            // Into the low stretch at the restart.
            advanceTo(edges, d, next->level);
        } else {
            // Already low: the low stretch lasts its full length from the restart.
            const float length = stretchOf(*edges.current, period, width);
            pm_vco_schedule_edge(*next, d - length, next->level);
            edges.current = next;
        }
        edges.masterPhase = d + 1.0f;
    }
    return integrate(edges, pm_vco_read_impulses(edges), kPulseLeak);
}

float pm_vco_sync_saw_step(PmVcoEdges& edges, float period, float master)
{
    float d = edges.masterPhase - master;
    float x = 0.0f;
    const bool due = sawEdgeDue(edges, x);
    if (!(d >= 0.0f)) {
        edges.masterPhase += 1.0f;
        if (due) {
            advanceTo(edges, x, 1.0f);
            edges.s += 1.0f;
        }
    } else {
        if (d >= 1.0f)
            d = kLatestRestart;
        if (due && x > d) {
            advanceTo(edges, x, 1.0f);
            edges.s += 1.0f;
        }
        // The reset edge brings the trivial saw back to its start value by the time its impulse
        // centre sounds, 13 samples from its start.
        const float h = edges.k * (d - static_cast<float>(kPmVcoImpulseCentre)) + 1.0f - edges.s;
        advanceTo(edges, d, h);
        edges.s += h;
        edges.masterPhase = d + 1.0f;
    }
    edges.k = -1.0f / period;
    const float v = pm_vco_read_impulses(edges) + edges.k;
    edges.s += edges.k;
    return integrate(edges, v, kPulseLeak);
}
