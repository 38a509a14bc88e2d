// "Filters": the analog-style filters of the filter family, eleven fixed types.

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"

#include <initializer_list>

namespace catalogue {
namespace {

// Declares, as data only, the module types of the "Filters" category as one constant table of
// eleven entries. There are four cutoff-modulated filters sharing one input list, three bandpass
// variants, three fixed low- and highpass filters and a comb filter. Each entry has an id, a name,
// a creator string, port names, creation parameters, numbered messages and RTF-style help text.
// Shared parameter, input and message constants and two help-text macros come first; the macros
// are undefined after the table. registerFilterTypes hands the table to registerEntries under the
// category addCategory returns, and appendFilterEntries hands it to appendEntries.
constexpr ParameterEntry kCutoff = floatParameter("Cutoff Frequency (Hz)", 500, 1, 20000);
// kCenter carries the same numbers as kCutoff and differs only in label, so the bandpass types
// show "Center Frequency (Hz)" over the same range as the cutoff filters.
constexpr ParameterEntry kCenter = floatParameter("Center Frequency (Hz)", 500, 1, 20000);
// Two resonance parameters share the label "Resonance" and differ only in their second number:
// 0.001 for the cutoff filters and 0.01 for the bandpass ones. lowpass2 defines a third resonance
// inline whose last number is 20 instead of 50.
constexpr ParameterEntry kWideResonance = floatParameter("Resonance", 1, 0.001f, 50);
constexpr ParameterEntry kBandResonance = floatParameter("Resonance", 1, 0.01f, 50);

// The creation parameters of the variable low- and highpass filters and of the bandpass filters.
constexpr std::initializer_list<ParameterEntry> kCutoffParameters = {kCutoff, kWideResonance};
// kCutoffParameters serves vlowpass2, vhighpass2 and vlowpass4, and kBandParameters serves
// bandpass2, sbandpass2 and vbandpass2. pm_multimode_filter takes its inputs from
// kCutoffModulatedInputs but has no creation parameters at all.
constexpr std::initializer_list<ParameterEntry> kBandParameters = {kCenter, kBandResonance};

// The inputs of the filters whose cutoff two signals modulate.
constexpr std::initializer_list<const char*> kCutoffModulatedInputs = {"Input Signal", "Cutoff Modulation Input #1",
                                                                       "Cutoff Modulation Input #2"};

// The variable filters' five messages take ids 1 to 5. vlowpass2 and vhighpass2 use all five
// constants, while vlowpass4 writes its own id 5 Inverter, whose description alone differs.
// pm_multimode_filter instead puts cutoff and resonance at ids 2 and 3.
constexpr MessageEntry kCutoffMessage = {1, "Cutoff Frequency", "Set the cutoff frequency"};
constexpr MessageEntry kResonanceMessage = {2, "Resonance", "Set the resonance of the filter"};
// Mod #1 and Mod #2 sit at ids 3 and 4, one for each of the two modulation inputs that follow the
// signal in kCutoffModulatedInputs.
constexpr MessageEntry kModulation1Message = {3, "Mod #1", "Set the rate of modulation input #1"};
constexpr MessageEntry kModulation2Message = {4, "Mod #2", "Set the rate of modulation input #2"};
constexpr MessageEntry kInverterMessage = {5, "Inverter", "Invert the modulation signal"};
// kBandwidthMessage keeps the id 2 and the label "Resonance" of kResonanceMessage but describes
// the bandwidth. bandpass2 and vbandpass2 therefore show the same label as the other filters for
// their second message, while sbandpass2 lists no messages.
constexpr MessageEntry kBandwidthMessage = {2, "Resonance", "Set the bandwidth"};

// The help text of a filter with its title and what it is: the variable filters name the side of
// the cutoff they attenuate and describe the resonance and their two modulation inputs; the
// fixed filters with one input end on it.
#define VARIABLE_FILTER_HELP(title, filter, side)                                                             \
    R"({{\b )" title R"(} \par )" filter                                                                      \
    R"(This filter attenuates frequency components )" side R"( a cutoff frequency . )"                        \
    R"(The resonance determines the amplitude of the frequency components around the cutoff )"                \
    R"(frequency . )"                                                                                         \
    R"(The first input is the signal to be filtered. )"                                                       \
    R"(The second and third inputs are modulation signals which vary the filter cutoff frequency . )"         \
    R"(The output is the filtered signal. \par} )"
// Both filter-help macros open with "{{\b title} \par " and end with "\par} ", closing the outer
// group themselves, so their text arguments must not add a brace and should end with a space. For
// example, VARIABLE_FILTER_HELP with side "above" reads "attenuates frequency components above a
// cutoff frequency", and the highpass passes "below". vbandpass2 and comb write their help inline
// because their ports differ from these templates.
#define ONE_INPUT_FILTER_HELP(title, text)                                                                    \
    R"({{\b )" title R"(} \par )" text                                                                        \
    R"(The input is the signal to be filtered and the output is the filtered signal. \par} )"

// A constant array with static storage, so entry pointers handed out stay valid for the whole run.
// Designated initializers must follow TypeEntry's field order, and omitted fields take their
// defaults, as with sbandpass2's messages and comb's parameters. Comb's message ids run 1, 2, 3,
// 5, 6, 7, with no id 4.
const TypeEntry kFilterTypes[] = {
    {.id = "vlowpass2",
     .name = "VLowpass 2",
     .creator = "vlowpass2",
     .inputs = kCutoffModulatedInputs,
     .outputs = {"Output Signal"},
     .parameters = kCutoffParameters,
     .messages = {kCutoffMessage, kResonanceMessage, kModulation1Message, kModulation2Message, kInverterMessage},
     .help = VARIABLE_FILTER_HELP("VLowpass 2", R"(Variable second order lowpass filter (-12 db/octave). )", "above")},
    {.id = "vhighpass2",
     .name = "VHighpass 2",
     .creator = "vhighpass2",
     .inputs = kCutoffModulatedInputs,
     .outputs = {"Output Signal"},
     .parameters = kCutoffParameters,
     .messages = {kCutoffMessage, kResonanceMessage, kModulation1Message, kModulation2Message, kInverterMessage},
     .help = VARIABLE_FILTER_HELP("VHighpass 2", R"(Variable second order highpass filter (-12 db/octave). )",
                                  "below")},
    {.id = "vlowpass4",
     .name = "VLowpass 4",
     .creator = "vlowpass4",
     .inputs = kCutoffModulatedInputs,
     .outputs = {"Output Filtered Signal"},
     .parameters = kCutoffParameters,
     .messages = {kCutoffMessage, kResonanceMessage, kModulation1Message, kModulation2Message,
                  {5, "Inverter", "Inverts the modulation signal"}},
     .help = VARIABLE_FILTER_HELP("VLowpass 4", R"(Variable fourth order lowpass filter (-24 db/octave). )", "above")},
    {.id = "pm_multimode_filter",
     .name = "PM Multimode Filter",
     .creator = "pm_multimode_filter",
     .inputs = kCutoffModulatedInputs,
     .outputs = {"Output Filtered Signal"},
     .messages = {{2, "Cutoff Frequency", "Set the cutoff frequency"},
                  {3, "Resonance", "Set the resonance of the filter"}},
     .help = VARIABLE_FILTER_HELP("PM Multimode Filter", R"(Variable fourth order lowpass filter (-24 db/octave). )",
                                  "above")},
    {.id = "bandpass2",
     .name = "Bandpass 2",
     .creator = "bandpass2",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = kBandParameters,
     .messages = {{1, "Center Frequency", "Set the cutoff frequency"}, kBandwidthMessage},
     .help = ONE_INPUT_FILTER_HELP("Bandpass 2",
                                   R"(Second order bandpass filter (-6 db/octave). )"
                                   R"(This filter lets the frequency components around a center frequency through )"
                                   R"(and attenuates the others. )"
                                   R"(The resonance sets the bandwidth: the higher it is, the narrower the band. )")},
    {.id = "lowpass1",
     .name = "Lowpass 1",
     .creator = "lowpass1",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kCutoff},
     .messages = {kCutoffMessage},
     .help = ONE_INPUT_FILTER_HELP("Lowpass 1", R"(First order lowpass filter (-6 db/octave). )"
                                                R"(This filter attenuates frequency components above a cutoff )"
                                                R"(frequency . )")},
    {.id = "lowpass2",
     .name = "Lowpass 2",
     .creator = "lowpass2",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kCutoff, floatParameter("Resonance", 1, 0.01f, 20)},
     .messages = {kCutoffMessage, {2, "Resonance", "Set the Q-factor"}},
     .help = ONE_INPUT_FILTER_HELP("Lowpass 2",
                                   R"(Second order lowpass filter (-12 db/octave). )"
                                   R"(This filter attenuates frequency components above a cutoff frequency . )"
                                   R"(The resonance (Q-factor) determines the amplitude of the frequency components )"
                                   R"(around the cutoff frequency . )")},
    {.id = "sbandpass2",
     .name = "SBandpass 2",
     .creator = "sbandpass2",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = kBandParameters,
     .help = ONE_INPUT_FILTER_HELP("SBandpass 2",
                                   R"(Static second order bandpass filter. )"
                                   R"(The center frequency and the resonance are set when the module is created and )"
                                   R"(do not change. )")},
    {.id = "highpass1",
     .name = "Highpass 1",
     .creator = "highpass1",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kCutoff},
     .messages = {kCutoffMessage},
     .help = ONE_INPUT_FILTER_HELP("Highpass 1", R"(First order highpass filter (-6 db/octave). )"
                                                 R"(This filter attenuates frequency components below a cutoff )"
                                                 R"(frequency . )")},
    {.id = "vbandpass2",
     .name = "VBandpass 2",
     .creator = "vbandpass2",
     .inputs = {"Input Signal", "Center Frequency Modulation #1", "Center Frequency Modulation #2"},
     .outputs = {"Output Signal"},
     .parameters = kBandParameters,
     .messages = {{1, "Center Frequency", "Set the center frequency"},
                  kBandwidthMessage,
                  {3, "Mod #1", "Set the gain for the first frequency modulation"},
                  {4, "Mod #2", "Set the gain for the second frequency modulation"},
                  {5, "Inverter", "Invert the modulation signal"}},
     .help = R"({{\b VBandpass 2} \par )"
             R"(Variable second order bandpass filter (-6 db/octave). )"
             R"(This filter lets the frequency components around a center frequency through and attenuates )"
             R"(the others; the resonance sets the bandwidth. )"
             R"(The first input is the signal to be filtered. )"
             R"(The second and third inputs are modulation signals which vary the center frequency . )"
             R"(The output is the filtered signal. \par} )"},
    {.id = "comb",
     .name = "Comb",
     .creator = "comb",
     .inputs = {"Input Signal", "Frequency Modulation Input #1", "Frequency Modulation Input #2"},
     .outputs = {"Output Signal"},
     .messages = {{1, "Coarse", "Set coarse tuning of the base frequency"},
                  {2, "Fine", "Set fine tuning of the base frequency"},
                  {3, "Range", "Set the range of the base frequenc"},
                  {5, "Mod #1", "Set the modulation amplitude #1"},
                  {6, "Mod #2", "Set the modulation amplitude #2"},
                  {7, "Feedback", "Change the feedback in the delay line"}},
     .help = R"({{\b Comb Filter} \par )"
             R"(The Comb filter enhances frequency components located at harmonic intervals. )"
             R"(The frequency response of the filter is composed of resonances around frequency components )"
             R"(located at multiples of a fundamental frequency (hence its name). )"
             R"(The effect of the filter is to color the sound with a change of apparent pitch. )"
             R"(This module has one output, the filtered signal, and three inputs. )"
             R"(The first input is the signal to be filtered. )"
             R"(The second and third inputs are modulation signals used to vary the tuning (resonance )"
             R"(frequency) of the filter. \par} )"},
};

#undef VARIABLE_FILTER_HELP
#undef ONE_INPUT_FILTER_HELP

} // namespace

// Relies on addCategory returning a non-null pointer, which is dereferenced at once, and registers
// the whole filter table in one call.
void registerFilterTypes(CTypeRepository& repository)
{
    registerEntries(*repository.addCategory("Filters"), kFilterTypes);
}

// Hands appendEntries the same table that registerFilterTypes registers, so an entry added to
// kFilterTypes reaches both paths. out is the caller's vector, passed by reference.
void appendFilterEntries(std::vector<const TypeEntry*>& out)
{
    appendEntries(out, kFilterTypes);
}

} // namespace catalogue
