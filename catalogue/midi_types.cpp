// "MIDI": the types that carry MIDI events on wires between modules, all class-based. A different
// category from the "MIDI" sub-category of "In/Out", although both carry the name.

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"

namespace catalogue {
namespace {

// Seven output names for one channel. #n turns the channel number into a literal that joins its
// neighbours, so n = 1 gives "Channel 1 Palm Mute" through "Channel 1 Velocity". The six uses
// below give pluckett_midi_to_cv 42 outputs, channel by channel.
#define PLUCKETT_CHANNEL_OUTPUTS(n)                                                                           \
    "Channel " #n " Palm Mute", "Channel " #n " Left Hand Mute", "Channel " #n " Right Hand Trig",             \
        "Channel " #n " Left Hand Trig", "Channel " #n " Fret Pitch", "Channel " #n " Pitch Modulation",      \
        "Channel " #n " Velocity"

// Designated initializers must follow TypeEntry's member order, and any field left out keeps its
// default. Here only midi_input has a parameter (name, default 1, range 0 to 16), and no entry has
// messages. Each help text opens a group with "{{\b Name} \par" and its final "\par}" closes it.
const TypeEntry kMidiTypes[] = {
    {.id = "midi_input",
     .name = "MIDI Input",
     .creator = "ModuleAdapter<MidiInputModule>",
     .outputs = {"MIDI Output"},
     .parameters = {intParameter("MIDI Channel", 1, 0, 16)},
     .help = R"({{\b MIDI Input} \par )"
             R"(The MIDI Input module takes the events from a MIDI channel and puts them on a MIDI wire. )"
             R"(This module has no input and no front panel. \par} )"},
    {.id = "pluckett_string_mapper",
     .name = "Pluckett String Mapper",
     .creator = "ModuleAdapter<PluckettStringMapperModule>",
     .inputs = {"MIDI on any channel"},
     .outputs = {"MIDI on channels 1 to 6"},
     .help = R"({{\b Pluckett String Mapper} \par For Pluckett. \par} )"},
    {.id = "pluckett_midi_to_cv",
     .name = "Pluckett MIDI To CV",
     .creator = "ModuleAdapter<PluckettMidiToCvModule>",
     .inputs = {"MIDI on channels 1 to 7"},
     .outputs = {PLUCKETT_CHANNEL_OUTPUTS(1), PLUCKETT_CHANNEL_OUTPUTS(2), PLUCKETT_CHANNEL_OUTPUTS(3),
                 PLUCKETT_CHANNEL_OUTPUTS(4), PLUCKETT_CHANNEL_OUTPUTS(5), PLUCKETT_CHANNEL_OUTPUTS(6)},
     .help = R"({{\b Pluckett MIDI To CV} \par For Pluckett. \par} )"},
    {.id = "pluckett_chord_detector",
     .name = "Pluckett Chord Detector",
     .creator = "ModuleAdapter<PluckettChordDetectorModule>",
     .inputs = {"MIDI on channel 1"},
     .outputs = {"Guitar chord on channels 1 to 6, guitar events on channel 7"},
     .help = R"({{\b Pluckett Chord Detector} \par For Pluckett. \par} )"},
    {.id = "pluckett_strummer",
     .name = "Pluckett Strummer",
     .creator = "ModuleAdapter<PluckettStrummerModule>",
     .inputs = {"MIDI on channel 1 to 7, with strumming messages"},
     .outputs = {"MIDI on channel 1 to 7, without strumming messages"},
     .help = R"({{\b Pluckett Strummer} \par For Pluckett. \par} )"},
    {.id = "midi_merger",
     .name = "MIDI Merger",
     .creator = "ModuleAdapter<MidiMergerModule>",
     .inputs = {"MIDI Input 1", "MIDI Input 2"},
     .outputs = {"Merged MIDI Output"},
     .help = R"({{\b MIDI Merger} \par This module merges two MIDI stream. \par} )"},
    {.id = "pluckett_keyswitch",
     .name = "Pluckett Keyswitch",
     .creator = "ModuleAdapter<PluckettKeyswitchModule>",
     .inputs = {"MIDI Input"},
     .outputs = {"Filtered MIDI Output on channel 1", "Keyswitch actions on channel 7"},
     .help = R"({{\b Pluckett Keyswitch} \par For Pluckett. \par} )"},
};

#undef PLUCKETT_CHANNEL_OUTPUTS

} // namespace

// Creates a top-level category named MIDI on this repository and registers every entry of
// kMidiTypes into it.
void registerMidiTypes(CTypeRepository& repository)
{
    registerEntries(*repository.addCategory("MIDI"), kMidiTypes);
}

// Hands the same table to appendEntries, so the entries gathered here and those registered above
// come from one array and cannot drift apart.
void appendMidiEntries(std::vector<const TypeEntry*>& out)
{
    appendEntries(out, kMidiTypes);
}

} // namespace catalogue
