#include "modules/family_types.h"

#include "modules/sequencers/midi_file_players.h"
#include "modules/sequencers/sequencers.h"

namespace {

constexpr ModuleTypeRow kSequencersTypes[] = {
    // Described by the catalogue, which names each by its key.
    catalogueRecordType("sequencer_dg_s", create_sequencer_dg_s),
    catalogueRecordType("sequencer_dg", create_sequencer_dg),
    catalogueRecordType("sequencer_sg_s", create_sequencer_sg_s),
    catalogueRecordType("sequencer_sg", create_sequencer_sg),
    catalogueRecordType("sequencer_cv_s", create_sequencer_cv_s),
    catalogueRecordType("sequencer_cv", create_sequencer_cv),
    catalogueRecordType("sequencer", create_sequencer),
    // In the category "Lua Synth Custom Modules".
    customClassType<MidiFilePlayer2Module>(),
    customClassType<MultiMidiFilePlayerModule>(),
};

} // namespace

std::span<const ModuleTypeRow> sequencersModuleTypes()
{
    return kSequencersTypes;
}
