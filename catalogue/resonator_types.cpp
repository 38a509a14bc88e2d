// "Resonators": wave-guide tubes and the spring reverb, the struck and bowed modal models with the
// two modal engines behind them (multi_mode and bowed_multi_mode, which the modal creators build
// their modules from), the electric piano's tine `fork`, and three two-output resonators.

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"

#include <initializer_list>

namespace catalogue {
namespace {

// Int, default 1, range 0 to 1. The tube texts give 0 as a closed and 1 as an open termination, so
// both tube types start open. It is the last parameter of tube and tube4.
constexpr ParameterEntry kEndingType = intParameter("Ending Type", 1, 0, 1);
// Shared by every string, beam, marimba and surface parameter list, with a range of 1 to 10000 Hz.
// The modal help texts say the structure's width or thickness and its stiffness are computed to
// reach this fundamental.
constexpr ParameterEntry kFrequency = floatParameter("Frequency (Hz)", 261.62f, 1, 10000);
// Default 10, range 0.1 to 1000. The modal help texts tie it to the absorption of waves in the
// structure, and parameterRangeText shows it as "Decay (0.100000 to 1000.000000)".
constexpr ParameterEntry kDecay = floatParameter("Decay", 10, 0.1f, 1000);
// Default 1 m: the length of marimba and, through kStringParameters and kBeamParameters, of
// string, bowed_string, bowed_beam and bowed_marimba.
constexpr ParameterEntry kLength1 = floatParameter("Length (m)", 1, 0.01f, 1000);
// Default 1.2 m, used by the surface list and by the struck beam, so a struck beam starts longer
// than a bowed one.
constexpr ParameterEntry kLength12 = floatParameter("Length (m)", 1.2f, 0.01f, 1000);
// Only in kSurfaceParameters, right after the length, where membranes and plates take their second
// dimension.
constexpr ParameterEntry kWidth = floatParameter("Width (m)", 1, 0.01f, 1000);
// Default 0, range 0 to 0.1. Only kStringParameters carries it, so only string and bowed_string
// have an inharmonicity parameter.
constexpr ParameterEntry kInharmonicity = floatParameter("Inharmonicity", 0, 0, 0.1f);
// Default 11 modes for the one-dimensional lists, range 1 to 50. More modes mean a richer sound
// and more computation, as MODES_TEXT says.
constexpr ParameterEntry kModes11 = intParameter("Number of Modes", 11, 1, 50);
// Default 25 for the surface list. The struck beam also starts at 25 but builds its own "Number Of
// Modes" entry, whose capital O makes its listed name differ from this one.
constexpr ParameterEntry kModes25 = intParameter("Number of Modes", 25, 1, 50);
// Default 0.2 m for the one-dimensional lists; marimba instead builds its own excitation and
// listening points at 0.3 m.
constexpr ParameterEntry kExcitation02 = floatParameter("Excitation Point (m)", 0.2f, 0, 1000);
// Paired with kExcitation02 in the same lists, always directly after it.
constexpr ParameterEntry kListening02 = floatParameter("Listening Point (m)", 0.2f, 0, 1000);
// Measured from the lower left corner on surfaces (CORNER_TEXT). The struck beam uses the x
// entries alone, so its points carry "-x" names and start at 0.3 m, unlike kBeamParameters.
constexpr ParameterEntry kExcitationX = floatParameter("Excitation Point-x (m)", 0.3f, 0, 1000);
constexpr ParameterEntry kExcitationY = floatParameter("Excitation Point-y (m)", 0.25f, 0, 1000);
// Surface lists order them excitation x, excitation y, listening x, listening y, after the mode
// count.
constexpr ParameterEntry kListeningX = floatParameter("Listening Point-x (m)", 0.3f, 0, 1000);
constexpr ParameterEntry kListeningY = floatParameter("Listening Point-y (m)", 0.25f, 0, 1000);
// Int, default 0, range 0 to 1. It is the only parameter of fk_resonator and fk_reso_brx, whose
// help says it swaps the left and right listening points at construction.
constexpr ParameterEntry kInvertListening = intParameter("Invert Listening Points", 0, 0, 1);

// Code 1 named decay, the one message of tube, tube4 and spring_reverb. Code 1 also names Amp in
// the modal lists; no type here carries both.
constexpr MessageEntry kTubeDecay = {1, "decay", "changes the damping coefficient in tubes"};
// Code 3, used by the struck lists, plate and the bowed list. kDecayTimeMessages keeps this code
// and name but swaps in a decay-time help text.
constexpr MessageEntry kDamping = {3, "Decay", "Set the damping of the filters"};
// Code 4. Plate builds its own code 4 entry with the same name and a lower-case help text instead.
constexpr MessageEntry kDampFreq = {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"};
// Codes 1 and 6 close the struck lists after 3 and 4; codes 7, 8 and 9 appear only in bowed lists.
constexpr MessageEntry kAmp = {1, "Amp", "Set the amplitude"};
constexpr MessageEntry kMod = {6, "Mod", "Set the pitch modulation"};
// Force, velocity and noise drive the bow. kMod sits between velocity and noise in kBowedMessages,
// so listing order is not code order.
constexpr MessageEntry kForce = {7, "Force", "Set the bow force"};
constexpr MessageEntry kVelocity = {8, "Velocity", "Set the bow velocity"};
constexpr MessageEntry kNoise = {9, "Noise", "Set the amount of noise"};

// What the struck and the bowed modal types share: their ports, their messages, and the parameters
// of a string or beam (one dimension) and of a membrane or plate (two).
constexpr std::initializer_list<const char*> kStruckInputs = {"Input Damper Signal", "Input Force Signal",
                                                              "Input Pitch Signal"};
// Only the first two inputs differ from kStruckInputs. The third, pitch, is the same, so both
// kinds keep three inputs in matching positions.
constexpr std::initializer_list<const char*> kBowedInputs = {"Input Bow Velocity Signal", "Input Bow Force Signal",
                                                             "Input Pitch Signal"};
// The single output of every struck and bowed modal type.
constexpr std::initializer_list<const char*> kModalOutputs = {"Output Signal"};
// Used by string and beam. It has the same codes and names as kStruckMessages, but code 3's help
// speaks of decay time rather than filter damping.
constexpr std::initializer_list<MessageEntry> kDecayTimeMessages = {{3, "Decay", "Set the decay time"}, kDampFreq,
                                                                    kAmp, kMod};
// Used by marimba and membrane: four messages in the order 3, 4, 1, 6.
constexpr std::initializer_list<MessageEntry> kStruckMessages = {kDamping, kDampFreq, kAmp, kMod};
// Used by all five bowed types. Its codes and order match bowed_multi_mode's own list, with
// capitalised names and help texts.
constexpr std::initializer_list<MessageEntry> kBowedMessages = {kDamping, kDampFreq, kAmp, kForce,
                                                                kVelocity, kMod, kNoise};
// Seven entries for string and bowed_string: length, frequency, decay, inharmonicity, modes, then
// the excitation and listening points.
constexpr std::initializer_list<ParameterEntry> kStringParameters = {
    kLength1, kFrequency, kDecay, kInharmonicity, kModes11, kExcitation02, kListening02};
// kStringParameters without inharmonicity. Only bowed_beam and bowed_marimba use it; the struck
// beam and marimba list their own.
constexpr std::initializer_list<ParameterEntry> kBeamParameters = {
    kLength1, kFrequency, kDecay, kModes11, kExcitation02, kListening02};
// Nine entries for membrane, plate, bowed_membrane and bowed_plate: length 1.2 m, width,
// frequency, decay, 25 modes, then x and y of the excitation and listening points.
constexpr std::initializer_list<ParameterEntry> kSurfaceParameters = {
    kLength12, kWidth, kFrequency, kDecay, kModes25, kExcitationX, kExcitationY, kListeningX, kListeningY};

// The sentences every modal help text shares after its own opening.
#define MODES_TEXT                                                                                            \
    R"(The number of partials appearing in the resulting sound is determined with the number of modes )"     \
    R"(parameter. )"                                                                                         \
    R"(Keep in mind that by increasing the number of modes, you increase the richness of the resulting )"    \
    R"(sound but also the computational load. )"
// Ends with "\par}", which closes the group each help opens with "{{\b Name} \par", so it must
// come last in a help text. Every sentence before it ends in a blank so adjacent literals join
// cleanly.
#define STRUCK_INPUTS_TEXT                                                                                    \
    R"(The first input is a gate signal which determines whether or not external dampers are lowered on )"   \
    R"(the structure. )"                                                                                     \
    R"(The second input is the force signal applied at the impact point and the third input is a pitch )"    \
    R"(modulation signal. )"                                                                                 \
    R"(The output is the sound wave that would be measured by a microphone positioned at the listening )"    \
    R"(point. \par} )"
// Same closing role as STRUCK_INPUTS_TEXT, for the bowed types, whose first two inputs are bow
// velocity and bow force.
#define BOWED_INPUTS_TEXT                                                                                     \
    R"(The first input is the bow velocity signal and the second the bow force signal applied at the )"      \
    R"(excitation point; the third input is a pitch modulation signal. )"                                    \
    R"(The output is the sound wave that would be measured by a microphone positioned at the listening )"    \
    R"(point. \par} )"
// Used by string and bowed_string only, the types whose parameters include kInharmonicity.
#define INHARMONICITY_TEXT                                                                                    \
    R"(The inharmonicity parameter enables one to detune the partials of the sound produced by the string )" \
    R"(with respect to the fundamental. )"                                                                   \
    R"(The partials are detuned towards higher frequencies. )"                                               \
    R"(This parameter can have a value between 0 and 1, 0 representing a perfect string. )"
// The argument must be a string literal, since it is pasted between literals:
// EXTREMITY_TEXT("beam") reads "...set relatively to the beam extremity. ".
#define EXTREMITY_TEXT(structure)                                                                             \
    R"(The x-coordinates of the excitation and listening points are set relatively to the )" structure        \
    R"( extremity. )"
// CORNER_TEXT("plate") ends "...lower left corner of the plate. "; the four surface types use it.
#define CORNER_TEXT(structure)                                                                                \
    R"(The x- and y-coordinates of the excitation and listening points are set relatively to the lower )"    \
    R"(left corner of the )" structure R"(. )"
// structure appears twice: STIFFNESS_TEXT("thickness", "beam") gives "The thickness and stiffness
// of the beam are automatically calculated..." and "...absorption of the sound waves in the
// beam...". The struck string writes these sentences by hand to add the Player decay knob remark,
// while bowed_string uses the macro with width.
#define STIFFNESS_TEXT(dimension, structure)                                                                  \
    R"(The )" dimension R"( and stiffness of the )" structure R"( are automatically calculated in order to )" \
    R"(obtain the required fundamental frequency . )"                                                        \
    R"(The amount of absorption of the sound waves in the )" structure R"( is adjusted with the decay )"     \
    R"(parameter. )"

// Designated initializers must follow TypeEntry's member order, with leading between creator and
// inputs; a field left out keeps its default. So spring_reverb, fork and orv_resonator have no
// parameters, and fork and the two-output resonators have no messages. multi_mode and
// bowed_multi_mode set leading to Leading::Nothing and carry only messages, whose codes the modal
// lists reuse. Every creator string equals its entry's id. The shared lists let several entries
// reuse the same ports, messages and parameters, and the macros above are undefined right after
// the table.
const TypeEntry kResonatorTypes[] = {
    {.id = "tube",
     .name = "Tube",
     .creator = "tube",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {floatParameter("Radius (m)", 0.01f, 0.0001f, 1), floatParameter("Length (m)", 1, 0.01f, 1000),
                    kEndingType},
     .messages = {kTubeDecay},
     .help = R"({{\b Tube} \par )"
             R"(This module simulates sound propagation in a cylindrical tube of a given length and radius . )"
             R"(The effect of a tube is to color an input signal by only letting out frequencies located )"
             R"(around its resonance frequencies. )"
             R"(When the tube is very long, it produces an echo effect. )"
             R"(This module has one input which is the signal to be filtered. )"
             R"(The source is assumed to be at an extremity of the tube. )"
             R"(The output of this module is the signal that would be measured by a microphone placed at the )"
             R"(other extremity of the tube. )"
             R"(The length and termination type of the tube determine its resonance frequencies. )"
             R"(The longer the tube, the lower the resonance frequency. )"
             R"(A tube with a closed termination has a fundamental resonance frequency and octave lower than )"
             R"(an open one. )"
             R"(The termination also determines the harmonic content of the tube response. )"
             R"(A tube with an open extremity (a value of 1) has a response with even and odd harmonics while )"
             R"(the response of a tube with a closed termination only has odd harmonics \par} )"},
    {.id = "tube4",
     .name = "Tube4",
     .creator = "tube4",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {floatParameter("Radius Tube 1 (m)", 0.01f, 0.001f, 1),
                    floatParameter("Length Tube 1 (m)", 0.5f, 0.1f, 1000),
                    floatParameter("Radius Tube 2 (m)", 0.01f, 0.001f, 1),
                    floatParameter("Length Tube 2 (m)", 0.5f, 0.01f, 1000),
                    floatParameter("Radius Tube 3 (m)", 0.01f, 0.001f, 1),
                    floatParameter("Length Tube 3 (m)", 0.5f, 0.01f, 1000),
                    floatParameter("Radius Tube 4 (m)", 0.01f, 0.001f, 1),
                    floatParameter("Length Tube 4 (m)", 0.5f, 0.01f, 1000), kEndingType},
     .messages = {kTubeDecay},
     .help = R"({{\b Tube4} \par )"
             R"(This module simulates sound propagation in a resonator made out of 4 tubes in series having )"
             R"(variable lengths and radii . )"
             R"(The effect of this type of resonator is to color an input signal depending on the the )"
             R"(relative geometry of its segments. )"
             R"(The effect of discontinuities in the resonator is to scatter acoustic energy at these points )"
             R"(thereby creating different standing wave patterns in the different sections of the )"
             R"(resonator. )"
             R"(This results in a complex filtering effect depending on the relative lengths and radii of the )"
             R"(different tubes. )"
             R"(This module has one input which is the signal to be filtered. )"
             R"(The source is assumed to be at an extremity of the first tube. )"
             R"(The output of this module is the signal that would be measured by a microphone placed at the )"
             R"(other extremity of the fourth tube. )"
             R"(The termination type of the fourth tube can be closed (0) or open (1). \par} )"},
    {.id = "spring_reverb",
     .name = "Spring Reverb",
     .creator = "spring_reverb",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .messages = {kTubeDecay},
     .help = R"({{\b Spring Reverb} \par )"
             R"(This module simulates propagation of torsional waves in a tube. )"
             R"(It has one input, the signal to be processed, and one output; {\b decay} changes the damping )"
             R"(coefficient. \par} )"},
    // The engine of the struck modal types: no ports or parameters of its own, and empty texts.
    {.id = "multi_mode",
     .name = "",
     .creator = "multi_mode",
     .leading = Leading::Nothing,
     .messages = {{3, "decay", "set the damping of the filters"},
                  {4, "damp/freq", "set the augmentation of the damping versus frequency"},
                  {1, "amp", "set the amplitude"},
                  {6, "mod", "set the pitch modulation"}},
     .help = ""},
    {.id = "fork",
     .name = "Fork",
     .creator = "fork",
     .inputs = {"input damper signal", "input force signal", "input pitch signal", "input fine pitch signal",
                "input noise pitch signal"},
     .outputs = {"output signal"},
     .help = R"({{\b Fork} \par )"
             R"(Tinewood only... )"
             R"(The tine and tone bar of the electric piano: the first input is the damper signal, the second )"
             R"(the force signal, and the others the pitch, fine pitch and noise pitch signals. )"
             R"(The output is meant for a pickup module. \par} )"},
    {.id = "string",
     .name = "String",
     .creator = "string",
     .inputs = kStruckInputs,
     .outputs = kModalOutputs,
     .parameters = kStringParameters,
     .messages = kDecayTimeMessages,
     .help = R"({{\b String} \par )"
             R"(Simulates sound production by a string of a certain length that is hit or plucked. )"
             EXTREMITY_TEXT("string")
             R"(The width and stiffness of the string are automatically calculated in order to obtain the )"
             R"(required fundamental frequency . )"
             R"(The amount of absorption of the sound waves in the string is adjusted with the decay )"
             R"(parameter (this parameter can also be adjusted with the decay knob on the Player). )"
             INHARMONICITY_TEXT MODES_TEXT STRUCK_INPUTS_TEXT},
    {.id = "beam",
     .name = "Beam",
     .creator = "beam",
     .inputs = kStruckInputs,
     .outputs = kModalOutputs,
     .parameters = {kLength12, kFrequency, kDecay, intParameter("Number Of Modes", 25, 1, 50), kExcitationX,
                    kListeningX},
     .messages = kDecayTimeMessages,
     .help = R"({{\b Beam} \par )"
             R"(Simulates sound production by a beam of a certain length that is hit. )"
             EXTREMITY_TEXT("beam") STIFFNESS_TEXT("thickness", "beam") MODES_TEXT STRUCK_INPUTS_TEXT},
    {.id = "marimba",
     .name = "Marimba",
     .creator = "marimba",
     .inputs = kStruckInputs,
     .outputs = kModalOutputs,
     .parameters = {kLength1, kFrequency, kDecay, kModes11, floatParameter("Excitation Point (m)", 0.3f, 0, 1000),
                    floatParameter("Listening Point (m)", 0.3f, 0, 1000)},
     .messages = kStruckMessages,
     .help = R"({{\b Marimba} \par )"
             R"(Simulates sound production by a marimba beam of a certain length that is hit. )"
             EXTREMITY_TEXT("beam") STIFFNESS_TEXT("thickness", "beam") MODES_TEXT STRUCK_INPUTS_TEXT},
    {.id = "membrane",
     .name = "Membrane",
     .creator = "membrane",
     .inputs = kStruckInputs,
     .outputs = kModalOutputs,
     .parameters = kSurfaceParameters,
     .messages = kStruckMessages,
     .help = R"({{\b Membrane} \par )"
             R"(Simulates sound production by a square membrane of a certain length and width that is hit. )"
             CORNER_TEXT("membrane") STIFFNESS_TEXT("thickness", "membrane") MODES_TEXT STRUCK_INPUTS_TEXT},
    {.id = "plate",
     .name = "Plate",
     .creator = "plate",
     .inputs = kStruckInputs,
     .outputs = kModalOutputs,
     .parameters = kSurfaceParameters,
     .messages = {kDamping, {4, "Damp/Freq", "set the augmentation of the damping versus frequency"}, kAmp, kMod},
     .help = R"({{\b Plate} \par )"
             R"(Simulates sound production by a square plate of a certain length and width that is hit. )"
             CORNER_TEXT("plate") STIFFNESS_TEXT("thickness", "plate") MODES_TEXT STRUCK_INPUTS_TEXT},
    // The engine of the bowed modal types, like multi_mode.
    {.id = "bowed_multi_mode",
     .name = "Bowed Multi Mode",
     .creator = "bowed_multi_mode",
     .leading = Leading::Nothing,
     .messages = {{3, "decay", "set the damping of the filters"},
                  {4, "damp/freq", "set the augmentation of the damping versus frequency"},
                  {1, "amp", "set the amplitude"},
                  {7, "force", "set the bow force"},
                  {8, "velocity", "set the bow velocity"},
                  {6, "mod", "set the pitch modulation"},
                  {9, "noise", "set the amount of noise"}},
     .help = R"({{\b Bowed Multi mode} \par )"
             R"(### WE NEED A MEANINGFUL MESSAGE HERE ###. )"
             R"(The bowed modal types build their modules from it. \par} )"},
    {.id = "bowed_string",
     .name = "Bowed String",
     .creator = "bowed_string",
     .inputs = kBowedInputs,
     .outputs = kModalOutputs,
     .parameters = kStringParameters,
     .messages = kBowedMessages,
     .help = R"({{\b Bowed String} \par )"
             R"(Simulates sound production by a string of a certain length that is bowed. )"
             EXTREMITY_TEXT("string") STIFFNESS_TEXT("width", "string") INHARMONICITY_TEXT MODES_TEXT
             BOWED_INPUTS_TEXT},
    {.id = "bowed_beam",
     .name = "Bowed Beam",
     .creator = "bowed_beam",
     .inputs = kBowedInputs,
     .outputs = kModalOutputs,
     .parameters = kBeamParameters,
     .messages = kBowedMessages,
     .help = R"({{\b Bowed Beam} \par )"
             R"(Simulates sound production by a beam of a certain length that is bowed. )"
             EXTREMITY_TEXT("beam") STIFFNESS_TEXT("thickness", "beam") MODES_TEXT BOWED_INPUTS_TEXT},
    {.id = "bowed_marimba",
     .name = "Bowed Marimba",
     .creator = "bowed_marimba",
     .inputs = kBowedInputs,
     .outputs = kModalOutputs,
     .parameters = kBeamParameters,
     .messages = kBowedMessages,
     .help = R"({{\b Bowed Marimba} \par )"
             R"(Simulates sound production by a marimba beam of a certain length that is bowed. )"
             EXTREMITY_TEXT("beam") STIFFNESS_TEXT("thickness", "beam") MODES_TEXT BOWED_INPUTS_TEXT},
    {.id = "bowed_membrane",
     .name = "Bowed Membrane",
     .creator = "bowed_membrane",
     .inputs = kBowedInputs,
     .outputs = kModalOutputs,
     .parameters = kSurfaceParameters,
     .messages = kBowedMessages,
     .help = R"({{\b Bowed Membrane} \par )"
             R"(Simulates sound production by a square membrane of a certain length and width that is bowed. )"
             CORNER_TEXT("membrane") STIFFNESS_TEXT("thickness", "membrane") MODES_TEXT BOWED_INPUTS_TEXT},
    {.id = "bowed_plate",
     .name = "Bowed Plate",
     .creator = "bowed_plate",
     .inputs = kBowedInputs,
     .outputs = kModalOutputs,
     .parameters = kSurfaceParameters,
     .messages = kBowedMessages,
     .help = R"({{\b Bowed Plate} \par )"
             R"(Simulates sound production by a square plate of a certain length and width that is bowed. )"
             CORNER_TEXT("plate") STIFFNESS_TEXT("thickness", "plate") MODES_TEXT BOWED_INPUTS_TEXT},
    {.id = "fk_resonator",
     .name = "Fk Resonator",
     .creator = "fk_resonator",
     .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
                "Input Exci_x Modulation Signal", "Input Exci_y Modulation Signal", "Input Gate Signal"},
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .parameters = {kInvertListening},
     .help = R"({{\b Fk Resonator} \par )"
             R"(C'est le resonateur pour nos amis de Fennick \par )"
             R"(The inputs carry the damper, force, pitch modulation, excitation point modulation and gate )"
             R"(signals; the two outputs are the left and the right signal, whose listening points can be )"
             R"(swapped at construction. \par} )"},
    {.id = "fk_reso_brx",
     .name = "Fk Reso Brx",
     .creator = "fk_reso_brx",
     .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
                "Input Exci_x Modulation Signal", "Input Inharmonicity Modulation Signal", "Input Gate Signal",
                "Input Radius Modulation Signal", "Input Opening Modulation Signal", "Input Decay Modulation Signal",
                "Input Damp_Freq Modulation Signal"},
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .parameters = {kInvertListening},
     .help = R"({{\b Fk Reso Brx} \par )"
             R"(C'est le resonateur pour brakka \par )"
             R"(The inputs carry the damper, force and gate signals and the modulations of the pitch, )"
             R"(excitation point, inharmonicity, radius, opening, decay and damping; the two outputs are the )"
             R"(left and the right signal, whose listening points can be swapped at construction. \par} )"},
    {.id = "orv_resonator",
     .name = "Orv Resonator",
     .creator = "orv_resonator",
     .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch A Signal", "Input Pitch A Modulation Signal",
                "Input Velocity A Signal", "Input Pitch B Signal", "Input Pitch B Modulation Signal",
                "Input Velocity B Signal", "Input Decay Modulation Signal", "Input Damp_Freq Modulation Signal"},
     .outputs = {"Output Left Signal", "Output Right Signal"},
     .help = R"({{\b Orv Resonator} \par )"
             R"(C'est le resonateur pour le ORV MALLET \par )"
             R"(The inputs carry the damper and force signals, two pitches with their modulations and )"
             R"(velocities, and the modulations of the decay and damping; the two outputs are the left and )"
             R"(the right signal. \par} )"},
};

#undef MODES_TEXT
#undef STRUCK_INPUTS_TEXT
#undef BOWED_INPUTS_TEXT
#undef INHARMONICITY_TEXT
#undef EXTREMITY_TEXT
#undef CORNER_TEXT
#undef STIFFNESS_TEXT

} // namespace

// Creates the top-level category Resonators and registers every entry of the table into it, the
// two modal engines included.
void registerResonatorTypes(CTypeRepository& repository)
{
    registerEntries(*repository.addCategory("Resonators"), kResonatorTypes);
}

// Same table as the registration above, so this list and the Resonators category hold the same
// entries.
void appendResonatorEntries(std::vector<const TypeEntry*>& out)
{
    appendEntries(out, kResonatorTypes);
}

} // namespace catalogue
