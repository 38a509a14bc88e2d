#pragma once
// The start of a tine voice's creator (electric_piano, fork): reads its init line and the three
// reference modes (tine_modes::readVoiceInit) and makes the record of its type, named by the line,
// with the type's callbacks installed and the MIDI attachment's hand-over limited to changes
// (midi_attachment.h: the type's constant names midi_attachment_can_do and
// midi_attachment_dispatch of its state). Null when the line is refused, a reference cannot be
// built or memory is exhausted. Control thread (construction).

#include "engine/record_type.h"
#include "modules/electric_piano/tine_modes.h"

template <typename State>
module_record* tine_voice_new(const RecordType& type, const char* init, module_init_line& line,
                              tine_modes::VoiceReferences& references)
{
    if (!tine_modes::readVoiceInit(init, line, references))
        return nullptr;
    module_record* record = record_type_make<State>(type, line.instance_name);
    if (record)
        record->midi_attach_only = 1;
    return record;
}
