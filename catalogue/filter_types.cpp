// "Filters": the analog-style filters of the filter family, eleven fixed types.

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"

namespace catalogue {
namespace {

constexpr ParameterEntry kCutoff = floatParameter("Cutoff Frequency (Hz)", 500, 1, 20000);
constexpr ParameterEntry kCenter = floatParameter("Center Frequency (Hz)", 500, 1, 20000);
constexpr ParameterEntry kWideResonance = floatParameter("Resonance", 1, 0.001f, 50);
constexpr ParameterEntry kBandResonance = floatParameter("Resonance", 1, 0.01f, 50);

const TypeEntry kFilterTypes[] = {
    {.id = "vlowpass2",
     .name = "VLowpass 2",
     .creator = "vlowpass2",
     .inputs = {"Input Signal", "Cutoff Modulation Input #1", "Cutoff Modulation Input #2"},
     .outputs = {"Output Signal"},
     .parameters = {kCutoff, kWideResonance},
     .messages = {{1, "Cutoff Frequency", "Set the cutoff frequency"},
                  {2, "Resonance", "Set the resonance of the filter"},
                  {3, "Mod #1", "Set the rate of modulation input #1"},
                  {4, "Mod #2", "Set the rate of modulation input #2"},
                  {5, "Inverter", "Invert the modulation signal"}},
     .help = R"({{\b VLowpass 2} \par )"
             R"(Variable second order lowpass filter (-12 db/octave). )"
             R"(This filter attenuates frequency components above a cutoff frequency . )"
             R"(The resonance determines the amplitude of the frequency components around the cutoff )"
             R"(frequency . )"
             R"(The first input is the signal to be filtered. )"
             R"(The second and third inputs are modulation signals which vary the filter cutoff frequency . )"
             R"(The output is the filtered signal. \par} )"},
    {.id = "vhighpass2",
     .name = "VHighpass 2",
     .creator = "vhighpass2",
     .inputs = {"Input Signal", "Cutoff Modulation Input #1", "Cutoff Modulation Input #2"},
     .outputs = {"Output Signal"},
     .parameters = {kCutoff, kWideResonance},
     .messages = {{1, "Cutoff Frequency", "Set the cutoff frequency"},
                  {2, "Resonance", "Set the resonance of the filter"},
                  {3, "Mod #1", "Set the rate of modulation input #1"},
                  {4, "Mod #2", "Set the rate of modulation input #2"},
                  {5, "Inverter", "Invert the modulation signal"}},
     .help = R"({{\b VHighpass 2} \par )"
             R"(Variable second order highpass filter (-12 db/octave). )"
             R"(This filter attenuates frequency components below a cutoff frequency . )"
             R"(The resonance determines the amplitude of the frequency components around the cutoff )"
             R"(frequency . )"
             R"(The first input is the signal to be filtered. )"
             R"(The second and third inputs are modulation signals which vary the filter cutoff frequency . )"
             R"(The output is the filtered signal. \par} )"},
    {.id = "vlowpass4",
     .name = "VLowpass 4",
     .creator = "vlowpass4",
     .inputs = {"Input Signal", "Cutoff Modulation Input #1", "Cutoff Modulation Input #2"},
     .outputs = {"Output Filtered Signal"},
     .parameters = {kCutoff, kWideResonance},
     .messages = {{1, "Cutoff Frequency", "Set the cutoff frequency"},
                  {2, "Resonance", "Set the resonance of the filter"},
                  {3, "Mod #1", "Set the rate of modulation input #1"},
                  {4, "Mod #2", "Set the rate of modulation input #2"},
                  {5, "Inverter", "Inverts the modulation signal"}},
     .help = R"({{\b VLowpass 4} \par )"
             R"(Variable fourth order lowpass filter (-24 db/octave). )"
             R"(This filter attenuates frequency components above a cutoff frequency . )"
             R"(The resonance determines the amplitude of the frequency components around the cutoff )"
             R"(frequency . )"
             R"(The first input is the signal to be filtered. )"
             R"(The second and third inputs are modulation signals which vary the filter cutoff frequency . )"
             R"(The output is the filtered signal. \par} )"},
    {.id = "pm_multimode_filter",
     .name = "PM Multimode Filter",
     .creator = "pm_multimode_filter",
     .inputs = {"Input Signal", "Cutoff Modulation Input #1", "Cutoff Modulation Input #2"},
     .outputs = {"Output Filtered Signal"},
     .messages = {{2, "Cutoff Frequency", "Set the cutoff frequency"},
                  {3, "Resonance", "Set the resonance of the filter"}},
     .help = R"({{\b PM Multimode Filter} \par )"
             R"(Variable fourth order lowpass filter (-24 db/octave). )"
             R"(This filter attenuates frequency components above a cutoff frequency . )"
             R"(The resonance determines the amplitude of the frequency components around the cutoff )"
             R"(frequency . )"
             R"(The first input is the signal to be filtered. )"
             R"(The second and third inputs are modulation signals which vary the filter cutoff frequency . )"
             R"(The output is the filtered signal. \par} )"},
    {.id = "bandpass2",
     .name = "Bandpass 2",
     .creator = "bandpass2",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kCenter, kBandResonance},
     .messages = {{1, "Center Frequency", "Set the cutoff frequency"}, {2, "Resonance", "Set the bandwidth"}},
     .help = R"({{\b Bandpass 2} \par )"
             R"(Second order bandpass filter (-6 db/octave). )"
             R"(This filter lets the frequency components around a center frequency through and attenuates )"
             R"(the others. )"
             R"(The resonance sets the bandwidth: the higher it is, the narrower the band. )"
             R"(The input is the signal to be filtered and the output is the filtered signal. \par} )"},
    {.id = "lowpass1",
     .name = "Lowpass 1",
     .creator = "lowpass1",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kCutoff},
     .messages = {{1, "Cutoff Frequency", "Set the cutoff frequency"}},
     .help = R"({{\b Lowpass 1} \par )"
             R"(First order lowpass filter (-6 db/octave). )"
             R"(This filter attenuates frequency components above a cutoff frequency . )"
             R"(The input is the signal to be filtered and the output is the filtered signal. \par} )"},
    {.id = "lowpass2",
     .name = "Lowpass 2",
     .creator = "lowpass2",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kCutoff, floatParameter("Resonance", 1, 0.01f, 20)},
     .messages = {{1, "Cutoff Frequency", "Set the cutoff frequency"}, {2, "Resonance", "Set the Q-factor"}},
     .help = R"({{\b Lowpass 2} \par )"
             R"(Second order lowpass filter (-12 db/octave). )"
             R"(This filter attenuates frequency components above a cutoff frequency . )"
             R"(The resonance (Q-factor) determines the amplitude of the frequency components around the )"
             R"(cutoff frequency . )"
             R"(The input is the signal to be filtered and the output is the filtered signal. \par} )"},
    {.id = "sbandpass2",
     .name = "SBandpass 2",
     .creator = "sbandpass2",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kCenter, kBandResonance},
     .help = R"({{\b SBandpass 2} \par )"
             R"(Static second order bandpass filter. )"
             R"(The center frequency and the resonance are set when the module is created and do not change. )"
             R"(The input is the signal to be filtered and the output is the filtered signal. \par} )"},
    {.id = "highpass1",
     .name = "Highpass 1",
     .creator = "highpass1",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .parameters = {kCutoff},
     .messages = {{1, "Cutoff Frequency", "Set the cutoff frequency"}},
     .help = R"({{\b Highpass 1} \par )"
             R"(First order highpass filter (-6 db/octave). )"
             R"(This filter attenuates frequency components below a cutoff frequency . )"
             R"(The input is the signal to be filtered and the output is the filtered signal. \par} )"},
    {.id = "vbandpass2",
     .name = "VBandpass 2",
     .creator = "vbandpass2",
     .inputs = {"Input Signal", "Center Frequency Modulation #1", "Center Frequency Modulation #2"},
     .outputs = {"Output Signal"},
     .parameters = {kCenter, kBandResonance},
     .messages = {{1, "Center Frequency", "Set the center frequency"},
                  {2, "Resonance", "Set the bandwidth"},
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

} // namespace

void registerFilterTypes(CTypeRepository& repository)
{
    registerEntries(*repository.addCategory("Filters"), kFilterTypes);
}

void appendFilterEntries(std::vector<const TypeEntry*>& out)
{
    appendEntries(out, kFilterTypes);
}

} // namespace catalogue
