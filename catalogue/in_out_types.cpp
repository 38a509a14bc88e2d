// "In/Out": how a graph meets the outside world. No type sits in "In/Out" itself: the keyboards and
// MIDI controllers in its sub-category "MIDI", host audio in "Inputs" and "Outputs", the transport
// and recorder in "Sync", and the subpatch ports inlet_1..12 and outlet_1..12 in "Inlets" and
// "Outlets". The scripts' type listing shows top-level types only, so none of these is listed,
// but every one can be added by its id.

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"

#include "platform/text.h"

#include <initializer_list>
#include <string>

namespace catalogue {
namespace {

// The keyboards and controllers read their MIDI channel themselves: their second number is the
// channel handling, not the block size.
constexpr ParameterEntry kNewChannelHandling = intParameter("New MIDI Channel Handling", 1, 0, 4096);
// Shared by both lists below and repeated inline by the four polyphonic keyboards. The controllers
// leave it out, so only keyboard types take a pitch wheel range.
constexpr ParameterEntry kPitchWheelRange = floatParameter("Pitch Wheel Range", 1, -2, 2);
// Every keyboard and controller ends its shared parameter list with this entry. The polyphonic
// keyboards list it fourth, just before their own "Number of Voices".
constexpr ParameterEntry kMidiChannel = intParameter("MIDI Channel", 0, 0, 16);

// The leading number of a MessageEntry is the message's number within its type. Stretch, Error and
// Velocity keep 2, 3 and 4 in every type that reuses them, and PM Polyvkey adds 5 after them.
constexpr MessageEntry kStretch = {2, "Stretch", "Stretches octaves"};
// Reused by all six keyboard types except In-Tune Polyvkey, whose messages are numbered from 10
// up.
constexpr MessageEntry kError = {3, "Error", "Adds a random error to the pitch"};
// Only the velocity-producing keyboards take this: Polyvkey, PM Polyvkey and VKeyboard. In-Tune
// Polyvkey declares its own "Velocity" as message 40 instead of reusing this 4.
constexpr MessageEntry kVelocity = {4, "Velocity", "Makes the velocity curve sharper"};

// The creation parameters of the monophonic keyboards and of the controllers.
constexpr std::initializer_list<ParameterEntry> kKeyboardParameters = {kSamplingRate, kNewChannelHandling,
                                                                       kPitchWheelRange, kMidiChannel};
// Controllers take the keyboard list minus the pitch wheel range. The polyphonic keyboards spell
// their list out inline so they can append "Number of Voices". A change to these two lists does
// not reach them, but a change to the constants they contain does.
constexpr std::initializer_list<ParameterEntry> kControllerParameters = {kSamplingRate, kNewChannelHandling,
                                                                         kMidiChannel};

// The help text of a controller: its title, what it receives, and its one output.
#define CONTROLLER_HELP(title, received, output)                                                              \
    R"({{\b )" title R"(} \par )"                                                                              \
    R"(This module is used to receive )" received R"( connected to a given MIDI channel . )"                  \
    R"(It has no input and one output, )" output R"(. )"                                                      \
    R"(This module has no front panel control. \par} )"

// Eleven MIDI types: four polyphonic keyboards, two monophonic keyboards and five single-output
// controllers. Only this table sets leading, each time to Leading::Nothing; the other tables leave
// it at TypeEntry's default. The output names follow the order the help text gives: gate, pitch,
// then velocity where present. Polykey's voice limit is 32, while the three velocity-producing
// polyphonic keyboards allow 64.
const TypeEntry kMidiTypes[] = {
    {.id = "polyvkey",
     .name = "Polyvkey",
     .creator = "polyvkey",
     .outputs = {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"},
     .leading = Leading::Nothing,
     .parameters = {kSamplingRate, kNewChannelHandling, kPitchWheelRange, kMidiChannel,
                    intParameter("Number of Voices", 2, 2, 64)},
     .messages = {kStretch, kError, kVelocity},
     .help = R"({{\b Polyvkey} \par )"
             R"(The Polyvkey module reads signal from a MIDI keyboard. )"
             R"(It drives a polyphonic patch: every voice of the patch gets its own gate, pitch and velocity )"
             R"(signals. )"
             R"(This module has no input and three outputs: the gate signal, the pitch signal )"
             R"((1 volt/octave) and the velocity signal. )"
             R"({\b Stretch} stretches the octaves, {\b Error} adds a random error to the pitch and )"
             R"({\b Velocity} makes the velocity curve sharper. \par} )"},
    {.id = "polykey",
     .name = "Polykey",
     .creator = "polykey",
     .outputs = {"Output Gate Signal", "Output Pitch Signal"},
     .leading = Leading::Nothing,
     .parameters = {kSamplingRate, kNewChannelHandling, kPitchWheelRange, kMidiChannel,
                    intParameter("Number of Voices", 2, 2, 32)},
     .messages = {kStretch, kError},
     .help = R"({{\b Polykey} \par )"
             R"(The Polykey module reads signal from a MIDI keyboard. )"
             R"(It drives a polyphonic patch: every voice of the patch gets its own gate and pitch signals. )"
             R"(This module has no input and two outputs: the gate signal and the pitch signal )"
             R"((1 volt/octave). )"
             R"({\b Stretch} stretches the octaves and {\b Error} adds a random error to the pitch. \par} )"},
    {.id = "pm_polyvkey",
     .name = "PM Polyvkey",
     .creator = "pm_polyvkey",
     .inputs = {"Input Sync Signal"},
     .outputs = {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"},
     .leading = Leading::Nothing,
     .parameters = {kSamplingRate, kNewChannelHandling, kPitchWheelRange, kMidiChannel,
                    intParameter("Number of Voices", 2, 2, 64)},
     .messages = {kStretch, kError, kVelocity,
                  {5, "Mono/Poly", "Switches keyboard between monophonic and polyphonic mode"}},
     .help = R"({{\b PM Polyvkey} \par )"
             R"(The Polyvkey module reads signal from a MIDI keyboard. )"
             R"(It drives a polyphonic patch: every voice of the patch gets its own gate, pitch and velocity )"
             R"(signals. )"
             R"(This module has one input, a sync signal, and three outputs: the gate signal, the pitch )"
             R"(signal (1 volt/octave) and the velocity signal. )"
             R"({\b Stretch} stretches the octaves, {\b Error} adds a random error to the pitch, )"
             R"({\b Velocity} makes the velocity curve sharper and {\b Mono/Poly} switches the keyboard )"
             R"(between monophonic and polyphonic mode. \par} )"},
    {.id = "itpolyvkey",
     .name = "In-Tune Polyvkey",
     .creator = "itpolyvkey",
     .outputs = {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"},
     .leading = Leading::Nothing,
     .parameters = {kSamplingRate, kNewChannelHandling, kPitchWheelRange, kMidiChannel,
                    intParameter("Number of Voices", 2, 2, 64)},
     .messages = {{10, "Tuning Depth", "Depth of auto-tuning effect."},
                  {11, "Tuning Time", "Time before notes are retuned when the chord changes."},
                  {12, "Tuning Error", "Amount of tuning error at the beginning of a new note."},
                  {13, "Tuning On-Off", "Activate/deactivate automatic tuning"},
                  {20, "Tempered Lowest", "Temperament will be determined by lowest note played"},
                  {21, "Lowest Muted", "Lowest note pressed will not be heard."},
                  {40, "Velocity", "Makes the velocity curve sharper"}},
     .help = R"({{\b In-Tune Polyvkey} \par )"
             R"(The Polyvkey module reads signal from a MIDI keyboard. )"
             R"(This one also tunes the notes of a chord automatically. )"
             R"(This module has no input and three outputs: the gate signal, the pitch signal )"
             R"((1 volt/octave) and the velocity signal of each voice. )"
             R"(The tuning messages set the depth of the auto-tuning, the time before notes are retuned when )"
             R"(the chord changes and the tuning error at the start of a new note, and switch the automatic )"
             R"(tuning on or off; the lowest note played can set the temperament, or be muted. \par} )"},
    {.id = "keyboard",
     .name = "Keyboard",
     .creator = "keyboard",
     .outputs = {"Output Gate Signal", "Output Pitch Signal"},
     .leading = Leading::Nothing,
     .parameters = kKeyboardParameters,
     .messages = {kStretch, kError},
     .help = R"({{\b Keyboard} \par )"
             R"(Classical monophonic high-note priority analog keyboard. )"
             R"(When several keys are held, the highest one sounds. )"
             R"(This module has no input and two outputs: the gate signal and the pitch signal )"
             R"((1 volt/octave). )"
             R"({\b Stretch} stretches the octaves and {\b Error} adds a random error to the pitch. \par} )"},
    {.id = "vkeyboard",
     .name = "VKeyboard",
     .creator = "vkeyboard",
     .outputs = {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"},
     .leading = Leading::Nothing,
     .parameters = kKeyboardParameters,
     .messages = {kStretch, kError, kVelocity},
     .help = R"({{\b VKeyboard} \par )"
             R"(Classical monophonic high-note priority analog keyboard. )"
             R"(When several keys are held, the highest one sounds. )"
             R"(This module has no input and three outputs: the gate signal, the pitch signal )"
             R"((1 volt/octave) and the velocity signal. )"
             R"({\b Stretch} stretches the octaves, {\b Error} adds a random error to the pitch and )"
             R"({\b Velocity} makes the velocity curve sharper. \par} )"},
    {.id = "damper",
     .name = "Damper",
     .creator = "damper",
     .outputs = {"Output Gate Signal"},
     .leading = Leading::Nothing,
     .parameters = kControllerParameters,
     .help = CONTROLLER_HELP("Damper", "signal from a MIDI sustain pedal (MIDI controller number 64)",
                             "the damper signal, which is equal to 1 when the sustain pedal is pressed and to 0 "
                             "when it is released")},
    {.id = "mod_wheel",
     .name = "Modulation Wheel",
     .creator = "mod_wheel",
     .outputs = {"Output Signal"},
     .leading = Leading::Nothing,
     .parameters = kControllerParameters,
     .help = CONTROLLER_HELP("Modulation Wheel", "signal from a MIDI modulation wheel (MIDI controller number 1)",
                             "the position of the wheel")},
    {.id = "breath_ctrl",
     .name = "Breath Controller",
     .creator = "breath_ctrl",
     .outputs = {"Output Signal"},
     .leading = Leading::Nothing,
     .parameters = kControllerParameters,
     .help = CONTROLLER_HELP("Breath Controller", "signal from a MIDI breath controller (MIDI controller number 2)",
                             "the breath pressure")},
    {.id = "pitch_wheel",
     .name = "Pitch Wheel",
     .creator = "pitch_wheel",
     .outputs = {"Output Signal"},
     .leading = Leading::Nothing,
     .parameters = kControllerParameters,
     .help = CONTROLLER_HELP("Pitch Wheel", "signal from a pitch wheel", "the position of the wheel")},
    {.id = "after_touch",
     .name = "After Touch",
     .creator = "after_touch",
     .outputs = {"Output Signal"},
     .leading = Leading::Nothing,
     .parameters = kControllerParameters,
     .help = CONTROLLER_HELP("After Touch", "after touch signal from a keyboard", "the after touch pressure")},
};

#undef CONTROLLER_HELP

// Host audio sources have outputs only, with no parameters or messages. The stereo one orders its
// outputs left then right, matching its help text.
const TypeEntry kInputTypes[] = {
    {.id = "audio_in",
     .name = "Audio In",
     .creator = "audio_in",
     .outputs = {"Output Signal"},
     .help = R"({{\b Audio In} \par )"
             R"(This module gets a monophonic input signal from a host application such as a sequencer and )"
             R"(sends it to its output. )"
             R"(It has no input and one output. \par} )"},
    {.id = "stereo_audio_in",
     .name = "Stereo Audio In",
     .creator = "stereo_audio_in",
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .help = R"({{\b Stereo Audio In} \par )"
             R"(This module gets a stereophonic input signal from a host application such as a sequencer and )"
             R"(sends it to its output. )"
             R"(It has no input and two outputs, the left and the right signal. \par} )"},
};

// Sinks have inputs only, so none of these types has an output. Both audio outputs carry message
// 1, "On". Level has no messages.
const TypeEntry kOutputTypes[] = {
    {.id = "level",
     .name = "Level",
     .creator = "level",
     .inputs = {"Input Signal"},
     .help = R"({{\b Level} \par )"
             R"(VU Meter used to show the RMS (root mean square) value of a signal (1 volt full scale). )"
             R"(It has one input, the signal to measure, and no output. \par} )"},
    {.id = "audio_out",
     .name = "Audio Out",
     .creator = "audio_out",
     .inputs = {"Input Signal"},
     .messages = {{1, "On", "Switch the audio_out"}},
     .help = R"({{\b Audio Out} \par )"
             R"(This module sends its input signal to the computer sound card. )"
             R"(This module is used to output mono signals. )"
             R"(The module has one input, the audio signal which is sent to the left and right audio )"
             R"(channels of the sound card. )"
             R"(Before sending the input signal to the sound card, the module applies a saturation curve to )"
             R"(its input signal similar to that of an analog amplifier in order to avoid undesirable )"
             R"(digital saturation at high amplitudes. )"
             R"(Samples between -0.7V and +0.7V will be passed on linearly to the output, but higher )"
             R"(voltages will be reduced to lie in the range of -1V to +1V. \par} )"},
    {.id = "stereo_audio_out",
     .name = "Stereo Audio Out",
     .creator = "stereo_audio_out",
     .inputs = {"Input Left Signal", "Input Right Signal"},
     .messages = {{1, "On", "Switch the stereo_audio_out"}},
     .help = R"({{\b Stereo Audio Out} \par )"
             R"(This module sends its input signal to the computer sound card. )"
             R"(This module is used to output stereo signals. )"
             R"(The module has two inputs, the left and the right audio signal, which are sent to the left )"
             R"(and right audio channels of the sound card. )"
             R"({\b On} switches the output on or off. \par} )"},
};

// master_sync_input lists its three outputs in the order the help text says to wire them, to a
// sequencer's first three inputs. master_recorder_trig has one input and nothing else.
const TypeEntry kSyncTypes[] = {
    {.id = "master_sync_input",
     .name = "Master Sync Input",
     .creator = "master_sync_input",
     .outputs = {"Sync Signal", "Start / Stop Signal", "Reset Signal"},
     .help = R"({{\b Master Sync Input} \par )"
             R"(This module outputs synchronization signals based on the settings of the Sync module that is )"
             R"(always present in the first row of the player. )"
             R"(It has no input and three outputs, the sync, start / stop and reset signals, which can be )"
             R"(connected to the first three inputs of a sequencer. \par} )"},
    {.id = "master_recorder_trig",
     .name = "Master Recorder Trig",
     .creator = "master_recorder_trig",
     .inputs = {"Start / Stop Signal"},
     .help = R"({{\b Master Recorder Trig} \par )"
             R"(This module can be used to trigger the master recorder. )"
             R"(It has one input, the start / stop signal, and no output. \par} )"},
};

// inlet_n: n outputs; outlet_n: n inputs; n = 1..12. Names "Inlet  9" (two blanks) but "Inlet 10".
void registerSubpatchPorts(ORVCategoryFill& category, bool inlets)
{
    // Twelve types per category, with ids inlet_1..inlet_12 or outlet_1..outlet_12. Together they
    // carry 1+2+...+12 = 78 ports per category.
    for (int n = 1; n <= 12; ++n) {
        // The formatted id is a temporary that lives until the end of this statement, so its
        // c_str() stays valid for the whole addModuleType call.
        ORVModuleTypeFill* type =
            category.addModuleType(platform::formatToString(inlets ? "inlet_%d" : "outlet_%d", n).c_str());
        // A null type is skipped with no texts and no ports. The loop then goes on with the next
        // n, so one refusal does not stop the others from being registered.
        if (!type)
            continue;
        // The extra blank makes one-digit names as long as two-digit ones: n=9 gives "Inlet " + "
        // " + "9" = "Inlet  9", and n=10 gives "Inlet 10", both eight characters.
        const char* padding = n <= 9 ? " " : "";
        // Used twice in each help text, once on the port noun for the subpatch side and once on
        // the one for the module side. n=1 gives "1 input" and "the output"; n=2 gives "2 inputs"
        // and "the outputs".
        const char* plural = n > 1 ? "s" : "";
        // This one string is passed as both of the first two arguments to setTexts below.
        const std::string name = platform::formatToString(inlets ? "Inlet %s%d" : "Outlet %s%d", padding, n);
        // The five format arguments fill, in order: the bold title, the count, the first plural,
        // the second plural and the bold title again. The title has no blank, so n=3 gives "{\b
        // Inlet3}" while the name reads "Inlet  3". For outlets, the first plural lands on
        // "output%s" and the second on "input%s".
        const std::string help =
            inlets ? platform::formatToString(
                         R"({{\b Inlet%d} \par This module creates %d input%s for a subpatch.  )"
                         R"(After selecting the \par )"
                         R"(module, connect the output%s of the {\b Inlet%d} module to the inputs in \par )"
                         R"(your subpatch which you want to connect to another patch.  Subpatches \par )"
                         R"(may have between 0 and 12 inputs, 0 and 12 outputs, but at least one \par )"
                         R"(input or output.  A patch with an {\b Inlet} module will automatically \par )"
                         R"(be considered as a subpatch. \par} )",
                         n, n, plural, plural, n)
                   : platform::formatToString(
                         R"({{\b Outlet%d} \par This module creates %d output%s for a subpatch.  )"
                         R"(After selecting the \par )"
                         R"(module, connect the outputs in your subpactch which you want to connect \par )"
                         R"(to another patch, to the input%s of the {\b Outlet%d} module.  Subpatches \par )"
                         R"(may have between 0 and 12 inputs, 0 and 12 outputs, but at least one \par )"
                         R"(input or output.  A patch with an {\b Outlet} module will automatically \par )"
                         R"(be considered as a subpatch. \par} )",
                         n, n, plural, plural, n);
        // Texts are set before any port is added, and only on a non-null type.
        type->setTexts(name.c_str(), name.c_str(), help.c_str());
        // Ports are numbered from 1 up to n, one per port. inlet_3 gets outputs "inlet #1", "inlet
        // #2" and "inlet #3", and outlet_3 gets inputs "outlet #1" to "outlet #3". An inlet feeds
        // signals into the subpatch, so its ports are outputs; an outlet collects them, so its
        // ports are inputs.
        for (int port = 1; port <= n; ++port) {
            // The flag is tested per port rather than once per type. Both branches build the same
            // 1..n sequence and differ only in port direction and prefix.
            if (inlets)
                type->addOutput(platform::formatToString("inlet #%d", port).c_str());
            else
                type->addInput(platform::formatToString("outlet #%d", port).c_str());
        }
    }
}

} // namespace

// Builds the whole "In/Out" branch of the repository. The four static tables go through
// registerEntries, and the subpatch ports are generated in code because they follow a numeric
// pattern rather than a table.
void registerInOutTypes(CTypeRepository& repository)
{
    // The category returned here is used only as the parent of the six sub-categories below; no
    // type is registered on it directly.
    ORVCategoryFill& inOut = *repository.addCategory("In/Out");
    // The sub-categories are created in this order, all before any of them is filled.
    ORVCategoryFill& midi = *inOut.addSubCategory("MIDI");
    ORVCategoryFill& inputs = *inOut.addSubCategory("Inputs");
    ORVCategoryFill& outputs = *inOut.addSubCategory("Outputs");
    ORVCategoryFill& sync = *inOut.addSubCategory("Sync");
    // Inlets and Outlets are filled by registerSubpatchPorts rather than from a TypeEntry table,
    // so they have no entries for appendInOutEntries to list.
    ORVCategoryFill& inlets = *inOut.addSubCategory("Inlets");
    ORVCategoryFill& outlets = *inOut.addSubCategory("Outlets");
    // Each table goes into the sub-category created for it above.
    registerEntries(midi, kMidiTypes);
    registerEntries(inputs, kInputTypes);
    registerEntries(outputs, kOutputTypes);
    registerEntries(sync, kSyncTypes);
    // true selects the inlet ids, names and help, with outputs as ports.
    registerSubpatchPorts(inlets, true);
    // false selects the outlet ids, names and help, with inputs as ports.
    registerSubpatchPorts(outlets, false);
}

// Appends pointers into the four static tables, in the same order registerInOutTypes registers
// them. The tables are namespace-scope arrays with static storage, so the pointers stay valid for
// the life of the program.
void appendInOutEntries(std::vector<const TypeEntry*>& out)
{
    // MIDI entries come first, so a caller walking out sees them before the input, output and sync
    // entries.
    appendEntries(out, kMidiTypes);
    appendEntries(out, kInputTypes);
    appendEntries(out, kOutputTypes);
    // Nothing is appended for inlet_n or outlet_n, because those types exist only as repository
    // registrations and have no TypeEntry.
    appendEntries(out, kSyncTypes);
}

} // namespace catalogue
