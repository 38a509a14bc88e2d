#include "synth/cpu_time_saver_analyzer.h"

#include "engine/dsp/float4.h"
#include "engine/dsp/voice_lanes.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "engine/time_saver.h"
#include "platform/text.h"
#include "platform/vector_lanes.h"
#include "synth/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {


struct AnalyzerState {
    time_saver_state* record;  // owned by the graph host; null until dispatch 7
};

AnalyzerState& stateOf(module_record* record)
{
    return *module_state_as<AnalyzerState>(record);
}

bool voiceAwake(const time_saver_state* record)
{
    return record->child_group && record->child_group->count > 0;
}

void fallAsleep(time_saver_state* record)
{
    record->awake = 0;
    if (record->parent && record->parent->count > 0)
        --record->parent->count;
}

// The follower over `count` samples of one inlet, from and back into `level`; answers the index of
// the last sample at which the level is loud, or -1. The levels of a stretch go through a local
// buffer and are searched from its end, where a sounding voice is loud. Audio thread, real-time
// safe.
int followStretch(const float* in, int count, float& level, float threshold)
{
    constexpr int kStretch = 128;
    float levels[kStretch];
    float follower = level;
    int lastLoud = -1;
    for (int start = 0; start < count; start += kStretch) {
        const int length = count - start < kStretch ? count - start : kStretch;
        // The input's share of each step first, four at a time, then the recursion over it.
        int j = 0;
        for (; j + 4 <= length; j += 4)
            storeFloat4(levels + j, 0.05f * loadFloat4(in + start + j));
        for (; j < length; ++j)
            levels[j] = 0.05f * in[start + j];
#pragma GCC unroll 4
        for (j = 0; j < length; ++j) {
            follower = 0.95f * follower + levels[j];
            levels[j] = follower;
        }
        for (int j = length - 1; j >= 0; --j) {
            if (std::fabs(levels[j]) >= threshold) {
                lastLoud = start + j;
                break;
            }
        }
    }
    level = follower;
    return lastLoud;
}

// Audio thread, real-time safe.
void process(module_record* module, int frames)
{
    time_saver_state* record = stateOf(module).record;
    // While a voice of the group below sounds, the mono record stays awake without counting down.
    if (!record || !record->awake || module->input_count <= 0 || voiceAwake(record))
        return;
    float level = record->envelope;
    for (int inlet = 1; inlet <= module->input_count; ++inlet) {
        const float* in = module_get_input_buffer(module, inlet);
        if (!in)
            continue;
        if (record->awake && record->countdown >= frames && record->hold >= frames) {
            // No stretch of quiet samples in this block can run the countdown out, so the record
            // stays awake through it: the countdown ends reloaded at the last loud sample, less
            // the quiet ones after it (or less the whole block when none is loud).
            const int lastLoud = followStretch(in, frames, level, record->threshold);
            record->countdown = lastLoud < 0 ? record->countdown - frames : record->hold - (frames - 1 - lastLoud);
            record->envelope = level;
            continue;
        }
        // The follower and the countdown run in locals (the inlet's samples could alias the
        // record); they go back to the record before a wake-up or a fall asleep walks the chain.
        const float threshold = record->threshold;
        const std::int32_t hold = record->hold;
        std::int32_t countdown = record->countdown;
        bool awake = record->awake != 0;
        for (int i = 0; i < frames; ++i) {
            level = 0.95f * level + 0.05f * in[i];
            // A loud sample reloads the countdown, and the follower goes on over the rest of the
            // block: the silence is then counted from the last loud sample, and the record falls
            // asleep at the same sample whatever the host's block size.
            if (std::fabs(level) >= threshold) {
                countdown = hold;
                if (!awake) {
                    record->envelope = level;
                    record->countdown = countdown;
                    record->awake = 1;
                    time_saver_wake(record->parent);
                    countdown = record->countdown;
                    awake = record->awake != 0;
                }
                continue;
            }
            if (countdown > 0) {
                --countdown;
            } else if (awake) {
                record->envelope = level;
                record->countdown = countdown;
                fallAsleep(record);
                countdown = record->countdown;
                awake = record->awake != 0;
            }
        }
        record->envelope = level;
        record->countdown = countdown;
    }
    if (!record->awake) {
        // The whole of each inlet buffer, not only this block: the skipped modules leave their
        // outputs as they are, and later blocks (of any length up to the buffer's) must read
        // silence there. The graph host's buffers hold Synth::kBlockSize samples; a caller that
        // runs longer blocks has buffers at least that long.
        const int length = frames > Synth::kBlockSize ? frames : Synth::kBlockSize;
        for (int inlet = 1; inlet <= module->input_count; ++inlet) {
            float* in = module_get_input_buffer(module, inlet);
            if (in)
                std::fill(in, in + length, 0.0f);
        }
    }
}

