#pragma once
// A drum module made by its family row's creator from "<rate> 1024 <fields> m", with one test-owned
// buffer of `block` samples per port, an event buffer on every MIDI port, and a listener that keeps
// what the module reports. Renders any length in runs of any block length, handing timed MIDI events
// to the runs that hold them and gathering the outputs (events with their absolute times).

#include "engine/host_listener.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "engine/module_type_row.h"
#include "engine/ports.h"
#include "modules/family_types.h"
#include "parameters/parameter.h"
#include "tests/support/port_buffers.h"
#include "tests/support/record_calls.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace drum_test {

// Keeps the parameter values a module reports.
class ReportListener : public OrvGuiQueueWriter {
public:
    struct Report {
        int id;
        float value;
    };
    std::vector<Report> reports;

    void postMessage(const OrvGuiMessage&) override {}
    void parameterValueChanged(module_record*, std::int32_t id, float value) override { reports.push_back({id, value}); }
    // How often the parameter with that id was reported.
    long count(int id) const
    {
        long n = 0;
        for (const Report& r : reports)
            n += r.id == id ? 1 : 0;
        return n;
    }
};

// The creator of a drum type by its id; null when the family has no row for it.
inline ModuleCreator creatorOf(const std::string& id)
{
    for (const ModuleTypeRow& row : drumsModuleTypes())
        if (id == row.id)
            return row.create;
    return nullptr;
}

// A MIDI event at an absolute frame (of the rendering) or a block-relative one (of one run).
struct Event {
    std::uint32_t time;
    int status;
    int data1;
    int data2;
    float value = 0.0f;
    bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << "{" << e.time << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2
               << "}";
}

struct Rendered {
    std::vector<std::vector<float>> audio;   // per output, the whole rendering
    std::vector<std::vector<Event>> events;  // per output, absolute times
    bool operator==(const Rendered&) const = default;
};

class Rig {
public:
    Rig(const std::string& id, const std::string& fields = "", int block = 64, unsigned rate = 44100)
        : Rig(creatorOf(id), std::to_string(rate) + " 1024 " + fields + (fields.empty() ? "" : " ") + "m", block)
    {
    }

    Rig(ModuleCreator create, const std::string& creationText, int block)
        : record_(create ? create(creationText.c_str()) : nullptr), block_(block)
    {
        if (!record_)
            return;
        record_->listener = &listener;
        record_->listed = 1;
        ports_.attach(record_, block);
    }

    ~Rig()
    {
        if (!record_)
            return;
        ports_.detach();
        module_free_tree(record_);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    explicit operator bool() const { return record_ != nullptr; }
    module_record* record() const { return record_; }
    template <typename Module>
    Module& module()
    {
        return *module_state_as<Module>(record_);
    }
    int inputs() const { return record_->input_count; }
    int outputs() const { return record_->output_count; }
    std::vector<float>& in(int k) { return ports_.samples(k - 1); }
    std::vector<float>& out(int k) { return ports_.samples(record_->input_count + k - 1); }
    // The event buffer of a MIDI port; null for an audio port or one the module does not have.
    CMidiEventBuffer* midiIn(int k) { return k >= 1 && k <= record_->input_count ? eventsAt(k - 1) : nullptr; }
    CMidiEventBuffer* midiOut(int k)
    {
        return k >= 1 && k <= record_->output_count ? eventsAt(record_->input_count + k - 1) : nullptr;
    }
    // Output k's events of the last run, block-relative.
    std::vector<Event> eventsOut(int k)
    {
        std::vector<Event> result;
        if (CMidiEventBuffer* buffer = midiOut(k))
            for (std::uint64_t i = 0; i < buffer->count(); ++i) {
                const MidiEvent& e = buffer->getEvent(i);
                result.push_back({e.time, e.status, e.data1, e.data2, e.value});
            }
        return result;
    }
    void send(const Event& e, int port = 1)
    {
        if (midiIn(port))
            midiIn(port)->addEvent(e.time, static_cast<std::uint8_t>(e.status), static_cast<std::uint8_t>(e.data1),
                               static_cast<std::uint8_t>(e.data2), 0, e.value);
    }

    // A kind-7 event (the value in the parameter's own units), or a kind-2 one (MIDI float).
    void set(int id, float value) { event(kParameterEventValue, id, value); }
    void setMidiFloat(int id, float value) { event(kParameterEventMidiFloat, id, value); }
    void load(const std::string& text) { record_load(record_, text); }
    std::string text() const { return record_text(record_); }
    // The registered parameters' ids and names, in list order.
    std::vector<std::pair<int, std::string>> parameters() const { return record_parameters(record_); }
    // The present value of the parameter with that id (its target, for a smoothed one).
    float value(int id) const
    {
        parameter_node* node = module_find_parameter_by_id(record_, id);
        return node ? node->parameter->getPlainValue() : -12345.0f;
    }

    // One run of `frames` frames (at most the block): output event buffers start empty, input event
    // buffers are emptied afterwards.
    void run(int frames)
    {
        for (int k = 1; k <= record_->output_count; ++k)
            if (CMidiEventBuffer* b = midiOut(k))
                b->clear();
        record_->process(record_, frames);
        for (int k = 1; k <= record_->input_count; ++k)
            if (CMidiEventBuffer* b = midiIn(k))
                b->clear();
    }
    // One run while the engine rests the module.
    void rest(int frames)
    {
        if (record_->idle_process)
            record_->idle_process(record_, frames);
    }

    // `total` frames in runs of `block` (at most the rig's block): audio inputs from `signal`,
    // `timed` events (absolute, in time order) handed to MIDI input 1 in the run that holds them.
    Rendered render(long total, int block, const std::vector<Event>& timed = {},
                    const std::function<float(long n, int inlet)>& signal = {})
    {
        Rendered result;
        result.audio.resize(static_cast<std::size_t>(record_->output_count));
        result.events.resize(static_cast<std::size_t>(record_->output_count));
        std::size_t next = 0;
        for (long done = 0; done < total; done += block) {
            const int n = static_cast<int>(total - done < block ? total - done : block);
            for (int k = 1; k <= record_->input_count; ++k) {
                if (midiIn(k))
                    continue;
                for (int i = 0; i < n; ++i)
                    in(k)[static_cast<std::size_t>(i)] = signal ? signal(done + i, k) : 0.0f;
            }
            while (next < timed.size() && timed[next].time < static_cast<std::uint64_t>(done + n)) {
                Event e = timed[next++];
                e.time -= static_cast<std::uint32_t>(done);
                if (midiIn(1))
                    send(e);
            }
            run(n);
            for (int k = 1; k <= record_->output_count; ++k) {
                auto& audio = result.audio[static_cast<std::size_t>(k - 1)];
                if (!midiOut(k))
                    audio.insert(audio.end(), out(k).begin(), out(k).begin() + n);
                for (Event e : eventsOut(k)) {
                    e.time += static_cast<std::uint32_t>(done);
                    result.events[static_cast<std::size_t>(k - 1)].push_back(e);
                }
            }
        }
        return result;
    }

    ReportListener listener;

private:
    CMidiEventBuffer* eventsAt(int i) { return ports_.events(i); }
    void event(int kind, int id, float value) { record_event(record_, kind, id, value); }

    module_record* record_;
    int block_;
    PortBuffers ports_;
};

} // namespace drum_test
