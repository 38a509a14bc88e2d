// Every module type of this build under the harshest input a script can give it: every parameter at
// the bottom, then at the top of its panel range, and full-scale noise on every input (audio,
// modulation, pitch and gate alike) for ten seconds at 44.1 and at 96 kHz (one second for the step
// sequencers, which have no recursion). Whatever the model, its output must stay finite and below
// +24 dBFS, or, where a gain or resonance at the extremes is louder by design, steady; it must carry
// no DC above 0.1 (for a type loud by design, a tenth of its level); and once the inputs fall silent
// what sounded must fall, all measured at the module's own output. Control signals, sources and
// forces are named where they carry an offset or sound on their own by design. Types are
// created from the init text their catalogue entry gives by default (a line starts with the rate and
// the block size, whether or not the entry names them there), or, for types the catalogue does not
// describe and for the modal engines, which need a mode set, from a text of their own. Every type
// with a row has its cases.
//
// Then every type at every setting a host, a script or a stored text can hand it, at the rates a host
// may run (8 kHz to 384 kHz) and in blocks of 1, 7 and 4096 frames: every parameter at the bottom and
// the top of its range, at the integer value 127, at not-a-number and at either infinity (as a value
// and as a panel value), and init texts whose numbers are all infinite, not numbers, or 4096. The
// output must stay finite; a text the type refuses is no fault, nor is a rate a type refuses by
// design with its reason given (kRefusedAbove). Finiteness shows within a few thousand frames, so
// these renders are short. Then each parameter alone, and each number of an init text alone, far
// outside its range (±1e10, ±1e30).

#include "modules/module_types.h"

#include "tests/support/case_names.h"
#include "tests/support/module_harness.h"

#include "catalogue/type_entry.h"
#include "catalogue/catalogue.h"
#include "engine/module.h"
#include "engine/vocabulary.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/mode_set.h"
#include "modules/modal/mode_set_handles.h"
#include "modules/modal/multi_mode.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/parameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>
#include <ostream>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kSeconds = 10.0;
// Step sequencers have no recursion in their signal path and render slowly with every parameter at
// its end: one second shows all they can do.
constexpr double kBriefSeconds = 1.0;
constexpr const char* kBriefTypes[] = {"sequencer", "sequencer_dg", "sequencer_dg_s", "sequencer_sg", "sequencer_sg_s",
                                       "sequencer_cv_s"};

double secondsFor(const std::string& id)
{
    for (const char* brief : kBriefTypes)
        if (id == brief)
            return kBriefSeconds;
    return kSeconds;
}
// +24 dBFS as a linear amplitude.
const float kCeiling = static_cast<float>(std::pow(10.0, 24.0 / 20.0));
// Parameter ids probed for an answer: the module ids in use, and the on/off id.
constexpr int kLastProbedId = 300;
// A parameter end at or beyond this stands for "no limit".
constexpr float kNoLimit = 1e30f;

// Types whose output at the extremes of their settings is louder than +24 dBFS by design, with
// full-scale noise coming in: a gain, a boost or a resonance the model asks for, not a runaway. For
// these the output must stay finite and steady: its power over the last three seconds at most
// kGrowthDecibels above its power over seconds two to four.
struct LoudByDesign {
    const char* id;
    const char* why;
};
constexpr LoudByDesign kLoudByDesign[] = {
    // Gains, amplifiers and mixers whose gain goes above +24 dB, and control signals scaled up.
    {"plain_gain", "gain"}, {"mono_gain", "gain"}, {"stereo_gain", "gain"},
    {"stereo_mix_with_gain", "gain"}, {"mixer_with_gain_2", "gain"}, {"mixer_with_gain_3", "gain"},
    {"mixer_with_gain_4", "gain"}, {"stereo_mixer_with_gain_2", "gain"}, {"double_stereo_mixer", "gain"},
    {"double_stereo_mixer_with_vu_meter", "gain"}, {"stereo_volume_with_side_chain", "gain"},
    {"pm_amp", "amplifier"}, {"pm_amp_fv2", "amplifier"}, {"gtr_amp", "amplifier"},
    {"pick_up", "pickup gain"}, {"guitar_pickup", "pickup gain"},
    {"mallet_post_polyphony_mixer", "gain"}, {"velorix_mallet_post_polyphony_mixer", "gain"},
    {"brightmere_post_polyphony_mixer", "gain"}, {"brightmere_3_resonator_mixer", "gain"},
    {"pluckett_string_mixer", "gain"}, {"pluckett_2_string_mixer", "gain"},
    {"pellavin_mixer", "gain"}, {"pellavin_resonator_mixer", "gain"}, {"pellavin_noise", "volume"},
    {"DirectModulationMatrixModule", "modulation amounts"}, {"direct_midi_to_cv_basic", "control scaling"},
    {"direct_sync_lfo", "control scaling"}, {"mallet_pitch_modulator", "control scaling"},
    // Equalisers at their highest boost.
    {"eq_3band", "boost"}, {"eq_band", "boost"}, {"orv_equalizer", "boost"}, {"bowlane_equalizer", "boost"},
    {"pluckett_eq", "boost"}, {"channel_eq", "boost"},
    // Resonant filters, combs and delay loops at their highest resonance or feedback.
    {"lowpass2", "resonance"}, {"bandpass2", "resonance"}, {"vlowpass2", "resonance"},
    {"vhighpass2", "resonance"}, {"vlowpass4", "resonance"}, {"vbandpass2", "resonance"},
    {"fv3_multimode_filter", "resonance"}, {"bx3_multimode_filter", "resonance"}, {"comb", "feedback"},
    {"flanger", "feedback"}, {"sync_ping_pong_delay", "feedback"}, {"auto_wah", "resonance"},
    {"tube4", "resonance"}, {"flute_resonator", "resonance"},
    // Exciters whose output is a force, and bodies and strings that noise drives at their loudest.
    {"fk_mallet", "force"}, {"orv_mallet", "force"}, {"plectre", "force"}, {"noise_mallet", "force"},
    {"string", "modal body"}, {"beam", "modal body"}, {"marimba", "modal body"}, {"membrane", "modal body"},
    {"plate", "modal body"}, {"multi_mode", "the modal bodies' engine"}, {"fork", "tine"}, {"guitar_string", "string"}, {"guitar_string_qx1", "string"},
    {"electric_guitar_string", "string"}, {"string_machine", "string"},
};
constexpr double kGrowthDecibels = 6.0;

