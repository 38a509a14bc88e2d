// "Generators": sources that need no audio input: the constant, LFOs and oscillators, noise, the
// exciters that strike or pluck a structure, and the self-sounding wind and organ models.

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"

#include <initializer_list>

namespace catalogue {
namespace {

// Declares, as data only, the module types of the "Generators" category as one constant table. It
// covers a constant source, LFOs and oscillators, a tone wheel, noise, plectrum and mallet
// exciters, and brass, flute and organ models. Each entry has an id, a name, a creator string,
// port names, creation parameters, numbered messages and RTF-style help text. Exciter parameters,
// inputs and messages, the flute and organ messages and three help macros are defined first and
// shared; the macros are undefined after the table. registerGeneratorTypes and
// appendGeneratorEntries pass the table on.
constexpr ParameterEntry kStiffness = floatParameter("Stiffness", 500, 1, 20000);
// kStiffness and kStrength appear only through kExciterParameters, which plectre, noise_mallet,
// mallet and noise_damper share. The ranges quoted in MALLET_USE_TEXT and in the plectrum help (1
// to 20000 and 0 to 2) repeat these numbers by hand, so they must be edited together.
constexpr ParameterEntry kStrength = floatParameter("Strength", 1, 0, 2);

// The creation parameters of the plectrum, the mallets and the noise damper, and their first messages.
constexpr std::initializer_list<ParameterEntry> kExciterParameters = {kStiffness, kStrength};
// The first three exciter messages give only an id and a label, with no description. Stiffness and
// Strength take ids 1 and 2, matching their order in kExciterParameters. plectre, noise_mallet and
// mallet list all three, while noise_damper lists only the first two.
constexpr MessageEntry kStiffnessMessage = {1, "Stiffness"};
constexpr MessageEntry kStrengthMessage = {2, "Strength"};
constexpr MessageEntry kTrigMessage = {3, "Trig"};
// Only noise_mallet and mallet share this id 4 stiffness modulation; plectre writes its own id 4
// as "Mod1". Id 5 varies the strength in noise_mallet, which has three inputs, but the inverse
// stiffness in mallet and plectre, which have four.
constexpr MessageEntry kMalletStiffnessModulation = {4, "Mod #1", "Set amount of variation of the stiffness"};

// The inputs of the plectrum and the mallet.
constexpr std::initializer_list<const char*> kExciterInputs = {
    "Trig Signal", "Stiffness Modulation Signal", "Inverse Stiffness Modulation Signal", "Strength Modulation Signal"};

// The inputs of the Fennick and ORV mallets.
constexpr std::initializer_list<const char*> kForceMalletInputs = {
    "Input Trig Signal", "Input Strenght Modulation Signal", "Input Stiffness Modulation Signal",
    "Input Noise Amount Modulation Signal"};

// The messages the flute and the organ share.
constexpr MessageEntry kNoiseMessage = {2, "Noise", "Changes the turbulence noise source strength"};
// kNoiseMessage (id 2) and kLabiumMessage (id 4) are shared by flute_resonator and organ. Each
// keeps its own Tone message, at id 7 in the flute and id 11 in the organ, and only the flute has
// Sharpness at id 1.
constexpr MessageEntry kLabiumMessage = {4, "Labium", "Changes the horizontal labium position"};

// The sentences the two mallets' help texts share: what they are played with, their construction
// numbers, and the trigger input.
#define MALLET_USE_TEXT                                                                                       \
    R"(It is usually used in combination with acoustics objects such as the Beam, Membrane, String )"        \
    R"(and Plate modules in order to play them. )"                                                           \
    R"(The default value of the impact force is adjusted with the strength (values between 0 and 2) )"       \
    R"(and that of the mallet stiffness, related to its material, is set with the stiffness )"               \
    R"(parameter (values between 1 and 20000). )"
// MALLET_USE_TEXT and MALLET_TRIGGER_TEXT are bare sentences without title or closing brace, so
// noise_mallet and mallet write "{{\b title} \par " and the final "\par}" themselves.
// FORCE_MALLET_HELP wraps both instead, placing its text argument between the title and the port
// sentence, so that argument must end with a space or a \par. The fk_mallet text ends with "\par "
// and starts a new paragraph before the ports, while the orv_mallet text ends with a plain space.
#define MALLET_TRIGGER_TEXT                                                                                   \
    R"(The first input triggers the mallet every time a low to high transition is encountered in the )"      \
    R"(input signal. )"
// The help text of the Fennick and ORV mallets: their title, a line of their own, then their ports.
#define FORCE_MALLET_HELP(title, text)                                                                        \
    R"({{\b )" title R"(} \par )" text                                                                        \
    R"(The first input triggers the mallet; the other three modulate its strength, its stiffness )"           \
    R"(and its amount of noise. )"                                                                            \
    R"(The output is the force signal. \par} )"

// A constant array with static storage, so entry pointers handed out stay valid for the run.
// Designated initializers must follow TypeEntry's field order, and omitted fields take their
// defaults. For example, noise, lfo and vco set no creation parameters, and fk_mallet and
// orv_mallet set neither parameters nor messages. Message ids are explicit and need not follow
// list order. sync_lfo lists 2, 3, 8, 1, 5, 7, 4, 6, 9, and tone_wheel lists 1, 4, 3 before its
// footage messages at 10 to 18. Only the constant entry sets .leading.
const TypeEntry kGeneratorTypes[] = {
    // The script layer's leading numbers are named differently here; the defaults start at
    // "Ouput Value" all the same.
    {.id = "constant",
     .name = "Constant",
     .creator = "constant",
     .outputs = {"Output Signal"},
     .leading = Leading::Nothing,
     .parameters = {intParameter("Number of Const", 1, 1, 10), kBufferSize,
                    floatParameter("Ouput Value", 1, -100000, 100000)},
     .help = R"({{\b Constant} \par )"
             R"(The Constant module has 1 output, a constant value (DC) whose value is set during )"
             R"(construction. )"
             R"(It has no input. \par} )"},
    {.id = "lfo",
     .name = "Lfo",
     .creator = "lfo",
     .outputs = {"Output Signal"},
     .messages = {{1, "Frequency", "Set the Lfo frequency"}, {2, "Wave Type", "Select the waveform"}},
     .help = R"({{\b Lfo} \par )"
             R"(Low frequency oscillator. )"
             R"(This module has no input and one output, a low frequency signal whose frequency is set with )"
             R"({\b Frequency} and whose waveform is selected with {\b Wave Type}. \par} )"},
    {.id = "sync_lfo",
     .name = "Sync Lfo",
     .creator = "sync_lfo",
     .inputs = {"Sync Input", "Reset Input"},
     .outputs = {"Sync Output", "Reset Output", "Signal Output"},
     .messages = {{2, "Tempo Coarse"},
                  {3, "Tempo Fine"},
                  {8, "Tempo"},
                  {1, "Clock Source", "Select the clock source"},
                  {5, "Wave Type"},
                  {7, "Pulse Width"},
                  {4, "Rate", "Set Lfo rate in steps"},
                  {6, "Polarity", "Set polarity of signal"},
                  {9, "Reset", "Reset Signal"}},
     .help = R"({{\b Sync Lfo} \par )"
             R"(Low Frequency Oscillator. )"
             R"(This module generates low frequency signals (frequency between 0.1 and 35 Hertz) of )"
             R"(different waveforms. )"
             R"(The first output is a clock signal that can drive modules with a sync input such as )"
             R"(sequencers and the Sync Delay. )"
             R"(The second output is a reset signal that can be used to re-sync modules. )"
             R"(The last output is a sawtooth, random, triangle, square or sine signal (the waveform is )"
             R"(selected on the front panel). \par} )"},
    {.id = "pm_vco",
     .name = "PM VCO",
     .creator = "pm_vco",
     .inputs = {"Gate Input", "Frequency Modulation Input #1", "Frequency Modulation Input #2",
                "Pulse Width Modulation Input"},
     .outputs = {"Output Signal #1", "Output Signal #2"},
     .help = R"({{\b Ferrovolt VCO} \par )"
             R"(For Ferrovolt. )"
             R"(The first input is a gate signal, the second and third modulate the frequency and the fourth )"
             R"(the pulse width; the two outputs are the oscillator signals. \par} )"},
    // The id is the type name that the class's adapter creator copies into its modules.
    {.id = "fk_stereo_lfo",
     .name = "Fennick Stereo LFO",
     .creator = "ModuleAdapter<FkStereoLfoModule>",
     .outputs = {"Left LFO Signal", "Right LFO Signal"},
     .help = R"({{\b Fennick Stereo LFO} \par )"
             R"(For Pluckett. )"
             R"(This module has no input and two outputs, the left and the right LFO signal. \par} )"},
    {.id = "plectre",
     .name = "Plectrum",
     .creator = "plectre",
     .inputs = kExciterInputs,
     .outputs = {"Output Signal"},
     .parameters = kExciterParameters,
     .messages = {kStiffnessMessage,
                  kStrengthMessage,
                  kTrigMessage,
                  {4, "Mod1", "Set the amount of variation of the stiffness"},
                  {5, "Mod2", "Set the amount of variation of the inverse stiffness"},
                  {6, "Mod3", "Set the amount of variation of the strength"}},
     .help = R"({{\b Plectrum} \par )"
             R"(Simulate the excitation of a string when it is plucked by a finger or a pick. )"
             R"(The stiffness (values between 1 and 20000) and the strength (values between 0 and 2) of the )"
             R"(pluck are set at construction. )"
             R"(The first input triggers the plectrum every time a low to high transition is encountered in )"
             R"(the input signal; the second and third inputs modulate the stiffness and the inverse )"
             R"(stiffness, and the fourth the strength. )"
             R"(The output is the excitation signal. \par} )"},
    {.id = "noise_mallet",
     .name = "Noise Mallet",
     .creator = "noise_mallet",
     .inputs = {"Trig Signal", "Stiffness Modulation Signal", "Strength Modulation Signal"},
     .outputs = {"Output signal"},
     .parameters = kExciterParameters,
     .messages = {kStiffnessMessage,
                  kStrengthMessage,
                  kTrigMessage,
                  kMalletStiffnessModulation,
                  {5, "mod #2", "Set amount of variation of the strength"}},
     .help = R"({{\b Noise Mallet} \par )"
             R"(Simulates the force impact produced by a mallet striking a structure. )"
             R"(In addition to the impact noise this module generates a white noise. )"
             MALLET_USE_TEXT
             R"(This module has three inputs and one output which is the impact signal. )"
             MALLET_TRIGGER_TEXT
             R"(This input is usually connected to the gate signal of a Keyboard module. )"
             R"(The second input signal modulates the stiffness of the mallet. )"
             R"(This modulation input is used, for example, when a variation of the stiffness of the mallet )"
             R"(with the note played is desired. )"
             R"(The third input modulates the strength of the impact. )"
             R"(This input is also generally connected to a velocity signal in order to increase the force of )"
             R"(the impact with the velocity signal. \par} )"},
    {.id = "mallet",
     .name = "Mallet",
     .creator = "mallet",
     .inputs = kExciterInputs,
     .outputs = {"Output Signal"},
     .parameters = kExciterParameters,
     .messages = {kStiffnessMessage,
                  kStrengthMessage,
                  kTrigMessage,
                  kMalletStiffnessModulation,
                  {5, "Mod #2", "Set amount of variation of the inverse stiffness"},
                  {6, "Mod #3", "Set amount of variation of the strength"}},
     .help = R"({{\b Mallet} \par )"
             R"(Simulates the force impact produced by a mallet striking a structure. )"
             MALLET_USE_TEXT
             R"(This module has four inputs and one output which is the impact signal. )"
             MALLET_TRIGGER_TEXT
             R"(The second and third inputs modulate the stiffness and the inverse stiffness of the mallet, )"
             R"(and the fourth the strength of the impact. \par} )"},
    {.id = "noise_damper",
     .name = "Noise Damper",
     .creator = "noise_damper",
     .inputs = {"Trig Signal"},
     .outputs = {"Output signal"},
     .parameters = kExciterParameters,
     .messages = {kStiffnessMessage, kStrengthMessage},
     .help = R"({{\b Noise Damper} \par )"
             R"(TODO. )"
             R"(This module has one input, a trig signal, and one output; its stiffness and strength are set )"
             R"(at construction. \par} )"},
    {.id = "vco",
     .name = "Vco",
     .creator = "vco",
     .inputs = {"Frequency Modulation Input #1", "Frequency Modulation Input #2", "Pulse Width Modulation Input"},
     .outputs = {"Output Signal"},
     .messages = {{1, "Coarse", "Set the coarse frequency offset"},
                  {2, "Fine", "Set the fine frequency offset"},
                  {3, "Range", "Set the frequency range"},
                  {4, "Wave Type", "Set the vco waveform"},
                  {5, "Mod #1", "Set the amount of modulation #1"},
                  {6, "Mod #2", "Set the amount of modulation #2"},
                  {7, "Pulse Width"},
                  {8, "Pulse Width Modulation"}},
     .help = R"({{\b Vco} \par )"
             R"(Voltage controlled oscillator. )"
             R"(The first two inputs modulate the frequency and the third the pulse width; the output is the )"
             R"(oscillator signal. )"
             R"({\b Coarse}, {\b Fine} and {\b Range} set the frequency and {\b Wave Type} the waveform; the )"
             R"(other messages set the amount of each modulation and the pulse width. \par} )"},
    {.id = "tone_wheel",
     .name = "Tone Wheel",
     .creator = "tone_wheel",
     .inputs = {"Gate Signal", "Pitch Signal"},
     .outputs = {"Output Signal"},
     .messages = {{1, "Fine", "Set the fine frequency offset"},
                  {4, "Wave Type", "Set the Tone Wheel waveform"},
                  {3, "Switch Quality", "Set the quality of the note switch"},
                  {10, "16'", "Set tone wheel to 16'"},
                  {11, "5' 1/3", "Set tone wheel to 5' 1/3"},
                  {12, "8'", "Set tone wheel to 8'"},
                  {13, "4'", "Set tone wheel to 4'"},
                  {14, "2' 2/3", "Set tone wheel to 2' 2/3"},
                  {15, "2'", "Set tone wheel to 2'"},
                  {16, "1' 2/3", "Set tone wheel to 1' 2/3"},
                  {17, "1' 1/3", "Set tone wheel to 1' 1/3"},
                  {18, "1'", "Set tone wheel to 1'"}},
     .help = R"({{\b Tone Wheel} \par )"
             R"(The Tone Wheel module is used to build combo organs. )"
             R"(It is mainly based on a Ostrane tone wheel but also allows to generate different tone colors )"
             R"(ranging from flute-like sounds to reed-like sounds. )"
             R"(This module has two inputs, a gate and pitch signal (1Volt/octave), and one output, the )"
             R"(signal produced by the tone wheel. \par} )"},
    {.id = "vcs",
     .name = "Vcs",
     .creator = "vcs",
     .inputs = {"Frequency Modulation Input", "FM Input"},
     .outputs = {"Output Signal"},
     .messages = {{1, "Coarse"},
                  {2, "Fine"},
                  {3, "Range", "Set the harmonic range"},
                  {5, "Mod", "Set the amount of frequency modulation"},
                  {6, "FM Mod", "Set the amount of FM modulation"}},
     .help = R"({{\b Vcs} \par )"
             R"(Voltage controlled sinus. )"
             R"(The first input modulates the frequency and the second is a frequency modulation (FM) input; )"
             R"(the output is the sine signal. \par} )"},
    {.id = "brass",
     .name = "Brass",
     .creator = "brass",
     .inputs = {"Pitch Signal", "Driving Pressure Signal", "Gate", "Vibrato", "mod_wheel", "breath", "pitch_bend"},
     .outputs = {"Output Signal", "Fundamemental Signal"},
     .messages = {{1, "Reset", "Reset the instrument"},
                  {2, "Tune", "Tune the instrument"},
                  {31, "Interpolation"},
                  {30, "Hole closing time"},
                  {37, "dump"},
                  {33, "Noise gain"},
                  {34, "Noise color"},
                  {4, "Tube Radius", "Set the radius of the tube"},
                  {3, "Tube Conicity", "Set the conicity of the tube"},
                  {7, "Tube Loss gain", "Tube loss gain"},
                  {8, "Tube overblow note"},
                  {9, "Burger coef", "Burger "},
                  {5, "Tube Conicity", "Set the conicity of the tube"},
                  {6, "radiation losses", "radiation at the end of the tube"},
                  {10, "radius radiation", "radius at the end of the tube"},
                  {11, "reed height"},
                  {13, "reed frequency"},
                  {19, "reed quality factor"},
                  {15, "reed width"},
                  {16, "reed mass"},
                  {35, "z cor"},
                  {38, "choc"},
                  {21, "gain"},
                  {18, "friction - double reed"},
                  {22, "reed viscosity"},
                  {23, "reed viscosity"},
                  {24, "reed flow"},
                  {26, "reed flow inertia"},
                  {27, "reed dephasage"},
                  {29, "reed mode"},
                  {32, "reed mode", "zeta"},
                  {39, "embouchre length", "embouchure length"},
                  {40, "embouchre radius", "embouchure radius"},
                  {41, "embouchre conicity", "embouchure conicity"},
                  {42, "cup radius"},
                  {43, "losses emb"},
                  {44, "losses emb acu"},
                  {45, "losses emb gain"},
                  {46, "localized variables"},
                  {52, "dump impedance curve"},
                  {53, "strong reed"},
                  {54, "print note corespondance table", "print note correspondance table"},
                  {58, "choose instrument type"},
                  {60, "print filter response"}},
     .help = R"({{\b Brass} \par )"
             R"(Brass from marseille Toute douce. )"
             R"(The inputs carry the pitch, the driving pressure, the gate, the vibrato, the modulation wheel, )"
             R"(the breath and the pitch bend; the outputs are the sound and its fundamental. \par} )"},
    {.id = "noise",
     .name = "Noise",
     .creator = "noise",
     .outputs = {"Output Signal"},
     .help = R"({{\b Noise} \par )"
             R"(This module generates white noise. )"
             R"(It has no input and one output. \par} )"},
    {.id = "flute_resonator",
     .name = "Flute",
     .creator = "flute_resonator",
     .inputs = {"Gate Signal", "Input Driving Pressure", "Input Pitch Signal"},
     .outputs = {"Output Signal"},
     .messages = {{1, "Sharpness", "Changes the vortex strength at the labium"},
                  kNoiseMessage,
                  kLabiumMessage,
                  {7, "Tone", "Changes the tone"}},
     .help = R"({{\b Flute} \par )"
             R"(This module simulates sound production by a flute having the geometry of a recorder. )"
             R"(The first input is a gate signal, the second the driving pressure and the third the pitch )"
             R"(signal; the output is the sound of the flute. )"
             R"({\b Sharpness}, {\b Noise}, {\b Labium} and {\b Tone} change the vortex strength at the )"
             R"(labium, the turbulence noise, the labium position and the tone. \par} )"},
    {.id = "organ",
     .name = "Organ",
     .creator = "organ",
     .inputs = {"gate signal", "input driving pressure", "input pitch signal"},
     .outputs = {"output signal"},
     .messages = {kNoiseMessage, kLabiumMessage, {11, "Tone", "Changes the tone"}},
     .help = R"({{\b Organ} \par )"
             R"(This module simulates a simple polyphonic street pipe organ. )"
             R"(The first input is a gate signal, the second the driving pressure and the third the pitch )"
             R"(signal; the output is the sound of the organ. \par} )"},
    {.id = "fk_mallet",
     .name = "Fk Mallet",
     .creator = "fk_mallet",
     .inputs = kForceMalletInputs,
     .outputs = {"Output Force Signal"},
     .help = FORCE_MALLET_HELP("Fk Mallet", R"(C'est le mallet pour nos amis de Fennick \par )")},
    {.id = "orv_mallet",
     .name = "Orv Mallet",
     .creator = "orv_mallet",
     .inputs = kForceMalletInputs,
     .outputs = {"Output Force Signal"},
     .help = FORCE_MALLET_HELP("Orv Mallet", R"(C'est le mallet ORV. )")},
};

#undef MALLET_USE_TEXT
#undef MALLET_TRIGGER_TEXT
#undef FORCE_MALLET_HELP

} // namespace

// Relies on addCategory returning a non-null pointer, which is dereferenced at once, and registers
// the whole generator table in one call.
void registerGeneratorTypes(CTypeRepository& repository)
{
    registerEntries(*repository.addCategory("Generators"), kGeneratorTypes);
}

// Hands appendEntries the same table that registerGeneratorTypes registers, so an entry added to
// kGeneratorTypes reaches both paths. out is the caller's vector, passed by reference.
void appendGeneratorEntries(std::vector<const TypeEntry*>& out)
{
    appendEntries(out, kGeneratorTypes);
}

} // namespace catalogue