// --- Several analyzers in one pass ---
//
// The voices' analyzers stand side by side in the schedule, and a sounding voice's analyzer takes
// the whole-block path of process every block: a follower whose every step waits for the one
// before it. The group pass runs up to 16, 32 or 64 of them at once, one per vector lane, on the
// same arithmetic, so that each follower's levels are bit for bit those of its own process call.

// Each pass runs up to four vectors of lanes: four chains of steps that do not wait for each other.
// The vectors are as wide as the processor offers, chosen once when the library loads: 4 lanes
// (SSE, every x86-64), 8 (AVX 2) or 16 (AVX-512). The build keeps -ffp-contract=off, so no width
// fuses a multiply and an add.
constexpr int kVectors = 4;
constexpr int kMostLanes = 16 * kVectors;

// Read once when the library loads: nothing on the audio path asks the processor.
const int kWidestLanes = platform::widestFloatLanes();

// The inlet of an analyzer whose process would take the whole-block path (one inlet, awake, no
// voice below it sounding, a countdown and a hold that no stretch of quiet samples in the block
// can run out), else null.
const float* wholeBlockInlet(module_record* module, int frames)
{
    const time_saver_state* record = stateOf(module).record;
    if (!record || !record->awake || module->input_count != 1 || voiceAwake(record))
        return nullptr;
    if (record->countdown < frames || record->hold < frames)
        return nullptr;
    return module_get_input_buffer(module, 1);
}

// Index c of a shuffle that works within each quarter (four lanes) of two W-lane vectors a and b,
// as the SSE shuffles do within a register: 0 interleaves the quarters' first halves (a0 b0 a1 b1),
// 1 their second halves (a2 b2 a3 b3), 2 joins the first halves (a0 a1 b0 b1), 3 the second
// halves (a2 a3 b2 b3).
constexpr int quarterIndex(int c, int kind, int width)
{
    const int base = c & ~3;
    const int p = c & 3;
    switch (kind) {
    case 0:
        return base + p / 2 + (p % 2 ? width : 0);
    case 1:
        return base + 2 + p / 2 + (p % 2 ? width : 0);
    case 2:
        return p < 2 ? base + p : width + base + p - 2;
    default:
        return p < 2 ? base + 2 + p : width + base + p;
    }
}

// The helpers take and give their vectors by reference: they are compiled into the function that
// runs the lanes, whose target decides the registers, and no vector crosses a call.
template <int Kind, typename F, std::size_t... C>
[[gnu::always_inline]] inline void shuffleQuarters(const F& a, const F& b, F& out, std::index_sequence<C...>)
{
    constexpr int width = static_cast<int>(sizeof...(C));
    out = __builtin_shufflevector(a, b, quarterIndex(static_cast<int>(C), Kind, width)...);
}