const LoudByDesign* loudByDesign(const std::string& id)
{
    for (const LoudByDesign& type : kLoudByDesign)
        if (id == type.id)
            return &type;
    return nullptr;
}

// The checklist's bound on an output's DC (its mean while excited; for a type loud by design, its
// mean against its RMS), and the power per sample that counts as silence after the excitation
// (-90 dBFS).
constexpr double kLargestOffset = 0.1;
constexpr double kSilence = 1e-9;

// Types whose output is not audio that must centre on 0 and fall silent when the inputs do.
struct NotAudio {
    const char* id;
    bool offset;     // carries an offset by design: no DC bound
    bool ownSound;   // sounds on its own: need not fall when the inputs fall silent
    const char* why;
};
constexpr NotAudio kNotAudio[] = {
    // Control signals: levels, envelopes, pitches in octaves, gates and clocks, held values.
    {"lfo", true, true, "control signal"}, {"sync_lfo", true, true, "control signal"},
    {"fk_stereo_lfo", true, true, "control signal"}, {"direct_sync_lfo", true, true, "control signal"},
    {"adsr", true, true, "envelope"}, {"vadsr", true, true, "envelope"}, {"adar", true, true, "envelope"},
    {"vadar", true, true, "envelope"}, {"pm_vadsr", true, true, "envelope"}, {"pm_vadsr2", true, true, "envelope"},
    {"fvs2_filter_env", true, true, "envelope"}, {"direct_delay_fade_envelope", true, true, "envelope"},
    {"rms", true, true, "level"}, {"portamento", true, true, "pitch"}, {"holder", true, true, "held value"},
    {"hold", true, true, "held value"}, {"constant", true, true, "constant value"},
    {"sequencer", true, true, "sequencer"}, {"sequencer_dg", true, true, "sequencer"},
    {"sequencer_dg_s", true, true, "sequencer"}, {"sequencer_sg", true, true, "sequencer"},
    {"sequencer_sg_s", true, true, "sequencer"}, {"sequencer_cv", true, true, "sequencer"},
    {"sequencer_cv_s", true, true, "sequencer"}, {"transport", true, true, "clock"},
    {"repeating_gate_signal", true, true, "gate"}, {"pluckett_midi_to_cv", true, true, "pitches and gates"},
    {"midi_to_cv_basic", true, true, "pitches and gates"}, {"direct_midi_to_cv_basic", true, true, "pitches and gates"},
    {"pm_polyvkey_with_midi_input_wire", true, true, "keyboard"}, {"poly_keyboard_with_midi_input", true, true, "keyboard"},
    {"brakka_pitch_module", true, true, "pitch"}, {"bowlane_pitch_wheel_handler", true, true, "pitch"},
    {"brightmere_2_velocity_adapter", true, true, "velocity"}, {"pluckett_tone_modulation_amount", true, true, "levels"},
    {"korvel_modulation_hub", true, true, "pitches and levels"}, {"brakka_custom_lfo", true, true, "control signal"},
    {"pellavin_envelope", true, true, "envelope"},
    // Oscillators and noise: they sound without input; a pulse at its widest carries an offset.
    {"vco", true, true, "oscillator"}, {"pm_vco", true, true, "oscillator"}, {"pm_vco_dc_fix", false, true, "oscillator"},
    {"vcs", false, true, "oscillator"}, {"noise", false, true, "noise"}, {"pm_noise", false, true, "noise"},
    // Exciters: their output is a force, one-sided by design; it ends with the trigger.
    {"plectre", true, false, "force"}, {"noise_mallet", true, false, "force"}, {"noise_damper", true, false, "force"},
    {"fk_mallet", true, false, "force"}, {"orv_mallet", true, false, "force"},
    // Filters whose response reaches 0 Hz with a gain at their extremes: a comb's first peak sits at
    // 0 Hz, a tube closed at its far end carries the input's lowest frequencies, the pickup's
    // asymmetry at its top rectifies. Their output's mean follows the noise's slow wander.
    {"comb", true, false, "first peak at 0 Hz"}, {"tube", true, false, "closed tube"},
    {"tube4", true, false, "closed tube"}, {"pick_up", true, false, "asymmetric pickup"},
    // The tine's noise resonance at the bottom of noise_pitch rings a few hertz: over seconds its
    // swing reads as a wandering mean.
    {"fork", true, false, "resonance of a few hertz"},
    // Delays longer than the two seconds watched: echoes of about a second whose feedback at its top
    // is 127/128 fall by 0.07 dB a repeat, slower than half-second stretches show against the
    // echoes' own pattern; a plain delay of 5 s at its top still plays the excitation back.
    {"delay", false, true, "feedback 127/128 at its top"}, {"static_delay", false, true, "5 s at its top"},
};

