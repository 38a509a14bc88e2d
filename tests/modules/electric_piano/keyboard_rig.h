#pragma once
// Drives a polyphonic keyboard module the way the graph host does: MIDI goes into a MIDI input
// state once per chunk of 128 samples (event times relative to the chunk), dispatch code 0 hands
// the state over with block time 0, and the module then runs two sub-blocks of 64 samples, so the
// block time and read cursor advance inside a chunk. Every outlet is recorded sample by sample.

#include "engine/midi_input_state.h"
#include "engine/midi_input_state_extra.h"
#include "engine/module.h"
#include "parameters/parameter.h"
#include "platform/deferred_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace keyboard_test {

constexpr int kChunk = 128;
constexpr int kSubBlock = 64;

// One MIDI message at an absolute sample time of the rig.
struct Midi {
    int time;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    float value = 0.0f;
};

inline Midi on(int time, int note, int velocity = 100, int channel = 0)
{
    return {time, static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note),
            static_cast<std::uint8_t>(velocity)};
}
inline Midi off(int time, int note, int channel = 0)
{
    return {time, static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note), 0};
}
inline Midi cc(int time, int controller, int value, int channel = 0)
{
    return {time, static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(controller),
            static_cast<std::uint8_t>(value)};
}
inline Midi bend(int time, int value14)
{
    return {time, 0xE0, static_cast<std::uint8_t>(value14 & 0x7F), static_cast<std::uint8_t>((value14 >> 7) & 0x7F)};
}

// A gate change of one voice: (voice, sample, new gate value).
using GateEdge = std::tuple<int, int, float>;

class KeyboardRig {
public:
    explicit KeyboardRig(module_record* r) : record(r), midi(midi_state_new())
    {
        if (!record)
            return;
        const int ports = record->input_count + record->output_count;
        buffers.assign(static_cast<std::size_t>(ports), std::vector<float>(kSubBlock, 0.0f));
        auto** table = static_cast<float**>(std::calloc(static_cast<std::size_t>(ports), sizeof(float*)));
        for (int i = 0; i < ports; ++i)
            table[i] = buffers[static_cast<std::size_t>(i)].data();
        record->buffer_table = table;
        voices = record->output_count / 3;
        traces.assign(static_cast<std::size_t>(record->output_count), {});
        // The graph host acquires the slot the module asks for at set-up.
        const int slot = record->can_do(record, 0) - 1;
        if (slot != 0 && slot != kMidiOmniSlot)
            midi_state_acquire_channel(midi, slot);
    }
    ~KeyboardRig()
    {
        module_free_tree(record);
        midi_state_free(midi);
    }
    KeyboardRig(const KeyboardRig&) = delete;
    KeyboardRig& operator=(const KeyboardRig&) = delete;

    // Sets a parameter in its own units (event kind 7); fails the test when there is none.
    void set(const char* name, float value)
    {
        parameter_node* node = module_find_parameter_by_name(record, name);
        ASSERT_NE(node, nullptr) << name;
        parameter_event event{};
        event.kind = kParameterEventValue;
        event.parameter_id = node->parameter->getId();
        event.value = value;
        record->apply_parameter_event(record, &event);
        // Time for the helper thread to deliver what the change asked for (the unison rings).
        platform::DeferredBlock::serviceRequests();
    }
    float get(const char* name)
    {
        parameter_node* node = module_find_parameter_by_name(record, name);
        return node ? node->parameter->getValue() : -1000.0f;
    }
    float getById(int id)
    {
        parameter_node* node = module_find_parameter_by_id(record, id);
        return node ? node->parameter->getValue() : -1000.0f;
    }

    // Renders `samples` more samples (a multiple of the chunk), feeding the events whose times
    // fall inside each chunk. Event times are absolute; the rig's clock starts at 0.
    void run(int samples, const std::vector<Midi>& events = {})
    {
        for (int done = 0; done < samples; done += kChunk) {
            midi_state_reset(midi);
            for (const Midi& m : events) {
                if (m.time >= now && m.time < now + kChunk) {
                    MidiEvent e{};
                    e.time = static_cast<std::uint32_t>(m.time - now);
                    e.status = m.status;
                    e.data1 = m.data1;
                    e.data2 = m.data2;
                    e.value = m.value;
                    midi_state_add_event(midi, e);
                }
            }
            record->dispatch(record, 0, midi, 0);
            for (int sub = 0; sub < kChunk; sub += kSubBlock) {
                if (sync)
                    for (int i = 0; i < kSubBlock; ++i)
                        buffers[0][static_cast<std::size_t>(i)] = sync(now + sub + i);
                record->process(record, kSubBlock);
                for (int o = 0; o < record->output_count; ++o) {
                    const std::vector<float>& b = buffers[static_cast<std::size_t>(record->input_count + o)];
                    traces[static_cast<std::size_t>(o)].insert(traces[static_cast<std::size_t>(o)].end(), b.begin(), b.end());
                }
            }
            now += kChunk;
        }
    }

    const std::vector<float>& gate(int voice) const { return traces[static_cast<std::size_t>(3 * voice)]; }
    const std::vector<float>& pitch(int voice) const { return traces[static_cast<std::size_t>(3 * voice + 1)]; }
    const std::vector<float>& level(int voice) const { return traces[static_cast<std::size_t>(3 * voice + 2)]; }

    // Every gate change of every voice, in time order (voices in order within a sample); the gate
    // is taken as 0 before the first sample.
    std::vector<GateEdge> gateEdges() const
    {
        std::vector<GateEdge> edges;
        const int length = voices > 0 ? static_cast<int>(gate(0).size()) : 0;
        std::vector<float> previous(static_cast<std::size_t>(voices), 0.0f);
        for (int i = 0; i < length; ++i) {
            for (int v = 0; v < voices; ++v) {
                const float g = gate(v)[static_cast<std::size_t>(i)];
                if (g != previous[static_cast<std::size_t>(v)])
                    edges.emplace_back(v, i, g);
                previous[static_cast<std::size_t>(v)] = g;
            }
        }
        return edges;
    }

    module_record* record;
    midi_input_state* midi;
    std::vector<std::vector<float>> buffers;
    std::vector<std::vector<float>> traces;
    int voices = 0;
    int now = 0;
    float (*sync)(int) = nullptr;  // inlet 1, by absolute sample time
};

} // namespace keyboard_test
