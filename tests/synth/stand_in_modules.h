#pragma once
// Stand-in module types for the graph host tests, built like every record-based module family
// builds its modules (allocate with state, module_init, callbacks, init line), but recording what
// the host does to them: the frames of every process call, the parameter value each call saw, the
// MIDI event times each call found, resets, idle calls, messages.
//
// Init line "<rate> <block> [args...] <name>": the first two and the last word are read; the
// words between are the module's own arguments.

#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "engine/module_tree.h"
#include "engine/ports.h"
#include "engine/time_saver.h"
#include "parameters/parameter_t.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace stand_in {

struct InitLine {
    std::string text;
    std::vector<std::string> args;
    std::string name;
};

inline InitLine readInitLine(const char* line)
{
    InitLine init;
    init.text = line ? line : "";
    std::istringstream words(init.text);
    std::vector<std::string> all;
    for (std::string word; words >> word;)
        all.push_back(word);
    if (all.size() >= 3) {
        init.name = all.back();
        init.args.assign(all.begin() + 2, all.end() - 1);
    }
    return init;
}

struct Probe {
    InitLine init;
    // Parameter 1 "level": added to input 1 into output 1 (a source when the input is free).
    Parameter_T<LinearDriver, ParameterFloatValue> level;
    std::vector<int> frames;            // of every process call
    std::vector<float> levelSeen;       // the level at every process call
    std::vector<int> idleFrames;        // of every idle_process call
    int resets = 0;
    std::vector<std::string> messages;
    // MIDI: can_do(0) answers channelSlot + 1 when listening.
    bool listens = false;
    int channelSlot = 0;
    midi_input_state* midi = nullptr;
    std::vector<std::vector<std::uint32_t>> midiTimes;   // the MIDI state's events at every call
    std::vector<std::vector<std::uint32_t>> inletTimes;  // events of an event inlet 1 at every call
    // Event writer: events written into event outlet 1 at the first call.
    std::vector<std::uint32_t> writeTimes;
    // Waker: the record handed over with code 7, woken when a call finds a note in the MIDI state.
    time_saver_state* record = nullptr;
    std::vector<int> dispatched;        // codes received
    int applied = 0;                    // parameter events applied (any kind)
    void* voiceGroup = nullptr;         // handed over with code 6
};

inline Probe& probeOf(module_record* record)
{
    return *module_state_as<Probe>(record);
}

inline std::vector<std::uint32_t> timesOf(const CMidiEventBuffer* events)
{
    std::vector<std::uint32_t> times;
    if (events)
        for (std::uint64_t i = 0; i < events->count(); ++i)
            times.push_back(events->getEvent(i).time);
    return times;
}

inline void probeProcess(module_record* record, int frames)
{
    Probe& p = probeOf(record);
    p.frames.push_back(frames);
    p.levelSeen.push_back(p.level.getValue());
    if (p.listens)
        p.midiTimes.push_back(timesOf(p.midi ? &p.midi->events : nullptr));
    if (record->input_count >= 1 && record->inputs[0]->is_event_port)
        p.inletTimes.push_back(timesOf(port_get_event_buffer(record->inputs[0])));
    if (!p.writeTimes.empty() && record->output_count >= 1) {
        if (CMidiEventBuffer* out = module_get_midi_output_buffer(record, 1)) {
            for (std::uint32_t t : p.writeTimes)
                out->addEvent(t, 0x90, 60, 100);
        }
        p.writeTimes.clear();
    }
    if (p.record && p.midi) {
        const midi_channel_state* channel = p.midi->channels[0];
        if (channel && channel->note_count > 0) {
            p.record->countdown = p.record->hold;
            if (!p.record->awake) {
                p.record->awake = 1;
                time_saver_wake(p.record->parent);
            }
        }
    }
    if (record->output_count >= 1 && !record->outputs[0]->is_event_port) {
        float* out = module_get_output_buffer(record, 1);
        const float* in = record->input_count >= 1 ? module_get_input_buffer(record, 1) : nullptr;
        if (out)
            for (int i = 0; i < frames; ++i)
                out[i] = (in && !record->inputs[0]->is_event_port ? in[i] : 0.0f) + p.level.getValue();
    }
}

inline int probeApply(module_record* record, parameter_event* event)
{
    ++probeOf(record).applied;
    return module_default_set_parameter(record, event);
}