const NotAudio* notAudio(const std::string& id)
{
    for (const NotAudio& type : kNotAudio)
        if (id == type.id)
            return &type;
    return nullptr;
}

struct StabilityCase {
    std::string id;
    ModuleCreator create = nullptr;
    std::string text;  // without the sample rate, which the case puts first
    double rate = 44100.0;
    const ModuleTypeRow* row = nullptr;  // the row of the type
};

void PrintTo(const StabilityCase& c, std::ostream* out)
{
    *out << c.id << " at " << c.rate << " Hz";
}

bool takesRate(const catalogue::TypeEntry& entry)
{
    if (entry.leading == catalogue::Leading::StandardPair)
        return true;
    const auto* p = entry.parameters.begin();
    return p != entry.parameters.end() && std::string_view(p->name) == "Sampling Rate";
}

// The init text (after the rate) that the catalogue entry gives by default. An entry that does not
// start with the rate names other words in the first two places, where the script layer writes the
// rate and the block size all the same: its own defaults follow them.
std::string catalogueText(const catalogue::TypeEntry& entry)
{
    std::string text;
    bool first = true;
    std::size_t skipped = 0;
    if (entry.leading == catalogue::Leading::StandardPair || !takesRate(entry)) {
        text = "1024 ";
        first = false;
        skipped = entry.leading == catalogue::Leading::StandardPair ? 0 : 2;
    }
    for (const catalogue::ParameterEntry& p : entry.parameters) {
        if (skipped > 0) {
            --skipped;
            continue;
        }
        // With no standard pair, a leading "Sampling Rate" is the case's own rate.
        if (first && std::string_view(p.name) == "Sampling Rate") {
            first = false;
            continue;
        }
        first = false;
        text += p.kind == CParameter::kInteger ? std::to_string(p.intDefault) : case_names::number(p.realDefault);
        text += ' ';
    }
    return text + "probe";
}

// The modal engines claim the mode set a body type computed and left under a handle, once: their
// texts name kFreshModeSet in its place, and every module made from such a text gets a string of
// nine modes of its own.
constexpr const char* kFreshModeSet = "fresh_mode_set";

template <ModuleCreator Create>
module_record* createWithFreshModeSet(const char* line)
{
    std::string text = line ? line : "";
    if (const std::size_t at = text.find(kFreshModeSet); at != std::string::npos)
        text.replace(at, std::strlen(kFreshModeSet),
                     mode_set_deposit(ModeSetPtr(string_modes(9, 50.0f / 440.0f, 100.0f, 0.01f, 1.0f, 0.0f))));
    return Create(text.c_str());
}

// Catalogue types whose default text makes no module: the modal engines read the modes, the mode
// set, the excitation and pickup points and a 0 after the block size.
struct EngineText {
    const char* id;
    ModuleCreator create;
    const char* text;
};
const EngineText kEngineTexts[] = {
    {multi_mode::kTypeId, createWithFreshModeSet<create_multi_mode>, "1024 9 fresh_mode_set 2 6 0 probe"},
    {bowed_multi_mode::kTypeId, createWithFreshModeSet<create_bowed_multi_mode>, "1024 9 fresh_mode_set 2 6 0 probe"},
};

const EngineText* engineText(std::string_view id)
{
    for (const EngineText& engine : kEngineTexts)
        if (id == engine.id)
            return &engine;
    return nullptr;
}

// The row catalogue entries name by `key`, or null.
const ModuleTypeRow* rowOfKey(const char* key)
{
    for (const ModuleTypeRow* row : module_types::allRows())
        if (key && row->catalogueKey && std::string_view(key) == row->catalogueKey)
            return row;
    return nullptr;
}

