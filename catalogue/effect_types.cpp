// "Effects": 48 registration blocks in one fixed sequence, in three groups: distortions,
// equalisers, compressors and the tube reverb (blocks 1-12); the limiter, panner, tremolo,
// vibrato, wahs, class-based effects and delays (13-27); the shifter, pickup, class-based
// equalisers, phaser, flangers, choruses, guitar preamp, sample-and-hold, inverter, reverberator,
// soundboards and guitar strings (28-48).

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"
#include "engine/vocabulary.h"

namespace catalogue {
namespace {

// On/off message shared by the distortion, 3-band equalizer, guitar pickup, tone stack and Gtr Amp
// entries, so editing its label or description changes all five at once. The repeater, tremolo, Eq
// Band, Magic Eq and phaser entries write out their own message with the same kOnOffParameterId
// and different text, so they are not affected by edits here. The compressor's and delay's
// "On/Off" messages use the literal ids 5 and 3 rather than kOnOffParameterId.
constexpr MessageEntry kModuleOnOff = {kOnOffParameterId, "On/Off", "Set module on/off"};
// Carries the same kOnOffParameterId as kModuleOnOff, but with the label "On/off" and a different
// description. It is used by the wah, auto wah, multi effect, guitar amplifier and guitar cabinet
// entries, all in the second group. Because the two constants are kept apart, the text of either
// can change without touching the other's entries, while the id stays the same for all of them.
constexpr MessageEntry kTurnOnOff = {kOnOffParameterId, "On/off", "Turn the module on or off"};
// The arguments read as name, default, minimum and maximum. The Delay entry's floatParameter uses
// the same order, and its 0.01 and 1.5 bounds match its help text's "between 10 ms and 1.5 s". So
// this offset starts at 0 with a range of -20 to 4: for example, -12 lies inside the range and +5
// lies above it. The guitar pickup, guitar string and electric guitar string entries share this
// one constant, so a change to the range or default applies to all three.
constexpr ParameterEntry kSemitoneOffset = intParameter("Semiton offset/C3", 0, -20, 4);

// The first twelve entries, registration blocks 1 to 12. Each TypeEntry uses C++20 designated
// initializers. These must follow the member declaration order, so a newly set field has to go in
// the same relative place as in the other entries. Fields left out take their defaults, so an
// entry without .messages simply has none. Message ids are written out explicitly and need not be
// contiguous: the 3-band equalizer starts at 2, and the guitar pickup jumps from 4 to 10. The tube
// reverb's six creation parameters are three radius/length pairs: radius default 0.01 m within
// 0.001 to 1, and lengths 3, 5 and 7 m within 0.01 to 1000.
const TypeEntry kFirstGroup[] = {
    {.id = "distortion",
     .name = "Distortion",
     .creator = "distortion",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .messages = {kModuleOnOff,
                  {1, "Drive", "Set the input gain"},
                  {2, "Tone", "Set the tone"},
                  {3, "Level", "Set the output gain"},
                  {4, "Type", "Set the distortion type"}},
     .help = R"({{\b Distortion} \par Distortion... TODO \par} )"},
    {.id = "eq_3band",
     .name = "3-Band Equalizer",
     .creator = "eq_3band",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .messages = {kModuleOnOff,
                  {2, "Low cutoff frequency", "Set the low cutoff frequency"},
                  {3, "Low gain", "Set the low gain"},
                  {4, "Mid cutoff frequency", "Set the middle cutoff frequency"},
                  {5, "Mid gain", "Set the middle gain"},
                  {6, "Mid Q", "Set the middle Q"},
                  {7, "High cutoff frequency", "Set the high cutoff frequency"},
                  {8, "High gain", "Set the high gain"}},
     .help = R"({{\b 3-Band Equalizer} \par )"
             R"(This is a 3-band equalizer made from a lowshelf, a peak and a highshelf filter. \par} )"},
    {.id = "guitar_pickup",
     .name = "Guitar Pickup",
     .creator = "guitar_pickup",
     .inputs = {"Input Signal +", "Input Signal -"},
     .outputs = {"Output Signal"},
     .parameters = {kSemitoneOffset},
     .messages = {kModuleOnOff, {4, "Cutoff frequency", "Set Cutoff Frequency"}, {10, "Q factor", "Set the Q factor"}},
     .help = R"({{\b Guitar Pickup} \par This is a Guitar Pickup resonant lowpass. \par} )"},
    // The id is the type name that the class's adapter creator copies into its modules.
    {.id = "dist_waveshaper",
     .name = "Distortion Waveshaper",
     .creator = "ModuleAdapter<DistWaveshaperModule>",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .help = R"({{\b Distortion Waveshaper} \par Pour Halvo. \par} )"},
    {.id = "tone_stack",
     .name = "tone_stack",
     .creator = "tone_stack",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .messages = {kModuleOnOff, {1, "Cutoff frequency", "Set Cutoff Frequency"}},
     .help = R"({{\b tone_stack} \par This is a Guitar Preamp Tone Stack (Dellwyn). \par} )"},
    {.id = "repeater",
     .name = "Repeater",
     .creator = "repeater",
     .inputs = {"Input Signal 1", "Input Signal 2"},
     .outputs = {"Output Signal 1", "Output Signal 2"},
     .messages = {{kOnOffParameterId, "On/Off", ""},
                  {1, "Arm/Trig", ""},
                  {2, "Source", ""},
                  {3, "Level", ""},
                  {4, "Level Inv", ""},
                  {5, "Slope", ""},
                  {6, "Length", ""},
                  {7, "Offset", ""},
                  {8, "Repeating", ""}},
     .help = R"({{\b Repeater} \par Debug module to repeat signals for the oscilloscope. \par} )"},
    {.id = "reverb",
     .name = "Tube Reverb",
     .creator = "reverb",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {floatParameter("Radius Tube 1 (m)", 0.01f, 0.001f, 1),
                    floatParameter("Length Tube 1 (m)", 3, 0.01f, 1000),
                    floatParameter("Radius Tube 2 (m)", 0.01f, 0.001f, 1),
                    floatParameter("Length Tube 2 (m)", 5, 0.01f, 1000),
                    floatParameter("Radius Tube 3 (m)", 0.01f, 0.001f, 1),
                    floatParameter("Length Tube 3 (m)", 7, 0.01f, 1000)},
     .messages = {{1, "decay", "changes the damping coefficient"}},
     .help = R"({{\b Tube Reverb} \par )"
             R"(The reverb effect obtained with this module is created with an array of three tubes. )"
             R"(The tubes are assumed to be connected together by one of their extremities and the sound )"
             R"(source to be located at this connection point. )"
             R"(Each tube of the array filters the source according to its resonance frequencies but since )"
             R"(they are connected together, the output of each tube is also distributed in the other tubes )"
             R"(which results in interesting reverb effects. )"
             R"(This module has one input, the source signal, and one output which is the signal that would )"
             R"(be measured by a microphone also located at the tube connection point. )"
             R"(The length and radius of each tube of the array is set at construction time. )"
             R"(The longer the tube the longer the reverb effect. )"
             R"(The smaller its radius, the lower the absorption. )"
             R"(As a rule of thumb, use tube lengths similar to the size of the room or space you are )"
             R"(imagining. \par} )"},
    {.id = "compressor",
     .name = "Compressor",
     .creator = "compressor",
     .inputs = {"Input Signal", "Input Control Signal"},
     .outputs = {"Output Signal"},
     .messages = {{1, "In Gain", "Set the input gain"},
                  {2, "Out Gain", "Set the output gain"},
                  {3, "Threshold", "Set the compressor threshold"},
                  {4, "Ratio", "Set the compression ratio"},
                  {5, "On/Off", "Switch the compressor in/out"},
                  {6, "Attack", "Set the attack time of the detection unit"},
                  {7, "Release", "Set the release time of the detection unit"},
                  {9, "Level In/Out", "Toggle the display between input and output level"}},
     .help = R"({{\b Compressor} \par )"
             R"(This is a standard compressor. )"
             R"(The input signal is compressed according to the second input signal (the control signal) the )"
             R"(compression level is set using the ratio knob and is effective when the control signal is )"
             R"(greater than the threshold. )"
             R"(The attack knob sets the amount of time the unit takes to attenuate the output after )"
             R"(threshold has been reached, while the release knob sets the time required to restore the )"
             R"(normal gain after the control signal has fallen below the threshold level. )"
             R"(The level of the signal before compression is adjusted using the in gain slider while the )"
             R"(output signal of the circuit is adjusted using the out gain slider. )"
             R"(The bypass switch is used to put the unit out of the audio chain and the input/output switch )"
             R"(to toggle the monitoring between the input and output signal. \par} )"},
    {.id = "orv_compressor",
     .name = "Orv Compressor",
     .creator = "orv_compressor",
     .inputs = {"Input Signal", "Input Control Signal"},
     .outputs = {"Output Signal"},
     .help = R"({{\b Orv Compressor} \par C'est le nouveau compresseur \par} )"},
    {.id = "orv_st_compressor",
     .name = "Orv Stereo Compressor",
     .creator = "orv_st_compressor",
     .inputs = {"Input Left Signal", "Input Right Signal", "Input Left Control Signal", "Input Right Control Signal"},
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .help = R"({{\b Orv Stereo Compressor} \par C'est le nouveau compresseur stereo \par} )"},
    {.id = "orv_equalizer",
     .name = "Orv Equalizer",
     .creator = "orv_equalizer",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .help = R"({{\b Orv Equalizer} \par C'est le nouvel equalizer \par} )"},
    {.id = "orv_big_eq",
     .name = "Orv Big EQ",
     .creator = "orv_big_eq",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .help = R"({{\b Orv Big EQ} \par C'est le gros egaliseur 6 bandes plus 1 comb pour les courbes de Dorvan \par} )"},
};

// Blocks 13 to 27, fifteen entries. Plain creators repeat the entry id, while the class-based ones
// name a ModuleAdapter specialisation. Messages carry their own ids, so the listing order can
// differ from the numbering: the tremolo lists 9, 2, 3, then the on/off id, 5 and 10. The panpot's
// creation parameters are angle 0.5 within 0 to 1 and range 0.5 within 0 to 0.5. The delay's are
// time 1 s within 0.01 to 1.5, and feedback 0.3 within 0 to 1. The divider sets leading to
// Leading::Nothing and puts kBufferSize first in its parameters.
const TypeEntry kSecondGroup[] = {
    {.id = "orv_limiter",
     .name = "Orv Limiter",
     .creator = "orv_limiter",
     .inputs = {"Input Left Signal", "Input Right Signal"},
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .help = R"({{\b Orv Limiter} \par C'est le nouveau limiter \par} )"},
    {.id = "panpot",
     .name = "Panpot",
     .creator = "panpot",
     .inputs = {"Input signal", "Input Modulation Signal"},
     .outputs = {"Output Left  Signal", "Output Right Signal"},
     .parameters = {floatParameter("Angle", 0.5f, 0, 1), floatParameter("Range", 0.5f, 0, 0.5f)},
     .messages = {{1, "Pan", "Set the average balance"}, {2, "Mod", "Set the amount of modulation"}},
     .help = R"({{\b Panpot} \par )"
             R"(The Panpot module (panoramic potentiometer) is used to position a sound source in stereo )"
             R"(space by adjusting the relative amplitude of signals sent to the left and right channels. )"
             R"(This module has two inputs and two outputs. )"
             R"(The first input is the signal to be panned, and the second is a modulation signal that can )"
             R"(affect the relative amount of the right and left distribution of the signal. )"
             R"(The outputs are the left and right signals. \par} )"},
    {.id = "tremolo",
     .name = "Tremolo",
     .creator = "tremolo",
     .inputs = {"Audio Input Signal"},
     .outputs = {"Ouput Left Signal", "Ouput Right Signal"},
     .messages = {{9, "Speed", "Set the tremolo speed"},
                  {2, "Depth", "Set the effect depth"},
                  {3, "Wave Type", "Set the wave type (tri/corvane)"},
                  {kOnOffParameterId, "On/Off", "Set the effect on or off"},
                  {5, "Stereo", "Set the tremolo mono or stereo"},
                  {10, "Sync", "Set the tremolo synchronization to the master clock"}},
     .help = R"({{\b Tremolo} \par )"
             R"(This module is used to make a stereo tremolo effect from a monophonic signal. )"
             R"(The speed of the tremolo is set using the speed knob while the depth is adjusted through the )"
             R"(depth knob. )"
             R"(With the wave type you select the wave form between triangular and rectangular. )"
             R"(Although this module is stereo it can produce a mono effect as well when the mono/stereo knob )"
             R"(is set to mono. \par} )"},
    {.id = "pm_voltage_vibrato",
     .name = "Kestrow Voltage Vibrato",
     .creator = "pm_voltage_vibrato",
     .inputs = {"Input Gate Signal", "Input Pitch Signal"},
     .outputs = {"Ouput Pitch Signal"},
     .parameters = {intParameter("MIDI Channel", 0, 0, 16)},
     .messages = {{2, "Error", "Control the amount of error in the vibrato rate and depth"},
                  {3, "Delay", "Delay before the vibrato starts after the gate goes from 0 to 1"},
                  {4, "Fade", "Set the duration of the fade-in for the vibrato effect"},
                  {5, "Rate", "Set the speed of the vibrato"},
                  {7, "Amount", "Set the depth of the vibrato"}},
     .help = R"({{\b Kestrow Voltage Vibrato} \par )"
             R"(This module adds a vibrato to a pitch signal, started by a gate signal. )"
             R"(The first input is the gate signal and the second the pitch signal (1 volt/octave); the )"
             R"(output is the pitch signal with the vibrato added. )"
             R"(When the gate goes from 0 to 1 the vibrato waits for the time set with {\b Delay} and then )"
             R"(fades in over the time set with {\b Fade}. )"
             R"({\b Rate} and {\b Amount} set the speed and the depth of the vibrato, and {\b Error} the )"
             R"(amount of random error in its rate and depth. \par} )"},
    {.id = "wah",
     .name = "Wah",
     .creator = "wah",
     .inputs = {"Sync Input", "Reset Input", "Audio Input"},
     .outputs = {"Audio Output"},
     .messages = {kTurnOnOff,
                  {1, "Cutoff frequency", "Set the wah wah cutoff frequency"},
                  {3, "Depth", "Set the wah wah depth"},
                  {5, "Speed", "Set the wah wah speed when not synchronized to the master clock"},
                  {4, "Sync", "Set the wah wah synchronization to the master clock"}},
     .help = R"({{\b Wah} \par TODO \par} )"},
    {.id = "auto_wah",
     .name = "Auto Wah",
     .creator = "auto_wah",
     .inputs = {"Audio Input"},
     .outputs = {"Audio Output"},
     .messages = {kTurnOnOff,
                  {1, "Cutoff frequency", "Set the wah wah cutoff frequency"},
                  {3, "Depth", "Set the wah wah depth"},
                  {4, "Speed", "Set the wah wah speed"}},
     .help = R"({{\b Auto Wah} \par TODO \par} )"},
    // The ids of the three class-based effects are the type names their adapter creators copy.
    {.id = "multi_effect",
     .name = "Multi Effect",
     .creator = "ModuleAdapter<MultiEffectModuleBase>",
     .inputs = {"Left Audio Input", "Right Audio Input"},
     .outputs = {"Left Audio Output", "Right Audio Output"},
     .messages = {kTurnOnOff,
                  {1, "Effect Type", "Choose the effect"},
                  {2, "Sync", "Set the synchronization rate"},
                  {3, "Param 1", "First effect parameter"},
                  {4, "Param 2", "Second effect parameter"},
                  {5, "Param 3", "Third effect parameter"}},
     .help = R"({{\b Multi Effect} \par TODO \par} )"},
    {.id = "guitar_amplifier",
     .name = "Guitar Amplifier",
     .creator = "ModuleAdapter<GuitarAmplifierModule>",
     .inputs = {"Audio Input"},
     .outputs = {"Audio Output"},
     .messages = {kTurnOnOff,
                  {1, "Channel", "Choose the channel"},
                  {2, "Ch1 Bite", "Channel 1 Bite"},
                  {3, "Ch1 Drive", "Channel 1 Drive"},
                  {4, "Ch1 Punch", "Channel 1 Punch"},
                  {5, "Ch1 Level", "Channel 1 Level"},
                  {6, "Ch2 Drive", "Channel 2 Drive"},
                  {7, "Ch2 Punch", "Channel 2 Punch"},
                  {8, "Ch2 Level", "Channel 2 Level"},
                  {9, "Low", "Low Eq"},
                  {10, "High", "High Eq"}},
     .help = R"({{\b Guitar Amplifier} \par Two-channel guitar amplifier. \par} )"},
    {.id = "guitar_cabinet",
     .name = "Guitar Cabinet",
     .creator = "ModuleAdapter<GuitarCabinetModule>",
     .inputs = {"Audio Input"},
     .outputs = {"Audio Output"},
     .messages = {kTurnOnOff, {1, "Air", "Amount of early reflections"}},
     .help = R"({{\b Guitar Cabinet} \par Simple, 1-speaker guitar cabinet. \par} )"},
    {.id = "delay",
     .name = "Delay",
     .creator = "delay",
     .inputs = {"Input Signal"},
     .outputs = {"Ouput Signal"},
     .parameters = {floatParameter("Delay Time (s)", 1, 0.01f, 1.5f), floatParameter("Feedback", 0.3f, 0, 1)},
     .messages = {{1, "Delay", "Set delay length"},
                  {2, "Feedback", "Set feedback level"},
                  {3, "On/Off", "Enable or disable the echo"}},
     .help = R"({{\b Delay} \par )"
             R"(Variable delay feedback loop. )"
             R"(The input signal is sent into the feedback loop. )"
             R"(The output is the sum of the input signal and the returning signal from the feedback loop. )"
             R"(The time length of the delay is set with the delay time parameter (between 10 ms and 1.5 s). )"
             R"(The feedback parameter sets the gain in the feedback loop (values between 0 and 1). \par} )"},
    {.id = "static_delay",
     .name = "Static Delay",
     .creator = "static_delay",
     .inputs = {"Input Signal"},
     .outputs = {"Ouput Signal"},
     .messages = {{1, "time", "set delay length in seconds"}},
     .help = R"({{\b Static Delay} \par )"
             R"(Static Delay is a simple delay line with no feedback. )"
             R"(The maximum delay time is 5 seconds. \par} )"},
    {.id = "micro_delay",
     .name = "Micro Delay",
     .creator = "ModuleAdapter<MicroDelay>",
     .inputs = {"Input Signal"},
     .outputs = {"Ouput Signal"},
     .messages = {{1, "time", "set delay length in seconds"}},
     .help = R"({{\b Micro Delay} \par Micro Delay is a simple delay line with no feedback. \par} )"},
    {.id = "sync_delay",
     .name = "Sync Delay ",
     .creator = "sync_delay",
     .inputs = {"Sync Input", "Input Signal"},
     .outputs = {"Output Signal"},
     .messages = {{1, "steps", "set delay length in steps"}},
     .help = R"({{\b Sync Delay} \par )"
             R"(Sync Delay is a simple delay line with no feedback that can be synced. )"
             R"(The first input is the sync signal from a Sync Lfo or a sequencer. )"
             R"(The second input is the signal that will be delayed. )"
             R"(The output is the delayed signal. \par} )"},
    {.id = "sync_ping_pong_delay",
     .name = "Sync Ping Pong Delay ",
     .creator = "sync_ping_pong_delay",
     .inputs = {"Sync Input", "Left Input Signal", "Right Input Signal"},
     .outputs = {"Left Output Signal", "Right Output Signal"},
     .messages = {{5, "Delay Time", "Set delay length when not synced"},
                  {1, "Delay Steps", "Set delay length in steps when synced"},
                  {8, "Sync", "Switch synchronization on or off"},
                  {4, "Cutoff", "Set the cutoff frequency of the delay's filter"},
                  {3, "Pan", "Set the balance"},
                  {6, "Feedback", "Set the amount of feedback"},
                  {7, "Mix", "Set the dry/wet ratio"}},
     .help = R"({{\b Sync Ping Pong Delay} \par )"
             R"(Sync Ping Pong Delay is a stereo delay line with feedback that can be synced. )"
             R"(The first input is the sync signal from a Sync Lfo or a sequencer. )"
             R"(The second and third inputs are the left and right signals that will be delayed. )"
             R"(The outputs are the delayed left and right signals. \par} )"},
    // No creator: listed, but it cannot be added.
    {.id = "divider",
     .name = "Divider",
     .inputs = {"input signal"},
     .outputs = {"output signal"},
     .leading = Leading::Nothing,
     .parameters = {kBufferSize, intParameter("Method", 0, 0, 1)},
     .messages = {{1, "f/2", "set f0/2 amplification"},
                  {2, "f/4", "set f0/4 amplification"},
                  {3, "f/8", "set f0/8 amplification"},
                  {5, "dry", "set input amplification in the mix"}},
     .help = R"({{\b Divider} \par )"
             R"(3-way clock frequency divider, with one input and one output. )"
             R"(The frequency of the input signal is halved, quartered or reduced 8 times, thus producing 3 )"
             R"(suboctaves. )"
             R"(The output of the module is the sum of the original signal and each of the three )"
             R"(suboctaves. \par} )"},
};

// The messages of reverberator and soundboard.
#define ROOM_MESSAGES                                                                                         \
    {1, "Room size", "Set the room size"}, {2, "Decay", "Set the decay time"},                                \
        {3, "Low Freq Damp", "Set the decay time at low frequencies"},                                        \
        {4, "High freq Damp", "Set the high frequency decay time"}, {5, "Diffusion", "Set the diffusion"},    \
        {6, "Mix", "Set the ratio of Dry and Wet signal"}

// The flanger's text, which orv_flanger shares.
#define FLANGER_TEXT                                                                                          \
    R"(This module implements the effect known as "flanging" which colors the sound with a false pitch )"     \
    R"(effect caused by the addition of a signal of varying delay to the original signal. )"                  \
    R"(The delay sets the length of the delay line, the depth the amount of modulation of that length by )"   \
    R"(the second input, the feedback the amount of delayed signal sent back into the delay line and the )"   \
    R"(mix the ratio of the dry and wet signals. )"                                                          \
    R"(The first input is the signal to be processed and the second a modulation signal; the output is )"     \
    R"(the processed signal. \par} )"

// Like FLANGER_TEXT, it ends in "\par} ", which closes the outer brace left open by each help
// string's opening "{{\b Name} \par ". The adjacent literals are joined at compile time. For
// example, Orv Chorus's help becomes "{{\b Orv Chorus} \par This module implements the effect
// known as "chorusing" \par} ". The Orv Chorus, Orv Stereo Chorus and Orv StSt Chorus entries
// share this text, so editing it changes all three.
#define CHORUSING_TEXT R"(This module implements the effect known as "chorusing" \par} )"

// Seven input labels, expanded directly inside the braces of .inputs, so the guitar string and
// electric guitar string entries list the same inputs in the same order. Reordering or inserting a
// label here moves the input positions of both types together. The macro lets the bare
// comma-separated list land straight inside each brace initializer. ROOM_MESSAGES does the same
// for the messages of the reverberator and soundboard.
#define GUITAR_STRING_INPUTS                                                                                  \
    "Input Palm Mute Signal", "Input Left Hand Mute Signal", "Input Right Hand Trig Signal",                  \
        "Input Left Hand Trig Signal", "Input Fret Pitch Signal", "Input Pitch Modultation Signal",           \
        "Input Velocity Signal"

// Blocks 28 to 48, twenty-one entries, bringing the file's total to 48. The flanger and stereo
// chorus take identical creation parameters: delay 0.0038 s within 0.001 to 0.09, feedback 0
// within 0 to 0.99, and depth and mix 0 within 0 to 1. The feedback ceiling therefore stays below
// 1, and the phaser's feedback has the same 0.99 ceiling. Through ROOM_MESSAGES, the reverberator
// and soundboard both get messages 1 to 6. The Sample & Hold entry sets leading to
// Leading::Nothing, and kBufferSize is its only parameter.
const TypeEntry kThirdGroup[] = {
    {.id = "shifter",
     .name = "Pitch Shifter",
     .creator = "shifter",
     .inputs = {"Input Signal", "Input Pitch Signal", "Input Modulation Signal #1", "Input Modulation Signal #2"},
     .outputs = {"Output Signal"},
     .messages = {{1, "Coarse", "set the coarse frequency"},
                  {2, "Fine", "set the fine frequency"},
                  {3, "Range", "set the frequency range"},
                  {5, "Mod #1", "change the amount of modulation by the modulation entry #1"},
                  {6, "Mod #2", "change the amount of modulation by the modulation entry #2"}},
     .help = R"({{\b Pitch Shifter} \par )"
             R"(This module is used to change the pitch of an audio signal. )"
             R"(Its functioning is similar to that of analog hardware which consists in scrolling a magnetic )"
             R"(tape in front of a two heads system. )"
             R"(In this way, unlike the effect obtained by simply slowing down or accelerating a tape, the )"
             R"(pitch of the signal is changed without affecting the duration of the signal. )"
             R"(This module has 4 inputs and 1 output which is the pitch shifted signal. )"
             R"(The first input signal is the audio signal to be shifted. )"
             R"(The pitch shift is adjusted on the module front panel. )"
             R"(The second input is used to give the module an estimate of the pitch of the original signal )"
             R"(in order to minimize the artefacts it introduces. )"
             R"(The convention followed here is 1 volt/octave where a value of 0 volt is C3 (middle C on the )"
             R"(piano). )"
             R"(This input is usually connected to a Constant module. )"
             R"(If you are not certain of the pitch of the original signal, you can use a Constant followed )"
             R"(by a Lin Gain module in order to tune this input signal. )"
             R"(Finally the third and fourth input signals are used to modulate the pitch variation. \par} )"},
    {.id = "pick_up",
     .name = "Pickup",
     .creator = "pick_up",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {floatParameter("Symetry", 0, -2, 2), floatParameter("Distance (m)", 1, 0.1f, 2),
                    floatParameter("Input gain", 1, 0.1f, 10), floatParameter("Output gain", 1, 0.1f, 10)},
     .messages = {{1, "Symmetry", "Set the symetry"},
                  {2, "Distance", "Set the tine-coil distance"},
                  {3, "Amp In", "Set the input amplification"},
                  {7, "Amp Out", "Set the output amplification"}},
     .help = R"({{\b Pickup} \par )"
             R"(This module simulates the functioning of magnetic pickup coils which are used, for example, )"
             R"(in electric guitars and electric pianos. )"
             R"(The waveform of the output signal can be adjusted by varying the pickup position relative to )"
             R"(the object which is assumed to vibrate near the pickup. )"
             R"(The symmetry parameter determines the vertical position of the pickup. )"
             R"(This parameter varies between -2 and 2 where 0 is exactly in front of the object. )"
             R"(The distance parameter is proportional to the horizontal distance between the object and the )"
             R"(pickup, it varies between 0.1 and 2. )"
             R"(The ampin and ampout knobs on the front panel determine the gain of amplifiers placed )"
             R"(respectively at the input and output of the pickup module. )"
             R"(This module has one input and one output. )"
             R"(The input can be any oscillating signal that one wants to process through the Pickup. )"
             R"(The shape of the output signal depends on the pickup position. \par} )"},
    {.id = "eq_band",
     .name = "Eq Band",
     .creator = "ModuleAdapter<EqBand>",
     .inputs = {"Input Signal"},
     .outputs = {"Ouput Signal"},
     .messages = {{kOnOffParameterId, "On/Off", "Turn module on or off"},
                  {1, "Gain", "Set the gain"},
                  {2, "Freq Coarse", "Set the filter's frequency"},
                  {3, "Freq Fine", "Fine tune the filter frequency"},
                  {4, "Q", "Set the filter Q"},
                  {5, "Type", "Set the filter type"},
                  {6, "Order", "Set the filter order"}},
     .help = R"({{\b Eq Band} \par Single eq band. \par} )"},
    {.id = "magic_eq",
     .name = "Magic Eq",
     .creator = "ModuleAdapter<MagicEq>",
     .inputs = {"Input Signal"},
     .outputs = {"Ouput Signal"},
     .messages = {{kOnOffParameterId, "On/Off", "Turn module on or off"},
                  {1, "Gain", "Set the gain"},
                  {4, "Q", "Set the filter Q"},
                  {6, "Order", "Set the filter order"}},
     .help = R"({{\b Magic Eq} \par Tout plein de magie et de lutins. \par} )"},
    {.id = "phaser",
     .name = "Phaser",
     .creator = "phaser",
     .inputs = {"Input Signal", "Input Modulation Signal"},
     .outputs = {"Output Signal"},
     .parameters = {floatParameter("Frequency (s)", 500, 20, 20000), floatParameter("Feedback", 0, 0, 0.99f),
                    floatParameter("Mix", 0, 0, 1), floatParameter("Depth", 0, 0, 1)},
     .messages = {{1, "Frequency", "Set the center frequency"},
                  {2, "Feedback", "Set the amount of feedback"},
                  {4, "Mix", "Set the dry/wet ratio"},
                  {3, "Depth", "Set the amount of modulation"},
                  {kOnOffParameterId, "On/Off", "Switches the phaser on or off"},
                  {6, "Inverter", "Invert the modulation signal"}},
     .help = R"({{\b Phaser} \par )"
             R"(This module implements the effect known as phasing which colors a signal by removing )"
             R"(frequency bands from its spectrum. )"
             R"(The frequency sets the center of the bands that are removed, the depth the amount of )"
             R"(modulation of that frequency by the second input, the feedback the strength of the effect )"
             R"(and the mix the ratio of the dry and wet signals. )"
             R"(The first input is the signal to be processed and the second a modulation signal; the output )"
             R"(is the processed signal. )"
             R"({\b Inverter} inverts the modulation signal. \par} )"},
    {.id = "flanger",
     .name = "Flanger",
     .creator = "flanger",
     .inputs = {"Input Signal", "Input Modulation Signal"},
     .outputs = {"output signal"},
     .parameters = {floatParameter("Delay (s)", 0.0038f, 0.001f, 0.09f), floatParameter("Feedback", 0, 0, 0.99f),
                    floatParameter("Depth", 0, 0, 1), floatParameter("Mix", 0, 0, 1)},
     .messages = {{1, "Delay", "Set the delay line length"},
                  {2, "Feedback", "Set the feedback in the delay line"},
                  {3, "Depth", "Set the amount of modulation"},
                  {4, "Mix", "Set the dry/wet ratio"}},
     .help = R"({{\b Flanger} \par )" FLANGER_TEXT},
    {.id = "stereo_chorus",
     .name = "Stereo Chorus",
     .creator = "stereo_chorus",
     .inputs = {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"},
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .parameters = {floatParameter("Delay (s)", 0.0038f, 0.001f, 0.09f), floatParameter("Feedback", 0, 0, 0.99f),
                    floatParameter("Depth", 0, 0, 1), floatParameter("Mix", 0, 0, 1)},
     .messages = {{1, "Left Delay", "Set the left delay line length"},
                  {2, "Right Delay", "Set the right delay line length"},
                  {3, "Left Feddback", "Set the feedback in the left delay line"},
                  {4, "Right Feddback", "Set the feedback in the right delay line"},
                  {5, "Cross Feddback", "Set the cross feedback between delay lines"},
                  {6, "Depth", "Set the amount of modulation"},
                  {7, "Mix", "Set the dry/wet ratio"},
                  {10, "Inverter", "Inverts the modulation signal on the left delay line"}},
     .help = R"({{\b Stereo Chorus} \par )"
             R"(The Stereo Chorus module implements a wide range of stereo effects such as flanging, )"
             R"(chorusing and vibrato. )"
             R"(Each side has its own delay line, whose length and feedback are set separately, and the cross )"
             R"(feedback sends each delay line into the other. )"
             R"(The depth sets the amount of modulation of the delay lengths by the third input and the mix )"
             R"(the ratio of the dry and wet signals. )"
             R"(The first and second inputs are the left and right signals to be processed; the outputs are )"
             R"(the processed left and right signals. \par} )"},
    {.id = "pm_sync_chorus",
     .name = "PM Sync Chorus",
     .creator = "pm_sync_chorus",
     .inputs = {"Sync Input", "Input Right Signal", "Input Modulation Signal"},
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .messages = {{10, "Inverter", "Inverts the modulation signal on the left delay line"}},
     .help = R"({{\b PM Sync Chorus} \par TODO. \par} )"},
    {.id = "orv_flanger",
     .name = "Orv Flanger",
     .creator = "orv_flanger",
     .inputs = {"Input Signal", "Input Modulation Signal"},
     .outputs = {"Output signal"},
     .help = R"({{\b Orv Flanger} \par )" FLANGER_TEXT},
    {.id = "orv_chorus",
     .name = "Orv Chorus",
     .creator = "orv_chorus",
     .inputs = {"Input Signal", "Input Modulation Signal"},
     .outputs = {"Output signal"},
     .help = R"({{\b Orv Chorus} \par )" CHORUSING_TEXT},
    {.id = "orv_stereo_chorus",
     .name = "Orv Stereo Chorus",
     .creator = "orv_stereo_chorus",
     .inputs = {"Input Signal", "Input Modulation Signal"},
     .outputs = {"Output left Signal", "Output right Signal"},
     .help = R"({{\b Orv Stereo Chorus} \par )" CHORUSING_TEXT},
    {.id = "orv_stst_chorus",
     .name = "Orv StSt Chorus",
     .creator = "orv_stst_chorus",
     .inputs = {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"},
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .help = R"({{\b Orv StSt Chorus} \par )" CHORUSING_TEXT},
    {.id = "gtr_amp",
     .name = "Gtr Amp",
     .creator = "gtr_amp",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .messages = {kModuleOnOff, {1, "Cutoff frequency", "Set Cutoff Frequency"}},
     .help = R"({{\b Gtr Amp} \par This is a Guitar Preamp Tone Stack (Dellwyn) followed by a Speaker \par} )"},
    // Its only creation parameter is "Buffer Size": nothing describes the sample rate in front of it.
    {.id = "hold",
     .name = "Sample & Hold",
     .creator = "hold",
     .inputs = {"Input Trig Signal", "Input Signal"},
     .outputs = {"Output Signal"},
     .leading = Leading::Nothing,
     .parameters = {kBufferSize},
     .messages = {{1, "Hold", "Manually sample the input signal"}},
     .help = R"({{\b Sample and Hold} \par )"
             R"(This module samples an input signal and holds this value until it is triggered again. )"
             R"(It has two inputs, the first is a gate signal which triggers sampling and the second is the )"
             R"(signal to be sampled. )"
             R"(The module has one output which holds the last sampled value of the second input. )"
             R"(The second input is sampled every time a low to high transition is detected in the signal of )"
             R"(the first input. )"
             R"(With the hold knob on the control panel you can manually sample the input as well. \par} )"},
    {.id = "holder",
     .name = "Holder",
     .creator = "holder",
     .inputs = {"*** TO BE COMPLETED ***", "*** TO BE COMPLETED ***"},
     .outputs = {"*** TO BE COMPLETED ***"},
     .messages = {{1, "Holder", "*** TO BE COMPLETED ***"}},
     .help = R"({{\b Holder} \par *** TO BE COMPLETED *** \par} )"},
    {.id = "inverter",
     .name = "Inverter",
     .creator = "inverter",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .help = R"({{\b Inverter} \par )"
             R"(This module has one input and one output. )"
             R"(It is used to invert the phase of the input signal. )"
             R"(In other words, the output is the input signal multiplied by -1.This module has no front )"
             R"(panel. \par} )"},
    {.id = "reverberator",
     .name = "Reverberator",
     .creator = "reverberator",
     .inputs = {"Input Left Signal", "Input Right Signal"},
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .messages = {ROOM_MESSAGES},
     .help = R"({{\b Reverberator} \par To do. \par} )"},
    {.id = "soundboard",
     .name = "Soundboard",
     .creator = "soundboard",
     .inputs = {"Input Signal"},
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .messages = {ROOM_MESSAGES},
     .help = R"({{\b Soundboard} \par Toute douce. \par} )"},
    {.id = "guitar_soundboard",
     .name = "Guitar Soundboard",
     .creator = "guitar_soundboard",
     .inputs = {"Input Signal", "Input Compensation Signal #1", "Input Compensation Signal #2",
                "Input Compensation Signal #3", "Input Compensation Signal #4", "Input Compensation Signal #5",
                "Input Compensation Signal #6"},
     .outputs = {"Output Signal"},
     .messages = {{1, "Soundboard size", "Set guitar soundboard size"}, {4, "Plate Decay", "Set the plate decay time"}},
     .help = R"({{\b Guitar Soundboard} \par C'est le Guitar Soundboard pour Pluckett \par} )"},
    {.id = "guitar_string",
     .name = "Guitar String",
     .creator = "guitar_string",
     .inputs = {GUITAR_STRING_INPUTS},
     .outputs = {"Output Signal", "Output Compensation Signal"},
     .parameters = {kSemitoneOffset},
     .help = R"({{\b Guitar String} \par C'est une corde de guitare \par} )"},
    {.id = "electric_guitar_string",
     .name = "Electric Guitar String",
     .creator = "electric_guitar_string",
     .inputs = {GUITAR_STRING_INPUTS},
     .outputs = {"Output +", "Output -"},
     .parameters = {kSemitoneOffset},
     .help = R"({{\b Electric Guitar String} \par C'est une corde de guitare electric \par} )"},
};

#undef FLANGER_TEXT
#undef CHORUSING_TEXT
#undef GUITAR_STRING_INPUTS
#undef ROOM_MESSAGES

} // namespace

// Creates the "Effects" category in the repository and registers the three arrays into it: first
// group, then second, then third. The order of the three calls is the 48-block sequence described
// in the file header, so swapping two calls would move a whole group within the category.
// appendEffectEntries walks the same arrays in the same order.
void registerEffectTypes(CTypeRepository& repository)
{
    // The pointer returned by addCategory is dereferenced at once and bound to a reference. Every
    // later call relies on it pointing to a category, and all three groups land in this one
    // category.
    ORVCategoryFill& category = *repository.addCategory("Effects");
    // Blocks 1 to 12, from the distortion through the Orv Big EQ.
    registerEntries(category, kFirstGroup);
    // Blocks 13 to 27, from the Orv Limiter through the divider. The divider is the one entry in
    // any group with no creator.
    registerEntries(category, kSecondGroup);
    // Blocks 28 to 48, from the pitch shifter through the electric guitar string.
    registerEntries(category, kThirdGroup);
}

// Appends pointers to the same 48 entries, in the same group order as registerEffectTypes. So the
// thirteenth pointer appended here, the Orv Limiter, is the first entry of the second group, just
// as in the registered sequence. The arrays are namespace-scope constants with static storage
// duration, so the pointers stay valid for the rest of the program.
void appendEffectEntries(std::vector<const TypeEntry*>& out)
{
    // Keep these three calls in step with those in registerEffectTypes. A group added or reordered
    // in only one of the two functions would put this list out of line with the registered
    // sequence.
    appendEntries(out, kFirstGroup);
    // Second group, appended after all twelve first-group entries.
    appendEntries(out, kSecondGroup);
    // Third group, appended last.
    appendEntries(out, kThirdGroup);
}

} // namespace catalogue