inline void probeIdle(module_record* record, int frames)
{
    probeOf(record).idleFrames.push_back(frames);
}

inline void probeReset(module_record* record)
{
    ++probeOf(record).resets;
}

inline int probeMessage(module_record* record, const char* text, int)
{
    probeOf(record).messages.emplace_back(text ? text : "");
    return 1;
}

inline int probeCanDo(module_record* record, int code)
{
    const Probe& p = probeOf(record);
    if (code == 0)
        return p.listens ? p.channelSlot + 1 : 0;
    if (code == 7)
        return 1;
    return 0;
}

inline int probeDispatch(module_record* record, int code, ...)
{
    Probe& p = probeOf(record);
    p.dispatched.push_back(code);
    va_list args;
    va_start(args, code);
    if (code == 0)
        p.midi = va_arg(args, midi_input_state*);
    else if (code == 7)
        p.record = va_arg(args, time_saver_state*);
    else if (code == 6)
        p.voiceGroup = va_arg(args, void*);
    va_end(args);
    return 1;
}

inline void probeDestroy(module_record* record)
{
    probeOf(record).~Probe();
}

// A probe with the given ports; `eventPorts` marks inlet 1 and outlet 1 as MIDI ports.
inline module_record* makeProbe(const char* line, int inputs, int outputs, bool eventPorts = false)
{
    module_record* record = module_allocate(sizeof(Probe));
    if (!record)
        return nullptr;
    Probe* p = new (module_state(record)) Probe();
    if (!module_init(record, inputs, outputs)) {
        record->destroy = probeDestroy;
        module_free_tree(record);
        return nullptr;
    }
    record->destroy = probeDestroy;
    record->process = probeProcess;
    record->apply_parameter_event = probeApply;
    record->reset = probeReset;
    record->message = probeMessage;
    record->can_do = probeCanDo;
    record->dispatch = probeDispatch;
    if (eventPorts) {
        module_set_event_input(record, 1);
        module_set_event_output(record, 1);
    }
    p->init = readInitLine(line);
    const float initial = p->init.args.empty() ? 0.0f : static_cast<float>(platform::parseDouble(p->init.args[0]));
    p->level.init(1, 0.0f, 1.0f, initial, "level", UnitNumber);
    module_add_parameter(record, &p->level, 0);
    module_set_type_name(record, "probe");
    module_set_instance_name(record, p->init.name.c_str());
    return record;
}

// probe: inlet 1, outlet 1; output = input + level (args: initial level).
inline module_record* probe_new(const char* line)
{
    return makeProbe(line, 1, 1);
}

// sleeper: a probe with an idle_process.
inline module_record* sleeper_new(const char* line)
{
    module_record* record = makeProbe(line, 1, 1);
    if (record)
        record->idle_process = probeIdle;
    return record;
}

// mix2: a probe with two inlets (the second is only connected, never read).
inline module_record* mix2_new(const char* line)
{
    return makeProbe(line, 2, 1);
}

// midi_probe: listens on MIDI channel slot 0 and has an event inlet and outlet.
inline module_record* midi_probe_new(const char* line)
{
    module_record* record = makeProbe(line, 1, 1, true);
    if (record)
        probeOf(record).listens = true;
    return record;
}

// event_writer: writes note events at the times of its args into its event outlet at the first call.
inline module_record* event_writer_new(const char* line)
{
    module_record* record = makeProbe(line, 1, 1, true);
    if (!record)
        return nullptr;
    Probe& p = probeOf(record);
    for (const std::string& word : p.init.args)
        p.writeTimes.push_back(static_cast<std::uint32_t>(platform::parseInt(word.c_str())));
    return record;
}

// nothing: a constructor that makes no module.
inline module_record* nothing_new(const char*)
{
    return nullptr;
}

// container: a container (its process counts, which must never run) holding one probe.
inline module_record* container_new(const char* line)
{
    const InitLine init = readInitLine(line);
    module_record* container = create_module_from_line(("0 0 " + init.name).c_str());
    if (!container)
        return nullptr;
    module_set_type_name(container, "test_container");
    container->process = [](module_record*, int) { ADD_FAILURE() << "a container was run"; };
    module_record* child = probe_new(("44100 1024 " + init.name + "_inner").c_str());
    if (!child) {
        module_free_tree(container);
        return nullptr;
    }
    module_set_listed(child, 1);
    module_append_child(container, child);
    return container;
}

} // namespace stand_in