// Init text after the rate for the types the catalogue does not describe.
std::string ownText(const ModuleTypeRow& row)
{
    const std::string_view id(row.id);
    if (row.destroy) {
        std::string text = "1024 ";
        if (row.inputs == ModuleTypeRow::kUndeclared)
            text += id == "stereo_multi_selector" ? "1 " : "2 2 ";
        if (id == "midi_input")
            text += "0 ";
        if (id.find("modulation_matrix") != std::string_view::npos)
            text += "8 ";
        return text + "probe";
    }
    if (id == "guitar_string_qx1")
        return "1024 0 probe";
    return "1024 probe";
}

// Every type once, with the init text it is made from; the rate is the case's default.
std::vector<StabilityCase> typeCases()
{
    std::vector<StabilityCase> types;
    for (const catalogue::TypeEntry* entry : catalogue::allEntries()) {
        if (!entry->creator)
            continue;
        const ModuleTypeRow* row = rowOfKey(entry->creator);
        if (const EngineText* engine = engineText(entry->id))
            types.push_back({entry->id, engine->create, engine->text, 44100.0, row});
        else
            types.push_back({entry->id, module_types::findCreator(entry->creator), catalogueText(*entry), 44100.0, row});
    }
    for (const ModuleTypeRow* row : module_types::allRows())
        if (!row->catalogueKey)
            types.push_back({row->id, row->create, ownText(*row), 44100.0, row});
    return types;
}

std::vector<StabilityCase> allCases()
{
    std::vector<StabilityCase> cases;
    for (double rate : {44100.0, 96000.0})
        for (StabilityCase c : typeCases()) {
            c.rate = rate;
            cases.push_back(c);
        }
    return cases;
}

// A case's test name: the type id and the rate.
std::string caseName(const ::testing::TestParamInfo<StabilityCase>& info)
{
    return case_names::fromText(info.param.id + " " + case_names::number(info.param.rate), info.index);
}

// Full-scale white noise, the same every run.
class Noise {
public:
    float next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<double>(state_) / 2147483648.0 - 1.0);
    }

private:
    std::uint32_t state_ = 22222u;
};

// The parameter ids the module answers a query for.
std::vector<int> parameterIds(ModuleHarness& h)
{
    std::vector<int> ids;
    parameter_event e{};
    for (int id = 0; id <= kLastProbedId; ++id)
        if (h.record()->get_parameter_event && h.get(id, e) == 0)
            ids.push_back(id);
    if (h.record()->get_parameter_event && h.get(kOnOffParameterId, e) == 0)
        ids.push_back(kOnOffParameterId);
    return ids;
}

// The parameter object of an id, or null (a type that keeps its values without objects).
Parameter* parameterObject(module_record* record, int id)
{
    for (parameter_node* node = record->parameters ? record->parameters->first : nullptr; node; node = node->next)
        if (node->parameter && node->parameter->getId() == id)
            return node->parameter;
    return nullptr;
}

// Puts a parameter at one end of its range: the panel's 0 or 127, or, for a direct parameter (a
// value in its own units, no panel), its own lowest or highest value. An end that stands for
// "no limit" (±1.7e38) is no setting anyone plays: that parameter keeps its value.
void setToEnd(ModuleHarness& h, int id, float panel)
{
    Parameter* object = parameterObject(h.record(), id);
    if (auto* direct = dynamic_cast<DirectParameter*>(object)) {
        const float end = panel > 0.0f ? direct->max : direct->min;
        if (std::fabs(end) < kNoLimit)
            h.applyValue(id, end);
        return;
    }
    const float before = object ? object->getMidiFloat() : 0.0f;
    h.applyMidiFloat(id, panel);
    if (object && !(std::fabs(object->getValue()) < kNoLimit))
        h.applyMidiFloat(id, before);
}