// Eight samples from `j` on of the W inlets of one vector, times 0.05 (the input's share of a
// follower step), as eight vectors: lane k of x[s] holds inlet k's sample j + s. Each inlet's
// eight samples load whole; the first four of inlet 4c + i go to quarter c of row i, the last four
// to quarter c of row 4 + i, and a 4 x 4 transposition within each quarter puts them in place.
template <int W>
[[gnu::always_inline]] inline void loadEightSamples(const float* const* in, int j, typename VoiceLanes<W>::F* x)
{
    using F = typename VoiceLanes<W>::F;
    typedef float F8 __attribute__((vector_size(32)));
    F rows[8];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        F8 a;
        std::memcpy(&a, in[i] + j, sizeof a);
        if constexpr (W == 4) {
            rows[i] = __builtin_shufflevector(a, a, 0, 1, 2, 3);
            rows[4 + i] = __builtin_shufflevector(a, a, 4, 5, 6, 7);
        } else {
            F8 b;
            std::memcpy(&b, in[4 + i] + j, sizeof b);
            if constexpr (W == 8) {
                rows[i] = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
                rows[4 + i] = __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
            } else {
                F8 c;
                F8 d;
                std::memcpy(&c, in[8 + i] + j, sizeof c);
                std::memcpy(&d, in[12 + i] + j, sizeof d);
                const F ab = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
                const F cd = __builtin_shufflevector(c, d, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
                rows[i] = __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
                rows[4 + i] = __builtin_shufflevector(ab, cd, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
            }
        }
    }
    constexpr auto lanes = std::make_index_sequence<W>{};
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        F t[4];
        shuffleQuarters<0>(rows[4 * h], rows[4 * h + 1], t[0], lanes);
        shuffleQuarters<1>(rows[4 * h], rows[4 * h + 1], t[1], lanes);
        shuffleQuarters<0>(rows[4 * h + 2], rows[4 * h + 3], t[2], lanes);
        shuffleQuarters<1>(rows[4 * h + 2], rows[4 * h + 3], t[3], lanes);
        shuffleQuarters<2>(t[0], t[2], x[4 * h], lanes);
        shuffleQuarters<3>(t[0], t[2], x[4 * h + 1], lanes);
        shuffleQuarters<2>(t[1], t[3], x[4 * h + 2], lanes);
        shuffleQuarters<3>(t[1], t[3], x[4 * h + 3], lanes);
    }
#pragma GCC unroll 8
    for (int s = 0; s < 8; ++s)
        x[s] = 0.05f * x[s];
}

