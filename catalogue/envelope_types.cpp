// "Envelopes": gain stages, envelope generators, an RMS follower, the polar-to-rectangular
// converter, a portamento integrator and a VCA.

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"

#include <initializer_list>

namespace catalogue {
namespace {

// Declares, as data only, the module types of the "Envelopes" category as one constant table. Each
// entry gives an id, a display name, a creator string, port names, creation parameters, numbered
// messages and RTF-style help text. Parameter and message constants and help-text macros are
// defined first and reused across entries, so one edit changes every type that shares them; the
// macros are undefined after the table. registerEnvelopeTypes passes the table to registerEntries
// under the category that addCategory returns for "Envelopes". appendEnvelopeEntries passes the
// same array to appendEntries with a caller's vector.
constexpr ParameterEntry kGain = floatParameter("Gain", 0, 0, 2);
// Only gain, gain2, gain3 and gain4 use this constant. Those four also number their gain messages
// by channel as 2n - 1: Gain #1 is id 1, Gain #2 is id 3 and Gain #4 is id 7, so even ids carry no
// message in them.
constexpr ParameterEntry kSmooth = intParameter("Smooth", 0, 0, 1);
// The attack, decay and release times carry the same three numbers and differ only in label, so
// changing one range leaves the others as they are. kAdsrParameters lists all three with kSustain,
// while the AD/AR list reuses only kAttack and kRelease.
constexpr ParameterEntry kAttack = floatParameter("Attack (s)", 0.1f, 0.01f, 10);
constexpr ParameterEntry kDecay = floatParameter("Decay (s)", 0.1f, 0.01f, 10);
// Sustain is marked "(v)" where the three times are marked "(s)". ADSR_TEXT describes it as the
// level held while the gate stays positive.
constexpr ParameterEntry kSustain = floatParameter("Sustain (v)", 1, 0, 1);
constexpr ParameterEntry kRelease = floatParameter("Release (s)", 0.1f, 0.01f, 10);

// kVolume is id 1 for volume, slider and knob alike, so those three types answer the same message
// number. Volume and slider also share the creator string "volume" and differ only in id, name and
// help title.
constexpr MessageEntry kVolume = {1, "Volume", "Set the volume"};
// The four ADSR messages take ids 1 to 4 in stage order. adar and vadar reuse kAttackMessage and
// kReleaseMessage, so their release stays at id 4 even though they have no decay or sustain
// message.
constexpr MessageEntry kAttackMessage = {1, "Attack", "Set attack parameter"};
constexpr MessageEntry kDecayMessage = {2, "Decay", "Set decay parameter"};
constexpr MessageEntry kSustainMessage = {3, "Sustain", "Set sustain parameter"};
constexpr MessageEntry kReleaseMessage = {4, "Release", "Set release parameter"};
// kCurveType and kLinExp share id 5 and differ only in label and description. adsr, pm_vadsr and
// adar take kCurveType, while vadsr and vadar take kLinExp, so each type lists exactly one of the
// two.
constexpr MessageEntry kCurveType = {5, "Linear / Exponential", "Set the curve type"};
constexpr MessageEntry kLinExp = {5, "Lin/Exp", "Switch between linear and exponential curve"};
// Ids 6 and 9 bracket the modulation gains. vadsr adds decay and sustain modulation at 7 and 8 to
// fill the run 6 to 9, while vadar reuses only 6 and 9, so 7 and 8 have no message there.
constexpr MessageEntry kAttackModulation = {6, "Attack Modulation", "Set the attack modulation gain"};
constexpr MessageEntry kReleaseModulation = {9, "Release Modulation", "Set the release modulation gain"};
// Mode sits at id 20, outside the 1 to 9 run of the other envelope messages; only adar and vadar
// list it.
constexpr MessageEntry kMode = {20, "Mode", "Switch the mode of operation between AD and AR"};

// The creation parameters of the ADSR and the AD/AR envelopes, and the ADSR's messages without
// modulation.
constexpr std::initializer_list<ParameterEntry> kAdsrParameters = {kAttack, kDecay, kSustain, kRelease};
// AD/AR envelopes take only attack and release at creation. They reuse the ADSR constants, so both
// families keep identical time ranges.
constexpr std::initializer_list<ParameterEntry> kAdarParameters = {kAttack, kRelease};
// Only adsr and pm_vadsr use this list. vadsr and vadar build their own lists because they add
// modulation gains and use kLinExp in place of kCurveType.
constexpr std::initializer_list<MessageEntry> kAdsrMessages = {kAttackMessage, kDecayMessage, kSustainMessage,
                                                               kReleaseMessage, kCurveType};

// The help sentences the gains share: what they do, the volume's range and the closing sentence of
// the types with one input and one output.
#define AMPLITUDE_TEXT R"(This module is used to adjust the amplitude of its input signal. )"
// Each help macro expands to adjacent raw string literals, which the compiler joins into one; raw
// strings keep \b and \par literal without doubled backslashes. VOLUME_RANGE_TEXT ends with no
// space or full stop, so each user supplies it. volume appends ", set with {\b Volume}. " to read
// "... and 2 (+6dB), set with Volume.", and knob appends ". " instead.
#define VOLUME_RANGE_TEXT                                                                                     \
    R"(The output signal is the input signal multiplied by a gain having a value varying between 0 )"         \
    R"(and 2 (+6dB))"
// This macro ends with "\par}", the brace that closes the group every help text opens. "{{\b
// Volume}" opens two braces and closes one, leaving one open until this final brace. Help texts
// ending with this macro must not close the group again, and those that don't use it write "\par}"
// inline. Every text argument of ONE_INPUT_GAIN_HELP ends with a space, because concatenation
// inserts none between sentences.
#define ONE_INPUT_ONE_OUTPUT_TEXT R"(This module has one input and one output. \par} )"
// The help text of a gain with one input: its title and what sets the gain.
#define ONE_INPUT_GAIN_HELP(title, text)                                                                      \
    R"({{\b )" title R"(} \par )" AMPLITUDE_TEXT text ONE_INPUT_ONE_OUTPUT_TEXT
// The help text of the gains with several channels: its title and the number of channels in words.
#define CHANNEL_GAINS_HELP(title, count)                                                                      \
    R"({{\b )" title R"(} \par )" AMPLITUDE_TEXT                                                              \
    R"(It has )" count R"( channels, each with its own input, output and gain, between 0 and 2 (+6dB). )"     \
    R"(\par} )"
// The course of an ADSR envelope, as the plain and the voltage controlled one tell it.
#define ADSR_TEXT                                                                                             \
    R"(The output of this module is an envelope signal. )"                                                    \
    R"(The attack phase is triggered with a gate signal connected to the input. )"                            \
    R"(During the attack, the envelope reaches a peak value within a time determined with the )"              \
    R"(attack parameter. )"                                                                                   \
    R"(The envelope then decreases to a value determined with the sustain parameter within a )"               \
    R"(duration set with the decay parameter. )"                                                              \
    R"(The sustain level is held as long as the gate signal is positive. )"                                   \
    R"(The envelope signal then decreases to zero within a duration set with the release parameter. )"

// A namespace-scope const array, so it and its entries last for the whole program and pointers to
// them stay valid. Designated initializers must name TypeEntry's fields in declaration order, and
// any field left out takes its default. For example, pr sets no creator, rms sets no messages,
// pm_amp sets no parameters, and vca sets neither parameters nor messages. The id string and the
// creator string are separate fields, as volume and slider show by sharing one creator.
const TypeEntry kEnvelopeTypes[] = {
    {.id = "volume",
     .name = "Volume",
     .creator = "volume",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kGain},
     .messages = {kVolume},
     .help = ONE_INPUT_GAIN_HELP("Volume", VOLUME_RANGE_TEXT R"(, set with {\b Volume}. )")},
    {.id = "slider",
     .name = "Slider",
     .creator = "volume",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kGain},
     .messages = {kVolume},
     .help = ONE_INPUT_GAIN_HELP("Slider", VOLUME_RANGE_TEXT R"(, set with {\b Volume}. )")},
    {.id = "knob",
     .name = "Knob",
     .creator = "knob",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kGain},
     .messages = {kVolume},
     .help = R"({{\b Knob} \par )" AMPLITUDE_TEXT VOLUME_RANGE_TEXT R"(. )"
             R"(This module is the equivalent of the gain module. )"
             R"(It is still part of the Modulith library for historical reasons. \par} )"},
    {.id = "pm_amp",
     .name = "PM Amp",
     .creator = "pm_amp",
     .inputs = {"Input Signal", "Amplitude Pitch Modulation Signal", "Amplitude Envelope Modulation Signal",
                "Amplitude LFO Modulation Signal", "Pan Pitch Modulation Signal", "Pan Envelope Modulation Signal",
                "Pan LFO Modulation Signal"},
     .outputs = {"Left Output Signal", "Right Output Signal"},
     .messages = {{1, "Level", "Set the volume"},
                  {2, "Amp pitch modulation", "Set the amount of modulation from the pitch on the amplitude"},
                  {3, "Amp pitch modulation invert", "Invert the modulation from the pitch on the amplitude"},
                  {4, "Amp env modulation", "Set the amount of modulation from the envelope on the amplitude"},
                  {5, "Amp env modulation invert", "Invert the modulation from the envelope on the amplitude"},
                  {6, "Amp LFO modulation", "Set the amount of modulation from the LFO on the amplitude"},
                  {7, "Amp LFO modulation invert", "Invert the modulation from the LFO on the amplitude"},
                  {8, "Pan", "Set the average balance"},
                  {9, "Pan pitch modulation", "Set the amount of modulation from the pitch on the balance"},
                  {10, "Pan pitch modulation invert", "Invert the modulation from the pitch on the balance"},
                  {11, "Pan env modulation", "Set the amount of modulation from the envelope on the balance"},
                  {12, "Pan env modulation invert", "Invert the modulation from the envelope on the balance"},
                  {13, "Pan LFO modulation", "Set the amount of modulation from the LFO on the balance"},
                  {14, "Pan LFO modulation invert", "Invert the modulation from the LFO on the balance"}},
     .help = R"({{\b Kestrow Amp} \par )"
             R"(TO DO \par )"
             R"(The first input is the signal of a voice; the other six inputs modulate its amplitude and its )"
             R"(balance by the pitch, the envelope and the LFO. )"
             R"(The two outputs are the left and the right signal. )"
             R"({\b Level} and {\b Pan} set the level and the average balance; the other messages set and )"
             R"(invert the amount of each modulation. \par} )"},
    {.id = "lin_gain",
     .name = "Lin Gain",
     .creator = "lin_gain",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {floatParameter("Min", 0, -100, 100), floatParameter("Max", 1, -100, 100)},
     .messages = {{1, "Gain", "Set the gain"}},
     .help = ONE_INPUT_GAIN_HELP("Lin Gain",
                                 R"(The gain set with {\b Gain} varies linearly between the minimum and the maximum )"
                                 R"(given when the module is created. )")},
    {.id = "gain",
     .name = "Gain",
     .creator = "gain",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kSmooth},
     .messages = {{1, "Gain", "Set the gain"}},
     .help = ONE_INPUT_GAIN_HELP("Gain",
                                 R"(The output signal is the input signal multiplied by the gain set with {\b Gain}, )"
                                 R"(between 0 and 2 (+6dB). )")},
    {.id = "gain2",
     .name = "Gain2",
     .creator = "gain2",
     .inputs = {"Input Signal #1", "Input Signal #2"},
     .outputs = {"Output Signal #1", "Output Signal #2"},
     .parameters = {kSmooth},
     .messages = {{1, "Gain #1", "set the gain #1"}, {3, "Gain #2", "set the gain #2"}},
     .help = CHANNEL_GAINS_HELP("Gain2", "two")},
    {.id = "gain3",
     .name = "Gain3",
     .creator = "gain3",
     .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3"},
     .outputs = {"Output Signal #1", "Output Signal #2", "Output Signal #3"},
     .parameters = {kSmooth},
     .messages = {{1, "Gain #1", "Set the gain #1"},
                  {3, "Gain #2", "Set the gain #2"},
                  {5, "Gain #3", "Set the gain #3"}},
     .help = CHANNEL_GAINS_HELP("Gain3", "three")},
    {.id = "gain4",
     .name = "Gain4",
     .creator = "gain4",
     .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3", "Input Signal #4"},
     .outputs = {"Output Signal #1", "Output Signal #2", "Output Signal #3", "Output Signal #4"},
     .parameters = {kSmooth},
     .messages = {{1, "Gain #1", "Set the gain #1"},
                  {3, "Gain #2", "Set the gain #2"},
                  {5, "Gain #3", "Set the gain #3"},
                  {7, "Gain #4", "Set the gain #4"}},
     .help = CHANNEL_GAINS_HELP("Gain4", "four")},
    {.id = "adsr",
     .name = "Adsr",
     .creator = "adsr",
     .inputs = {"Input Trig Signal"},
     .outputs = {"Ouput Envelope Signal"},
     .parameters = kAdsrParameters,
     .messages = kAdsrMessages,
     .help = R"({{\b Adsr} \par )"
             R"(Attack, Decay, Sustain, Release. )"
             ADSR_TEXT
             R"(The curve type selects linear or exponential segments. \par} )"},
    {.id = "pm_vadsr",
     .name = "Pm_Vadsr",
     .creator = "pm_vadsr",
     .inputs = {"Input Trig Signal", "Input Modulation Signal"},
     .outputs = {"Ouput Envelope Signal"},
     .parameters = kAdsrParameters,
     .messages = kAdsrMessages,
     .help = R"({{\b Pm_Vadsr} \par )"
             R"(Attack, Decay, Sustain, Release. )"
             R"(The output of this module is an envelope signal. )"
             R"(The attack phase is triggered with a gate signal connected to the first input; the second )"
             R"(input is a modulation signal. )"
             R"(The envelope reaches its peak within the attack time, decreases to the sustain level within )"
             R"(the decay time, holds it as long as the gate signal is positive and then decreases to zero )"
             R"(within the release time. )"
             R"(The curve type selects linear or exponential segments. \par} )"},
    {.id = "vadsr",
     .name = "Vadsr",
     .creator = "vadsr",
     .inputs = {"Input Trig Signal", "Input Attack Modulation Signal", "Input Decay Modulation Signal",
                "Input Sustain Modulation Signal", "Input Release Modulation Signal"},
     .outputs = {"Ouput Envelope Signal"},
     .parameters = kAdsrParameters,
     .messages = {kAttackMessage, kDecayMessage, kSustainMessage, kReleaseMessage, kAttackModulation,
                  {7, "Decay  Modulation", "Set the decay modulation gain"},
                  {8, "Sustain Modulation", "Set the sustain modulation gain"}, kReleaseModulation, kLinExp},
     .help = R"({{\b Vadsr} \par )"
             R"(Voltage controlled attack, decay, sustain, release. )"
             ADSR_TEXT
             R"(All the four parameters get an a corresponding modulation input on slots 2,3,4 and 5. )"
             R"(A positive value on those entries shorten the corresponding state duration or raise the )"
             R"(sustain level up. \par} )"},
    {.id = "adar",
     .name = "Adar",
     .creator = "adar",
     .inputs = {"Input Trig Signal"},
     .outputs = {"Ouput Envelope Signal"},
     .parameters = kAdarParameters,
     .messages = {kAttackMessage, kReleaseMessage, kMode, kCurveType},
     .help = R"({{\b Adar} \par )"
             R"(Attack, decay or attack, release. )"
             R"(The output of this module is an envelope signal triggered with a gate signal connected to )"
             R"(the input. )"
             R"(The envelope rises within the attack time and falls within the release time. )"
             R"({\b Mode} switches the mode of operation between AD and AR; the curve type selects linear or )"
             R"(exponential segments. \par} )"},
    {.id = "vadar",
     .name = "Vadar",
     .creator = "vadar",
     .inputs = {"Input Trig Signal", "Input Attack Modulation Signal", "Input Relase Modulation Signal"},
     .outputs = {"Ouput Envelope Signal"},
     .parameters = kAdarParameters,
     .messages = {kAttackMessage, kReleaseMessage, kMode, kAttackModulation, kReleaseModulation, kLinExp},
     .help = R"({{\b Vadar} \par )"
             R"(Voltage controlled attack, decay or attack, release. )"
             R"(The output of this module is an envelope signal triggered with a gate signal connected to )"
             R"(the first input. )"
             R"(The envelope rises within the attack time and falls within the release time; the second and )"
             R"(third inputs modulate these two times. )"
             R"({\b Mode} switches the mode of operation between AD and AR. \par} )"},
    {.id = "rms",
     .name = "Rms",
     .creator = "rms",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {floatParameter("Cutoff Frequency (Hz)", 10, 0.2f, 100)},
     .help = R"({{\b Rms} \par )"
             R"(Outputs the Root Mean Square of an input signal. )"
             R"(The cutoff frequency given when the module is created sets how fast the output follows the )"
             R"(input. )"
             ONE_INPUT_ONE_OUTPUT_TEXT},
    {.id = "pr",
     .name = "Pr",
     .inputs = {"Input Signal"},
     .outputs = {"Cos of Input Signal", "Sin of Input Signal"},
     .help = R"({{\b Pr} \par )"
             R"(The PR module (polar to rectangular) is used to compute the cosine and sine of an angle. )"
             R"(It is mostly used to implement spatialization algorithms. )"
             R"(This module has one input, the angle, and two outputs, the cosine and sine of the angle. )"
             R"(The input signal is interpreted as follows: -1 is equal to pi radians, -0.5 to -pi radians, )"
             R"(0 to a zero angle, 0.5 to pi radians and finally 1 to pi radians. \par} )"},
    {.id = "portamento",
     .name = "Portamento",
     .creator = "portamento",
     .inputs = {"Trig Signal", "Input Signal", "Legato Gate Signal"},
     .outputs = {"Output Signal"},
     .parameters = {floatParameter("Glide Time (s)", 0.1f, 0.01f, 10)},
     .messages = {{1, "On/Off", "Switch the portamento on/off"}, {2, "Glide", "Set the portamento integration time"}},
     .help = R"({{\b Portamento} \par )"
             R"(This module is an integrator which smooths a signal. )"
             R"(The first input is a trig signal, the second the signal to be smoothed and the third a legato )"
             R"(gate signal; the output is the smoothed signal. )"
             R"({\b On/Off} switches the portamento on or off and {\b Glide} sets the integration time. \par} )"},
    {.id = "vca",
     .name = "Vca",
     .creator = "vca",
     .inputs = {"Input Signal #1", "Input Signal #2"},
     .outputs = {"Output Signal"},
     .help = R"({{\b Vca} \par )"
             R"(Voltage controlled amplifier. )"
             R"(The output is the product of the two input signals. \par} )"},
};

#undef AMPLITUDE_TEXT
#undef VOLUME_RANGE_TEXT
#undef ONE_INPUT_ONE_OUTPUT_TEXT
#undef ONE_INPUT_GAIN_HELP
#undef CHANNEL_GAINS_HELP
#undef ADSR_TEXT

} // namespace

// Relies on addCategory returning a non-null category pointer, which it dereferences directly, and
// registers the whole envelope table in a single call.
void registerEnvelopeTypes(CTypeRepository& repository)
{
    registerEntries(*repository.addCategory("Envelopes"), kEnvelopeTypes);
}

// Passes the caller's vector by reference to appendEntries, together with the same table that
// registerEnvelopeTypes uses. The table has static storage, so any entry pointers placed in out
// remain valid after this call returns.
void appendEnvelopeEntries(std::vector<const TypeEntry*>& out)
{
    appendEntries(out, kEnvelopeTypes);
}

} // namespace catalogue
