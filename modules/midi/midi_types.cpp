/*
 * Lists the MIDI module types in a constant table and returns it as a span. The first two rows are
 * catalogue-described adapters given an explicit name; the remaining rows are custom class types
 * that take no argument.
 */
#include "modules/family_types.h"

#include "modules/midi/midi_routing.h"
#include "modules/midi/midi_to_cv.h"
#include "modules/midi/polyphony_manager.h"

namespace {

// midiModuleTypes returns the rows in this order.
constexpr ModuleTypeRow kMidiTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueClassType<MidiInputModule>("ModuleAdapter<MidiInputModule>"),
    catalogueClassType<MidiMergerModule>("ModuleAdapter<MidiMergerModule>"),
    // In the category "Lua Synth Custom Modules".
    customClassType<MidiMerger4Module>(),
    customClassType<MidiRawInputModule>(),
    customClassType<MidiRawToCleanModule>(),
    customClassType<MidiToCvBasicModule>(),
    customClassType<MidiPolyphonyManagerModule>(),
    customClassType<DirectMidiToCvBasicModule>(),
    customClassType<MidiChannelSelector>(),
    customClassType<MidiDamperPedal>(),
    customClassType<MidiAllNotesOff>(),
    customClassType<MidiAllSoundOff>(),
    customClassType<MidiPreparedInput>(),
    customClassType<MidiSplitModule>(),
};

} // namespace

std::span<const ModuleTypeRow> midiModuleTypes()
{
    return kMidiTypes;
}