class EveryModuleType : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(EveryModuleType, StaysFiniteAndBelowPlus24dBFSUnderNoiseAtItsExtremes)
{
    const StabilityCase& c = GetParam();
    const std::string text = std::to_string(static_cast<int>(c.rate)) + " " + c.text;
    ASSERT_NE(c.create, nullptr);
    for (float setting : {0.0f, 127.0f}) {
        SCOPED_TRACE("every parameter at " + std::to_string(static_cast<int>(setting)));
        ModuleHarness h(c.create(text.c_str()), 512);
        ASSERT_TRUE(h) << text;
        for (int id : parameterIds(h))
            setToEnd(h, id, setting);
        Noise noise;
        const double seconds = secondsFor(c.id);
        const long total = static_cast<long>(seconds * c.rate);
        const long second = static_cast<long>(c.rate);
        const int inputs = h.record()->input_count;
        const int outputs = h.record()->output_count;
        // The peak and the power of each whole second.
        std::vector<float> peaks(static_cast<std::size_t>(seconds), 0.0f);
        std::vector<double> powers(peaks.size(), 0.0);
        // Each output's sum after the first second (its DC is the mean).
        std::vector<double> sums(static_cast<std::size_t>(outputs), 0.0);
        long summed = 0;
        for (long done = 0; done < total; done += 512) {
            for (int k = 1; k <= inputs; ++k)
                for (float& x : h.in(k))
                    x = noise.next();
            h.process(512);
            const std::size_t which = std::min(peaks.size() - 1, static_cast<std::size_t>(done / second));
            for (int k = 1; k <= outputs; ++k)
                for (float x : h.out(k)) {
                    ASSERT_TRUE(std::isfinite(x)) << "output " << k << " at " << (done / c.rate) << " s";
                    peaks[which] = std::max(peaks[which], std::fabs(x));
                    powers[which] += static_cast<double>(x) * x;
                    if (done >= second)
                        sums[static_cast<std::size_t>(k - 1)] += x;
                }
            summed += done >= second ? 512 : 0;
        }
        const float loudest = *std::max_element(peaks.begin(), peaks.end());
        if (const LoudByDesign* loud = loudByDesign(c.id)) {
            SCOPED_TRACE(loud->why);
            const double early = powers[1] + powers[2] + powers[3];
            const double late = powers[7] + powers[8] + powers[9];
            EXPECT_LE(10.0 * std::log10((late + 1e-30) / (early + 1e-30)), kGrowthDecibels);
        } else {
            EXPECT_LT(loudest, kCeiling) << 20.0 * std::log10(loudest) << " dBFS";
        }
        const NotAudio* control = notAudio(c.id);
        if (!(control && control->offset))
            for (int k = 1; k <= outputs && summed > 0; ++k) {
                const double mean = sums[static_cast<std::size_t>(k - 1)] / static_cast<double>(summed);
                double powerSum = 0.0;
                for (std::size_t j = 1; j < powers.size(); ++j)
                    powerSum += powers[j];
                const double rms = std::sqrt(powerSum / (static_cast<double>(summed) * outputs));
                // A type loud by design scales its input's tiny mean with its gain: its DC is held
                // against its level.
                const double bound = loudByDesign(c.id) ? kLargestOffset * std::max(rms, 1.0) : kLargestOffset;
                EXPECT_LE(std::fabs(mean), bound) << "the DC of output " << k;
            }
        // Then the excitation stops: silence on every input. What sounded must fall.
        const long half = second / 2;
        std::vector<double> tail(4, 0.0);  // the power of each half second after the stop
        for (long done = 0; done < 4 * half; done += 512) {
            for (int k = 1; k <= inputs; ++k)
                std::fill(h.in(k).begin(), h.in(k).end(), 0.0f);
            h.process(512);
            for (int k = 1; k <= outputs; ++k)
                for (float x : h.out(k)) {
                    ASSERT_TRUE(std::isfinite(x)) << "output " << k << " at " << (done / c.rate) << " s after the stop";
                    tail[std::min<std::size_t>(3, static_cast<std::size_t>(done / half))] += static_cast<double>(x) * x;
                }
        }
        if (!(control && control->ownSound)) {
            // Per sample of every output: the last half second after the stop below the last second
            // of excitation (by 3 dB), or below the half second before it, or near silence.
            const double samples = static_cast<double>(half) * std::max(outputs, 1);
            const double excited = powers.back() / (2.0 * samples);
            const double last = tail[3] / samples;
            const double before = tail[2] / samples;
            EXPECT_TRUE(last <= 0.5 * excited || last < before || last <= kSilence)
                << "after the excitation: " << 10.0 * std::log10(last + 1e-30) << " dBFS power against "
                << 10.0 * std::log10(excited + 1e-30) << " while excited and " << 10.0 * std::log10(before + 1e-30)
                << " half a second earlier";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryModuleType, ::testing::ValuesIn(allCases()), caseName);

// The rates a host may run at, and the block lengths each render cycles through.
constexpr double kOutsideRates[] = {8000.0, 11025.0, 44100.0, 384000.0};
constexpr int kOutsideBlocks[] = {4096, 7, 1, 4096, 7, 4096};
constexpr int kLongestBlock = 4096;

std::vector<StabilityCase> outsideCases()
{
    std::vector<StabilityCase> cases;
    for (double rate : kOutsideRates)
        for (StabilityCase c : typeCases()) {
            c.rate = rate;
            // A buffer that holds the longest block.
            if (c.text.rfind("1024 ", 0) == 0)
                c.text.replace(0, 4, std::to_string(kLongestBlock));
            cases.push_back(c);
        }
    return cases;
}

// The text with every number after the buffer size replaced by `value`.
std::string everyNumberAs(const std::string& text, const std::string& value)
{
    std::istringstream words(text);
    std::string result;
    bool first = true;
    for (std::string word; words >> word;) {
        char* end = nullptr;
        std::strtod(word.c_str(), &end);
        const bool number = end && *end == '\0' && !word.empty();
        result += number && !(first && text.rfind(std::to_string(kLongestBlock) + " ", 0) == 0) ? value : word;
        result += ' ';
        first = false;
    }
    if (!result.empty())
        result.pop_back();
    return result;
}

// One way of setting every parameter at once.
enum class Setting {
    Default, Bottom, Top, Integer127, Nan, PlusInf, MinusInf, PanelNan, PanelPlusInf, PanelMinusInf,
    // Finite numbers far outside every range, as a script's setOldSchoolValue (a panel value) or
    // setInternalValue (a value) can send them.
    PanelPlus1e10, PanelMinus1e10, PanelPlus1e30, PanelMinus1e30, PlusValue1e10, MinusValue1e10, PlusValue1e30,
    MinusValue1e30
};
constexpr Setting kSettings[] = {Setting::Default,        Setting::Bottom,         Setting::Top,
                                 Setting::Integer127,     Setting::Nan,            Setting::PlusInf,
                                 Setting::MinusInf,       Setting::PanelNan,       Setting::PanelPlusInf,
                                 Setting::PanelMinusInf,  Setting::PanelPlus1e10,  Setting::PanelMinus1e10,
                                 Setting::PanelPlus1e30,  Setting::PanelMinus1e30, Setting::PlusValue1e10,
                                 Setting::MinusValue1e10, Setting::PlusValue1e30,  Setting::MinusValue1e30};

const char* settingName(Setting s)
{
    switch (s) {
    case Setting::Default: return "defaults";
    case Setting::Bottom: return "every parameter at its bottom";
    case Setting::Top: return "every parameter at its top";
    case Setting::Integer127: return "every parameter at the integer value 127";
    case Setting::Nan: return "every parameter set to not-a-number";
    case Setting::PlusInf: return "every parameter set to +inf";
    case Setting::MinusInf: return "every parameter set to -inf";
    case Setting::PanelNan: return "every panel value not-a-number";
    case Setting::PanelPlusInf: return "every panel value +inf";
    case Setting::PanelMinusInf: return "every panel value -inf";
    case Setting::PanelPlus1e10: return "every panel value 1e10";
    case Setting::PanelMinus1e10: return "every panel value -1e10";
    case Setting::PanelPlus1e30: return "every panel value 1e30";
    case Setting::PanelMinus1e30: return "every panel value -1e30";
    case Setting::PlusValue1e10: return "every parameter set to 1e10";
    case Setting::MinusValue1e10: return "every parameter set to -1e10";
    case Setting::PlusValue1e30: return "every parameter set to 1e30";
    case Setting::MinusValue1e30: return "every parameter set to -1e30";
    }
    return "";
}

// True for a direct parameter (a value in its own units, held by its setters to its range) whose
// range holds v: a parameter without a limit on that side takes v as a setting.
bool holdsAsASetting(ModuleHarness& h, int id, float v)
{
    Parameter* object = parameterObject(h.record(), id);
    if (auto* direct = dynamic_cast<DirectParameter*>(object))
        return v >= direct->min && v <= direct->max;
    if (auto* smooth = dynamic_cast<DirectSmoothParameter*>(object))
        return v >= smooth->min && v <= smooth->max;
    return false;
}

void applySetting(ModuleHarness& h, int id, Setting s)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The finite values far outside a range go only where they are outside it: several parameters
    // without limits, each set to 1e30, multiply to an infinity as asked.
    const float far = s == Setting::PanelPlus1e10 || s == Setting::PlusValue1e10     ? 1e10f
                      : s == Setting::PanelMinus1e10 || s == Setting::MinusValue1e10 ? -1e10f
                      : s == Setting::PanelPlus1e30 || s == Setting::PlusValue1e30   ? 1e30f
                      : s == Setting::PanelMinus1e30 || s == Setting::MinusValue1e30 ? -1e30f
                                                                                      : 0.0f;
    if (far != 0.0f && holdsAsASetting(h, id, far))
        return;
    switch (s) {
    case Setting::Default: break;
    case Setting::Bottom: setToEnd(h, id, 0.0f); break;
    case Setting::Top: setToEnd(h, id, 127.0f); break;
    case Setting::Integer127: h.applyMidi(id, 127); break;
    case Setting::Nan: h.applyValue(id, nan); break;
    case Setting::PlusInf: h.applyValue(id, inf); break;
    case Setting::MinusInf: h.applyValue(id, -inf); break;
    case Setting::PanelNan: h.applyMidiFloat(id, nan); break;
    case Setting::PanelPlusInf: h.applyMidiFloat(id, inf); break;
    case Setting::PanelMinusInf: h.applyMidiFloat(id, -inf); break;
    case Setting::PanelPlus1e10: h.applyMidiFloat(id, 1e10f); break;
    case Setting::PanelMinus1e10: h.applyMidiFloat(id, -1e10f); break;
    case Setting::PanelPlus1e30: h.applyMidiFloat(id, 1e30f); break;
    case Setting::PanelMinus1e30: h.applyMidiFloat(id, -1e30f); break;
    case Setting::PlusValue1e10: h.applyValue(id, 1e10f); break;
    case Setting::MinusValue1e10: h.applyValue(id, -1e10f); break;
    case Setting::PlusValue1e30: h.applyValue(id, 1e30f); break;
    case Setting::MinusValue1e30: h.applyValue(id, -1e30f); break;
    }
}

// Renders the block cycle with full-scale noise on every input; answers where the output first
// stopped being finite, or an empty text.
std::string firstNonFinite(ModuleHarness& h)
{
    Noise noise;
    long done = 0;
    for (int n : kOutsideBlocks) {
        for (int k = 1; k <= h.record()->input_count; ++k)
            for (int i = 0; i < n; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = noise.next();
        h.process(n);
        for (int k = 1; k <= h.record()->output_count; ++k)
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(h.out(k)[static_cast<std::size_t>(i)]))
                    return "output " + std::to_string(k) + " at frame " + std::to_string(done + i) + " (blocks of "
                           + std::to_string(n) + ")";
        done += n;
    }
    return {};
}

// Types that refuse to be made at some rates of this table, by design and with a reason in the
// engine message: for these a refusal (no module, a text naming the type) is the right answer.
struct RefusedAbove {
    const char* id;
    double rate;  // refused above this rate
    const char* why;
};
constexpr RefusedAbove kRefusedAbove[] = {
    // Its line lengths are a fixed table by rate that ends at 192 kHz; above that it makes no line
    // and no module (sync_delay, on the same kernel, keeps the longest line instead).
    {"static_delay", 192000.0, "no delay line above 192 kHz"},
};

const RefusedAbove* refusedAbove(const StabilityCase& c)
{
    for (const RefusedAbove& entry : kRefusedAbove)
        if (c.id == entry.id && c.rate > entry.rate)
            return &entry;
    return nullptr;
}

class EveryModuleTypeOutside : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(EveryModuleTypeOutside, StaysFiniteAtEverySettingRateAndBlock)
{
    const StabilityCase& c = GetParam();
    const std::string rate = std::to_string(static_cast<int>(c.rate)) + " ";
    ASSERT_NE(c.create, nullptr);
    if (const RefusedAbove* refused = refusedAbove(c)) {
        SCOPED_TRACE(refused->why);
        ModuleHarness h(c.create((rate + c.text).c_str()), kLongestBlock);
        EXPECT_FALSE(h);
        EXPECT_NE(std::string(engine_message()).find(c.id), std::string::npos) << engine_message();
        return;
    }
    for (Setting s : kSettings) {
        ModuleHarness h(c.create((rate + c.text).c_str()), kLongestBlock);
        ASSERT_TRUE(h) << rate + c.text;
        for (int id : parameterIds(h))
            applySetting(h, id, s);
        const std::string where = firstNonFinite(h);
        EXPECT_EQ(where, "") << settingName(s);
    }
    for (const char* value : {"inf", "-inf", "nan", "4096", "1e30", "-1e30", "1e10", "-1e10", "-1"}) {
        const std::string text = rate + everyNumberAs(c.text, value);
        ModuleHarness h(c.create(text.c_str()), kLongestBlock);
        if (!h)
            continue;
        const std::string where = firstNonFinite(h);
        EXPECT_EQ(where, "") << "init text " << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryModuleTypeOutside, ::testing::ValuesIn(outsideCases()), caseName);

// One setting at a time: a script's setOldSchoolValue (a panel value) or setInternalValue (a value)
// sends one parameter a finite number far outside its range while the others keep their defaults,
// and a text carries one such number in one place (or as every one of eight numbers, for the types
// that read more than their catalogue text gives). Set together, one such value can hide another's
// fault (an infinite depth times an infinite one that cancels), so each stands alone here. The
// output must stay finite under two feeds: full-scale noise on every input, and a pulse train
// (high for 300 of every 1000 samples) on every input, whose clean edges let a trigger or a gate
// (which noise re-triggers before anything sounds) strike and ring.
constexpr float kFarOutside[] = {1e10f, -1e10f, 1e30f, -1e30f};
constexpr const char* kFarOutsideTexts[] = {"1e10", "-1e10", "1e30", "-1e30", "-1"};
constexpr int kAloneBlock = 512;
constexpr int kAloneBlocks = 6;

enum class Feed { Noise, Pulses };

std::string firstNonFiniteAlone(ModuleHarness& h, Feed feed)
{
    Noise noise;
    long n = 0;
    for (int block = 0; block < kAloneBlocks; ++block) {
        for (int k = 1; k <= h.record()->input_count; ++k)
            for (int i = 0; i < kAloneBlock; ++i)
                h.in(k)[static_cast<std::size_t>(i)] =
                    feed == Feed::Noise ? noise.next() : ((n + i) % 1000 < 300 ? 1.0f : 0.0f);
        h.process(kAloneBlock);
        n += kAloneBlock;
        for (int k = 1; k <= h.record()->output_count; ++k)
            for (int i = 0; i < kAloneBlock; ++i)
                if (!std::isfinite(h.out(k)[static_cast<std::size_t>(i)]))
                    return std::string(feed == Feed::Noise ? "noise: " : "pulses: ") + "output " + std::to_string(k)
                           + " at frame " + std::to_string(block * kAloneBlock + i);
    }
    return {};
}

// Makes the module from `text` (after the rate) once per feed and answers where the output first
// stopped being finite after `set` ran on it, or an empty text; a text the type refuses is no fault.
template <typename Set>
std::string firstNonFiniteEitherFeed(const StabilityCase& c, const std::string& text, Set set)
{
    for (Feed feed : {Feed::Noise, Feed::Pulses}) {
        ModuleHarness h(c.create(text.c_str()), kAloneBlock);
        if (!h)
            return {};
        set(h);
        const std::string where = firstNonFiniteAlone(h, feed);
        if (!where.empty())
            return where;
    }
    return {};
}

// The text with the number at word `index` (counted from 0 after the rate) replaced by `value`; an
// empty text when that word is no number.
std::string numberAt(const std::string& text, std::size_t index, const std::string& value)
{
    std::istringstream words(text);
    std::vector<std::string> all;
    for (std::string word; words >> word;)
        all.push_back(word);
    if (index >= all.size())
        return {};
    char* end = nullptr;
    std::strtod(all[index].c_str(), &end);
    if (!end || *end != '\0' || all[index].empty())
        return {};
    all[index] = value;
    std::string result;
    for (const std::string& word : all)
        result += word + " ";
    result.pop_back();
    return result;
}

std::size_t wordCount(const std::string& text)
{
    std::istringstream words(text);
    std::size_t count = 0;
    for (std::string word; words >> word;)
        ++count;
    return count;
}

// True when the parameter is a direct one (a value in its own units, which its setters hold to its
// range) whose range holds v: a parameter without a limit on that side takes v as a setting, and a
// level or depth of 1e30 asked for is no fault of the model's.
bool insideItsOwnRange(const StabilityCase& c, const std::string& text, int id, float v)
{
    ModuleHarness h(c.create(text.c_str()), kAloneBlock);
    return h && holdsAsASetting(h, id, v);
}

class EveryModuleTypeOneSettingAtATime : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(EveryModuleTypeOneSettingAtATime, StaysFiniteWithAnyOneValueFarOutsideItsRange)
{
    const StabilityCase& c = GetParam();
    const std::string rate = std::to_string(static_cast<int>(c.rate)) + " ";
    ASSERT_NE(c.create, nullptr);
    std::vector<int> ids;
    {
        ModuleHarness h(c.create((rate + c.text).c_str()), kAloneBlock);
        ASSERT_TRUE(h) << rate + c.text;
        ids = parameterIds(h);
    }
    for (int id : ids)
        for (float v : kFarOutside)
            for (bool panel : {true, false}) {
                if (insideItsOwnRange(c, rate + c.text, id, v))
                    continue;
                EXPECT_EQ(firstNonFiniteEitherFeed(c, rate + c.text,
                                                   [&](ModuleHarness& h) {
                                                       if (panel)
                                                           h.applyMidiFloat(id, v);
                                                       else
                                                           h.applyValue(id, v);
                                                   }),
                          "")
                    << "parameter " << id << (panel ? " panel value " : " value ") << v;
            }
    // Every number of the text after the buffer size, one at a time, then eight of one number.
    const bool sized = c.text.rfind("1024 ", 0) == 0;
    for (std::size_t index = sized ? 1 : 0; index < wordCount(c.text); ++index) {
        if (numberAt(c.text, index, "0").empty())
            continue;
        for (const char* value : kFarOutsideTexts) {
            const std::string text = rate + numberAt(c.text, index, value);
            EXPECT_EQ(firstNonFiniteEitherFeed(c, text, [](ModuleHarness&) {}), "") << "init text " << text;
        }
    }
    for (const char* value : kFarOutsideTexts) {
        std::string text = rate + (sized ? "1024 " : "");
        for (int i = 0; i < 8; ++i)
            text += std::string(value) + " ";
        text += "probe";
        EXPECT_EQ(firstNonFiniteEitherFeed(c, text, [](ModuleHarness&) {}), "") << "init text " << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryModuleTypeOneSettingAtATime, ::testing::ValuesIn(typeCases()), caseName);

// Each table above holds cases for every type with a row: a type whose entry or row the tables
// cannot read would otherwise drop out of them without a word.
TEST(EveryModuleTypeTables, HoldCasesForEveryTypeWithARow)
{
    const std::vector<StabilityCase> tables[] = {typeCases(), allCases(), outsideCases()};
    for (const std::vector<StabilityCase>& table : tables)
        for (const ModuleTypeRow* row : module_types::allRows())
            EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const StabilityCase& c) { return c.row == row; }))
                << row->id << " has no case (of " << table.size() << ")";
}

} // namespace
