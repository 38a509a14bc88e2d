#pragma once
// A SimpleSynth whose build() runs a test's script, a host listener that keeps what it is told,
// and a helper that initialises a synth the way the Lua synth interface does.

#include "engine/host_listener.h"
#include "engine/midi_input_state.h"
#include "synth/simple_synth.h"
#include "synth/synth_queue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace synth_test {

class ScriptedSynth : public SimpleSynth {
public:
    using Script = std::function<bool(ScriptedSynth&)>;

    explicit ScriptedSynth(Script script, const char* graphName = "ls")
        : SimpleSynth(graphName), script_(std::move(script))
    {
    }
    bool build() override { return script_ ? script_(*this) : true; }

private:
    Script script_;
};

struct ShutdownDeleter {
    void operator()(ScriptedSynth* synth) const
    {
        synth->shutdown();
        delete synth;
    }
};
using SynthPtr = std::unique_ptr<ScriptedSynth, ShutdownDeleter>;

struct MidiStateDeleter {
    void operator()(midi_input_state* state) const { midi_state_free(state); }
};
using MidiStatePtr = std::unique_ptr<midi_input_state, MidiStateDeleter>;

class RecordingWriter : public OrvGuiQueueWriter {
public:
    void postMessage(const OrvGuiMessage& message) override
    {
        messages.push_back(message);
        if (message.kind == kGuiMessageText)
            std::free(message.text);
    }
    std::vector<OrvGuiMessage> messages;
};

// A control change at `time` on `channel` (0..15).
inline MidiEvent controlChange(std::uint32_t time, int channel, std::uint8_t controller, std::uint8_t value)
{
    return MidiEvent{time, static_cast<std::uint8_t>(0xB0 + channel), controller, value, 0, 0.0f};
}

// The MIDI state emptied, then given these controllers (channel 0..15, controller, value) at frame 0.
inline void setControllers(midi_input_state* midi, std::initializer_list<std::array<int, 3>> controllers)
{
    midi_state_reset(midi);
    for (const auto& [channel, controller, value] : controllers)
        midi_state_add_event(midi, controlChange(0, channel, static_cast<std::uint8_t>(controller),
                                                 static_cast<std::uint8_t>(value)));
}

// A new synth initialised at 44100 Hz with the given collaborators; null when init fails.
inline SynthPtr makeSynth(ScriptedSynth::Script script, midi_input_state* midi = nullptr,
                          OrvSynthQueue* queue = nullptr, OrvGuiQueueWriter* writer = nullptr, int rate = 44100)
{
    SynthPtr synth(new ScriptedSynth(std::move(script)));
    if (!synth->init(nullptr, nullptr, writer, queue, rate, midi, nullptr, 32, 1))
        return nullptr;
    return synth;
}

} // namespace synth_test
