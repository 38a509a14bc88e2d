#include "synth/cpu_time_saver_analyzer.h"

#include "engine/dsp/float4.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "engine/time_saver.h"
#include "platform/text.h"
#include "synth/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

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
// before it. The group pass runs up to kLanes of them at once, one per vector lane, on the same
// arithmetic, so that each follower's levels are bit for bit those of its own process call.

// Two vectors of four lanes (SSE, every x86-64): two chains of steps that do not wait for each other.
constexpr int kLanes = 8;
typedef float Lanes __attribute__((vector_size(16)));
typedef std::int32_t LaneInts __attribute__((vector_size(16)));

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

// The whole-block path of process (followStretch and the countdown) for `count` analyzers, 1 to
// kLanes, one per lane. Audio thread, real-time safe.
void followLanes(module_record* const* modules, const float* const* inlets, int count, int frames)
{
    const float* in[kLanes];
    Lanes level[2];
    Lanes threshold[2];
    for (int k = 0; k < kLanes; ++k) {
        const bool used = k < count;
        const time_saver_state* record = stateOf(modules[used ? k : 0]).record;
        in[k] = inlets[used ? k : 0];  // an unused lane repeats the first; its result is dropped
        level[k / 4][k % 4] = record->envelope;
        threshold[k / 4][k % 4] = record->threshold;
    }
    const LaneInts magnitudeBits = LaneInts{} + 0x7FFFFFFF;
    LaneInts lastLoud[2] = {LaneInts{} - 1, LaneInts{} - 1};
    for (int j = 0; j < frames; ++j) {
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const Lanes x = {in[4 * h][j], in[4 * h + 1][j], in[4 * h + 2][j], in[4 * h + 3][j]};
            level[h] = 0.95f * level[h] + 0.05f * x;
            const Lanes magnitude =
                __builtin_bit_cast(Lanes, __builtin_bit_cast(LaneInts, level[h]) & magnitudeBits);
            const LaneInts loud = magnitude >= threshold[h];
            lastLoud[h] = (lastLoud[h] & ~loud) | (loud & j);
        }
    }
    for (int k = 0; k < count; ++k) {
        time_saver_state* record = stateOf(modules[k]).record;
        const std::int32_t last = lastLoud[k / 4][k % 4];
        record->countdown = last < 0 ? record->countdown - frames : record->hold - (frames - 1 - last);
        record->envelope = level[k / 4][k % 4];
    }
}

// The group pass: the members in list order; those on the whole-block path gather into lanes,
// which run before any other member's process, so that every record sees its calls in the
// order the one-by-one schedule gives. Audio thread, real-time safe.
void groupProcess(module_record** modules, int count, int frames)
{
    module_record* gathered[kLanes];
    const float* inlets[kLanes];
    int lanes = 0;
    for (int i = 0; i < count; ++i) {
        module_record* module = modules[i];
        if (const float* inlet = frames > 0 ? wholeBlockInlet(module, frames) : nullptr) {
            gathered[lanes] = module;
            inlets[lanes++] = inlet;
            if (lanes == kLanes) {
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
