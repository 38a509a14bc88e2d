// "Sequencers": seven 16-step sequencers. Their entries are the only place where the sequencer
// creators are bound to type ids. Each reads only the two leading numbers and the instance name.

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"

namespace catalogue {
namespace {

// The message list shared by all seven sequencers. Rows are registered in the order written, not
// by index, so Tempo (coarse) at 4 comes first and Play/Pause at 1 comes fifth. The indices 1, 2,
// 4, 5, 6, 10 and 14 are the numbers by which each value is addressed. The macro expands to brace
// rows, so it is usable only inside a messages initializer.
#define SEQUENCER_MESSAGES                                                                                    \
    {4, "Tempo (coarse)", "Set tempo"}, {5, "Tempo (fine)", "Fine tune tempo"},                               \
        {10, "Clock source", "Set the clock source (internal/external)"}, {6, "Swing", "Set the amount of swing"}, \
        {1, "Play/Pause", "Start and stop the sequence"}, {2, "Stop", "Stop and reset the sequence"},             \
        {14, "Once", "Play the sequence once instead of looping"}

// Expands to three names and fills both the three inputs and the first three outputs, so a change
// here reaches both port lists of every entry that uses it. The output counts follow from it: 3
// plus 2 gates makes five for dual gate, 3 plus 1 makes four for single gate and CV, and 3 plus 4
// makes seven for the multi sequencer.
#define SYNC_PORTS "Sync Signal", "Start / Stop Signal", "Reset Signal"

// The sentences on the three inputs and the first three outputs, the same in every text.
#define SYNC_PORTS_TEXT                                                                                       \
    R"(The first input is a clock signal that can come from a Sync Lfo or from the first input of any )"     \
    R"(other sequencer. )"                                                                                   \
    R"(The second input is a signal that will start playing the sequence when it goes from 0 volt to 1 )"    \
    R"(volt and that will stop it when it goes from 1 volt to 0 volt. )"                                     \
    R"(It can come from the second output of another sequencer or from the gate output of a keyboard. )"     \
    R"(The third input is a signal that will make the sequencer start from the beginning when it goes )"     \
    R"(from 0 volt to 1 volt. )"                                                                             \
    R"(It can come from the gate output of a keyboard, from the reset output of a Sync Lfo or from the )"    \
    R"(third output of another sequencer. )"                                                                 \
    R"(The first three outputs can be connected to the first three inputs of another sequencer so that )"    \
    R"(they are synced. )"

// The text macros expand to adjacent raw string literals, which the compiler joins into one help
// string per entry. Each piece ends with a space so that sentences do not run together.
#define DUAL_GATE_TEXT                                                                                        \
    R"(This module is a 16-step dual gate sequencer which means that it plays sequences or patterns of 16 )" \
    R"(steps in loop and can output two gate signals on each step. )"
#define SINGLE_GATE_TEXT                                                                                      \
    R"(This module is a 16-step gate sequencer which means that it plays sequences or patterns of 16 steps )" \
    R"(in loop and can output one gate signal on each step. )"
#define CV_TEXT                                                                                               \
    R"(This module is a 16-step CV sequencer which means that it plays sequences or patterns of 16 steps in )" \
    R"(loop and can output a different voltage on each step. )"
// Only the rhythm entries use this sentence; the CV entry with songs writes its own song sentence
// inline.
#define RHYTHM_SONG_TEXT                                                                                      \
    R"(It also has a song mode so it can play sequences of different patterns to create complex rhythmic )"  \
    R"(structures. )"
// FIVE_OUTPUTS_TEXT goes with the dual gate entries and FOUR_OUTPUTS_TEXT with the single gate and
// CV ones. The counts are written out by hand and are not derived from the outputs lists.
#define FIVE_OUTPUTS_TEXT R"(This module has three inputs and five outputs. )"
#define FOUR_OUTPUTS_TEXT R"(This module has three inputs and four outputs. )"
// Each entry ends with exactly one closing text. Its trailing "\par}" closes the group that the
// title's leading "{" opens, so leaving it out, or adding a second one, unbalances the RTF.
#define TWO_GATES_TEXT                                                                                        \
    R"(The last two outputs are the two gate signals that can be used to trigger other modules. \par} )"
#define ONE_GATE_TEXT R"(The last output is a gate signal that can be used to trigger other modules. \par} )"
#define CV_OUTPUT_TEXT R"(The last output is a voltage that can be used as an envelope or as a LFO. \par} )"

// Every entry keeps the default leading, the standard pair, and lists no parameters of its own,
// and each creator key equals its id. Help texts are assembled in a fixed order: title, module
// kind, optional song sentence, port count, sync ports, closing sentence. sequencer_cv spells its
// inputs out instead of using SYNC_PORTS, so edits to that macro do not reach that entry's inputs.
const TypeEntry kSequencerTypes[] = {
    {.id = "sequencer_dg_s",
     .name = "Dual Gate with Songs",
     .creator = "sequencer_dg_s",
     .inputs = {SYNC_PORTS},
     .outputs = {SYNC_PORTS, "First Gate Signal", "Second Gate Signal"},
     .messages = {SEQUENCER_MESSAGES},
     .help = R"({{\b Dual Gate Sequencer with Song Mode} \par )" DUAL_GATE_TEXT RHYTHM_SONG_TEXT FIVE_OUTPUTS_TEXT
         SYNC_PORTS_TEXT TWO_GATES_TEXT},
    {.id = "sequencer_dg",
     .name = "Dual Gate",
     .creator = "sequencer_dg",
     .inputs = {SYNC_PORTS},
     .outputs = {SYNC_PORTS, "First Gate Signal", "Second Gate Signal"},
     .messages = {SEQUENCER_MESSAGES},
     .help = R"({{\b Dual Gate Sequencer} \par )" DUAL_GATE_TEXT FIVE_OUTPUTS_TEXT SYNC_PORTS_TEXT TWO_GATES_TEXT},
    {.id = "sequencer_sg_s",
     .name = "Single Gate with Songs",
     .creator = "sequencer_sg_s",
     .inputs = {SYNC_PORTS},
     .outputs = {SYNC_PORTS, "Gate Signal"},
     .messages = {SEQUENCER_MESSAGES},
     .help = R"({{\b Single Gate Sequencer with Song Mode} \par )" SINGLE_GATE_TEXT RHYTHM_SONG_TEXT
         FOUR_OUTPUTS_TEXT SYNC_PORTS_TEXT ONE_GATE_TEXT},
    {.id = "sequencer_sg",
     .name = "Single Gate Sequencer",
     .creator = "sequencer_sg",
     .inputs = {SYNC_PORTS},
     .outputs = {SYNC_PORTS, "Gate Signal"},
     .messages = {SEQUENCER_MESSAGES},
     .help = R"({{\b Single Gate Sequencer} \par )" SINGLE_GATE_TEXT FOUR_OUTPUTS_TEXT SYNC_PORTS_TEXT ONE_GATE_TEXT},
    {.id = "sequencer_cv_s",
     .name = "Control Voltage with Songs",
     .creator = "sequencer_cv_s",
     .inputs = {SYNC_PORTS},
     .outputs = {SYNC_PORTS, "CV Signal"},
     .messages = {SEQUENCER_MESSAGES},
     .help = R"({{\b Control Voltage Sequencer with Song Mode} \par )" CV_TEXT
         R"(It also has a song mode so it can play sequences of different patterns to create complex voltage )"
         R"(changes. )" FOUR_OUTPUTS_TEXT SYNC_PORTS_TEXT CV_OUTPUT_TEXT},
    {.id = "sequencer_cv",
     .name = "Control Voltage",
     .creator = "sequencer_cv",
     .inputs = {"Sync Signal", "Start / Stop signal", "Reset Signal"},
     .outputs = {SYNC_PORTS, "CV Signal"},
     .messages = {SEQUENCER_MESSAGES},
     .help = R"({{\b Control Voltage Sequencer} \par )" CV_TEXT FOUR_OUTPUTS_TEXT SYNC_PORTS_TEXT CV_OUTPUT_TEXT},
    {.id = "sequencer",
     .name = "Multi Sequencer",
     .creator = "sequencer",
     .inputs = {SYNC_PORTS},
     .outputs = {SYNC_PORTS, "Gate Signal", "Pitch Signal", "Velocity Signal", "Slide Signal"},
     .messages = {SEQUENCER_MESSAGES},
     .help = R"({{\b Multi Sequencer} \par )"
             R"(This module is a 16-step sequencer which means that it plays sequences or patterns of 16 notes )"
             R"(in loop. )"
             R"(It also has a song mode so it can play sequences of different patterns to create complete )"
             R"(melodies. )"
             R"(This module has three inputs and seven outputs. )" SYNC_PORTS_TEXT
             R"(The next three outputs simulate the outputs of a Vkeyboard module. )"
             R"(The last output is a gate that can trigger a Portamento module for a sliding effect between )"
             R"(two notes. \par} )"},
};

#undef SEQUENCER_MESSAGES
#undef SYNC_PORTS
#undef SYNC_PORTS_TEXT
#undef DUAL_GATE_TEXT
#undef SINGLE_GATE_TEXT
#undef CV_TEXT
#undef RHYTHM_SONG_TEXT
#undef FIVE_OUTPUTS_TEXT
#undef FOUR_OUTPUTS_TEXT
#undef TWO_GATES_TEXT
#undef ONE_GATE_TEXT
#undef CV_OUTPUT_TEXT

} // namespace

// Adds the "Sequencers" category and registers the table into it in order. Ids already present in
// any category are skipped.
void registerSequencerTypes(CTypeRepository& repository)
{
    registerEntries(*repository.addCategory("Sequencers"), kSequencerTypes);
}

// Hands out pointers to the static rows for allEntries(), in the same order as registration.
void appendSequencerEntries(std::vector<const TypeEntry*>& out)
{
    appendEntries(out, kSequencerTypes);
}

} // namespace catalogue
