/*
 * Builds one note and one group parameter per MIDI output, then each run reads MIDI input 1 in
 * time order and writes to the pad outputs. A note-on plays every pad whose note matches it. A
 * matching pad in a nonzero group also chokes the pads of that group that hold another note.
 */
#include "modules/drums/drum_dispatcher.h"

#include "engine/midi_event_buffer.h"
#include "engine/midi_event_helpers.h"
#include "engine/midi_status.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <string>

namespace pellavin {

namespace {

using namespace midi_status;
// Upper end of the group parameter, so a pad's choke group is 0 (none), 1 or 2.
constexpr float kHighestGroup = 2.0f;

} // namespace

void Dispatcher::initParameters(std::istream&)
{
    setAllMidiPorts();
    // A zero or negative output count gives no pads. The vectors are sized only here because
    // addParameter keeps pointers into notes and groups, and resizing them later would leave those
    // pointers dangling.
    const auto count = static_cast<std::size_t>(record->output_count > 0 ? record->output_count : 0);
    notes.assign(count, DirectParameter{});
    groups.assign(count, DirectParameter{});
    pads.assign(count, nullptr);
    for (std::size_t p = 0; p < count; ++p) {
        const auto pad = static_cast<std::int32_t>(p + 1);
        // The default note is 35 + pad, capped at 127: pad 1 gets 36, and pad 93 and every later
        // pad get 127.
        setUpDirect(notes[p], noteId(pad), ("note_" + std::to_string(pad)).c_str(), 0.0f, 127.0f,
                    static_cast<float>(pad + 35 > 127 ? 127 : pad + 35));
        setUpDirect(groups[p], groupId(pad), ("group_" + std::to_string(pad)).c_str(), 0.0f, kHighestGroup, 0.0f);
        addParameter(&notes[p], 0);
        addParameter(&groups[p], 0);
    }
}

std::int32_t Dispatcher::groupOf(std::size_t p) const
{
    return platform::saturatingCast<std::int32_t>(groups[p].value);
}

void Dispatcher::process(std::uint32_t frames)
{
    // Output buffers are fetched anew each run; a missing one stays null and that pad is skipped
    // below.
    for (std::size_t p = 0; p < pads.size(); ++p)
        pads[p] = getMidiOutput(static_cast<std::int32_t>(p + 1));
    const CMidiEventBuffer* input = getMidiInput(1);
    if (!input)
        return;
    const std::size_t count = pads.size();
    for (std::uint64_t i = 0; i < input->count(); ++i) {
        const MidiEvent& e = midi_event::at(*input, i);
        if (e.time >= frames)
            break;
        const std::uint8_t message = e.status & 0xF0;
        if (message == kNoteOn && e.data2 > 0) {
            for (std::size_t j = 0; j < count; ++j) {
                const float note = notes[j].value;
                // This is an exact float comparison, so a note value with a fraction matches no
                // key.
                if (note != static_cast<float>(e.data1))
                    continue;
                if (pads[j])
                    pads[j]->addEvent(e.time, kNoteOn, kPadNote, e.data2, e.data3, e.value);
                const std::int32_t group = groupOf(j);
                if (group == 0)
                    continue;
                for (std::size_t k = 0; k < count; ++k) {
                    // Pads sharing the struck note are skipped, so two pads on one key in one
                    // group both sound rather than choke each other.
                    if (k == j || groups[k].value != static_cast<float>(group) || notes[k].value == note)
                        continue;
                    if (pads[k])
                        pads[k]->addEvent(e.time, kKeyPressure, kPadNote, kChokePressure, 0, 0.0f);
                }
            }
        } else if (message == kNoteOff || message == kNoteOn) {
            for (CMidiEventBuffer* pad : pads)
                if (pad)
                    pad->addEvent(e.time, e.status, kPadNote, 0, e.data3, e.value);
        } else if (message == kKeyPressure) {
            // Dropped so that an incoming key pressure never reaches a pad as a choke.
            continue;
        } else {
            for (CMidiEventBuffer* pad : pads)
                if (pad)
                    pad->addEventCopy(e);
        }
    }
}

} // namespace pellavin
