#pragma once
// A tine voice's creator (electric_piano, fork) in one call: reads its init line and the three
// reference modes (tine_modes::readVoiceInit), makes the record of its type, named by the line,
// with the type's callbacks installed and the MIDI attachment's hand-over limited to changes
// (midi_attachment.h: the type's constant names midi_attachment_can_do and
// midi_attachment_dispatch of its state), then lets `setUp` fill the state from the rate and the
// references. Null when the line is refused, a reference cannot be built or memory is exhausted.
// Control thread (construction).

#include "engine/record_type.h"
#include "modules/electric_piano/tine_modes.h"

template <typename State>
module_record* tine_voice_new(const RecordType& type, const char* init,
                              void (*setUp)(module_record*, State&, float rate, const tine_modes::VoiceReferences&))
{
    module_init_line line;
    tine_modes::VoiceReferences references{};
    if (!tine_modes::readVoiceInit(init, line, references))
        return nullptr;
    module_record* record = record_type_make<State>(type, line.instance_name);
    if (!record)
        return nullptr;
    record->midi_attach_only = 1;
    setUp(record, *module_state_as<State>(record), line.sample_rate, references);
    return record;
}
