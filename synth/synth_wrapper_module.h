#pragma once
// A synth graph running as one class-based module of another graph, and the small queue objects
// around it.
//
//   SynthWrapperModule    passes audio and MIDI through to an inner synth graph (installed by a
//                         derived class) and mirrors selected parameters of the inner graph's
//                         modules as its own. A change of an own parameter is forwarded to the
//                         bound inner parameter; an inner module reporting a change of a bound
//                         parameter (the module is the inner graph's GUI writer) updates the own
//                         one, unless the binding only goes inward (the reverse flag, set for
//                         choice parameters). Audio comes from input ports 1 and 2 and goes to
//                         output ports 1 and 2, or, with useAudioPorts cleared, from and to the
//                         buffers the outer graph hands over with dispatch codes 2 and 3.
//   NoOpSynthQueue        a synth queue that holds nothing.
//   ReportBufferWriter    keeps up to 1024 integer and float reports {module, parameter, 32-bit
//                         value} for its owner to read; texts and further reports are dropped.
//
// Threads: process, notify, dispatch and the inner graph's reports run on the audio thread of the
// outer graph (real-time safe: nothing allocates there); the parameter construction operations,
// installing the inner synth and destruction run on the control thread that builds the graph.

#include "engine/host_listener.h"
#include "engine/standard_module.h"
#include "synth/synth_queue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class AudioInSource;
class Parameter;
class Synth;
struct midi_input_state;

class ReportBufferWriter final : public OrvGuiQueueWriter {
public:
    static constexpr int kCapacity = 1024;
    struct Entry {
        std::int32_t moduleId;
        std::int32_t parameterId;
        std::uint32_t bits;  // the integer, or the float's bits; the kind is not kept
    };

    // Kinds 1 and 2 are kept while there is room; a text is freed and dropped. Any thread that
    // owns the writer; real-time safe.
    void postMessage(const OrvGuiMessage& message) override;

    std::int32_t count() const { return count_; }
    const Entry& entry(std::int32_t i) const { return entries_[i]; }
    void clear() { count_ = 0; }

private:
    Entry entries_[kCapacity] = {};
    std::int32_t count_ = 0;
};

class SynthWrapperModule : public StandardModule, public OrvGuiQueueWriter {
public:
    // The queue the module offers by default: pop finds nothing, push keeps nothing.
    class NoOpSynthQueue final : public OrvSynthQueue {
    public:
        bool pop(parameter_event&) override { return false; }
        void push(const parameter_event&) override {}
    };

    enum MappingKind : std::int32_t { kLinear = 0, kExponential = 1, kSquare = 2, kCube = 3, kQuad = 4 };

    struct Binding {
        std::int32_t ownId = 0;
        Parameter* own = nullptr;
        std::int32_t moduleId = 0;
        std::int32_t innerId = 0;
        module_record* innerModule = nullptr;
        bool bound = false;    // an inner parameter is attached
        bool reverse = false;  // inner reports do not change the own parameter
        void* user = nullptr;
    };

    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;
    // 0 and 8 always; 2 and 3 only while the audio comes through dispatch (useAudioPorts false).
    std::int32_t canDo(std::int32_t code) override;
    // 0 the MIDI input state (answers true); 2 the audio input source and 3 the output channel
    // pair while useAudioPorts is false; 8 the sync port, handed to every inner module that takes
    // one. Every code but 0 answers false.
    bool dispatch(std::int32_t code, std::va_list arguments) override;
    void onDestroy() override;

    // An own parameter without a binding changed (fromText: not by a parameter event). Empty here.
    virtual void onUnboundParameterChanged(std::int32_t parameterId, Parameter* parameter, bool fromText);
    // An inner module reported one of its parameters (the module is the inner graph's listener).
    // Kind 1 and 2 set the bound own parameter's MIDI value, kind 3 its text; then the module's
    // listener is told. Texts are freed. Audio thread.
    virtual void onInnerParameterEvent(const OrvGuiMessage& message);
    void postMessage(const OrvGuiMessage& message) override { onInnerParameterEvent(message); }

    // --- Parameter construction (control thread) ---

    // A float parameter over the mapping kind, its value at the minimum and its MIDI value at 64,
    // bound to the inner parameter; null (and nothing added) for an unknown kind.
    Parameter* addMirroredParameter(std::int32_t id, const char* name, module_record* innerModule,
                                    std::int32_t innerId, std::int32_t kind, float minimum, float maximum,
                                    float defaultValue, std::int32_t unit, std::int32_t addFlags, bool reverse);
    // A choice among the null-terminated texts, bound with the reverse flag.
    Parameter* addChoiceParameter(std::int32_t id, const char* const* items, module_record* innerModule,
                                  std::int32_t innerId);
    // A copy of the inner parameter under the new id, added with the inner entry's flags; bound
    // (with the reverse flag given) or not. Null when the inner parameter does not exist.
    Parameter* cloneInnerParameter(std::int32_t id, module_record* innerModule, std::int32_t innerId);
    Parameter* cloneInnerParameter(std::int32_t id, module_record* innerModule, std::int32_t innerId, bool reverse);
    // A bound copy added with flags 0x15 (not read, not written, ignoring events).
    Parameter* mirrorInnerParameter(std::int32_t id, module_record* innerModule, std::int32_t innerId);
    // Adds an inverter over the parameter (MIDI values mirrored); when the module owns the
    // parameter, the inverter takes it over.
    Parameter* addInvertedParameter(Parameter* parameter);
    void setBindingUserPointer(std::int32_t id, void* pointer);
    // The value (a MIDI value) to the inner parameter. Audio thread.
    void sendValueToInner(float value, module_record* innerModule, std::int32_t innerId);
    // Sets or clears flag 0x20 / flags 0x15 of the own parameter list entry with the id.
    void markSaved(std::int32_t id, bool on);
    void markFlagSet(std::int32_t id, bool on);

    // Installs the inner graph (borrowed; the derived class owns it) and sends every bound own
    // parameter's MIDI value to it. Control thread.
    void installInnerSynth(Synth* synth);

    const Binding* bindingOf(std::int32_t ownId) const;

    Synth* innerSynth = nullptr;
    bool useAudioPorts = true;
    std::int32_t inLeft = 1;
    std::int32_t inRight = 2;
    std::int32_t outLeft = 1;
    std::int32_t outRight = 2;
    midi_input_state* midiInput = nullptr;
    AudioInSource* auxInput = nullptr;
    float* outputLeft = nullptr;   // advanced by each process while useAudioPorts is false
    float* outputRight = nullptr;
    NoOpSynthQueue noOpQueue;

protected:
    ~SynthWrapperModule() = default;

private:
    static std::int32_t targetKey(std::int32_t moduleId, std::int32_t innerId);
    Parameter* adopt(std::unique_ptr<Parameter> parameter, std::int32_t flags);
    // A copy of the inner parameter, added with `flags` (below 0: the inner entry's flags).
    Parameter* adoptClone(std::int32_t id, module_record* innerModule, std::int32_t innerId, std::int32_t flags);
    void bind(Parameter* own, module_record* innerModule, std::int32_t innerId, bool reverse);
    void forward(const Binding& binding);
    void setListFlags(std::int32_t id, std::int32_t flags, bool on);

    std::map<std::int32_t, Binding> bindingsById_;
    std::map<std::int32_t, std::int32_t> bindingsByTarget_;  // target key -> own id
    std::vector<std::unique_ptr<Parameter>> ownedParameters_;
};