// The whole-block path of process (followStretch and the countdown) for `count` analyzers, up to
// W * V, one per lane of V vectors of W lanes. As in followStretch, the levels of a stretch go
// through a local buffer and are searched from its end. Audio thread, real-time safe.
template <int W, int V>
[[gnu::always_inline]] inline void followLanesOf(module_record* const* modules, const float* const* inlets, int count,
                                                 int frames)
{
    using F = typename VoiceLanes<W>::F;
    using I = typename VoiceLanes<W>::I;
    const float* in[W * V];
    F level[V];
    F threshold[V];
    I unused[V];  // set in the lanes past `count`, which need no search
    for (int k = 0; k < W * V; ++k) {
        const bool used = k < count;
        const time_saver_state* record = stateOf(modules[used ? k : 0]).record;
        in[k] = inlets[used ? k : 0];  // an unused lane repeats the first; its result is dropped
        level[k / W][k % W] = record->envelope;
        threshold[k / W][k % W] = record->threshold;
        unused[k / W][k % W] = used ? 0 : -1;
    }
    const I magnitudeBits = I{} + 0x7FFFFFFF;
    I lastLoud[V];
    for (int v = 0; v < V; ++v)
        lastLoud[v] = I{} - 1;
    constexpr int kStretch = 32;
    F levels[kStretch][V];
    for (int start = 0; start < frames; start += kStretch) {
        const int length = frames - start < kStretch ? frames - start : kStretch;
        int j = 0;
        for (; j + 8 <= length; j += 8) {
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) {
                F x[8];
                loadEightSamples<W>(in + v * W, start + j, x);
#pragma GCC unroll 8
                for (int s = 0; s < 8; ++s) {
                    level[v] = 0.95f * level[v] + x[s];
                    levels[j + s][v] = level[v];
                }
            }
        }
        for (; j < length; ++j) {
            for (int v = 0; v < V; ++v) {
                F x;
                for (int k = 0; k < W; ++k)
                    x[k] = in[v * W + k][start + j];
                level[v] = 0.95f * level[v] + 0.05f * x;
                levels[j][v] = level[v];
            }
        }
        for (int v = 0; v < V; ++v) {
            I found = unused[v];
            for (j = length - 1; j >= 0; --j) {
                const F magnitude = __builtin_bit_cast(F, __builtin_bit_cast(I, levels[j][v]) & magnitudeBits);
                const I loud = (magnitude >= threshold[v]) & ~found;
                lastLoud[v] = (lastLoud[v] & ~loud) | (loud & (start + j));
                found |= loud;
                if (!anyLane<W>(~found))
                    break;
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        time_saver_state* record = stateOf(modules[k]).record;
        const std::int32_t last = lastLoud[k / W][k % W];
        record->countdown = last < 0 ? record->countdown - frames : record->hold - (frames - 1 - last);
        record->envelope = level[k / W][k % W];
    }
}

// As few vectors of W lanes as `count` analyzers (1 to W * kVectors) fill.
template <int W>
[[gnu::always_inline]] inline void followLanesWide(module_record* const* modules, const float* const* inlets,
                                                   int count, int frames)
{
    switch ((count + W - 1) / W) {
    case 1:
        followLanesOf<W, 1>(modules, inlets, count, frames);
        break;
    case 2:
        followLanesOf<W, 2>(modules, inlets, count, frames);
        break;
    case 3:
        followLanesOf<W, 3>(modules, inlets, count, frames);
        break;
    default:
        followLanesOf<W, 4>(modules, inlets, count, frames);
        break;
    }
}

void followLanes4(module_record* const* modules, const float* const* inlets, int count, int frames)
{
    followLanesWide<4>(modules, inlets, count, frames);
}

[[gnu::target("avx2")]] void followLanes8(module_record* const* modules, const float* const* inlets, int count,
                                          int frames)
{
    followLanesWide<8>(modules, inlets, count, frames);
}

[[gnu::target("avx2,avx512f,avx512vl,avx512bw,avx512dq")]] void followLanes16(module_record* const* modules,
                                                                             const float* const* inlets, int count,
                                                                             int frames)
{
    followLanesWide<16>(modules, inlets, count, frames);
}

// Up to kVectors * kWidestLanes analyzers on the whole-block path in one pass. Audio thread,
// real-time safe.
void followLanes(module_record* const* modules, const float* const* inlets, int count, int frames)
{
    if (kWidestLanes >= 16)
        followLanes16(modules, inlets, count, frames);
    else if (kWidestLanes >= 8)
        followLanes8(modules, inlets, count, frames);
    else
        followLanes4(modules, inlets, count, frames);
}

// The group pass: the members in list order; those on the whole-block path gather into lanes,
// which run before any other member's process, so that every record sees its calls in the
// order the one-by-one schedule gives. Audio thread, real-time safe.
void groupProcess(module_record** modules, int count, int frames)
{
    const int most = kVectors * kWidestLanes;
    module_record* gathered[kMostLanes];
    const float* inlets[kMostLanes];
    int lanes = 0;
    for (int i = 0; i < count; ++i) {
        module_record* module = modules[i];
        if (const float* inlet = frames > 0 ? wholeBlockInlet(module, frames) : nullptr) {
            gathered[lanes] = module;
            inlets[lanes++] = inlet;
            if (lanes == most) {
                followLanes(gathered, inlets, lanes, frames);
                lanes = 0;
            }
            continue;
        }
        if (lanes > 0)
            followLanes(gathered, inlets, lanes, frames);
        lanes = 0;
        process(module, frames);
    }
    if (lanes > 0)
        followLanes(gathered, inlets, lanes, frames);
}

int canDo(module_record*, int code)
{
    return code == kCapabilityTimeSaverRecord ? 1 : 0;
}

// Code 7 with a time_saver_state pointer. Control thread, while the graph is built.
int dispatch(module_record* module, int code, ...)
{
    if (code != kCapabilityTimeSaverRecord)
        return 0;
    va_list args;
    va_start(args, code);
    stateOf(module).record = va_arg(args, time_saver_state*);
    va_end(args);
    return 1;
}

} // namespace

const time_saver_state* cpu_time_saver_analyzer_record(const module_record* module)
{
    if (!module || module->process != process)
        return nullptr;
    return module_state_as<AnalyzerState>(const_cast<module_record*>(module))->record;
}

module_record* cpu_time_saver_analyzer_new(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    int inlets = 0;
    char name[64] = "";
    platform::scanC(line ? line : "", "%f %d %d %63s", &rate, &block, &inlets, name);
    module_record* module = module_allocate(sizeof(AnalyzerState));
    if (!module)
        return nullptr;
    if (!module_init(module, inlets, 0)) {
        engine_message_format("can't create cpu_time_saver_analyzer %s with %d inlets\n", name, inlets);
        module_free_tree(module);
        return nullptr;
    }
    module->process = process;
    module->group_process = groupProcess;
    module->can_do = canDo;
    module->dispatch = dispatch;
    module_set_type_name(module, "cpu_time_saver_analyzer");
    module_set_instance_name(module, name);
    return module;
}
